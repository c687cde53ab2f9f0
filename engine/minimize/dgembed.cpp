// From bounds to coordinates: metrization (distances fixed one atom at a
// time, each followed by smoothing from that atom), filling in the remaining
// distances, the metric matrix of inner products about the centroid, and the
// embedding from its three largest eigenpairs.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/eigen.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/symbols.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Turns a matrix of distance bounds into Cartesian coordinates. dgmetri and dgnomet draw a
// distance for each open pair through DgChooser::choose, which writes it back as both bounds.
// dgmmmm then reads those entries as distances, and dgembed diagonalizes the inner products formed
// from them, so the steps must run in that order. The chooser carries its consistency flag from
// the first step into the second, which reports it.
constexpr R8 EQUAL_BOUNDS = 0.0001;

void header() {
  outln("     atom h         atom j            upperbound(h,j)      distance(h,j)        lowerbound(h,j)");
}

std::string pair_line(I8 a, I8 b, R8 u, R8 d, R8 l, bool inconsistent) {
  std::string s;
  for (const I8 x : {a, b})
    for (const Name4* f : {&cmtf.SEGID[x], &cmtf.RESID[x], &cmtf.NAME[x]}) s.append(f->view()).append(" ");
  for (const R8 v : {u, d, l}) s += fF(v, 15, 4) + " ";
  return inconsistent ? s + "*" : s;
}

}  // namespace

bool DgChooser::choose(DgBounds b, I8 h, I8 j) {
  const R4 u = static_cast<R4>(b.upper(h, j)), l = static_cast<R4>(b.lower(h, j));
  // The diagonal holds 0 for both bounds, so h = j leaves here without a special test. A pair
  // already fixed from its other end leaves too, and draws no random number.
  if (std::fabs(static_cast<R8>(l) - static_cast<R8>(u)) <= EQUAL_BOUNDS) return false;
  ++count;
  const R8 r = ggubfs();
  const bool inconsistent = l > u;
  // With r = 0.25, bounds 2 and 5 give 2.75; the inverted pair u = 2, l = 5 also gives 2.75, but
  // adds -3 to gap.
  const R8 d = inconsistent ? u + (static_cast<R8>(l) - u) * r : l + (static_cast<R8>(u) - l) * r;
  if (inconsistent) consistent = false;
  if (inconsistent || verbose) outln(pair_line(index[h - 1], index[j - 1], u, d, l, inconsistent));
  gap += static_cast<R8>(u) - static_cast<R8>(l);
  b.set_upper(h, j, d);
  b.set_lower(h, j, d);
  last_inconsistent = inconsistent;
  return true;
}

void dgmetri(bool random, DgChooser& c, std::vector<I8>& list, I8& number, DgBounds b, const DgExclusions* vdw) {
  const I8 n = b.n, count = static_cast<I8>(list.size());
  number = std::min(count, std::abs(number));
  std::vector<R8> label(static_cast<std::size_t>(2 * n + 1), 0.0), keys;
  DgFullWork w;
  w.attach(b);
  c.gap = 0.0, c.count = 0, c.consistent = true;
  if (random)
    for (I8 e = 0; e < count; ++e) keys.push_back(ggubfs());
  if (c.verbose) header();
  std::vector<char> done(static_cast<std::size_t>(count), 0);
  // The kernel keeps a transposed copy of the matrix, so bounds that dgsetnn may have raised must
  // be announced before the next search.
  auto row_changed = [&](I8 s) {
    for (I8 j = 1; j <= n; ++j)
      if (j != s) w.pair_changed(b, std::min(s, j), std::max(s, j));
  };
  I8 prev = 0;
  for (I8 m = 0; m < number; ++m) {
    I8 e = m;
    if (random) {
      e = static_cast<I8>(std::min_element(keys.begin(), keys.end()) - keys.begin());
      // Takes the entry out of later draws: keys 0.7, 0.2, 0.5 give the order 2, 3, 1.
      keys[e] = 1.0e10;
    }
    const I8 s = list[e];
    done[e] = 1;
    if (vdw) dgsetnn(s, c.index, b, *vdw), row_changed(s);
    // After an inconsistent pair the searches start from fresh labels.
    bool fresh = false;
    dgshrtp(b, label.data(), w, s, prev);
    for (I8 j = 1; j <= n; ++j) {
      if (!c.choose(b, s, j)) continue;
      fresh = fresh || c.last_inconsistent;
      w.pair_changed(b, std::min(s, j), std::max(s, j));
      // Smoothing after each fixed distance can narrow the bounds still open before the next j is
      // drawn. Once a pair was inverted, fresh stays true for the rest of this source and also
      // resets the next one.
      dgshrtp(b, label.data(), w, s, fresh ? 0 : s);
    }
    prev = fresh ? 0 : s;
  }
  std::vector<I8> kept;
  for (I8 e = 0; e < count; ++e)
    if (done[e]) kept.push_back(list[e]);
  list = kept;
  declar_dp("MET_GAP", c.count > 0 ? c.gap / static_cast<R8>(c.count) : 0.0);
}

void dgnomet(DgChooser& c, const std::vector<I8>& list, DgBounds b, const DgExclusions* vdw, std::string_view word,
             bool smoothed) {
  const I8 n = b.n;
  c.gap = 0.0, c.count = 0;
  if (c.verbose) header();
  std::vector<char> metrized(static_cast<std::size_t>(n + 1), 0);
  for (const I8 p : list) metrized[p] = 1;
  std::vector<I8> rest;
  for (I8 i = 1; i <= n; ++i)
    if (!metrized[i]) rest.push_back(i);
  if (!smoothed) dg_smoothing_pass(word, b, rest, " DGNOMET: ");
  // A pair with a metrized end is already fixed, so these rows cover all that is left. No
  // smoothing follows a draw here, unlike in dgmetri.
  for (const I8 i : rest) {
    if (vdw) dgsetnn(i, c.index, b, *vdw);
    for (I8 j = 1; j <= n; ++j) c.choose(b, i, j);
  }
  if (!c.consistent) {
    outln("* Geometric inconsistency--lower bound greater than upper. Attempted to continue by inverting these bounds. ");
    wrndie(1, "DISGEO", "There are geometric inconsistencies. Proceed at own risk.");
  }
  declar_dp("NON_MET_GAP", c.count > 0 ? c.gap / static_cast<R8>(c.count) : 0.0);
}

// Two atoms 2 apart: s = 4/4 = 1, each c = 4/2 - 1 = 1, the off-diagonal element is (1 + 1 - 4)/2
// = -1 and the radius is 1. The sums read both triangles, so upper and lower bounds must already
// agree.
R8 dgmmmm(DgBounds b, std::vector<R8>& g, std::vector<R8>& c) {
  const I8 n = b.n;
  const R8 nn = static_cast<R8>(n);
  g.assign(static_cast<std::size_t>(n * (n + 1) / 2), 0.0);
  c.assign(static_cast<std::size_t>(n), 0.0);
  auto sq = [](R8 x) { return x * x; };
  R8 s = 0.0;
  for (I8 j = 2; j <= n; ++j)
    for (I8 i = 1; i < j; ++i) s += sq(b.at(j, i));
  s /= nn * nn;
  for (I8 j = 1; j <= n; ++j) {
    R8 sum = 0.0;
    for (I8 k = 1; k <= n; ++k) sum += sq(b.at(k, j));
    c[j - 1] = sum / nn - s;
  }
  R8 total = 0.0;
  for (I8 j = 1; j <= n; ++j) {
    for (I8 i = 1; i < j; ++i) g[j * (j - 1) / 2 + i - 1] = (c[i - 1] + c[j - 1] - sq(b.at(j, i))) / 2.0;
    g[j * (j - 1) / 2 + j - 1] = c[j - 1];
    total += c[j - 1];
  }
  return n > 0 ? std::sqrt(total / nn) : 0.0;
}

bool dgembed(DgBounds whole, std::vector<R8>& g, std::vector<R8>& c, const I8* index, I8 n, R8 radius) {
  const I8 natom = whole.n;  // the atoms the whole matrix covers
  for (I8 a = 1; a <= natom; ++a) cnstd.RMSD[a] = 0.0;
  // giveis overwrites c with the eigenvalues, so the squared centroid distances are saved here for
  // placing the other atoms.
  for (I8 k = 1; k <= n; ++k) cnstd.RMSD[index[k - 1]] = c[k - 1];
  std::vector<R8> vect(static_cast<std::size_t>(n * n)), work(static_cast<std::size_t>(8 * n));
  std::vector<I8> iwork(static_cast<std::size_t>(n));
  I8 ierr = 0;
  if (n > 0) giveis(n, n, n, g.data(), work.data(), iwork.data(), c.data(), vect.data(), ierr);
  if (ierr != 0) outln(" %GIVEIS-ERR: diagonalization failed, IERR= " + fI(ierr, 3));
  // The axes x, y, z from the largest eigenpairs that exist (fewer than
  // three for a substructure of one or two atoms: the others stay 0).
  const I8 axes = std::min<I8>(3, n);
  bool negative = false;
  for (I8 e = 0; e < axes; ++e) negative = negative || c[n - 1 - e] < 0.0;
  if (ierr != 0 || negative || n == 0) {
    wrndie(1, "DISGEO", "Embedding failed. Try again with different seed.");
    return false;
  }
  R8* const xyz[3] = {coord.X, coord.Y, coord.Z};
  R8 scale[3] = {0, 0, 0}, eig[3] = {0, 0, 0};
  std::vector<char> inside(static_cast<std::size_t>(natom + 1), 0);
  for (I8 k = 1; k <= n; ++k) inside[index[k - 1]] = 1;
  for (I8 e = 0; e < 3; ++e) {
    for (I8 k = 1; k <= n; ++k) xyz[e][index[k - 1]] = 0.0;
    if (e >= axes) continue;
    R8* v = vect.data() + (n - 1 - e) * n;
    // The sign of an eigenvector is arbitrary; this choice gives the first atom no negative
    // coordinate.
    if (v[0] < 0.0)
      for (I8 k = 0; k < n; ++k) v[k] = -v[k];
    eig[e] = c[n - 1 - e];
    scale[e] = std::sqrt(eig[e]);
    for (I8 k = 1; k <= n; ++k) xyz[e][index[k - 1]] = v[k - 1] * scale[e];
  }
  for (I8 a = 1; a <= natom; ++a) {
    if (inside[a]) continue;
    R8 p[3] = {0, 0, 0};
    for (I8 k = 1; k <= n; ++k) {
      const I8 t = index[k - 1];
      const R8 b1 = whole.at(a, t), b2 = whole.at(t, a);
      const R8 d = std::fabs(b1 - b2) > EQUAL_BOUNDS ? std::min(b1, b2) + ggubfs() * std::fabs(b1 - b2) : b1;
      // The embedded coordinates sum to zero on each axis, which cancels the new atom's own
      // squared radius. On one axis, atoms at 1 and -1 have eigenvalue 2; distances 2 and 4 give w
      // = -3 and -15, so p = (-3 + 15)/4 = 3.
      const R8 w = cnstd.RMSD[t] - d * d;
      // An axis of eigenvalue 0 carries no coordinate: its atoms stay at 0.
      for (I8 e = 0; e < 3; ++e)
        if (eig[e] > 0.0) p[e] += w * xyz[e][t] / (2.0 * eig[e]);
    }
    for (I8 e = 0; e < 3; ++e) xyz[e][a] = p[e];
  }
  R8 sum = 0.0;
  for (I8 k = 1; k <= n; ++k) {
    const I8 a = index[k - 1];
    sum += coord.X[a] * coord.X[a] + coord.Y[a] * coord.Y[a] + coord.Z[a] * coord.Z[a];
  }
  declar_dp("DGSCALE", sum > 0.0 ? std::sqrt(static_cast<R8>(n) / sum) * radius : 0.0);
  // From here RMSD holds eigenvalues in the order of index, not values that belong to those atoms.
  for (I8 k = 1; k <= n; ++k) cnstd.RMSD[index[k - 1]] = c[k - 1];
  return true;
}

}  // namespace qvx
