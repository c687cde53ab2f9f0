/*
 * Checks how a JSON list of interactors is read, from text with parse_interactors and from disk
 * with read_json_file, and how one Interactor validates its own selections. Malformed JSON, or a
 * list file that cannot be opened, is reported in the error member of the result. A structure file
 * that cannot be loaded ends in an ExitError instead. Most bad inputs are built from one valid
 * record with extra members added, so that a single thing is wrong in each.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures.hpp"
#include "restraints/interactor_file.hpp"

using namespace vorlane::restraints;
using vorlane::restraints::testing::exit_of;

namespace {

// Members of a record that parses without any optional field. The braces are left out so that more
// members can be put before or after these.
const char* kMinimal = R"("id":1,"chain":"A","active":[1],"passive":[],"target":[2])";

// Wraps the minimal record in a one-element list; extra must be empty or begin with a comma.
std::string one(const std::string& extra) { return std::string("[{") + kMinimal + extra + "}]"; }

// Columns count from 1 and point at the character where the error is noticed. In the first case
// that is the closing brace, column 47, since only there is it certain that `passive` will not
// come. In the trailing text case the list takes 61 characters, so x stands in column 63.
TEST(InteractorFile, RejectsBadFilesNamingLineAndColumn) {
  struct Case {
    std::string text, message;
  };
  // Numbers must fit their field: active takes signed 16-bit values, target and id unsigned ones,
  // and 1.0 is refused as an id. A record in array form needs exactly 18 elements, and both 17 and
  // 19 are refused.
  const std::vector<Case> cases = {
      {R"([{"id":1,"chain":"A","active":[1],"target":[2]}])", "missing field `passive` at line 1 column 47"},
      {one(R"(,"id":2)"), "duplicate field `id`"},
      {R"([{"id":1,"chain":"A","active":[40000],"passive":[],"target":[2]}])", "expected i16"},
      {R"([{"id":1,"chain":"A","active":[1],"passive":[],"target":[-1]}])", "expected u16"},
      {R"([{"id":1.0,"chain":"A","active":[1],"passive":[],"target":[2]}])", "floating point `1.0`"},
      {R"([{"id":65536,"chain":"A","active":[1],"passive":[],"target":[2]}])", "expected u16"},
      {R"([{"id":1,"chain":null,"active":[1],"passive":[],"target":[2]}])", "invalid type: null, expected a string"},
      {one(R"(,"filter_buried":1)"), "expected a boolean"},
      {one(R"(,"target_distance":"3")"), "expected f64"},
      {one(R"(,"active_atoms":"CA")"), "expected a sequence"},
      {one(R"(,"pdb":{})"), "invalid type: map"},
      {one("") + " x", "trailing characters at line 1 column 63"},
      {"[1]", "expected struct Interactor"},
      {"{}", "expected a sequence"},
      {R"([[1,"A",[1],null,[],null,[2],null,null,null,null,null,null,null,null,null,null]])",
       "invalid length 17, expected struct Interactor with 18 elements"},
      {R"([[1,"A",[1],null,[],null,[2],null,null,null,null,null,null,null,null,null,null,null,0]])",
       "expected struct Interactor with 18 elements"},
      {"[\n  {\"id\": 1,\n   \"chain\": \"A\",\n   \"active\": [1],}\n]", "at line 4 column"},
      {"[", "EOF while parsing a value"},
      {"[{\"id\":1,\"chain\":\"A\xff\"}]", "invalid UTF-8"},
      {"", "EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    InteractorList r = parse_interactors(c.text);
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.text << "\n  gave: " << r.error;
    EXPECT_NE(r.error.find(" at line "), std::string::npos) << c.text;
    // An error discards the whole list, so callers never see part of it.
    EXPECT_TRUE(r.interactors.empty());
  }
}

// The limit is 512 levels. With the list and the record as two of them, 510 ignored brackets are
// accepted and the 511th is refused. Six characters come before the brackets, which puts it in
// column 6 + 511 = 517.
TEST(InteractorFile, NestingIsLimitedAnywhere) {
  // The list and the record are two levels; an ignored value adds its own.
  auto ignored = [](std::size_t depth) {
    return std::string(R"([{"c":)") + std::string(depth, '[') + std::string(depth, ']') + "," + kMinimal + "}]";
  };
  InteractorList deepest = parse_interactors(ignored(510));
  EXPECT_TRUE(deepest.error.empty()) << deepest.error;
  EXPECT_EQ(deepest.interactors.size(), 1u);
  EXPECT_EQ(parse_interactors(ignored(511)).error, "recursion limit exceeded at line 1 column 517");

  auto repeat = [](std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {ignored(100000), "recursion limit exceeded at line 1 column 517"},
      {std::string(100000, '['), "recursion limit exceeded at line 1 column 513"},  // in a type error's value
      {"[{\"c\":\n" + repeat(R"({"k":)", 100000), "recursion limit exceeded at line 2 column 2551"},
      {"[[1,\"A\",[1],null,[],null,[2],null,null,null,null,null,null,null,null,null,null," + std::string(100000, '['),
       "recursion limit exceeded at line 1 column "},
  };
  for (const Case& c : cases) {
    InteractorList r = parse_interactors(c.text);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(r.error.rfind(c.message, 0), 0u) << r.error;
    EXPECT_TRUE(r.interactors.empty());
  }
}

TEST(InteractorFile, ReadsRecordsObjectAndArrayForm) {
  InteractorList r = parse_interactors(R"( [
    {"comment": {"any": [1, "x", null]}, "id": 7, "chain": "B\u0041", "active": [3, 3, 5], "passive": [-2],
     "target": [1, 1], "target_distance": 3, "lower_margin": null, "active_atoms": ["CA", "CB"],
     "wildcard": "and name C*", "surface_as_passive": false, "pdb": null},
    [8, "C", [], null, [], ["N"], [7], 1.5, 0.5, 0.25, "", null, true, 4.0, null, true, 20, null]
  ] )");
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.interactors.size(), 2u);
  const Interactor& a = r.interactors[0];
  EXPECT_EQ(a.id, 7);
  EXPECT_EQ(a.chain, "BA");
  EXPECT_EQ(a.active, (std::set<std::int16_t>{3, 5}));
  EXPECT_EQ(a.passive, (std::set<std::int16_t>{-2}));
  EXPECT_EQ(a.target, (std::set<std::uint16_t>{1}));
  EXPECT_EQ(a.target_distance, 3.0);
  EXPECT_FALSE(a.lower_margin);
  EXPECT_EQ(a.active_atoms, (std::vector<std::string>{"CA", "CB"}));
  EXPECT_EQ(a.wildcard, "and name C*");
  EXPECT_EQ(a.surface_as_passive, false);
  const Interactor& b = r.interactors[1];
  EXPECT_EQ(b.id, 8);
  EXPECT_EQ(b.passive_atoms, (std::vector<std::string>{"N"}));
  EXPECT_EQ(b.upper_margin, 0.25);
  EXPECT_EQ(b.structure, "");
  EXPECT_EQ(b.passive_from_active, true);
  EXPECT_EQ(b.passive_from_active_radius, 4.0);
  EXPECT_EQ(b.filter_buried_cutoff, 20.0);
  EXPECT_TRUE(parse_interactors(" [ ] ").interactors.empty());
  EXPECT_TRUE(parse_interactors(" [ ] ").error.empty());
}

TEST(InteractorFile, LoadsStructuresBesideTheFile) {
  namespace fs = std::filesystem;
  // The process id keeps test runs that share a temporary directory apart.
  fs::path dir = fs::temp_directory_path() / ("vr_json_" + std::to_string(::getpid()));
  fs::create_directories(dir / "data");
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before they are read.
  std::ofstream(dir / "data" / "prot.pdb") << vorlane::restraints::testing::atom_line(1, " CA", "ALA", "A", 1, 0, 0, 0, "C");
  std::ofstream(dir / "data" / "in.json") << one(R"(,"structure":"prot.pdb")");
  std::ofstream(dir / "data" / "missing.json") << one(R"(,"structure":"nope.pdb")");
  // The structure name is resolved against the directory of the JSON file, not the working
  // directory, and the full path replaces it in the record.
  InteractorList r = read_json_file((dir / "data" / "in.json").string());
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(*r.interactors[0].structure, (dir / "data" / "prot.pdb").string());
  ASSERT_TRUE(r.interactors[0].pdb);
  EXPECT_EQ(atom_count(*r.interactors[0].pdb), 1u);

  // The list itself is well formed here; it is the structure it names that cannot be opened, which
  // exits with status 1.
  auto [status, message] = exit_of([&] { read_json_file((dir / "data" / "missing.json").string()); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(message.rfind("Error opening \"" + (dir / "data" / "nope.pdb").string() + "\"\nFile read error", 0), 0u)
      << message;

  EXPECT_NE(read_json_file((dir / "absent.json").string()).error.find("No such file"), std::string::npos);
  fs::remove_all(dir);
}

// is_valid returns the complaint as text, and an empty string means valid. The selections still
// overlap when the target is cleared, so the target message shows that this check comes before the
// overlap check.
TEST(Interactor, Validity) {
  Interactor x = Interactor::make(1);
  x.target = {2};
  x.active = {1, 2};
  x.passive = {2, 3};
  EXPECT_EQ(x.is_valid(), "Active/Passive selections overlap");
  x.target.clear();
  EXPECT_EQ(x.is_valid(), "Target residues are empty");
  x.target = {2};
  x.passive = {3};
  EXPECT_EQ(x.is_valid(), "");
  // set_active replaces the earlier set rather than adding to it: 1 and 2 are gone.
  x.set_active({5, 5, 7});
  EXPECT_EQ(x.active, (std::set<std::int16_t>{5, 7}));
}

}  // namespace
