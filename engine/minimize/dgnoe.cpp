// Distance-geometry bounds from NOE restraints, with the pseudoatom correction
// for restraints between atom sets, and the van der Waals lower bounds with
// the 1-2 and 1-3 partners that are exempt from them.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/energy/param.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/noe/noe.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Turns distance restraints, bond connectivity and repulsion radii into upper and lower bounds on
// atom pairs. The restraint arrays are first gathered into one input record, which is then walked
// restraint by restraint; where a side holds several atoms, its range is widened by each atom's
// distance from the centroid of its set. Separately, the bond list yields a per-atom table of
// bonded and 1-3 partners. That table must exist before the repulsive lower bounds are set, since
// those skip the partners it lists.
struct Centroid {
  R8 x = 0, y = 0, z = 0;
};

Centroid centroid(std::span<const I8> atoms) {
  Centroid c;
  for (const I8 a : atoms) c.x += cnstd.REFX[a], c.y += cnstd.REFY[a], c.z += cnstd.REFZ[a];
  const R8 n = static_cast<R8>(atoms.size());
  return {c.x / n, c.y / n, c.z / n};
}

R8 from_centroid(I8 a, const Centroid& c) {
  const R8 dx = cnstd.REFX[a] - c.x, dy = cnstd.REFY[a] - c.y, dz = cnstd.REFZ[a] - c.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The first atom of either set without reference coordinates, 0 when all have them.
I8 unplaced(std::span<const I8> s1, std::span<const I8> s2) {
  for (const auto s : {s1, s2})
    for (const I8 a : s)
      if (!initia(a, cnstd.REFX, cnstd.REFY, cnstd.REFZ)) return a;
  return 0;
}

void pair_report(I8 a, I8 b, R8 bu, R8 bl, R8 u, R8 l) {
  outln(" Pseudoatom correction applied to atom pair ");
  outln("       " + dg_atom_label(a) + "       " + dg_atom_label(b));
  outln(" distance range before correction: " + fF(bu, 10, 4) + fF(bl, 10, 4));
  outln(" distance range after correction: " + fF(u, 10, 4) + fF(l, 10, 4));
}

// `end` holds running totals, so side a occupies atoms[end[a - 1]] up to but not including
// atoms[end[a]]. With end = {0, 3, 4}, side 1 is the first three atoms and side 2 the fourth.
std::span<const I8> side(const I8* end, const I8* atoms, I8 a) {
  return {atoms + end[a - 1], static_cast<std::size_t>(end[a] - end[a - 1])};
}

// Calls f(outer atom of b2, outer atom of b1) for every ordered pair of
// distinct bonds b1, b2 that share an atom (once when they share both).
template <class F>
void bond_pairs(F&& f) {
  const I8 natom = imtf.NATOM, nbond = imtf.NBOND;
  std::vector<I8> start(static_cast<std::size_t>(natom + 2), 0), inc(static_cast<std::size_t>(2 * nbond));
  // Counts go one slot ahead, so that after the running sum atom a's bonds occupy inc[start[a]] up
  // to inc[start[a + 1]].
  for (I8 k = 1; k <= nbond; ++k) ++start[imtf.BOND1[k] + 1], ++start[imtf.BOND2[k] + 1];
  for (I8 a = 1; a <= natom + 1; ++a) start[a] += start[a - 1];
  // The insertion cursors are a copy because start must survive as the range table for the walk
  // below.
  std::vector<I8> fill(start.begin(), start.end());
  for (I8 k = 1; k <= nbond; ++k) inc[fill[imtf.BOND1[k]]++] = k, inc[fill[imtf.BOND2[k]]++] = k;
  auto other = [](I8 k, I8 x) { return imtf.BOND1[k] == x ? imtf.BOND2[k] : imtf.BOND1[k]; };
  auto touches = [](I8 k, I8 x) { return imtf.BOND1[k] == x || imtf.BOND2[k] == x; };
  for (I8 b1 = 1; b1 <= nbond; ++b1)
    for (const I8 x : {imtf.BOND1[b1], imtf.BOND2[b1]}) {
      const bool second_end = x == imtf.BOND2[b1];
      for (I8 p = start[x]; p < start[x + 1]; ++p) {
        const I8 b2 = inc[p];
        if (b2 == b1) continue;
        if (second_end && touches(b2, imtf.BOND1[b1])) continue;  // met at the first end already
        f(other(b2, x), other(b1, x));
      }
    }
}

}  // namespace

// Returns the record untouched when there are no restraints or no pair table.
DgNoeInput dg_noe_database() {
  DgNoeInput in;
  if (inoe.noenum <= 0 || inoe.altend == 0) return in;
  in.count = inoe.noenum;
  in.distance = noe_distance();
  in.lower = noe_lower_error();
  in.upper = noe_upper_error();
  in.altend = noe_pair_start();
  in.at1end = noe_i_start();
  in.atlst1 = noe_i_atoms();
  in.at2end = noe_j_start();
  in.atlst2 = noe_j_atoms();
  in.cls = noe_class();
  in.partition = noe_partition();
  in.sqoffset = noe.clsqof;
  in.test_set = inoe.cvtest;
  return in;
}

bool dgsetno(DgBounds b, const DgNoeInput& in, bool verbose) {
  bool correction_allowed = true;
  for (I8 o = 1; o <= in.count; ++o) {
    if (in.test_set > 0 && in.partition[o - 1] == in.test_set) continue;
    const I8 first = in.altend[o - 1] + 1, last = in.altend[o];
    // Only a restraint with exactly one pair of atom sets gives bounds. One with several pairs is
    // reported when verbose; one with none is passed over silently.
    if (last != first) {
      if (last > first && verbose) outln(" ambiguous restraint ignored at NOE #" + fI(o, 6));
      continue;
    }
    const R8 d = in.distance[o - 1];
    const R8 base_upper = d + in.upper[o - 1] - in.sqoffset[in.cls[o - 1]];
    const R8 base_lower = d - in.lower[o - 1];
    const auto s1 = side(in.at1end, in.atlst1, first), s2 = side(in.at2end, in.atlst2, first);
    bool correct = correction_allowed && (s1.size() > 1 || s2.size() > 1);
    Centroid c1, c2;
    if (correct) {
      if (verbose) outln(" Pseudoatom correction applied to NOE #" + fI(o, 6));
      if (const I8 a = unplaced(s1, s2); a != 0) {
        outln(" %DGSETNO-WRN: unknown reference coordinates for atom " + dg_atom_label(a));
        outln("               Automatic pseudoatom correction wont be applied.");
        // Clearing both flags switches the correction off for this restraint and all later ones,
        // so the warning appears at most once per call. Ranges already corrected stay as they are.
        correct = correction_allowed = false;
      } else {
        c1 = centroid(s1), c2 = centroid(s2);
      }
    }
    for (const I8 a1 : s1)
      for (const I8 a2 : s2) {
        R8 u = base_upper, l = base_lower;
        if (correct) {
          // A set of one atom is its own centroid and adds nothing. For a base range of 1.8 to
          // 5.0, an atom 1.0 from its centroid paired with a single atom gets 0.8 to 6.0.
          const R8 r = from_centroid(a1, c1) + from_centroid(a2, c2);
          u = base_upper + r, l = std::max(0.0, base_lower - r);
          if (verbose) pair_report(a1, a2, base_upper, base_lower, u, l);
        }
        // Stopping here leaves the bounds tightened by earlier pairs in place.
        if (dg_refuse_negative_upper("DGSETNO", "NOE #" + std::to_string(o), a1, a2, u)) return false;
        b.tighten(a1, a2, u, l);
      }
  }
  return true;
}

// Equals the length of the partner list that dgsetnx builds, repeats included. The chain 1-2-3
// gives 4 entries from its two bonds and 2 from the outer pair, 6 in all.
I8 dgsetnx_count() {
  I8 count = 2 * imtf.NBOND;
  bond_pairs([&](I8, I8) { ++count; });
  return count;
}

DgExclusions dgsetnx() {
  const I8 natom = imtf.NATOM;
  std::vector<I8> first, second;
  for (I8 k = 1; k <= imtf.NBOND; ++k) {
    first.push_back(imtf.BOND1[k]), second.push_back(imtf.BOND2[k]);
    first.push_back(imtf.BOND2[k]), second.push_back(imtf.BOND1[k]);
  }
  bond_pairs([&](I8 a, I8 c) { first.push_back(a), second.push_back(c); });
  // A stable counting sort by the first atom.
  DgExclusions x;
  x.ptr.assign(static_cast<std::size_t>(natom + 1), 0);
  for (const I8 a : first) ++x.ptr[a];
  for (I8 a = 1; a <= natom; ++a) x.ptr[a] += x.ptr[a - 1];
  std::vector<I8> fill(x.ptr.begin(), x.ptr.end() - 1);
  x.partners.resize(first.size());
  // Partners of atom a end up at ptr[a - 1] up to ptr[a], bonded ones before 1-3 ones. For bonds
  // 1-2 and 2-3, ptr is {0, 2, 4, 6} and the partners are 2, 3 | 1, 3 | 2, 1.
  for (std::size_t p = 0; p < first.size(); ++p) x.partners[fill[first[p] - 1]++] = second[p];
  if (wrn_above(4))
    outln(" DGSETNX: found " + fI(static_cast<I8>(first.size()), 6) +
          " exclusions (1--2, 1--3) for repulsive lower bounds.");
  return x;
}

// Handles one row k of the bounds. Here k and j are positions in the bounds matrix, while `index`
// translates them to the atom numbers used by the exclusions and parameters.
void dgsetnn(I8 k, const I8* index, DgBounds b, const DgExclusions& x) {
  const I8 a = index[k - 1];
  std::vector<char> partner(static_cast<std::size_t>(imtf.NATOM + 1), 0);
  for (I8 p = x.ptr[a - 1]; p < x.ptr[a]; ++p) partner[x.partners[p]] = 1;
  const R8 h = nbnd.REPEL > 0 ? nbnd.REPEL : 1.0;
  for (I8 j = 1; j <= b.n; ++j) {
    const I8 atom = index[j - 1];
    if (j == k || partner[atom]) continue;
    const R8 q = h * para.LJRMIN[ljx(imtf.CHEMIDX[a], imtf.CHEMIDX[atom])];
    // The strict test keeps the new lower bound below the upper one, and a larger existing lower
    // bound wins. With q = 2.8, a pair with upper bound 2.5 is left alone, while a range of 2.0 to
    // 5.0 becomes 2.8 to 5.0.
    if (b.upper(j, k) > q) b.set_lower(j, k, std::max(b.lower(j, k), q));
  }
}

}  // namespace qvx
