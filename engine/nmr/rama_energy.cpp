// The RAMA energy term: each assignment's torsions mapped onto its class's
// grid, interpolated multilinearly with the exact derivative of the
// interpolant, and the violation listing.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/nmr/assign.hpp"
#include "engine/nmr/dihedral.hpp"
#include "engine/nmr/missing.hpp"
#include "engine/nmr/rama.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr R8 TWOPI = 6.2831853071796;

R8 phase_corrected(R8 phi, const R8* p) {
  if (phi < p[0]) phi += p[1];
  phi += p[2];
  if (phi > TWOPI) phi -= TWOPI;
  else if (phi < 0.0) phi += TWOPI;
  return phi;
}

Dihedral torsion(I8 i, I8 j, I8 k, I8 l) {
  return dihedral(coord.X, coord.Y, coord.Z, i, j, k, l, DihedralSign::iupac);
}

// One assignment of a class of dimension D: record `rec` (class, 16 atoms),
// the class's grid, and its analysis record `an` (written in analysis mode).
template <int D>
void kernel(R8& e, const I8* rec, const R8* grid, R8* an, bool analyze) {
  const I8 c = rec[0];
  const R8* phase = drama.phase[c - 1];
  I8 n[D], stride[D];
  for (int m = 0; m < D; ++m) {
    n[m] = irama.steps[m][c - 1];
    stride[m] = m == 0 ? 1 : stride[m - 1] * n[m - 1];
  }
  Dihedral t[D];
  R8 phi[D], w[D], f[D];
  I8 lo[D], hi[D];
  // Atoms are 0 for torsions a class gained after the assignment was read.
  bool inside = true;
  for (int m = 0; m < D; ++m) {
    const I8* a = rec + 1 + 4 * m;
    if (a[0] == 0 || a[1] == 0 || a[2] == 0 || a[3] == 0) {
      inside = false;
      phi[m] = 0.0;
      continue;
    }
    t[m] = torsion(a[0], a[1], a[2], a[3]);
    phi[m] = phase_corrected(t[m].angle, phase + 3 * m);
    w[m] = rama_step(n[m], phase[3 * m], phase[3 * m + 1]);
    const I8 b = rama_interval(phi[m], w[m], n[m]);
    if (b == 0) {
      inside = false;
      continue;
    }
    lo[m] = b - 1;  // from 0
    hi[m] = b == n[m] ? 0 : b;
    f[m] = (phi[m] - static_cast<R8>(b - 1) * w[m]) / w[m];
  }
  if (!inside) {
    // No cell holds the angles: nothing to add, nothing to list.
    if (analyze) {
      an[0] = MISSING_VALUE;
      for (int m = 0; m < 4; ++m) an[1 + m] = m < D ? phi[m] : 0.0;
    }
    return;
  }
  R8 sum = 0.0, slope[D] = {};
  bool missing = false;
  for (int corner = 0; corner < (1 << D); ++corner) {
    I8 element = 0;
    R8 weight[D];
    for (int m = 0; m < D; ++m) {
      const bool up = (corner >> m) & 1;
      element += (up ? hi[m] : lo[m]) * stride[m];
      weight[m] = up ? f[m] : 1.0 - f[m];
    }
    const R8 v = grid[element];
    missing = missing || is_missing(v);
    R8 all = v;
    for (int m = 0; m < D; ++m) all *= weight[m];
    sum += all;
    for (int m = 0; m < D; ++m) {
      R8 others = ((corner >> m) & 1) ? v : -v;
      for (int k = 0; k < D; ++k)
        if (k != m) others *= weight[k];
      slope[m] += others;
    }
  }
  const R8 ks = drama.force[c - 1] * drama.scale;
  const R8 energy = ks * sum;
  if (analyze) {
    an[0] = energy;
    for (int m = 0; m < 4; ++m) an[1 + m] = m < D ? phi[m] : 0.0;
    return;
  }
  if (missing) return;
  e += energy;
  // Under the square well an assignment below its class's error is flat.
  if (energy < drama.error[c - 1] && irama.type == 1) return;
  for (int m = 0; m < D; ++m) {
    const I8* a = rec + 1 + 4 * m;
    add_dihedral_gradient(t[m], ks * slope[m] / w[m], a[0], a[1], a[2], a[3], deriv.DX, deriv.DY, deriv.DZ);
  }
}

void erama2(R8& e, bool analyze) {
  e = 0.0;
  const I8* table = hp<I8>(irama.table);
  R8* analysis = hp<R8>(irama.analysis);
  for (I8 r = 0; r < irama.count; ++r) {
    const I8* rec = table + RAMA_RECORD * r;
    const I8 c = rec[0];
    const R8* grid = hp<R8>(irama.grid[c - 1]);
    R8* an = analysis + RAMA_ANALYSIS * r;
    switch (irama.dim[c - 1]) {
      case 1: kernel<1>(e, rec, grid, an, analyze); break;
      case 2: kernel<2>(e, rec, grid, an, analyze); break;
      case 3: kernel<3>(e, rec, grid, an, analyze); break;
      default: kernel<4>(e, rec, grid, an, analyze); break;
    }
  }
}

constexpr std::string_view HEADERS[4] = {"(atom K) (energy)", "(atom K) (atom P) (energy)",
                                         "(atom K) (atom P) (atomT) (energy)",
                                         "(atom K)(atom P)(atomT)(atom G)(energy)"};
constexpr std::string_view LINES[4] = {"(4(A),2(F12.3))", "(8(A),3(F12.3))", "(12(A),4(F12.3))", "(16(A),5(F12.3))"};

// The third atom of each torsion by its four words, the energy, the angles in degrees.
std::string violation_line(const I8* rec, const R8* an, I8 d) {
  std::vector<FArg> args;
  std::string_view words[4][4];
  for (I8 m = 0; m < d; ++m) {
    atom_words(rec[1 + 4 * m + 2], words[m]);
    args.insert(args.end(), std::begin(words[m]), std::end(words[m]));
  }
  args.emplace_back(an[0]);
  for (I8 m = 0; m < d; ++m) {
    R8 deg = 0.0;
    rd2deg(an[1 + m], deg);
    args.emplace_back(deg);
  }
  std::string line;
  ffmtv(line, LINES[d - 1], args);
  return line;
}

}  // namespace

R8 rama_step(I8 n, R8 p1, R8 p2) {
  const R8 steps = static_cast<R8>(n);
  if (p2 < PI - p1) return (TWOPI - p2) / steps;
  if (p2 > p1 + PI) return p2 / steps;
  return (p1 + PI) / steps;
}

// The intervals are found from the angle directly; the neighbours are
// tested with the same comparisons as a scan over every interval, whose
// products (b-1) w are monotone in b, so the one found is the scan's match.
I8 rama_interval(R8 angle, R8 w, I8 n) {
  if (!(w > 0.0)) return 0;
  const R8 q = std::floor(angle / w);
  if (!(q >= -1.0 && q <= static_cast<R8>(n))) return 0;
  const I8 guess = static_cast<I8>(q) + 1;
  for (I8 b = std::min(guess + 1, n); b >= std::max<I8>(guess - 1, 1); --b)
    if (static_cast<R8>(b - 1) * w <= angle && angle < static_cast<R8>(b) * w) return b;
  return 0;
}

R8 torposition(I8 i, I8 j, I8 k, I8 l, R8 p1, R8 p2, R8 p3) {
  const R8 p[3] = {p1, p2, p3};
  return phase_corrected(torsion(i, j, k, l).angle, p);
}

void calctorsionderivs(I8 i, I8 j, I8 k, I8 l, R8 g) {
  add_dihedral_gradient(torsion(i, j, k, l), g, i, j, k, l, deriv.DX, deriv.DY, deriv.DZ);
}

void erama(R8& e, std::string_view mode) {
  e = 0.0;
  if (!rama_allocated() || irama.count == 0) return;
  erama2(e, mode == "ANALYZE");
}

void printramas(R8 threshold, I8 cls) {
  R8 scratch = 0.0;
  erama(scratch, "ANALYZE");
  const auto out = [](std::string_view s) { unitln(printunit(), s); };
  out("The following torsion angle DB entries");
  out("have energies greater than the cutoff:");
  I8 count = 0, violations = 0;
  R8 total = 0.0, squares = 0.0;
  const I8* table = irama.count > 0 ? hp<I8>(irama.table) : nullptr;
  const R8* analysis = irama.count > 0 ? hp<R8>(irama.analysis) : nullptr;
  I8 previous = 0;
  bool listed = false;
  for (I8 r = 0; r < irama.count; ++r) {
    const I8* rec = table + RAMA_RECORD * r;
    const I8 c = rec[0], d = std::clamp<I8>(irama.dim[c - 1], 1, 4);
    if (r == 0 || c != previous) {
      listed = cls == 0 || cls == c;
      if (listed) {
        out("class " + rama_class_name(c));
        out(HEADERS[d - 1]);
      }
    }
    previous = c;
    const R8* an = analysis + RAMA_ANALYSIS * r;
    if (!listed || is_missing(an[0])) continue;
    ++count;
    total += an[0];
    squares += an[0] * an[0];
    if (an[0] <= threshold) continue;
    out(violation_line(rec, an, d));
    ++violations;
  }
  const R8 rms = count > 0 ? std::sqrt(squares / static_cast<R8>(count)) : 0.0;
  out(ffmt("(A, F15.3)", {std::string_view("RMS energy = "), rms}));
  out(ffmt("(A, F15.3)", {std::string_view("total energy = "), total}));
  declar_dp("RESULT", total);
  declar_dp("RMS", rms);
  declar_dp("VIOLATIONS", static_cast<R8>(violations));
}

}  // namespace qvx
