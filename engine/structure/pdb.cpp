#include "engine/structure/pdb.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/hy36.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/title.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/atoms.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// ---- writer ---------------------------------------------------------------------------------

// Two-letter element symbols of atomic numbers 2 to 111.
constexpr const char* TWO_LETTER =
    "HELIBENENAMGALSICLARCASCTICRMNFECONICUZNGAGEASSEBRKRRBSRZRNBMOTCRURHPDAGCDINSNSBTEXECSBALACEPRNDPM"
    "SMEUGDTBDYHOERTMYBLUHFTAREOSIRPTAUHGTLPBBIPOATRNFRRAACTHPANPPUAMCMBKCFESFMMDNOLRRFDBSGBHHSMTDSRG";

bool two_letter(char a, char b) {
  // one flag per character pair, filled once from the list
  static const std::vector<bool> pairs = [] {
    std::vector<bool> t(1 << 16, false);
    for (const char* p = TWO_LETTER; *p; p += 2) t[static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1])] = true;
    return t;
  }();
  return pairs[static_cast<unsigned char>(a) << 8 | static_cast<unsigned char>(b)];
}

char up(char c) { return chartab.upper[static_cast<unsigned char>(c)]; }
unsigned code(char c) { return static_cast<unsigned char>(c); }

// Columns 23-27: a trailing insertion letter goes to column 27.
void residue_field(std::string& out, const Name4& resid) {
  const int l = resid.len();
  const bool insertion = l > 0 && code(resid.c[l - 1]) > 64 && code(resid.c[0]) <= 64;
  const int width = insertion ? 5 : 4;
  out.append(static_cast<std::size_t>(width - l), ' ');
  out.append(resid.c, static_cast<std::size_t>(l));
  if (!insertion) out.push_back(' ');
}

// Columns 77-80 from the chemical type; true when the element has two letters.
bool element_field(char el[4], const Name4& type, const Name4& name) {
  const char c1 = up(type.c[0]), c2 = up(type.c[1]);
  el[0] = ' ';
  el[1] = c1;
  el[2] = el[3] = ' ';
  if (up(name.c[0]) != c1 || up(name.c[1]) != c2 || !two_letter(c1, c2)) return false;
  // A charge that the type carries is kept in columns 79-80 whichever test
  // makes the element two letters (FE+2 on an atom named FE stays FE+2).
  const bool charged = (type.c[2] == '+' || type.c[2] == '-') && type.c[3] >= '0' && type.c[3] <= '9';
  if (!charged && !(name.c[2] == ' ' && name.c[3] == ' ') && !(code(type.c[1]) > 96 && code(type.c[2]) <= 122))
    return false;
  el[0] = c1;
  el[1] = c2;
  if (charged) {
    el[2] = type.c[2];
    el[3] = type.c[3];
  }
  return true;
}

// Bytes of records collected before they are written.
constexpr std::size_t BLOCK = std::size_t{1} << 20;

// The chain id: the segment id when it is a single character.
char chain_id(const Name4& segid) {
  const std::string_view s = segid.view();
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return ' ';
  const std::size_t e = s.find_last_not_of(' ');
  return b == e ? s[b] : ' ';
}

}  // namespace

PdbForm pdb_form(std::string_view format) {
  while (!format.empty() && format.back() == ' ') format.remove_suffix(1);
  if (format == "PDBO") return PdbForm::PdbO;
  if (format == "PDBA") return PdbForm::PdbA;
  if (format == "PDBH") return PdbForm::PdbH;
  return PdbForm::Engine;
}

bool pdb_record(std::string& out, I8 i, R8 x, R8 y, R8 z, R8 q, R8 b, PdbForm form) {
  std::string err;
  const std::string serial = hy36encode(5, i, err);
  if (!err.empty()) {
    outln(" COORIO-err " + err);
    wrndie(-5, "COORIO", "Fatal error in hybrid36 conversion.");
    return false;
  }
  const Name4& name = cmtf.NAME[i];
  char nf[4] = {' ', name.c[0], name.c[1], name.c[2]};
  if (name.c[3] != ' ') std::memcpy(nf, name.c, 4);
  const bool pdb = form != PdbForm::Engine;
  char el[4];
  if (pdb && element_field(el, cmtf.CHEMICAL[i], name) && nf[0] == ' ') {
    nf[0] = name.c[0];
    nf[1] = name.c[1];
    nf[2] = name.c[2];
    nf[3] = ' ';
  }
  out.append(form == PdbForm::PdbH ? "HETATM" : "ATOM  ");
  out.append(serial);
  out.push_back(' ');
  out.append(nf, 4);
  out.push_back(' ');
  out.append(cmtf.RESNAME[i].c, 4);
  out.push_back(pdb ? chain_id(cmtf.SEGID[i]) : ' ');
  residue_field(out, cmtf.RESID[i]);
  out.append(3, ' ');
  apF(out, x, 8, 3);
  apF(out, y, 8, 3);
  apF(out, z, 8, 3);
  apF(out, q, 6, 2);
  apF(out, b, 6, 2);
  out.append(6, ' ');
  out.append(cmtf.SEGID[i].c, 4);
  if (pdb) out.append(el, 4);
  return true;
}

void cwrit2(std::string_view fname, const R8* x, const R8* y, const R8* z, const R8* b, const R8* q,
            const I8* flags, I8 count, std::string_view format) {
  if (count <= 0) {
    outln(" CWRITE: zero atoms specified. No file created");
    return;
  }
  I8 unit = 0, err = 0;
  assfil(fname, unit, "WRITE", "FORMATTED", err);
  if (err != 0) return;
  if (count < imtf.NATOM) outln(" CWRITE: using atom subset.");
  const PdbForm form = pdb_form(format);
  // The engine's form and PDBO make complete files; PDBA and PDBH leave the
  // file open so that later writes (hetero atoms, say) append to it.
  const bool complete = format.substr(0, 3) == "QVX" || form == PdbForm::PdbO;
  if (complete) wrtitl(unit, 1);
  // Records go out in blocks of whole lines; a serial that cannot be encoded
  // is reported after every record before it has been written.
  static const I8 max_serial = [] {
    I8 v = 0;
    std::string e;
    hy36decode(5, "zzzzz", v, e);
    return v;
  }();
  std::string block;
  block.reserve(BLOCK + 128);
  bool ok = true;
  for (I8 i = 1; ok && i <= imtf.NATOM; ++i) {
    if (flags[i - 1] != 1) continue;
    if (i > max_serial) {
      ok = uwrite_lines(unit, block);
      block.clear();
    }
    if (!pdb_record(block, i, x[i], y[i], z[i], q[i], b[i], form)) return;
    block.push_back('\n');
    if (block.size() >= BLOCK) {
      ok = uwrite_lines(unit, block);
      block.clear();
    }
  }
  if (ok && complete) block += "END\n";
  if (ok) ok = uwrite_lines(unit, block);
  // A file that could not be written completely must not pass for a good one.
  if (!ok) outln(" %CWRITE-ERR: error during write of coordinate file");
  if (complete) vclose(unit, "KEEP", err);
}

void cwrite() {
  std::string fname = "OUTPUT";
  Name4 from("MAIN"), format("QVX");
  const I8 natom = imtf.NATOM;
  const I8 nwords = integ4(natom);
  I8 p = allhp(nwords);
  I8* flags = hp<I8>(p);
  fill4(flags, natom, 1);
  I8 count = natom;
  run_bare_block("WRITE-COOR>", [&] {
    if (wd4("HELP")) qvxhelp("qvx-write-coordinate");
    else if (wd4("OUTP")) nextfi("OUTPut=", fname);
    else if (wd4("FROM")) nexta4("FROM=", from);
    else if (wd4("FORM")) nexta4("FORMat=", format);
    else if (wd4("SELE")) selcta(flags, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    else return false;
    return true;
  });
  CoordSet set;
  if (coordinate_set(from.view(), set))
    cwrit2(fname, set.x, set.y, set.z, set.b, set.q, flags, count, format.view());
  else
    outln(" %WRITE-COOR-ERR: unknown FROM parameter:" + std::string(from.view()));
  frehp(p, nwords);
}

// ---- reader ---------------------------------------------------------------------------------

PdbKind pdb_kind(std::string_view w) {
  if (w.starts_with("ATOM") || w.starts_with("HETA")) return PdbKind::Coordinate;
  // Every record of the format but the coordinates, MODEL, ENDMDL and END:
  // a header record that ended the records would have the words of its text
  // read as statements (the ATOMS of an MDLTYP text as an atom record).
  static constexpr std::string_view skipped[] = {
      "TER",    "BREAK",  "CRYST",  "ORIG",   "SCALE",  "REMA",   "HEADER", "ANISOU", "COMPND", "TITLE",
      "SOURCE", "KEYWDS", "EXPDTA", "DBREF",  "AUTHOR", "REVDAT", "JRNL",   "SEQADV", "SEQRES", "MODRES",
      "FTNOTE", "HETNAM", "HETSYN", "CAVEAT", "FORMUL", "HELIX",  "SHEET",  "TURN",   "SSBOND", "SPLIT",
      "SITE",   "LINK",   "MTRIX",  "CISPEP", "CONECT", "MASTER", "SPRSDE", "OBSLTE", "NUMMDL", "MDLTYP",
      "SIGATM", "SIGUIJ"};
  for (std::string_view s : skipped)
    if (w.starts_with(s)) return PdbKind::Skipped;
  return w == "HET" ? PdbKind::Skipped : PdbKind::Other;
}

namespace {

// Columns first..first+len-1 (1-based) of a line; short lines read as blanks.
std::string_view cols(std::string_view line, std::size_t first, std::size_t len) {
  if (line.size() < first) return {};
  return line.substr(first - 1, len);
}

Name4 left_justified(std::string_view f) {
  const std::size_t b = f.find_first_not_of(' ');
  return Name4(b == std::string_view::npos ? std::string_view() : f.substr(b));
}

bool blank(std::string_view field) { return field.find_first_not_of(' ') == std::string_view::npos; }

// Column c (1-based), blank past the end of the line.
char col(std::string_view line, std::size_t c) { return c <= line.size() ? line[c - 1] : ' '; }

}  // namespace

namespace {

void read_ids(std::string_view line, bool convert, PdbFields& f) {
  f.name = left_justified(cols(line, 13, 4));
  f.resname = left_justified(cols(line, 18, 4));
  if (col(line, 27) == ' ') {
    f.resid = left_justified(cols(line, 23, 4));
  } else {
    f.resid_too_long = col(line, 23) != ' ';
    f.resid = left_justified(cols(line, 24, 4));
  }
  f.segid = Name4(cols(line, 73, 4));
  const char chain = col(line, 22);
  if (convert && chain != ' ') f.segid = Name4(std::string_view(&chain, 1));
}

void read_numbers(std::string_view line, PdbFields& f) {
  bool ok = true;
  f.x = readF(cols(line, 31, 8), 3, ok);
  if (ok) f.y = readF(cols(line, 39, 8), 3, ok);
  if (ok) f.z = readF(cols(line, 47, 8), 3, ok);
  if (ok) f.q = readF(cols(line, 55, 6), 2, ok);
  if (ok) f.b = readF(cols(line, 61, 6), 2, ok);
  f.q_or_b_blank = blank(cols(line, 55, 6)) || blank(cols(line, 61, 6));
  // NaN and numbers too large for a real read as a bad field, not as values.
  f.numbers_ok = ok && std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.z) && std::isfinite(f.q) &&
                 std::isfinite(f.b);
}

}  // namespace

PdbFields pdb_fields(std::string_view line, bool convert) {
  PdbFields f;
  read_ids(line, convert, f);
  read_numbers(line, f);
  return f;
}

namespace {

// Lookup of records that do not follow the store's order: the first atom in
// store order with the four identifiers, built on first use so that a file in
// another order costs one pass over the store, not one per record. Open
// addressing with the keys inline keeps a lookup to about one cache miss; a
// key that several atoms share is marked, since only then can the expected
// position name another atom than the first.
class AtomIndex {
 public:
  bool built() const { return built_; }
  void prefetch(const PdbFields& f) const {
    __builtin_prefetch(&slots_[hash(key(f.segid, f.resid, f.resname, f.name)) & mask_]);
  }
  // The first atom with the identifiers (0: none); dup when others share them.
  I8 find(const PdbFields& f, bool& dup) {
    if (!built_) build();
    const Key k = key(f.segid, f.resid, f.resname, f.name);
    for (std::size_t h = hash(k) & mask_;; h = (h + 1) & mask_) {
      const Slot& s = slots_[h];
      dup = s.dup != 0;
      if (s.atom == 0) return 0;
      if (s.key == k) return s.atom;
    }
  }

 private:
  struct Key {
    std::uint64_t a, b;
    bool operator==(const Key&) const = default;
  };
  struct Slot {
    Key key{0, 0};
    std::int32_t atom = 0;  // the store holds at most MAXA atoms
    std::int32_t dup = 0;
  };
  // Every byte of both words reaches the low bits that pick the slot: residue
  // numbers and atom names often differ only in their last character.
  static std::uint64_t mix(std::uint64_t h) {
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
  }
  static std::size_t hash(const Key& k) { return static_cast<std::size_t>(mix(mix(k.a) ^ k.b)); }
  static Key key(const Name4& s, const Name4& r, const Name4& rn, const Name4& n) {
    char buf[16];
    std::memcpy(buf, s.c, 4);
    std::memcpy(buf + 4, r.c, 4);
    std::memcpy(buf + 8, rn.c, 4);
    std::memcpy(buf + 12, n.c, 4);
    Key k;
    std::memcpy(&k.a, buf, 8);
    std::memcpy(&k.b, buf + 8, 8);
    return k;
  }
  void build() {
    built_ = true;
    std::size_t size = 16;
    while (size < 2 * static_cast<std::size_t>(std::max<I8>(imtf.NATOM, 0))) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (I8 i = 1; i <= imtf.NATOM; ++i) {
      const Key k = key(cmtf.SEGID[i], cmtf.RESID[i], cmtf.RESNAME[i], cmtf.NAME[i]);
      std::size_t h = hash(k) & mask_;
      while (slots_[h].atom != 0 && !(slots_[h].key == k)) h = (h + 1) & mask_;
      if (slots_[h].atom == 0) slots_[h] = Slot{k, static_cast<std::int32_t>(i), 0};
      else slots_[h].dup = 1;
    }
  }
  bool built_ = false;
  std::size_t mask_ = 0;
  std::vector<Slot> slots_;
};

bool same_atom(I8 i, const PdbFields& f) {
  return cmtf.SEGID[i] == f.segid && cmtf.RESID[i] == f.resid && cmtf.RESNAME[i] == f.resname &&
         cmtf.NAME[i] == f.name;
}

std::string id4(const Name4& n) { return std::string(n.view()); }

// The atom a record names: the expected one (p + 1) when it has the record's
// identifiers, else the first atom in store order that has them (0: none).
// While the records follow the store the expected atom is tried first; out of
// order the index answers first, and the expected atom needs a look only when
// its identifiers are shared.
class Matcher {
 public:
  // Starts the index look-up of a record early, to overlap the rest of its parsing.
  void prefetch(const PdbFields& f) const {
    if (!in_order_ && index_.built()) index_.prefetch(f);
  }
  I8 locate(const PdbFields& f, I8 p) {
    const bool expected = p + 1 <= imtf.NATOM;
    bool dup = false;
    I8 atom = 0;
    if (in_order_ || !index_.built()) {
      atom = expected && same_atom(p + 1, f) ? p + 1 : index_.find(f, dup);
    } else {
      atom = index_.find(f, dup);
      if (dup && atom != p + 1 && expected && same_atom(p + 1, f)) atom = p + 1;
    }
    in_order_ = atom == p + 1;
    return atom;
  }

 private:
  AtomIndex index_;
  bool in_order_ = true;
};

// Stores of found records, applied a few records late: the target elements
// are prefetched when a record is matched, so that records in random order do
// not wait on a cache miss per array. Applied in record order, so a later
// record for the same atom still wins and counts as multiple.
class Stores {
 public:
  Stores(R8* x, R8* y, R8* z, R8* b, R8* q, const I8* flags) : x_(x), y_(y), z_(z), b_(b), q_(q), flags_(flags) {}
  void add(I8 atom, const PdbFields& f) {
    __builtin_prefetch(flags_ + atom - 1);
    for (R8* a : {x_, y_, z_, q_, b_}) __builtin_prefetch(a + atom, 1);
    held_[n_++] = Held{atom, f.x, f.y, f.z, f.q, f.b, f.q_or_b_blank};
    if (n_ == DEPTH) flush();
  }
  void flush() {
    for (int k = 0; k < n_; ++k) {
      const Held& h = held_[k];
      if (flags_[h.atom - 1] != 1) continue;
      if (initia(h.atom, x_, y_, z_)) ++multiple;
      if (h.q_or_b_blank) ++blank_q_or_b;
      x_[h.atom] = h.x;
      y_[h.atom] = h.y;
      z_[h.atom] = h.z;
      q_[h.atom] = h.q;
      b_[h.atom] = h.b;
    }
    n_ = 0;
  }
  I8 multiple = 0;
  I8 blank_q_or_b = 0;

 private:
  static constexpr int DEPTH = 16;
  struct Held {
    I8 atom;
    R8 x, y, z, q, b;
    bool q_or_b_blank;
  };
  R8 *x_, *y_, *z_, *b_, *q_;
  const I8* flags_;
  Held held_[DEPTH];
  int n_ = 0;
};

}  // namespace

void pdb_note_word(PdbNotes& notes, std::string_view word) {
  if (word == "MODEL") ++notes.models;
}

namespace {

// One row of an MTRIX operator (x' = M x + v, row n in MTRIXn). An operator
// is counted at its third row when its first row lacks the flag in column 60
// that says the file holds its copy; the identity is left out, since it
// makes no copy. A number that does not read counts as a move: better a
// warning too many than a twentieth of the structure without a word.
void note_mtrix(PdbNotes& n, std::string_view line) {
  const char row = col(line, 6);
  if (row < '1' || row > '3') return;
  if (row == '1') {
    n.mtrix_open = col(line, 60) == ' ';
    n.mtrix_moves = false;
  }
  if (!n.mtrix_open) return;
  bool ok = true;
  const std::size_t r = static_cast<std::size_t>(row - '1');
  for (std::size_t j = 0; j < 3; ++j) {
    const R8 m = readF(cols(line, 11 + 10 * j, 10), 6, ok);
    if (m != (j == r ? 1.0 : 0.0)) n.mtrix_moves = true;
  }
  if (readF(cols(line, 46, 10), 5, ok) != 0.0 || !ok) n.mtrix_moves = true;
  if (row == '3') {
    if (n.mtrix_moves) ++n.ncs_not_given;
    n.mtrix_open = false;
  }
}

void note_skipped(PdbNotes& n, std::string_view word, std::string_view line) {
  if (word.starts_with("ANISOU")) ++n.anisou;
  else if (word.starts_with("MTRIX")) note_mtrix(n, line);
}

}  // namespace

void pdb_notes_report(const PdbNotes& notes) {
  if (!wrn_above(4)) return;
  // A count, the least count that is said (one model is the normal case),
  // and the words before and after it.
  struct Note {
    I8 count, least;
    const char *head, *tail;
  };
  const Note lines[] = {
      {notes.models, 2, "",
       " models (MODEL records) read one over the other; the coordinates of the last model stand"},
      {notes.anisou, 1, "ANISOU records left out: ",
       " (anisotropic B-factors are not read; the isotropic B stands)"},
      {notes.altloc, 1, "alternate locations not kept: ",
       " atom records carried a label (column 17); they are read by atom name alone and written without it"},
      {notes.ncs_not_given, 1, "NCS copies not generated: ",
       " MTRIX operators without the given flag; only the copy in the file is read"}};
  for (const Note& l : lines)
    if (l.count >= l.least) outln(std::string(" %COOR-WRN: ") + l.head + std::to_string(l.count) + l.tail);
}

bool cread(R8* x, R8* y, R8* z, R8* b, R8* q, const I8* flags, bool convert, PdbNotes* notes) {
  const I8 level = comand.nstrm;
  const bool echo = lcomnd.echo;
  I8 p = 0;
  bool seen = false;
  Matcher match;
  Stores stores(x, y, z, b, q, flags);
  for (PdbKind k = pdb_kind(curwd()); k != PdbKind::Other; k = pdb_kind(curwd())) {
    if (k == PdbKind::Coordinate) {
      PdbFields f;
      read_ids(comlyn(), convert, f);
      match.prefetch(f);
      read_numbers(comlyn(), f);
      if (f.resid_too_long) {
        stores.flush();
        outln(" %CREAD-ERR: residue ID and insertion character " + std::string(cols(comlyn(), 23, 5)) +
              " exceed 4 characters.");
        wrndie(-5, "COORIO", "Unsupported PDB fields.");
      }
      if (!f.numbers_ok) {
        stores.flush();
        outln(" %COOR-ERR: ERROR during reading coordinates");
        lcomnd.qerror = true;
        // The rest of a broken record must not be taken for statement words
        // (a segment id such as INIT or SWAP would run as an operation).
        skip_rest_of_line();
        lcomnd.used = true;
        lcomnd.echo = echo;
        return false;
      }
      if (notes && col(comlyn(), 17) != ' ') ++notes->altloc;
      const I8 atom = match.locate(f, p);
      seen = true;
      if (atom <= 0) {
        outln(" %READC-ERR: atom " + id4(f.segid) + " " + id4(f.resid) + " " + id4(f.resname) + " " + id4(f.name) +
              " not found in molecular structure");
        ++p;
      } else {
        p = atom;
        stores.add(atom, f);
      }
    } else if (notes) {
      note_skipped(*notes, curwd(), comlyn());
    }
    skip_rest_of_line();
    nextwd("COOR>");
    // Only the first lines of a long coordinate file are echoed.
    lcomnd.echo = false;
  }
  stores.flush();
  if (comand.nstrm != level && !lcomnd.qeof && curwd() != "END") {
    outln(" COORIO-err: End of coordinate file without END statement.");
    outln("             Please insert END statement and re-run.");
    wrndie(-5, "CREAD", "Fatal error in reading coordinates.");
  }
  if (stores.multiple > 0 && wrn_above(4))
    outln(" %READC-WRN: multiple coordinates for " + fI(stores.multiple, 6) + " atoms");
  // Records cut after the coordinates give occupancy 0 and B 0, and with them
  // structure factors of 0 that nothing else would explain.
  if (stores.blank_q_or_b > 0 && wrn_above(4))
    outln(" %READC-WRN: occupancy or B-factor blank for " + fI(stores.blank_q_or_b, 6) + " atoms (read as 0)");
  if (seen) {
    I8 missing = 0;
    for (I8 i = 1; i <= imtf.NATOM; ++i)
      if (flags[i - 1] == 1 && !initia(i, x, y, z)) ++missing;
    if (missing > 0 && wrn_above(4))
      outln(" %READC-WRN: still " + fI(missing, 6) + " missing coordinates (in selected subset)");
  }
  lcomnd.echo = echo;
  lcomnd.used = false;
  return true;
}

}  // namespace qvx
