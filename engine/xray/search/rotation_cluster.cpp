/*
 * Ranks the peaks of a rotation search, groups the best nlist into clusters and reports them.
 * rfclus takes the work arrays from the heap and passes them as 1-based views to rfclu2, which
 * sorts the peaks, builds a matrix for each listed one, clusters them, and sorts the ranks by
 * cluster for the two listings. Later steps address a peak by its rank, and order leads from the
 * rank to the caller's arrays, so the first sort has to precede the rest.
 */
#include "engine/xray/search/rotation_cluster.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/sort.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/rotations.hpp"

namespace qvx {

namespace {

// Work arrays of one call, 1-based views of heap arrays.
struct Work {
  I8* order;      // sort index over all peaks
  R8* mat;        // matrix of each listed peak, 9 per peak
  R8* moved;      // the same under the operator pair under test
  I8* cluster;    // rank of the cluster's head
  I8* out;        // output order
  I8* near;       // within EPSIlon of the head under the pair under test
  I8* dup;        // a duplicate of some head
  I8* s1;         // the pair under which the peak joined its cluster
  I8* s2;
};

struct Call {
  R8 epsilon;
  const RotationPeaks& peaks;
  I8 nlist;
  std::string_view mode;
  bool self;
  const RotationLimits& limits;
  const RotationSymmetry& sym;
};

// Below this squared distance a peak repeats its head (1E-4 in single precision).
constexpr R8 DUPLICATE_D2 = 9.999999747378752E-5;

// w.mat points one element before the array, so matrix 1 starts at w.mat[1] and matrix 2 at
// w.mat[10].
R8* matrix(const Work& w, I8 i) { return w.mat + 9 * (i - 1) + 1; }
I8 input_index(const Work& w, I8 rank) { return w.order[rank] - 1; }
R8 value(const Call& c, const Work& w, I8 rank) { return -c.peaks.rf[input_index(w, rank)]; }

// For two rotation matrices this sum is 8 sin^2(x/2), with x the angle of the rotation between
// them, so it cannot exceed 8. An EPSIlon of 0.25 thus admits peaks up to about 10.1 degrees
// apart, and DUPLICATE_D2 is reached at about 0.4 degrees.
R8 d2(const R8* a, const R8* b) {
  R8 s = 0;
  for (int e = 0; e < 9; ++e) s += (a[e] - b[e]) * (a[e] - b[e]);
  return s;
}

void matrices(const Call& c, const Work& w) {
  for (I8 i = 1; i <= c.nlist; ++i) {
    const I8 n = input_index(w, i);
    // Each peak starts as its own head; cluster[i] == i is how cluster() recognizes one.
    w.cluster[i] = i;
    w.dup[i] = 0;
    // A head keeps the pair 1,1, which clustered_list prints without brackets.
    w.s1[i] = w.s2[i] = 1;
    R8* u = matrix(w, i);
    for (int e = 0; e < 9; ++e) u[e] = e % 4 == 0 ? 1.0 : 0.0;
    R8 t1 = c.peaks.t1[n], t2 = c.peaks.t2[n], t3 = c.peaks.t3[n], q[4], axis[3];
    rotmat(u, t1, t2, t3, q, axis, c.mode);
  }
}

// Heads in rank order; a peak joins the first head it lies near under the
// first such pair, not the nearest one.
void cluster(const Call& c, const Work& w, const std::vector<RotationPair>& pairs) {
  const R8 eps2 = c.epsilon * c.epsilon;
  for (I8 j = 1; j <= c.nlist; ++j) {
    // A peak that has joined an earlier head cannot lead a cluster. Only ranks above j are changed
    // below, so the entries up to j are final.
    if (w.cluster[j] != j) continue;
    const R8* head = matrix(w, j);
    for (const RotationPair& p : pairs) {
      for (I8 k = j + 1; k <= c.nlist; ++k) {
        R8 tmp[9];
        R8* moved = w.moved + 9 * (k - 1) + 1;
        mul3(p.left, matrix(w, k), tmp);
        mul3(tmp, p.right, moved);
        const R8 d = d2(moved, head);
        // Set even when the peak already belongs to another head, and under whichever pair brings
        // it this close.
        if (d < DUPLICATE_D2) w.dup[k] = 1;
        w.near[k] = d < eps2;
      }
      // near holds the result for this pair only, so joining has to happen before the next pair
      // overwrites it.
      for (I8 k = j + 1; k <= c.nlist; ++k)
        if (w.near[k] && w.cluster[k] == k) {
          w.cluster[k] = j;
          w.s1[k] = p.s1;
          w.s2[k] = p.s2;
        }
    }
  }
}

bool euler_like(std::string_view mode) { return mode == "EULE" || mode == "LATT"; }

// In LATT mode the Eulerian angles are shown in place of theta+ and theta-.
void shown(std::string_view mode, R8 (&a)[3]) {
  if (mode != "LATT") return;
  const R8 plus = a[0], minus = a[2];
  // The 3600 keeps the argument of fmod positive, and the extra 0.000001 turns a rounded result
  // just under 360 into about 0. Theta+ 100 and theta- 140 give theta1 = 120 and theta3 = -20,
  // shown as 340.
  a[0] = std::fmod((plus + minus) / 2 + 3600.000001, 360.0);
  a[2] = std::fmod((plus - minus) / 2 + 3600.000001, 360.0);
}

std::string angles(const R8 (&a)[3]) { return fF(a[0], 8, 3) + fF(a[1], 8, 3) + fF(a[2], 8, 3); }

void column_heads(std::string_view mode) {
  if (euler_like(mode)) outln("     no.  priority     theta1, theta2, theta3          RF");
  else if (mode == "SPHE") outln("     no.  priority     psi,    phi,    kappa           RF");
  outln(" ===========================================================");
}

void clustered_list(const Call& c, const Work& w) {
  outln(" Clustered list (EPSIlon=" + fF(c.epsilon, 5, 2) + ") of first " + fI(c.nlist, 6) + " highest peaks");
  outln(" (the [] indicate a symmetry operation)");
  column_heads(c.mode);
  I8 priority = 1;
  for (I8 n = 1; n <= c.nlist; ++n) {
    const I8 i = w.out[n];
    // out is sorted by cluster number, which is the rank of the head, so clusters are contiguous
    // and come best head first; a change of number starts a new priority.
    if (n > 1 && w.cluster[i] != w.cluster[w.out[n - 1]]) {
      ++priority;
      outln(" ");
    }
    const I8 in = input_index(w, i);
    R8 t[3] = {c.peaks.t1[in], c.peaks.t2[in], c.peaks.t3[in]};
    shown(c.mode, t);
    const std::string tail = angles(t) + ")    " + fF(value(c, w, i), 8, 4);
    const std::string lead = " " + fI(i, 6) + " " + fI(priority, 6);
    // A peak that joined under another pair is printed with that pair even if marked dup; one
    // under pair 1,1 is left out of the list when marked.
    if (w.s1[i] != 1 || w.s2[i] != 1)
      outln(lead + " [" + fI(w.s1[i], 3) + "," + fI(w.s2[i], 3) + "] (" + tail);
    else if (!w.dup[i])
      outln(lead + "           (" + tail);
  }
}

std::string symbol_name(std::string_view prefix, std::string_view suffix, I8 p) {
  std::string name = std::string(prefix) + std::string(suffix) + std::to_string(p);
  if (name.size() > 256) name.resize(256);
  return name;
}

void publish_head(std::string_view prefix, std::string_view mode, I8 p, R8 rf, const R8 (&a)[3]) {
  static constexpr std::string_view euler[] = {"_THETA1_", "_THETA2_", "_THETA3_"};
  static constexpr std::string_view polar[] = {"_PSI_", "_PHI_", "_KAPPA_"};
  const std::string_view* names = euler_like(mode) ? euler : mode == "SPHE" ? polar : nullptr;
  if (!names) return;
  declar_dp(symbol_name(prefix, "_RFVALUE_", p), rf);
  for (int k = 0; k < 3; ++k) declar_dp(symbol_name(prefix, names[k], p), a[k]);
}

void head_list(const Call& c, const Work& w, I8 unit, std::string_view prefix, bool publish) {
  outln(" List of the highest peaks of the clusters (EPSIlon=" + fF(c.epsilon, 5, 2) + ")");
  column_heads(c.mode);
  bool write_ok = true;
  if (unit > 0) {
    if (euler_like(c.mode))
      write_ok = uwrite_line(unit, " ! index, theta1, theta2, theta3, RF-function (EPSIlon=" + fF(c.epsilon, 5, 2) + ")");
    else if (c.mode == "SPHE")
      write_ok = uwrite_line(unit, " ! index, psi, phi, kappa, RF-function (" + fF(c.epsilon, 5, 2) + ")");
  }
  I8 priority = 0;
  for (I8 n = 1; n <= c.nlist; ++n) {
    const I8 i = w.out[n];
    // The first entry of a run stands for its cluster, so sortp has to leave equal keys in rank
    // order for it to be the head.
    if (n > 1 && w.cluster[i] == w.cluster[w.out[n - 1]]) continue;
    ++priority;
    const I8 in = input_index(w, i);
    R8 t[3] = {c.peaks.t1[in], c.peaks.t2[in], c.peaks.t3[in]};
    const RotationLimits& l = c.limits;
    // The reduction works on angles in the search's own convention, so it must come before shown
    // turns LATT angles into Eulerian ones.
    rotasy(c.self, c.mode, t[0], t[1], t[2], l.t1min, l.t1max, l.t2min, l.t2max, l.t3min, l.t3max, c.sym);
    shown(c.mode, t);
    const std::string a = angles(t);
    const R8 rf = value(c, w, i);
    outln(" " + fI(i, 6) + " " + fI(priority, 6) + "       (" + a + ")    " + fF(rf, 8, 4));
    // After a failed write no further line is tried, but the listing and the symbols go on to the
    // last head; the error is raised after the loop.
    if (unit > 0 && write_ok) write_ok = uwrite_line(unit, " " + fI(i, 6) + "  " + a + "  " + fF(rf, 8, 4));
    if (publish) publish_head(prefix, c.mode, priority, rf, t);
  }
  if (!write_ok) wrndie(-5, "RFCLUS", "error writing the rotation peak list file");
  if (publish) declar_dp(std::string(prefix) + "_NLIST", static_cast<R8>(priority));
}

void rfclu2(const Call& c, const Work& w, I8 unit, std::string_view prefix, bool publish) {
  if (c.peaks.npeak > 0) sortp(c.peaks.npeak, w.order, ordrrr(c.peaks.rf - 1));
  declar_dp("RESULT", c.peaks.npeak > 0 ? value(c, w, 1) : 0.0);
  matrices(c, w);
  cluster(c, w, rotation_pairs(c.sym, c.self));
  sortp(c.nlist, w.out, order(w.cluster, 1));
  clustered_list(c, w);
  head_list(c, w, unit, prefix, publish);
}

}  // namespace

void rfclus(I8 unit, R8 epsilon, const RotationPeaks& peaks, I8 nlist, std::string_view mode, bool /*debug*/,
            bool self, const RotationLimits& limits, std::string_view symbol, I8 symbol_length,
            const RotationSymmetry& sym) {
  mode = mode.substr(0, std::min<std::size_t>(4, mode.size()));
  const std::size_t used = static_cast<std::size_t>(std::max<I8>(0, symbol_length));
  const std::string_view prefix = symbol.substr(0, std::min(used, symbol.size()));
  const bool publish = symbol.find_first_not_of(' ') != std::string_view::npos;
  const BlockGrowth ints = {-1, integ4(nlist)}, mats = {-1, ireal8(9 * nlist)}, flags = {-1, ilogic(nlist)};
  // Lists the nine blocks in the order and sizes of the allhp calls below; a change to a work
  // array has to be made here, there and in the frehp calls.
  const BlockGrowth blocks[] = {{-1, integ4(peaks.npeak)}, mats, mats, ints, ints, flags, flags, ints, ints};
  grant_growth(blocks, "ALLHP");
  I8 p_order = allhp(integ4(peaks.npeak));
  I8 p_mat = allhp(ireal8(9 * nlist));
  I8 p_moved = allhp(ireal8(9 * nlist));
  I8 p_cluster = allhp(integ4(nlist));
  I8 p_out = allhp(integ4(nlist));
  I8 p_near = allhp(ilogic(nlist));
  I8 p_dup = allhp(ilogic(nlist));
  I8 p_s1 = allhp(integ4(nlist));
  I8 p_s2 = allhp(integ4(nlist));
  // The initializers follow the member order of Work. Taking 1 off each address makes index 1 the
  // first element.
  const Work w{hp<I8>(p_order) - 1, hp<R8>(p_mat) - 1, hp<R8>(p_moved) - 1, hp<I8>(p_cluster) - 1,
               hp<I8>(p_out) - 1,   hp<I8>(p_near) - 1, hp<I8>(p_dup) - 1,   hp<I8>(p_s1) - 1,
               hp<I8>(p_s2) - 1};
  rfclu2({epsilon, peaks, nlist, mode, self, limits, sym}, w, unit, prefix, publish);
  frehp(p_s2, integ4(nlist));
  frehp(p_s1, integ4(nlist));
  frehp(p_dup, ilogic(nlist));
  frehp(p_near, ilogic(nlist));
  frehp(p_out, integ4(nlist));
  frehp(p_cluster, integ4(nlist));
  frehp(p_moved, ireal8(9 * nlist));
  frehp(p_mat, ireal8(9 * nlist));
  frehp(p_order, integ4(peaks.npeak));
}

}  // namespace qvx
