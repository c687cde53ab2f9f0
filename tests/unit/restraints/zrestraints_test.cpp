/*
 * Checks the bead planes and the z restraints that tie groups of residues to them.
 * generate_z_restraints writes the beads to a PDB file at the given path and the restraint
 * statements to a stream, and only the statements are compared here. The grid and the bead records
 * are tested on their own first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "fixtures.hpp"
#include "restraints/zrestraints.hpp"

using namespace vorlane::restraints;
using vorlane::restraints::testing::atom_line;
using vorlane::restraints::testing::exit_of;
using vorlane::restraints::testing::parse;

namespace {

TEST(ZRestraints, GridAndBeadRecords) {
  // Ten beads at spacing 2.0 span 18, centred on zero, so x and y run from -9 to 9 and z stays at
  // 5.25. y varies fastest: the second bead has moved in y.
  std::vector<Point> g = generate_grid_beads(10, 5.25, 2.0);
  ASSERT_EQ(g.size(), 100u);
  EXPECT_EQ(g[0].x, -9.0);
  EXPECT_EQ(g[1].y, -7.0);
  EXPECT_EQ(g[99].x, 9.0);
  EXPECT_EQ(g[99].z, 5.25);
  // The second x needs ten characters in a field of eight. It is widened, not cut, so the rest of
  // that line moves two columns to the right.
  std::string text = beads_pdb_text({{-9, -9, -10}, {123456.5, 0, 0}});
  EXPECT_EQ(text,
            "ATOM      1 SHA  SHA S   1      -9.000  -9.000 -10.000  1.00  1.00           H  \n"
            "ATOM      2 SHA  SHA S   2    123456.500   0.000   0.000  1.00  1.00           H  \n"
            "END\n");
}

struct ZCase {
  std::vector<ResidueGroup> groups;
  double spacing;
  std::string expected;
};

// In the last case the outer groups lie at z 6 and -10, 16 apart, which gives limits of 8.000 on
// either side. Naming residue 3 twice gives its statement twice. The distance written is not
// always the spacing: a spacing of 10 gives 3.0 for the single group.
TEST(ZRestraints, PlanesSidesAndDistances) {
  std::string text = atom_line(1, " CA", "ALA", "B", 1, 0, 0, 10, "C") + atom_line(2, " CA", "ALA", "B", 2, 0, 0, -10, "C") +
                     atom_line(3, " CA", "ALA", "B", 3, 0, 0, 6, "C") + atom_line(4, " CA", "ALA", "B", 4, 0, 0, -2, "C");
  Structure s = parse(text);
  const std::vector<ZCase> cases = {
      {{{1}, {2}}, 2.0,
       "assign ( resid 1 and segid A and name CA ) (  segid S and attr z le -10.000) 2.0 2.0 0.0\n\n"
       "assign ( resid 2 and segid A and name CA ) (  segid S and attr z ge 10.000) 2.0 2.0 0.0\n\n\n"},
      {{{3}}, 10.0, "assign ( resid 3 and segid A and name CA ) (  segid S and attr z le -3.000) 3.0 3.0 0.0\n\n\n"},
      {{{3, 3}, {2}, {4}}, 2.0,
       "assign ( resid 3 and segid A and name CA ) (  segid S and attr z le -8.000) 2.0 2.0 0.0\n\n"
       "assign ( resid 3 and segid A and name CA ) (  segid S and attr z le -8.000) 2.0 2.0 0.0\n\n"
       "assign ( resid 2 and segid A and name CA ) (  segid S and attr z ge 8.000) 2.0 2.0 0.0\n\n"
       "assign ( resid 4 and segid A and name CA ) (  segid S and attr z le -2.000) 2.0 2.0 0.0\n\n\n"},
  };
  std::string path = ::testing::TempDir() + "/beads_test.pdb";
  // Every case writes its beads to the same path, replacing those of the case before.
  for (const ZCase& c : cases) {
    std::ostringstream out;
    generate_z_restraints(s, path, c.groups, 3, c.spacing, out);
    EXPECT_EQ(out.str(), c.expected);
  }
  // Returns the group with the highest z first and the one with the lowest second, whatever their
  // order in the list; residue 3 at z 6 is neither.
  auto furthest = find_furthest_selections({{1}, {3}, {2}}, s);
  ASSERT_EQ(furthest.first.size(), 1u);
  EXPECT_EQ(furthest.first[0]->z, 10.0);
  EXPECT_EQ(furthest.second[0]->z, -10.0);
}

TEST(ZRestraints, Failures) {
  Structure s = parse(atom_line(1, " CA", "ALA", "A", 1, 0, 0, 10, "C"));
  std::ostringstream out;
  // The bead file cannot be created, and the exit comes before any statement reaches out.
  auto [status, message] = exit_of([&] { generate_z_restraints(s, "/nonexistent/dir/beads.pdb", {{1}}, 10, 2, out); });
  EXPECT_EQ(status, 101);
  EXPECT_NE(message.find("Could not create /nonexistent/dir/beads.pdb: No such file or directory"), std::string::npos);
  EXPECT_TRUE(out.str().empty());
  std::string path = ::testing::TempDir() + "/beads_fail.pdb";
  // The remaining calls fail on a residue that does not exist, a grid of 0, a grid of 5000 (25
  // million beads), an infinite spacing and a residue number beyond 16 bits. All share out, so the
  // last check shows that none of them wrote part of its statements.
  EXPECT_EQ(exit_of([&] { generate_z_restraints(s, path, {{1}, {9}}, 10, 2, out); }).first, 101);
  EXPECT_EQ(exit_of([&] { generate_z_restraints(s, path, {{1}}, 0, 2, out); }).first, 101);
  EXPECT_EQ(exit_of([&] { generate_z_restraints(s, path, {{1}}, 5000, 2, out); }).first, 101);
  EXPECT_EQ(exit_of([&] { generate_z_restraints(s, path, {{1}}, 10, INFINITY, out); }).first, 101);
  EXPECT_EQ(exit_of([&] { generate_z_restraints(s, path, {{1, 70000}}, 10, 2, out); }).first, 101);
  EXPECT_TRUE(out.str().empty());
}

}  // namespace
