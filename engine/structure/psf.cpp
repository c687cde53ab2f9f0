#include "engine/structure/psf.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/title.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/store.hpp"
#include "engine/structure/strfile.hpp"

namespace qvx {

namespace {

// ---- writer ---------------------------------------------------------------------------------

// Lines collected into large blocks before they reach the unit; a failed
// write sticks, so that the writer stops at the next check.
class Out {
 public:
  explicit Out(I8 unit) : unit_(unit) { text_.reserve(BLOCK + 256); }
  std::string& text() { return text_; }
  bool end_line() {
    text_.push_back('\n');
    return text_.size() < BLOCK || flush();
  }
  bool line(std::string_view l) {
    text_.append(l);
    return end_line();
  }
  bool flush() {
    ok_ = ok_ && uwrite_lines(unit_, text_);
    text_.clear();
    return ok_;
  }

 private:
  static constexpr std::size_t BLOCK = std::size_t{1} << 20;
  I8 unit_;
  std::string text_;
  bool ok_ = true;
};

// Integer lists, per numbers to a line, right-justified in 8 columns; an empty
// list is one empty line.
class IntLines {
 public:
  IntLines(Out& out, int per) : out_(out), per_(per) {}
  bool add(I8 v) {
    apI(out_.text(), v, 8);
    if (++n_ < per_) return true;
    return end_line();
  }
  bool finish() {
    if (n_ > 0 || !any_) return end_line();
    return true;
  }

 private:
  bool end_line() {
    any_ = true;
    n_ = 0;
    return out_.end_line();
  }
  Out& out_;
  int per_;
  int n_ = 0;
  bool any_ = false;
};

bool count_line(Out& out, I8 n, std::string_view text) {
  if (!out.line("")) return false;
  apI(out.text(), n, 8);
  out.text().append(text);
  return out.end_line();
}

bool write_atoms(Out& out) {
  std::string& l = out.text();
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    apI(l, i, 8);
    for (const Name4* f : {&cmtf.SEGID[i], &cmtf.RESID[i], &cmtf.RESNAME[i], &cmtf.NAME[i], &cmtf.CHEMICAL[i]}) {
      l += ' ';
      l.append(f->c, 4);
    }
    l += ' ';
    apG(l, mtf.CHARGE[i], 14, 6);
    apG(l, mtf.MASS[i], 14, 6);
    apI(l, 0, 8);
    if (!out.end_line()) return false;
  }
  return true;
}

template <std::size_t K>
bool write_list(Out& o, int per, I8 n, const I8* const (&cols)[K]) {
  IntLines out(o, per);
  for (I8 j = 1; j <= n; ++j)
    for (const I8* c : cols)
      if (!out.add(c[j])) return false;
  return out.finish();
}

bool write_parts(Out& out, I8 ndon) {
  if (!count_line(out, imtf.NATOM, " !NATOM") || !write_atoms(out)) return false;
  if (!count_line(out, imtf.NBOND, " !NBOND: bonds") ||
      !write_list(out, 8, imtf.NBOND, {imtf.BOND1, imtf.BOND2}))
    return false;
  if (!count_line(out, imtf.NTHETA, " !NTHETA: angles") ||
      !write_list(out, 9, imtf.NTHETA, {imtf.ANGL1, imtf.ANGL2, imtf.ANGL3}))
    return false;
  if (!count_line(out, imtf.NPHI, " !NPHI: dihedrals") ||
      !write_list(out, 8, imtf.NPHI, {imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4}))
    return false;
  if (!count_line(out, imtf.NIMPHI, " !NIMPHI: impropers") ||
      !write_list(out, 8, imtf.NIMPHI, {imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4}))
    return false;
  if (!count_line(out, ndon, " !NDON: donors") || !out.line("")) return false;
  if (!count_line(out, ndon, " !NACC: acceptors") || !out.line("")) return false;
  if (!count_line(out, imtf.NNB, " !NNB") || !write_list(out, 8, imtf.NNB, {imtf.inb}) ||
      !write_list(out, 8, imtf.NATOM, {imtf.iblo}))
    return false;
  if (!out.line("") || !out.line(fI(imtf.NGRP, 8) + fI(0, 8) + " !NGRP")) return false;
  IntLines g(out, 9);
  for (I8 k = 1; k <= imtf.NGRP; ++k)
    if (!g.add(imtf.GROUPBASE[k]) || !g.add(0) || !g.add(0)) return false;
  return g.finish();
}

bool write_psf(I8 unit, I8 ndon) {
  if (!uwrite_line(unit, "PSF ")) return false;
  lcomnd.qerror = false;
  wrtitl(unit, 2);
  if (lcomnd.qerror) return false;
  Out out(unit);
  return write_parts(out, ndon) && out.flush();
}

// ---- reader ---------------------------------------------------------------------------------

constexpr std::string_view RDR = "PSFRDR";

// The PSF's records read as counts and lists of 8-column integers.
class Reader : public StrLines {
 public:
  using StrLines::StrLines;

  // A blank separator line, then a count in columns 1-8.
  bool count(I8& n) {
    if (!line() || !line()) return false;
    bool ok = false;
    n = readI(field(0, 8), ok);
    if (!ok || n < 0) return bad();
    return true;
  }
  // n integers in 8-column fields, per to a line, into dst[0..n) (dst null: dropped).
  // An empty list still takes one line.
  bool ints(I8 n, int per, I8* dst, I8 stride = 1) {
    if (n == 0) return line();
    I8 got = 0;
    while (got < n) {
      if (!line()) return false;
      for (int f = 0; f < per && got < n; ++f, ++got) {
        bool ok = false;
        const I8 v = readI(field(static_cast<std::size_t>(f) * 8, 8), ok);
        if (!ok) return bad();
        if (dst && got % stride == 0) dst[got / stride] = v;
      }
    }
    return true;
  }
};

// Capacity of one part: fatal; should the run go on, the file is refused.
bool fits(I8 held, I8 add, I8 cap, std::string_view name) {
  if (held + add <= cap) return true;
  wrndie(-5, RDR, "exceeded " + std::string(name) + " parameter --> recompile program");
  lcomnd.qerror = true;
  return false;
}

bool read_atoms(Reader& r, I8 n) {
  const I8 base = imtf.NATOM;
  for (I8 k = 1; k <= n; ++k) {
    if (!r.line()) return false;
    const I8 i = base + k;
    cmtf.SEGID[i].set(r.field(9, 4));
    cmtf.RESID[i].set(r.field(14, 4));
    cmtf.RESNAME[i].set(r.field(19, 4));
    cmtf.NAME[i].set(r.field(24, 4));
    cmtf.CHEMICAL[i].set(r.field(29, 4));
    bool ok1 = false, ok2 = false;
    // Any finite real is accepted; a number without a point means what it
    // says. NaN or an overflow to infinity is a bad field like any other.
    mtf.CHARGE[i] = readF(r.field(34, 14), 0, ok1);
    mtf.MASS[i] = readF(r.field(48, 14), 0, ok2);
    if (!ok1 || !ok2 || !std::isfinite(mtf.CHARGE[i]) || !std::isfinite(mtf.MASS[i])) return r.bad();
  }
  return true;
}

// Tuples of k atom numbers, per numbers to a line, into columns after `held`.
bool read_tuples(Reader& r, I8 n, int per, I8 held, std::initializer_list<I8*> cols) {
  const I8 k = static_cast<I8>(cols.size());
  I8 got = 0;
  if (n == 0) return r.line();
  while (got < n * k) {
    if (!r.line()) return false;
    for (int f = 0; f < per && got < n * k; ++f, ++got) {
      bool ok = false;
      const I8 v = readI(r.field(static_cast<std::size_t>(f) * 8, 8), ok);
      if (!ok) return r.bad();
      cols.begin()[got % k][held + 1 + got / k] = v;
    }
  }
  return true;
}

bool read_parts(Reader& r, StrRows& n) {
  rdtitb(cur_stream_unit(), "FORMATTED");
  if (lcomnd.qeof || lcomnd.qerror) return false;
  I8 c = 0;
  if (!r.count(c) || !fits(imtf.NATOM, c, MAXA, "MAXA") || !read_atoms(r, c)) return false;
  n.natom = c;
  if (!r.count(c) || !fits(imtf.NBOND, c, MAXB, "MAXB") ||
      !read_tuples(r, c, 8, imtf.NBOND, {imtf.BOND1, imtf.BOND2}))
    return false;
  n.nbond = c;
  if (!r.count(c) || !fits(imtf.NTHETA, c, MAXT, "MAXT") ||
      !read_tuples(r, c, 9, imtf.NTHETA, {imtf.ANGL1, imtf.ANGL2, imtf.ANGL3}))
    return false;
  n.ntheta = c;
  if (!r.count(c) || !fits(imtf.NPHI, c, MAXP, "MAXP") ||
      !read_tuples(r, c, 8, imtf.NPHI, {imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4}))
    return false;
  n.nphi = c;
  if (!r.count(c) || !fits(imtf.NIMPHI, c, MAXIMP, "NIMPHI") ||
      !read_tuples(r, c, 8, imtf.NIMPHI, {imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4}))
    return false;
  n.nimphi = c;
  // Donor and acceptor pairs are not held: read and dropped.
  if (!r.count(c) || !r.ints(2 * c, 8, nullptr)) return false;
  if (!r.count(c) || !r.ints(2 * c, 8, nullptr)) return false;
  if (!r.count(c) || !fits(imtf.NNB, c, MAXNB, "MAXNB") || !r.ints(c, 8, imtf.inb + imtf.NNB + 1) ||
      !r.ints(n.natom, 8, imtf.iblo + imtf.NATOM + 1))
    return false;
  n.nnb = c;
  // The group count is the first number of its line; the two after each pointer are unused.
  if (!r.count(c) || !fits(imtf.NGRP, c, MAXGRP, "MAXGRP") ||
      !r.ints(3 * c, 9, imtf.GROUPBASE + imtf.NGRP + 1, 3))
    return false;
  n.ngrp = c;
  return true;
}

}  // namespace

void psfwrt(std::string_view fname, I8 ndon) {
  I8 unit = 0, err = 0;
  assfil(fname, unit, "WRITE", "FORMATTED", err);
  if (err != 0 || !write_psf(unit, ndon)) {
    outln(" %PSFWRT-ERR: ERROR DURING WRITE");
    return;
  }
  vclose(unit, "KEEP", err);
  if (err != 0) outln(" %PSFWRT-ERR: ERROR DURING WRITE");
}

namespace {

// The header line names the wide layout (ten-column numbers, eight-character
// identifiers) with the word EXT; its columns are not this reader's.
bool wide_layout() {
  const std::string_view rest = rest_of_line();
  for (std::size_t b = 0; b < rest.size();) {
    if (rest[b] == ' ') {
      ++b;
      continue;
    }
    std::size_t e = b;
    std::string word;
    for (; e < rest.size() && rest[e] != ' '; ++e) word += chartab.upper[static_cast<unsigned char>(rest[e])];
    if (word == "EXT") return true;
    b = e;
  }
  return false;
}

}  // namespace

void psfrdr() {
  lcomnd.qeof = false;
  lcomnd.qerror = false;
  if (wide_layout()) {
    skip_rest_of_line();  // the header's words are not statements
    outln(" %PSFRDR-ERR: the wide layout (EXT) is not read");
    outln(" %PSFRDR-ERR: error during read");
    lcomnd.qerror = true;
    return;
  }
  Reader r(cur_stream_unit());
  StrRows n = strrows_begin();
  std::string why;
  if (read_parts(r, n) && !strrows_valid(n, why)) {
    outln(" %PSFRDR-ERR: " + why);
    lcomnd.qerror = true;
  }
  if (lcomnd.qerror || lcomnd.qeof) {
    strrows_refused(n);
    outln(lcomnd.qerror ? " %PSFRDR-ERR: error during read" : " %PSFRDR-ERR: EOF during read");
    return;
  }
  strrows_commit(n);
}

}  // namespace qvx
