// The torsion store: records, heap arrays and the per-tree chains.
#include <utility>

#include "engine/core/heap.hpp"
#include "engine/core/reset.hpp"
#include "engine/dynamics/torsion.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

// Holds the global torsion records, sizes and frees the heap arrays they point to, and keeps the
// chains of each tree in vectors beside the heap. The shape of an array decides both its length
// and its word size, so allocation and release agree as long as the tor_alloc_ members stay
// unchanged in between. The group lists come first, through tor_alloc_group_lists; torhp then
// sizes the other arrays from the current counts. Trees, chains, links, groups and atom positions
// are numbered from 1 by the accessors, which shift them to vector and array indices.
Idtorsn idtorsn;
Ldtorsn ldtorsn;
Ddtorsn ddtorsn;
Pdtorsn pdtorsn;

namespace {

enum class Kind { none, atoms, groups, trees, g6, g36 };
struct ArrayShape {
  bool real;
  Kind kind;
};

// Arrays 3..50; the tree-shaped ones (Kind::none) are held per tree.
ArrayShape shape(int k) {
  switch (k) {
    case TOR_GROUP_JOINT_COUNT:
    case TOR_GROUP_MOVING_ATOMS:
    case TOR_GROUP_CARRIES_PARTNER:
      return {false, Kind::groups};
    case TOR_CHAIN_COUNT:
      return {false, Kind::trees};
    case TOR_LINK_GROUP:
    case TOR_LINK_INNER_ATOM:
    case TOR_LINK_OUTER_ATOM:
    case TOR_CHAIN_LENGTH:
    case TOR_LINK_COEFIN:
    case TOR_LINK_COEFOUT:
      return {false, Kind::none};
    case TOR_ATOM_BODY_X:
    case TOR_ATOM_BODY_Y:
    case TOR_ATOM_BODY_Z:
    case TOR_ATOM_FRICTION:
      return {true, Kind::atoms};
    case TOR_GROUP_INERTIA:
    case TOR_GROUP_TRANSFER:
    case TOR_GROUP_ART_INERTIA:
      return {true, Kind::g36};
    case TOR_GROUP_VELOCITY:
    case TOR_GROUP_BIAS_FORCE:
    case TOR_GROUP_JOINT_MAP:
    case TOR_GROUP_BIAS_ACCEL:
    case TOR_GROUP_ART_FORCE:
    case TOR_GROUP_ACCEL:
    case TOR_START_VELOCITY:
      return {true, Kind::g6};
    // Any array number not listed above counts as one real per group, so a new array of another
    // shape needs its own case here.
    default:
      return {true, Kind::groups};
  }
}

I8 words(int k) {
  const ArrayShape s = shape(k);
  const I8 n = tor_array_length(k);
  return s.real ? ireal8(n) : integ4(n);
}

// The group lists are sized by the atom count when a topology is begun, which
// can differ from the allocation member of arrays 3..50 (it is 0 until the
// preparation sizes them); their own length keeps their release exact.
I8 group_list_atoms = 0;

std::vector<TorTree> trees;

// The reference holds only until the tree list or that tree's chain list grows.
TorChain& chain(I8 t, I8 c) { return trees[static_cast<std::size_t>(t - 1)].chains[static_cast<std::size_t>(c - 1)]; }

}  // namespace

I8 tor_array_length(int k) {
  const Idtorsn& r = idtorsn;
  switch (shape(k).kind) {
    case Kind::atoms:
      return r.tor_alloc_atoms;
    case Kind::groups:
      return r.tor_alloc_groups;
    case Kind::trees:
      return r.tor_alloc_max_trees;
    case Kind::g6:
      return 6 * r.tor_alloc_groups;
    case Kind::g36:
      return 36 * r.tor_alloc_groups;
    case Kind::none:
      return 0;
  }
  return 0;
}

I8* tor_int(int k) { return hp<I8>(pdtorsn.p[k]); }
R8* tor_real(int k) { return hp<R8>(pdtorsn.p[k]); }

// Drops the handles without freeing them, so arrays still in use must go through torhp first.
void torini() {
  ldtorsn.tor_rebuild = true;
  idtorsn.tor_dof_count = 0;
  pdtorsn = Pdtorsn{};
  group_list_atoms = 0;
  trees.clear();
}

// The size of a group is the difference of two neighbouring starts, so even natom one-atom groups
// need natom + 1 entries, which natom + 2 covers.
void tor_alloc_group_lists(I8 natom) {
  pdtorsn.p[TOR_GROUP_ATOMS] = allhp(integ4(natom));
  pdtorsn.p[TOR_GROUP_START] = allhp(integ4(natom + 2));
  group_list_atoms = natom;
}

void torhp(I8 natoms, I8 release) {
  if (release != 0) {
    if (pdtorsn.p[TOR_GROUP_ATOMS] != 0) frehp(pdtorsn.p[TOR_GROUP_ATOMS], integ4(group_list_atoms));
    if (pdtorsn.p[TOR_GROUP_START] != 0) frehp(pdtorsn.p[TOR_GROUP_START], integ4(group_list_atoms + 2));
    group_list_atoms = 0;
  }
  // This must run before the tor_alloc_ members change, because words() reads them. Going from 10
  // to 12 groups, a 6 x 6 array has to be released as 360 reals, not 432.
  for (int k = TOR_TARRAY_FIRST; k <= TOR_ARRAYS; ++k)
    if (pdtorsn.p[k] != 0) frehp(pdtorsn.p[k], words(k));
  trees.clear();
  idtorsn.tor_alloc_atoms = natoms;
  idtorsn.tor_alloc_groups = idtorsn.tor_group_count;
  idtorsn.tor_alloc_max_trees = idtorsn.tor_max_trees;
  idtorsn.tor_alloc_max_chains = idtorsn.tor_max_chains;
  idtorsn.tor_alloc_max_length = idtorsn.tor_max_length;
  if (natoms < 1) return;
  for (int k = TOR_TARRAY_FIRST; k <= TOR_ARRAYS; ++k)
    if (shape(k).kind != Kind::none) pdtorsn.p[k] = allhp(words(k));
}

// The order matters: torini clears the handles that torhp needs for the release.
void tor_discard() {
  torhp(0, 1);
  torini();
}

void tor_reset() {
  // The heap is reset with the core; only the records go back.
  renew(idtorsn);
  renew(ldtorsn);
  renew(ddtorsn);
  renew(pdtorsn);
  group_list_atoms = 0;
  // Swapping with an empty vector also gives up the capacity, which clear() would keep.
  std::vector<TorTree>().swap(trees);
}

std::vector<TorTree>& tor_trees() { return trees; }

I8 tor_chain_count(I8 t) { return static_cast<I8>(trees[static_cast<std::size_t>(t - 1)].chains.size()); }
I8& tor_chain_length(I8 t, I8 c) { return chain(t, c).length; }
I8& tor_link_group(I8 t, I8 c, I8 l) { return chain(t, c).group[static_cast<std::size_t>(l - 1)]; }
I8& tor_link_inner_atom(I8 t, I8 c, I8 l) { return chain(t, c).inner[static_cast<std::size_t>(l - 1)]; }
I8& tor_link_outer_atom(I8 t, I8 c, I8 l) { return chain(t, c).outer[static_cast<std::size_t>(l - 1)]; }
R8& tor_link_coefin(I8 t, I8 c, I8 l) { return chain(t, c).coefin[static_cast<std::size_t>(l - 1)]; }
R8& tor_link_coefout(I8 t, I8 c, I8 l) { return chain(t, c).coefout[static_cast<std::size_t>(l - 1)]; }

// Starts chain t's list with an empty chain and returns its number; the tree list grows when t
// lies beyond it.
I8 tor_new_chain(I8 t) {
  if (static_cast<I8>(trees.size()) < t) trees.resize(static_cast<std::size_t>(t));
  auto& ch = trees[static_cast<std::size_t>(t - 1)].chains;
  ch.emplace_back();
  ch.back().inner.push_back(0);  // the entry after the last link
  return static_cast<I8>(ch.size());
}

// Keeps inner one entry longer than group: after two links, group has 2 entries and inner has 3.
// The sweeps and setup use that extra entry as the partner atom of a last link with one atom.
void tor_append_link(I8 t, I8 c, I8 group) {
  TorChain& k = chain(t, c);
  k.group.push_back(group);
  k.outer.push_back(0);
  k.inner.push_back(0);
  k.coefin.push_back(1.0);
  k.coefout.push_back(1.0);
  k.length = static_cast<I8>(k.group.size());
}

// The starts count the atoms before a group. With starts 0, 3, 5, group 2 gives first 3 and size
// 2, so its atoms are at positions 4 and 5.
I8 tor_group_first(I8 g) { return tor_int(TOR_GROUP_START)[g - 1]; }
I8 tor_group_size(I8 g) { return tor_int(TOR_GROUP_START)[g] - tor_int(TOR_GROUP_START)[g - 1]; }
I8 tor_group_atom(I8 pos) { return tor_int(TOR_GROUP_ATOMS)[pos - 1]; }

std::string tor_atom_label(I8 atom) {
  std::string s(cmtf.SEGID[atom].view());
  s += '-';
  s += cmtf.RESID[atom].view();
  s += '-';
  s += cmtf.RESNAME[atom].view();
  s += '-';
  s += cmtf.NAME[atom].view();
  return s;
}

}  // namespace qvx
