// Rigid groups and joints from the covalent structure, and the loop analysis
// of the group graph. Pair membership goes through hash sets of unordered
// pairs and the label merging through a union-find that keeps the surviving
// label, so that a large solvated system costs time in proportion to its size.
#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/dynamics/torsion.hpp"
#include "engine/energy/bonded.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Ordering the two numbers first makes the key independent of bond direction: (7,3) and (3,7) both
// give 3 in the high half and 7 in the low half. Both numbers must be non-negative and fit in 32
// bits, or the halves would overlap.
std::uint64_t key(I8 a, I8 b) {
  if (a > b) std::swap(a, b);
  return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

class PairSet {
 public:
  bool has(I8 a, I8 b) const { return s_.count(key(a, b)) != 0; }
  // The result is true only for the first insertion of a pair, in either order; getdih uses that
  // to drop repeats.
  bool add(I8 a, I8 b) { return s_.insert(key(a, b)).second; }
  // The two lists are parallel, so a2 must be at least as long as a1.
  void fill(const std::vector<I8>& a1, const std::vector<I8>& a2) {
    s_.reserve(a1.size() * 2);
    for (std::size_t k = 0; k < a1.size(); ++k) add(a1[k], a2[k]);
  }

 private:
  std::unordered_set<std::uint64_t> s_;
};

std::size_t at(I8 i) { return static_cast<std::size_t>(i); }

bool is_fixed(I8 i) { return imtf.FIXED[i] != 0; }

// Reads bond_partner, so the table must be complete for both ends of a bond before the first
// query.
bool has_free_partner_other_than(const TorWork& w, I8 i, I8 other) {
  for (I8 h : w.bond_partner[at(i)])
    if (h != other && !is_fixed(h)) return true;
  return false;
}

// Bonds are entered in both rows by getcon, so the order of a and b does not matter. Both must be
// valid atom numbers, because the row is indexed unchecked.
bool tree_bond(const TorWork& w, I8 a, I8 b) {
  const auto& row = w.tree_partner[at(a)];
  return std::find(row.begin(), row.end(), b) != row.end();
}

// FIX and FREE TORSion name central atoms that must be a tree bond.
bool check_tree_pair(const TorWork& w, std::string_view what, I8 j, I8 k) {
  // The range tests come first so that a bad atom number never reaches the table lookup. Failure
  // ends in die(), which is why callers ignore the result.
  if (j >= 1 && j <= imtf.NATOM && k >= 1 && k <= imtf.NATOM && tree_bond(w, j, k)) return true;
  const auto lab = [](I8 a) { return a >= 1 && a <= imtf.NATOM ? tor_atom_label(a) : std::string("?"); };
  outln(" %TORSION-ERR: " + std::string(what) + " pair \"" + lab(j) + "\" and \"" + lab(k) + "\" is not a tree bond");
  die();
}

// Atom-to-group map of the current group lists (0: no group).
std::vector<I8> atom_groups() {
  // Atoms in no group, such as fixed ones, keep 0. The map is a snapshot: it must be rebuilt after
  // getpntr has changed the groups.
  std::vector<I8> g(at(imtf.NATOM + 1), 0);
  for (I8 m = 1; m <= idtorsn.tor_group_count; ++m)
    for (I8 p = tor_group_first(m) + 1; p <= tor_group_first(m) + tor_group_size(m); ++p) g[at(tor_group_atom(p))] = m;
  return g;
}

// Records a cut twice, as an atom pair for cntdih and as a flag per bond for the loops over bonds;
// the two must stay in step. When the list already holds NBOND entries nothing is changed and
// false is returned.
bool cut_bond(TorInput& in, I8 b, std::string_view routine) {
  if (static_cast<I8>(in.cut_atom1.size()) >= imtf.NBOND) {
    wrndie(-5, routine, "NBNDXCL exceeds NBONDS. Fatal coding error");
    return false;
  }
  in.cut_atom1.push_back(imtf.BOND1[b]);
  in.cut_atom2.push_back(imtf.BOND2[b]);
  in.bond_cut[at(b)] = 1;
  return true;
}

// Union-find whose root carries the label the merged set shows.
struct Labels {
  // A label is valid only at the root of its set, and 0 means not yet labelled.
  std::vector<I8> parent, label;
  explicit Labels(I8 n) : parent(at(n + 1)), label(at(n + 1), 0) {
    for (I8 i = 0; i <= n; ++i) parent[at(i)] = i;
  }
  I8 find(I8 i) {
    while (parent[at(i)] != i) {
      // Pointing each visited atom at its grandparent shortens the path while walking it, which
      // keeps later lookups fast on long chains.
      parent[at(i)] = parent[at(parent[at(i)])];
      i = parent[at(i)];
    }
    return i;
  }
  I8 of(I8 i) { return label[at(find(i))]; }
};

}  // namespace

// Lists the bonds that can serve as torsion axes: each end needs a non-fixed partner besides the
// other end. In a chain 1-2-3-4 only 2-3 qualifies, since atoms 1 and 4 have no further partner.
// Cut bonds are not considered here; cntdih filters them out later.
void getdih(TorWork& w) {
  const I8 n = imtf.NATOM;
  w.bond_partner.assign(at(n + 1), {});
  w.axis_atom1.clear();
  w.axis_atom2.clear();
  for (I8 b = 1; b <= imtf.NBOND; ++b) {
    w.bond_partner[at(imtf.BOND1[b])].push_back(imtf.BOND2[b]);
    w.bond_partner[at(imtf.BOND2[b])].push_back(imtf.BOND1[b]);
  }
  PairSet seen;
  for (I8 b = 1; b <= imtf.NBOND; ++b) {
    const I8 i = imtf.BOND1[b], j = imtf.BOND2[b];
    if (!has_free_partner_other_than(w, i, j) || !has_free_partner_other_than(w, j, i)) continue;
    if (!seen.add(i, j)) continue;  // a duplicate bond gives one axis
    w.axis_atom1.push_back(i);
    w.axis_atom2.push_back(j);
  }
}

// Bonds touching a fixed atom are cut before the partner table is built, so no tree bond reaches a
// fixed atom. The table is rebuilt from the flags on each call, and a later cut shows in it only
// after another call.
bool getcon(TorWork& w, TorInput& in) {
  w.tree_partner.assign(at(imtf.NATOM + 1), {});
  for (I8 b = 1; b <= imtf.NBOND; ++b)
    if ((is_fixed(imtf.BOND1[b]) || is_fixed(imtf.BOND2[b])) && in.bond_cut[at(b)] == 0)
      if (!cut_bond(in, b, "GETCON")) return false;
  for (I8 b = 1; b <= imtf.NBOND; ++b) {
    if (in.bond_cut[at(b)] != 0) continue;
    w.tree_partner[at(imtf.BOND1[b])].push_back(imtf.BOND2[b]);
    w.tree_partner[at(imtf.BOND2[b])].push_back(imtf.BOND1[b]);
  }
  return true;
}

// Seeds the rigid and free lists from the user's selections. It needs the tree table of getcon,
// and must precede xcldih, which appends to the rigid list. A bond inside the fixed selection is
// entered once from each end; the pair sets built later absorb the repeat.
bool fillxcl(TorWork& w, const TorInput& in) {
  w.rigid_atom1.clear();
  w.rigid_atom2.clear();
  w.free_atom1.clear();
  w.free_atom2.clear();
  std::vector<char> in_group(at(imtf.NATOM + 1), 0);
  for (I8 a : in.fix_group_atoms) in_group[at(a)] = 1;
  for (I8 a : in.fix_group_atoms)
    for (I8 h : w.tree_partner[at(a)])
      if (in_group[at(h)]) {
        w.rigid_atom1.push_back(a);
        w.rigid_atom2.push_back(h);
      }
  for (std::size_t n = 0; n < in.fix_torsion_atom2.size(); ++n) {
    const I8 j = in.fix_torsion_atom2[n], k = in.fix_torsion_atom3[n];
    check_tree_pair(w, "FIX TORSion", j, k);
    w.rigid_atom1.push_back(j);
    w.rigid_atom2.push_back(k);
  }
  for (std::size_t n = 0; n < in.free_torsion_atom2.size(); ++n) {
    const I8 j = in.free_torsion_atom2[n], k = in.free_torsion_atom3[n];
    check_tree_pair(w, "FREE TORSion", j, k);
    w.free_atom1.push_back(j);
    w.free_atom2.push_back(k);
  }
  return true;
}

// Holds axes by force constant: with a limit of 100, a dihedral of 200 makes its axis rigid and
// one of 5 does not. One term at or above the limit is enough, whatever the other terms on that
// axis are. An axis the user freed is never held.
void xcldih(TorWork& w) {
  bonded_lookup_dihe();
  bonded_lookup_impr();
  const R8 kmax = ddtorsn.tor_kdihmax;
  PairSet rigid, freed, dihedral_axes, improper_axes;
  rigid.fill(w.rigid_atom1, w.rigid_atom2);
  freed.fill(w.free_atom1, w.free_atom2);
  // An improper has a usable axis 2-3 only when its atoms follow one another along tree bonds; one
  // arranged around a central atom is ignored.
  const auto chain_shaped = [&](I8 p) {
    return tree_bond(w, imtf.IMPR1[p], imtf.IMPR2[p]) && tree_bond(w, imtf.IMPR2[p], imtf.IMPR3[p]) &&
           tree_bond(w, imtf.IMPR3[p], imtf.IMPR4[p]);
  };
  // Updating the set along with the lists stops several terms on one axis from appending it more
  // than once.
  const auto hold = [&](I8 j, I8 k) {
    if (rigid.has(j, k) || freed.has(j, k)) return;
    rigid.add(j, k);
    w.rigid_atom1.push_back(j);
    w.rigid_atom2.push_back(k);
  };
  for (I8 p = 1; p <= imtf.NPHI; ++p) dihedral_axes.add(imtf.DIHE2[p], imtf.DIHE3[p]);
  std::vector<char> shaped(at(imtf.NIMPHI + 1), 0);
  for (I8 p = 1; p <= imtf.NIMPHI; ++p)
    if ((shaped[at(p)] = chain_shaped(p))) improper_axes.add(imtf.IMPR2[p], imtf.IMPR3[p]);
  // An axis without any dihedral or chain-shaped improper has no constant to compare, so the loops
  // below would miss it. It stays free under a positive limit and is held only when the limit is
  // zero or less.
  if (kmax <= 0.0)
    for (std::size_t n = 0; n < w.axis_atom1.size(); ++n) {
      const I8 j = w.axis_atom1[n], k = w.axis_atom2[n];
      if (!dihedral_axes.has(j, k) && !improper_axes.has(j, k)) hold(j, k);
    }
  for (I8 p = 1; p <= imtf.NPHI; ++p)
    if (mtf.DIHEFC[p] >= kmax) hold(imtf.DIHE2[p], imtf.DIHE3[p]);
  for (I8 p = 1; p <= imtf.NIMPHI; ++p)
    if (mtf.IMPRFC[p] >= kmax && shaped[at(p)]) hold(imtf.IMPR2[p], imtf.IMPR3[p]);
}

// Mode 1 only counts joints per atom and raises the stored maximum; mode 0 also builds the partner
// rows that getpntr reads.
void cntdih(TorWork& w, const TorInput& in, int mode) {
  const I8 n = imtf.NATOM;
  PairSet rigid, freed, cut;
  rigid.fill(w.rigid_atom1, w.rigid_atom2);
  freed.fill(w.free_atom1, w.free_atom2);
  cut.fill(in.cut_atom1, in.cut_atom2);
  w.joint_count.assign(at(n + 1), 0);
  if (mode == 0) w.joint_partner.assign(at(n + 1), {});
  I8 most = idtorsn.tor_max_atom_dihedrals;
  bool any = false;
  for (std::size_t a = 0; a < w.axis_atom1.size(); ++a) {
    const I8 j = w.axis_atom1[a], k = w.axis_atom2[a];
    // Later tests win: a freed pair overrides a rigid one, and a cut overrides both.
    bool joint = !rigid.has(j, k);
    if (freed.has(j, k)) joint = true;
    if (cut.has(j, k)) joint = false;
    if (!joint) continue;
    any = true;
    const I8 cj = ++w.joint_count[at(j)], ck = ++w.joint_count[at(k)];
    if (mode == 1) {
      most = std::max({most, cj, ck});
    } else {
      w.joint_partner[at(j)].push_back(k);
      w.joint_partner[at(k)].push_back(j);
    }
  }
  if (mode == 1) {
    if (any) idtorsn.tor_max_atom_dihedrals = most;
    return;
  }
  // A joint to an atom with no other tree bond moves nothing: the atom joins
  // the group on the other side.
  const auto tree_end = [&](I8 i) { return w.tree_partner[at(i)].size() == 1; };
  for (I8 i = 1; i <= n; ++i)
    if (w.joint_count[at(i)] == 1 && tree_end(i)) w.joint_partner[at(i)].clear();
  // The joint has to vanish from both rows, because getpntr looks only in the row of the
  // lower-numbered atom. Counts are then taken again from the trimmed rows.
  for (I8 i = 1; i <= n; ++i) {
    auto& row = w.joint_partner[at(i)];
    row.erase(std::remove_if(row.begin(), row.end(), tree_end), row.end());
    w.joint_count[at(i)] = static_cast<I8>(row.size());
  }
}

void getpntr(const TorWork& w) {
  const I8 n = imtf.NATOM;
  I8* start = tor_int(TOR_GROUP_START);
  I8* atoms = tor_int(TOR_GROUP_ATOMS);
  idtorsn.tor_group_count = 0;
  if (n < 1) {
    if (start) start[0] = start[1] = 0;
    return;
  }
  Labels lab(n);
  I8 next = 0;
  // Tree bonds that are not joints merge their atoms. With bonds 1-3 and 2-3, atom 1 gives label 1
  // to atom 3; atom 2 first gets label 2, then its set takes label 1 on meeting atom 3.
  for (I8 k = 1; k <= n; ++k) {
    if (is_fixed(k)) continue;
    if (lab.of(k) == 0) lab.label[at(lab.find(k))] = ++next;
    const auto& joints = w.joint_partner[at(k)];
    for (I8 r : w.tree_partner[at(k)]) {
      // Each tree bond is handled once, from its lower-numbered end.
      if (r <= k || std::find(joints.begin(), joints.end(), r) != joints.end()) continue;
      if (lab.of(r) == 0) {
        lab.parent[at(lab.find(r))] = lab.find(k);
      } else if (lab.find(r) != lab.find(k)) {
        // The set of k takes the label of r.
        const I8 keep = lab.of(r), rk = lab.find(k), rr = lab.find(r);
        lab.parent[at(rk)] = rr;
        lab.label[at(rr)] = keep;
      }
    }
  }
  start[0] = start[1] = 0;
  std::vector<std::vector<I8>> by_label(at(next + 1));
  for (I8 k = 1; k <= n; ++k)
    if (!is_fixed(k)) by_label[at(lab.of(k))].push_back(k);
  I8 pos = 0, g = 0;
  // Labels emptied by merging are skipped, so group numbers have no gaps. Groups of 3 and 2 atoms
  // give start values 0, 3, 5: each entry is the offset just before the next group's first atom.
  for (I8 m = 1; m <= next; ++m) {
    if (by_label[at(m)].empty()) continue;
    for (I8 a : by_label[at(m)]) atoms[pos++] = a;
    start[++g] = pos;
  }
  idtorsn.tor_group_count = g;
}

// Stores the largest number of uncut bonds by which one group is linked to others.
void dtorjnt(const TorInput& in) {
  const auto group = atom_groups();
  std::vector<I8> count(at(idtorsn.tor_group_count + 1), 0);
  I8 most = 0;
  for (I8 b = 1; b <= imtf.NBOND; ++b) {
    if (in.bond_cut[at(b)] != 0) continue;
    const I8 l = group[at(imtf.BOND1[b])], m = group[at(imtf.BOND2[b])];
    if (l == m) continue;
    most = std::max({most, ++count[at(l)], ++count[at(m)]});
  }
  idtorsn.tor_max_joints = most;
}

// Walks the group graph depth first, one body per connected part. Joints used to reach a new group
// get a chain number; a joint left at 0 closes a loop and its bond is cut. In a ring of four
// groups three joints are used and the fourth is cut.
TorSizes dtorest(TorInput& in) {
  const I8 ng = idtorsn.tor_group_count;
  const auto group = atom_groups();
  struct Slot {
    I8 group, joint;
  };
  std::vector<std::vector<Slot>> slots(at(ng + 1));
  std::vector<I8> joint_bond;
  for (I8 b = 1; b <= imtf.NBOND; ++b) {
    if (in.bond_cut[at(b)] != 0) continue;
    const I8 l = group[at(imtf.BOND1[b])], m = group[at(imtf.BOND2[b])];
    if (l == m) continue;
    joint_bond.push_back(b);
    const I8 j = static_cast<I8>(joint_bond.size());
    // Joint numbers start at 1, so that chain number 0 can mark a joint the walk did not use.
    slots[at(l)].push_back({m, j});
    slots[at(m)].push_back({l, j});
  }
  const I8 nj = static_cast<I8>(joint_bond.size());
  std::vector<I8> chain(at(nj + 1), 0), body(at(ng + 1), -1);
  I8 bodies = 0, chains = 0, most_chains = 0;
  struct Level {
    I8 group;
    std::size_t next;
  };
  std::vector<Level> stack;
  for (I8 root = 1; root <= ng; ++root) {
    if (body[at(root)] != -1) continue;
    const I8 label = ++bodies;
    I8 body_chains = 0;
    body[at(root)] = label;
    stack.assign(1, {root, 0});
    while (!stack.empty()) {
      Level& top = stack.back();
      const auto& row = slots[at(top.group)];
      if (top.next >= row.size()) {
        stack.pop_back();
        continue;
      }
      const std::size_t p = top.next++;
      const Slot s = row[p];
      // Covers both the joint back to the parent, already numbered, and a loop-closing joint,
      // which stays at 0.
      if (body[at(s.group)] == label) continue;
      if (body[at(s.group)] != -1) {
        wrndie(0, "<DTOREST2>", "check algorithm");
        continue;
      }
      // Chain numbers: a group with two joints continues one chain through it.
      const auto new_chain = [&] {
        chain[at(s.joint)] = ++chains;
        most_chains = std::max(most_chains, ++body_chains);
      };
      if (row.size() == 2 && p == 0) {
        // The other joint is numbered already if the group was entered through it; otherwise this
        // group is the root and starts a chain, which its second joint then continues.
        if (chain[at(row[1].joint)] != 0)
          chain[at(s.joint)] = chain[at(row[1].joint)];
        else
          new_chain();
      } else if (row.size() == 2) {
        chain[at(s.joint)] = chain[at(row[0].joint)];
      } else {
        new_chain();
      }
      body[at(s.group)] = label;
      // May reallocate the stack, so top must not be used after this.
      stack.push_back({s.group, 0});
    }
  }
  std::vector<I8> chain_size(at(chains + 1), 0);
  for (I8 k = 1; k <= nj; ++k) ++chain_size[at(chain[at(k)])];
  TorSizes r;
  I8 loops = 0;
  for (I8 c = 1; c <= chains; ++c) r.length = std::max(r.length, chain_size[at(c)]);
  for (I8 k = 1; k <= nj; ++k) {
    if (chain[at(k)] != 0) continue;
    ++loops;
    r.loop = 1;
    const I8 b = joint_bond[at(k - 1)];
    // Cutting here leaves the tree table and the groups as they were; they still treat the bond as
    // present.
    if (in.bond_cut[at(b)] != 0) continue;
    if (!cut_bond(in, b, "DTOREST2")) continue;
    outln(" Loop detected: bond \"" + tor_atom_label(imtf.BOND1[b]) + "\" and \"" + tor_atom_label(imtf.BOND2[b]) +
          "\" unfixed.");
  }
  const auto line = [](std::string_view text, I8 v) { outln(ffmt("(A,I10)", {text, v})); };
  line(" DTOREST2: total number of groups ", ng);
  line(" DTOREST2: total number of joints ", nj);
  line(" DTOREST2: total number of closed loops ", loops);
  line(" DTOREST2: total number of distinct bodies ", bodies);
  line(" DTOREST2: total number of chains ", chains);
  line(" DTOREST2: maximum number of chains (per distinct body) ", most_chains);
  line(" DTOREST2: maximum unbranched chain length ", r.length);
  r.bodies = bodies;
  r.chains = most_chains;
  // The margin of 2 is added only when no loop was found: a length of 3 becomes 5.
  if (r.loop == 0) {
    r.length += 2;
    r.chains += loops + 2;
    line(" DTOREST2: adj. max. number of chains (per distinct body) ", r.chains);
    line(" DTOREST2: adj. maximum unbranched chain length ", r.length);
  }
  return r;
}

}  // namespace qvx
