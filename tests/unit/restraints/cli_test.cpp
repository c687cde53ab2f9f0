/*
 * Checks how command line arguments become a Cli value or an exit status. run() hands the
 * arguments to parse_command_line() with two string streams, so a test can see which stream a
 * message went to. Mistakes give status 2 and write only to the error stream, while requested help
 * and the version give 0. The parsers for residue groups and numbers are also called directly,
 * since their exact grammar decides what counts as a mistake.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "restraints/cli.hpp"

using namespace vorlane::restraints;

namespace {

struct Outcome {
  int status;  // -1 when the command line parsed
  Cli cli;
  std::string out, err;
};

// The parser returns either an exit status or the parsed options. An exit status leaves cli at its
// defaults, so tests check for -1 before reading any option.
Outcome run(std::vector<std::string> args) {
  std::ostringstream out, err;
  auto r = parse_command_line(args, out, err);
  Outcome o{-1, {}, out.str(), err.str()};
  if (auto* s = std::get_if<int>(&r)) o.status = *s;
  else o.cli = std::get<Cli>(r);
  return o;
}

TEST(CommandLine, RejectsEveryMistakeWithStatusTwoOnStandardError) {
  // Several of these have a valid counterpart below. A value that starts with a minus sign is
  // taken for an option unless it is attached with = or follows "--". A second --pml is refused,
  // although --residues may be repeated. Blanks around a number, and --version after a subcommand,
  // are refused as well.
  const std::vector<std::vector<std::string>> cases = {
      {"tbl"},
      {"nosuch"},
      {"--bogus"},
      {"z", "in.pdb", "out.pdb", "--residues", "1,2"},  // declared defaults never apply
      {"z", "in.pdb", "out.pdb", "--residues", "-3,4", "2.0", "10"},
      {"z", "in.pdb", "out.pdb", "2.0", "10"},
      {"z", "in.pdb", "out.pdb", "--residues", "1", "2.0", "-1"},
      {"z", "in.pdb", "out.pdb", "--residues", "1", "2.0", "1.5"},
      {"ti", "in.pdb", "abc"},
      {"ti", "in.pdb", "-1.5"},
      {"ti", "in.pdb", " 5"},
      {"ti", "in.pdb", "5", "--pml", "a", "--pml", "b"},
      {"ti", "in.pdb", "5", "6"},
      {"ti", "in.pdb", "5", "--pml"},
      {"interface", "in.pdb", "5", "--pml", "x"},
      {"tbl", "in.json", "--version"},
      {"help", "nosuch"},
  };
  for (const auto& args : cases) {
    Outcome o = run(args);
    std::string joined;
    for (auto& a : args) joined += a + " ";
    EXPECT_EQ(o.status, 2) << joined;
    EXPECT_TRUE(o.out.empty()) << joined;
    EXPECT_NE(o.err.find("Usage: vorlane-restraints"), std::string::npos) << joined;
  }
}

TEST(CommandLine, HelpAndVersion) {
  // Running without arguments shows the help but counts as a mistake, so the text goes to the
  // error stream with status 2. Asking for help with --help or the help command prints to standard
  // output instead.
  Outcome none = run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.out.empty());
  EXPECT_NE(none.err.find("Generate restraints to be used in VORLANE"), std::string::npos);
  for (const char* sub : {"Generate TBL file from input file", "List residues in the interface",
                          "Generate Z-restraints for a protein"})
    EXPECT_NE(none.err.find(sub), std::string::npos) << sub;

  Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vorlane-restraints 0.10.0\n");
  EXPECT_EQ(run({"-V"}).out, version.out);

  Outcome zhelp = run({"z", "--help"});
  EXPECT_EQ(zhelp.status, 0);
  EXPECT_NE(zhelp.out.find("Spacing between two beads in Angstrom [default: 2.0]"), std::string::npos);
  EXPECT_NE(zhelp.out.find("Size in xy dimension [default: 10]"), std::string::npos);
  EXPECT_EQ(run({"help", "ti"}).out, run({"ti", "-h"}).out);
  EXPECT_EQ(run({"help"}).out, run({"--help"}).out);
}

TEST(CommandLine, ValuesAndPositions) {
  // Options may stand between the positional arguments, and repeated groups keep their order. The
  // attached form --residues=-3,4 carries a negative number that the detached form could not.
  Outcome z = run({"z", "--residues=-3,4", "in.pdb", "--residues", "1, 2", "out.pdb", "+2.5e0", "+10", "--residues",
                   "3,3"});
  ASSERT_EQ(z.status, -1) << z.err;
  EXPECT_EQ(z.cli.command, Cli::Command::Z);
  EXPECT_EQ(z.cli.input, "in.pdb");
  EXPECT_EQ(z.cli.output, "out.pdb");
  EXPECT_EQ(z.cli.residues, (std::vector<ResidueGroup>{{-3, 4}, {1, 2}, {3, 3}}));
  EXPECT_EQ(z.cli.grid_spacing, 2.5);
  EXPECT_EQ(z.cli.grid_size, 10u);

  Outcome ti = run({"ti", "in.pdb", "--", "-1.5"});
  ASSERT_EQ(ti.status, -1) << ti.err;
  EXPECT_EQ(ti.cli.cutoff, -1.5);

  // A lone "-" is an ordinary positional value, not an option, and reaches the input name
  // unchanged. After "--" even "--pml" is taken as a file name.
  Outcome pml = run({"ti", "--pml=out.pml", "-", "5"});
  ASSERT_EQ(pml.status, -1) << pml.err;
  EXPECT_EQ(pml.cli.input, "-");
  EXPECT_EQ(pml.cli.pml, "out.pml");

  Outcome after_dashes = run({"tbl", "--", "--pml"});
  ASSERT_EQ(after_dashes.status, -1);
  EXPECT_EQ(after_dashes.cli.input, "--pml");
}

TEST(CommandLine, ResidueGroups) {
  struct Case {
    const char* value;
    std::variant<ResidueGroup, std::string> expected;
  };
  // Blanks around a number are accepted, but an error quotes the piece exactly as written,
  // including its leading blank. An empty piece between or after commas is an error, not skipped.
  // The limits are those of a signed 64-bit integer. The literal before "8" is split because a hex
  // escape would otherwise take the digit as part of itself.
  const std::vector<Case> cases = {
      {"1,2", ResidueGroup{1, 2}},
      {"5", ResidueGroup{5}},
      {"3,3", ResidueGroup{3, 3}},
      {"1, 2", ResidueGroup{1, 2}},
      {" 7\t", ResidueGroup{7}},
      {"\xC2\xA0" "8", ResidueGroup{8}},
      {"+4", ResidueGroup{4}},
      {"-9223372036854775808", ResidueGroup{INT64_MIN}},
      {"1,,2", std::string("Invalid number: ")},
      {"1,2,", std::string("Invalid number: ")},
      {"1,x", std::string("Invalid number: x")},
      {"1, x", std::string("Invalid number:  x")},
      {"-", std::string("Invalid number: -")},
      {"+", std::string("Invalid number: +")},
      {"+-1", std::string("Invalid number: +-1")},
      {"9223372036854775808", std::string("Invalid number: 9223372036854775808")},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_residue_group(c.value), c.expected) << c.value;

  Outcome bad = run({"z", "a", "b", "--residues", "1,x", "2.0", "10"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("Invalid number: x"), std::string::npos);
}

// The whole text must be a number. This is stricter than strtod, which would accept "0x10",
// "nan(1)" and a leading blank. Unsigned values may carry a plus sign, and one above the 64-bit
// maximum is refused rather than wrapped.
TEST(CommandLine, NumberGrammar) {
  double v = 0;
  for (const char* ok : {"1", "-1.5", "+.5", "5.", "1e3", "1E-3", "inf", "-Infinity", "NaN"})
    EXPECT_TRUE(parse_real(ok, v)) << ok;
  for (const char* bad : {"", ".", "abc", "1e", "0x10", " 1", "1 ", "nan(1)", "1.2.3", "--1"})
    EXPECT_FALSE(parse_real(bad, v)) << bad;
  std::uint64_t u = 0;
  EXPECT_TRUE(parse_unsigned("+18446744073709551615", u));
  EXPECT_EQ(u, UINT64_MAX);
  for (const char* bad : {"", "+", "-1", "18446744073709551616", "1.0", " 1"}) EXPECT_FALSE(parse_unsigned(bad, u)) << bad;
}

}  // namespace
