#include "engine/xray/maps/mask_file.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/system.hpp"
#include "engine/core/title.hpp"
#include "engine/core/units.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/mask_keys.hpp"

namespace qvx {

namespace {

constexpr std::size_t WORDMAX = 20;

std::string trimmed(std::string s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  const std::size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// One line of up to 132 characters, trimmed.
ReadStatus next_line(I8 unit, std::string& line) {
  bool eof = false;
  if (!uread_line(unit, line, eof)) return eof ? ReadStatus::eof : ReadStatus::error;
  if (line.size() > 132) line.resize(132);
  line = trimmed(line);
  return ReadStatus::ok;
}

// The word after the leading one, shifted to the front; false when reported.
bool next_word(std::string& line, std::string& word, std::string_view routine) {
  lshftstr(line);
  if (nxtstr(line, word)) return true;
  wrndie(-5, routine, "Error reading string");
  return false;
}

bool read_ints(std::string line, I8* out, int n, std::string_view routine, bool shift_first = true) {
  std::string word;
  for (int i = 0; i < n; ++i) {
    if (shift_first || i > 0) {
      if (!next_word(line, word, routine)) return false;
    } else if (!nxtstr(line, word)) {
      wrndie(-5, routine, "Error reading string");
      return false;
    }
    bool ok = false;
    out[i] = decodi(trimmed(word), ok);
    if (!ok) {
      wrndie(-5, routine, "Error decoding integer");
      return false;
    }
  }
  return true;
}

bool read_reals(std::string line, R8* out, int n, std::string_view routine) {
  std::string word;
  for (int i = 0; i < n; ++i) {
    if (!next_word(line, word, routine)) return false;
    bool ok = false;
    out[i] = decodf(trimmed(word), ok);
    if (!ok) {
      wrndie(-5, routine, "Error decoding real");
      return false;
    }
  }
  return true;
}

void timing(const char* label, R8 t0) {
  if (timer.timer <= 0) return;
  R8 t1 = 0.0;
  vcpu(t1);
  outln(label + fF(t1 - t0, 10, 4));
  outln("");
}

R8 start_clock() {
  R8 t = 0.0;
  if (timer.timer > 0) vcpu(t);
  return t;
}

void put(I8 unit, std::string_view line) {
  if (!uwrite_line(unit, line)) io_abort("error writing the mask file " + std::string(unit_name(unit)));
}

void close_keep(I8 unit, std::string_view routine) {
  I8 err = 0;
  vclose(unit, "KEEP", err);
  if (err != 0) outln(" %" + std::string(routine) + "-ERR: error during read");
}

// The images mask_image gives for the points (a, b, c), a = a0, a0 + 1, ...,
// of one row under one operator, carried from point to point by one addition
// and a wrap per axis instead of a division: the fold stays in the brick's
// period and the lattice translation moves with each wrap. A row along which
// the remainder of mask_image goes negative (beyond the fold's reach) takes
// mask_image at every point, as its folds are not the period's.
class RowImages {
 public:
  RowImages(const GridBrick& g, const I8 (*op)[4], I8 a0, I8 a1, I8 b, I8 c)
      : g_(&g), op_(op), a_(a0), b_(b), c_(c) {
    const I8 p[3] = {a0, b, c};
    mask_image(g, op, p, q_, t_);
    for (int r = 0; r < 3; ++r) {
      const I8 n = g.n[r];
      const I8 v0 = op[r][0] * a0 + op[r][1] * b + op[r][2] * c + (op[r][3] * n) / SYMBASE;
      const I8 v1 = v0 + op[r][0] * (a1 - a0);
      walk_ = walk_ && std::min(v0, v1) + FOLD_CELLS * n - g.lo[r] >= 0;
    }
  }
  const I8* fold() const { return q_; }
  const I8* translation() const { return t_; }
  // On to the next point of the row.
  void next() {
    ++a_;
    if (!walk_) {
      const I8 p[3] = {a_, b_, c_};
      return mask_image(*g_, op_, p, q_, t_);
    }
    for (int r = 0; r < 3; ++r) {
      const I8 n = g_->n[r], lo = g_->lo[r];
      q_[r] += op_[r][0];
      while (q_[r] >= lo + n) q_[r] -= n, --t_[r];
      while (q_[r] < lo) q_[r] += n, ++t_[r];
    }
  }
  // fn(a, fold, offset) for every point a from the current one to a1 whose
  // image is an asymmetric-unit point, in order. Where one axis alone moves
  // (a rotation that permutes the axes), the others hold for the whole row:
  // off the brick there, the row has no such point; otherwise only the one
  // index is followed.
  template <class Fn>
  void unit_points(I8 a1, Fn fn) {
    if (a1 < a_) return;
    const GridBrick& g = *g_;
    int moving = 0, ax = 0;
    for (int r = 0; r < 3; ++r)
      if (op_[r][0] != 0) ++moving, ax = r;
    if (!walk_ || moving != 1 || g.rhomask == nullptr) {
      for (;; next()) {
        if (const I8 off = g.asu_offset(q_); off >= 0) fn(a_, q_, off);
        if (a_ == a1) return;
      }
    }
    const I8 stride[3] = {1, g.extent(0), g.extent(0) * g.extent(1)};
    I8 base = 0;
    for (int r = 0; r < 3; ++r) {
      if (r == ax) continue;
      if (q_[r] < g.lo[r] || q_[r] > g.hi[r]) return;
      base += (q_[r] - g.lo[r]) * stride[r];
    }
    const I8 n = g.n[ax], lo = g.lo[ax], hi = g.hi[ax], d = op_[ax][0];
    I8 q[3] = {q_[0], q_[1], q_[2]};
    for (I8 a = a_;; ++a) {
      if (q[ax] <= hi) {
        const I8 off = base + (q[ax] - lo) * stride[ax];
        if (g.rhomask[off] > 0) fn(a, q, off);
      }
      if (a == a1) return;
      q[ax] += d;
      while (q[ax] >= lo + n) q[ax] -= n;
      while (q[ax] < lo) q[ax] += n;
    }
  }
  // On to point a of the row (not before the current one): a few steps are
  // cheaper than the divisions of mask_image, a longer way is not.
  void seek(I8 a) {
    constexpr I8 STEPS = 8;
    if (a - a_ > STEPS) {
      a_ = a;
      const I8 p[3] = {a, b_, c_};
      return mask_image(*g_, op_, p, q_, t_);
    }
    while (a_ < a) next();
  }

 private:
  const GridBrick* g_;
  const I8 (*op_)[4];
  I8 a_, b_, c_;
  I8 q_[3], t_[3];
  bool walk_ = true;
};

// The rows of a box with the images of every operator along the current one,
// for the points that are not unit points themselves (the walks are moved
// only to the points that ask).
class BoxRows {
 public:
  BoxRows(const GridBrick& g, const MaskSymmetry& sym, const MaskBox& box) : g_(g), sym_(sym), box_(box) {}
  // The row (b, c); its walks start when a point first asks.
  void start(I8 b, I8 c) { b_ = b, c_ = c, rows_.clear(); }
  // The asymmetric-unit representative of point a of the row: offset,
  // operator (from 1) and lattice translation; -1 without one.
  I8 representative(I8 a, I8& k, I8 t[3]) {
    if (rows_.empty())
      for (I8 s = 0; s < sym_.nsym; ++s) rows_.emplace_back(g_, sym_.ops[s], a, box_.hi[0], b_, c_);
    for (std::size_t s = 0; s < rows_.size(); ++s) {
      RowImages& r = rows_[s];
      r.seek(a);
      if (const I8 off = g_.asu_offset(r.fold()); off >= 0) {
        k = static_cast<I8>(s) + 1;
        std::copy(r.translation(), r.translation() + 3, t);
        return off;
      }
    }
    return -1;
  }

 private:
  const GridBrick& g_;
  const MaskSymmetry& sym_;
  const MaskBox& box_;
  I8 b_ = 0, c_ = 0;
  std::vector<RowImages> rows_;
};

// Every point of the box in its order (a fastest): fn(i, p, unit, rows),
// unit the point's offset when it is an asymmetric-unit point itself (else
// -1), rows on the point's row. Along a row the brick offsets are
// consecutive.
template <class Fn>
void each_box_point(const GridBrick& g, const MaskSymmetry& sym, const MaskBox& box, Fn fn) {
  if (box.empty()) return;  // its other axes may still be long: nothing to walk
  BoxRows rows(g, sym, box);
  I8 i = 0;
  for (I8 c = box.lo[2]; c <= box.hi[2]; ++c)
    for (I8 b = box.lo[1]; b <= box.hi[1]; ++b) {
      rows.start(b, c);
      const I8 first[3] = {g.lo[0], b, c};
      const I8 base = g.rhomask != nullptr ? g.offset(first) : -1;  // of (lo[0], b, c); -1 off the brick
      for (I8 a = box.lo[0]; a <= box.hi[0]; ++a, ++i) {
        const I8 p[3] = {a, b, c};
        const I8 off = base + (a - g.lo[0]);
        const bool in = base >= 0 && a >= g.lo[0] && a <= g.hi[0] && g.rhomask[off] > 0;
        fn(i, p, in ? off : -1, rows);
      }
    }
}

// Index v along axis r folded into the brick's period, as mask_image folds
// it under the identity: the brick index q and the lattice translation t.
void fold_index(const GridBrick& g, int r, I8 v, I8& q, I8& t) {
  const I8 n = g.n[r];
  q = g.lo[r] + (v + FOLD_CELLS * n - g.lo[r]) % n;
  t = (q - v) / n;
}

// The box walked by periods, in its order: fn(i, off, n, t) for each run of
// n box points from box index i along a row that land on the brick offsets
// off .. off + n - 1 with the lattice translation t (0 for points of the
// brick itself).
template <class Fn>
void each_box_run(const GridBrick& g, const MaskBox& box, Fn fn) {
  if (box.empty()) return;
  const I8 na = g.extent(0), plane = na * g.extent(1);
  I8 i = 0, q[3], t[3];
  for (I8 c = box.lo[2]; c <= box.hi[2]; ++c) {
    fold_index(g, 2, c, q[2], t[2]);
    for (I8 b = box.lo[1]; b <= box.hi[1]; ++b) {
      fold_index(g, 1, b, q[1], t[1]);
      fold_index(g, 0, box.lo[0], q[0], t[0]);
      const I8 row = (q[1] - g.lo[1]) * na + (q[2] - g.lo[2]) * plane - g.lo[0];
      for (I8 left = box.size(0); left > 0; q[0] = g.lo[0], --t[0]) {
        const I8 n = std::min(g.hi[0] - q[0] + 1, left);
        fn(i, row + q[0], n, static_cast<const I8*>(t));
        i += n, left -= n;
      }
    }
  }
}

R4 key_of(I8 k, const I8 t[3]) {
  R8 key = 0.0;
  mskm2a(k, t[0], t[1], t[2], key, XRMSYM);
  return static_cast<R4>(key);
}

// The counts of a compressed placement.
struct Placed {
  I8 inside = 0, outside = 0, overlap = 0;
};

// Box value v (+1 outside, -1 inside) placed at mask point m: an outside
// value never replaces an inside one; an inside value takes the key (asked
// only then) and counts an overlap where the point was inside already.
template <class Key>
void place_compressed(R4 v, R4& m, Key key, Placed& n) {
  if (v != -1.0F) {
    if (m > 0.0F) {
      m = v;
      if (v == 1.0F) ++n.outside;
    }
    return;
  }
  if (m <= 0.0F) ++n.overlap;
  m = key();
  ++n.inside;
}

// Sectioned value v placed at mask point m: inside with the key (asked only
// then), outside where the point is not inside already.
template <class Key>
void place_section_value(R4 v, R4& m, Key key, I8& inside, I8& outside) {
  if (v <= 0.0F) {
    m = key();
    ++inside;
  } else if (m > 0.0F) {
    m = v;
    ++outside;
  }
}

// A stored inside value decoded again and re-encoded, so plain 0 and -1
// become the key of operator 1 and a key passes its checks.
R4 rekey(R4 v) {
  I8 s = 1, t[3] = {0, 0, 0};
  if (v < -1.0F) mska2m(v, s, t[0], t[1], t[2], XRMSYM);
  return key_of(s, t);
}

void box_point(const MaskBox& b, I8 i, I8 p[3]) {
  const I8 na = b.size(0), nb = b.size(1);
  p[0] = b.lo[0] + i % na;
  p[1] = b.lo[1] + (i / na) % nb;
  p[2] = b.lo[2] + i / (na * nb);
}

// The last index of n points from lo, held at the integer range's ends when it
// leaves it: such a box lies beyond every reach and is refused as such.
I8 upper(I8 lo, I8 n) {
  const __int128 hi = static_cast<__int128>(lo) + n - 1;
  constexpr I8 top = std::numeric_limits<I8>::max(), bottom = std::numeric_limits<I8>::min();
  return hi > top ? top : hi < bottom ? bottom : static_cast<I8>(hi);
}

std::string counts(const char* head, I8 inside, I8 outside) {
  return ffmt("(A,I8,A,I8)", {head, inside, " total # points outside mask", outside});
}

}  // namespace

// By periods when the brick wraps in periods, so that the identity carries
// every box point onto a unit point, the point itself inside the brick; when
// every index folds as the period's (the remainder of the fold not negative);
// and when every translation is one a key holds without report, so that the
// keys and the reports are those of the walk point by point. The translation
// changes monotonically along an axis: its ends bound it.
bool walks_by_periods(const GridBrick& g, const MaskSymmetry& sym, const MaskBox& box) {
  if (!wraps_in_periods(g, sym.ops, sym.nsym)) return false;
  for (int r = 0; r < 3; ++r) {
    if (box.lo[r] + FOLD_CELLS * g.n[r] - g.lo[r] < 0) return false;
    I8 q = 0, first = 0, last = 0;
    fold_index(g, r, box.lo[r], q, first);
    fold_index(g, r, box.hi[r], q, last);
    if (std::max(std::abs(first), std::abs(last)) > KEY_CELLS) return false;
  }
  return true;
}

void mask_image(const GridBrick& g, const I8 op[3][4], const I8 p[3], I8 fold[3], I8 t[3]) {
  for (int r = 0; r < 3; ++r) {
    const I8 n = g.n[r];
    const I8 v = op[r][0] * p[0] + op[r][1] * p[1] + op[r][2] * p[2] + (op[r][3] * n) / SYMBASE;
    fold[r] = g.lo[r] + (v + FOLD_CELLS * n - g.lo[r]) % n;
    t[r] = (fold[r] - v) / n;
  }
}

void row_images(const GridBrick& g, const I8 op[3][4], I8 a0, I8 a1, I8 b, I8 c, I8 (*fold)[3], I8 (*t)[3]) {
  RowImages row(g, op, a0, a1, b, c);
  for (I8 a = a0; a <= a1; ++a) {
    if (a > a0) row.next();
    std::copy(row.fold(), row.fold() + 3, fold[a - a0]);
    std::copy(row.translation(), row.translation() + 3, t[a - a0]);
  }
}

bool nxtstr(std::string_view line, std::string& word) {
  const std::size_t blank = line.find(' ');
  const std::size_t len = blank == std::string_view::npos ? line.size() : blank;
  if (len > WORDMAX) return false;
  word = std::string(line.substr(0, len));
  word.resize(WORDMAX, ' ');
  return true;
}

void lshftstr(std::string& line) {
  const std::size_t n = line.size();
  if (n == 0) return;
  std::size_t i = 0;
  while (line[i] != ' ' && i + 1 < n) ++i;
  std::size_t j = i;
  while (line[j] == ' ' && j + 1 < n) ++j;
  if (i + 1 >= n) return;
  line = line.substr(j) + std::string(j, ' ');
}

void romskhdr(std::string_view file, I8& unit, bool& error, bool& eof, SectionMapHeader& h) {
  error = eof = false;
  I8 err = 0;
  unit = 0;
  assfil(file, unit, "READ", "FORMATTED", err);
  if (err != 0 || unit <= 0) {
    unit = 0;
    error = true;
    return wrndie(-5, "ROMSKHDR", "Error opening mask file");
  }
  bool have[5] = {};  // ORIGIN, EXTENT, GRID, CELL, COMPRESSED
  I8 origin[3] = {}, extent[3] = {}, grid[3] = {};
  ReadStatus st = ReadStatus::ok;
  bool ended = false;
  std::string line;
  while (!ended && (st = next_line(unit, line)) == ReadStatus::ok) {
    const auto key = [&](std::string_view k) { return line.compare(0, k.size(), k) == 0; };
    if (key("ORIGIN")) have[0] = read_ints(line, origin, 3, "ROMSKHDR") || have[0];
    else if (key("EXTENT")) have[1] = read_ints(line, extent, 3, "ROMSKHDR") || have[1];
    else if (key("GRID")) have[2] = read_ints(line, grid, 3, "ROMSKHDR") || have[2];
    else if (key("CELL")) have[3] = read_reals(line, h.cell, 6, "ROMSKHDR") || have[3];
    else if (key("COMPRESSED")) have[4] = ended = true;
    else if (key("END") || key("end")) ended = true;
  }
  static const char* const missing[5] = {"ORIGIN undefined in mask file", "EXTENT undefined in mask file",
                                         "GRID undefined in mask file", "CELL undefined in mask file",
                                         "data not marked as compressed"};
  for (int i = 0; i < 5; ++i)
    if (!have[i]) {
      wrndie(-5, "ROMSKHDR", missing[i]);
      error = true;
      break;
    }
  h.na = grid[0], h.nb = grid[1], h.nc = grid[2];
  h.amin = origin[0], h.bmin = origin[1], h.cmin = origin[2];
  h.amax = upper(origin[0], extent[0]), h.bmax = upper(origin[1], extent[1]), h.cmax = upper(origin[2], extent[2]);
  if (!error) {
    if (const HeaderFault fault = header_fault(h, EmptyBox::holds_nothing)) {
      static const char* const line[3] = {"GRID line", "ORIGIN and EXTENT lines", "CELL line"};
      refuse_line("ROMSKHDR", unit_name(unit), line[static_cast<int>(fault.part)], fault.what);
      outln(" %ROMSKHDR-ERR: error during read");
      error = true;
      return;
    }
  }
  if (st == ReadStatus::error) {
    outln(" %ROMSKHDR-ERR: error during read");
    error = true;
  } else if (st == ReadStatus::eof && !ended) {
    outln(" %ROMSKHDR-ERR: EOF during read");
    eof = true;
  }
}

void mskocompr(R4* box, I8 n, I8 unit) {
  std::fill(box, box + std::max<I8>(n, 0), 1.0F);
  bool applied = false;
  std::string line;
  for (;;) {
    const ReadStatus st = next_line(unit, line);
    if (st != ReadStatus::ok) {
      outln(st == ReadStatus::eof ? " %MSKOCOMPR-ERR: EOF during read" : " %MSKOCOMPR-ERR: error during read");
      return;
    }
    if (line.compare(0, 3, "END") == 0 || line.compare(0, 3, "end") == 0) {
      if (!applied) wrndie(-5, "MSKOCOMP", "zero mask points read from input");
      return;
    }
    I8 run[2] = {};
    if (!read_ints(line, run, 2, "MSKOCOMPR", false)) continue;
    if (run[0] < 1 || run[1] > n) {
      wrndie(-5, "MSKOCOMPR", "Lattice points outside mask array");
      continue;
    }
    if (run[0] > run[1]) continue;
    std::fill(box + run[0] - 1, box + run[1], -1.0F);
    applied = true;
  }
}

void mskocompw(const R4* box, I8 n, I8 unit) {
  bool any = false;
  for (I8 i = 0; i < n;) {
    if (box[i] != 1.0F) {
      ++i;
      continue;
    }
    I8 j = i;
    while (j + 1 < n && box[j + 1] == 1.0F) ++j;
    put(unit, ffmt("(2I10)", {i + 1, j + 1}));
    any = true;
    i = j + 1;
  }
  if (!any) outln(" MSKOCOMP: zero mask points written to output");
}

void gridsz(const I8 n[3], const I8 lo[3], const I8 hi[3], const I8 m[3], I8 lo2[3], I8 hi2[3]) {
  for (int ax = 0; ax < 3; ++ax) {
    const R8 q = static_cast<R8>(m[ax]);
    const R8 flo = static_cast<R8>(lo[ax]) / static_cast<R8>(n[ax]);
    const R8 fhi = static_cast<R8>(hi[ax]) / static_cast<R8>(n[ax]);
    lo2[ax] = static_cast<I8>(std::trunc(q * flo));
    if (static_cast<R8>(lo2[ax]) / q >= flo) --lo2[ax];
    hi2[ax] = static_cast<I8>(std::trunc(q * fhi));
    if (fhi >= static_cast<R8>(hi2[ax]) / q) ++hi2[ax];
  }
}

void regrid(const R4* src, const MaskBox& s, const MaskBox& pad, const MaskBox& t, R4* dst, const I8 n1[3],
            const I8 n2[3]) {
  std::vector<R4> padded(static_cast<std::size_t>(pad.points()), 1.0F);
  for (I8 i = 0; i < pad.points(); ++i) {
    I8 p[3];
    box_point(pad, i, p);
    bool in = true;
    for (int ax = 0; ax < 3; ++ax) in = in && p[ax] >= s.lo[ax] && p[ax] <= s.hi[ax];
    if (in)
      padded[static_cast<std::size_t>(i)] =
          src[(p[0] - s.lo[0]) + s.size(0) * ((p[1] - s.lo[1]) + s.size(1) * (p[2] - s.lo[2]))];
  }
  const auto at = [&](I8 a, I8 b, I8 c) -> R8 {
    return padded[static_cast<std::size_t>((a - pad.lo[0]) +
                                           pad.size(0) * ((b - pad.lo[1]) + pad.size(1) * (c - pad.lo[2])))];
  };
  for (I8 i = 0; i < t.points(); ++i) {
    I8 p[3], low[3], up[3];
    R8 f[3];
    box_point(t, i, p);
    bool outside = false;
    for (int ax = 0; ax < 3; ++ax) {
      const R8 x = static_cast<R8>(n1[ax] * p[ax]) / static_cast<R8>(n2[ax]);
      const I8 k = static_cast<I8>(std::trunc(x));
      const I8 k2 = k + (x >= 0.0 ? 1 : -1);
      low[ax] = std::min(k, k2), up[ax] = std::max(k, k2);
      f[ax] = x - static_cast<R8>(low[ax]);
      outside = outside || low[ax] < pad.lo[ax] || up[ax] > pad.hi[ax];
    }
    if (outside) {
      outln(ffmt("(6(A,I4))", {" REGRID: box ", low[0], " ", up[0], " ", low[1], " ", up[1], " ", low[2], " ",
                              up[2]}));
      wrndie(-5, "REGRID", "points outside input mask");
      dst[i] = 1.0F;
      continue;
    }
    R8 v = 0.0;
    for (int corner = 0; corner < 8; ++corner) {
      const int ca = corner & 1, cb = (corner >> 1) & 1, cc = (corner >> 2) & 1;
      const R8 w = (ca ? f[0] : 1 - f[0]) * (cb ? f[1] : 1 - f[1]) * (cc ? f[2] : 1 - f[2]);
      v += w * at(ca ? up[0] : low[0], cb ? up[1] : low[1], cc ? up[2] : low[2]);
    }
    dst[i] = v < 0.0 ? -1.0F : 1.0F;
  }
}

namespace {

// Whether no brick point is reached twice by a box walked by periods: along
// every axis the box is at most one period long.
bool reached_once(const GridBrick& g, const MaskBox& box) {
  return box.size(0) <= g.n[0] && box.size(1) <= g.n[1] && box.size(2) <= g.n[2];
}

// A compressed box walked by periods over a mask that starts outside (1):
// where no point is reached twice, each point's value is its first, so runs
// of equal values are placed whole, and the outside ones need no write.
void place_by_periods(const GridBrick& g, R4* mask, const MaskBox& box, const R4* values, Placed& n) {
  if (!reached_once(g, box)) {
    return each_box_run(g, box, [&](I8 i, I8 off, I8 len, const I8 t[3]) {
      const R4 key = key_of(1, t);
      const R4* v = values + i;
      R4* m = mask + off;
      for (I8 j = 0; j < len; ++j) place_compressed(v[j], m[j], [key] { return key; }, n);
    });
  }
  each_box_run(g, box, [&](I8 i, I8 off, I8 len, const I8 t[3]) {
    const R4 key = key_of(1, t);
    const R4* v = values + i;
    R4* m = mask + off;
    for (I8 j = 0, e = 0; j < len; j = e) {
      const R4 x = v[j];
      for (e = j + 1; e < len && v[e] == x;) ++e;
      if (x == -1.0F) {
        std::fill(m + j, m + e, key);
        n.inside += e - j;
      } else if (x == 1.0F) {
        n.outside += e - j;
      } else {
        std::fill(m + j, m + e, x);
      }
    }
  });
}

}  // namespace

void xmskord2(const GridBrick& g, const MaskSymmetry& sym, R4* mask, const MaskBox& box, const R4* values,
              BoxWalk walk) {
  const R8 t0 = start_clock();
  const I8 nbrick = (g.hi[0] - g.lo[0] + 1) * (g.hi[1] - g.lo[1] + 1) * (g.hi[2] - g.lo[2] + 1);
  Placed n;
  if (walk == BoxWalk::by_periods && walks_by_periods(g, sym, box)) {
    // A point never reached ends outside, as one first reached by an outside
    // value does; the box values being +1 and -1, the mask starts outside
    // instead of under a marker cleared after the walk.
    std::fill(mask, mask + nbrick, 1.0F);
    place_by_periods(g, mask, box, values, n);
  } else {
    constexpr R4 UNSET = 9999.0F;
    std::fill(mask, mask + nbrick, UNSET);
    each_box_point(g, sym, box, [&](I8 i, const I8 p[3], I8 unit, BoxRows& rows) {
      I8 k = 1, t[3] = {0, 0, 0};
      I8 off = unit;
      if (off < 0 && (off = rows.representative(p[0], k, t)) < 0)
        return wrndie(-5, "XMSKORD", "point could not be remapped");
      place_compressed(values[i], mask[off], [&] { return key_of(k, t); }, n);
    });
    std::replace(mask, mask + nbrick, UNSET, 1.0F);
  }
  outln(counts(" XMSKORD: total # points inside mask", n.inside, n.outside));
  // Nothing placed inside leaves nothing to overlap: the warning is skipped.
  if (n.inside > 0)
    outln(ffmt("(A,F6.1,A)", {" XMSKORD-WRN: the mask overlaps itself by ",
                              100.0 * static_cast<R8>(n.overlap) / static_cast<R8>(n.inside), "%"}));
  timing(" XMSKORD: CPU-time: expansion=", t0);
}

void place_sections(const GridBrick& g, const MaskSymmetry& sym, R4* mask, const MaskBox& box, const R8* values,
                    I8& inside, I8& outside, BoxWalk walk) {
  if (walk == BoxWalk::by_periods && walks_by_periods(g, sym, box)) {
    return each_box_run(g, box, [&](I8 i, I8 off, I8 len, const I8 t[3]) {
      const R8* v = values + i;
      R4* m = mask + off;
      if (t[0] == 0 && t[1] == 0 && t[2] == 0) {
        // The brick's own points keep the key they hold, checked again.
        for (I8 j = 0; j < len; ++j) {
          const R4 x = static_cast<R4>(v[j]);
          place_section_value(x, m[j], [x] { return rekey(x); }, inside, outside);
        }
        return;
      }
      const R4 key = key_of(1, t);
      for (I8 j = 0; j < len; ++j)
        place_section_value(static_cast<R4>(v[j]), m[j], [key] { return key; }, inside, outside);
    });
  }
  each_box_point(g, sym, box, [&](I8 i, const I8 p[3], I8 unit, BoxRows& rows) {
    I8 k = 1, t[3] = {0, 0, 0};
    const R4 v = static_cast<R4>(values[i]);
    if (unit >= 0) return place_section_value(v, mask[unit], [v] { return rekey(v); }, inside, outside);
    const I8 off = rows.representative(p[0], k, t);
    if (off < 0) return wrndie(-5, "XMSKRD2", "point could not be remapped");
    place_section_value(v, mask[off], [&] { return key_of(k, t); }, inside, outside);
  });
}

void expand_section(const GridBrick& g, const MaskSymmetry& sym, const R4* mask, const MaskBox& box, I8 c,
                    bool mole, R4* section, I8& inside, I8& outside) {
  const I8 na = box.size(0);
  std::fill(section, section + na * box.size(1), 0.0F);
  for (I8 s = 0; s < sym.nsym; ++s)
    for (I8 b = box.lo[1]; b <= box.hi[1]; ++b) {
      RowImages row(g, sym.ops[s], box.lo[0], box.hi[0], b, c);
      R4* line = section + na * (b - box.lo[1]) - box.lo[0];
      row.unit_points(box.hi[0], [&](I8 a, const I8* q, I8 off) {
        const R4 m = mask[off];
        bool in = m <= 0.0F;
        if (in && mole) {
          // Only the copy the key names, carried back, is the molecule's own.
          I8 op = 1, kt[3] = {0, 0, 0};
          if (m < -1.0F) mska2m(m, op, kt[0], kt[1], kt[2], XRMSYM);
          const I8(&r)[3][4] = sym.ops[op - 1];
          for (int ax = 0; ax < 3 && in; ++ax) {
            const I8 x = q[ax] - g.n[ax] * kt[ax] - (g.n[ax] * r[ax][3]) / SYMBASE;
            in = x == r[ax][0] * a + r[ax][1] * b + r[ax][2] * c;
          }
        }
        line[a] = in ? 1.0F : 0.0F;
        ++(in ? inside : outside);
      });
    }
}

void xmskwr2(const GridBrick& g, const R4* mask, const R8* cell, I8 unit) {
  const R8 t0 = start_clock();
  wrtitl(unit, 2);
  std::string s;
  for (int ax = 0; ax < 3; ++ax) {
    apI(s, g.n[ax], 8);
    apI(s, g.lo[ax], 8);
    apI(s, g.hi[ax], 8);
  }
  put(unit, s);
  s.clear();
  for (int i = 0; i < 6; ++i) apE(s, cell[i], 12, 5);
  put(unit, s);
  put(unit, "ZYX");
  const I8 plane = (g.hi[0] - g.lo[0] + 1) * (g.hi[1] - g.lo[1] + 1);
  I8 tin = 0, tout = 0;
  for (I8 c = g.lo[2]; c <= g.hi[2]; ++c) {
    const I8 k = c - g.lo[2];
    const R4* v = mask + k * plane;
    I8 in = 0, out = 0;
    std::string text = fI(k, 8) + "\n";
    for (I8 i = 0; i < plane; ++i) {
      // Brick points off the unit hold no mask value (often a bare 0, which
      // reads as inside): they go out as outside so that reading the file
      // back cannot carry them into the unit as inside points.
      const bool unit_point = g.rhomask[k * plane + i] > 0;
      if (unit_point) ++(v[i] <= 0.0F ? in : out);
      apE(text, unit_point ? v[i] : 1.0F, 12, 5, 0, 1);
      if (i % 6 == 5 || i == plane - 1) text += '\n';
    }
    outln(ffmt("(A,I4,A,I8,A,I8)",
               {" XMSKWR: mask section #", k, " points inside mask", in, " points outside mask", out}));
    if (!uwrite_lines(unit, text)) io_abort("error writing the mask file " + std::string(unit_name(unit)));
    tin += in, tout += out;
  }
  outln(counts(" XMSKWR: total # points inside mask", tin, tout));
  put(unit, fI(-9999, 8));
  put(unit, fE(0.0, 12, 4) + " " + fE(1.0, 12, 4) + " ");
  timing(" XMSKWR: CPU-time: expansion=", t0);
}

void xmskowr(const GridBrick& g, const MaskSymmetry& sym, const R4* mask, const MaskBox& box, bool mole,
             const R8* cell, I8 unit) {
  const R8 t0 = start_clock();
  put(unit, ".MASK_INPUT");
  put(unit, ffmt("(A,3I6)", {"ORIGIN ", box.lo[0], box.lo[1], box.lo[2]}));
  put(unit, ffmt("(A,3I6)", {"EXTENT ", box.size(0), box.size(1), box.size(2)}));
  put(unit, ffmt("(A,3I6)", {"GRID ", g.n[0], g.n[1], g.n[2]}));
  put(unit, ffmt("(A,6F10.5)", {"CELL", cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]}));
  put(unit, "COMPRESSED");
  const I8 plane = box.size(0) * box.size(1);
  std::vector<R4> values(static_cast<std::size_t>(box.points()));
  // A box with no points along a or b has sections of no points, and its
  // file no runs, as a box without sections has.
  const bool rows = box.size(0) > 0 && box.size(1) > 0;
  I8 tin = 0, tout = 0;
  for (I8 c = box.lo[2]; c <= box.hi[2]; ++c) {
    I8 in = 0, out = 0;
    if (rows) expand_section(g, sym, mask, box, c, mole, values.data() + (c - box.lo[2]) * plane, in, out);
    outln(ffmt("(A,I4,A,I8,A,I8)", {" XMSKWR: mask section #", c - box.lo[2] + 1, " points inside mask", in,
                                    " points outside mask", out}));
    tin += in, tout += out;
  }
  outln(counts(" XMSKWR: total # points inside mask", tin, tout));
  mskocompw(values.data(), box.points(), unit);
  put(unit, "END");
  timing(" XMSKWR: CPU-time: mask write=", t0);
}

namespace {

std::string extent_line(const char* head, const I8 n[3], const MaskBox& b) {
  return ffmt("(A,3I4,A,3I4,A,3I4,A)", {head, n[0], b.lo[0], b.hi[0], ") NB=(", n[1], b.lo[1], b.hi[1], ") NC=(", n[2],
                                        b.lo[2], b.hi[2], ") "});
}

// The boxes of a regridding: target on the current grid, pad the source box
// on the file's grid widened by one point each side.
struct Regridding {
  MaskBox target, pad;
  Regridding(const I8 n1[3], const MaskBox& file, const I8 n2[3]) {
    MaskBox source;
    gridsz(n1, file.lo, file.hi, n2, target.lo, target.hi);
    gridsz(n2, target.lo, target.hi, n1, source.lo, source.hi);
    for (int ax = 0; ax < 3; ++ax) pad.lo[ax] = source.lo[ax] - 1, pad.hi[ax] = source.hi[ax] + 1;
  }
  // A much finer current grid can make a box too big to hold: refused before
  // anything is allocated.
  bool fits(std::string_view file) const {
    I8 points = 0;
    for (const MaskBox* b : {&target, &pad})
      if (!box_can_hold(b->lo, b->hi, static_cast<I8>(sizeof(R4)), points)) {
        refuse_line("XMSKORD", file, "ORIGIN and EXTENT lines",
                    "the box regridded, of " + box_count_text(b->lo, b->hi) + " points, cannot be held");
        outln(" %XMSKORD-ERR: error during read");
        return false;
      }
    return true;
  }
};

}  // namespace

void xmskord(const GridBrick& g, const MaskSymmetry& sym, R4* mask, const SectionMapHeader& h, I8 unit) {
  MaskBox file;
  const I8 lo[3] = {h.amin, h.bmin, h.cmin}, hi[3] = {h.amax, h.bmax, h.cmax};
  std::copy(lo, lo + 3, file.lo);
  std::copy(hi, hi + 3, file.hi);
  const I8 n1[3] = {h.na, h.nb, h.nc};
  // A box without points has nothing to regrid: it is placed as it is, and
  // leaves every point outside.
  const bool same = (n1[0] == g.n[0] && n1[1] == g.n[1] && n1[2] == g.n[2]) || file.empty();
  const Regridding rg(n1, file, g.n);
  if (!same && !rg.fits(unit_name(unit))) return close_keep(unit, "XMSKORD");
  // Not cleared first: the run reader sets every value.
  const std::unique_ptr<R4[]> read(new R4[static_cast<std::size_t>(file.points())]);
  mskocompr(read.get(), file.points(), unit);
  if (same) {
    xmskord2(g, sym, mask, file, read.get());
    return close_keep(unit, "XMSKORD");
  }
  outln(" XMSKORD: remapping mask to current grid");
  outln(extent_line(" XMSKORD: from extent NA=(", n1, file));
  outln(extent_line(" XMSKORD:   to extent NA=(", g.n, rg.target));
  std::vector<R4> regridded(static_cast<std::size_t>(rg.target.points()));
  regrid(read.get(), file, rg.pad, rg.target, regridded.data(), n1, g.n);
  xmskord2(g, sym, mask, rg.target, regridded.data());
  close_keep(unit, "XMSKORD");
}

namespace {

// The first value that a mask, held in 4-byte reals, cannot store refuses the
// file.
bool mask_values_fit(const SectionMapHeader& h, const std::vector<R8>& values, std::string_view file) {
  const I8 n = h.section_points();
  for (std::size_t i = 0; i < values.size(); ++i)
    if (std::fabs(values[i]) > static_cast<R8>(FLT_MAX)) {
      const I8 k = static_cast<I8>(i);
      refuse_line("XMSKRD2", file, "section c=" + std::to_string(h.cmin + k / n),
                  "value " + std::to_string(k % n + 1) + " is beyond the 4-byte real range");
      outln(" %XMSKRD2-ERR: error during read");
      return false;
    }
  return true;
}

}  // namespace

void xmskrd2(const GridBrick& g, const MaskSymmetry& sym, R4* mask, const SectionMapHeader& h, I8 unit) {
  const R8 t0 = start_clock();
  MaskBox file;
  const I8 lo[3] = {h.amin, h.bmin, h.cmin}, hi[3] = {h.amax, h.bmax, h.cmax};
  std::copy(lo, lo + 3, file.lo);
  std::copy(hi, hi + 3, file.hi);
  // Sections a broken file never gave stay outside.
  std::vector<R8> values(static_cast<std::size_t>(file.points()), 1.0);
  bool error = false, eof = false;
  const std::string name(unit_name(unit));
  // The file is read whole before the mask is touched, so that a file
  // refused for a value it holds, or cut inside its last line, leaves the
  // mask as it was.
  if (!rmap2(unit, error, eof, h, values.data(), true, "XMSKRD2") || !mask_values_fit(h, values, name)) return;
  const I8 nbrick = (g.hi[0] - g.lo[0] + 1) * (g.hi[1] - g.lo[1] + 1) * (g.hi[2] - g.lo[2] + 1);
  std::fill(mask, mask + nbrick, 1.0F);
  I8 inside = 0, outside = 0;
  // What a broken file gave is kept; values it never gave are outside and
  // change nothing, but no totals are claimed for it.
  place_sections(g, sym, mask, file, values.data(), inside, outside);
  if (error || eof) return;
  outln(ffmt("(A,I8,A,I8)",
             {" XMSKRD: total # points inside mask", inside, " total # points outside mask", outside}));
  timing(" XMSKRD2: CPU-time: expansion=", t0);
}

}  // namespace qvx
