#pragma once
// Metric-matrix distance geometry: the bounds store with its file, the MMDG
// statement, the bound set-up from the covalent geometry, NOE and dihedral
// restraints and rigid groups, the van der Waals lower bounds, and bound
// smoothing by shortest paths.
//
// A bounds matrix over n positions (all atoms, or a substructure in ascending
// atom order) is n*n single-precision reals stored by columns: element (r, c)
// at (r-1) + (c-1)n. For positions i < j the upper bound U(i,j) is element
// (i, j) and the lower bound L(i,j) element (j, i); the diagonal is 0. An
// upper bound of 1e10 means "no upper bound", a lower bound of 0 "no lower
// bound". Every computation reads elements into double precision and stores
// results back in single precision.
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/types.hpp"

namespace qvx {

inline constexpr R8 DG_NO_UPPER = 1.0e10;
// Tests of a bound that is set, on the single-precision value in double precision.
inline bool dg_upper_set(R8 u) { return u < 9.999999e9; }
inline bool dg_lower_set(R8 l) { return l > 0.0001; }

// A view of a bounds matrix; positions are numbered from 1.
struct DgBounds {
  R4* m = nullptr;
  I8 n = 0;
  R4& at(I8 r, I8 c) const { return m[(r - 1) + (c - 1) * n]; }
  // Symmetric: upper(j, i) is upper(i, j).
  R8 upper(I8 i, I8 j) const { return i < j ? at(i, j) : at(j, i); }
  R8 lower(I8 i, I8 j) const { return i < j ? at(j, i) : at(i, j); }
  void set_upper(I8 i, I8 j, R8 u) const { (i < j ? at(i, j) : at(j, i)) = static_cast<R4>(u); }
  void set_lower(I8 i, I8 j, R8 l) const { (i < j ? at(j, i) : at(i, j)) = static_cast<R4>(l); }
  // U(a,b) = min(U(a,b), u), L(a,b) = max(L(a,b), l); nothing for a = b.
  void tighten(I8 a, I8 b, R8 u, R8 l) const;
  // 0 on the diagonal, no upper and no lower bounds elsewhere.
  void fresh() const;
};

// ---- the bounds store ------------------------------------------------------------------
struct Mmdgc {
  I8 matrix = 0;  // heap pointer of the stored matrix (NATOM squared reals); 0: none
  I8 size = 0;    // its elements, NATOM squared; 0: none
  I8 nselected = 0;   // atoms of the DG energy term
  I8 selection = 0;   // heap pointer of their ascending list
  I8 sellength = 0;   // allocated length of that list; 0: none
  I8 exponent = 2;    // EXPOnent of the DG energy term
  // 0: no van der Waals lower bounds wanted; -1: wanted, not yet added; 1: added.
  I8 vdwstate = 0;
};
struct Mmdgd {
  R8 scale = 1.0;  // SCALe of the DG energy term
};
extern Mmdgc mmdgc;
extern Mmdgd mmdgd;

void dginit();
// Releases the stored matrix; n = 0 also releases the DG energy selection, n
// >= 1 allocates a new stored matrix of n elements (contents undefined).
void dgresz(I8 n);
bool dg_has_bounds();
// The stored matrix as a view over NATOM positions.
DgBounds dg_stored_bounds();
// Records 2..N+2 of the bounds file (record 1, N*N, is the caller's); false on
// a write error.
bool dgwrit(I8 unit, I8 n, const R4* matrix, I8 vdwstate);
// Reads records 2..N+2 into matrix and vdwstate; false when a record is
// missing or of the wrong length (matrix may then be partly written).
bool dgread(I8 unit, I8 n, R4* matrix, I8& vdwstate);

// Rigid groups of one MMDG statement: group g owns list[ptr[g]-1 .. ptr[g+1]-2]
// (ptr[1] = 1); accuracies in A, non-negative.
struct DgGroups {
  I8 count = 0;
  std::vector<I8> ptr;   // 1..natom+1
  std::vector<I8> list;  // capacity 10 * natom
  std::vector<R8> accuracy;  // 1..natom
  explicit DgGroups(I8 natom)
      : ptr(static_cast<std::size_t>(natom + 2), 0), list(static_cast<std::size_t>(10 * natom)),
        accuracy(static_cast<std::size_t>(natom + 1), 0.0) {}
};
// Appends the s atoms of sel as one group of accuracy |a|; reports and drops a
// group beyond natom groups or beyond the list's capacity.
void dggroup(const I8* sel, I8 s, R8 a, I8 natom, DgGroups& g);

// The MMDG statement.
void mmdg();

// ---- bound set-up ----------------------------------------------------------------------
// Covalent bounds from the switched-on bonded terms; reference "PARA" uses the
// atom-based values, any other word the reference coordinates. Accuracies:
// bacc in A, the others in radians, all non-negative. False, after a level
// -5 report, at the first bond whose upper bound from the parameters is below
// 0; the bounds are then partly set.
bool dgseten(DgBounds b, R8 bacc, R8 tacc, R8 pacc, R8 iacc, std::string_view reference);
// A distance cannot be below 0: an upper bound there is a cycle of negative
// length for the shortest-path smoothing, which would then never end. True,
// after a level -5 report under routine naming the source ("NOE #1"), the
// pair and the bound, when u is below 0.
bool dg_refuse_negative_upper(std::string_view routine, std::string_view source, I8 a1, I8 a2, R8 u);
// Range of the 1-4 distance of the chain 1-2-3-4 for dihedral angles p1, p2;
// largest 1e10 and smallest 0 (which tighten nothing) when a neighbouring
// bound is not set or no combination of bounds makes a chain.
struct Dg14Range {
  R8 largest, smallest;
};
Dg14Range dgdis14(DgBounds b, I8 a1, I8 a2, I8 a3, I8 a4, R8 p1, R8 p2);
// The same from the cosines of the two angles.
Dg14Range dg14cos(DgBounds b, I8 a1, I8 a2, I8 a3, I8 a4, R8 cos1, R8 cos2);
// The bond-chain step: the 1-4 pair of every chain of three bonds gets its cis
// and trans range.
void dg_bond_chains(DgBounds b);
// Bounds of the n dihedral-angle restraints (atoms, centre and range in radians).
void dgsetdh(DgBounds b, I8 n, const I8* i1, const I8* i2, const I8* i3, const I8* i4, const R8* centre,
             const R8* range);
void dgsetrg(DgBounds b, const DgGroups& g);

// NOE restraints as distance geometry reads them: restraint o (from 1) owns
// the alternatives altend[o-1]+1 .. altend[o]; alternative a the atoms
// atlst1[at1end[a-1] .. at1end[a]-1] and likewise on the second side.
// sqoffset is indexed by class number.
struct DgNoeInput {
  I8 count = 0;
  const R8 *distance = nullptr, *lower = nullptr, *upper = nullptr;
  const I8 *altend = nullptr, *at1end = nullptr, *atlst1 = nullptr, *at2end = nullptr, *atlst2 = nullptr;
  const I8 *cls = nullptr, *partition = nullptr;
  const R8* sqoffset = nullptr;
  I8 test_set = 0;
};
// The NOE restraint database in that form (count 0 when it holds none).
DgNoeInput dg_noe_database();
// False, after a level -5 report, at the first pair whose upper bound (after
// the pseudoatom correction) is below 0; the bounds are then partly set.
bool dgsetno(DgBounds b, const DgNoeInput& in, bool verbose);

// Exclusion partners of the van der Waals lower bounds: the 1-2 and 1-3
// partners of atom a are partners[ptr[a-1] .. ptr[a]-1] (ptr[0] = 0).
struct DgExclusions {
  std::vector<I8> ptr;
  std::vector<I8> partners;
};
I8 dgsetnx_count();
DgExclusions dgsetnx();
// Van der Waals lower bounds of position k of an n-position matrix whose
// position p stands for atom index[p-1]. The Lennard-Jones look-up must be current.
void dgsetnn(I8 k, const I8* index, DgBounds b, const DgExclusions& x);

// ---- bound smoothing -------------------------------------------------------------------
// Neighbour entries: twice the number of pairs with a set bound.
I8 dgtree_count(DgBounds b);
// Adjacency: the neighbours of i are adj[ptr[i-1] .. ptr[i]-1], ascending.
void dgtree(DgBounds b, std::vector<I8>& ptr, std::vector<I8>& adj);
// Label arrays hold 2N+1 reals, index -N..N at label[N + v].
// Work of the full-matrix kernel: the lower labels in atom order, the waiting
// labels of both phases with the tournaments that find their smallest, a
// transposed copy of the matrix, so that a scan reads contiguous columns, and
// for every atom a real no lower bound of it exceeds. A caller that changes
// bounds between calls tells it with pair_changed (i < j).
struct DgFullWork {
  std::vector<R8> low;                 // atom j at [j - 1]
  I8 leaves = 2;                       // a power of two, at least N
  std::vector<R8> wait_up, wait_low;   // leaves reals
  std::vector<I8> winner_up, winner_low;  // leaves nodes
  std::vector<R4> transposed;
  std::vector<R8> most_lower;          // atom j at [j - 1]; only ever raised
  void attach(DgBounds b);
  void pair_changed(DgBounds b, I8 i, I8 j);
  void raise_most_lower(I8 i, I8 j, R8 l);
};
// Full-matrix kernel: smooths every bound of source s; prev is the source of
// the previous call with the same labels (0: none).
void dgshrtp(DgBounds b, R8* label, DgFullWork& w, I8 s, I8 prev);
// Sparse kernel over the adjacency; raises the largest list sizes.
struct DgSparseWork {
  std::vector<I8> lower, upper, lflag, uflag;  // N each
  I8 max_upper = 0, max_lower = 0;
};
void dgshrt2(DgBounds b, R8* label, DgSparseWork& w, I8 s, I8 prev, const std::vector<I8>& ptr,
             const std::vector<I8>& adj);
// A smoothing pass over the given sources in order with the kernel chosen by
// word (AUTO, SPAR, FULL); head starts its lines (" DGSMOOT: ").
void dg_smoothing_pass(std::string_view word, DgBounds b, const std::vector<I8>& sources, std::string_view head);
// Complete bound smoothing: every position a source, 1..N.
void dgsmoot(std::string_view word, DgBounds b);

// ---- metrization and embedding ---------------------------------------------------------
// Fixes the distance of one pair at random between its bounds (both bounds
// set to it), unless they are within 0.0001; an inverted pair is drawn
// between its values, printed with "*" and clears the consistency flag.
// index: the atom of each matrix position.
struct DgChooser {
  const I8* index = nullptr;
  bool verbose = false;
  R8 gap = 0.0;       // sum of u - l of the counted pairs
  I8 count = 0;       // pairs counted
  bool consistent = true;
  bool last_inconsistent = false;
  bool choose(DgBounds b, I8 h, I8 j);
};
// Metrization of `number` (its absolute value, at most the list's count) of
// the listed positions, at random or in list order, each distance followed
// by smoothing from its atom; list becomes the metrized positions and number
// their count. vdw: the exclusions when van der Waals lower bounds are wanted.
void dgmetri(bool random, DgChooser& c, std::vector<I8>& list, I8& number, DgBounds b, const DgExclusions* vdw);
// Smoothing from the positions not metrized (unless smoothed), then every
// distance not yet fixed; reports inconsistencies of either step.
void dgnomet(DgChooser& c, const std::vector<I8>& list, DgBounds b, const DgExclusions* vdw, std::string_view word,
             bool smoothed);
// The metric matrix G (packed, (i,j) with i <= j at j(j-1)/2 + i) and each
// position's squared distance from the centroid C; returns the rms radius.
R8 dgmmmm(DgBounds b, std::vector<R8>& g, std::vector<R8>& c);
// Main coordinates of the n atoms of index from the three largest eigenpairs
// of G, the other atoms placed from their bounds to them (whole: the stored
// matrix over atoms 1..whole.n); C becomes the eigenvalues, left in RMSD.
// False when it fails.
bool dgembed(DgBounds whole, std::vector<R8>& g, std::vector<R8>& c, const I8* index, I8 n, R8 radius);

// ---- the energy term DG -----------------------------------------------------------------
// Sets value to SCALe times the sum over pairs of selected atoms of |v|^EXPOnent,
// v the distance's violation of its bounds (negative below the lower bound),
// and adds the gradient; selected: ascending atom numbers.
void emmdg2(R8& value, I8 natom, R8 scale, I8 exponent, I8 nselected, const R4* matrix, const I8* selected);
// The term of slot DG: checks the store and the selection, adds the van der
// Waals lower bounds once when they are wanted, then the kernel.
void emmdg(R8& value);

// "seg -res -resn-name" in double quotes, each identifier 4 characters.
std::string dg_atom_label(I8 atom);

}  // namespace qvx
