// Selection primitives over names, numbers, stores and simple per-atom facts,
// the topology operators BYREsidue, BYGRoup and BONDed, and the "?" listing.
// Every primitive is one linear pass over the atoms writing 8-byte flags in
// place; residue-wide words work on runs of atoms with the same segment id,
// residue id and residue name and a hash set of those triples, so they stay
// linear even for residues split into several runs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/selection/selection.hpp"
#include "engine/selection/selrpn.hpp"
#include "engine/structure/store.hpp"

namespace qvx::sel {

namespace {

// ---- identifier arguments ---------------------------------------------------------------

struct Arg {
  char t[VARMAX];
  I8 len = 0;
  bool quoted = false;
  std::string_view view() const { return std::string_view(t, static_cast<std::size_t>(len)); }
};

// One argument: the word as a string (an "=" before it skipped), cut to the
// argument's buffer size with a report when longer.
void readarg(std::string_view prompt, Arg& a, I8 max) {
  std::string s;
  nextst(prompt, s, VARMAX);
  a.quoted = wdquoted();
  copyst(a.t, max, a.len, s);
}

std::string_view prompt_of(Ident f) {
  switch (f) {
    case Ident::Segid: return "segment-id=";
    case Ident::Altid: return "alternate-id=";
    case Ident::Resname: return "residue-name=";
    case Ident::Resid: return "residue-id=";
    case Ident::Name: return "atom-name=";
    case Ident::Chemical: return "chemical-type=";
  }
  return "";
}

const Name4* names_of(Ident f) {
  switch (f) {
    case Ident::Segid: return cmtf.SEGID;
    case Ident::Resname: return cmtf.RESNAME;
    case Ident::Resid: return cmtf.RESID;
    case Ident::Name: return cmtf.NAME;
    case Ident::Chemical: return cmtf.CHEMICAL;
    case Ident::Altid: break;
  }
  return nullptr;
}

// The field of atom i as text (4 characters; the alternate id 1).
std::string_view field(Ident f, I8 i) {
  if (f == Ident::Altid) return std::string_view(&cmtf.ALTID[i], 1);
  return names_of(f)[i].view();
}

// Unquoted argument: a wildcard pattern.
void fill_match(Ident f, const Arg& a, I8* v, I8 n) {
  if (f == Ident::Altid) {
    eqstwc(cmtf.ALTID + 1, 1, 1, a.view(), 1, n, v);
  } else {
    eqstwc(names_of(f) + 1, a.view(), 1, n, v);
  }
}

// Quoted argument: the literal text, both sides blank-padded.
void fill_equal(Ident f, const Arg& a, I8* v, I8 n) {
  std::string_view s = a.view();
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  const std::size_t w = f == Ident::Altid ? 1 : 4;
  if (s.size() > w) {
    std::fill(v, v + n, 0);
    return;
  }
  char key[4] = {' ', ' ', ' ', ' '};
  std::memcpy(key, s.data(), s.size());
  for (I8 i = 1; i <= n; ++i) v[i - 1] = std::memcmp(field(f, i).data(), key, w) == 0 ? 1 : 0;
}

// Text range: low <= field <= high, blank-padded, by character code.
void fill_text_range(Ident f, const Arg& lo, const Arg& hi, I8* v, I8 n) {
  for (I8 i = 1; i <= n; ++i) {
    std::string_view t = field(f, i);
    v[i - 1] = ltsteq(lo.view(), t, true) && ltsteq(t, hi.view(), true) ? 1 : 0;
  }
}

// Residue-id range: numbers with insertion codes.
bool fill_resid_range(const Arg& lo, const Arg& hi, I8* v, I8 n) {
  I8 num[2];
  char ic[2];
  const Arg* bound[2] = {&lo, &hi};
  for (int k = 0; k < 2; ++k) {
    bool ok = false;
    spliti(bound[k]->view(), num[k], ic[k], ok);
    if (!ok) {
      outln(" %SELRPN-ERR: invalid RESID " + std::string(bound[k]->view()));
      wrndie(-5, "SELRPN", "invalid residue specification");
      return false;
    }
  }
  const auto ulo = static_cast<unsigned char>(ic[0]), uhi = static_cast<unsigned char>(ic[1]);
  Name4 last;
  I8 rn = 0;
  unsigned char ri = ' ';
  bool have = false;
  for (I8 i = 1; i <= n; ++i) {
    const Name4& id = cmtf.RESID[i];
    if (!have || !(id == last)) {  // atoms of one residue come in runs: split each id once
      bool ok = false;
      char c = ' ';
      spliti(id.view(), rn, c, ok);
      if (!ok) {
        outln(" %SELRPN-ERR: invalid RESId " + std::string(id.view()) + " for atom " + fI(i, 9));
        wrndie(-5, "SELRPN", "invalid RESID.");
        return false;
      }
      ri = static_cast<unsigned char>(c);
      last = id;
      have = true;
    }
    const bool above = num[0] < rn || (num[0] == rn && ulo <= ri);
    const bool below = rn < num[1] || (rn == num[1] && ri <= uhi);
    v[i - 1] = above && below ? 1 : 0;
  }
  return true;
}

void fill_ident(Ident f, const Arg& a, I8* v, I8 n) {
  if (a.quoted) {
    fill_equal(f, a, v, n);
  } else {
    fill_match(f, a, v, n);
  }
}

// ---- residues: triples of segment id, residue id and residue name -------------------------

struct Triple {
  char c[12];
  friend bool operator==(const Triple& a, const Triple& b) { return std::memcmp(a.c, b.c, 12) == 0; }
};

Triple triple(I8 i) {
  Triple t;
  std::memcpy(t.c, cmtf.SEGID[i].c, 4);
  std::memcpy(t.c + 4, cmtf.RESID[i].c, 4);
  std::memcpy(t.c + 8, cmtf.RESNAME[i].c, 4);
  return t;
}

inline bool same_residue(I8 i, I8 j) {
  return cmtf.SEGID[i] == cmtf.SEGID[j] && cmtf.RESID[i] == cmtf.RESID[j] && cmtf.RESNAME[i] == cmtf.RESNAME[j];
}

// Open-addressing set of triples, sized once for the expected number of keys.
class TripleSet {
 public:
  explicit TripleSet(I8 expected) {
    std::size_t cap = 16;
    while (cap < 2 * static_cast<std::size_t>(expected)) cap <<= 1;
    keys_.resize(cap);
    used_.assign(cap, 0);
    mask_ = cap - 1;
  }
  // true when t was not in the set yet
  bool insert(const Triple& t) {
    std::size_t k = slot(t);
    if (used_[k]) return false;
    used_[k] = 1;
    keys_[k] = t;
    return true;
  }
  bool contains(const Triple& t) const { return used_[slot(t)] != 0; }

 private:
  std::size_t slot(const Triple& t) const {
    std::uint64_t a, b;
    std::uint32_t c;
    std::memcpy(&a, t.c, 8);
    std::memcpy(&c, t.c + 8, 4);
    b = c;
    std::uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full);
    h ^= h >> 29;
    std::size_t k = static_cast<std::size_t>(h) & mask_;
    while (used_[k] && !(keys_[k] == t)) k = (k + 1) & mask_;
    return k;
  }
  std::vector<Triple> keys_;
  std::vector<unsigned char> used_;
  std::size_t mask_ = 0;
};

// First atoms of the runs of consecutive atoms of one residue, then n + 1.
std::vector<I8> run_starts(I8 n) {
  std::vector<I8> starts;
  starts.reserve(static_cast<std::size_t>(n / 4 + 2));
  for (I8 i = 1; i <= n; ++i) {
    if (i == 1 || !same_residue(i, i - 1)) starts.push_back(i);
  }
  starts.push_back(n + 1);
  return starts;
}

void tag(I8* v, I8 n) {
  const std::vector<I8> runs = run_starts(n);
  TripleSet tagged(static_cast<I8>(runs.size()));
  Triple remembered;
  std::memset(remembered.c, ' ', 12);
  std::fill(v, v + n, 0);
  for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
    const Triple t = triple(runs[r]);
    if (t == remembered) continue;  // only the blank triple of leading atoms
    remembered = t;
    if (tagged.insert(t)) v[runs[r] - 1] = 1;
  }
}

// result := every atom of a residue that holds an atom flagged in copy.
void byresidue(const I8* copy, I8* result, I8 n) {
  const std::vector<I8> runs = run_starts(n);
  TripleSet hit(static_cast<I8>(runs.size()));
  for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
    bool any = false;
    for (I8 i = runs[r]; i < runs[r + 1] && !any; ++i) any = copy[i - 1] != 0;
    if (any) hit.insert(triple(runs[r]));
  }
  for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
    const I8 on = hit.contains(triple(runs[r])) ? 1 : 0;
    std::fill(result + (runs[r] - 1), result + (runs[r + 1] - 1), on);
  }
}

void bygroup(const I8* copy, I8* result, I8 n) {
  std::fill(result, result + n, 0);
  for (I8 g = 1; g <= imtf.NGRP; ++g) {
    const I8 lo = std::max<I8>(imtf.GROUPBASE[g] + 1, 1), hi = std::min<I8>(imtf.GROUPBASE[g + 1], n);
    bool any = false;
    for (I8 i = lo; i <= hi && !any; ++i) any = copy[i - 1] != 0;
    if (any) std::fill(result + (lo - 1), result + hi, 1);
  }
}

void bonded(const I8* copy, I8* result, I8 n) {
  std::fill(result, result + n, 0);
  for (I8 b = 1; b <= imtf.NBOND; ++b) {
    const I8 i = imtf.BOND1[b], j = imtf.BOND2[b];
    if (i < 1 || j < 1 || i > n || j > n) continue;
    if (copy[i - 1] != 0) result[j - 1] = 1;
    if (copy[j - 1] != 0) result[i - 1] = 1;
  }
}

// Atom number argument of BYNUmber / ID (the current word).
bool atom_number(const Selctx& c, I8& k) {
  bool ok = false;
  k = decodi(curwd(), ok);
  if (ok && k >= 1 && k <= c.natom) return true;
  outln(" %SELRPN-BYNU-ERR: no valid number " + std::string(curwd()));
  wrndie(-5, "SELRPN", "no valid number");
  return false;
}

// Store number written into the word (RECALL1..RECALL9, STORE1..STORE9); 0 if none.
I8 store_in_word() {
  std::string_view w = curwd();
  std::string_view base = w.starts_with("RECALL") ? "RECALL" : w.starts_with("STORE") ? "STORE" : "";
  if (base.empty() || w.size() != base.size() + 1) return 0;
  const char d = w.back();
  return d >= '1' && d <= '9' ? d - '0' : 0;
}

}  // namespace

void selrcl(I8* flags, const R8* values, I8 n) {
  for (I8 i = 0; i < n; ++i) flags[i] = std::fabs(values[i]) > 1e-10 ? 1 : 0;
}

bool selident(Selctx& c, Ident f) {
  const std::string_view prompt = prompt_of(f);
  const I8 max = f == Ident::Altid ? 2 : 8;
  Arg lo, hi;
  readarg(prompt, lo, max);
  senext();
  const bool range = curwd().starts_with(":");
  if (range) {
    readarg(prompt, hi, max);
    senext();
  }
  if (!sepush(c)) return false;
  I8* v = topv(c);
  if (!range) {
    fill_ident(f, lo, v, c.natom);
  } else if (f == Ident::Resid) {
    return fill_resid_range(lo, hi, v, c.natom);
  } else {
    fill_text_range(f, lo, hi, v, c.natom);
  }
  return true;
}

bool selatom(Selctx& c) {
  Arg seg, res, name;
  readarg("segment-id=", seg, 8);
  readarg("residue-id=", res, 8);
  readarg("atom-name=", name, VARMAX);
  if (!sepush(c)) return false;
  fill_ident(Ident::Segid, seg, topv(c), c.natom);
  const struct {
    Ident f;
    const Arg* a;
  } more[2] = {{Ident::Resid, &res}, {Ident::Name, &name}};
  for (const auto& m : more) {
    if (!sepush(c)) return false;
    fill_ident(m.f, *m.a, topv(c), c.natom);
    const I8* t = topv(c);
    I8* b = belowv(c);
    for (I8 i = 0; i < c.natom; ++i) b[i] = (b[i] != 0 && t[i] != 0) ? 1 : 0;
    if (!seback(c)) return false;
  }
  senext();
  return true;
}

bool selbynu(Selctx& c) {
  senext();
  I8 first = 0;
  if (!atom_number(c, first)) return false;
  I8 last = first;
  senext();
  if (curwd().starts_with(":")) {
    senext();
    if (!atom_number(c, last)) return false;
    senext();
  }
  if (!sepush(c)) return false;
  I8* v = topv(c);
  std::fill(v, v + c.natom, 0);
  for (I8 i = first; i <= last; ++i) v[i - 1] = 1;
  return true;
}

bool selstore(Selctx& c) {
  if (!sepush(c)) return false;
  I8* v = topv(c);
  std::fill(v, v + c.natom, 0);
  I8 n = store_in_word();
  if (n == 0) nexti("RECALL=", n);
  if (n < 1 || n > 9) {
    wrndie(-5, "SELRPN", "Store number out of range");
  } else if (scblck.ptr[n] == 0) {
    outln(" SELRPN: Store empty. No atoms selected.");
  } else if (scblck.len[n] != c.natom) {
    wrndie(-5, "SELRPN", "dim. mismatch");
  } else {
    selrcl(v, hp<R8>(scblck.ptr[n]), c.natom);
  }
  senext();
  return true;
}

bool selsimple(Selctx& c, Simple what) {
  if (!sepush(c)) return false;
  I8* v = topv(c);
  const I8 n = c.natom;
  switch (what) {
    case Simple::All: std::fill(v, v + n, 1); break;
    case Simple::None: std::fill(v, v + n, 0); break;
    case Simple::Previous:
      for (I8 i = 0; i < n; ++i) v[i] = c.prev[i] == 1 ? 1 : 0;
      break;
    case Simple::Known:  // always the main coordinate set
      for (I8 i = 1; i <= n; ++i) v[i - 1] = initia(i, coord.X, coord.Y, coord.Z) ? 1 : 0;
      break;
    case Simple::Hydrogen:
      for (I8 i = 1; i <= n; ++i) v[i - 1] = mtf.MASS[i] < 3.5 ? 1 : 0;
      break;
    case Simple::Tag: tag(v, n); break;
  }
  senext();
  return true;
}

bool seltopo(Selctx& c, Topo what) {
  if (!sepush(c)) return false;
  const I8 n = c.natom;
  I8* copy = topv(c);
  I8* result = belowv(c);
  std::memcpy(copy, result, static_cast<std::size_t>(n) * sizeof(I8));
  switch (what) {
    case Topo::Byresidue: byresidue(copy, result, n); break;
    case Topo::Bygroup: bygroup(copy, result, n); break;
    case Topo::Bonded: bonded(copy, result, n); break;
  }
  return seback(c);
}

void sellist(const I8* flags, I8 natom) {
  outln(" The following atoms are currently set:");
  std::string line;
  int names = 0;
  for (I8 i = 1; i <= natom; ++i) {
    // A line is started for the very first atom too, so atoms with blank
    // identifiers before any other residue are listed under a blank heading.
    if (i == 1 || !same_residue(i, i - 1)) {
      if (names > 0) outln(" " + line);
      line = std::string(cmtf.SEGID[i].view()) + " " + std::string(cmtf.RESID[i].view()) + " " +
             std::string(cmtf.RESNAME[i].view());
      names = 0;
    }
    if (flags[i - 1] != 1) continue;
    if (line.size() > 73) {
      outln(" " + line);
      line.assign(14, ' ');
      names = 0;
    }
    line += ' ';
    line += cmtf.NAME[i].view();
    ++names;
  }
  if (names > 0) outln(" " + line);
}

}  // namespace qvx::sel
