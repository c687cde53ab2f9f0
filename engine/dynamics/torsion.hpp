#pragma once
// Torsion-angle dynamics: the persistent torsion store and the topology
// preparation that fills it. Rigid groups of free atoms are joined by
// rotatable bonds (joints) into trees (distinct bodies); each tree is laid
// out as chains of links, link 1 of a chain being the group it starts from.
//
// Counts and limits live in `idtorsn`, the two flags in `ldtorsn`, KDIHmax in
// `ddtorsn`, heap pointers of the per-atom and per-group arrays in `pdtorsn`.
// The (tree, chain, link) arrays are kept per tree, each chain as long as it
// is, and reached through the accessors below: a solvated system has
// thousands of one-group trees beside one long tree, and dense
// trees x chains x links blocks would not fit in memory.
//
// All indices are 1-based, as the arrays' meaning is (group g, tree t ...).
#include <string>
#include <vector>

#include "engine/core/types.hpp"

namespace qvx {

struct Idtorsn {
  I8 tor_alloc_atoms = 0;   // atom count the heap arrays were sized for (0 = released)
  I8 tor_alloc_groups = 0;  // the group count and limits when sized
  I8 tor_alloc_max_trees = 0;
  I8 tor_alloc_max_chains = 0;
  I8 tor_alloc_max_length = 0;
  I8 tor_group_count = 0;
  I8 tor_tree_count = 0;
  I8 tor_max_atom_bonds = 0;
  I8 tor_max_atom_dihedrals = 0;  // only ever raised
  I8 tor_max_joints = 0;          // MAXJNT
  I8 tor_max_trees = 0;           // MAXTree=, MAXChain=, MAXLength=
  I8 tor_max_chains = 0;
  I8 tor_max_length = 0;
  I8 tor_dof_count = 0;
};
struct Ldtorsn {
  bool tor_rebuild = false;   // the next DYNAmics TORSion builds a new topology
  bool tor_reassign = false;  // groups take the main coordinates and velocities first
};
struct Ddtorsn {
  R8 tor_kdihmax = 0.0;
};

// Heap arrays of the store, by their fixed numbers. Numbers 4, 5, 6, 8, 10
// and 11 (the tree-shaped ones) live in the per-tree store instead; their
// pointers stay 0.
enum TorArray : int {
  TOR_GROUP_START = 1,
  TOR_GROUP_ATOMS,
  TOR_GROUP_JOINT_COUNT,
  TOR_LINK_GROUP,
  TOR_LINK_INNER_ATOM,
  TOR_LINK_OUTER_ATOM,
  TOR_GROUP_MOVING_ATOMS,
  TOR_CHAIN_LENGTH,
  TOR_CHAIN_COUNT,
  TOR_LINK_COEFIN,
  TOR_LINK_COEFOUT,
  TOR_GROUP_CARRIES_PARTNER,
  TOR_GROUP_COM_X,
  TOR_GROUP_COM_Y,
  TOR_GROUP_COM_Z,
  TOR_GROUP_INERTIA,
  TOR_GROUP_VELOCITY,
  TOR_GROUP_QUAT0,
  TOR_GROUP_QUAT1,
  TOR_GROUP_QUAT2,
  TOR_GROUP_QUAT3,
  TOR_ATOM_BODY_X,
  TOR_ATOM_BODY_Y,
  TOR_ATOM_BODY_Z,
  TOR_GROUP_JOINT_RATE,
  TOR_GROUP_AXIS_X,
  TOR_GROUP_AXIS_Y,
  TOR_GROUP_AXIS_Z,
  TOR_GROUP_INNER_OFFSET_X,
  TOR_GROUP_INNER_OFFSET_Y,
  TOR_GROUP_INNER_OFFSET_Z,
  TOR_ATOM_FRICTION,
  TOR_GROUP_BIAS_FORCE,
  TOR_GROUP_TRANSFER,
  TOR_GROUP_JOINT_MAP,
  TOR_GROUP_BIAS_ACCEL,
  TOR_GROUP_ART_INERTIA,
  TOR_GROUP_ART_FORCE,
  TOR_GROUP_ACCEL,
  TOR_START_QUAT0,
  TOR_START_QUAT1,
  TOR_START_QUAT2,
  TOR_START_QUAT3,
  TOR_START_VELOCITY,
  TOR_JOINT_POS_SUM,
  TOR_JOINT_VEL_SUM,
  TOR_GROUP_JOINT_ACCEL,
  TOR_START_JOINT_RATE,
  TOR_START_JOINT_ANGLE,
  TOR_GROUP_JOINT_ANGLE,
};
inline constexpr int TOR_ARRAYS = 50;
inline constexpr int TOR_TARRAY_FIRST = 3;  // arrays 3..50 are sized together
struct Pdtorsn {
  I8 p[TOR_ARRAYS + 1] = {};  // p[k]: heap pointer of array k, 0 = not allocated
};

extern Idtorsn idtorsn;
extern Ldtorsn ldtorsn;
extern Ddtorsn ddtorsn;
extern Pdtorsn pdtorsn;

// Start-up and reset of the store: `tor_rebuild` TRUE, `tor_dof_count` 0,
// every pointer 0; releases nothing, leaves the other members.
void torini();
// Releases arrays 3..50 (and 1, 2 when `release` is nonzero) with the sizes
// they were allocated with, records the current sizes, and with natoms >= 1
// allocates arrays 3..50 anew.
void torhp(I8 natoms, I8 release);
// The two group lists (arrays 1 and 2) for natom atoms.
void tor_alloc_group_lists(I8 natom);
// End of run and structure change: everything released, then torini.
void tor_discard();
// Engine reset between runs inside one process: records as before start-up.
void tor_reset();
// Length in elements of heap array k for the current allocation members.
I8 tor_array_length(int k);
// Element 1 of heap array k (integer or real arrays).
I8* tor_int(int k);
R8* tor_real(int k);

// The per-tree store behind the (t, c, l) arrays. A chain's inner atoms have
// one entry more than its links: the partner atom of a single-atom group at
// the chain's end goes after the last link.
struct TorChain {
  I8 length = 0;
  std::vector<I8> group, inner, outer;  // index l-1; inner has length + 1 entries
  std::vector<R8> coefin, coefout;
};
struct TorTree {
  std::vector<TorChain> chains;  // chain c at index c-1
};
std::vector<TorTree>& tor_trees();
I8 tor_chain_count(I8 t);
I8& tor_chain_length(I8 t, I8 c);
I8& tor_link_group(I8 t, I8 c, I8 l);
I8& tor_link_inner_atom(I8 t, I8 c, I8 l);  // l up to the chain's length + 1
I8& tor_link_outer_atom(I8 t, I8 c, I8 l);
R8& tor_link_coefin(I8 t, I8 c, I8 l);
R8& tor_link_coefout(I8 t, I8 c, I8 l);
// New chain of tree t (trees are created up to t as needed); its number.
I8 tor_new_chain(I8 t);
// Appends link (group) to chain (t, c).
void tor_append_link(I8 t, I8 c, I8 group);

// ---- topology preparation ---------------------------------------------------------------
// What the "Torsion Topology>" block of a new topology gives the preparation:
// the FIX/FREE TORSion central atoms, the FIX GROUp atoms, and the cut-bond
// records (FREE BOND cuts first; the preparation appends to them).
struct TorInput {
  std::vector<I8> fix_torsion_atom2, fix_torsion_atom3;
  std::vector<I8> free_torsion_atom2, free_torsion_atom3;
  std::vector<I8> fix_group_atoms;
  std::vector<I8> cut_atom1, cut_atom2;  // NBNDXCL = cut_atom1.size()
  std::vector<I8> bond_cut;              // [b] for bond b (0 unused): 1 cut, 0 tree bond
};

// Statement defaults of a new topology (the torsion records of the block's
// entry): one provisional group of all free atoms, limits -1, KDIHmax 100.
// Also sizes `tor_max_atom_bonds` and the input's cut records, and allocates
// the two group lists.
void tor_new_topology(TorInput& in);
// The preparation itself: groups, joints, loop cuts with the single re-run,
// limits, storage, tree and link coefficients. Returns false when a report
// that the abort level let pass ended it early.
bool torprep(TorInput& in);

// The single steps, for the preparation and its tests. Work state of one
// group construction.
struct TorWork {
  std::vector<I8> axis_atom1, axis_atom2;      // candidate axes
  std::vector<std::vector<I8>> bond_partner;   // every bond, entered at both atoms (index atom)
  std::vector<std::vector<I8>> tree_partner;   // tree bonds (bonds not cut), in bond order
  std::vector<I8> rigid_atom1, rigid_atom2;    // bonds held rigid
  std::vector<I8> free_atom1, free_atom2;      // bonds named by FREE TORSion
  std::vector<I8> joint_count;                 // joints per atom (index atom)
  std::vector<std::vector<I8>> joint_partner;  // joints per atom, in order
};
void getdih(TorWork& w);
bool getcon(TorWork& w, TorInput& in);
bool fillxcl(TorWork& w, const TorInput& in);
void xcldih(TorWork& w);
void cntdih(TorWork& w, const TorInput& in, int mode);
// Groups into the group lists and `tor_group_count`.
void getpntr(const TorWork& w);
// Largest joint count of one group into `tor_max_joints`.
void dtorjnt(const TorInput& in);
struct TorSizes {
  I8 bodies = 0, chains = 0, length = 0, loop = 0;
};
// Loop analysis: cuts loop bonds, prints the counts; the sizes it returns.
TorSizes dtorest(TorInput& in);
// The tree of chains (needs the store sized); false when it stopped early.
bool topology(TorInput& in);
// Link mass-sharing coefficients, chain shortening, forbidden topologies.
void setup();

// Group g's atoms (1-based positions into the group atom list).
I8 tor_group_first(I8 g);  // position of the first atom - 1
I8 tor_group_size(I8 g);
I8 tor_group_atom(I8 pos);
// "SEGI-RESI-RESN-NAME" with each field's four stored characters.
std::string tor_atom_label(I8 atom);

}  // namespace qvx
