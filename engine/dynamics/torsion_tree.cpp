// The torsion tree: trees of chains of links over the rigid groups, and the
// mass-sharing coefficients of the links.
#include <algorithm>
#include <set>
#include <tuple>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/dynamics/torsion.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Turns the rigid groups and the bonds between them into trees of chains, then works out which
// share of an atom each link carries. Topology enters every uncut bond between two groups as a
// joint on both sides, finds the connected bodies, picks a base and walks outwards from it,
// starting new chains where groups branch. A joint that leads to a group already placed is removed
// and its bond is recorded as cut in the input. Setup runs after a successful topology, since it
// reads the joint counts, moving atom counts and chains left in the store, and it may shorten
// chains. The group lists must be filled before either of them.
std::size_t at(I8 i) { return static_cast<std::size_t>(i); }

const std::string rule79 = " " + std::string(79, '-');
const char* const contact = " Please report this problem, with the input that caused it, to the engine's maintainers.";

void topology_header() { outln(" -------------------------- Torsion Topology -----------------------------------"); }

// Unplaced groups by (joint count, atom count) for the base refinement: the
// first or last index after i whose counts reach both bounds. Placed groups
// drop out with counts -1.
class Dominance {
 public:
  // Builds a binary tree of maxima over a power of two of leaves, with group g at node size_ + g.
  // For 5 groups size_ is 8, so group 3 is node 11 and its ancestors are 5, 2 and 1. Leaf 0 and
  // the spare leaves keep -1 and match no real bound.
  explicit Dominance(const std::vector<I8>& joints, const std::vector<I8>& atoms) {
    n_ = static_cast<I8>(joints.size()) - 1;
    size_ = 1;
    while (size_ < n_ + 1) size_ *= 2;
    j_.assign(at(2 * size_), -1);
    a_.assign(at(2 * size_), -1);
    for (I8 g = 1; g <= n_; ++g) set(g, joints[at(g)], atoms[at(g)]);
  }
  // Writes the leaf and then recomputes the maxima up to the root, since find() prunes on them.
  void set(I8 g, I8 j, I8 a) {
    I8 p = size_ + g;
    j_[at(p)] = j;
    a_[at(p)] = a;
    for (p /= 2; p >= 1; p /= 2) {
      j_[at(p)] = std::max(j_[at(2 * p)], j_[at(2 * p + 1)]);
      a_[at(p)] = std::max(a_[at(2 * p)], a_[at(2 * p + 1)]);
    }
  }
  I8 first_after(I8 i, I8 j, I8 a) const { return find(1, 0, size_ - 1, i, j, a, true); }
  I8 last_after(I8 i, I8 j, I8 a) const { return find(1, 0, size_ - 1, i, j, a, false); }

 private:
  // The two maxima of a node may come from different groups, so passing the test is no promise of
  // a hit. Groups with (3,1) and (1,3) give a node (3,3), yet a search for (2,2) finds neither;
  // hence the fallback to the other half. At a leaf the test is exact. The result 0 means none, as
  // group numbers start at 1.
  I8 find(I8 p, I8 lo, I8 hi, I8 i, I8 j, I8 a, bool first) const {
    if (hi <= i || j_[at(p)] < j || a_[at(p)] < a) return 0;
    if (lo == hi) return lo;
    const I8 mid = (lo + hi) / 2;
    const I8 l = 2 * p, r = 2 * p + 1;
    if (first) {
      const I8 x = find(l, lo, mid, i, j, a, true);
      return x != 0 ? x : find(r, mid + 1, hi, i, j, a, true);
    }
    const I8 x = find(r, mid + 1, hi, i, j, a, false);
    return x != 0 ? x : find(l, lo, mid, i, j, a, false);
  }
  I8 n_ = 0, size_ = 1;
  std::vector<I8> j_, a_;
};

// Working state of one topology call; t is the tree being built, and stopped makes the loops run
// out after a fatal report.
struct Builder {
  explicit Builder(TorInput& input) : in(input) {}
  TorInput& in;
  I8 ng = 0;
  std::vector<I8> group_of;  // atom -> group
  // Parallel rows per group: entry k holds the group's own atom, the bond, and the group across
  // it. They must change together, along with njoint.
  std::vector<std::vector<I8>> jatom, jbond, jpartner;
  // onjoint keeps the joint counts from before any loop was cut. placed is 0 for a free group, 1
  // once it is in a chain and 2 once it has been counted.
  std::vector<I8> onjoint, placed, natoms;
  I8* njoint = nullptr;
  bool loops = false, stopped = false;
  I8 most_chains = 0, most_length = 0;
  I8 t = 0;
  // The number of chains the current tree should reach; it ends the search for branches and is
  // lowered when a loop is cut.
  I8 expected = 0;

  I8 joints(I8 g) const { return njoint[g - 1]; }

  void fail_limit(bool with_contact, std::string_view text) {
    topology_header();
    if (with_contact) outln(contact);
    outln(text);
    wrndie(-5, "TORSION:TOPOLOGY", "Fatal Topology Error");
    stopped = true;
  }

  void note_length(I8 c) {
    const I8 len = tor_chain_length(t, c);
    most_length = std::max(most_length, len);
    // The contact line is added only for a chain that starts at the tree's base.
    if (len > idtorsn.tor_max_length && !stopped)
      fail_limit(tor_link_group(t, c, 1) == tor_link_group(t, 1, 1),
                 " Please increase the \"maximum unbranched chain length\" (torsion_maxlength) and re-run.");
  }
  void note_chains() {
    const I8 n = tor_chain_count(t);
    most_chains = std::max(most_chains, n);
    if (n > idtorsn.tor_max_chains && !stopped)
      fail_limit(true, " Please increase the \"maximum number of chains\" (torsion_maxchain) and re-run.");
  }

  void remove_joint(I8 g, std::size_t j) {
    const auto d = static_cast<std::ptrdiff_t>(j);
    jatom[at(g)].erase(jatom[at(g)].begin() + d);
    jbond[at(g)].erase(jbond[at(g)].begin() + d);
    jpartner[at(g)].erase(jpartner[at(g)].begin() + d);
    --njoint[g - 1];
  }

  // The joint with bond b of group g leads to a placed group: a closed loop.
  void closed_loop(I8 g, I8 b, I8 far, bool starting) {
    if (!loops) {
      topology_header();
      outln(" Closed bonding networks have been detected. The bonds between the following");
      outln("   atoms will not be constrained:");
      outln("");
      loops = true;
    }
    // The same ring bond can arrive twice. In a ring 1-2-3 with base 1, the chain 1, 2, 3 closes
    // on the bond 3-1, and then the base's own copied list offers that bond again. It is recorded
    // and printed only the first time.
    if (in.bond_cut[at(b)] == 0) {
      if (static_cast<I8>(in.cut_atom1.size()) >= imtf.NBOND) {
        wrndie(-5, "TOPOLOGY", "NBNDXCL exceeds NBONDS. Fatal coding error");
        stopped = true;
        return;
      }
      in.cut_atom1.push_back(imtf.BOND1[b]);
      in.cut_atom2.push_back(imtf.BOND2[b]);
      in.bond_cut[at(b)] = 1;
      outln("    %atoms \"" + tor_atom_label(imtf.BOND1[b]) + "\" and \"" + tor_atom_label(imtf.BOND2[b]) + "\"");
    }
    // The joint is looked up on each side because an earlier call for the same bond may already
    // have removed it.
    for (I8 side : {g, far}) {
      const auto& row = jbond[at(side)];
      const auto it = std::find(row.begin(), row.end(), b);
      if (it != row.end()) remove_joint(side, static_cast<std::size_t>(it - row.begin()));
    }
    // The original counts are used because the current ones have just been lowered. A far group
    // with 4 original joints was expected to start chains of its own, so it loses one; when g was
    // about to start a chain across this bond, that chain is lost as well, which makes 2.
    if (starting)
      expected -= onjoint[at(far)] > 2 ? 2 : 1;
    else if (onjoint[at(far)] > 1)
      expected -= 1;
  }

  void place(I8 g) { placed[at(g)] = 1; }

  // Follows groups with exactly two joints from the chain's last link.
  void extend(I8 c) {
    // Needs a chain of at least two links, which start_chain provides. The walk ends at a group
    // with one joint, at a branching group, or where a loop closes.
    while (!stopped) {
      const I8 len = tor_chain_length(t, c);
      const I8 last = tor_link_group(t, c, len), prev = tor_link_group(t, c, len - 1);
      if (joints(last) != 2) return;
      // Of the two joints, takes the one that doesn't lead back. If both lead to the previous
      // group, the second is chosen, finds that group placed and is cut as a loop.
      std::size_t k = jpartner[at(last)][0] != prev ? 0 : 1;
      const I8 next = jpartner[at(last)][k];
      if (placed[at(next)]) {
        closed_loop(last, jbond[at(last)][k], next, false);
        return;
      }
      place(next);
      tor_append_link(t, c, next);
      note_length(c);
    }
  }

  // A new chain from g across its joint k (unless that closes a loop).
  void start_chain(I8 g, I8 b, I8 p) {
    if (placed[at(p)]) {
      closed_loop(g, b, p, true);
      return;
    }
    // Link 1 repeats g, which is already placed, and p is the first new group. A branch thus gets
    // a higher number than the chain it hangs from, and sweepin depends on that when it goes
    // through the chain numbers backwards.
    const I8 c = tor_new_chain(t);
    tor_append_link(t, c, g);
    tor_append_link(t, c, p);
    place(p);
    note_chains();
    note_length(c);
    extend(c);
  }

  void chains_from(I8 base, std::vector<I8>& first_link1) {
    // Copies, because closing a loop erases entries from the rows of this group while the loop
    // below is still going through them.
    const auto bonds = jbond[at(base)];
    const auto partners = jpartner[at(base)];
    for (std::size_t k = 0; k < bonds.size() && !stopped; ++k) {
      const I8 before = tor_chain_count(t);
      start_chain(base, bonds[k], partners[k]);
      // Records the first chain that starts at this group; 0 means that none has.
      if (tor_chain_count(t) > before && first_link1[at(base)] == 0) first_link1[at(base)] = before + 1;
    }
    // Each scan looks at the chains that existed when it began; a chain whose
    // last group cannot branch (fewer than two joints, or already the start of
    // a chain) never can again, so only the others are kept for later scans.
    std::vector<I8> pending;
    for (I8 c = 1; c <= tor_chain_count(t); ++c) pending.push_back(c);
    // Works in generations: chains created during a scan are examined in the next one. With base
    // joints leading to branching groups, all chains from the base are numbered before those of
    // its branches.
    while (!stopped && tor_chain_count(t) < expected) {
      const I8 scan = tor_chain_count(t);
      std::vector<I8> next;
      for (std::size_t n = 0; n < pending.size() && !stopped; ++n) {
        const I8 c = pending[n];
        const I8 len = tor_chain_length(t, c);
        const I8 g = tor_link_group(t, c, len);
        if (joints(g) < 2 || (first_link1[at(g)] != 0 && first_link1[at(g)] <= scan)) continue;
        const I8 back = len >= 2 ? tor_link_group(t, c, len - 1) : 0;
        const auto bonds = jbond[at(g)];
        const auto partners = jpartner[at(g)];
        for (std::size_t k = 0; k < bonds.size() && !stopped; ++k) {
          // The joint the chain arrived by is no new branch; taking it would find the previous
          // group placed and cut the chain's own bond.
          if (partners[k] == back) continue;
          const I8 before = tor_chain_count(t);
          start_chain(g, bonds[k], partners[k]);
          if (tor_chain_count(t) > before && first_link1[at(g)] == 0) first_link1[at(g)] = before + 1;
        }
        if (first_link1[at(g)] == 0) next.push_back(c);
      }
      for (I8 c = scan + 1; c <= tor_chain_count(t); ++c) next.push_back(c);
      pending.swap(next);
      if (tor_chain_count(t) == scan) break;  // a scan that creates nothing ends the search
    }
  }
};

void single_group_report() {
  topology_header();
  for (const char* s :
       {"   ERROR: A single-group tree does not have an", "            acceptable base.",
        "   There are certain limitations with the current", "   implementation of torsion angle dynamics.\n",
        "   The problem is caused by isolated", "   (not covalently bonded) atoms.\n",
        "   We have made every effort to capture these", "   situations automatically.  However, in some",
        "   cases you may still encounter this problem.\n", "   In order to fix this problem",
        "   (a) fix (fix atom selection) the offending", "       atoms",
        "   (b) if everything fails, use the Cartesian", "       dynamics option.\n"}) {
    // A text ending in a newline is printed without it and followed by an empty line.
    std::string_view v(s);
    const bool blank = !v.empty() && v.back() == '\n';
    if (blank) v.remove_suffix(1);
    outln(v);
    if (blank) outln("");
  }
  wrndie(-5, "TORSION:TOPOLOGY", "Fatal Topology Error");
}

void no_base_report(const std::vector<I8>& placed) {
  topology_header();
  for (const char* s :
       {"   ERROR: There are no suitable base groups.     ", "   This problem can be caused by isolated ",
        "   bonding networks with undefined or weak ", "   dihedral force constants. ",
        "   The atoms that cannot be placed in a tree ", "   are listed below: "})
    outln(s);
  for (I8 g = 1; g <= idtorsn.tor_group_count; ++g) {
    if (placed[at(g)]) continue;
    for (I8 p = tor_group_first(g) + 1; p <= tor_group_first(g) + tor_group_size(g); ++p)
      outln("    %atoms \"" + tor_atom_label(tor_group_atom(p)).replace(4, 1, "\"-"));
  }
  wrndie(-5, "TORSION:TOPOLOGY", "Fatal Topology Error");
}

}  // namespace

// Returns true only if every group was placed and no loop was found. A loop doesn't stop the walk,
// so one call gathers the cut bonds of all trees before it returns false. Those bonds stay marked
// in the input, and a later call with the same input leaves them out from the start.
bool topology(TorInput& in) {
  Builder B(in);
  const I8 ng = idtorsn.tor_group_count;
  B.ng = ng;
  // Points into the store, so joints removed for loops also lower the counts that setup reads
  // later.
  B.njoint = tor_int(TOR_GROUP_JOINT_COUNT);
  // Atoms in no group keep 0, and bonds to them make no joint.
  B.group_of.assign(at(imtf.NATOM + 1), 0);
  B.natoms.assign(at(ng + 1), 0);
  for (I8 g = 1; g <= ng; ++g) {
    B.natoms[at(g)] = tor_group_size(g);
    for (I8 p = tor_group_first(g) + 1; p <= tor_group_first(g) + tor_group_size(g); ++p)
      B.group_of[at(tor_group_atom(p))] = g;
  }
  B.jatom.assign(at(ng + 1), {});
  B.jbond.assign(at(ng + 1), {});
  B.jpartner.assign(at(ng + 1), {});
  B.onjoint.assign(at(ng + 1), 0);
  B.placed.assign(at(ng + 1), 0);
  for (I8 g = 1; g <= ng; ++g) B.njoint[g - 1] = 0;
  for (I8 b = 1; b <= imtf.NBOND; ++b) {
    if (in.bond_cut[at(b)] != 0) continue;
    const I8 i = imtf.BOND1[b], j = imtf.BOND2[b];
    const I8 gi = B.group_of[at(i)], gj = B.group_of[at(j)];
    if (gi == gj || gi == 0 || gj == 0) continue;
    // Enters the joint on both sides, the lower group first. For a bond from atom 12 in group 5 to
    // atom 7 in group 2, group 2 gets atom 7 with partner 5, and group 5 gets atom 12 with partner
    // 2.
    for (auto [g, a, other] : {std::tuple{std::min(gi, gj), gi < gj ? i : j, std::max(gi, gj)},
                               std::tuple{std::max(gi, gj), gi < gj ? j : i, std::min(gi, gj)}}) {
      if (++B.njoint[g - 1] > idtorsn.tor_max_joints) {
        wrndie(-5, "TORSION:TOPOLOGY", "MAXJNT exceeded. Fatal coding error");
        return false;
      }
      B.jatom[at(g)].push_back(a);
      B.jbond[at(g)].push_back(b);
      B.jpartner[at(g)].push_back(other);
      B.onjoint[at(g)] = B.njoint[g - 1];
    }
  }
  // Distinct bodies: the connected sets of groups, each listed once.
  std::vector<I8> body(at(ng + 1), 0);
  // The empty first entry makes the labels start at 1, so that 0 can mean not yet visited.
  std::vector<std::vector<I8>> members(1);
  for (I8 g = 1; g <= ng; ++g) {
    if (body[at(g)] != 0) continue;
    members.emplace_back();
    const I8 label = static_cast<I8>(members.size()) - 1;
    std::vector<I8> todo{g};
    body[at(g)] = label;
    while (!todo.empty()) {
      const I8 m = todo.back();
      todo.pop_back();
      members.back().push_back(m);
      for (I8 p : B.jpartner[at(m)])
        if (body[at(p)] == 0) {
          // Labelling before the push keeps a group that is reached by several joints from being
          // listed twice.
          body[at(p)] = label;
          todo.push_back(p);
        }
    }
  }
  // Base candidates of the passes, by group number.
  std::set<I8> lone_ok, jointed3, jointed2;
  // Counts groups with no joint and fewer than two atoms. A single one of them makes the whole
  // topology fail.
  I8 lone_bad = 0;
  std::vector<I8> jcount(at(ng + 1), 0);
  for (I8 g = 1; g <= ng; ++g) {
    jcount[at(g)] = B.joints(g);
    // The comma expression only gives both arms of the conditional a numeric value.
    if (B.joints(g) == 0) (B.natoms[at(g)] < 2 ? ++lone_bad : (lone_ok.insert(g), 0));
    if (B.joints(g) >= 1 && B.natoms[at(g)] >= 3) jointed3.insert(g);
    if (B.joints(g) >= 1 && B.natoms[at(g)] >= 2) jointed2.insert(g);
  }
  Dominance dom(jcount, B.natoms);
  // A placed group must leave the candidate sets as well as the search tree, or a later tree could
  // choose it as its base again.
  const auto drop = [&](I8 g) {
    lone_ok.erase(g);
    jointed3.erase(g);
    jointed2.erase(g);
    dom.set(g, -1, -1);
  };
  std::vector<I8> first_link1(at(ng + 1), 0);
  idtorsn.tor_tree_count = 0;
  I8 placed_count = 0;
  while (placed_count < ng && !B.stopped) {
    B.t = ++idtorsn.tor_tree_count;
    if (B.t > idtorsn.tor_max_trees) {
      B.fail_limit(true, "  Please increase the \"maximum number of distinct bodies\" (torsion_maxtree) and re-run.");
      return false;
    }
    if (lone_bad > 0) {
      single_group_report();
      return false;
    }
    I8 cand = 0;
    // The sets are ordered, so rbegin gives the highest group number. Jointed groups of three or
    // more atoms come first, then free groups of two or more, then jointed groups of two. No
    // candidate has a single atom, and the refinement never lowers the atom count, so a base has
    // at least two.
    if (!lone_ok.empty()) cand = *lone_ok.rbegin();
    if (!jointed3.empty()) cand = *jointed3.rbegin();
    if (cand == 0 && !jointed2.empty()) cand = *jointed2.rbegin();
    if (cand == 0) {
      no_base_report(B.placed);
      return false;
    }
    // Refinement: the scan over all groups in order that takes every group at
    // least as good in joints and atoms; equal groups only move it along, so it
    // jumps from one strictly better group to the next.
    {
      // With candidate 7 at 2 joints and 3 atoms, and groups 2, 5 and 6 at (2,4), (3,4) and (3,4),
      // the first jump goes to 2 and the second to 5. Nothing strictly better follows, so the last
      // equal group, 6, becomes the base. Unplaced groups of other bodies take part too, which is
      // why the body is looked up from the final base.
      I8 i = 0, jb = B.joints(cand), ab = B.natoms[at(cand)], cur = cand;
      for (;;) {
        I8 s1 = dom.first_after(i, jb + 1, ab), s2 = dom.first_after(i, jb, ab + 1);
        const I8 s = s1 == 0 ? s2 : (s2 == 0 ? s1 : std::min(s1, s2));
        if (s == 0) {
          // Finds nothing when the last jump already reached the highest fitting group; cur then
          // stands.
          const I8 e = dom.last_after(i, jb, ab);
          if (e != 0) cur = e;
          break;
        }
        cur = s;
        i = s;
        jb = B.joints(s);
        ab = B.natoms[at(s)];
      }
      cand = cur;
    }
    const I8 base = cand;
    // The base starts one chain per joint, and any other group with n >= 3 joints starts n - 1. A
    // base with 2 joints and one group with 3 give 2 + 2 = 4 chains.
    B.expected = B.joints(base);
    for (I8 g : members[at(body[at(base)])])
      if (g != base && B.joints(g) >= 3) B.expected += B.joints(g) - 1;
    // chains_from asks for the tree's chain count before it creates the first chain, so the tree
    // must exist by then.
    if (static_cast<I8>(tor_trees().size()) < B.t) tor_trees().resize(at(B.t));
    B.place(base);
    // A group without joints still gets a chain of one link, because setup and the sweeps read the
    // base from link 1 of chain 1.
    if (B.joints(base) == 0) {
      const I8 c = tor_new_chain(B.t);
      tor_append_link(B.t, c, base);
      B.note_chains();
      B.note_length(c);
    } else {
      B.chains_from(base, first_link1);
    }
    for (I8 g : members[at(body[at(base)])])
      if (B.placed[at(g)] == 1) {
        drop(g);
        // The value 2 still reads as placed but keeps the group from being counted again.
        B.placed[at(g)] = 2;  // counted
        ++placed_count;
      }
  }
  if (B.stopped) return false;
  I8* chain_count = tor_int(TOR_CHAIN_COUNT);
  I8* moving = tor_int(TOR_GROUP_MOVING_ATOMS);
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) {
    chain_count[t - 1] = tor_chain_count(t);
    for (I8 c = 1; c <= tor_chain_count(t); ++c) {
      for (I8 l = 1; l < tor_chain_length(t, c); ++l) {
        const I8 g1 = tor_link_group(t, c, l), g2 = tor_link_group(t, c, l + 1);
        const auto& row = B.jpartner[at(g1)];
        const auto k = static_cast<std::size_t>(std::find(row.begin(), row.end(), g2) - row.begin());
        if (k == row.size()) continue;
        // The joint is stored across two links: the atom on the side of g1 as the outer atom of
        // link l, the atom at the other end of the bond as the inner atom of link l + 1. The
        // outward sweep takes the joint axis from this pair.
        const I8 a = B.jatom[at(g1)][k], b = B.jbond[at(g1)][k];
        tor_link_outer_atom(t, c, l) = a;
        tor_link_inner_atom(t, c, l + 1) = imtf.BOND1[b] == a ? imtf.BOND2[b] : imtf.BOND1[b];
      }
      // One less than the atom count, so 0 marks a one-atom group; setup and link_out test for
      // exactly that.
      for (I8 l = 1; l <= tor_chain_length(t, c); ++l)
        moving[tor_link_group(t, c, l) - 1] = B.natoms[at(tor_link_group(t, c, l))] - 1;
    }
  }
  if (B.loops) {
    outln(rule79);
    outln(" ");
  }
  if (wrn_above(9)) {
    outln("TREE TOPOLOGY FOLLOWS:");
    outln(ffmt("(A,I5)", {"The number of trees is ", idtorsn.tor_tree_count}));
    for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) {
      outln(ffmt("(A,I5,A,I5,A)", {"Tree ", t, " has ", tor_chain_count(t), " chains"}));
      outln(ffmt("(A,I5)", {"The base is group ", tor_link_group(t, 1, 1)}));
      for (I8 c = 1; c <= tor_chain_count(t); ++c) {
        outln(ffmt("(A,I5)", {"Chain Number ", c}));
        for (I8 l = 1; l <= tor_chain_length(t, c); ++l)
          outln(ffmt("(A,I5,A,I5,A,I5,A,I5)",
                     {"Link ", l, " is group ", tor_link_group(t, c, l), " INATM = ", tor_link_inner_atom(t, c, l),
                      " OUTATM = ", tor_link_outer_atom(t, c, l)}));
      }
    }
  }
  outln(ffmt("(A,I10)", {" TOPOLOGY: number of distinct bodies ", idtorsn.tor_tree_count}));
  outln(ffmt("(A,I10)", {" TOPOLOGY: maximum number of chains (per distinct body) ", B.most_chains}));
  outln(ffmt("(A,I10)", {" TOPOLOGY: maximum unbranched chain length ", B.most_length}));
  if (B.loops) {
    outln(" You have reached this point due to a program error.");
    outln(" Reason: loops detected in TOPOLOGY.");
    outln(contact);
    wrndie(-5, "TORSION:TOPOLOGY", "Fatal Topology Error");
    return false;
  }
  return true;
}

// Sets the shares so that an atom used by two links isn't counted twice. A one-atom link takes its
// inertia from its inner atom, weighted by coefin, and the next inner atom, weighted by coefout.
// In a chain of base, A, B, C with A and B of one atom, A gets 1.0 and 0.5, B gets 0.5 and 0.5,
// and C gets 0.5 and 1.0; atom B then counts 0.5 + 0.5 = 1. Run it once per topology, since a
// second run would start from chains already shortened.
void setup() {
  const I8 ng = idtorsn.tor_group_count;
  I8* carry = tor_int(TOR_GROUP_CARRIES_PARTNER);
  const I8* njoint = tor_int(TOR_GROUP_JOINT_COUNT);
  const I8* moving = tor_int(TOR_GROUP_MOVING_ATOMS);
  for (I8 g = 1; g <= ng; ++g) carry[g - 1] = 0;
  const auto single = [&](I8 g) { return moving[g - 1] == 0; };
  const auto terminal = [&](I8 g) { return njoint[g - 1] == 1; };
  const auto forbidden = [](I8 atom) {
    outln(" ---------------------------- Torsion Setup ------------------------------------");
    outln("   ERROR: A forbidden topology has been detected.");
    outln("   Atom \"" + tor_atom_label(atom) + "\" is involved.");
    outln("            Please alter topology and re-run.");
    outln("");
    wrndie(-5, "TORSION:SETUP", "Fatal Setup Error");
  };
  std::vector<I8> partner_any(at(ng + 1), 0), partner_single(at(ng + 1), 0);
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) {
    // Partner chain of a group: the last chain from it whose second group is a
    // single atom, else the last chain from it.
    for (I8 c = 1; c <= tor_chain_count(t); ++c) {
      // A chain of one link is a lone base and has no second group to look at.
      if (tor_chain_length(t, c) < 2) continue;
      const I8 p = tor_link_group(t, c, 1);
      partner_any[at(p)] = c;
      if (single(tor_link_group(t, c, 2))) partner_single[at(p)] = c;
    }
    const auto partner_chain = [&](I8 g) {
      return partner_single[at(g)] != 0 ? partner_single[at(g)] : partner_any[at(g)];
    };
    const I8 base = tor_link_group(t, 1, 1);
    // A lone base has no joints, so the loop doesn't run and the 1.0 from tor_append_link stays.
    for (I8 k = 1; k <= std::min(njoint[base - 1], tor_chain_count(t)); ++k)
      tor_link_coefin(t, k, 1) = tor_link_coefout(t, k, 1) = 1.0;
    for (I8 c = 1; c <= tor_chain_count(t); ++c) {
      bool shortened = false;
      for (I8 l = 2; !shortened && l <= tor_chain_length(t, c); ++l) {
        const I8 gp = tor_link_group(t, c, l - 1), g = tor_link_group(t, c, l);
        R8& cin = tor_link_coefin(t, c, l);
        R8& cout = tor_link_coefout(t, c, l);
        // After a one-atom group, that group has already taken half of this inner atom as its
        // partner, so half remains. At link 2 this applies only to the partner chain: if chains 4
        // and 5 start at the same one-atom group and 4 is its partner, 4 gets 0.5 and 5 gets 1.0.
        if (!single(gp))
          cin = 1.0;
        else if (l > 2)
          cin = 0.5;
        else
          cin = c == partner_chain(gp) ? 0.5 : 1.0;
        if (l < tor_chain_length(t, c)) {
          const I8 gn = tor_link_group(t, c, l + 1);
          // A one-atom group with a single joint can only be the end of a chain.
          const bool end_atom = single(gn) && terminal(gn);
          if (!single(g)) {
            cout = 1.0;
            if (end_atom) forbidden(tor_link_inner_atom(t, c, l + 1));
          } else if (end_atom) {
            // The one-atom group takes over the end atom in full, and the end atom loses its own
            // link. Only the length drops: when a chain of 4 becomes 3, the fourth inner entry
            // still names the end atom, and link_out reads it as the partner of link 3.
            --tor_chain_length(t, c);
            carry[g - 1] = 1;
            cout = 1.0;
            shortened = true;
          } else {
            cout = 0.5;
          }
        } else if (!single(g)) {
          cout = 1.0;
        } else if (terminal(g)) {
          // An end atom behind a one-atom link was already cut off above, so this is reached only
          // when it hangs on link 1 or on a group of several atoms.
          forbidden(tor_link_inner_atom(t, c, l));
        } else {
          // The chain ends at a one-atom group from which others branch, so the partner atom comes
          // from the second link of the partner chain and goes into the spare inner entry. The 0.5
          // here matches the 0.5 that chain gets as its coefin at link 2.
          const I8 k = partner_chain(g);
          if (k != 0) tor_link_inner_atom(t, c, l + 1) = tor_link_inner_atom(t, k, 2);
          cout = 0.5;
        }
      }
    }
  }
  if (!wrn_above(9)) return;
  outln("More topology information");
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) {
    outln(ffmt("(A,I5)", {"Tree number ", t}));
    for (I8 c = 1; c <= tor_chain_count(t); ++c) {
      outln(ffmt("(A,I5)", {"Chain number ", c}));
      for (I8 l = 2; l <= tor_chain_length(t, c); ++l)
        outln(ffmt("(A,I5,A,A,F3.1,A,F3.1)", {"Link ", l, ":", " COEFIN = ", tor_link_coefin(t, c, l),
                                              " COEFOUT = ", tor_link_coefout(t, c, l)}));
    }
  }
}

}  // namespace qvx
