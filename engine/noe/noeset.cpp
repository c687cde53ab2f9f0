// The NOE statement: sizing of the restraint table, classes and their
// settings, ASSIgn, the time-, running- and ensemble-averaging blocks and the
// summary "?".
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/module.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/noe/energy.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/noeops.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Runs the NOE statement as a loop over words, each handed to the function that reads its
// arguments and changes the shared inoe, noe, cnoe and lnoe records. Class settings first read a
// class name, which may match several classes, and then one value stored for each match. Averaging
// and DEN words open nested blocks or read further words of their own. Operations on restraints
// are passed on to other functions, first for the working set and, when a test partition is
// chosen, for the test set too.
constexpr std::string_view P = "NOE>";
constexpr I8 FIRST_ALLOCATION = 200;  // restraints of the first statement after an empty database
constexpr I8 MAX_NCOUNT = 20;         // states of the multi-dimensional potentials
// The single-precision 0.1 widened: class defaults keep the established value.
const R8 DEFAULT_BHIGHT = static_cast<R8>(0.1f);

void print(std::string_view line) { unitln(printunit(), line); }

}  // namespace

// ---- class selection ------------------------------------------------------------------

std::vector<I8> matching_classes() {
  // Reads the next word, so callers must call this before reading the value that follows the name.
  // A pattern that matches nothing gives an empty list, which callers must allow for before using
  // front or back.
  Name4 pattern;
  nexta4("class-name=", pattern);
  std::vector<I8> ks;
  for (I8 k = 1; k <= inoe.nclass; ++k)
    if (eqstwc(cnoe.clname[k].trimmed(), pattern.trimmed())) ks.push_back(k);
  return ks;
}

namespace {

// A value read for every matching class. "?" shows the first class's value; a
// value that does not parse changes nothing.
template <class T>
bool read_value(void (*reader)(std::string_view, T&), std::string_view prompt, T& v) {
  // An error left over from an earlier word must not reject this value, so the flag is cleared
  // before reading. The reader works on a copy, and v changes only after a clean parse.
  lcomnd.qerror = false;
  T x = v;
  reader(prompt, x);
  if (lcomnd.qerror || wdis("?")) return false;
  v = x;
  return true;
}

template <class T>
void per_class(void (*reader)(std::string_view, T&), std::string_view prompt, T* table) {
  // The value is read even when no class matches; otherwise it would be taken for the next word of
  // the block.
  const std::vector<I8> ks = matching_classes();
  T v = ks.empty() ? T{} : table[ks.front()];
  if (!read_value(reader, prompt, v)) return;
  for (I8 k : ks) table[k] = v;
}

// ---- CLASsification -------------------------------------------------------------------

void class_defaults(I8 k) {
  // Covers a slot that was in use before, as when the start class is renamed, so settings of the
  // old class do not carry over.
  Inoe& d = inoe;
  d.clsave[k] = AVE_R6;
  d.clspot[k] = POT_BIHA;
  d.clsqex[k] = d.clsoex[k] = d.clmsoe[k] = 2;
  d.cltau[k] = 1000;
  d.cltaex[k] = d.clraex[k] = 3;
  d.clmono[k] = 1;
  d.clncou[k] = 2;
  noe.clsqof[k] = noe.clsqmo[k] = noe.clasym[k] = noe.clmasy[k] = 0.0;
  noe.clrswi[k] = noe.clmrsw[k] = 10.0;
  noe.clbhig[k] = DEFAULT_BHIGHT;
  noe.clscal[k] = noe.clsqco[k] = 1.0;
  noe.clavex[k] = noe.clorxp[k] = 6.0;
  cnoe.cltave[k].set("OFF");
  cnoe.clrave[k].set("OFF");
  cnoe.clforc[k].set("CONS");
}

void classification() {
  Name4 name;
  nexta4("CLASsification=", name);
  // A query creates and renames nothing.
  if (wdis("?")) return;
  Inoe& d = inoe;
  // The unnamed start class, while it holds no restraint, is renamed; a run
  // that goes on past the class limit renames the last class.
  const bool renames_start = d.nclass == 1 && cnoe.clname[1] == Name4("NIL") && d.noenum == 0;
  if (!renames_start) {
    // The highest class number reached is NOECMX - 1, since a class is added only while nclass is
    // at most NOECMX - 2.
    if (d.nclass <= NOECMX - 2) ++d.nclass;
    else wrndie(-5, "NOESET", "exceeded NOECMX parameter --> recompile program");
  }
  cnoe.clname[d.nclass] = name;
  // The new name is already stored, so the loop stops before the new class, which would otherwise
  // match itself. A duplicate is reported but the class is still set up, and later settings by
  // that name reach both.
  for (I8 k = 1; k < d.nclass; ++k)
    if (cnoe.clname[k] == name) wrndie(5, "NOESET", "duplicate class name specified. ");
  class_defaults(d.nclass);
}

// ---- word-valued class settings ---------------------------------------------------------

bool any_center_class() {
  // ensemble uses this to refuse ensemble averaging; averaging makes the same check from the other
  // side, so either order of the words ends with it off.
  for (I8 k = 1; k <= inoe.nclass; ++k)
    if (inoe.clsave[k] == AVE_CENTER) return true;
  return false;
}

void averaging() {
  const std::vector<I8> ks = matching_classes();
  Name4 w;
  nexta4("AVERaging=", w);
  if (wdis("?")) return;
  const std::string_view v = w.view();
  for (I8 k : ks) {
    // The view is padded to four characters, so short words are compared with their blanks.
    if (v == "R-6 ") {
      inoe.clsave[k] = AVE_R6;
      print("R-6 distance-averaging.");
    } else if (v == "CENT") inoe.clsave[k] = AVE_CENTER;
    else if (v == "SUM ") inoe.clsave[k] = AVE_SUM;
    else if (v == "R-3 ") inoe.clsave[k] = AVE_R3;
    else dsperr("NOE", "unknown averaging option");
  }
  // Center averaging takes precedence: choosing it later switches an active ensemble average off.
  if (v == "CENT" && cnoe.enstat == Name4("ON")) {
    print("center averaging not compatible with ensemble-averaging");
    print("==> ensemble averaging turned OFF");
    cnoe.enstat.set("OFF");
  }
}

void potential() {
  // SYMM, HIGH and 3DPO have a lasting effect elsewhere: noe_single_distance_class then refuses
  // these classes for the listing, DEN and PREDict.
  const std::vector<I8> ks = matching_classes();
  Name4 w;
  nexta4("POTEntial=", w);
  if (wdis("?")) return;
  struct Code {
    std::string_view word;
    I8 code;
  };
  static constexpr Code codes[] = {{"BIHA", POT_BIHA}, {"SQUA", POT_SQUA}, {"SOFT", POT_SOFT},
                                   {"SYMM", POT_SYMM}, {"HIGH", POT_HIGH}, {"3DPO", POT_3DPO}};
  const auto it = std::find_if(std::begin(codes), std::end(codes), [&](const Code& c) { return c.word == w.view(); });
  for (I8 k : ks) {
    // The word is looked up once, but an unknown one is reported for each matching class, and
    // their potentials stay as they were.
    if (it != std::end(codes)) inoe.clspot[k] = it->code;
    else dsperr("NOE", "unknown potential option");
  }
}

void ncount() {
  const std::vector<I8> ks = matching_classes();
  I8 v = ks.empty() ? 0 : inoe.clncou[ks.front()];
  if (!read_value(nexti, "NCOUnt=", v)) return;
  // Checked before any class is touched, so a refused value leaves all matching classes alone; 20
  // itself is accepted.
  if (v > MAX_NCOUNT) {
    // Refused: the tables of the multi-dimensional potentials hold 20 states.
    wrndie(-5, "NOE>", "maximum value NCOUnt is 20. ");
    return;
  }
  for (I8 k : ks) inoe.clncou[k] = v;
}

// ---- averaging blocks ---------------------------------------------------------------

// Averages of the matching classes to their targets (CONS) or to the current
// distances (CURR).
bool reset_averages(const std::vector<I8>& ks, I8 average, std::string_view prompt) {
  // True means the averages were reset. raverage depends on this to clear its step counts only
  // after a reset that took place.
  Name4 w;
  nexta4("RESEt=", w);
  if (wdis("?")) return false;
  if (!(w == Name4("CURR")) && !(w == Name4("CONS"))) {
    dsperr(prompt, "unknown reset option.");
    return false;
  }
  for (I8 k : ks) resetn(k, average, w.view());
  return true;
}

void set_words(const std::vector<I8>& ks, Name4* table, std::string_view v) {
  for (I8 k : ks) table[k].set(v);
}

void taverage() {
  // The class name is read once, ahead of the block, so each word inside applies to the same
  // classes.
  const std::vector<I8> ks = matching_classes();
  constexpr std::string_view B = "TAVErage>";
  run_block(B, [&] {
    if (wd4("HELP")) qvxhelp("qvx-noe-taverage");
    else if (wdn("TAU", 3)) {
      // The first matching class supplies the value shown for a query, and a new value goes to all
      // of them.
      I8 v = ks.empty() ? 0 : inoe.cltau[ks.front()];
      if (read_value(nexti, "TAU [steps]=", v)) for (I8 k : ks) inoe.cltau[k] = v;
    } else if (wdn("EXP", 3)) {
      I8 v = ks.empty() ? 0 : inoe.cltaex[ks.front()];
      if (read_value(nexti, "EXPOnent=", v)) for (I8 k : ks) inoe.cltaex[k] = v;
    } else if (wd4("RESE")) reset_averages(ks, inoe.noetav, "taverage");
    else if (wdn("ON", 2)) set_words(ks, cnoe.cltave, "ON");
    else if (wdn("OFF", 3)) set_words(ks, cnoe.cltave, "OFF");
    else if (wd4("STAT")) set_words(ks, cnoe.cltave, "STAT");
    else if (wd4("FORC")) {
      Name4 w;
      nexta4("FORCe=", w);
      // Returning true tells the block the word was dealt with; false is kept for words it does
      // not know.
      if (wdis("?")) return true;
      if (w == Name4("CONS") || w == Name4("NONC")) set_words(ks, cnoe.clforc, w.view());
      else dsperr("taverage", "unknown force option.");
    } else return false;
    return true;
  });
}

void raverage() {
  const std::vector<I8> ks = matching_classes();
  constexpr std::string_view B = "RAVErage>";
  run_block(B, [&] {
    if (wd4("HELP")) qvxhelp("qvx-noe-raverage");
    else if (wdn("EXP", 3)) {
      I8 v = ks.empty() ? 0 : inoe.clraex[ks.front()];
      if (read_value(nexti, "EXPOnent=", v)) for (I8 k : ks) inoe.clraex[k] = v;
    } else if (wdn("ON", 2)) set_words(ks, cnoe.clrave, "ON");
    else if (wdn("OFF", 3)) set_words(ks, cnoe.clrave, "OFF");
    else if (wd4("RESE")) {
      // A query or an unknown option changed no average, so the step counts must stay too.
      if (!reset_averages(ks, inoe.noerav, "raverage")) return true;
      const I8* cls = hp<I8>(inoe.noecls);
      I8* steps = hp<I8>(inoe.noenav);
      // A running average that starts afresh needs its step count back at zero, or the steps
      // before the reset would still count. Only restraints of the matching classes are cleared.
      for (I8 n = 0; n < inoe.noenum; ++n)
        if (std::find(ks.begin(), ks.end(), cls[n]) != ks.end()) steps[n] = 0;
    } else return false;
    return true;
  });
}

// Three characters are enough for \"OFF\" and give \"ON\" with one blank.
void ensemble_state() { print("ensemble-averaging turned " + std::string(cnoe.enstat.view().substr(0, 3))); }

void dimer() {
  Name4 s1, s2;
  // Both names are read before the limit is tested, so a refused pair leaves no stray words for
  // the block to read.
  nexta4("segid #1=", s1);
  nexta4("segid #2=", s2);
  cnoe.enmode.set("DIME");
  if (inoe.ndimer >= MAXMOD) {
    // Refused after the report: the pairs have MAXMOD slots.
    print(" maximum number of allowed interactions for ");
    print(" ensemble-averaged restraints exceeded");
    wrndie(-1, "ENSE", " exceeded MAXMOD parameter --> recompile program");
    return;
  }
  // Counted up before use, so pairs fill slots 1 to MAXMOD and slot 0 stays unused.
  const I8 m = ++inoe.ndimer;
  cnoe.dimsg1[m] = s1;
  cnoe.dimsg2[m] = s2;
  print(" DIMEr NOE restraints allowed between segid's " + std::string(s1.view()) + " and " +
        std::string(s2.view()));
}

void ensemble() {
  constexpr std::string_view B = "ENSEmble>";
  run_block(B, [&] {
    if (wd4("HELP")) qvxhelp("qvx-noe-ensemble");
    else if (wdn("ON", 2)) {
      // Switched on and reported first, then taken back if any class uses center averaging, so the
      // output shows both steps.
      cnoe.enstat.set("ON");
      ensemble_state();
      if (any_center_class()) {
        print(" center averaging not compatible with ensemble-averaging");
        print(" ==> ensemble-averaging turned OFF");
        cnoe.enstat.set("OFF");
      }
    } else if (wdn("OFF", 3)) {
      // OFF also forgets the mode and the segid pairs, so they must be entered again after a later
      // ON. RESEt clears the same two but leaves the ON or OFF state.
      cnoe.enstat.set("OFF");
      cnoe.enmode.set("");
      inoe.ndimer = 0;
      ensemble_state();
    } else if (wd4("DIME")) dimer();
    else if (wd4("OCCU")) {
      bool v = lnoe.occref;
      if (!read_value(nextlo, "OCCUpancy=", v)) return true;
      lnoe.occref = v;
      print(v ? "occupancy refinement turned ON" : "occupancy refinement turned OFF");
    } else if (wd4("RESE")) {
      inoe.ndimer = 0;
      cnoe.enmode.set("");
    } else return false;
    return true;
  });
}

// ---- statement-level words ------------------------------------------------------------

void allocation() {
  I8 v = inoe.noemax;
  // Asking for the present size, or a query, returns before noehp is called.
  if (!read_value(nexti, "NREStraints=", v) || v == inoe.noemax) return;
  print(" NOE: allocating space for " + fIwide(v, 7) + " restraints.");
  noehp(v);
}

void summary() {
  print(" NOE: total number of restraints:" + fI(inoe.noenum, 6) + " partitioned into " + fI(inoe.nclass, 6) +
        " classes");
  print(" NOE: ceiling=" + fF(noe.noecei, 12, 3) + " current allocation=" + fI(inoe.noemax, 8));
  if (inoe.cvtest > 0) {
    print(" NOE: data are partitioned into working set and test set.");
    print(" NOE: test set number=" + fI(inoe.cvtest, 6));
  }
  // Makes the restraint count available to scripts as the symbol NUMNOE.
  declar_dp("NUMNOE", static_cast<R8>(inoe.noenum));
}

void scalar(R8& field, std::string_view prompt) { read_value(nextf, prompt, field); }

// The last class whose name matches the class-name read next; 0 for none.
I8 last_matching_class() {
  // With a wildcard that matches classes 2 and 5, the result is 5. Class numbers start at 1, so 0
  // is free to mean no match.
  const std::vector<I8> ks = matching_classes();
  return ks.empty() ? 0 : ks.back();
}

void count_violations() {
  if (const I8 c = last_matching_class(); c > 0) countv(c);
}

void reclassify() {
  // Two words are read here in this order, first the source class, then the destination; the
  // declarators are evaluated left to right, and swapping them would swap the classes.
  const I8 from = last_matching_class(), to = last_matching_class();
  R8 threshold = 0.0;
  // Read before the class check, so the threshold is consumed even if a name matches nothing.
  nextf("switch-value=", threshold);
  if (from > 0 && to > 0) disnoe(from, to, threshold);
}

void print_violations() {
  nextwd("PRINt>");
  if (!wd4("THRE")) {
    outln(" %NOE-ERR: print expects THREshold parameter");
    savewd();  // the word is read again by the block, so END still closes it
    return;
  }
  R8 threshold = 0.0;
  nextf("THREshold=", threshold);
  noepri(threshold, 0);
  // The test set is reported apart from the working set, and only when a test partition number is
  // set.
  if (inoe.cvtest > 0) noepri(threshold, 1);
}

void partition() {
  I8 n = 0;
  // A query or a value that does not parse leaves the present partitions in place, whereas a plain
  // 0 removes them.
  if (!read_value(nexti, "number of PARTitions:", n)) return;
  n = std::max<I8>(n, 0);
  // An empty database has no partition array to look up; noecvs then gets a null pointer with a
  // count of 0 and writes nothing.
  noecvs(inoe.noenum, inoe.noenum > 0 ? hp<I8>(inoe.noecvp) : nullptr, n);
  // Once the partitions are gone, a remaining test number would still make the listings ask for a
  // test set.
  if (n == 0) inoe.cvtest = 0;
}

void outd() {
  noeout(0);
  if (inoe.cvtest > 0) noeout(1);
}

// DEN INIT, or DEN UPDATe GAMMa=g KAPPa=k; a missing parameter is reported
// and the update runs with the values read so far.
void den() {
  nextwd("DEN>");
  const bool init = wd4("INIT");
  if (!init && !wd4("UPDA")) {
    outln(" %NOE-ERR: DEN expects INIT or UPDAte");
    // The word belongs to someone else, so it is handed back and no update runs.
    savewd();
    return;
  }
  // If either parameter is missing, kappa is still 0 when noeden runs, so the targets get a step
  // of zero and keep their values.
  R8 gamma = 0.0, kappa = 0.0;
  if (!init) {
    nextwd("DEN>");
    if (!wd4("GAMM")) {
      outln(" %NOE-ERR: DEN UPDAte expects GAMMa parameter");
      savewd();
    } else {
      nextf("GAMMa=", gamma);
      nextwd("DEN>");
      if (wd4("KAPP")) nextf("KAPPa=", kappa);
      else {
        outln(" %NOE-ERR: DEN UPDAte expects KAPPa parameter");
        savewd();
      }
    }
  }
  const std::string_view mode = init ? "INIT" : "UPDA";
  noeden(mode, gamma, kappa, 0);
  // The two calls split the restraints between them, so each target or reference is handled at
  // most once.
  if (inoe.cvtest > 0) noeden(mode, gamma, kappa, 1);
}

bool class_word() {
  struct RealWord {
    std::string_view key, prompt;
    R8* table;
  };
  // Each entry ties a word to its prompt and to a table indexed by class, so a plain numeric
  // setting needs only a new row. The prompts of MRSW and MASY are the same as those of RSWI and
  // ASYM, but the tables differ.
  const RealWord reals[] = {{"SCAL", "SCALE=", noe.clscal},       {"AVEX", "AVEXponent=", noe.clavex},
                            {"OREX", "OREXponent=", noe.clorxp},  {"SQCO", "SQUAre-constant=", noe.clsqco},
                            {"SQOF", "SQOFfset=", noe.clsqof},    {"SQMO", "SQMOFfset=", noe.clsqmo},
                            {"RSWI", "RSWItch=", noe.clrswi},     {"ASYM", "ASYMptote=", noe.clasym},
                            {"MRSW", "RSWItch=", noe.clmrsw},     {"MASY", "ASYMptote=", noe.clmasy},
                            {"BHIG", "BHIGht=", noe.clbhig}};
  struct IntWord {
    std::string_view key, prompt;
    I8* table;
  };
  const IntWord ints[] = {{"MONO", "MONOmers=", inoe.clmono},
                          {"SQEX", "SQEXponent=", inoe.clsqex},
                          {"SOEX", "SOEXponent=", inoe.clsoex},
                          {"MSOE", "SOEXponent=", inoe.clmsoe}};
  for (const RealWord& w : reals)
    if (wd4(w.key)) {
      per_class(nextf, w.prompt, w.table);
      return true;
    }
  for (const IntWord& w : ints)
    if (wd4(w.key)) {
      per_class(nexti, w.prompt, w.table);
      return true;
    }
  // These words take more than one number per class or need checks, so they have their own
  // functions. False lets noese2 go on to its statement-level words.
  if (wd4("AVER")) averaging();
  else if (wd4("POTE")) potential();
  else if (wd4("NCOU")) ncount();
  else if (wd4("TAVE")) taverage();
  else if (wd4("RAVE")) raverage();
  else return false;
  return true;
}

}  // namespace

void noese2(I8* flags1, I8* flags2) {
  // Done before the first word, so ASSIgn finds a table even if NREStraints was never given.
  if (inoe.noemax == 0) noehp(FIRST_ALLOCATION);
  run_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-noe");
    else if (wd4("ASSI")) noeass(flags1, flags2);
    else if (wdis("?")) summary();
    else if (class_word()) return true;
    else if (wd4("NRES")) allocation();
    else if (wd4("RESE")) noeres();
    else if (wd4("TEMP")) scalar(noe.noetmp, "TEMPerature=");
    else if (wd4("CEIL")) scalar(noe.noecei, "CEILing=");
    else if (wd4("CLAS")) classification();
    else if (wd4("ANAL")) nexta4("ANALyse=", cnoe.anamod);
    else if (wdn("CV", 2)) read_value(nexti, "CV excluded partition number:", inoe.cvtest);
    else if (wd4("ENSE")) ensemble();
    else if (wd4("DIST")) reclassify();
    else if (wd4("COUN")) count_violations();
    else if (wd4("PRIN")) print_violations();
    else if (wd4("PART")) partition();
    else if (wd4("OUTD")) outd();
    else if (wdn("DEN", 3)) den();
    else if (wd4("PRED")) noeprd(flags1, flags2);
    else return false;
    return true;
  });
}

void noeset() {
  // At least one element is requested, so the allocation has a size even without a structure.
  const I8 n = std::max<I8>(imtf.NATOM, 1);
  I8 p1 = allhp(integ4(n));
  I8 p2 = allhp(integ4(n));
  // ASSIgn and PREDict share these two arrays, one flag per atom; they are looked up after both
  // allocations.
  noese2(hp<I8>(p1), hp<I8>(p2));
  // Released in reverse order of allocation, with the same sizes as requested.
  frehp(p2, integ4(n));
  frehp(p1, integ4(n));
}

}  // namespace qvx
