/*
 * Turns the dense points of a map into a graph of nodes and cuts it down to thin chains. xskidnode
 * collects the points, xskdensort renumbers them by density and xskidneighbor links them to their
 * face neighbours; xskthin then removes nodes whose loss splits no chain, and xskprune removes
 * short chains. That order matters, since the neighbour lists hold node numbers and the last two
 * passes share the removed marks. Both test connections with one depth-first walk that keeps its
 * own bounded stack.
 */
#include <algorithm>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/sort.hpp"
#include "engine/core/symbols.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/grid_image.hpp"
#include "engine/xray/maps/map_eval.hpp"
#include "engine/xray/maps/skeleton.hpp"

namespace qvx {

namespace {

// Node numbers start at 1, which leaves 0 free to mean no node, while the arrays start at 0.
std::size_t at(I8 i) { return static_cast<std::size_t>(i - 1); }

// One walk of xsksearch (visit marks) or xskdestroy (removed marks).
// Destroy follows the path its search took: the nodes it meets are exactly
// the ones the search visited, so the same stack bound holds.
template <class Seen, class Mark>
bool walk(SkeletonGraph& g, I8 start, I8 mxsd, Seen seen, Mark mark) {
  g.stack.clear();
  if (g.nnb[at(start)] == 0) {
    mark(start);
    return true;
  }
  I8 cur = start;
  for (;;) {
    if (!seen(cur)) mark(cur);
    // Counting stops at two: the first open neighbour is followed at once, and a second only shows
    // that this node must be returned to.
    I8 open = 0, first = 0;
    for (I8 k = 0; k < g.nnb[at(cur)] && open < 2; ++k) {
      const I8 j = g.nb[at(cur) * 6 + static_cast<std::size_t>(k)];
      if (seen(j) || g.removed[at(j)]) continue;
      if (open++ == 0) first = j;
    }
    if (open == 0) {
      // At a dead end the walk goes back to the latest branching node and scans its neighbours
      // afresh, since some may have been reached by another way meanwhile.
      if (g.stack.empty()) return true;
      cur = g.stack.back();
      g.stack.pop_back();
      continue;
    }
    // Only branching nodes are stacked, so an unbranched chain needs no stack however long it is.
    if (open >= 2 && (g.stack.empty() || g.stack.back() != cur)) {
      g.stack.push_back(cur);
      // The push that brings the stack to mxsd entries already fails: with mxsd 3, two waiting
      // branches pass and a third stops the walk with its marks incomplete.
      if (static_cast<I8>(g.stack.size()) >= mxsd) {
        wrndie(-5, "XSKEleton", "MaXSearchDepth too small.");
        return false;
      }
    }
    cur = first;
  }
}

// Removes the whole chain around start; the removed marks serve as the visit marks too, so no
// epoch is used up.
bool xskdestroy(SkeletonGraph& g, I8 start, I8 mxsd) {
  return walk(
      g, start, mxsd, [&](I8 i) { return g.removed[at(i)] != 0; }, [&](I8 i) { g.removed[at(i)] = 1; });
}

void put(I8 unit, const std::string& line) { unitln(unit, line); }

std::string chains(I8 m, I8 len, const char* many, const char* one) {
  return fI(m, 6) + (m == 1 ? " chain  with " : " chains with ") + fI(len, 3) + (m == 1 ? one : many);
}

}  // namespace

bool xsksearch(SkeletonGraph& g, I8 start, I8 mxsd, I8& count) {
  // A new epoch makes the marks of earlier searches stale without clearing seen. A node was
  // reached by the latest search exactly when its mark equals epoch, which xskthin relies on.
  const I8 e = ++g.epoch;
  count = 0;
  return walk(
      g, start, mxsd, [&](I8 i) { return g.seen[at(i)] == e; },
      [&](I8 i) {
        g.seen[at(i)] = e;
        ++count;
      });
}

bool xskidnode(const SkeletonSettings& s, const R4* map, I8 unit, SkeletonGraph& g) {
  // With 1000 brick points and mxnf 4 the graph may hold 250 nodes; one more qualifying point
  // makes the call fail.
  const I8 cap = ixcryst.brick_points / s.mxnf;
  const I8* lo = ixcryst.brick_low;
  const I8* hi = ixcryst.brick_high;
  g = SkeletonGraph{};
  for (I8 a = lo[0]; a <= hi[0]; ++a)
    for (I8 b = lo[1]; b <= hi[1]; ++b)
      for (I8 c = lo[2]; c <= hi[2]; ++c) {
        const std::size_t k = static_cast<std::size_t>(brick_index(a, b, c));
        // Written as a negated comparison so that a density that is not a number is rejected too.
        if (!(static_cast<R8>(map[k]) > s.minden) || s.sele[k] != 1) continue;
        if (g.n() == cap) {
          outln("Too many nodes!  Adjust parameters.");
          wrndie(-5, "XSKEleton", "Too many nodes.");
          return false;
        }
        g.a.push_back(a), g.b.push_back(b), g.c.push_back(c);
      }
  const I8 n = g.n();
  put(unit, fI(n, 6) + " nodes were identified.");
  declar_dp("NUMNODES", static_cast<R8>(n));
  g.nnb.assign(static_cast<std::size_t>(n), 0);
  // Each node owns six slots, so node 3 has entries 12 to 17; nnb tells how many of them are
  // filled.
  g.nb.assign(static_cast<std::size_t>(6 * n), 0);
  g.removed.assign(static_cast<std::size_t>(n), 0);
  g.seen.assign(static_cast<std::size_t>(n), 0);
  return true;
}

// Only the coordinates are permuted, so this must run before xskidneighbor stores node numbers.
// The resulting order decides which nodes xskthin tries first.
void xskdensort(const R4* map, SkeletonGraph& g) {
  const I8 n = g.n();
  std::vector<R8> v(static_cast<std::size_t>(n) + 1);
  std::vector<I8> perm(v.size());
  for (I8 i = 1; i <= n; ++i)
    v[static_cast<std::size_t>(i)] = map[brick_index(g.a[at(i)], g.b[at(i)], g.c[at(i)])];
  sortp(n, perm.data(), ordrrr(v.data()));
  // The moves read from a copy, because a slot may be overwritten before its old coordinates have
  // been used.
  const SkeletonGraph old = g;
  for (I8 i = 1; i <= n; ++i) {
    const std::size_t j = at(perm[static_cast<std::size_t>(i)]);
    g.a[at(i)] = old.a[j], g.b[at(i)] = old.b[j], g.c[at(i)] = old.c[j];
  }
}

bool xskidneighbor(SkeletonGraph& g) {
  const GridBrick gb = grid_brick();
  // Finds a node from its brick offset; 0 marks a point that is not a node.
  std::vector<I8> index(static_cast<std::size_t>(ixcryst.brick_points), 0);
  for (I8 i = 1; i <= g.n(); ++i) index[static_cast<std::size_t>(brick_index(g.a[at(i)], g.b[at(i)], g.c[at(i)]))] = i;
  static constexpr int STEP[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (I8 i = 1; i <= g.n(); ++i)
    for (const auto& d : STEP) {
      const I8 q[3] = {g.a[at(i)] + d[0], g.b[at(i)] + d[1], g.c[at(i)] + d[2]};
      // A step may leave the brick, so the point is carried back by symmetry and chains continue
      // across the brick's faces. Two steps can land on the same node, which is then listed twice.
      const I8 off = carry_to_asu(gb, ixcryst.sym_op, ixcryst.sym_count, q);
      if (off < 0) {
        wrndie(-5, "XSKELeton", "Internal error no. 2");
        return false;
      }
      if (const I8 j = index[static_cast<std::size_t>(off)]; j != 0) g.nb[at(i) * 6 + static_cast<std::size_t>(g.nnb[at(i)]++)] = j;
    }
  return true;
}

bool xskthin(const SkeletonSettings& s, const R4* map, I8 unit, SkeletonGraph& g, I8& removed) {
  std::fill(g.removed.begin(), g.removed.end(), 0);
  removed = 0;
  for (I8 i = 1; i <= g.n(); ++i) {
    const R8 d = map[brick_index(g.a[at(i)], g.b[at(i)], g.c[at(i)])];
    // Nodes at or above maxden are kept whatever their place in the graph.
    if (!(d < s.maxden)) continue;
    I8 open = 0, start = 0;
    const I8* nb = &g.nb[at(i) * 6];
    for (I8 k = 0; k < g.nnb[at(i)] && open < 2; ++k)
      if (!g.removed[at(nb[k])]) ++open, start = nb[k];
    // The node is taken out on trial before the search, which would otherwise pass through it and
    // find its neighbours joined.
    g.removed[at(i)] = 1;
    // With fewer than two neighbours left the node is a chain end or stands alone, and it goes
    // only if its density is at most epden.
    bool stays = d <= s.epden;
    if (open >= 2) {
      I8 count = 0;
      if (!xsksearch(g, start, s.mxsd, count)) return false;
      stays = true;
      // The removal holds only if the search reached every remaining neighbour. In a ring 1-2-3-4,
      // taking out 1 leaves 2 and 4 joined through 3, so it goes; in a row 1-2-3, taking out 2
      // parts 1 from 3, so it is put back.
      for (I8 k = 0; k < g.nnb[at(i)]; ++k)
        if (!g.removed[at(nb[k])] && g.seen[at(nb[k])] != g.epoch) stays = false;
    }
    if (stays) ++removed;
    else g.removed[at(i)] = 0;
  }
  put(unit, fI(removed, 6) + " nodes were removed during thinning.");
  put(unit, fI(g.n() - removed, 6) + " nodes remain after thinning.");
  declar_dp("THINNODES", static_cast<R8>(g.n() - removed));
  return true;
}

bool xskprune(const SkeletonSettings& s, I8 unit, I8 thinned, SkeletonGraph& g) {
  const I8 mags = std::max<I8>(s.mags, 0);
  std::vector<I8> pruned(static_cast<std::size_t>(mags) + 1, 0), remain(pruned.size(), 0);
  I8 largest = 0;
  for (I8 i = 1; i <= g.n(); ++i) {
    if (g.removed[at(i)]) continue;
    I8 len = 0;
    if (!xsksearch(g, i, s.mxsd, len)) return false;
    if (timer.wrnlev > 9) outln("Chain about node#" + fI(i, 5) + " was of length " + fI(len, 5));
    // Pruned chains count here as well, but a kept chain has at least ming nodes and so is longer
    // than any pruned one.
    largest = std::max(largest, len);
    // A chain longer than the tallies is left out of them, never counted past their end.
    const bool tallied = len <= mags;
    // A short chain is destroyed when first met, so pruned counts it once. A kept chain is
    // measured again from each of its nodes, so remain grows by len for each chain.
    if (len < s.ming) {
      if (!xskdestroy(g, i, s.mxsd)) return false;
      if (tallied) ++pruned[static_cast<std::size_t>(len)];
    } else if (tallied) {
      ++remain[static_cast<std::size_t>(len)];
    }
  }
  const I8 isolated = mags >= 1 ? pruned[1] : 0;
  if (isolated >= 2) put(unit, fI(isolated, 6) + " isolated nodes were pruned.");
  if (isolated == 1) put(unit, "     1 isolated node was pruned.");
  I8 total = isolated;
  for (I8 len = 2; len <= std::min(mags, s.ming - 1); ++len) {
    const I8 t = pruned[static_cast<std::size_t>(len)];
    total += len * t;
    if (t >= 1) put(unit, chains(t, len, " nodes each were pruned.", " nodes was pruned."));
  }
  // Lengths start at 1: a MINGraph of 0 or below must not divide by a zero length.
  for (I8 len = std::max<I8>(1, std::min(s.ming, mags)); len <= mags; ++len) {
    // Two kept chains of 12 nodes leave 24 in remain[12], and 24 / 12 gives back 2 chains.
    const I8 m = remain[static_cast<std::size_t>(len)] / len;
    if (m >= 1) put(unit, chains(m, len, " nodes each remain.", " nodes remains."));
  }
  put(unit, "A total of " + fI(total, 5) + " nodes were removed during pruning.");
  // The two counts never overlap, because the loop above skips the nodes that thinning removed.
  if (total + thinned == g.n()) {
    outln("WARNING:  all nodes were removed, and none remain.");
    outln("Try adjusting parameters.");
    wrndie(-5, "XSKEleton", "Density map will be featureless.");
  }
  const I8 left = g.n() - total - thinned;
  const R4 pct = left > 0 ? static_cast<R4>(100 * largest) / static_cast<R4>(left) : 0.0f;
  put(unit, "The largest chain has" + fI(largest, 6) + " nodes," + fF(pct, 5, 1) + "% of the" + fI(left, 6) +
                " remaining nodes");
  declar_dp("PRUNENODES", static_cast<R8>(left));
  declar_dp("BIGCHAIN", static_cast<R8>(largest));
  return true;
}

}  // namespace qvx
