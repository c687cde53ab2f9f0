#include "engine/structure/strfile.hpp"

#include <string>
#include <string_view>

#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/scratc.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// A structure-file reader and the first word of its file that picks it
// (letters 0: the whole word). Tried in order; the first match reads.
struct StructureReader {
  std::string_view key;
  int letters;
  void (*read)();
};

const StructureReader readers[] = {
    {"PSF", 0, psfrdr},
    {"DATA", 4, mtfrdr},  // data_qvx_mtf
};

// ---- staging checks ---------------------------------------------------------------------------

bool atoms_in(std::initializer_list<const I8*> cols, I8 from, I8 n, I8 natom, std::string_view what,
              std::string& why) {
  for (I8 j = 1; j <= n; ++j)
    for (const I8* c : cols) {
      const I8 a = c[from + j];
      if (a < 1 || a > natom) {
        why = std::string(what) + " " + std::to_string(j) + " names atom " + std::to_string(a) +
              " outside the file's " + std::to_string(natom) + " atoms";
        return false;
      }
    }
  return true;
}

template <class F>
void shift(std::initializer_list<I8*> cols, I8 from, I8 n, F add) {
  for (I8* c : cols)
    for (I8 j = from + 1; j <= from + n; ++j) c[j] += add;
}

// ---- the statement ----------------------------------------------------------------------------

bool inside_loop() {
  for (I8 lev = 1; lev <= comand.nend; ++lev)
    if (std::string_view(ccomnd.endprm[lev], 4) == "LOOP") return true;
  return false;
}

// True when reading a structure file straight from the current stream is
// sound; a single-@ file inside a loop is replayed from the loop buffer, where
// the reader would take the wrong lines: that case is reported and false.
bool strstream_ok() {
  if (!inside_loop() || !lcomnd.recorded[comand.nstrm]) return true;
  wrndie(-1, "STRUCTURE",
         "a structure file inside a loop must be included with @@: a single @ replays it from the loop "
         "buffer, where it cannot be read");
  return false;
}

// A structure file that failed to read is not a command file: the rest of a
// file that was included for it is dropped, so that its data lines are not
// taken for statements. Structure data written inline in a command file is
// left alone: the commands after it are still read.
void drop_rest_of_file(bool own_file) {
  if (!lcomnd.qerror || !own_file || comand.nstrm <= 1) return;
  std::string rec;
  bool eof = false;
  while (uread_line(cur_stream_unit(), rec, eof)) {
  }
}

// One file through its reader, then the common tail: the new atoms' other
// per-atom values, the erase of atom-indexed data, the status report.
void read_file(const StructureReader& r, bool own_file) {
  if (!strstream_ok()) return;
  const I8 old_natom = imtf.NATOM;
  r.read();
  drop_rest_of_file(own_file);
  atmini(old_natom + 1, imtf.NATOM);
  scratc();
  show();
}

const StructureReader* reader_of_word() {
  for (const StructureReader& r : readers)
    if (wdkey(r.key, r.letters)) return &r;
  return nullptr;
}

}  // namespace

// ---- staging ----------------------------------------------------------------------------------

StrRows strrows_begin() {
  StrRows n;
  n.closing = imtf.GROUPBASE[imtf.NGRP + 1];
  return n;
}

void strrows_refused(const StrRows& n) { imtf.GROUPBASE[imtf.NGRP + 1] = n.closing; }

bool strrows_valid(const StrRows& n, std::string& why) {
  const I8 na = n.natom;
  if (!atoms_in({imtf.BOND1, imtf.BOND2}, imtf.NBOND, n.nbond, na, "bond", why) ||
      !atoms_in({imtf.ANGL1, imtf.ANGL2, imtf.ANGL3}, imtf.NTHETA, n.ntheta, na, "angle", why) ||
      !atoms_in({imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4}, imtf.NPHI, n.nphi, na, "dihedral", why) ||
      !atoms_in({imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4}, imtf.NIMPHI, n.nimphi, na, "improper", why) ||
      !atoms_in({imtf.inb}, imtf.NNB, n.nnb, na, "exclusion", why))
    return false;
  I8 prev = 0;
  for (I8 k = 1; k <= na; ++k) {
    const I8 p = imtf.iblo[imtf.NATOM + k];
    if (p < prev || p > n.nnb) {
      why = "exclusion pointer of atom " + std::to_string(k) + " is " + std::to_string(p) +
            ": pointers must rise from 0 to " + std::to_string(n.nnb);
      return false;
    }
    prev = p;
  }
  if (prev != n.nnb) {
    why = "the last exclusion pointer is " + std::to_string(prev) + ", not the " + std::to_string(n.nnb) +
          " exclusions of the file";
    return false;
  }
  for (I8 g = 1; g <= n.ngrp; ++g) {
    const I8 b = imtf.GROUPBASE[imtf.NGRP + g];
    const I8 lo = g == 1 ? 0 : imtf.GROUPBASE[imtf.NGRP + g - 1] + 1;
    if (b < lo || b >= na || (g == 1 && b != 0)) {
      why = "group " + std::to_string(g) + " starts after atom " + std::to_string(b) +
            ": groups must follow one another from the file's first atom";
      return false;
    }
  }
  return true;
}

void strrows_commit(const StrRows& n) {
  const I8 oa = imtf.NATOM;
  for (I8 i = oa + 1; i <= oa + n.natom; ++i) qmtf.QCHEM[i] = 1;
  for (I8 j = imtf.NBOND + 1; j <= imtf.NBOND + n.nbond; ++j) qmtf.QBONDEQ[j] = qmtf.QBONDFC[j] = 1;
  for (I8 j = imtf.NTHETA + 1; j <= imtf.NTHETA + n.ntheta; ++j) {
    qmtf.QANGLEQ[j] = qmtf.QANGLFC[j] = qmtf.QUBEQ[j] = qmtf.QUBFC[j] = 1;
    mtf.UBEQ[j] = mtf.UBFC[j] = 0.0;
  }
  for (I8 j = imtf.NPHI + 1; j <= imtf.NPHI + n.nphi; ++j)
    qmtf.QDIHEPH[j] = qmtf.QDIHEFC[j] = qmtf.QDIHEPER[j] = 1;
  for (I8 j = imtf.NIMPHI + 1; j <= imtf.NIMPHI + n.nimphi; ++j)
    qmtf.QIMPRPH[j] = qmtf.QIMPRFC[j] = qmtf.QIMPRPER[j] = 1;
  imtf.GROUPBASE[imtf.NGRP + n.ngrp + 1] = oa + n.natom;
  if (oa > 0) {
    shift({imtf.BOND1, imtf.BOND2}, imtf.NBOND, n.nbond, oa);
    shift({imtf.ANGL1, imtf.ANGL2, imtf.ANGL3}, imtf.NTHETA, n.ntheta, oa);
    shift({imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4}, imtf.NPHI, n.nphi, oa);
    shift({imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4}, imtf.NIMPHI, n.nimphi, oa);
    shift({imtf.inb}, imtf.NNB, n.nnb, oa);
    shift({imtf.GROUPBASE}, imtf.NGRP, n.ngrp, oa);
    shift({imtf.iblo}, oa, n.natom, imtf.iblo[oa]);
  }
  imtf.NATOM += n.natom;
  imtf.NBOND += n.nbond;
  imtf.NTHETA += n.ntheta;
  imtf.NPHI += n.nphi;
  imtf.NIMPHI += n.nimphi;
  imtf.NNB += n.nnb;
  imtf.NGRP += n.ngrp;
}

// ---- the statement ------------------------------------------------------------------------------

void mtfprs() {
  pusend("STRUcture>");
  while (!lcomnd.done) {
    const I8 level = comand.nstrm;
    nextwd("STRUcture>");
    // The word is the first of a file just included for it.
    const bool own_file = comand.nstrm > level;
    bool used = false;
    miscom("STRUcture>", used);
    if (used) continue;
    if (wd4("HELP")) {
      qvxhelp("qvx-structure");
    } else if (wdis("?")) {
      show();
    } else if (const StructureReader* r = reader_of_word()) {
      read_file(*r, own_file);
    } else if (wd4("RESE")) {
      mtfres();
      scratc();
      show();
    } else {
      chkend("STRUcture>", lcomnd.done);
    }
  }
  lcomnd.done = false;
}

}  // namespace qvx
