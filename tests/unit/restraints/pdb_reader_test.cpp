/*
 * Checks how PDB text becomes a tree of models, chains, residues, conformers and atoms, and how
 * damaged input is reported. The tests use parse where the text must load, and call
 * process_pdb_contents or load_pdb directly where the errors themselves matter. Records are laid
 * out by fixed columns, so the spacing inside the string literals is part of each test.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"

using namespace vorlane::restraints;
using vorlane::restraints::testing::atom_line;
using vorlane::restraints::testing::parse;

namespace {

// Atoms before any MODEL record form the first model, and MODEL 2 opens a second one with its own
// chain B. The two CB records differ in alternative location, so residue 1 gets three conformers:
// a blank one with N and CA, then A and B.
TEST(PdbReader, HierarchyInFileOrder) {
  std::string text = "HEADER    TEST\n" + atom_line(1, " N", "ALA", "A", 1, 0, 0, 0, "N") +
                     atom_line(2, " CA", "ALA", "A", 1, 1, 0, 0, "C") +
                     "ATOM      3  CB AALA A   1       1.000   1.000   0.000  0.50  0.00           C\n"
                     "ATOM      4  CB BALA A   1       1.000  -1.000   0.000  0.50  0.00           C\n" +
                     atom_line(5, " CA", "GLY", "B", -4, 5, 0, 0, "C") +
                     "HETATM    6  O   HOH B 101       9.000   0.000   0.000  1.00  0.00           O\n"
                     "TER\nMODEL        2\n" +
                     atom_line(7, " CA", "GLY", "B", -4, 5, 0, 1, "") + "ENDMDL\nEND\n" +
                     atom_line(8, " CA", "ALA", "Z", 1, 0, 0, 0, "C");
  Structure s = parse(text);
  ASSERT_EQ(s.models.size(), 2u);
  ASSERT_EQ(s.models[0].chains.size(), 2u);
  const Residue& ala = s.models[0].chains[0].residues.at(0);
  EXPECT_EQ(ala.name(), "ALA");
  ASSERT_EQ(ala.conformers.size(), 3u);  // blank, A and B alternative locations
  EXPECT_EQ(ala.conformers[1].altloc, 'A');
  const Chain& b = s.models[0].chains[1];
  EXPECT_EQ(b.id, "B");
  ASSERT_EQ(b.residues.size(), 2u);
  EXPECT_EQ(b.residues[0].number, -4);
  const Atom& water = b.residues[1].conformers[0].atoms[0];
  EXPECT_TRUE(water.hetero);
  EXPECT_EQ(water.name, "O");
  EXPECT_EQ(water.element, "O");
  EXPECT_EQ(s.models[1].serial, 2);
  const Atom& inferred = s.models[1].chains[0].residues[0].conformers[0].atoms[0];
  EXPECT_EQ(inferred.element, "C");  // from the name, since columns 77-78 are blank
  EXPECT_EQ(inferred.z, 1.0);
  // Counts four atoms of ALA, the glycine and the water of the first model, and the glycine of the
  // second.
  EXPECT_EQ(atom_count(s), 7u);  // nothing after END
}

// Column 21 often holds a character of its own: the residue name is that of
// columns 18-20, and columns 18-21 are kept for the four-letter names.
TEST(PdbReader, ResidueNameBesideColumn21) {
  std::string line = atom_line(1, " CA", "ALA", "B", 1, 0, 0, 0, "C");
  // Index 20 is column 21, the blank between residue name and chain letter.
  line[20] = 'X';
  Structure s = parse(line);
  const Chain& c = s.models.at(0).chains.at(0);
  EXPECT_EQ(c.id, "B");
  EXPECT_EQ(c.residues.at(0).name(), "ALA");
  EXPECT_EQ(c.residues[0].conformers.at(0).wide_name, "ALAX");
}

// Line ends and REMARK records must not change what is read, including a REMARK with nothing after
// it.
TEST(PdbReader, CleaningLineEndsRemarksAndPadding) {
  std::string plain = atom_line(1, " CA", "ALA", "A", 1, 1.5, 2, 3, "C") + atom_line(2, " CA", "ALA", "A", 2, 4, 2, 3, "C");
  std::string crlf = "REMARK 999 anything\r\nREMARK\r\n";
  // Puts a carriage return before every line feed, so both texts hold the same two atoms.
  for (char ch : plain) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  Structure a = parse(plain), b = parse(crlf);
  ASSERT_EQ(atom_count(b), 2u);
  EXPECT_EQ(b.models[0].chains[0].residues[1].conformers[0].atoms[0].x, 4.0);
  EXPECT_EQ(atom_count(a), atom_count(b));

  // A record cut short after the coordinates is padded; element then comes from the name.
  Structure short_line = parse("ATOM      1  CA  ALA A   1       1.000   2.000   3.000");
  ASSERT_EQ(atom_count(short_line), 1u);
  EXPECT_EQ(short_line.models[0].chains[0].residues[0].conformers[0].atoms[0].element, "C");

  // Lower-case remark is not a REMARK record, and reaches the reader (which ignores it).
  EXPECT_TRUE(process_pdb_contents("remark 1\n").ok());
}

// The bad records have a letter in y, a blank y, a nan coordinate and a letter inside the residue
// number. A numeric parser may accept nan, so it needs a case of its own. A blank coordinate is an
// error and does not count as zero.
TEST(PdbReader, ReportsMalformedRecords) {
  for (const char* bad : {"ATOM      1  CA  ALA A   1       1.000   x.000   3.000\n",
                          "ATOM      1  CA  ALA A   1       1.000           3.000\n",
                          "ATOM      1  CA  ALA A   1       nan     2.000   3.000\n",
                          "ATOM      1  CA  ALA A  1x1       1.000   2.000   3.000\n"}) {
    LoadResult r = process_pdb_contents(bad);
    EXPECT_FALSE(r.ok()) << bad;
    EXPECT_NE(render_errors(r.errors).find("line 1"), std::string::npos);
  }
  // Hybrid-36 serial and residue numbers are read.
  Structure h = parse("ATOM  A0000  CA  ALA AA000       1.000   2.000   3.000\n");
  ASSERT_EQ(atom_count(h), 1u);
  // Hybrid-36 goes on with letters where the decimal digits run out: after 9999 in four columns
  // A000 is 10000, and after 99999 in five columns A0000 is 100000.
  EXPECT_EQ(h.models[0].chains[0].residues[0].number, 10000);
  EXPECT_EQ(h.models[0].chains[0].residues[0].conformers[0].atoms[0].serial, 100000u);
}

// load_pdb hands back its errors in the result and does not exit, leaving that decision to the
// caller. A directory can be opened on some systems and fail only when read, so it is tested apart
// from a missing file.
TEST(PdbReader, FileErrors) {
  LoadResult missing = load_pdb("/nonexistent/x.pdb");
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_EQ(missing.errors[0].short_desc, "File read error");
  EXPECT_EQ(missing.errors[0].long_desc, "Failed to read file /nonexistent/x.pdb: No such file or directory");
  EXPECT_EQ(load_pdb("/").errors.at(0).long_desc, "Failed to read file /: Is a directory");
  // The first string stops after the lead byte of a two-byte sequence. The second encodes the
  // surrogate U+D800, which UTF-8 forbids although its bytes have the right shape. The last holds
  // one two-byte and one four-byte character.
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_TRUE(is_valid_utf8("\xC3\xA9\xF0\x9F\x98\x80"));
}

}  // namespace
