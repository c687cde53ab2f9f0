/*
 * Checks the geometric side of the restraints library on tiny structures whose distances can be
 * worked out by hand. Each test formats ATOM or HETATM records with atom_line, or writes them out,
 * and turns them into a Structure with parse. It then calls the neighbour search, water removal,
 * surface areas, selection filters or interface writers on the result. Text output is captured in
 * string streams and compared to the last newline. Fatal conditions are caught through exit_of,
 * which tells status 1 from status 101. Some tests reuse one structure or interactor across
 * several calls, so the order of those calls matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "fixtures.hpp"
#include "restraints/interface.hpp"
#include "restraints/models.hpp"
#include "restraints/neighbors.hpp"
#include "restraints/sasa.hpp"
#include "restraints/selection.hpp"
#include "restraints/solvent.hpp"

using namespace vorlane::restraints;
using vorlane::restraints::testing::atom_line;
using vorlane::restraints::testing::exit_of;
using vorlane::restraints::testing::parse;

namespace {

// Query residues are left out of the answer and the numbers come back without their chain. B10
// lies 3.0 from A10, yet 10 is not reported because both were asked for. A12 is exactly 6.5 from
// A10 and about 7.2 from B10, so the strict comparison drops it. B30 is found through A10, at 6.0.
TEST(NeighbourSearch, StrictRadiusAnyChainLessQueries) {
  Structure s = parse(atom_line(1, " CA", "ALA", "A", 10, 0, 0, 0, "C") + atom_line(2, " CA", "ALA", "A", 11, 6.4, 0, 0, "C") +
                      atom_line(3, " CA", "ALA", "A", 12, 6.5, 0, 0, "C") + atom_line(4, " CA", "ALA", "B", 10, 0, 3, 0, "C") +
                      atom_line(5, " CA", "ALA", "B", 30, 0, -6, 0, "C"));
  // No residue is numbered 99, and such a number is passed over without an error.
  std::vector<const Residue*> q = get_residues(s, {10, 99});
  ASSERT_EQ(q.size(), 2u);  // residue 10 of both chains
  EXPECT_EQ(neighbor_search(s, q, 6.5), (std::vector<std::int64_t>{11, 30}));
  EXPECT_TRUE(neighbor_search(s, {}, 6.5).empty());
  // The query still points into s, which has to stay alive here although the structure being
  // searched is empty.
  EXPECT_TRUE(neighbor_search(Structure{}, q, 6.5).empty());
  Finder f;
  // A residue number that is absent from the map falls back to chain A.
  f.chains[7] = "X";
  EXPECT_EQ(f.find_chain_id(7), "X");
  EXPECT_EQ(f.find_chain_id(8), "A");
}

// Residue numbers repeat from chain to chain: limited to one chain, the search
// is seeded by that chain's residues and finds only that chain's neighbours.
TEST(NeighbourSearch, WithinOneChain) {
  // Coordinates are chosen so that the two searches differ. B31 is 3.0 from A10 and would be found
  // if the chain limit were ignored. B30 is 8.0 from A10 but 5.0 from B10, so it appears only once
  // both residues numbered 10 seed the search.
  Structure s = parse(atom_line(1, " CA", "ALA", "A", 10, 0, 0, 0, "C") + atom_line(2, " CA", "ALA", "A", 11, 6.4, 0, 0, "C") +
                      atom_line(3, " CA", "ALA", "B", 10, 0, 3, 0, "C") + atom_line(4, " CA", "ALA", "B", 30, 0, 8, 0, "C") +
                      atom_line(5, " CA", "ALA", "B", 31, 0, -3, 0, "C"));
  std::vector<const Residue*> q = get_residues(s, {10}, "A");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(neighbor_search(s, q, 6.5, "A"), (std::vector<std::int64_t>{11}));
  EXPECT_EQ(neighbor_search(s, get_residues(s, {10}), 6.5), (std::vector<std::int64_t>{11, 30, 31}));
  // An unknown chain gives an empty selection, not an exit; has_chain is the call that tells an
  // absent chain from one without the wanted residues.
  EXPECT_TRUE(get_residues(s, {10}, "C").empty());
  EXPECT_TRUE(has_chain(s, "B"));
  EXPECT_FALSE(has_chain(s, "C"));
}

// Waters go by the residue name of columns 18-20, four-letter names by columns
// 18-21; a character of its own in column 21 leaves the name as it is.
TEST(Solvent, WaterNames) {
  const struct {
    const char* columns_18_21;
    bool water;
  } cases[] = {
      {"HOH ", true}, {"WAT ", true},  {"H2O ", true},  {"DOD ", true}, {"D2O ", true},  {"TIP3", true},
      {"SOL ", true}, {"HOHX", true},  {"hoh ", false}, {"HO  ", false}, {" HOH", false}, {"TIP ", false},
      {"SO4 ", false}, {"ALAX", false}, {"TIP4", false},
  };
  // Column 18 is index 17 of the line, so replacing four characters there sets the residue name
  // and column 21 while chain and coordinates keep their places. HOHX is water through its first
  // three characters. TIP3 needs all four, so "TIP " and TIP4 are not water, and the match is
  // case-sensitive and position-sensitive.
  for (const auto& c : cases) {
    std::string line = atom_line(1, " O", "ALA", "A", 1, 0, 0, 0, "O", true);
    line.replace(17, 4, c.columns_18_21);
    Structure s = parse(line);
    ASSERT_EQ(s.models.at(0).chains.at(0).residues.size(), 1u) << c.columns_18_21;
    EXPECT_EQ(is_water(s.models[0].chains[0].residues[0]), c.water) << c.columns_18_21;
  }
}

// The chains stay, so that chain indices do not move, and other hetero groups stay too.
TEST(Solvent, WatersLeftOutChainsKept) {
  // The blank chain holds nothing but a water, so it ends up empty. The TIP3 record is written out
  // by hand because its name fills columns 18 to 21, directly against the chain letter. Chain A
  // starts with residues 10, 102 and 103 and keeps 10 and 103.
  Structure s = parse(atom_line(1, " O", "HOH", " ", 1, 0, 0, 0, "O", true) + atom_line(2, " CA", "ALA", "A", 10, 5, 0, 0, "C") +
                      "HETATM    3  OH2 TIP3A 102       0.000   3.000   0.000  1.00  0.00           O\n" +
                      atom_line(4, " S", "SO4", "A", 103, 9, 0, 0, "S", true));
  ASSERT_EQ(s.models[0].chains.size(), 2u);
  std::ostringstream err;
  leave_out_waters(s, "x.pdb", err);
  EXPECT_EQ(err.str(), "Note: left out 2 water residues of x.pdb (names HOH, WAT, H2O, DOD, D2O, TIP3, SOL)\n");
  ASSERT_EQ(s.models[0].chains.size(), 2u);
  EXPECT_TRUE(s.models[0].chains[0].residues.empty());
  ASSERT_EQ(s.models[0].chains[1].residues.size(), 2u);
  EXPECT_EQ(s.models[0].chains[1].residues[1].name(), "SO4");
  // With no waters left, a second pass writes no note at all, rather than a count of zero.
  std::ostringstream none;
  leave_out_waters(s, "x.pdb", none);
  EXPECT_EQ(none.str(), "");
}

// A model counts once it holds a residue: a model left with waters only, once
// they are left out, pairs nothing and is not noted.
TEST(Models, NotedWhenSeveralHoldResidues) {
  // The same two-model text with a water in model 2 appears twice in the table. Only the dry flag
  // differs, which shows that the residues are counted as they stand when note_models is called.
  const std::string one = atom_line(1, " CA", "ALA", "A", 10, 0, 0, 0, "C");
  const std::string water = atom_line(2, " O", "HOH", "W", 1, 9, 0, 0, "O", true);
  const struct {
    std::string text;
    bool dry;  // waters left out first
    const char* note;
  } cases[] = {
      {one, false, ""},
      {"MODEL        1\n" + one + "ENDMDL\nMODEL        2\n" + one + "ENDMDL\n", false,
       "Note: x.pdb holds 2 models; the chains of every model are taken together, as one structure\n"},
      {"MODEL        1\n" + one + "ENDMDL\nMODEL        2\n" + water + "ENDMDL\n", false,
       "Note: x.pdb holds 2 models; the chains of every model are taken together, as one structure\n"},
      {"MODEL        1\n" + one + "ENDMDL\nMODEL        2\n" + water + "ENDMDL\n", true, ""},
      {"MODEL        1\n" + one + "ENDMDL\nMODEL        2\nENDMDL\n", false, ""},
  };
  for (const auto& c : cases) {
    Structure s = parse(c.text);
    std::ostringstream none, err;
    // The waters have to go before note_models runs, and their own note goes to a separate stream
    // so that err holds the model note alone.
    if (c.dry) leave_out_waters(s, "x.pdb", none);
    note_models(s, "x.pdb", err);
    EXPECT_EQ(err.str(), c.note) << c.text;
  }
}

// Atoms of the first structure are 50 or more apart, so none hides another and the expected areas
// follow from the sphere formula.
TEST(Accessibility, IsolatedAtomsAndReferenceValues) {
  // A lone atom is fully exposed: its area is the whole probe-inflated sphere.
  Structure s = parse(atom_line(1, " CA", "GLY", "A", 1, 0, 0, 0, "C") + atom_line(2, " HA2", "GLY", "A", 1, 50, 0, 0, "H") +
                      atom_line(3, " OXT", "ALA", "A", 2, 0, 50, 0, "O") + atom_line(4, " CB", "ALA", "A", 2, 50, 50, 0, "C"));
  std::vector<double> areas = atom_areas(s);
  // The probe radius is the float 1.4 widened to double, and the area is rounded through float as
  // well. The exact comparison of areas[0] would fail if either step were done in plain double.
  const double probe = static_cast<double>(1.4f);
  EXPECT_EQ(areas[0], static_cast<double>(static_cast<float>(4 * M_PI * (1.7 + probe) * (1.7 + probe))));
  std::vector<ExtendedRes> r = calculate_sasa(s);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].side_chain_area, 0.0);  // glycine HA2 is main chain
  EXPECT_EQ(r[0].main_chain_area, areas[0] + areas[1]);
  // Relative values are percentages of a reference area per residue type: 47.77 for the main chain
  // of glycine and 107.95 for the whole of alanine. An isolated atom can therefore push them above
  // 100.
  EXPECT_DOUBLE_EQ(r[0].relative_main_chain, (areas[0] + areas[1]) / 47.77 * 100);
  EXPECT_EQ(r[0].relative_side_chain, 0.0);
  EXPECT_EQ(r[1].side_chain_area, areas[2] + areas[3]);  // OXT counts as side chain
  EXPECT_DOUBLE_EQ(r[1].relative_total, (areas[2] + areas[3]) / 107.95 * 100);

  // Touching atoms hide part of each other.
  Structure pair = parse(atom_line(1, " CA", "ALA", "A", 1, 0, 0, 0, "C") + atom_line(2, " CB", "ALA", "A", 1, 1.5, 0, 0, "C"));
  std::vector<double> two = atom_areas(pair);
  // Both spheres have radius 1.7 + 1.4 = 3.1 and their centres are 1.5 apart. The exposed share of
  // each is 1/2 + 1.5 / (4 * 3.1), about 0.62, well under the 0.8 allowed. By symmetry the two
  // areas should nearly agree.
  EXPECT_LT(two[0], areas[0] * 0.8);
  EXPECT_NEAR(two[0], two[1], two[0] * 0.1);
}

// A residue without reference values ends with status 1, and an atom whose element is not known
// ends with status 101. Reference names are matched by case, so "ala" fails just as HOH does.
// Waters therefore have to be left out before calculate_sasa is called.
TEST(Accessibility, Failures) {
  Structure water = parse(atom_line(1, " CA", "ALA", "A", 1, 0, 0, 0, "C") +
                          atom_line(2, " O", "HOH", "A", 101, 9, 0, 0, "O", true));
  auto [status, message] = exit_of([&] { calculate_sasa(water); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(message, "\n### ERROR CALCULATING SASA ###\n# No relative accessibility found for residue `HOH`");
  Structure lower = parse(atom_line(1, " CA", "ala", "A", 1, 0, 0, 0, "C"));
  EXPECT_EQ(exit_of([&] { calculate_sasa(lower); }).first, 1);
  Structure unknown = parse(atom_line(1, " XX", "ALA", "A", 1, 0, 0, 0, "QQ"));
  EXPECT_EQ(exit_of([&] { calculate_sasa(unknown); }).first, 101);
}

// The last value of every ExtendedRes is the relative accessibility that the cutoff is compared
// with. Without filter_buried_cutoff the limit is 0.7, so 0.69 drops residue 1 and 0.2 drops
// passive residue 4. Residue 3 is listed for chain B alone, so nothing removes it from an
// interactor on chain A.
TEST(SelectionOptions, ThresholdsInPercent) {
  Interactor x = Interactor::make(1);
  x.chain = "A";
  x.active = {1, 2, 3};
  x.passive = {4};
  std::vector<ExtendedRes> acc = {{1, "ALA", "A", 0, 0, 0, 0, 0.69}, {2, "ALA", "A", 0, 0, 0, 0, 0.7},
                                  {3, "ALA", "B", 0, 0, 0, 0, 0.1},  {4, "ALA", "A", 0, 0, 0, 0, 0.2},
                                  {5, "ALA", "A", 0, 0, 0, 0, 0.71}, {70000, "ALA", "A", 0, 0, 0, 0, 0.1}};
  // The entry numbered 70000 does not fit the 16-bit sets, and removal simply passes over it.
  remove_buried_residues(x, acc);
  EXPECT_EQ(x.active, (std::set<std::int16_t>{2, 3}));  // 0.7 exactly stays; chain B untouched
  EXPECT_TRUE(x.passive.empty());
  // The oversized number has to leave the list before residues are added to the passive set, since
  // adding, unlike removing, must fit them into 16 bits.
  acc.pop_back();
  set_surface_as_passive(x, acc);
  EXPECT_EQ(x.passive, (std::set<std::int16_t>{5}));
  // A cutoff of 25 now replaces the default. Residue 2 at 0.7 and residue 5 at 0.71 both fall
  // below it, which empties the passive set filled just above.
  x.filter_buried_cutoff = 25;
  remove_buried_residues(x, acc);
  EXPECT_EQ(x.active, (std::set<std::int16_t>{3}));
  EXPECT_TRUE(x.passive.empty());
  // 40000 is beyond the 16-bit maximum of 32767, and the call exits with 101 instead of wrapping
  // to a negative residue number.
  acc.push_back({40000, "ALA", "A", 0, 0, 0, 0, 5});
  EXPECT_EQ(exit_of([&] { set_surface_as_passive(x, acc); }).first, 101);
}

// A10 and B20 are exactly 5.0 apart, A11 and C-7 are 5.001 apart. A cutoff of 5.0 therefore finds
// nothing and 5.002 finds both contacts. Contacts are stored in both directions, and B and C are
// not listed together because they never come within the cutoff.
TEST(Interface, StrictCutoffModelsAndContacts) {
  std::string text = atom_line(1, " CA", "ALA", "A", 10, 0, 0, 0, "C") + atom_line(2, " CA", "ALA", "A", 11, 0, 0, 20, "C") +
                     atom_line(3, " CA", "GLY", "B", 20, 5, 0, 0, "C") + atom_line(4, " CA", "GLY", "C", -7, 0, 0, 25.001, "C");
  Structure s = parse(text);
  EXPECT_TRUE(get_true_interface(s, 5.0).empty());
  EXPECT_EQ(get_true_interface(s, 5.002),
            (InterfaceMap{{"A", {10, 11}}, {"B", {20}}, {"C", {-7}}}));
  EXPECT_EQ(get_chains_in_contact(s, 5.002),
            (ContactSet{{"A", "B"}, {"B", "A"}, {"A", "C"}, {"C", "A"}}));
  // Zero and negative cutoffs give an empty result without an exit, and an infinite one takes in
  // all three chains.
  EXPECT_TRUE(get_true_interface(s, 0).empty());
  EXPECT_TRUE(get_true_interface(s, -1).empty());
  EXPECT_EQ(get_true_interface(s, INFINITY).size(), 3u);
  std::ostringstream out;
  list_interface(s, 5.002, out);
  EXPECT_EQ(out.str(), "Chain A: [10, 11]\nChain B: [20]\nChain C: [-7]\n");

  // The same chain in two models is never compared with itself.
  Structure ensemble = parse("MODEL 1\n" + atom_line(1, " CA", "ALA", "A", 1, 0, 0, 0, "C") + "ENDMDL\nMODEL 2\n" +
                             atom_line(1, " CA", "ALA", "A", 1, 0, 0, 0, "C") + "ENDMDL\n");
  EXPECT_TRUE(get_true_interface(ensemble, 5).empty());
  // The pair search does not share that rule: the two copies of A1, one in each model, form a pair
  // at distance 0.0.
  std::vector<Pair> pairs = get_closest_residue_pairs(ensemble, 5);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].distance, 0.0);
}

// Pairs are chosen by the closest atoms of two residues, while the distance reported is the one
// between their CA atoms. Chain order is file order, so B9 comes before B5 although its number is
// higher.
TEST(Interface, ClosestPairsTiesAndOrder) {
  // Residue A1 is equally close to B5 and B9: the first in chain order wins.
  std::string text = atom_line(1, " CA", "ALA", "A", 1, 0, 0, 0, "C") + atom_line(2, " CA", "ALA", "A", 2, 0, 10, 0, "C") +
                     atom_line(3, " CB", "ALA", "A", 2, 0, 10, 0.5, "C") + atom_line(4, " CA", "ALA", "B", 9, 3, 0, 0, "C") +
                     atom_line(5, " CA", "ALA", "B", 5, -3, 0, 0, "C") + atom_line(6, " CA", "ALA", "B", 7, 0, 14, 0, "C") +
                     atom_line(7, " CB", "ALA", "B", 7, 0, 13, 0.5, "C");
  std::vector<Pair> pairs = get_closest_residue_pairs(parse(text), 5);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].residue_i, 1);
  EXPECT_EQ(pairs[0].residue_j, 9);
  EXPECT_EQ(pairs[0].distance, 3.0);
  // A2-B7: the residue distance is 3.0 (CB-CB), the written distance the CA-CA 4.0.
  EXPECT_EQ(pairs[1].residue_i, 2);
  EXPECT_EQ(pairs[1].residue_j, 7);
  EXPECT_EQ(pairs[1].distance, 4.0);
  // Both pairs have a closest atom distance of exactly 3.0, so a cutoff of 3.0 excludes them, as
  // the comparison is strict.
  EXPECT_TRUE(get_closest_residue_pairs(parse(text), 3.0).empty());
}

// Chain B comes first in the file. true_interface writes its chains in order of their letters, A,
// B, C, whereas unambig_ti keeps file order and starts with B20. A10 and C30 are 10 apart, beyond
// 5.5, so the pair list has no statement for them.
TEST(Interface, TrueInterfaceCommands) {
  std::string text = atom_line(1, " CA", "ALA", "B", 20, 5, 0, 0, "C") + atom_line(2, " CA", "ALA", "A", 10, 0, 0, 0, "C") +
                     atom_line(3, " CA", "ALA", "C", 30, 10, 0, 0, "C");
  std::ostringstream out;
  true_interface(parse(text), 5.5, std::nullopt, out);
  // A and C touch only B, yet every interface chain targets all others.
  EXPECT_EQ(out.str(),
            "assign ( resid 10 and segid A )\n       (\n        ( resid 20 and segid B )\n     or\n"
            "        ( resid 30 and segid C )\n       ) 2.0 2.0 0.0\n\n"
            "assign ( resid 20 and segid B )\n       (\n        ( resid 10 and segid A )\n     or\n"
            "        ( resid 30 and segid C )\n       ) 2.0 2.0 0.0\n\n"
            "assign ( resid 30 and segid C )\n       (\n        ( resid 10 and segid A )\n     or\n"
            "        ( resid 20 and segid B )\n       ) 2.0 2.0 0.0\n\n\n");
  // The final newline is written even when there are no statements, so empty output is a single
  // line end and not an empty string.
  std::ostringstream none;
  true_interface(parse(text), 0, std::nullopt, none);
  EXPECT_EQ(none.str(), "\n");
  std::ostringstream pairs, quiet;
  unambig_ti(parse(text), 5.5, std::nullopt, pairs, "x.pdb", quiet);
  EXPECT_EQ(pairs.str(),
            "assign ( resid 20 and segid B and name CA ) ( resid 10 and segid A and name CA ) 5.0 2.0 0.0\n\n"
            "assign ( resid 20 and segid B and name CA ) ( resid 30 and segid C and name CA ) 5.0 2.0 0.0\n\n\n");
  EXPECT_EQ(quiet.str(), "");
  Structure big = parse(atom_line(1, " CA", "ALA", "A", 1, 0, 0, 0, "C") + atom_line(2, " CA", "ALA", "B", 1, 0, 0, 1, "C"));
  // The number is set after parsing because five digits would overflow the four-column field in
  // atom_line and shift the coordinates. 32768 is one past the 16-bit maximum.
  big.models[0].chains[1].residues[0].number = 32768;
  std::ostringstream refused;
  EXPECT_EQ(exit_of([&] { unambig_ti(big, 5, std::nullopt, refused, "x.pdb", refused); }).first, 101);
}

// A pair whose residue on either side has no CA atom is left out, not replaced
// by a farther residue; one note counts them and names those residues.
TEST(Interface, PairsWithoutCaLeftOutAndNoted) {
  // Within the cutoff of 5, A10 has B1 at 3.0 and B2 at 4.0. B1 is the closest and has no CA, so
  // the pair is dropped although B2 could have served. B1 and C6 are also 3.0 apart, and A11 and
  // C5 give the one statement that remains.
  const std::string a10 = atom_line(1, " CA", "ALA", "A", 10, 0, 0, 0, "C");
  const std::string a11 = atom_line(2, " CA", "ALA", "A", 11, 0, 10, 0, "C");
  const std::string b1 = atom_line(3, " P", "DA", "B", 1, 3, 0, 0, "P");
  const std::string b2 = atom_line(4, " CA", "GLY", "B", 2, 0, 0, 4, "C");  // farther from A10 than B1
  const std::string c5 = atom_line(5, " CA", "GLY", "C", 5, 0, 13, 0, "C");
  const std::string c6 = atom_line(6, " P", "DG", "C", 6, 6, 0, 0, "P");
  const std::string ligand = atom_line(7, " C1", "", "L", 1, 0, 10, 3, "C", true);
  // The note counts pairs but lists each residue name once: DA takes part in both dropped pairs of
  // the first case. "pair" or "pairs" follows the count.
  const struct {
    std::string text;
    const char* out;
    const char* err;
  } cases[] = {
      // A10-B1 (DA) and B1-C6 (DA and DG) go; A11-C5 stays.
      {a10 + a11 + b1 + b2 + c5 + c6,
       "assign ( resid 11 and segid A and name CA ) ( resid 5 and segid C and name CA ) 3.0 2.0 0.0\n\n\n",
       "Note: left out 2 residue pairs of x.pdb with a residue that has no CA atom (names DA, DG)\n"},
      // Protein against DNA alone: nothing is left to restrain.
      {a10 + b1, "\n", "Note: left out 1 residue pair of x.pdb with a residue that has no CA atom (names DA)\n"},
      // A residue without a name still shows in the list.
      {a11 + ligand, "\n",
       "Note: left out 1 residue pair of x.pdb with a residue that has no CA atom (names \"\")\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    unambig_ti(parse(c.text), 5, std::nullopt, out, "x.pdb", err);
    EXPECT_EQ(out.str(), c.out) << c.text;
    EXPECT_EQ(err.str(), c.err) << c.text;
  }
}

}  // namespace
