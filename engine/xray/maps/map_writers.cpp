#include "engine/xray/maps/map_writers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/core/title.hpp"
#include "engine/core/units.hpp"

namespace qvx {

namespace {

I8 extent(const MapRequest& r, int axis) { return r.hi[axis] - r.lo[axis] + 1; }

// One operator's image walking along a box row: at is the image minus the
// brick's lowest index (in 0..n-1), step the rotation's first column (in
// 0..n-1), by which the image moves from one point of the row to the next.
struct RowWalk {
  I8 at[3];
  I8 step[3];
};

// Box point i of the row takes the map value at brick offset off when that is
// a unit point.
template <class T>
inline void take(const MapSource& m, I8 off, I8 i, T* re, T* im) {
  if (m.unit != nullptr ? m.unit[off] == 0 : m.grid.rhomask[off] <= 0) return;
  if (re != nullptr) re[i] = static_cast<T>(m.re[off]);
  if (im != nullptr) im[i] = static_cast<T>(m.im[off]);
}

// Box points i0, i0 + 1, ... (count of them) take the values at brick
// offsets off0, off0 + step, ...: a run of the row whose images lie in the
// brick, one after the other.
template <class T>
void take_run(const MapSource& m, I8 off0, I8 step, I8 i0, I8 count, T* re, T* im) {
  if (im == nullptr && m.unit != nullptr) {
    for (I8 j = 0, off = off0; j < count; ++j, off += step)
      if (m.unit[off] != 0) re[i0 + j] = static_cast<T>(m.re[off]);
    return;
  }
  for (I8 j = 0, off = off0; j < count; ++j, off += step) take(m, off, i0 + j, re, im);
}

// The usual walk (the rotation permutes the axes): only axis ax moves, the
// others hold brick indices for the whole row. A step of +1 or -1 (every
// rotation entry of a crystallographic operator in a standard setting)
// walks the row in runs: those inside the brick are taken one after the
// other, those outside are skipped whole.
template <class T>
void walk_one_axis(const MapSource& m, const I8 span[3], const RowWalk& w, int ax, I8 na, T* re, T* im) {
  const I8 stride[3] = {1, span[0], span[0] * span[1]};
  const I8 base = w.at[0] + span[0] * (w.at[1] + span[1] * w.at[2]) - w.at[ax] * stride[ax];
  const I8 n = m.grid.n[ax], lim = span[ax], d = w.step[ax], st = stride[ax];
  I8 x = w.at[ax];
  if (d == 1) {
    for (I8 i = 0; i < na;) {
      const I8 run = std::min(x < lim ? lim - x : n - x, na - i);
      if (x < lim) take_run(m, base + x * st, st, i, run, re, im);
      i += run, x += run;
      if (x == n) x = 0;
    }
    return;
  }
  if (d == n - 1) {
    for (I8 i = 0; i < na;) {
      const I8 run = std::min(x < lim ? x + 1 : x - lim + 1, na - i);
      if (x < lim) take_run(m, base + x * st, -st, i, run, re, im);
      i += run, x -= run;
      if (x < 0) x += n;
    }
    return;
  }
  for (I8 i = 0; i < na; ++i) {
    if (x < lim) take(m, base + x * st, i, re, im);
    x += d;
    if (x >= n) x -= n;
  }
}

template <class T>
void walk(const MapSource& m, const I8 span[3], RowWalk w, I8 na, T* re, T* im) {
  for (I8 i = 0; i < na; ++i) {
    const I8* q = w.at;
    if (q[0] < span[0] && q[1] < span[1] && q[2] < span[2]) take(m, q[0] + span[0] * (q[1] + span[1] * q[2]), i, re, im);
    for (int ax = 0; ax < 3; ++ax) {
      w.at[ax] += w.step[ax];
      if (w.at[ax] >= m.grid.n[ax]) w.at[ax] -= m.grid.n[ax];
    }
  }
}

// Values of one box section from the last operator whose image is a unit
// point: the operators are applied in their order, each overwriting what the
// earlier ones gave; a symmetric map gives every qualifying operator the same
// value. ASYM applies the identity alone. The section is cleared first: a
// unit that does not cover the cell (its check failed) leaves points
// unfilled, and they must not keep another section's values.
//
// Along a row an operator's image is carried from point to point by one
// addition per axis and a wrap, starting from the full image of the row's
// first point. An axis the rotation's first column does not move keeps its
// image for the whole row: an operator whose fixed image lies off the brick
// on such an axis cannot serve any point of the row and is not walked.
// x reduced to 0 .. n-1; an image folded into the brick's period needs no
// division.
I8 reduced(I8 x, I8 n) { return x >= 0 && x < n ? x : (x % n + n) % n; }

// row_done(i0, count) follows each row of the section (its values from i0
// on), so that a caller can pass over it while it is at hand.
template <class T, class RowDone>
void fill(const MapSource& m, const MapRequest& r, I8 c, T* re, T* im, RowDone row_done) {
  const GridBrick& g = m.grid;
  const I8 nsym = r.asym ? std::min<I8>(m.nsym, 1) : m.nsym;
  const I8 na = extent(r, 0), nb = extent(r, 1);
  if (re != nullptr) std::fill(re, re + na * nb, T{0});
  if (im != nullptr) std::fill(im, im + na * nb, T{0});
  const I8 span[3] = {g.hi[0] - g.lo[0] + 1, g.hi[1] - g.lo[1] + 1, g.hi[2] - g.lo[2] + 1};
  for (I8 b = r.lo[1]; b <= r.hi[1]; ++b) {
    const I8 first[3] = {r.lo[0], b, c};
    T* row_re = re != nullptr ? re + (b - r.lo[1]) * na : nullptr;
    T* row_im = im != nullptr ? im + (b - r.lo[1]) * na : nullptr;
    for (I8 s = 0; s < nsym; ++s) {
      I8 q[3];
      grid_image(g, m.ops[s], first, q);
      RowWalk w;
      bool serves = true;
      int moving = 0, ax1 = 0;
      for (int ax = 0; ax < 3; ++ax) {
        const I8 n = g.n[ax];
        w.at[ax] = reduced(q[ax] - g.lo[ax], n);
        w.step[ax] = reduced(m.ops[s][ax][0], n);
        serves = serves && (w.step[ax] != 0 || w.at[ax] < span[ax]);
        if (w.step[ax] != 0) ++moving, ax1 = ax;
      }
      if (!serves) continue;
      if (moving == 1) walk_one_axis(m, span, w, ax1, na, row_re, row_im);
      else walk(m, span, w, na, row_re, row_im);
    }
    row_done((b - r.lo[1]) * na, na);
  }
}

void put_line(I8 unit, std::string_view line) {
  if (!uwrite_line(unit, line)) io_abort("error writing the map file " + std::string(unit_name(unit)));
}
void put_lines(I8 unit, std::string_view text) {
  if (!uwrite_lines(unit, text)) io_abort("error writing the map file " + std::string(unit_name(unit)));
}
void put_rec(I8 unit, const void* data, std::size_t n) {
  if (!uwrite_rec(unit, data, n)) io_abort("error writing the map file " + std::string(unit_name(unit)));
}

void put_ints(I8 unit, std::initializer_list<std::int64_t> v) {
  put_rec(unit, v.begin(), v.size() * sizeof(std::int64_t));
}

// Title block, grid, cell and order records.
void header(const MapSource& m, const MapRequest& r, I8 unit) {
  const GridBrick& g = m.grid;
  if (r.formatted) {
    wrtitl(unit, 2);
    std::string s;
    for (int ax = 0; ax < 3; ++ax) {
      apI(s, g.n[ax], 8);
      apI(s, r.lo[ax], 8);
      apI(s, r.hi[ax], 8);
    }
    put_line(unit, s);
    s.clear();
    for (int i = 0; i < 6; ++i) apE(s, m.cell[i], 12, 5);
    put_line(unit, s);
    put_line(unit, "ZYX");
    return;
  }
  wrtitl(unit, -1);
  put_ints(unit, {g.n[0], r.lo[0], r.hi[0], g.n[1], r.lo[1], r.hi[1], g.n[2], r.lo[2], r.hi[2]});
  put_rec(unit, m.cell, 6 * sizeof(R8));
  put_rec(unit, "ZYX", 3);
}

// The index record and the values, six to a line when formatted.
void section(I8 unit, bool formatted, I8 k, const R8* v, I8 n) {
  if (!formatted) {
    put_ints(unit, {k});
    put_rec(unit, v, static_cast<std::size_t>(n) * sizeof(R8));
    return;
  }
  std::string s = fI(k, 8) + "\n";
  s.reserve(s.size() + static_cast<std::size_t>(n) * 12 + static_cast<std::size_t>(n / 6 + 1));
  for (I8 i = 0; i < n; ++i) {
    apE(s, v[i], 12, 5);
    if (i % 6 == 5 || i == n - 1) s += '\n';
  }
  put_lines(unit, s);
}

void trailer(I8 unit, bool formatted, R8 average, R8 sigma) {
  if (!formatted) {
    put_ints(unit, {-9999});
    const R8 v[2] = {average, sigma};
    put_rec(unit, v, sizeof v);
    return;
  }
  put_line(unit, fI(-9999, 8));
  put_line(unit, fE(average, 12, 4) + " " + fE(sigma, 12, 4) + " ");
}

// A section's own figures, summed row by row in the order of its values,
// and the scaling by the whole map's figures in the same pass: the chain of
// additions leaves room for it, and the row is still at hand from its
// filling.
class SectionSums {
 public:
  SectionSums(const MapStats& st, bool scale) : average_(st.average), inv_(1.0 / st.sigma), scale_(scale) {}
  void add(R8* v, I8 n) {
    if (scale_) {
      for (I8 i = 0; i < n; ++i) {
        const R8 x = v[i];
        sum_ += x;
        sum2_ += x * x;
        v[i] = (x - average_) * inv_;
      }
      return;
    }
    for (I8 i = 0; i < n; ++i) {
      sum_ += v[i];
      sum2_ += v[i] * v[i];
    }
  }
  // Prints the figures of the n values in e/A^3 and starts again.
  void report(I8 n, I8 k, const char* part) {
    const R8 mean = sum_ / static_cast<R8>(n);
    const R8 var = std::max(0.0, sum2_ / static_cast<R8>(n) - mean * mean);
    outln(ffmt("(A,I4,A,F14.5,A,F14.5,A)",
               {std::string(" XMAPX: ") + part + " part of section #", k, " ave. dens.=", mean, " sigma=",
                std::sqrt(var), " e/A^3"}));
    sum_ = sum2_ = 0.0;
  }

 private:
  R8 average_, inv_;
  bool scale_;
  R8 sum_ = 0.0, sum2_ = 0.0;
};

}  // namespace

MapStats map_stats(const GridBrick& g, const R4* v) {
  I8 points = 1;
  for (int r = 0; r < 3; ++r) points *= g.hi[r] - g.lo[r] + 1;
  R8 sum = 0.0, sum2 = 0.0;
  I8 n = 0;
  for (I8 i = 0; i < points; ++i) {
    if (g.rhomask[i] == 0) continue;
    const R4 q = v[i] / static_cast<R4>(g.rhomask[i]);
    sum += q;
    sum2 += q * q;
    ++n;
  }
  MapStats st;
  if (n == 0) return st;
  st.average = sum / static_cast<R8>(n);
  st.variance = std::max(0.0, sum2 / static_cast<R8>(n) - st.average * st.average);
  st.sigma = std::sqrt(st.variance);
  return st;
}

namespace {

MapStats report_stats(const GridBrick& g, const R4* v, const std::string& who, const char* part, bool scale) {
  MapStats st = map_stats(g, v);
  outln(ffmt("(A,F14.5,A,F14.5,A)", {" " + who + ": ave. density (" + part + ") in unit cell=", st.average,
                                      " sigma=", st.sigma, " e/A^3"}));
  if (scale && st.variance < 1e-8) {
    outln(" " + who + ": sigma very small for map.  No scaling performed.");
    st.sigma = 1.0;
  }
  return st;
}

}  // namespace

WriterStart begin_writer(const MapSource& m, const MapRequest& r, const std::string& who) {
  WriterStart w;
  if (timer.timer > 0) vcpu(w.cpu);
  if (r.unit > 0) w.re = report_stats(m.grid, m.re, who, "real", r.scale);
  if (r.iunit > 0) w.im = report_stats(m.grid, m.im, who, "imaginary", r.scale);
  return w;
}

void end_writer(const std::string& who, R8 cpu) {
  if (timer.timer <= 0) return;
  R8 now = 0.0;
  vcpu(now);
  outln(" " + who + ": CPU-time: expansion=" + fF(now - cpu, 10, 4));
  outln("");
}

void fill_section(const MapSource& m, const MapRequest& r, I8 c, R8* re, R8* im) {
  fill(m, r, c, re, im, [](I8, I8) {});
}
void fill_section(const MapSource& m, const MapRequest& r, I8 c, R4* re, R4* im) {
  fill(m, r, c, re, im, [](I8, I8) {});
}

FlaggedSource::FlaggedSource(const MapSource& m)
    : flags_(static_cast<std::size_t>(m.grid.extent(0) * m.grid.extent(1) * m.grid.extent(2))), source_(m) {
  for (std::size_t k = 0; k < flags_.size(); ++k) flags_[k] = m.grid.rhomask[k] > 0;
  source_.unit = flags_.data();
}

void xmapx2(const MapSource& source, const MapRequest& r, R8* sec_re, R8* sec_im) {
  const WriterStart w = begin_writer(source, r, "XMAPX");
  const FlaggedSource flagged(source);
  const MapSource& m = flagged.source();
  const MapStats &st_re = w.re, &st_im = w.im;
  if (r.unit > 0) header(m, r, r.unit);
  if (r.iunit > 0) header(m, r, r.iunit);
  const I8 n = extent(r, 0) * extent(r, 1);
  SectionSums sums_re(st_re, r.scale), sums_im(st_im, r.scale);
  for (I8 c = r.lo[2]; c <= r.hi[2]; ++c) {
    const I8 k = c - r.lo[2];
    fill(m, r, c, r.unit > 0 ? sec_re : nullptr, r.iunit > 0 ? sec_im : nullptr, [&](I8 i0, I8 count) {
      if (r.unit > 0) sums_re.add(sec_re + i0, count);
      if (r.iunit > 0) sums_im.add(sec_im + i0, count);
    });
    if (r.unit > 0) {
      sums_re.report(n, k, "real");
      section(r.unit, r.formatted, k, sec_re, n);
    }
    if (r.iunit > 0) {
      sums_im.report(n, k, "imaginary");
      section(r.iunit, r.formatted, k, sec_im, n);
    }
  }
  if (r.unit > 0) trailer(r.unit, r.formatted, r.scale ? st_re.average : 0.0, r.scale ? st_re.sigma : 1.0);
  if (r.iunit > 0) trailer(r.iunit, r.formatted, r.scale ? st_im.average : 0.0, r.scale ? st_im.sigma : 1.0);
  end_writer("XMAPX", w.cpu);
}

}  // namespace qvx
