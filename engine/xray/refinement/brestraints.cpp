// B-factor similarity restraints: lists, energy and gradient.
#include "engine/xray/refinement/brestraints.hpp"

#include <algorithm>

namespace qvx {

// Clearing first drops entries left from an earlier list. If an atom is listed twice, the later
// position overwrites the earlier one.
void xbmap(I8 natom, const I8* atoms, I8 nlist, const I8* fixed, I8* map) {
  std::fill(map, map + natom, I8{0});
  for (I8 k = 1; k <= nlist; ++k) {
    const I8 a = atoms[k - 1];
    if (fixed[a - 1] == 0) map[a - 1] = k;
  }
}

BPairs xbpairs(const I8* ia, const I8* ib, I8 n, const I8* map) {
  BPairs p;
  for (I8 i = 0; i < n; ++i) {
    const I8 ka = map[ia[i] - 1];
    const I8 kb = map[ib[i] - 1];
    // One fixed end drops the whole pair, so its refinable partner feels no pull from that
    // neighbour.
    if (ka != 0 && kb != 0) {
      p.first.push_back(ka);
      p.second.push_back(kb);
    }
  }
  return p;
}

void xbpair_energy(R8& e, R8* grad, const BPairs& pairs, const I8* atoms, const R8* b, const R8* sigma) {
  for (std::size_t i = 0; i < pairs.first.size(); ++i) {
    const I8 ka = pairs.first[i];
    const I8 kb = pairs.second[i];
    const I8 a = atoms[ka - 1];
    const I8 c = atoms[kb - 1];
    const R8 sum = sigma[a - 1] + sigma[c - 1];
    const R8 d = b[a - 1] - b[c - 1];
    // The 4 turns the sum of sigmas into their mean: with sigmas 1 and 2 and d = 3, e grows by
    // 36/9 = 4, which is (3/1.5)^2.
    e += 4.0 * d * d / (sum * sum);
    const R8 g = 8.0 * d / (sum * sum);
    grad[ka - 1] += g;
    grad[kb - 1] -= g;
  }
}

I8 bncs2(R8& e, R8* grad, I8 natom, const R8* b, const I8* fixed, I8* map, const I8* atoms, I8 nlist,
         I8 m, I8 s, const I8* members, R8 sigb) {
  // Runs before the test of m, so the caller's map is rebuilt even for an empty group.
  xbmap(natom, atoms, nlist, fixed, map);
  if (m < 1) return 0;
  // The mean takes every equivalent atom, refinable or not; its dependence on
  // the refined B is left out of the gradient.
  std::vector<R8> avg(static_cast<std::size_t>(m), 0.0);
  for (I8 set = 0; set < s; ++set)
    for (I8 j = 0; j < m; ++j) avg[j] += b[members[set * m + j] - 1];
  for (R8& v : avg) v /= static_cast<R8>(s);
  I8 count = 0;
  const R8 s2 = sigb * sigb;
  for (I8 set = 0; set < s; ++set) {
    for (I8 j = 0; j < m; ++j) {
      const I8 a = members[set * m + j];
      const I8 k = map[a - 1];
      // A fixed or unlisted atom has already counted in the mean, but adds no energy, gradient or
      // count.
      if (k == 0) continue;
      const R8 d = b[a - 1] - avg[j];
      e += d * d / s2;
      grad[k - 1] += 2.0 * d / s2;
      ++count;
    }
  }
  return count;
}

}  // namespace qvx
