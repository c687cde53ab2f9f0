#include "engine/xray/maps/peak_search.hpp"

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

// Visits the brick points c outermost, a innermost, with their offsets.
template <class F>
void each_point(const GridBrick& g, F&& f) {
  I8 off = 0;
  for (I8 c = g.lo[2]; c <= g.hi[2]; ++c)
    for (I8 b = g.lo[1]; b <= g.hi[1]; ++b)
      for (I8 a = g.lo[0]; a <= g.hi[0]; ++a, ++off) f(a, b, c, off);
}

// The 26 neighbour maxima by kind (faces, edges, corners) and the fit data,
// read from the box around (a, b, c).
struct Block {
  R4 v[3][3][3];  // v[i+1][j+1][k+1] at offset (i, j, k) along a, b, c
  R4 f0() const { return v[1][1][1]; }
};

Block block(const Box& x, const std::vector<R4>& box, I8 a, I8 b, I8 c) {
  Block k;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      for (int l = -1; l <= 1; ++l) k.v[i + 1][j + 1][l + 1] = box[x.at(a + i, b + j, c + l)];
  return k;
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

// Nearest integer, an exact half away from zero.
R8 nint(R8 v) { return std::round(v); }

}  // namespace

bool xpeakex(const PeakMap& m, std::vector<R4>& box) {
  const Box x(m.grid);
  box.assign(static_cast<std::size_t>(x.size()), 0.0F);
  bool ok = true;
  each_point(m.grid, [&](I8 a, I8 b, I8 c, I8 off) {
    if (!ok || !candidate(m, off)) return;
    box[x.at(a, b, c)] = m.rho[off];
    for (I8 i = -1; i <= 1 && ok; ++i)
      for (I8 j = -1; j <= 1 && ok; ++j)
        for (I8 l = -1; l <= 1 && ok; ++l) {
          const I8 p[3] = {a + i, b + j, c + l};
          R4& v = box[x.at(p[0], p[1], p[2])];
          if (m.grid.asu_offset(p) >= 0 || v != 0.0F) continue;
          const I8 img = carry_to_asu(m.grid, m.ops, m.nsym, p);
          if (img < 0) {
            wrndie(-5, "XPEAKPIK", "Internal error no. 2");
            ok = false;
          } else if (m.selected[img] == 1) {
            v = m.rho[img];
          }
        }
  });
  return ok;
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
  const Box x(m.grid);
  // Ordered by height, then by scan order: the lowest entry is the first to
  // go, and a later equal peak ranks above an earlier one.
  std::set<std::pair<R8, I8>> kept;
  std::vector<Peak> found;
  each_point(m.grid, [&](I8 a, I8 b, I8 c, I8 off) {
    if (!candidate(m, off)) return;
    const Block k = block(x, box, a, b, c);
    if (!is_peak(k)) return;
    R8 d[3];
    Peak p;
    p.height = fit(k, d);
    if (mpeaks <= 0) return;
    if (static_cast<I8>(kept.size()) == mpeaks) {
      if (p.height < kept.begin()->first) return;
      kept.erase(kept.begin());
    }
    const R8 at[3] = {static_cast<R8>(a) + d[0], static_cast<R8>(b) + d[1], static_cast<R8>(c) + d[2]};
    const R8 grid[3] = {static_cast<R8>(a), static_cast<R8>(b), static_cast<R8>(c)};
    orthogonal(m, at, p.pos);
    orthogonal(m, grid, p.grid_pos);
    p.rho = k.f0();
    kept.emplace(p.height, static_cast<I8>(found.size()));
    found.push_back(p);
  });
  std::vector<Peak> ranked;
  ranked.reserve(kept.size());
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) ranked.push_back(found[static_cast<std::size_t>(it->second)]);
  return ranked;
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
