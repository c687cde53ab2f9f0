#pragma once
// Similarity restraints on B-factors: bond and angle pairs (the squared
// difference over the squared mean sigma of the two atoms) and the NCS term
// (each refinable atom's deviation from the mean over its equivalent atoms).
//
// Atom numbers are 1-based. The atom list is the structure-factor atom list;
// the map gives, per atom, its 1-based position in that list when the atom is
// refinable (fixed flag 0), else 0. Gradients are indexed by list position
// (gradient[k-1] is position k). Only refinable atoms are ever restrained.
#include <vector>

#include "engine/core/types.hpp"

namespace qvx {

// Rebuilds the atom-to-position map from the atom list and the fixed flags.
void xbmap(I8 natom, const I8* atoms, I8 nlist, const I8* fixed, I8* map);

// Pairs (first[i], second[i]) of atoms whose ends are both refinable, as list
// positions, in the order of the input pairs.
struct BPairs {
  std::vector<I8> first;
  std::vector<I8> second;
};
BPairs xbpairs(const I8* ia, const I8* ib, I8 n, const I8* map);

// Adds the energy of the pairs to e and its gradient to grad. B and sigma are
// per atom, indexed by atom number; pairs hold list positions, atoms maps a
// position back to its atom.
void xbpair_energy(R8& e, R8* grad, const BPairs& pairs, const I8* atoms, const R8* b, const R8* sigma);

// NCS term of one group of s sets of m atoms each (set after set in members):
// adds sum d^2/sigb^2 to e and 2d/sigb^2 to grad at each refinable member's
// position, d being its B less the mean over the sets of its equivalents.
// Returns the number of restrained atoms.
I8 bncs2(R8& e, R8* grad, I8 natom, const R8* b, const I8* fixed, I8* map, const I8* atoms, I8 nlist,
         I8 m, I8 s, const I8* members, R8 sigb);

}  // namespace qvx
