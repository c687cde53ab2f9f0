#include "engine/xray/maps/peak_search.hpp"

#include <array>
#include <cmath>
#include <set>
#include <utility>

#include "engine/core/errors.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xutils.hpp"

namespace qvx {

namespace {

// Index arithmetic of the widened box: brick index p along each axis sits at
// p - lo + 1.
struct Box {
  I8 lo[3], w[3];
  explicit Box(const GridBrick& g) {
    for (int r = 0; r < 3; ++r) lo[r] = g.lo[r], w[r] = g.hi[r] - g.lo[r] + 3;
  }
  I8 size() const { return w[0] * w[1] * w[2]; }
  I8 at(I8 a, I8 b, I8 c) const { return (a - lo[0] + 1) + w[0] * ((b - lo[1] + 1) + w[1] * (c - lo[2] + 1)); }
};

bool candidate(const PeakMap& m, I8 off) { return m.grid.rhomask[off] != 0 && m.selected[off] == 1; }

// The offsets of a point's 3x3x3 block in an array of rows of wa points and
// planes of wb rows, a fastest, in the order the block is read: a outermost,
// c innermost, so entry 13 is the point itself.
std::array<I8, 27> block_offsets(I8 wa, I8 wb) {
  std::array<I8, 27> d{};
  std::size_t k = 0;
  for (I8 i = -1; i <= 1; ++i)
    for (I8 j = -1; j <= 1; ++j)
      for (I8 l = -1; l <= 1; ++l) d[k++] = i + wa * (j + wb * l);
  return d;
}

// Whether every point of an interior block belongs to the unit.
bool in_unit(const GridBrick& g, I8 off, const std::array<I8, 27>& d) {
  for (I8 k : d)
    if (g.rhomask[off + k] <= 0) return false;
  return true;
}

// The block of a point on the face of a brick that wraps in periods: its
// points outside the brick take the values of the brick points one period
// away, in the order of the operators' search.
void fill_across_faces(const PeakMap& m, const Box& x, std::vector<R4>& box, I8 a, I8 b, I8 c) {
  const GridBrick& g = m.grid;
  const I8 p[3] = {a, b, c};
  const I8 box_step[3] = {1, x.w[0], x.w[0] * x.w[1]};
  const I8 brick_step[3] = {1, g.extent(0), g.extent(0) * g.extent(1)};
  bool out[3][3];
  I8 in_box[3][3], in_brick[3][3];
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      const I8 v = p[r] + k - 1;
      I8 q = v;
      out[r][k] = !period_index(g, r, v, q) || q != v;
      in_box[r][k] = (v - g.lo[r] + 1) * box_step[r];
      in_brick[r][k] = (q - g.lo[r]) * brick_step[r];
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int l = 0; l < 3; ++l) {
        if (!out[0][i] && !out[1][j] && !out[2][l]) continue;
        R4& v = box[static_cast<std::size_t>(in_box[0][i] + in_box[1][j] + in_box[2][l])];
        if (v != 0.0F) continue;
        const I8 img = in_brick[0][i] + in_brick[1][j] + in_brick[2][l];
        if (m.selected[img] == 1) v = m.rho[img];
      }
}

// The block around a selected unit point: its points off the unit that are
// still 0 take the density of their image in the unit, or stay 0 when that
// is not selected. False, reported, when a point has no image.
bool fill_by_symmetry(const PeakMap& m, const Box& x, std::vector<R4>& box, I8 a, I8 b, I8 c) {
  for (I8 i = -1; i <= 1; ++i)
    for (I8 j = -1; j <= 1; ++j)
      for (I8 l = -1; l <= 1; ++l) {
        const I8 p[3] = {a + i, b + j, c + l};
        R4& v = box[static_cast<std::size_t>(x.at(p[0], p[1], p[2]))];
        if (m.grid.asu_offset(p) >= 0 || v != 0.0F) continue;
        const I8 img = carry_to_asu(m.grid, m.ops, m.nsym, p);
        if (img < 0) {
          wrndie(-5, "XPEAKPIK", "Internal error no. 2");
          return false;
        }
        if (m.selected[img] == 1) v = m.rho[img];
      }
  return true;
}

// The 26 neighbour maxima by kind (faces, edges, corners) and the fit data,
// read from the box around (a, b, c).
struct Block {
  R4 v[3][3][3];  // v[i+1][j+1][k+1] at offset (i, j, k) along a, b, c
  R4 f0() const { return v[1][1][1]; }
};

Block block(const R4* at, const std::array<I8, 27>& d) {
  Block k;
  R4* v = &k.v[0][0][0];
  for (std::size_t i = 0; i < d.size(); ++i) v[i] = at[d[i]];
  return k;
}

// A neighbour above the point rules it out before its block is gathered;
// most points of a map fail here. Unordered values are left to is_peak.
bool below_a_neighbour(const R4* at, const std::array<I8, 27>& d) {
  const R4 f = *at;
  for (I8 k : d)
    if (at[k] > f) return true;
  return false;
}

// At least as high as every neighbour and strictly higher than the largest
// of one kind: a flat region is no peak, two equal neighbouring tops are.
bool is_peak(const Block& k) {
  R4 most[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int l = 0; l < 3; ++l) {
        const int kind = (i != 1) + (j != 1) + (l != 1);
        if (kind > 0) most[kind - 1] = std::max(most[kind - 1], k.v[i][j][l]);
      }
  const R4 f = k.f0();
  return f >= most[0] && f >= most[1] && f >= most[2] && (f > most[0] || f > most[1] || f > most[2]);
}

R8 val(const Block& k, const int o[3]) { return k.v[o[0] + 1][o[1] + 1][o[2] + 1]; }

// Offset d (grid units) and height of the quadratic through the block.
R8 fit(const Block& k, R8 d[3]) {
  const R8 f0 = k.f0();
  R8 g[3], h[3][3];
  for (int i = 0; i < 3; ++i) {
    int p[3] = {0, 0, 0}, n[3] = {0, 0, 0};
    p[i] = 1, n[i] = -1;
    g[i] = (val(k, p) - val(k, n)) / 2.0;
    h[i][i] = val(k, p) + val(k, n) - 2.0 * f0;
    for (int j = i + 1; j < 3; ++j) {
      int pp[3] = {0, 0, 0}, nn[3] = {0, 0, 0}, pn[3] = {0, 0, 0}, np[3] = {0, 0, 0};
      pp[i] = pp[j] = 1, nn[i] = nn[j] = -1, pn[i] = 1, pn[j] = -1, np[i] = -1, np[j] = 1;
      h[i][j] = h[j][i] = (val(k, pp) + val(k, nn) - val(k, pn) - val(k, np)) / 4.0;
    }
  }
  solv3(h, g, d);
  if (std::fabs(d[0]) >= 1.0 || std::fabs(d[1]) >= 1.0 || std::fabs(d[2]) >= 1.0) {
    d[0] = d[1] = d[2] = 0.0;
    return f0;
  }
  R8 q = f0;
  for (int i = 0; i < 3; ++i) {
    q += g[i] * d[i];
    for (int j = 0; j < 3; ++j) q += 0.5 * d[i] * h[i][j] * d[j];
  }
  return q;
}

void orthogonal(const PeakMap& m, const R8 grid[3], R8 out[3]) {
  trcoor(m.xrintr, grid[0] / static_cast<R8>(m.grid.n[0]), grid[1] / static_cast<R8>(m.grid.n[1]),
         grid[2] / static_cast<R8>(m.grid.n[2]), out[0], out[1], out[2]);
}

// The peaks found so far, at most mpeaks of them.
class Ranking {
 public:
  Ranking(const PeakMap& m, I8 mpeaks) : m_(m), mpeaks_(mpeaks) {}

  // The block around grid point (a, b, c), listed when it is a peak high
  // enough to be kept.
  void offer(const Block& k, I8 a, I8 b, I8 c) {
    if (!is_peak(k)) return;
    R8 d[3];
    Peak p;
    p.height = fit(k, d);
    if (mpeaks_ <= 0) return;
    if (static_cast<I8>(kept_.size()) == mpeaks_) {
      if (p.height < kept_.begin()->first) return;
      kept_.erase(kept_.begin());
    }
    const R8 fitted[3] = {static_cast<R8>(a) + d[0], static_cast<R8>(b) + d[1], static_cast<R8>(c) + d[2]};
    const R8 grid[3] = {static_cast<R8>(a), static_cast<R8>(b), static_cast<R8>(c)};
    orthogonal(m_, fitted, p.pos);
    orthogonal(m_, grid, p.grid_pos);
    p.rho = k.f0();
    kept_.emplace(p.height, static_cast<I8>(found_.size()));
    found_.push_back(p);
  }

  // Highest first.
  std::vector<Peak> ranked() const {
    std::vector<Peak> out;
    out.reserve(kept_.size());
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) out.push_back(found_[static_cast<std::size_t>(it->second)]);
    return out;
  }

 private:
  const PeakMap& m_;
  I8 mpeaks_;
  // Ordered by height, then by scan order: the lowest entry is the first to
  // go, and a later equal peak ranks above an earlier one.
  std::set<std::pair<R8, I8>> kept_;
  std::vector<Peak> found_;
};

// Nearest integer, an exact half away from zero.
R8 nint(R8 v) { return std::round(v); }

}  // namespace

bool xpeakex(const PeakMap& m, std::vector<R4>& box) {
  const GridBrick& g = m.grid;
  const Box x(g);
  box.assign(static_cast<std::size_t>(x.size()), 0.0F);
  const bool periodic = wraps_in_periods(g, m.ops, m.nsym);
  const std::array<I8, 27> in_brick = block_offsets(g.extent(0), g.extent(1));
  I8 off = 0;
  for (I8 c = g.lo[2]; c <= g.hi[2]; ++c)
    for (I8 b = g.lo[1]; b <= g.hi[1]; ++b) {
      R4* row = box.data() + x.at(g.lo[0], b, c);
      const bool inner = b > g.lo[1] && b < g.hi[1] && c > g.lo[2] && c < g.hi[2];
      for (I8 a = g.lo[0]; a <= g.hi[0]; ++a, ++off) {
        if (!candidate(m, off)) continue;
        row[a - g.lo[0]] = m.rho[off];
        // A block of unit points is filled by the visits of its own points.
        if (inner && a > g.lo[0] && a < g.hi[0] && (periodic || in_unit(g, off, in_brick))) continue;
        if (periodic) fill_across_faces(m, x, box, a, b, c);
        else if (!fill_by_symmetry(m, x, box, a, b, c)) return false;
      }
    }
  return true;
}

void solv3(const R8 h[3][3], const R8 g[3], R8 d[3]) {
  const R8 c00 = h[1][1] * h[2][2] - h[1][2] * h[2][1], c01 = h[0][2] * h[2][1] - h[0][1] * h[2][2],
           c02 = h[0][1] * h[1][2] - h[0][2] * h[1][1], c11 = h[0][0] * h[2][2] - h[0][2] * h[2][0],
           c12 = h[0][2] * h[1][0] - h[0][0] * h[1][2], c22 = h[0][0] * h[1][1] - h[0][1] * h[1][0];
  const R8 det = h[0][0] * c00 + h[1][0] * c01 + h[2][0] * c02;
  if (std::fabs(det) < 1e-10) {
    d[0] = d[1] = d[2] = 0.0;
    return;
  }
  // The adjugate of a symmetric matrix is symmetric.
  d[0] = -(c00 * g[0] + c01 * g[1] + c02 * g[2]) / det;
  d[1] = -(c01 * g[0] + c11 * g[1] + c12 * g[2]) / det;
  d[2] = -(c02 * g[0] + c12 * g[1] + c22 * g[2]) / det;
}

std::vector<Peak> xpeakfn(const PeakMap& m, const std::vector<R4>& box, I8 mpeaks) {
  const GridBrick& g = m.grid;
  const Box x(g);
  Ranking kept{m, mpeaks};
  const std::array<I8, 27> around = block_offsets(x.w[0], x.w[1]);
  const I8 ea = g.extent(0);
  I8 off = 0;
  for (I8 c = g.lo[2]; c <= g.hi[2]; ++c)
    for (I8 b = g.lo[1]; b <= g.hi[1]; ++b, off += ea) {
      const I8* unit = g.rhomask + off;
      const I8* chosen = m.selected + off;
      const R4* row = box.data() + x.at(g.lo[0], b, c);
      for (I8 i = 0; i < ea; ++i)
        if (unit[i] != 0 && chosen[i] == 1 && !below_a_neighbour(row + i, around))
          kept.offer(block(row + i, around), g.lo[0] + i, b, c);
    }
  return kept.ranked();
}

void xpeaksl(std::vector<Peak>& peaks, const std::vector<std::array<R8, 3>>& atoms, const I8 (*ops)[3][4], I8 nsym,
             const R8* xrtr, const R8* xrintr) {
  if (atoms.empty()) return;
  std::vector<std::array<R8, 3>> frac(atoms.size());
  for (std::size_t i = 0; i < atoms.size(); ++i)
    trcoor(xrtr, atoms[i][0], atoms[i][1], atoms[i][2], frac[i][0], frac[i][1], frac[i][2]);
  for (Peak& pk : peaks) {
    R8 p[3];
    trcoor(xrtr, pk.pos[0], pk.pos[1], pk.pos[2], p[0], p[1], p[2]);
    R8 best = 1e10, moved[3] = {};
    bool any = false;
    for (I8 s = 0; s < nsym; ++s) {
      R8 q[3];
      for (int r = 0; r < 3; ++r)
        q[r] = static_cast<R8>(ops[s][r][0]) * p[0] + static_cast<R8>(ops[s][r][1]) * p[1] +
               static_cast<R8>(ops[s][r][2]) * p[2] + static_cast<R8>(ops[s][r][3]) / static_cast<R8>(SYMBASE);
      for (const auto& f : frac) {
        R8 t[3], e[3], o[3];
        for (int r = 0; r < 3; ++r) t[r] = -nint(q[r] - f[r]), e[r] = q[r] - f[r] + t[r];
        trcoor(xrintr, e[0], e[1], e[2], o[0], o[1], o[2]);
        const R8 dist = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
        if (dist < best) {
          best = dist;
          trcoor(xrintr, q[0] + t[0], q[1] + t[1], q[2] + t[2], moved[0], moved[1], moved[2]);
          any = true;
        }
      }
    }
    if (any)
      for (int r = 0; r < 3; ++r) pk.pos[r] = moved[r];
  }
}

}  // namespace qvx
