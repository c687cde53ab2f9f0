// Coordinate records: the fields written and read, the record kinds, and the
// atom each record reaches when records and store disagree on order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/app/rwt.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/records.hpp"
#include "engine/core/title.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/coor.hpp"
#include "engine/structure/pdb.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace qvx {
namespace {

struct AtomSpec {
  const char *segid, *resid, *resname, *name, *type;
};

void fill_store(std::initializer_list<AtomSpec> atoms) {
  I8 n = 0;
  for (const AtomSpec& a : atoms) {
    ++n;
    cmtf.SEGID[n].set(a.segid);
    cmtf.RESID[n].set(a.resid);
    cmtf.RESNAME[n].set(a.resname);
    cmtf.NAME[n].set(a.name);
    cmtf.CHEMICAL[n].set(a.type);
    mtf.MASS[n] = 12.0;
  }
  imtf.NATOM = n;
  atmini(1, n);
}

// Runs a command text with COORdinate and WRITe dispatched; returns stdout.
std::string run(const std::string& text) {
  static bool initial = false;
  I8 err = 0;
  if (!initial) {
    vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
    inithp();
    initial = true;
  }
  iniprs();
  timer = Timer{};
  const std::filesystem::path dir = qvx_test::scratch_dir();
  std::filesystem::current_path(dir);
  std::ofstream("stream.inp") << text;
  vopen(30, (dir / "stream.inp").string(), "FORMATTED", "READ", err);
  comand.istrm[1] = 30;
  lcomnd.interactive = false;
  lcomnd.echo = false;
  pusend("DURurure>");
  testing::internal::CaptureStdout();
  for (int guard = 0; guard < 10000; ++guard) {
    nextwd("DURurure>");
    if (lcomnd.qeof || wdis("STOP")) break;
    bool used = false;
    miscom("DURurure>", used);
    if (used) continue;
    if (wd4("COOR")) corman();
    else if (wd4("WRIT")) writt();
  }
  vclose(30, "KEEP", err);
  return testing::internal::GetCapturedStdout();
}

std::string record(I8 i, PdbForm form) {
  std::string s;
  EXPECT_TRUE(pdb_record(s, i, coord.X[i], coord.Y[i], coord.Z[i], coord.Q[i], coord.B[i], form));
  return s;
}

TEST(PdbWriter, NameResidueChainAndElementFields) {
  run("STOP\n");  // the character tables
  fill_store({{"A", "100A", "ALA", "CA", "CA"},
              {"A", "12", "HEM", "FE", "FE+2"},
              {"PROT", "A1", "ALA", "HG21", "HGA"},
              {"AB", "7", "ALA", "CL", "cl"},
              {"AB", "", "ALA", "NA", "NA"},
              {"  X ", "1", "ALA", "NE1", "NE"}});
  struct Case {
    I8 atom;
    PdbForm form;
    const char* cols13_27;  // name field .. residue field
    const char* cols73_80;
  };
  const Case cases[] = {
      {1, PdbForm::Engine, " CA  ALA   100A", "A   "},
      {1, PdbForm::PdbO, "CA   ALA A 100A", "A   CA  "},
      {2, PdbForm::PdbA, "FE   HEM A  12 ", "A   FE+2"},
      {3, PdbForm::PdbO, "HG21 ALA    A1 ", "PROT H  "},
      {4, PdbForm::PdbH, "CL   ALA     7 ", "AB  CL  "},
      {5, PdbForm::PdbO, "NA   ALA       ", "AB  NA  "},
      // the two-letter test needs the name's third character blank or a lower-case type
      {6, PdbForm::PdbO, " NE1 ALA X   1 ", "  X  N  "},
  };
  for (const Case& c : cases) {
    const std::string r = record(c.atom, c.form);
    SCOPED_TRACE(r);
    ASSERT_EQ(r.size(), c.form == PdbForm::Engine ? 76u : 80u);
    EXPECT_EQ(r.substr(0, 6), c.form == PdbForm::PdbH ? "HETATM" : "ATOM  ");
    EXPECT_EQ(r.substr(12, 15), c.cols13_27);
    EXPECT_EQ(r.substr(72), c.cols73_80);
  }
  // Unset coordinates are written as stored; too wide values fill the field with asterisks.
  coord.X[1] = 123456.0;
  EXPECT_EQ(record(1, PdbForm::Engine).substr(30, 24), "********9999.0009999.000");
  // Serials past 99,999 are hybrid-36.
  fill_store({});
  imtf.NATOM = 100000;
  EXPECT_EQ(record(100000, PdbForm::Engine).substr(6, 5), "A0000");
  imtf.NATOM = 0;
}

TEST(PdbReader, FieldsOfARecord) {
  struct Case {
    const char *chain, *resfield, *x, *b, *segid;  // columns 22, 23-27, 31-38, 61-66, 73-76
    bool convert;
    const char *resid, *want_segid;
    R8 want_x, want_b;
    bool ok, too_long;
  };
  const Case cases[] = {
      {" ", " 100A", "   1.500", "  7.25", "PROT", false, "100A", "PROT", 1.5, 7.25, true, false},
      {" ", "  12 ", "   1.500", "  7.25", "PROT", false, "12", "PROT", 1.5, 7.25, true, false},
      // implied decimals without a point; blanks inside a field are ignored
      {" ", "  12 ", "  1 500 ", "   725", "PROT", false, "12", "PROT", 1.5, 7.25, true, false},
      // chain id into segment id, only when asked
      {"B", "  12 ", "   1.500", "  0.00", "    ", true, "12", "B", 1.5, 0.0, true, false},
      {"B", "  12 ", "   1.500", "  0.00", "    ", false, "12", "", 1.5, 0.0, true, false},
      // columns 23 and 27 both used: columns 24-27 after the error
      {" ", "1000A", "   1.500", "  0.00", "PROT", false, "000A", "PROT", 1.5, 0.0, true, true},
      {" ", "  12 ", "   1.5x0", "  0.00", "PROT", false, "12", "PROT", 0.0, 0.0, false, false},
      {" ", "  12 ", "   1.500", "  7.2A", "PROT", false, "12", "PROT", 0.0, 0.0, false, false},
  };
  auto line = [](const Case& c) {
    return std::string("ATOM      1  N   ALA ") + c.chain + c.resfield + "   " + c.x + "   0.000   0.000  1.00" + c.b +
           "      " + c.segid;
  };
  // a short line reads as blanks
  const PdbFields shortf = pdb_fields("ATOM      1  N   ALA    12       1.5", false);
  EXPECT_TRUE(shortf.numbers_ok);
  EXPECT_DOUBLE_EQ(shortf.x, 1.5);
  EXPECT_DOUBLE_EQ(shortf.y, 0.0);
  EXPECT_DOUBLE_EQ(shortf.q, 0.0);
  EXPECT_EQ(shortf.segid, Name4(""));
  for (const Case& c : cases) {
    const std::string l = line(c);
    SCOPED_TRACE(l);
    const PdbFields f = pdb_fields(l, c.convert);
    EXPECT_EQ(f.numbers_ok, c.ok);
    EXPECT_EQ(f.resid_too_long, c.too_long);
    EXPECT_EQ(f.resid, Name4(c.resid));
    EXPECT_EQ(f.segid, Name4(c.want_segid));
    EXPECT_EQ(f.name, Name4("N"));
    EXPECT_EQ(f.resname, Name4("ALA"));
    if (c.ok) {
      EXPECT_DOUBLE_EQ(f.x, c.want_x);
      EXPECT_DOUBLE_EQ(f.b, c.want_b);
    }
  }
}

TEST(PdbReader, RecordKinds) {
  for (const char* w : {"ATOM", "HETATM", "HETA"}) EXPECT_EQ(pdb_kind(w), PdbKind::Coordinate) << w;
  // every record of the format but the coordinates, MODEL, ENDMDL and END
  for (const char* w :
       {"HEADER", "OBSLTE", "TITLE",  "SPLIT",  "CAVEAT", "COMPND", "SOURCE", "KEYWDS", "EXPDTA", "NUMMDL",
        "MDLTYP", "AUTHOR", "REVDAT", "SPRSDE", "JRNL",   "REMARK", "DBREF",  "DBREF1", "DBREF2", "SEQADV",
        "SEQRES", "MODRES", "HET",    "HETNAM", "HETSYN", "FORMUL", "HELIX",  "SHEET",  "SSBOND", "LINK",
        "CISPEP", "SITE",   "CRYST1", "ORIGX1", "ORIGX3", "SCALE1", "SCALE3", "MTRIX1", "MTRIX3", "ANISOU",
        "TER",    "CONECT", "MASTER", "SIGATM", "SIGUIJ"})
    EXPECT_EQ(pdb_kind(w), PdbKind::Skipped) << w;
  for (const char* w : {"END", "ENDMDL", "MODEL", "HE", "ATO", "SELE", ""})
    EXPECT_EQ(pdb_kind(w), PdbKind::Other) << w;
}

// Records out of store order reach the first atom with their identifiers;
// copies with identical identifiers receive records in order through the
// expected position, also after a record that matches nothing.
TEST(PdbReader, AtomLookupOrder) {
  fill_store({{"P", "1", "ALA", "N", "N"},
              {"P", "1", "ALA", "CA", "C"},
              {"P", "1", "ALA", "N", "N"},
              {"P", "1", "ALA", "CA", "C"},
              {"P", "2", "GLY", "N", "N"}});
  const std::string out = run(
      "COORdinate\n"
      "ATOM      5  N   GLY     2       5.000   0.000   0.000  1.00  0.00      P\n"
      "ATOM      1  N   ALA     1       1.000   0.000   0.000  1.00  0.00      P\n"
      "ATOM      2  CA  ALA     1       2.000   0.000   0.000  1.00  0.00      P\n"
      "ATOM      3  XX  ALA     1       0.000   0.000   0.000  1.00  0.00      P\n"
      "ATOM      4  CA  ALA     1       4.000   0.000   0.000  1.00  0.00      P\n"
      "ATOM      1  N   ALA     1       6.000   0.000   0.000  1.00  0.00      P\n"
      "END\nSTOP\n");
  EXPECT_NE(out.find(" %READC-ERR: atom P    1    ALA  XX   not found in molecular structure"), std::string::npos)
      << out;
  // the last record found no expected match after atom 4 and went to the first N
  EXPECT_NE(out.find(" %READC-WRN: multiple coordinates for      1 atoms"), std::string::npos) << out;
  EXPECT_NE(out.find(" %READC-WRN: still      1 missing coordinates (in selected subset)"), std::string::npos)
      << out;
  EXPECT_DOUBLE_EQ(coord.X[1], 6.0);
  EXPECT_DOUBLE_EQ(coord.X[2], 2.0);
  EXPECT_EQ(coord.X[3], UNSET_COORD);  // the unmatched record only advanced the position
  EXPECT_DOUBLE_EQ(coord.X[4], 4.0);
  EXPECT_DOUBLE_EQ(coord.X[5], 5.0);
  imtf.NATOM = 0;
}

// Records cut after the coordinates read occupancy 0 and B 0; one warning per
// read counts the atoms whose occupancy or B columns were blank or missing.
// The segment id is blank, so that the cut records still name their atoms.
TEST(PdbReader, CountsBlankOccupancyAndB) {
  fill_store({{"", "1", "ALA", "N", "N"},
              {"", "1", "ALA", "CA", "C"},
              {"", "1", "ALA", "C", "C"},
              {"", "1", "ALA", "O", "O"}});
  const std::string cut = run(
      "COORdinate\n"
      "ATOM      1  N   ALA     1       1.000   0.000   0.000  1.00 12.50\n"
      "ATOM      2  CA  ALA     1       2.000   0.000   0.000\n"
      "ATOM      3  C   ALA     1       3.000   0.000   0.000  1.00      \n"
      "ATOM      4  O   ALA     1       4.000   0.000   0.000  0.5\n"
      "END\nSTOP\n");
  EXPECT_NE(cut.find(" %READC-WRN: occupancy or B-factor blank for      3 atoms (read as 0)"), std::string::npos) << cut;
  EXPECT_DOUBLE_EQ(coord.Q[1], 1.0);
  EXPECT_DOUBLE_EQ(coord.B[1], 12.5);
  EXPECT_EQ(coord.Q[2], 0.0);
  EXPECT_EQ(coord.B[2], 0.0);
  EXPECT_DOUBLE_EQ(coord.Q[3], 1.0);
  EXPECT_DOUBLE_EQ(coord.Q[4], 0.5);
  EXPECT_EQ(coord.B[4], 0.0);
  atmini(1, 4);
  const std::string whole = run(
      "COORdinate\n"
      "ATOM      1  N   ALA     1       1.000   0.000   0.000  1.00 12.50\n"
      "ATOM      2  CA  ALA     1       2.000   0.000   0.000  0.00  0.00\n"
      "END\nSTOP\n");
  EXPECT_EQ(whole.find("occupancy or B-factor"), std::string::npos) << whole;
  imtf.NATOM = 0;
}

// The copies that MTRIX operators without the given flag stand for are not
// generated, and alternate-location labels are not kept: one warning each
// counts them. An operator is counted once, over its three rows; the
// identity makes no copy and one with the flag has its copy in the file.
TEST(PdbReader, CountsNcsOperatorsNotGivenAndAlternateLocations) {
  fill_store({{"A", "1", "ALA", "N", "N"}, {"A", "1", "ALA", "CB", "C"}});
  const std::string out = run(
      "COORdinate\n"
      "MTRIX1   1  1.000000  0.000000  0.000000        0.00000    1\n"
      "MTRIX2   1  0.000000  1.000000  0.000000        0.00000    1\n"
      "MTRIX3   1  0.000000  0.000000  1.000000        0.00000    1\n"
      "MTRIX1   2  1.000000  0.000000  0.000000        0.00000\n"
      "MTRIX2   2  0.000000  1.000000  0.000000        0.00000\n"
      "MTRIX3   2  0.000000  0.000000  1.000000        0.00000\n"
      "MTRIX1   3  0.000000 -1.000000  0.000000        0.00000\n"
      "MTRIX2   3  1.000000  0.000000  0.000000        0.00000\n"
      "MTRIX3   3  0.000000  0.000000  1.000000        0.00000\n"
      "MTRIX1   4  1.000000  0.000000  0.000000        0.00000\n"
      "MTRIX2   4  0.000000  1.000000  0.000000        0.00000\n"
      "MTRIX3   4  0.000000  0.000000  1.000000       25.00000\n"
      "MTRIX1   5  0.000000 -1.000000  0.000000       10.00000    1\n"
      "MTRIX2   5  1.000000  0.000000  0.000000        0.00000    1\n"
      "MTRIX3   5  0.000000  0.000000  1.000000        0.00000    1\n"
      "ATOM      1  N   ALA A   1       1.000   2.000   3.000  1.00 10.00      A\n"
      "ATOM      2  CB AALA A   1       2.000   2.000   3.000  0.60 10.00      A\n"
      "ATOM      3  CB BALA A   1       2.500   2.000   3.000  0.40 10.00      A\n"
      "END\nSTOP\n");
  EXPECT_NE(out.find(" %COOR-WRN: NCS copies not generated: 2 MTRIX operators without the given flag; only the copy "
                     "in the file is read"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" %COOR-WRN: alternate locations not kept: 2 atom records carried a label (column 17); they "
                     "are read by atom name alone and written without it"),
            std::string::npos)
      << out;
  EXPECT_DOUBLE_EQ(coord.X[2], 2.5);  // the later location is read over the earlier one
  atmini(1, 2);
  const std::string plain = run(
      "COORdinate\n"
      "MTRIX1   1  1.000000  0.000000  0.000000        0.00000\n"
      "MTRIX2   1  0.000000  1.000000  0.000000        0.00000\n"
      "MTRIX3   1  0.000000  0.000000  1.000000        0.00000\n"
      "ATOM      1  N   ALA A   1       1.000   2.000   3.000  1.00 10.00      A\n"
      "ATOM      2  CB  ALA A   1       2.000   2.000   3.000  1.00 10.00      A\n"
      "END\nSTOP\n");
  EXPECT_EQ(plain.find("%COOR-WRN"), std::string::npos) << plain;
  imtf.NATOM = 0;
}

// SWAP and COPY move the positions between the main and comparison sets;
// B and Q stay with their own set.
TEST(CoordinateSets, SwapAndCopyMovePositionsOnly) {
  fill_store({{"P", "1", "ALA", "N", "N"}, {"P", "1", "ALA", "CA", "C"}});
  for (I8 i = 1; i <= 2; ++i) {
    coord.X[i] = i, coord.Y[i] = 10 * i, coord.Z[i] = 100 * i, coord.B[i] = 5, coord.Q[i] = 0.5;
    coordc.XCOMP[i] = -i, coordc.YCOMP[i] = -10 * i, coordc.ZCOMP[i] = -100 * i;
    coordc.BCOMP[i] = 7, coordc.QCOMP[i] = 0.25;
  }
  run("COORdinate SELEction=( name CA ) SWAP END\nSTOP\n");
  const R8 swapped[][10] = {{1, 10, 100, 5, 0.5, -1, -10, -100, 7, 0.25}, {-2, -20, -200, 5, 0.5, 2, 20, 200, 7, 0.25}};
  for (I8 i = 1; i <= 2; ++i) {
    const R8 got[] = {coord.X[i],      coord.Y[i],      coord.Z[i],      coord.B[i],      coord.Q[i],
                      coordc.XCOMP[i], coordc.YCOMP[i], coordc.ZCOMP[i], coordc.BCOMP[i], coordc.QCOMP[i]};
    for (int k = 0; k < 10; ++k) EXPECT_DOUBLE_EQ(got[k], swapped[i - 1][k]) << "atom " << i << " value " << k;
  }
  run("COORdinate COPY END\nSTOP\n");
  EXPECT_DOUBLE_EQ(coordc.XCOMP[2], -2.0);
  EXPECT_DOUBLE_EQ(coordc.ZCOMP[1], 100.0);
  EXPECT_DOUBLE_EQ(coordc.BCOMP[1], 7.0);
  EXPECT_DOUBLE_EQ(coordc.QCOMP[2], 0.25);
  imtf.NATOM = 0;
}

// The default write goes to standard output with the title block and END, and
// leaves standard output open for what follows.
TEST(PdbWriter, DefaultsToStandardOutput) {
  fill_store({{"P", "1", "ALA", "N", "N"}, {"P", "1", "ALA", "CA", "C"}});
  const std::string out = run("WRITe COORdinates END\nWRITe COORdinates FORMat=PDBH SELEction=( name CA ) END\nSTOP\n");
  const std::size_t title = out.find("REMARK FILENAME=\"OUTPUT\"\n");
  const std::size_t first = out.find("\nATOM      1  N   ALA     1    9999.0009999.0009999.000  1.00  0.00      P   \n");
  const std::size_t end = out.find("\nEND\n");
  const std::size_t subset = out.find(" CWRITE: using atom subset.\nHETATM    2 ");
  EXPECT_NE(title, std::string::npos) << out;
  EXPECT_LT(title, first) << out;
  EXPECT_LT(first, end) << out;
  EXPECT_LT(end, subset) << out;
  EXPECT_NE(subset, std::string::npos) << out;
  imtf.NATOM = 0;
}

}  // namespace
}  // namespace qvx
