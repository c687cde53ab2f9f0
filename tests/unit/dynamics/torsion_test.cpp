// Torsion topology: rigid groups, joints, loop cuts, trees, link coefficients
// and the store that keeps them.
#include "engine/dynamics/torsion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/scratc.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/dynamics/torsion_fixture.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using namespace tor_fixture;


// Records the cut in both places that readers use: the pair lists, in the bond's stored atom order
// whatever the order of i and j, and the flag indexed by bond number. Bond numbers start at 1, so
// bond_cut must already hold NBOND + 1 entries. A pair listed as two bonds is cut twice, and a
// pair that matches no bond leaves the input as it was.
void free_bond(TorInput& in, I8 i, I8 j) {
  for (I8 b = 1; b <= imtf.NBOND; ++b)
    if ((imtf.BOND1[b] == i && imtf.BOND2[b] == j) || (imtf.BOND1[b] == j && imtf.BOND2[b] == i)) {
      in.cut_atom1.push_back(imtf.BOND1[b]);
      in.cut_atom2.push_back(imtf.BOND2[b]);
      in.bond_cut[static_cast<std::size_t>(b)] = 1;
    }
}

using qvx_test::has_line;
using Groups = std::vector<std::vector<I8>>;

// Lines of the DTOREST2 block in the order printed.
std::vector<std::string> dtorest_lines(I8 g, I8 j, I8 loops, I8 bodies, I8 chains, I8 per_body, I8 length) {
  // Builds the lines with the value right-aligned in ten columns, so 4 becomes nine blanks and a
  // 4. The texts must match the printed block to the blank, because expect_in_order compares
  // characters.
  const auto l = [](const char* t, I8 v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%10lld", static_cast<long long>(v));
    return std::string(t) + buf;
  };
  return {l(" DTOREST2: total number of groups ", g),
          l(" DTOREST2: total number of joints ", j),
          l(" DTOREST2: total number of closed loops ", loops),
          l(" DTOREST2: total number of distinct bodies ", bodies),
          l(" DTOREST2: total number of chains ", chains),
          l(" DTOREST2: maximum number of chains (per distinct body) ", per_body),
          l(" DTOREST2: maximum unbranched chain length ", length)};
}

// Searches for each text together with its line end, so a wanted "1" is not met by "12", and
// starts each search where the last match ended, which enforces the order. Other lines may stand
// between the matches. The fatal assertion leaves just this helper; the calling test goes on.
void expect_in_order(const std::string& out, const std::vector<std::string>& want) {
  std::size_t at = 0;
  for (const auto& w : want) {
    const std::size_t p = out.find(w + "\n", at);
    ASSERT_NE(p, std::string::npos) << "missing or out of order: [" << w << "]\n" << out;
    at = p + w.size();
  }
}

// Each row loads a molecule, lets adjust change the input or the settings, and compares the groups
// and the printed lines. In the chain called four, the listed pairs 3-4, 6-7 and 9-10 are the soft
// bonds, which is why the plain case splits after atoms 3, 6 and 9.
TEST(TorsionTopology, SmallMolecules) {
  const Mol four = line(12, {{3, 4}, {6, 7}, {9, 10}});
  struct Case {
    const char* what;
    Mol mol;
    void (*adjust)(TorInput&);
    Groups want;
    std::vector<std::string> lines;
  } cases[] = {
      {"groups 1-2-3-4 in a line",
       four,
       [](TorInput&) {},
       {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}},
       [] {
         // Four groups in a line have three joints, and the loop analysis sees one chain of three
         // joints. The adjusted limits come out two higher, 1 + 2 = 3 chains and 3 + 2 = 5 links.
         // The tree itself starts at an inner group, so TOPOLOGY reports two chains, the longer
         // with three links.
         auto v = dtorest_lines(4, 3, 0, 1, 1, 1, 3);
         v.push_back(" DTOREST2: adj. max. number of chains (per distinct body)          3");
         v.push_back(" DTOREST2: adj. maximum unbranched chain length          5");
         v.push_back(" TOPOLOGY: number of distinct bodies          1");
         v.push_back(" TOPOLOGY: maximum number of chains (per distinct body)          2");
         v.push_back(" TOPOLOGY: maximum unbranched chain length          3");
         return v;
       }()},
      {"FIX GROUp makes the joint inside it rigid",
       four,
       [](TorInput& in) {
         // Atoms 6 and 7 are both in the list, so the soft bond between them turns rigid and
         // groups 2 and 3 merge. Bonds 3-4 and 9-10 have at most one end in the list and stay
         // joints.
         in.fix_group_atoms = {5, 6, 7, 8};
       },
       {{1, 2, 3}, {4, 5, 6, 7, 8, 9}, {10, 11, 12}},
       {}},
      {"FIX TORSion makes the pair rigid",
       four,
       [](TorInput& in) { in.fix_torsion_atom2 = {7}, in.fix_torsion_atom3 = {6}; },
       {{1, 2, 3}, {4, 5, 6, 7, 8, 9}, {10, 11, 12}},
       {}},
      {"FIX and FREE TORSion on one pair: free wins",
       four,
       [](TorInput& in) {
         // The two statements name the pair in opposite order, which checks that a pair matches
         // either way round as well as that free outranks fix.
         in.fix_torsion_atom2 = {6}, in.fix_torsion_atom3 = {7};
         in.free_torsion_atom2 = {7}, in.free_torsion_atom3 = {6};
       },
       {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}},
       {}},
      {"FREE TORSion frees a stiff bond",
       four,
       [](TorInput& in) { in.free_torsion_atom2 = {4}, in.free_torsion_atom3 = {5}; },
       {{1, 2, 3}, {4}, {5, 6}, {7, 8, 9}, {10, 11, 12}},
       {}},
      {"FREE BOND splits the molecule into two bodies",
       four,
       [](TorInput& in) { free_bond(in, 6, 7); },
       {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}},
       [] {
         // Cutting bond 6-7 takes its joint away, so 3 joints become 2, one in each body. The
         // groups do not change, because the cut falls where they were already divided.
         auto v = dtorest_lines(4, 2, 0, 2, 2, 1, 1);
         v.push_back(" TOPOLOGY: number of distinct bodies          2");
         return v;
       }()},
      {"ring with soft dihedrals: a loop is cut and the groups rebuilt",
       ring(1.0),
       [](TorInput&) {},
       {{1, 6}, {2, 7}, {3, 8}, {4, 9}, {5, 10}},
       [] {
         // Five groups joined by five joints in one body hold 5 - 5 + 1 = 1 loop. The first pass
         // cuts the bond between C5 and C1, and the second pass, over the same five groups, counts
         // four joints and no loop.
         std::vector<std::string> v = {
             " Loop detected: bond \"A   -1   -MOL -C5  \" and \"A   -1   -MOL -C1  \" unfixed."};
         for (auto& s : dtorest_lines(5, 5, 1, 1, 1, 1, 4)) v.push_back(s);
         v.push_back(" TORMD2: re-running topology setup due to closed loops.");
         for (auto& s : dtorest_lines(5, 4, 0, 1, 1, 1, 4)) v.push_back(s);
         v.push_back(" DTOREST2: adj. maximum unbranched chain length          6");
         return v;
       }()},
      {"ring held by stiff dihedrals is one group",
       ring(100.0),
       [](TorInput&) {},
       {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
       [] {
         // A single group has no joints, so the loop analysis counts zero chains of length zero.
         // The adjusted limits still become 2, which leaves room for the one-link chain that
         // TOPOLOGY then reports.
         auto v = dtorest_lines(1, 0, 0, 1, 0, 0, 0);
         v.push_back(" DTOREST2: adj. max. number of chains (per distinct body)          2");
         v.push_back(" DTOREST2: adj. maximum unbranched chain length          2");
         v.push_back(" TOPOLOGY: maximum unbranched chain length          1");
         return v;
       }()},
      {"KDIHmax 0 holds an axis that no dihedral has",
       [] {
         // Without dihedrals, no force constant can hold the axis 2-3. The limit of 0 does it
         // instead, by making axes without a torsion term rigid, so the four atoms stay one group.
         Mol m = line(4, {});
         m.dihedrals.clear();
         return m;
       }(),
       [](TorInput&) { ddtorsn.tor_kdihmax = 0.0; },
       {{1, 2, 3, 4}},
       {}},
      {"an axis without dihedral is a joint at the default KDIHmax",
       [] {
         // The same molecule under the default limit of 100, where an axis without a term stays
         // free. Bonds 1-2 and 3-4 end in terminal atoms and are no axes, so the one joint is 2-3.
         Mol m = line(4, {});
         m.dihedrals.clear();
         return m;
       }(),
       [](TorInput&) {},
       {{1, 2}, {3, 4}},
       {}},
      {"a joint to an atom with one tree bond is dropped",
       Mol{5, {{1, 2}, {2, 3}, {4, 5}, {1, 4}}, {}, {}, {}},
       [](TorInput& in) { free_bond(in, 1, 4); },
       {{1, 2, 3}, {4, 5}},
       {}},
      {"a fixed atom belongs to no group and cuts its bonds",
       [&four] {
         // Fixing atom 7 cuts bonds 6-7 and 7-8. Atoms 8 and 9 remain as a group of their own,
         // still joined to atom 10 by the joint 9-10.
         Mol m = four;
         m.fixed = {7};
         return m;
       }(),
       [](TorInput&) {},
       {{1, 2, 3}, {4, 5, 6}, {8, 9}, {10, 11, 12}},
       {}},
      {"two molecules",
       join(line(3, {}), line(3, {}, 4)),
       [](TorInput&) {},
       {{1, 2, 3}, {4, 5, 6}},
       {" TOPOLOGY: number of distinct bodies          2"}},
  };
  // Rows with an empty list of lines check the groups alone, since expect_in_order then has
  // nothing to look for. The output is attached to a failed build to show where the run stopped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepared r = prepare(c.mol, c.adjust);
    EXPECT_TRUE(r.built) << r.out;
    EXPECT_EQ(groups(), c.want);
    expect_in_order(r.out, c.lines);
  }
}

// Groups 2 and 3 tie for the base with two joints and three atoms each, and the later one wins.
// The test then follows the joint atoms outward from group 3, with trees, chains and links all
// counted from 1.
TEST(TorsionTopology, LineOfFourGroupsHasBaseThreeAndTwoChains) {
  Prepared r = prepare(line(12, {{3, 4}, {6, 7}, {9, 10}}));
  ASSERT_TRUE(r.built) << r.out;
  ASSERT_EQ(idtorsn.tor_tree_count, 1);
  EXPECT_EQ(chains(1), (Groups{{3, 2, 1}, {3, 4}}));
  // Joint atoms of the links: 7 (group 3) to 6 (group 2), 6... and 9 to 10.
  EXPECT_EQ(tor_link_outer_atom(1, 1, 1), 7);
  // A joint is stored in two links: its atom on the base side is the outer atom of one link, and
  // its far atom is the inner atom of the next. Joint 7-6 gives outer atom 7 in link 1 and inner
  // atom 6 in link 2.
  EXPECT_EQ(tor_link_inner_atom(1, 1, 2), 6);
  EXPECT_EQ(tor_link_outer_atom(1, 1, 2), 4);
  EXPECT_EQ(tor_link_inner_atom(1, 1, 3), 3);
  // The last link of a chain has no joint further out, which is stored as outer atom 0.
  EXPECT_EQ(tor_link_outer_atom(1, 1, 3), 0);
  EXPECT_EQ(tor_link_inner_atom(1, 2, 2), 10);
  // The raw arrays are indexed from 0, so entry 0 belongs to group 1. The entry is 2 for this
  // group of three atoms.
  EXPECT_EQ(tor_int(TOR_GROUP_MOVING_ATOMS)[0], 2);
  // Limits taken from the loop analysis (no user value).
  EXPECT_EQ(idtorsn.tor_max_trees, 1);
  // The derived limits are the adjusted numbers of the loop analysis, 1 + 2 chains and 3 + 2
  // links. They exceed what the finished tree uses, two chains and three links.
  EXPECT_EQ(idtorsn.tor_max_chains, 3);
  EXPECT_EQ(idtorsn.tor_max_length, 5);
}

TEST(TorsionTopology, BranchGroupStartsChainsInJointOrder) {
  // A centre atom 1 bonded to four arms of two atoms; arm 1's joint reaches
  // the branch through a chain from a three-atom base at its end.
  Mol m;
  m.natom = 13;
  // The centre is bonded to atoms 2, 5, 8 and 11, and each of these starts an arm of three atoms
  // in a row; k = 1 gives 5, 6 and 7.
  for (I8 k = 0; k < 4; ++k)
    m.bonds.push_back({1, 2 + 3 * k}), m.bonds.push_back({2 + 3 * k, 3 + 3 * k}),
        m.bonds.push_back({3 + 3 * k, 4 + 3 * k});
  // The constant of 200 is above the default limit of 100 and makes the inner bond of each arm
  // rigid, so an arm is one group. The bonds from the centre carry no dihedral and stay joints.
  for (I8 k = 0; k < 4; ++k) m.dihedrals.push_back({1, 2 + 3 * k, 3 + 3 * k, 4 + 3 * k, 200.0});
  Prepared r = prepare(m);
  ASSERT_TRUE(r.built) << r.out;
  EXPECT_EQ(groups(), (Groups{{1}, {2, 3, 4}, {5, 6, 7}, {8, 9, 10}, {11, 12, 13}}));
  // The last three-atom group with most joints is the base; the centre then
  // branches into three chains after the first.
  EXPECT_EQ(chains(1), (Groups{{5, 1}, {1, 2}, {1, 3}, {1, 4}}));
  // One chain runs from the base to the centre and three leave the centre, which makes four. The
  // centre has the most joints but is a single atom, so it cannot displace a base of three atoms.
  EXPECT_TRUE(has_line(r.out, " TOPOLOGY: maximum number of chains (per distinct body)          4")) << r.out;
}

// In each row the run must end with a fatal status and print its reason in order. The limits are
// set one below what the molecule needs: length 2 for a chain of three links, one chain for two,
// one tree for two molecules.
TEST(TorsionTopology, LimitsAndRefusedTopologies) {
  const Mol four = line(12, {{3, 4}, {6, 7}, {9, 10}});
  const std::string header = " -------------------------- Torsion Topology -----------------------------------";
  struct Case {
    const char* what;
    Mol mol;
    void (*adjust)(TorInput&);
    std::vector<std::string> lines;
  } cases[] = {
      {"MAXLength",
       four,
       [](TorInput&) { idtorsn.tor_max_length = 2; },
       {header, " Please increase the \"maximum unbranched chain length\" (torsion_maxlength) and re-run.",
        " %TORSION:TOPOLOGY error encountered: Fatal Topology Error"}},
      {"MAXChain",
       four,
       [](TorInput&) { idtorsn.tor_max_chains = 1; },
       {header, " Please increase the \"maximum number of chains\" (torsion_maxchain) and re-run."}},
      {"MAXTree",
       join(line(3, {}), line(3, {}, 4)),
       [](TorInput&) { idtorsn.tor_max_trees = 1; },
       {header, "  Please increase the \"maximum number of distinct bodies\" (torsion_maxtree) and re-run."}},
      {"isolated atom",
       [] {
         // Raising the atom count without adding a bond leaves atom 4 alone, a tree of one
         // single-atom group. One-group trees of several atoms are accepted elsewhere in these
         // tests.
         Mol m = line(3, {});
         m.natom = 4;
         return m;
       }(),
       [](TorInput&) {},
       {header, "   ERROR: A single-group tree does not have an", "   implementation of torsion angle dynamics.", "",
        "       dynamics option.", "", " %TORSION:TOPOLOGY error encountered: Fatal Topology Error"}},
      {"FIX TORSion pair that is not a tree bond",
       four,
       [](TorInput& in) { in.fix_torsion_atom2 = {1}, in.fix_torsion_atom3 = {3}; },
       {" %TORSION-ERR: FIX TORSion pair \"A   -1   -MOL -C1  \" and \"A   -1   -MOL -C3  \" is not a tree bond",
        " Program will stop immediately."}},
      {"FREE TORSion on a bond cut by FREE BOND",
       four,
       [](TorInput& in) {
         // The cut takes bond 6-7 out of the tree, so the FREE TORSion pair that names it no
         // longer matches a tree bond, although the molecule still has the bond.
         free_bond(in, 6, 7);
         in.free_torsion_atom2 = {6}, in.free_torsion_atom3 = {7};
       },
       {" %TORSION-ERR: FREE TORSion pair \"A   -1   -MOL -C6  \" and \"A   -1   -MOL -C7  \" is not a tree bond"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepared r = prepare(c.mol, c.adjust);
    EXPECT_FALSE(r.built);
    EXPECT_EQ(r.status, EXIT_FATAL) << r.out;
    expect_in_order(r.out, c.lines);
  }
  // A positive user limit is kept.
  Prepared r = prepare(four, [](TorInput&) { idtorsn.tor_max_trees = 5; });
  EXPECT_TRUE(r.built) << r.out;
  // The analysis would have set 1 for this one-body molecule, as in the test of the four-group
  // line. Finding 5 here shows that a limit given beforehand is not overwritten.
  EXPECT_EQ(idtorsn.tor_max_trees, 5);
}

TEST(TorsionTopology, TimerLinesInCallOrder) {
  timer.timer = 1;
  Prepared r = prepare(ring(1.0));
  timer.timer = 0;
  std::vector<std::string> names;
  std::istringstream s(r.out);
  // The prefix is 11 characters long. Taking size - 23 characters from there also drops the last
  // 12 of the line, where the time varies from run to run, and leaves the call name.
  for (std::string l; std::getline(s, l);)
    if (l.rfind(" CPU time: ", 0) == 0) names.push_back(l.substr(11, l.size() - 23));
  // CNTDIH appears twice because one pass calls it twice in succession.
  const std::vector<std::string> once = {"before call to GETDIH",  "before call to GETCON",  "before call to FILLXCL",
                                         "before call to XCLDIH",  "before call to CNTDIH",  "before call to CNTDIH",
                                         "before call to GETPNTR", "before call to DTORJNT", "before call to DTOREST"};
  // The soft ring contains a loop, so the steps up to DTOREST run once more after the cut. The
  // tree build follows the second pass and is timed once.
  std::vector<std::string> want = once;
  want.insert(want.end(), once.begin(), once.end());
  want.push_back("before call to TOPOLOGY");
  want.push_back("after call to TOPOLOGY");
  EXPECT_EQ(names, want) << r.out;
}

// A tree laid out by hand, for the link rules: groups of the given sizes and
// joint counts, one tree of the given chains.
void hand_tree(const std::vector<I8>& sizes, const std::vector<I8>& joints, const Groups& tree) {
  tor_discard();
  const I8 ng = static_cast<I8>(sizes.size());
  I8 n = 0;
  for (I8 s : sizes) n += s;
  // The structure is loaded without bonds, so the chains in the store come from the tree argument
  // and not from a connectivity search. Atom numbers just run on through the groups.
  load(Mol{n, {}, {}, {}, {}});
  TorInput in;
  tor_new_topology(in);
  I8* start = tor_int(TOR_GROUP_START);
  // Each entry adds a group's size to the one before, so sizes 3, 1, 1, 2 on a start of 0 give 0,
  // 3, 4, 5, 7. An entry thus tells how many atoms lie in the groups up to and including its own.
  for (I8 g = 1; g <= ng; ++g) start[g] = start[g - 1] + sizes[static_cast<std::size_t>(g - 1)];
  // The group count and the limits have to be in place before torhp, which takes the array sizes
  // from them. The chains and per-group values can be written only after it.
  idtorsn.tor_group_count = ng;
  idtorsn.tor_max_trees = 1;
  idtorsn.tor_max_chains = idtorsn.tor_max_length = 10;
  torhp(n, 0);
  idtorsn.tor_tree_count = 1;
  for (I8 g = 1; g <= ng; ++g) {
    tor_int(TOR_GROUP_JOINT_COUNT)[g - 1] = joints[static_cast<std::size_t>(g - 1)];
    tor_int(TOR_GROUP_MOVING_ATOMS)[g - 1] = sizes[static_cast<std::size_t>(g - 1)] - 1;
  }
  for (const auto& ch : tree) {
    const I8 c = tor_new_chain(1);
    for (std::size_t l = 0; l < ch.size(); ++l) {
      tor_append_link(1, c, ch[l]);
      // The first link is the base and has no joint towards the inside, so inner atoms start at
      // the second link. The loop counts from 0 and the store from 1, hence l + 1.
      if (l > 0) tor_link_inner_atom(1, c, static_cast<I8>(l + 1)) = tor_group_first(ch[l]) + 1;
    }
  }
}

// Each row lays out a tree with hand_tree, runs setup on it and reads back the coefficients. Where
// two neighbouring links share, the outer value of one equals the inner value of the next: in the
// first row 0.5 stands on both sides of links 2-3 and 3-4. In the third row the branch atom shares
// with chain 2, and chain 3 keeps 1.0 at both ends.
TEST(TorsionSetup, LinkCoefficients) {
  struct Link {
    I8 c, l;
    R8 in, out;
  };
  struct Case {
    const char* what;
    std::vector<I8> sizes, joints;
    Groups tree;
    std::vector<Link> want;
    std::vector<I8> lengths;
    std::vector<I8> carries;
  } cases[] = {
      {"single atoms inside a chain share their mass",
       {3, 1, 1, 2},
       {1, 2, 2, 1},
       {{1, 2, 3, 4}},
       {{1, 2, 1.0, 0.5}, {1, 3, 0.5, 0.5}, {1, 4, 0.5, 1.0}},
       {4},
       {0, 0, 0, 0}},
      {"a chain ending in two single atoms is shortened",
       {3, 1, 1},
       {1, 2, 1},
       {{1, 2, 3}},
       {{1, 2, 1.0, 1.0}},
       {2},
       {0, 1, 0}},
      {"a single-atom branch takes its partner chain's atom",
       {3, 1, 1, 2, 2},
       {1, 3, 2, 1, 1},
       {{1, 2}, {2, 3, 4}, {2, 5}},
       {{1, 2, 1.0, 0.5}, {2, 2, 0.5, 0.5}, {2, 3, 0.5, 1.0}, {3, 2, 1.0, 1.0}},
       {2, 3, 2},
       {0, 0, 0, 0, 0}},
  };
  // The branch row has to stay last, because the check after the loop reads the store as that row
  // left it. It looks at link 3 of chain 1, one past the two links in use, where the partner atom
  // is kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hand_tree(c.sizes, c.joints, c.tree);
    testing::internal::CaptureStdout();
    // The raised message level makes setup print its listing, which is checked below. The level is
    // put back at once so that later tests do not print it too.
    timer.wrnlev = 10;
    setup();
    timer.wrnlev = 5;
    const std::string out = testing::internal::GetCapturedStdout();
    for (const Link& k : c.want) {
      // Exact comparison holds here, since 0.5 and 1.0 have exact binary forms.
      EXPECT_EQ(tor_link_coefin(1, k.c, k.l), k.in) << k.c << "," << k.l;
      EXPECT_EQ(tor_link_coefout(1, k.c, k.l), k.out) << k.c << "," << k.l;
    }
    // Only the second row changes a length: its chain of three links drops to two, and group 2 is
    // marked as carrying the partner atom of the link that was removed.
    for (std::size_t k = 0; k < c.lengths.size(); ++k)
      EXPECT_EQ(tor_chain_length(1, static_cast<I8>(k + 1)), c.lengths[k]);
    for (std::size_t g = 0; g < c.carries.size(); ++g) EXPECT_EQ(tor_int(TOR_GROUP_CARRIES_PARTNER)[g], c.carries[g]);
    EXPECT_TRUE(has_line(out, "More topology information")) << out;
  }
  // The branch atom's partner atom comes from its partner chain: chain 2,
  // whose second group is a single atom.
  EXPECT_EQ(tor_link_inner_atom(1, 1, 3), tor_link_inner_atom(1, 2, 2));
}

// Two single atoms at a chain end can be merged by shortening the chain, but here the single atom
// follows a group of three, and setup refuses the tree. Group 1 holds atoms 1 to 3, so the message
// names C4.
TEST(TorsionSetup, TerminalSingleAtomAfterALargerGroupIsForbidden) {
  hand_tree({3, 1}, {1, 1}, {{1, 2}});
  // Turns the fatal stop into an exception, so the test can read the status and go on. The switch
  // and the output capture are both undone after the catch, whether or not setup threw.
  stop_by_exception(true);
  testing::internal::CaptureStdout();
  int status = 0;
  try {
    setup();
  } catch (const EngineStop& e) {
    status = e.status;
  }
  stop_by_exception(false);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, EXIT_FATAL);
  expect_in_order(out, {" ---------------------------- Torsion Setup ------------------------------------",
                        "   ERROR: A forbidden topology has been detected.",
                        "   Atom \"A   -1   -MOL -C4  \" is involved.", "            Please alter topology and re-run.",
                        "", " %TORSION:SETUP error encountered: Fatal Setup Error"});
}

TEST(TorsionStore, ReleaseAndResize) {
  // The counter is read before the first allocation of the test and compared after the discard, so
  // storage that one of the resizes failed to give back would show as a difference.
  const I8 before = heap_counter(2);
  load(line(12, {{3, 4}, {6, 7}, {9, 10}}));
  torhp(0, 1);  // released storage: nothing to free
  TorInput in;
  tor_new_topology(in);
  idtorsn.tor_group_count = 4;
  idtorsn.tor_max_trees = 1, idtorsn.tor_max_chains = 2, idtorsn.tor_max_length = 3;
  torhp(12, 0);
  EXPECT_NE(pdtorsn.p[TOR_GROUP_INERTIA], 0);
  // This array takes 36 values per group, 144 for four groups, while the next one is sized by the
  // atom count passed to torhp.
  EXPECT_EQ(tor_array_length(TOR_GROUP_INERTIA), 36 * 4);
  EXPECT_EQ(tor_array_length(TOR_ATOM_BODY_X), 12);
  // The counts change while the old arrays are still held. The release inside torhp therefore has
  // to go by the sizes used at allocation, not by the new counts.
  idtorsn.tor_group_count = 7, idtorsn.tor_max_trees = 3;
  torhp(12, 0);  // old sizes freed, new ones allocated
  EXPECT_EQ(tor_array_length(TOR_CHAIN_COUNT), 3);
  torhp(0, 0);  // keeps the group lists
  EXPECT_EQ(pdtorsn.p[TOR_GROUP_INERTIA], 0);
  EXPECT_NE(pdtorsn.p[TOR_GROUP_ATOMS], 0);
  tor_discard();  // the group lists go with their own size
  EXPECT_EQ(pdtorsn.p[TOR_GROUP_ATOMS], 0);
  EXPECT_EQ(heap_counter(2), before);
  // Discarding the storage also asks for a rebuild, so a later run cannot go on with a topology
  // whose arrays are gone.
  EXPECT_TRUE(ldtorsn.tor_rebuild);
  EXPECT_EQ(ddtorsn.tor_kdihmax, 100.0);  // torini leaves the settings
}

// ---- differential check against a plain transcription of the group rules ----------------

struct Naive {
  // Unordered atom pairs: bonds that could turn, pairs held rigid, and pairs freed by the user.
  // run adds to them without clearing them first, so each molecule needs a new Naive.
  std::vector<std::pair<I8, I8>> axes, rigid, freed;
  // Neighbours across uncut bonds, and the subset of them that are joints. Both are indexed by
  // atom number, with entry 0 unused.
  std::vector<std::vector<I8>> tree, joint;

  static bool same(std::pair<I8, I8> p, I8 a, I8 b) {
    return (p.first == a && p.second == b) || (p.first == b && p.second == a);
  }
  static bool in(const std::vector<std::pair<I8, I8>>& v, I8 a, I8 b) {
    for (auto p : v)
      if (same(p, a, b)) return true;
    return false;
  }

  // Applies the rules by plain searches, in an order that matters: axes from the full bond list,
  // then cuts, then rigid and freed pairs, then joints, and last a labelling of atoms connected by
  // bonds that are not joints. The result lists groups in label order with ascending atoms, so it
  // can be compared directly with the indexed code.
  Groups run(const TorInput& input) {
    const I8 n = imtf.NATOM;
    std::vector<std::vector<I8>> all(static_cast<std::size_t>(n + 1));
    for (I8 b = 1; b <= imtf.NBOND; ++b) {
      all[static_cast<std::size_t>(imtf.BOND1[b])].push_back(imtf.BOND2[b]);
      all[static_cast<std::size_t>(imtf.BOND2[b])].push_back(imtf.BOND1[b]);
    }
    // True if atom i has a neighbour besides j that is not fixed. It looks at the bonds before
    // cutting, so a bond may count as an axis here and lose its joint later, when a cut leaves one
    // end terminal.
    const auto other_free = [&](I8 i, I8 j) {
      for (I8 h : all[static_cast<std::size_t>(i)])
        if (h != j && imtf.FIXED[h] == 0) return true;
      return false;
    };
    for (I8 b = 1; b <= imtf.NBOND; ++b) {
      const I8 i = imtf.BOND1[b], j = imtf.BOND2[b];
      if (other_free(i, j) && other_free(j, i) && !in(axes, i, j)) axes.push_back({i, j});
    }
    std::vector<std::pair<I8, I8>> cut;
    std::vector<I8> bond_cut = input.bond_cut;
    for (std::size_t k = 0; k < input.cut_atom1.size(); ++k) cut.push_back({input.cut_atom1[k], input.cut_atom2[k]});
    // A bond to a fixed atom is cut unless the input already marks it, which keeps a pair from
    // entering the list twice. The flags are a copy, since the caller's input is constant.
    for (I8 b = 1; b <= imtf.NBOND; ++b)
      if ((imtf.FIXED[imtf.BOND1[b]] != 0 || imtf.FIXED[imtf.BOND2[b]] != 0) &&
          bond_cut[static_cast<std::size_t>(b)] == 0)
        bond_cut[static_cast<std::size_t>(b)] = 1, cut.push_back({imtf.BOND1[b], imtf.BOND2[b]});
    tree.assign(static_cast<std::size_t>(n + 1), {});
    for (I8 b = 1; b <= imtf.NBOND; ++b)
      if (bond_cut[static_cast<std::size_t>(b)] == 0) {
        tree[static_cast<std::size_t>(imtf.BOND1[b])].push_back(imtf.BOND2[b]);
        tree[static_cast<std::size_t>(imtf.BOND2[b])].push_back(imtf.BOND1[b]);
      }
    const auto is_tree = [&](I8 a, I8 b) {
      for (I8 h : tree[static_cast<std::size_t>(a)])
        if (h == b) return true;
      return false;
    };
    for (I8 a : input.fix_group_atoms)
      for (I8 h : tree[static_cast<std::size_t>(a)])
        if (std::find(input.fix_group_atoms.begin(), input.fix_group_atoms.end(), h) != input.fix_group_atoms.end())
          rigid.push_back({a, h});
    for (std::size_t k = 0; k < input.fix_torsion_atom2.size(); ++k)
      rigid.push_back({input.fix_torsion_atom2[k], input.fix_torsion_atom3[k]});
    for (std::size_t k = 0; k < input.free_torsion_atom2.size(); ++k)
      freed.push_back({input.free_torsion_atom2[k], input.free_torsion_atom3[k]});
    const R8 kmax = ddtorsn.tor_kdihmax;
    // An improper counts as a torsion about its middle pair only if its four atoms follow each
    // other along tree bonds. Other impropers neither hold an axis nor count as a term on it.
    const auto shaped = [&](I8 p) {
      return is_tree(imtf.IMPR1[p], imtf.IMPR2[p]) && is_tree(imtf.IMPR2[p], imtf.IMPR3[p]) &&
             is_tree(imtf.IMPR3[p], imtf.IMPR4[p]);
    };
    for (auto [j, k] : axes) {
      bool term = false;
      for (I8 p = 1; p <= imtf.NPHI; ++p) term = term || same({imtf.DIHE2[p], imtf.DIHE3[p]}, j, k);
      for (I8 p = 1; p <= imtf.NIMPHI; ++p) term = term || (shaped(p) && same({imtf.IMPR2[p], imtf.IMPR3[p]}, j, k));
      if (!term && kmax <= 0.0 && !in(rigid, j, k) && !in(freed, j, k)) rigid.push_back({j, k});
    }
    // The limit itself is already rigid: with the default of 100, a constant of 100 holds the axis
    // and 50 does not. One stiff term is enough, even if others on the same axis are soft, and a
    // freed pair is passed over.
    for (I8 p = 1; p <= imtf.NPHI; ++p)
      if (mtf.DIHEFC[p] >= kmax && !in(rigid, imtf.DIHE2[p], imtf.DIHE3[p]) && !in(freed, imtf.DIHE2[p], imtf.DIHE3[p]))
        rigid.push_back({imtf.DIHE2[p], imtf.DIHE3[p]});
    for (I8 p = 1; p <= imtf.NIMPHI; ++p)
      if (mtf.IMPRFC[p] >= kmax && shaped(p) && !in(rigid, imtf.IMPR2[p], imtf.IMPR3[p]) &&
          !in(freed, imtf.IMPR2[p], imtf.IMPR3[p]))
        rigid.push_back({imtf.IMPR2[p], imtf.IMPR3[p]});
    joint.assign(static_cast<std::size_t>(n + 1), {});
    // The three tests run from weakest to strongest: a rigid pair is no joint, freeing it makes it
    // one again, and a cut removes it in either case. Changing their order would change which rule
    // wins.
    for (auto [j, k] : axes) {
      bool is = !in(rigid, j, k);
      if (in(freed, j, k)) is = true;
      if (in(cut, j, k)) is = false;
      if (is) joint[static_cast<std::size_t>(j)].push_back(k), joint[static_cast<std::size_t>(k)].push_back(j);
    }
    const auto tc = [&](I8 i) { return tree[static_cast<std::size_t>(i)].size(); };
    // Turning about a bond to an atom with no other tree bond moves nothing. This loop empties
    // such an atom's own list, and the next one removes the atom from its partners' lists, so that
    // both ends agree.
    for (I8 i = 1; i <= n; ++i)
      if (joint[static_cast<std::size_t>(i)].size() == 1 && tc(i) == 1) joint[static_cast<std::size_t>(i)].clear();
    for (I8 i = 1; i <= n; ++i) {
      std::vector<I8> keep;
      for (I8 p : joint[static_cast<std::size_t>(i)])
        if (tc(p) != 1) keep.push_back(p);
      joint[static_cast<std::size_t>(i)] = keep;
    }
    std::vector<I8> label(static_cast<std::size_t>(n + 1), 0);
    I8 next = 0;
    for (I8 k = 1; k <= n; ++k) {
      if (imtf.FIXED[k] != 0) continue;
      if (label[static_cast<std::size_t>(k)] == 0) label[static_cast<std::size_t>(k)] = ++next;
      // Each bond is handled from its lower atom, and joints are not crossed. If the other atom
      // already has a label, the two sets are merged under that one.
      for (I8 r : tree[static_cast<std::size_t>(k)]) {
        const auto& jr = joint[static_cast<std::size_t>(k)];
        if (std::find(jr.begin(), jr.end(), r) != jr.end() || r <= k) continue;
        if (label[static_cast<std::size_t>(r)] == 0) {
          label[static_cast<std::size_t>(r)] = label[static_cast<std::size_t>(k)];
        } else {
          // The old label is saved first because the loop also overwrites atom k. With bonds 1-3
          // and 2-3, atom 3 takes label 1 from atom 1, atom 2 opens label 2, and the bond 2-3 then
          // turns label 2 back into 1.
          const I8 old = label[static_cast<std::size_t>(k)];
          for (I8 i = 1; i <= n; ++i)
            if (label[static_cast<std::size_t>(i)] == old)
              label[static_cast<std::size_t>(i)] = label[static_cast<std::size_t>(r)];
        }
      }
    }
    Groups g;
    // Merging leaves labels without atoms, so empty ones are skipped and the groups close up.
    for (I8 m = 1; m <= next; ++m) {
      std::vector<I8> atoms;
      for (I8 i = 1; i <= n; ++i)
        if (imtf.FIXED[i] == 0 && label[static_cast<std::size_t>(i)] == m) atoms.push_back(i);
      if (!atoms.empty()) g.push_back(atoms);
    }
    return g;
  }
};

// A random molecule: a spanning tree with extra ring bonds, dihedrals of
// random stiffness along bonds, a few impropers and fixed atoms.
Mol random_mol(std::mt19937& rng) {
  Mol m;
  m.natom = std::uniform_int_distribution<I8>(2, 40)(rng);
  // Atom i is bonded to some atom with a lower number, which connects the whole molecule without
  // loops. Rings come only from the extra bonds below.
  for (I8 i = 2; i <= m.natom; ++i) m.bonds.push_back({std::uniform_int_distribution<I8>(1, i - 1)(rng), i});
  const int extra = std::uniform_int_distribution<int>(0, 3)(rng);
  for (int k = 0; k < extra; ++k) {
    const I8 a = std::uniform_int_distribution<I8>(1, m.natom)(rng),
             b = std::uniform_int_distribution<I8>(1, m.natom)(rng);
    if (a != b) m.bonds.push_back({a, b});
  }
  std::vector<std::vector<I8>> nb(static_cast<std::size_t>(m.natom + 1));
  for (auto [a, b] : m.bonds)
    nb[static_cast<std::size_t>(a)].push_back(b), nb[static_cast<std::size_t>(b)].push_back(a);
  // The values lie on both sides of the default limit of 100 and include the limit itself, so the
  // comparison at equality is exercised.
  const R8 stiffness[] = {1.0, 50.0, 100.0, 200.0};
  for (auto [b, c] : m.bonds) {
    // About a third of the bonds get no dihedral, which brings in axes without a term.
    if (rng() % 3 == 0) continue;
    for (I8 a : nb[static_cast<std::size_t>(b)])
      for (I8 d : nb[static_cast<std::size_t>(c)])
        if (a != c && d != b && rng() % 2 == 0) m.dihedrals.push_back({a, b, c, d, stiffness[rng() % 4]});
  }
  // Makes at most two impropers, from the dihedrals at positions 0 and 2. As copies they follow
  // the bonds, and their newly drawn constant may hold an axis that the dihedral leaves soft.
  for (std::size_t k = 0; k + 1 < m.dihedrals.size() && k < 3; k += 2) {
    Dihedral d = m.dihedrals[k];
    d.fc = stiffness[rng() % 4];
    m.impropers.push_back(d);
  }
  for (I8 i = 1; i <= m.natom; ++i)
    if (rng() % 15 == 0) m.fixed.push_back(i);
  return m;
}

TEST(TorsionTopology, IndexedGroupsMatchPlainRules) {
  std::mt19937 rng(4242);
  for (int trial = 0; trial < 500; ++trial) {
    SCOPED_TRACE(trial);
    const Mol m = random_mol(rng);
    load(m);
    TorInput in;
    tor_new_topology(in);
    if (rng() % 4 == 0) ddtorsn.tor_kdihmax = 0.0;
    if (rng() % 3 == 0) free_bond(in, m.bonds[0].first, m.bonds[0].second);
    if (rng() % 3 == 0) in.fix_group_atoms = {1, 2, m.natom};
    TorWork w;
    getdih(w);
    getcon(w, in);
    const auto tree_pair = [&](I8 b) { return std::pair<I8, I8>{imtf.BOND1[b], imtf.BOND2[b]}; };
    // Picks at most one pair, from bonds still uncut after getcon, since a pair that is not a tree
    // bond ends the run. It goes into both lists in opposite atom order, so free has to win.
    for (I8 b = 1; b <= imtf.NBOND && in.free_torsion_atom2.empty(); ++b)
      if (in.bond_cut[static_cast<std::size_t>(b)] == 0 && rng() % 5 == 0) {
        in.free_torsion_atom2 = {tree_pair(b).first}, in.free_torsion_atom3 = {tree_pair(b).second};
        in.fix_torsion_atom2 = {tree_pair(b).second}, in.fix_torsion_atom3 = {tree_pair(b).first};
      }
    // The plain rules get the input as it stood before the remaining steps, so nothing those steps
    // write into it can reach the reference result.
    const TorInput before = in;
    fillxcl(w, in);
    xcldih(w);
    cntdih(w, in, 1);
    cntdih(w, in, 0);
    getpntr(w);
    Naive naive;
    // Stops at the first trial that differs; the trace gives its number. The fixed seed lets the
    // same molecule be drawn again when the test is rerun.
    ASSERT_EQ(groups(), naive.run(before));
  }
}

// ---- peer check with scipy's graph routines ------------------------------------------------

TEST(TorsionTopology, GroupsAndLoopsAgreeWithGraphComponents) {
  if (std::system("/usr/bin/python3 -c 'import scipy.sparse.csgraph' 2>/dev/null") != 0)
    GTEST_SKIP() << "scipy is not available to /usr/bin/python3";
  std::mt19937 rng(77);
  std::ostringstream data;
  std::vector<std::string> ours;
  for (int trial = 0; trial < 40; ++trial) {
    Mol m = random_mol(rng);
    // Fixed atoms belong to no group, but the peer assigns each atom to a component, so the two
    // could not be compared with fixed atoms left in.
    m.fixed.clear();
    load(m);
    TorInput in;
    tor_new_topology(in);
    TorWork w;
    getdih(w);
    getcon(w, in);
    fillxcl(w, in);
    xcldih(w);
    cntdih(w, in, 1);
    cntdih(w, in, 0);
    getpntr(w);
    testing::internal::CaptureStdout();
    const TorSizes s = dtorest(in);
    const std::string out = testing::internal::GetCapturedStdout();
    // Skips the 13 characters of "closed loops " and takes the ten-column number after them; the
    // padding goes away in the later conversion.
    const auto loops = out.substr(out.find("closed loops ") + 13, 10);
    // Atoms, tree bonds, and the joints (as 0/1 per bond) for the peer.
    data << m.natom << ' ' << imtf.NBOND;
    for (I8 b = 1; b <= imtf.NBOND; ++b) {
      const I8 i = imtf.BOND1[b], j = imtf.BOND2[b];
      const auto& row = w.joint_partner[static_cast<std::size_t>(i)];
      // Writes 1 if the bond is a joint. The peer joins atoms over the 0 bonds to get groups and
      // over both kinds to get bodies.
      data << ' ' << i << ' ' << j << ' ' << (std::find(row.begin(), row.end(), j) != row.end() ? 1 : 0);
    }
    data << '\n';
    Groups mine_groups = groups();
    // The peer lists its components by their lowest atom. Sorting gives the same order, as the
    // atoms inside a group already ascend.
    std::sort(mine_groups.begin(), mine_groups.end());
    std::string mine = std::to_string(idtorsn.tor_group_count) + " " + std::to_string(s.bodies) + " " +
                       std::to_string(std::stoll(loops));
    for (const auto& g : mine_groups) {
      mine += " |";
      for (I8 a : g) mine += " " + std::to_string(a);
    }
    ours.push_back(mine);
  }
  const std::string in_path = qvx_test::scratch_file("torsion_peer.txt", data.str());
  // The peer counts loops without a search, as joints minus groups plus bodies. For the ring of
  // five groups that is 5 - 5 + 1 = 1. Each output line has the same layout as the strings built
  // above.
  const std::string script = qvx_test::scratch_file("torsion_peer.py", R"(import sys
import numpy as np
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import connected_components
for line in open(sys.argv[1]):
    v = list(map(int, line.split()))
    n, nb = v[0], v[1]
    rows = [v[2 + 3 * k:5 + 3 * k] for k in range(nb)]
    def comps(pairs):
        a = np.array([p[0] - 1 for p in pairs], dtype=int)
        b = np.array([p[1] - 1 for p in pairs], dtype=int)
        g = coo_matrix((np.ones(len(pairs)), (a, b)), shape=(n, n))
        return connected_components(g, directed=False)
    ng, lab = comps([r for r in rows if r[2] == 0])
    order, seen = [], {}
    for i in range(n):
        if lab[i] not in seen:
            seen[lab[i]] = len(seen)
            order.append([])
        order[seen[lab[i]]].append(i + 1)
    nbody, _ = comps(rows)
    # joints between groups as edges of the group graph; cycle rank E - V + C
    edges = sum(1 for r in rows if lab[r[0] - 1] != lab[r[1] - 1])
    print(ng, nbody, edges - ng + nbody, ' '.join('| ' + ' '.join(map(str, g)) for g in order))
)");
  const std::string result = qvx_test::scratch_dir() + "/torsion_peer.out";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + in_path + " > " + result).c_str()), 0);
  std::istringstream peer(qvx_test::slurp(result));
  std::string line;
  for (const auto& mine : ours) {
    ASSERT_TRUE(std::getline(peer, line));
    EXPECT_EQ(mine, line);
  }
}

}  // namespace

// ---- differential check of the loop cuts and the trees ----------------------------------

// The loop analysis as written: a recursive search, chain lengths counted by
// looking at every later joint. Returns the bonds it would cut.
std::vector<I8> plain_loop_bonds(const std::vector<I8>& bond_cut, const Groups& g) {
  std::vector<I8> group(static_cast<std::size_t>(imtf.NATOM + 1), 0);
  for (std::size_t m = 0; m < g.size(); ++m)
    for (I8 a : g[m]) group[static_cast<std::size_t>(a)] = static_cast<I8>(m + 1);
  // For each group, the neighbour group and the number of the joint that leads there. Joints are
  // numbered from 1 in bond order, so joint k belongs to bond_of[k - 1].
  std::vector<std::vector<std::pair<I8, I8>>> slots(g.size() + 1);
  std::vector<I8> bond_of;
  for (I8 b = 1; b <= imtf.NBOND; ++b) {
    const I8 l = group[static_cast<std::size_t>(imtf.BOND1[b])], m = group[static_cast<std::size_t>(imtf.BOND2[b])];
    if (bond_cut[static_cast<std::size_t>(b)] != 0 || l == m) continue;
    bond_of.push_back(b);
    slots[static_cast<std::size_t>(l)].push_back({m, static_cast<I8>(bond_of.size())});
    slots[static_cast<std::size_t>(m)].push_back({l, static_cast<I8>(bond_of.size())});
  }
  std::vector<I8> chain(bond_of.size() + 1, 0), label(g.size() + 1, -1);
  I8 chains = 0;
  // Gives a joint a chain number only when it leads to a group not yet visited. A group with two
  // joints continues the chain it was entered by, and any other group starts a new chain for each
  // joint it crosses. The label is tested inside the loop because the recursion may meanwhile have
  // reached a neighbour by another way round.
  std::function<void(I8, I8)> visit = [&](I8 m, I8 body) {
    label[static_cast<std::size_t>(m)] = body;
    const auto& row = slots[static_cast<std::size_t>(m)];
    for (std::size_t p = 0; p < row.size(); ++p) {
      if (label[static_cast<std::size_t>(row[p].first)] != -1) continue;
      I8& j = chain[static_cast<std::size_t>(row[p].second)];
      if (row.size() == 2 && p == 0)
        j = chain[static_cast<std::size_t>(row[1].second)] != 0 ? chain[static_cast<std::size_t>(row[1].second)]
                                                                : ++chains;
      else if (row.size() == 2)
        j = chain[static_cast<std::size_t>(row[0].second)];
      else
        j = ++chains;
      visit(row[p].first, body);
    }
  };
  I8 bodies = 0;
  for (std::size_t m = 1; m <= g.size(); ++m)
    if (label[m] == -1) visit(static_cast<I8>(m), ++bodies);
  std::vector<I8> cut;
  // A joint still at 0 was never crossed, because both its groups were reached by other joints, so
  // it closes a loop. In a ring of five groups, four joints are crossed and the bond of the fifth
  // is returned.
  for (std::size_t k = 1; k < chain.size(); ++k)
    if (chain[k] == 0) cut.push_back(bond_of[k - 1]);
  return cut;
}

// The tree build as written, for a forest without loops: the four base
// passes over all groups, chains from the base, branch scans.
std::vector<Groups> plain_trees(const std::vector<I8>& bond_cut, const Groups& g) {
  const std::size_t ng = g.size();
  std::vector<I8> group(static_cast<std::size_t>(imtf.NATOM + 1), 0);
  for (std::size_t m = 0; m < ng; ++m)
    for (I8 a : g[m]) group[static_cast<std::size_t>(a)] = static_cast<I8>(m + 1);
  std::vector<std::vector<I8>> partner(ng + 1);
  for (I8 b = 1; b <= imtf.NBOND; ++b) {
    const I8 l = group[static_cast<std::size_t>(imtf.BOND1[b])], m = group[static_cast<std::size_t>(imtf.BOND2[b])];
    if (bond_cut[static_cast<std::size_t>(b)] != 0 || l == m) continue;
    partner[static_cast<std::size_t>(l)].push_back(m);
    partner[static_cast<std::size_t>(m)].push_back(l);
  }
  // J gives the number of joints of a group and A its number of atoms. Together they decide the
  // base, and J also tells where a chain ends or branches.
  const auto J = [&](I8 x) { return static_cast<I8>(partner[static_cast<std::size_t>(x)].size()); };
  const auto A = [&](I8 x) { return static_cast<I8>(g[static_cast<std::size_t>(x - 1)].size()); };
  std::vector<char> placed(ng + 1, 0);
  std::size_t nplaced = 0;
  std::vector<Groups> trees;
  while (nplaced < ng) {
    I8 cand = 0;
    for (I8 x = 1; x <= static_cast<I8>(ng); ++x)
      if (!placed[static_cast<std::size_t>(x)] && J(x) == 0) cand = x;
    // A group with joints and at least three atoms replaces a jointless candidate. Two atoms are
    // accepted only when neither pass found anything. In each pass the last match wins.
    for (I8 x = 1; x <= static_cast<I8>(ng); ++x)
      if (!placed[static_cast<std::size_t>(x)] && J(x) >= 1 && A(x) >= 3) cand = x;
    if (cand == 0)
      for (I8 x = 1; x <= static_cast<I8>(ng); ++x)
        if (!placed[static_cast<std::size_t>(x)] && J(x) >= 1 && A(x) >= 2) cand = x;
    I8 best = J(cand);
    // Moves to groups with at least as many joints and atoms, raising the joint bar on the way.
    // For four equal groups in a line the search starts from group 4 with one joint, goes to 1,
    // then to 2 with two joints, and ends at 3, because 4 has fewer.
    for (I8 x = 1; x <= static_cast<I8>(ng); ++x)
      if (!placed[static_cast<std::size_t>(x)] && J(x) >= best && A(x) >= A(cand)) cand = x, best = J(x);
    Groups tree;
    const auto put = [&](I8 x) { placed[static_cast<std::size_t>(x)] = 1, ++nplaced; };
    // Goes on while the end group has exactly two joints, taking the one it did not come from, and
    // stops at a terminal or a branching group. It reads the link before the last, so the chain
    // must already have two links.
    const auto extend = [&](std::vector<I8>& c) {
      while (J(c.back()) == 2) {
        const auto& p = partner[static_cast<std::size_t>(c.back())];
        const I8 next = p[0] != c[c.size() - 2] ? p[0] : p[1];
        put(next);
        c.push_back(next);
      }
    };
    put(cand);
    // A group without joints still forms a tree, with one chain that holds just the base.
    if (J(cand) == 0) tree.push_back({cand});
    for (I8 p : partner[static_cast<std::size_t>(cand)]) {
      std::vector<I8> c{cand, p};
      put(p);
      extend(c);
      tree.push_back(c);
    }
    for (bool more = J(cand) > 0; more;) {
      // The count is fixed for the round, so chains added now are examined in the next one.
      // Branches therefore come out level by level, in joint order.
      const std::size_t scan = tree.size();
      for (std::size_t c = 0; c < scan; ++c) {
        const I8 x = tree[c].back();
        bool first = false;
        // A group that already starts a chain has been expanded and is passed over, as is a chain
        // end with a single joint. After chain 5-1 the centre qualifies and gives 1-2, 1-3 and
        // 1-4.
        for (std::size_t k = 0; k < scan; ++k) first = first || tree[k][0] == x;
        if (J(x) < 2 || first) continue;
        for (I8 p : partner[static_cast<std::size_t>(x)]) {
          if (p == tree[c][tree[c].size() - 2]) continue;
          std::vector<I8> n{x, p};
          put(p);
          extend(n);
          tree.push_back(n);
        }
      }
      more = tree.size() > scan;
    }
    trees.push_back(tree);
  }
  return trees;
}

// Checks two stages per molecule: the finished trees after a full preparation, then the loop bonds
// of a first pass on a fresh load. Runs refused before the TOPOLOGY summary have no complete tree
// and skip the first part.
TEST(TorsionTopology, IndexedLoopCutsAndTreesMatchPlainRules) {
  std::mt19937 rng(9001);
  for (int trial = 0; trial < 500; ++trial) {
    SCOPED_TRACE(trial);
    const Mol m = random_mol(rng);
    Prepared r = prepare(m, [](TorInput&) {});
    // Trees of the full preparation, where the tree build finished.
    if (r.out.find(" TOPOLOGY: number of distinct bodies") != std::string::npos) {
      const std::vector<Groups> want = plain_trees(r.in.bond_cut, groups());
      ASSERT_EQ(static_cast<I8>(want.size()), idtorsn.tor_tree_count) << r.out;
      for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) {
        const Groups have = chains(t);
        const Groups& plain = want[static_cast<std::size_t>(t - 1)];
        ASSERT_EQ(have.size(), plain.size());
        // setup may have shortened a chain: compare the links it kept.
        for (std::size_t c = 0; c < have.size(); ++c) {
          ASSERT_LE(have[c].size(), plain[c].size());
          EXPECT_TRUE(std::equal(have[c].begin(), have[c].end(), plain[c].begin())) << t << "," << c + 1;
        }
      }
    }
    // The first pass's groups are those of the plain rules (checked above);
    // the loop bonds it cut follow them.
    load(m);
    TorInput first;
    tor_new_topology(first);
    TorWork w;
    getdih(w), getcon(w, first), fillxcl(w, first), xcldih(w), cntdih(w, first, 1), cntdih(w, first, 0), getpntr(w);
    const Groups g1 = groups();
    // The flags are copied after getcon and before dtorest, so the difference holds only the bonds
    // cut for loops and not those cut for fixed atoms.
    const std::vector<I8> before_cut = first.bond_cut;
    testing::internal::CaptureStdout();
    dtorest(first);
    testing::internal::GetCapturedStdout();
    std::vector<I8> cut_bonds;
    for (I8 b = 1; b <= imtf.NBOND; ++b)
      if (first.bond_cut[static_cast<std::size_t>(b)] != 0 && before_cut[static_cast<std::size_t>(b)] == 0)
        cut_bonds.push_back(b);
    ASSERT_EQ(cut_bonds, plain_loop_bonds(before_cut, g1));
  }
}

// ---- the tree build on groups laid out by hand ----------------------------------------------

// Groups of consecutive atoms with the given sizes over the loaded structure.
void hand_groups(const std::vector<I8>& sizes, I8 max_joints) {
  // This input serves only to start the topology. The group bounds are written by hand, and
  // callers pass topology an input of their own with its cut flags sized to the structure.
  TorInput in;
  tor_new_topology(in);
  I8* start = tor_int(TOR_GROUP_START);
  for (std::size_t g = 0; g < sizes.size(); ++g) start[g + 1] = start[g] + sizes[g];
  idtorsn.tor_group_count = static_cast<I8>(sizes.size());
  idtorsn.tor_max_joints = max_joints;
  idtorsn.tor_max_trees = idtorsn.tor_max_chains = idtorsn.tor_max_length = 10;
  torhp(imtf.NATOM, 0);
}

// Returns the output whether the build finishes or stops. The status stays 0 on a normal return
// and otherwise takes the value carried by the stop.
std::string build_tree(TorInput& in, int& status) {
  stop_by_exception(true);
  testing::internal::CaptureStdout();
  status = 0;
  try {
    topology(in);
  } catch (const EngineStop& e) {
    status = e.status;
  }
  stop_by_exception(false);
  return testing::internal::GetCapturedStdout();
}

TEST(TorsionTree, RefusedAndListedTrees) {
  // Three single atoms in a line: no group can be a base.
  load(Mol{3, {{1, 2}, {2, 3}}, {}, {}, {}});
  // Each group is one atom, while a base with joints needs at least two, so the build has to
  // refuse. The middle atom has two joints, hence the maximum of 2.
  hand_groups({1, 1, 1}, 2);
  TorInput in;
  in.bond_cut.assign(3, 0);
  int status = 0;
  std::string out = build_tree(in, status);
  EXPECT_EQ(status, EXIT_FATAL);
  expect_in_order(out, {" -------------------------- Torsion Topology -----------------------------------",
                        "   ERROR: There are no suitable base groups.     ", "   are listed below: ",
                        "    %atoms \"A   \"-1   -MOL -C1  ", "    %atoms \"A   \"-1   -MOL -C3  ",
                        " %TORSION:TOPOLOGY error encountered: Fatal Topology Error"});

  // Two groups joined by two bonds: the loop is met while building, its bond
  // cut and named once, and the run stops after the summary.
  load(Mol{4, {{1, 2}, {3, 4}, {1, 3}, {2, 4}}, {}, {}, {}});
  // Atoms 1-2 and 3-4 form the groups, and bonds 1-3 and 2-4 both join them, which is one joint
  // more than a tree allows.
  hand_groups({2, 2}, 2);
  in = TorInput{};
  // Four bonds need five flags, because entry 0 is unused.
  in.bond_cut.assign(5, 0);
  out = build_tree(in, status);
  EXPECT_EQ(status, EXIT_FATAL);
  expect_in_order(
      out, {" Closed bonding networks have been detected. The bonds between the following",
            "   atoms will not be constrained:", "", "    %atoms \"A   -1   -MOL -C2  \" and \"A   -1   -MOL -C4  \"",
            " " + std::string(79, '-'), " ", " TOPOLOGY: number of distinct bodies          1",
            " You have reached this point due to a program error.", " Reason: loops detected in TOPOLOGY.",
            " %TORSION:TOPOLOGY error encountered: Fatal Topology Error"});
  // Both groups touch the closing bond; a count of one shows that it is reported from one side
  // only.
  EXPECT_EQ(qvx_test::count(out, "%atoms"), 1);
  EXPECT_EQ(in.cut_atom1, std::vector<I8>{2});
  EXPECT_EQ(in.bond_cut[4], 1);

  // At message level 10 the tree is listed; a single-group tree has one link.
  timer.wrnlev = 10;
  Prepared r = prepare(ring(100.0));
  timer.wrnlev = 5;
  expect_in_order(
      r.out, {"TREE TOPOLOGY FOLLOWS:", "The number of trees is     1", "Tree     1 has     1 chains",
              "The base is group     1", "Chain Number     1", "Link     1 is group     1 INATM =     0 OUTATM =     0",
              "More topology information", "Tree number     1", "Chain number     1"});
}

TEST(TorsionStore, StructureChangeDiscardsTheTopology) {
  Prepared r = prepare(line(12, {{3, 4}, {6, 7}, {9, 10}}));
  ASSERT_TRUE(r.built);
  ldtorsn.tor_rebuild = false;  // as after a completed run
  const std::string out = [] {
    testing::internal::CaptureStdout();
    scratc();
    return testing::internal::GetCapturedStdout();
  }();
  EXPECT_TRUE(ldtorsn.tor_rebuild);
  // The array numbers run from 1 to TOR_ARRAYS inclusive, so this covers the group lists too,
  // which a plain torhp release keeps.
  for (int k = 1; k <= TOR_ARRAYS; ++k) EXPECT_EQ(pdtorsn.p[k], 0) << k;
  EXPECT_EQ(out.find("torsion"), std::string::npos) << out;
}
