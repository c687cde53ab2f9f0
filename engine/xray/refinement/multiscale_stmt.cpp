// The MULTiscale (SCALe) block: data sets, their K and B values, options, the
// reflection selection; the engine run and the symbols of its results.
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/reflections/xdo_stmt.hpp"
#include "engine/xray/refinement/multiscale.hpp"

namespace qvx {

namespace {

constexpr I8 MAXSET = 20;  // records; set numbers 1..19 are accepted
// Handed to the engine as ScaleRun::unset, where an exact comparison decides that a value is free,
// so the marker must be stored and passed on unrounded.
constexpr R8 UNSET = -9999.0;

// One accepted SET<i> word: ptr is the heap handle of the object's data, object its number counted
// from 1, set the i of the word, and type the result of type_code.
struct Entry {
  I8 ptr, object, set, type;
};

// State of one MULTiscale block, filled word by word and then read by the checks, the engine run
// and the publishing step. The arrays k, b and tensor are indexed by set number minus 1, whereas
// entries keeps the order of input. Names lie end to end in six-character fields without
// terminators, so set 2 occupies characters 6 to 11.
struct Block {
  std::array<char, 6 * MAXSET> names{};
  R8 k[MAXSET], b[MAXSET], tensor[MAXSET][6];
  std::vector<Entry> entries;
  bool aniso = false, iso = true, update = true, tlow = false, error = false;
  Name4 restriction{}, mode{}, unif{};
  I8 ncyc = 30, diag = 0, fixm = 0;
  R8 eps = 0.001, ksmin = 0.0, bmin = -500.0, bmax = 500.0, kini = 1.0, bini = 0.0;
  R8 resk = 0.0, ffk = 0.0, ffk1 = 0.0, ffk2 = 0.0;
  Block() {
    names.fill(' ');
    for (I8 i = 0; i < MAXSET; ++i) {
      // Set 1 begins with B fixed at 0 and, a few lines on, K at -1, which makes it the target
      // unless the input changes that. The other sets begin unset and so are refined.
      k[i] = b[i] = i == 0 ? 0.0 : UNSET;
      for (R8& t : tensor[i]) t = i == 0 ? 0.0 : UNSET;
    }
    k[0] = -1.0;
    restriction.set("ALL ");
    mode.set("TARG");
  }
  std::string name(I8 i) const { return std::string(names.data() + 6 * (i - 1), 6); }
  // The engine wants the boundary as 1/d^2: a RESK of 4.0 gives 0.0625. A boundary of zero or
  // below gives 0.0, which callers read as no division into two resolution ranges.
  R8 resk_inv() const { return resk > 1e-10 ? 1.0 / (resk * resk) : 0.0; }
};

// The set number in word[from..]: 0 when there is none or it does not decode.
I8 set_index(std::string_view digits, bool& ok) {
  ok = false;
  if (digits.empty()) return 0;
  return decodi(digits, ok);
}

// Names are stored blank padded; the padding is taken off before a name is offered as the current
// value and looked up.
std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool in_range(I8 i) { return i >= 1 && i < MAXSET; }

// Other types give 0 rather than an error, and that code is passed on to the engine with the set.
I8 type_code(std::string_view t) {
  if (t == "COMP") return 1;
  if (t == "REAL" || t == "PHAS") return 2;
  return t == "INTE" ? 3 : 0;
}

// Stores the name, then adds an entry if the object is declared and has data. The name is kept
// even when a check fails, but without an entry the set takes no part in the run.
void xscalset(Block& blk, I8 i, const std::string& word) {
  // Blanking the whole field first keeps the tail of a longer earlier name from surviving. A
  // four-letter name gets two trailing blanks, and characters past the sixth are cut off.
  std::memset(blk.names.data() + 6 * (i - 1), ' ', 6);
  std::memcpy(blk.names.data() + 6 * (i - 1), word.data(), std::min<std::size_t>(6, word.size()));
  const I8 j = find_object(word);
  if (j == 0) {
    outln(" %XSCALE-ERR: reciprocal space object " + word + " is undeclared.");
    return wrndie(-5, "XSCALE", "undeclared object.");
  }
  if (ixcryst.obj_heap[j - 1] == 0) {
    outln(" %XSCALE-ERR: reciprocal space object " + word + " undefined.");
    return wrndie(-5, "XSCALE", "object undefined.");
  }
  // Every SET word adds an entry, also one that repeats a set number, so the list needs a limit of
  // its own besides the range check on i.
  if (static_cast<I8>(blk.entries.size()) >= MAXSET) {
    outln(" %SCALE-ERR: too many data sets (at most 20 entries).");
    blk.error = true;
    return;
  }
  blk.entries.push_back({ixcryst.obj_heap[j - 1], j, i, type_code(cxcryst.obj_type[j - 1].view())});
}

// Expects a word that begins with SET, which block_word has tested, so taking the text from
// position 3 cannot run past the end.
void set_word(Block& blk) {
  const std::string w(curwd());
  bool ok = false;
  const I8 i = set_index(std::string_view(w).substr(3), ok);
  const bool good = ok && in_range(i);
  if (!good) {
    outln(" %SCALE-ERR: incorrect definition of SET<i>");
    blk.error = true;
  }
  std::string name = good ? trim_right(blk.name(i)) : std::string();
  // The name is read even after a bad number, so that the parser does not meet it as the next word
  // of the block.
  nextst(w.substr(0, 6) + "=", name, OBJNAME);
  // A question mark only asks for the current name and must not add an entry.
  if (good && curwd() != "?") xscalset(blk, i, name);
}

// K<i>= or B<i>=: a number outside the records is reported and its value dropped.
void value_word(Block& blk, R8* values, std::string_view what) {
  const std::string w(curwd());
  bool ok = false;
  const I8 i = set_index(std::string_view(w).substr(1), ok);
  if (!ok) return;
  R8 dropped = 0.0;
  // Binding the reference to a local for a bad number lets the same nextf call consume the value
  // without writing outside the array.
  R8& v = in_range(i) ? values[i - 1] : dropped;
  if (!in_range(i)) {
    outln(" %SCALE-ERR: incorrect definition of " + std::string(what));
    blk.error = true;
  }
  nextf(w + "=", v);
}

// Takes words such as B2_13: the underscore is at position 2, the text between B and it gives set
// 2, and "13" is the fifth part, so the value lands in tensor[1][4]. The anisotropic option must
// already be on when the word is read.
void tensor_word(Block& blk) {
  const std::string w(curwd());
  const std::size_t u = w.find('_');
  if (u < 2 || !blk.aniso) return;
  bool ok = false;
  const I8 i = set_index(std::string_view(w).substr(1, u - 1), ok);
  // This order must match the B11 B22 B33 B12 B13 B23 layout of ScaleRun::bval, since the index
  // found here is the column the engine reads.
  static constexpr std::string_view parts[6] = {"11", "22", "33", "12", "13", "23"};
  int c = -1;
  for (int j = 0; j < 6; ++j)
    if (std::string_view(w).substr(u + 1) == parts[j]) c = j;
  if (!ok || c < 0) return;
  R8 dropped = 0.0;
  R8& v = in_range(i) ? blk.tensor[i - 1][c] : dropped;
  if (!in_range(i)) {
    outln(" %SCALE-ERR: incorrect definition of B<i>_<jk>");
    blk.error = true;
  }
  nextf(w + "=", v);
}

void listing(const Block& blk) {
  outln(" |--------------------------- MULTiscale parameters ---------------------------");
  outln(" | least-squares: NCYC=" + fI(blk.ncyc, 4) + "   DIAG=" + fI(blk.diag, 3) + "   EPS=" + fF(blk.eps, 9, 4));
  outln(" | initials: KINI=" + fF(blk.kini, 8, 3) + "   BINI=" + fF(blk.bini, 8, 3));
  outln(" | restraints: KSMIn=" + fF(blk.ksmin, 8, 3) + "   BMIN=" + fF(blk.bmin, 8, 3) + "   BMAX=" +
        fF(blk.bmax, 8, 3));
  if (blk.unif.c[0] == 'K') outln(" | uniform scale factor applied");
  if (blk.unif.c[0] == 'B') outln(" | uniform B factor applied");
  if (blk.ffk > 0) outln(" | the overall scale factor is fixed FFK=" + fF(blk.ffk, 8, 3));
  if (blk.resk_inv() > 0) {
    outln(" | two resolution-dependent scales are applied.  RESK=" + fF(blk.resk, 8, 3));
    if (std::abs(blk.ffk1) >= 1e-10) outln(" | overall scale for low resolution is fixed FFK1=" + fF(blk.ffk1, 8, 3));
    if (std::abs(blk.ffk2) >= 1e-10) outln(" | overall scale for high resolution is fixed FFK2=" + fF(blk.ffk2, 8, 3));
  }
  if (blk.aniso) outln(" | RESTriction= " + std::string(blk.restriction.view()));
  outln(std::string(" | MULTiscale:  <i>    SET<i>") + (blk.aniso ? "      K<i>          B<i>_tensor" : "      K<i>          B<i>"));
  for (const Entry& e : blk.entries) {
    const I8 i = e.set;
    std::string line = " |            " + fI(i, 2) + "      " + blk.name(i) + "   " + fF(blk.k[i - 1], 10, 4);
    if (!blk.aniso) {
      outln(line + "   " + fF(blk.b[i - 1], 10, 4));
      continue;
    }
    outln(line);
    static constexpr const char* tags[6] = {" | B11=", " B22=", " B33=", " B12=", " B13=", " B23="};
    std::string t;
    for (int c = 0; c < 6; ++c) t += tags[c] + fF(blk.tensor[i - 1][c], 8, 2);
    outln(t);
  }
  outln(" |-------------------------------" + std::string(47, '-'));
}

// One word of the block; false for one it does not know.
bool block_word(Block& blk, I8* flags) {
  // The order and the length tests keep similar words apart. K and B words of two or three
  // characters, such as K1 or B19, are values; longer ones such as KSMIN or BINI fall through to
  // their own tests further down, and a B word with an underscore is a tensor term.
  const std::string_view w = curwd();
  const auto n = w.size();
  if (wd4("HELP")) qvxhelp("qvx-xray-multiscale");
  else if (!w.empty() && w[0] == '?') listing(blk);
  else if (wd4("SELE")) xfsele(flags);
  else if (w.substr(0, 3) == "SET") set_word(blk);
  else if (wd4("ANIS")) nextlo("ANISotropic=", blk.aniso);
  else if (wdis("FFK")) nextf("FFK=", blk.ffk);
  else if (wd4("ISOT")) nextlo("ISOTropic=", blk.iso);
  else if (wd4("REST")) nexta4("RESTriction=", blk.restriction);
  else if (w[0] == 'K' && (n == 2 || n == 3)) value_word(blk, blk.k, "K<i>");
  else if (w[0] == 'B' && (n == 2 || n == 3)) value_word(blk, blk.b, "B<i>");
  else if (w[0] == 'B' && w.find('_') != std::string_view::npos) tensor_word(blk);
  else if (wd4("MODE")) {
    nexta4("scale-mode=", blk.mode);
    if (blk.mode.view() == "TLOW") blk.tlow = true;
  } else if (wd4("UPDA")) nextlo("update-parameters=", blk.update);
  else if (wd4("NCYC")) nexti("cycle limits=", blk.ncyc);
  else if (wd4("DIAG")) nexti("diagonal-approximation=", blk.diag);
  else if (wdis("EPS")) nextf("convergence-terminitor=", blk.eps);
  else if (wd4("KSMI")) nextf("minimum-scale-factor=", blk.ksmin);
  else if (wd4("BFMI") || wd4("BMIN")) nextf("minimum-B-factor=", blk.bmin);
  else if (wd4("BFMA") || wd4("BMAX")) nextf("maximum-B-factor=", blk.bmax);
  else if (wd4("FIXM")) nexti("one-uniform-parameter=", blk.fixm);
  else if (wd4("UNIF")) {
    nexta4("one-uniform-parameter=", blk.unif);
    // UNIForm is a worded way to set the same fixm as FIXM: K gives 3, B gives 4, anything else 0.
    // Whichever of the two comes last in the input wins.
    blk.fixm = blk.unif.c[0] == 'K' ? 3 : blk.unif.c[0] == 'B' ? 4 : 0;
  } else if (wd4("KINI")) nextf("initial-scale-factor=", blk.kini);
  else if (wd4("BINI")) nextf("initial-B-factor=", blk.bini);
  else if (wd4("RESK")) nextf("scaling-resolution-boundary=", blk.resk);
  else if (wd4("FFK1")) nextf("FFK1=", blk.ffk1);
  else if (wd4("FFK2")) nextf("FFK2=", blk.ffk2);
  else return false;
  return true;
}

// The list position (from 1) of the target: the lowest entry whose K is -1; 0 when none.
I8 target_entry(const Block& blk) {
  // Entries are searched in input order and the first match wins. The default K of -1 for set 1
  // counts only if the block has a SET1 entry.
  for (std::size_t e = 0; e < blk.entries.size(); ++e)
    if (blk.k[blk.entries[e].set - 1] == -1.0) return static_cast<I8>(e) + 1;
  return 0;
}

// The checks after END; the target entry, 0 after an error.
I8 checked(Block& blk) {
  // With both models off, the isotropic one is switched back on and the run goes on. The other
  // problems only set blk.error, so all of them are printed before xscale2 gives up.
  if (!blk.iso && !blk.aniso) {
    outln(" %XSCALE-ERR: Inconsistent options: QISO=FALSE and ");
    outln("              QANISO=FALSE.        QISO set to TRUE.");
    blk.iso = true;
  }
  const I8 count = static_cast<I8>(blk.entries.size());
  if (count < 2) {
    outln(" %XSCALE-err: at least two data sets are required " + fI(count, 4));
    blk.error = true;
  } else if (timer.wrnlev >= 5) {
    outln(" XSCALE: total number of data sets were selected " + fI(count, 4));
  }
  const I8 t = target_entry(blk);
  if (t == 0) {
    outln(" %XSCALE-ERR: no target data set is specified");
    blk.error = true;
  } else if (timer.wrnlev >= 5) {
    const I8 i = blk.entries[t - 1].set;
    outln(" XSCALE: set" + fI(i, 2) + " " + blk.name(i) + " is specified as the target data set");
  }
  return t;
}

// Turns the entry list into the parallel arrays the engine expects. ScaleSets and ScaleRun only
// point at these vectors, the two strings and the arrays of blk, so all of them must live until
// xscalit returns.
void run_engine(Block& blk, I8 target, I8 nsel, const I8* sel) {
  std::vector<I8> setno, ptr, type;
  for (const Entry& e : blk.entries) {
    setno.push_back(e.set);
    ptr.push_back(e.ptr);
    type.push_back(e.type);
  }
  ScaleSets s;
  s.nsets = static_cast<I8>(blk.entries.size());
  s.target = target;
  s.set_number = setno.data();
  s.ptr = ptr.data();
  s.type = type.data();
  s.labels = blk.names.data();
  s.h = hp<I8>(ixcryst.refl_h_heap);
  s.k = hp<I8>(ixcryst.refl_k_heap);
  s.l = hp<I8>(ixcryst.refl_l_heap);
  s.metric = dxcryst.xrtr;
  s.aniso = blk.aniso;
  s.iso_part = blk.iso;
  const std::string restriction(blk.restriction.view());
  s.restriction = restriction;
  ScaleRun r;
  r.kval = blk.k;
  // The tensor rows of six values lie one after another, which is the NPS-1 values per set number
  // the engine indexes; component 13 of set 2 is at offset 6 + 4 = 10.
  r.bval = blk.aniso ? &blk.tensor[0][0] : blk.b;
  r.nsel = nsel;
  r.sel = sel;
  r.unset = UNSET;
  const std::string mode(blk.mode.view());
  r.mode = mode;
  r.ctl = LsqControl{.ncyc = blk.ncyc, .diag = blk.diag, .eps = blk.eps, .ksmin = blk.ksmin, .bmin = blk.bmin,
                     .bmax = blk.bmax, .fixm = blk.fixm, .tlow = blk.tlow, .report = 5};
  r.kini = blk.kini;
  r.bini = blk.bini;
  r.update = blk.update;
  // FFK is free when zero or negative, but FFK1 and FFK2 are free only when practically zero, so a
  // negative value there counts as fixed.
  r.f = ScaleFactors{.ffk = blk.ffk, .ffk1 = blk.ffk1, .ffk2 = blk.ffk2, .ffk_free = blk.ffk <= 0,
                     .ffk1_free = std::abs(blk.ffk1) < 1e-10, .ffk2_free = std::abs(blk.ffk2) < 1e-10,
                     .resk = blk.resk_inv()};
  r.cell = dxcryst.cell;
  r.volume = &dxcryst.cell_volume;
  xscalit(s, r);
  // K and B need no copying because the engine refined them in place through kval and bval; the
  // scales live in r.f and have to be fetched.
  blk.ffk = r.f.ffk;
  blk.ffk1 = r.f.ffk1;
  blk.ffk2 = r.f.ffk2;
}

void dp(const std::string& name, R8 v) { declar(name, "DP", "", C8{}, v); }

// Declares the results as symbols for later statements, whatever the message level; only the
// printed table depends on it. Set 2 gives K2 and either B2 or the six names B2_11 to B2_23.
void publish(const Block& blk) {
  static constexpr const char* parts[6] = {"_11", "_22", "_33", "_12", "_13", "_23"};
  static constexpr const char* tags[6] = {" B11=", " B22=", " B33=", " B12=", " B13=", " B23="};
  const bool talk = timer.wrnlev >= 5;
  if (talk)
    outln(std::string(" MULTiscale:  <i>    SET<i>") +
          (blk.aniso ? "      K<i>          B<i>_tensor" : "      K<i>          B<i>"));
  for (const Entry& e : blk.entries) {
    const I8 i = e.set;
    const std::string num = std::to_string(i);
    if (talk) {
      std::string line = std::string(blk.aniso ? 14 : 13, ' ') + fI(i, 2) + "      " + blk.name(i) + "   " +
                         fF(blk.k[i - 1], 10, 4);
      if (!blk.aniso) line += "   " + fF(blk.b[i - 1], 10, 4);
      outln(line);
      if (blk.aniso) {
        std::string t;
        for (int c = 0; c < 6; ++c) t += tags[c] + fF(blk.tensor[i - 1][c], 8, 3);
        outln(t);
      }
    }
    dp("K" + num, blk.k[i - 1]);
    if (blk.aniso)
      for (int c = 0; c < 6; ++c) dp("B" + num + parts[c], blk.tensor[i - 1][c]);
    else
      dp("B" + num, blk.b[i - 1]);
  }
  if (talk && blk.aniso) {
    outln(" MULTiscale: K<i> is stored in symbols $K<i>, and B<i>_tensor");
    outln(" MULTiscale: are stored in $B<i>_11, $B<i>_22, $B<i>_33, etc.");
  } else if (talk) {
    outln(" MULTiscale: K<i>, B<i> are stored in symbols $K<i>, $B<i>");
  }
  dp("XSCFFK", blk.ffk);
  if (talk) outln(" MULTiscale: the overall scale is stored in symbol $XSCFFK");
  // The two range scales have a meaning only with a resolution boundary, so without one their
  // symbols are not declared here.
  if (blk.resk_inv() <= 0) return;
  dp("XSCFFK1", blk.ffk1);
  dp("XSCFFK2", blk.ffk2);
  if (timer.wrnlev > 5) {
    outln(" MULTiscale: $XSCFFK1 is for low resolution d > " + fF(blk.resk, 8, 2) + "(A)");
    outln(" MULTiscale: $XSCFFK2 is for high resolution d <= " + fF(blk.resk, 8, 2) + "(A)");
  }
}

void xscale2(I8* flags, I8* index) {
  const I8 nref = ixcryst.refl_count;
  // Every reflection starts selected, so a block without SELE scales them all.
  for (I8 q = 0; q < nref; ++q) flags[q] = 1;
  Block blk;
  run_block("MULTiscale>", [&] { return block_word(blk, flags); });
  const I8 target = checked(blk);
  I8 nsel = 0;
  for (I8 q = 0; q < nref; ++q) index[q] = 0;
  // Packs the numbers of the selected reflections to the front: flags 1, 0, 1 give index 1, 3, 0
  // and nsel 2. Numbers count from 1, as ScaleRun::sel requires.
  for (I8 q = 1; q <= nref; ++q)
    if (flags[q - 1] != 0) index[nsel++] = q;
  if (timer.wrnlev >= 10) outln(" Total of " + fI(nsel, 9) + " structure factor elements were selected.");
  // Declared ahead of the error check, so the symbol is set even when the run is refused.
  dp("SELECT", static_cast<R8>(nsel));
  if (blk.error) return wrndie(-5, "MULTiscale", "There were some errors");
  run_engine(blk, target, nsel, index);
  publish(blk);
}

}  // namespace

// Owns the two work arrays and frees them in reverse order. The body sits in xscale2 so that its
// early return after an error still comes back to the frees.
void xscale() {
  const I8 n = ixcryst.refl_count;
  I8 flags = allhp(ilogic(n));
  I8 index = allhp(integ4(n));
  xscale2(hp<I8>(flags), hp<I8>(index));
  frehp(index, integ4(n));
  frehp(flags, ilogic(n));
}

}  // namespace qvx
