/*
 * Checks the text generated from a list of interactors: distance restraints from gen_tbl() and a
 * PyMOL script from pml_text(). JSON goes through parse_interactors() into an Air, and the
 * complete output is compared, so order, spacing and blank lines all count. Interactors that fail
 * validation end the program with status 101, which exit_of() turns into a status and message the
 * test can inspect. An interactor's partners are those that name it in their target list, not
 * those it names itself.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "restraints/air.hpp"
#include "restraints/interactor_file.hpp"

using namespace vorlane::restraints;
using vorlane::restraints::testing::exit_of;

namespace {

// A parse error is recorded as a test failure but does not stop the test, which goes on with
// whatever interactors were returned.
Air from_json(const std::string& text) {
  InteractorList r = parse_interactors(text);
  EXPECT_TRUE(r.error.empty()) << r.error;
  return Air{r.interactors};
}

// The active residues of chain A are out of order on purpose: the output has to list 10 before 12.
// Chain B has a passive residue and a named active atom, which the two outputs treat differently.
const char* kExample =
    R"([{"id":1,"chain":"A","active":[12,10],"passive":[],"target":[2]},
        {"id":2,"chain":"B","active":[5],"passive":[7],"active_atoms":["CA"],"target":[1]}])";

TEST(RestraintText, WorkedExample) {
  EXPECT_EQ(from_json(kExample).gen_tbl(),
            "assign ( resid 10 and segid A )\n"
            "       (\n"
            "        ( resid 5 and segid B and name CA )\n"
            "     or\n"
            "        ( resid 7 and segid B )\n"
            "       ) 2.0 2.0 0.0\n"
            "\n"
            "assign ( resid 12 and segid A )\n"
            "       (\n"
            "        ( resid 5 and segid B and name CA )\n"
            "     or\n"
            "        ( resid 7 and segid B )\n"
            "       ) 2.0 2.0 0.0\n"
            "\n"
            "assign ( resid 5 and segid B and name CA )\n"
            "       (\n"
            "        ( resid 10 and segid A )\n"
            "     or\n"
            "        ( resid 12 and segid A )\n"
            "       ) 2.0 2.0 0.0\n"
            "\n");
}

TEST(RestraintText, SingleFormWholeChainWildcardsAndNumbers) {
  Air air = from_json(R"([
    {"id":1,"chain":"A","active":[10],"passive":[],"target":[2],"target_distance":3.25,"lower_margin":0.26,
     "upper_margin":-1,"wildcard":"and attr z ge 1.0"},
    {"id":2,"chain":"B","active":[5],"passive":[],"active_atoms":["CA","CB"],"target":[1,2,9]},
    {"id":3,"chain":"C","active":[],"passive":[],"target":[1]},
    {"id":4,"chain":"D","active":[-3,10,2],"passive":[],"target":[5]}])");
  EXPECT_EQ(air.gen_tbl(),
            // interactor 1 is partnered by 2 and the whole chain C: the whole chain comes first
            "assign ( resid 10 and segid A and attr z ge 1.0)\n"
            "       (\n"
            "        (  segid C )\n"
            "     or\n"
            "        ( resid 5 and segid B and (name CA or name CB) )\n"
            "       ) 3.2 0.3 -1.0\n"
            "\n"
            "assign ( resid 5 and segid B and (name CA or name CB) ) ( resid 10 and segid A and attr z ge 1.0) "
            "2.0 2.0 0.0\n"
            "\n");
}

// The targets run 1 to 2 to 3 to 1, yet residue 1 is joined to chains C and E, the two that target
// it, and not to B. Chain E opens no statement because nobody targets it. A lone interactor that
// targets itself has no partner.
TEST(RestraintText, PartnerDirectionAndOrder) {
  Air air = from_json(R"([
    {"id":1,"chain":"A","active":[1],"passive":[],"target":[2]},
    {"id":2,"chain":"B","active":[2],"passive":[],"target":[3]},
    {"id":3,"chain":"C","active":[3],"passive":[],"target":[1]},
    {"id":4,"chain":"E","active":[3],"passive":[],"target":[1]}])");
  EXPECT_EQ(air.gen_tbl(),
            "assign ( resid 1 and segid A )\n       (\n        ( resid 3 and segid C )\n     or\n"
            "        ( resid 3 and segid E )\n       ) 2.0 2.0 0.0\n\n"
            "assign ( resid 2 and segid B ) ( resid 1 and segid A ) 2.0 2.0 0.0\n\n"
            "assign ( resid 3 and segid C ) ( resid 2 and segid B ) 2.0 2.0 0.0\n\n");
  EXPECT_EQ(from_json("[]").gen_tbl(), "");
  EXPECT_EQ(from_json(R"([{"id":1,"chain":"A","active":[1],"passive":[],"target":[1]}])").gen_tbl(), "");
}

TEST(RestraintText, InvalidInteractorStopsTheList) {
  // Residue 1 of the second interactor is both active and passive. The id goes to standard error,
  // while the reason is in the message that comes with the exit.
  Air air = from_json(R"([{"id":1,"chain":"A","active":[1],"passive":[],"target":[2]},
                          {"id":2,"chain":"B","active":[1],"passive":[1],"target":[1]}])");
  ::testing::internal::CaptureStderr();
  auto [status, message] = exit_of([&] { air.gen_tbl(); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "## Interactor 2 is not valid ##\n");
  EXPECT_EQ(status, 101);
  EXPECT_NE(message.find("Active/Passive selections overlap"), std::string::npos);
}

// Chain names, atom names and wildcards are copied into text that another program executes, so
// whatever could close a selection or start a statement must be refused. Counting parentheses is
// not enough: ") or (all" has one of each but closes before it opens.
TEST(RestraintText, RefusesTextThatCouldRunCommands) {
  const std::vector<std::string> bad = {
      R"x("chain":"A) (all) 1 1 1 system touch x #")x",
      R"x("chain":"")x",
      R"x("chain":"ABCDE")x",
      R"x("chain":"A\nB")x",
      R"x("chain":"A","active_atoms":["CA;"])x",
      R"x("chain":"A","passive_atoms":["C A"])x",
      R"x("chain":"A","wildcard":"and (name CA")x",
      R"x("chain":"A","wildcard":") or (all")x",
      R"x("chain":"A","wildcard":"\n system ls")x",
      R"x("chain":"A","wildcard":"and name \"x\"")x",
      R"x("chain":"A","wildcard":"and name $x")x",
      R"x("chain":"A","wildcard":"@file")x",
      R"x("chain":"A","wildcard":"{comment}")x",
      R"x("chain":"A","wildcard":"! comment")x",
      R"x("chain":"A","wildcard":"a & b")x",
  };
  for (const std::string& fields : bad) {
    // The target 2 does not exist, so this interactor would produce no restraint anyway. The
    // fields are checked even so, and by both kinds of output.
    Air air = from_json(R"([{"id":1,"active":[1],"passive":[2],"target":[2],)" + fields + "}]");
    auto [status, message] = exit_of([&] { air.gen_tbl(); });
    EXPECT_EQ(status, 101) << fields;
    auto [pml_status, pml_message] = exit_of([&] { air.pml_text(); });
    EXPECT_EQ(pml_status, 101) << fields;
  }
  // Primes, stars and plus signs occur in atom names and must pass, as must nested parentheses
  // that balance. The empty result means accepted but without a partner.
  Air fine = from_json(
      R"x([{"id":1,"chain":"A1","active":[1],"passive":[],"target":[2],"active_atoms":["O5'","C1*","HD+1"],
           "wildcard":"and (name CA or (attr z ge -1.5))"}])x");
  EXPECT_EQ(fine.gen_tbl(), "");
}

// Every active residue is joined to every active and passive residue of its partner, with CA on
// both ends whatever active_atoms says. Green covers both kinds of residue. The red lines come
// later and name only the active ones, so those end up red.
TEST(PymolScript, ExampleLinesAndColours) {
  EXPECT_EQ(from_json(kExample).pml_text(),
            "set label_size, 0\nset dash_gap, 0\nset dash_color, yellow\n"
            "distance 10-A, (resi 10 and name CA and chain A), (resi 5 and name CA and chain B)\n"
            "distance 10-A, (resi 10 and name CA and chain A), (resi 7 and name CA and chain B)\n"
            "distance 12-A, (resi 12 and name CA and chain A), (resi 5 and name CA and chain B)\n"
            "distance 12-A, (resi 12 and name CA and chain A), (resi 7 and name CA and chain B)\n"
            "distance 5-B, (resi 5 and name CA and chain B), (resi 10 and name CA and chain A)\n"
            "distance 5-B, (resi 5 and name CA and chain B), (resi 12 and name CA and chain A)\n"
            "color white\n"
            "color green, (resi 10 and chain A)\ncolor green, (resi 12 and chain A)\n"
            "color green, (resi 5 and chain B)\ncolor green, (resi 7 and chain B)\n"
            "color red, (resi 10 and chain A)\ncolor red, (resi 12 and chain A)\ncolor red, (resi 5 and chain B)\n");
  EXPECT_EQ(from_json("[]").pml_text(), "set label_size, 0\nset dash_gap, 0\nset dash_color, yellow\ncolor white\n");
  // Interactor 3 has no partner: no red line. B has no residue: no distance, coloured as residue 0.
  EXPECT_EQ(from_json(R"([{"id":1,"chain":"A","active":[-3],"passive":[],"target":[2]},
                          {"id":2,"chain":"B","active":[],"passive":[],"target":[1]},
                          {"id":3,"chain":"C","active":[4],"passive":[],"target":[9]}])")
                .pml_text(),
            "set label_size, 0\nset dash_gap, 0\nset dash_color, yellow\ncolor white\n"
            "color green, (resi -3 and chain A)\ncolor green, (resi 0 and chain B)\ncolor red, (resi -3 and chain A)\n");
}

}  // namespace
