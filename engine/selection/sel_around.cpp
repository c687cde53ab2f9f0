// AROUnd and SAROund: widen the vector on top to every atom within a
// distance of its atoms, directly or through symmetry images.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/images.hpp"
#include "engine/selection/sel_geom.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/store.hpp"

namespace qvx::sel {

namespace {

// Atoms binned into cubic cells at least as wide as the cutoff, so that the
// partners of an atom lie in its own and the 26 neighbouring cells. The cell
// width grows when the coordinates spread so far that the cell count would
// outgrow the atom count; correctness needs only width >= cutoff.
class Grid {
 public:
  Grid(I8 natom, const R8* x, const R8* y, const R8* z, R8 cut) {
    R8 lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};
    for (I8 j = 0; j < natom; ++j) {
      const R8 p[3] = {x[j], y[j], z[j]};
      if (!finite(p)) continue;
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    }
    if (lo[0] > hi[0]) return;  // no atom with finite coordinates
    // a little over the cutoff so that rounding in the binning never hides a pair
    R8 w = std::max(cut * (1.0 + 1e-9), 1e-6);
    const R8 span = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    const R8 limit = std::max<R8>(64.0, 2.0 * static_cast<R8>(natom));
    while ((span / w + 1) * (span / w + 1) * (span / w + 1) > limit * 8.0 && span / w > 1.0) w *= 2.0;
    w_ = w;
    for (int k = 0; k < 3; ++k) {
      lo_[k] = lo[k];
      n_[k] = static_cast<I8>((hi[k] - lo[k]) / w) + 1;
    }
    start_.assign(static_cast<std::size_t>(n_[0] * n_[1] * n_[2] + 1), 0);
    std::vector<I8> cellof(static_cast<std::size_t>(natom), -1);
    for (I8 j = 0; j < natom; ++j) {
      const R8 p[3] = {x[j], y[j], z[j]};
      if (!finite(p)) continue;
      cellof[j] = index(cell(p));
      ++start_[cellof[j] + 1];
    }
    for (std::size_t k = 1; k < start_.size(); ++k) start_[k] += start_[k - 1];
    const auto binned = static_cast<std::size_t>(start_.back());
    atoms_.resize(binned);
    px_.resize(binned), py_.resize(binned), pz_.resize(binned);
    std::vector<I8> fill(start_.begin(), start_.end() - 1);
    for (I8 j = 0; j < natom; ++j) {
      if (cellof[j] < 0) continue;
      // coordinates copied in cell order, so that the distance loop reads packed data
      const I8 s = fill[cellof[j]]++;
      atoms_[s] = j, px_[s] = x[j], py_[s] = y[j], pz_[s] = z[j];
    }
  }

  // Flags every atom j with a squared distance from p not above cut2.
  void mark(const R8 p[3], R8 cut2, I8* out) const {
    if (start_.empty() || !finite(p)) return;
    const auto c = cell(p);
    for (I8 a = std::max<I8>(c[0] - 1, 0); a <= std::min(c[0] + 1, n_[0] - 1); ++a) {
      for (I8 b = std::max<I8>(c[1] - 1, 0); b <= std::min(c[1] + 1, n_[1] - 1); ++b) {
        for (I8 d = std::max<I8>(c[2] - 1, 0); d <= std::min(c[2] + 1, n_[2] - 1); ++d) {
          const I8 k = (a * n_[1] + b) * n_[2] + d;
          for (I8 s = start_[k]; s < start_[k + 1]; ++s) {
            const R8 dx = p[0] - px_[s], dy = p[1] - py_[s], dz = p[2] - pz_[s];
            if (dx * dx + dy * dy + dz * dz <= cut2) out[atoms_[s]] = 1;
          }
        }
      }
    }
  }

 private:
  static constexpr R8 kInf = std::numeric_limits<R8>::infinity();
  static bool finite(const R8 p[3]) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }
  std::array<I8, 3> cell(const R8 p[3]) const {
    std::array<I8, 3> c{};
    for (int k = 0; k < 3; ++k) {
      // a point outside the binned range (only the querying atom can be) is clamped
      const R8 f = std::floor((p[k] - lo_[k]) / w_);
      c[k] = f < 0 ? -2 : f >= static_cast<R8>(n_[k]) ? n_[k] + 1 : static_cast<I8>(f);
    }
    return c;
  }
  I8 index(const std::array<I8, 3>& c) const { return (c[0] * n_[1] + c[1]) * n_[2] + c[2]; }

  R8 lo_[3] = {0, 0, 0};
  R8 w_ = 1.0;
  I8 n_[3] = {0, 0, 0};
  std::vector<I8> start_, atoms_;
  std::vector<R8> px_, py_, pz_;
};

bool coordinates_set(I8 i) { return initia(i, coord.X, coord.Y, coord.Z); }

// Pushes a copy of the top vector and clears the one below it (the result).
bool copy_and_clear(Selctx& c) {
  if (!sepush(c)) return false;
  std::copy(belowv(c), belowv(c) + c.natom, topv(c));
  std::fill(belowv(c), belowv(c) + c.natom, 0);
  return true;
}

// Without coordinates nothing is near anything: the result is empty and the
// cutoff is left unread.
void no_coordinates_around(Selctx& c) {
  wrndie(-5, "SELRPN", "no coordinates present");
  std::fill(topv(c), topv(c) + c.natom, 0);
  senext();
}

// One heap array of natom + 1 reals, indexed by atom number.
struct Work {
  I8 size = 0, ptr = 0;
  explicit Work(I8 natom) : size(ireal8(natom + 1)), ptr(allhp(size)) {}
  ~Work() { frehp(ptr, size); }
  R8* v() const { return hp<R8>(ptr); }
};

}  // namespace

void selmmm(I8 n, const R8* dx, const R8* dy, const R8* dz, I8* flags, I8& pos, R8 cut2) {
  I8* f = flags + (pos - 1);
  for (I8 j = 0; j < n; ++j) {
    if (f[j] == 0 && dx[j] * dx[j] + dy[j] * dy[j] + dz[j] * dz[j] <= cut2) f[j] = 1;
  }
  pos += n;
}

void around(I8 natom, const I8* in, I8* out, const R8* x, const R8* y, const R8* z, R8 cut2, bool& skipped) {
  std::fill(out, out + natom, 0);
  skipped = false;
  if (!(cut2 >= 0.0)) {  // a cutoff that is not a number selects nothing, as the plain test does
    for (I8 i = 0; i < natom; ++i) skipped = skipped || (in[i] != 0 && !coordinates_set(i + 1));
    return;
  }
  const Grid g(natom, x, y, z, std::sqrt(cut2));
  for (I8 i = 0; i < natom; ++i) {
    if (in[i] == 0) continue;
    if (!coordinates_set(i + 1)) {
      skipped = true;
      continue;
    }
    const R8 p[3] = {x[i], y[i], z[i]};
    g.mark(p, cut2, out);
  }
}

void around_all_pairs(I8 natom, const I8* in, I8* out, const R8* x, const R8* y, const R8* z, R8 cut2,
                      bool& skipped) {
  std::fill(out, out + natom, 0);
  skipped = false;
  for (I8 i = 0; i < natom; ++i) {
    if (in[i] == 0) continue;
    if (!coordinates_set(i + 1)) {
      skipped = true;
      continue;
    }
    for (I8 j = 0; j < natom; ++j) {
      const R8 dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
      if (dx * dx + dy * dy + dz * dz <= cut2) out[j] = 1;
    }
  }
}

bool selaround(Selctx& c) {
  if (!c.qcoor) {
    no_coordinates_around(c);
    return true;
  }
  R8 r = 0.0;
  nextf("AROUnd=", r);
  if (!copy_and_clear(c)) return false;
  bool skipped = false;
  around(c.natom, topv(c), belowv(c), c.x, c.y, c.z, r * r, skipped);
  if (!seback(c)) return false;
  if (skipped) outln(" %SELRPN-AROUnd-ERR: some atom coordinates unknown");
  senext();
  return true;
}

bool selsaround(Selctx& c) {
  if (!c.qcoor) {
    no_coordinates_around(c);
    return true;
  }
  R8 r = 0.0;
  nextf("SAROund=", r);
  if (!copy_and_clear(c)) return false;
  const I8 n = c.natom;
  const R8 cut2 = r * r;
  bool skipped = false;
  {
    Work ix(n), iy(n), iz(n), fx(n), fy(n), fz(n), dx(n), dy(n), dz(n);
    const I8* in = topv(c);
    I8* out = belowv(c);
    const I8 nncs = std::max<I8>(ncs_image_count(), 1);
    constexpr R8 nan = std::numeric_limits<R8>::quiet_NaN();
    for (I8 k = 1; k <= nncs; ++k) {
      ncs_image(n, coord.X, coord.Y, coord.Z, k, ix.v(), iy.v(), iz.v());
      for (I8 s = 1; s <= xtal_nsym(); ++s) {
        xpsymo(n, ix.v() + 1, iy.v() + 1, iz.v() + 1, s, fx.v() + 1, fy.v() + 1, fz.v() + 1);
        for (I8 i = 1; i <= n; ++i) {
          if (in[i - 1] == 0) continue;
          if (!coordinates_set(i)) {
            skipped = true;
            continue;
          }
          xpimag(coord.X[i], coord.Y[i], coord.Z[i], 1, n, fx.v(), fy.v(), fz.v(), dx.v(), dy.v(), dz.v(), false,
                 nullptr);
          // the lattice reduction would bring an unset atom's placeholder image
          // next to real atoms; an atom of unknown position is near nothing
          for (I8 j = 1; j <= n; ++j) {
            if (ix.v()[j] == UNSET_COORD) dx.v()[j] = nan;
          }
          I8 pos = 1;
          selmmm(n, dx.v() + 1, dy.v() + 1, dz.v() + 1, out, pos, cut2);
        }
      }
    }
  }
  if (!seback(c)) return false;
  if (skipped) outln(" %SELRPN-SAROund-ERR: some atom coordinates unknown");
  senext();
  return true;
}

}  // namespace qvx::sel
