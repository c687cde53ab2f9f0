// The TOPOlogy statement, automatic angles and dihedrals, and the written
// form read back into the same store.
#include <gtest/gtest.h>

#include <string>

#include "engine/structure/rtf.hpp"
#include "engine/core/records.hpp"
#include "engine/structure/rtf.hpp"
#include "engine/structure/rtwrit.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "topo_fixture.hpp"

using namespace qvx;
using qvx_test::topology;

namespace {

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The residue covers an exclusion list too long for one output line, an atom mass that differs
// from its type's, and multiplicities 3 and 0. The patch covers added, modified, deleted and
// omitted entries.
const char* const SAMPLE =
    "MASS C 12.011 MASS O 15.999 MASS H 1.008\n"
    "RESIdue TST\n"
    "  GROUp\n"
    "  ATOM C1 TYPE=C CHARge=-0.25 END\n"
    "  ATOM C2 TYPE=C EXCLusion=(C1 O3 A B C D E F G H I J K L) END\n"
    "  GROUp ATOM O3 TYPE=O MASS=16.5 END\n"
    "  ATOM C4 TYPE=C END\n"
    "  BOND C1 C2 BOND C2 O3 BOND O3 C4 BOND C4 +C1\n"
    "  DIHEdral C1 C2 O3 C4 MULTiplicity 3\n"
    "  IMPRoper C1 C2 O3 C4 MULT 0\n"
    "  DONOr H1 C1 ACCEptor O3 C2\n"
    "END\n"
    "PRESidue LNK\n"
    "  ATOM -H1 TYPE=H CHARge=0.1 END\n"
    "  GROUp MODIfy ATOM +C1 CHARge=0.3 END\n"
    "  DELEte ATOM +C4 END\n"
    "  BOND -C4 +C1 DELEte BOND +C4 +O3\n"
    "  OMIT ANGLe -O3 -C4 +C1\n"
    "END\n"
    "END\n";

TEST(Topology, WrittenStoreReadsBackIdentically) {
  topology(SAMPLE);
  const std::string first = rtwrit_text();
  const std::string path = qvx_test::scratch_file("round.top", first);
  // The @ line makes the scratch file the source of the commands, and the END after it closes the
  // statement. Since topology() empties the store first, the second text can only come from what
  // the file held.
  const std::string out = topology("@" + path + "\nEND\n");
  EXPECT_EQ(rtwrit_text(), first);
  EXPECT_FALSE(has(out, "ERR")) << out;
  EXPECT_TRUE(has(first, " MASS C     12.0110\n"));
  // C1 gives no mass of its own in the sample; the 12.0110 written here was taken from type C.
  EXPECT_TRUE(has(first, "       ATOM  C1    TYPE=C    CHARge=   -0.2500 MASS=   12.0110   END\n"));
  // 14 exclusion names: 13 on the first line, 1 on the second.
  EXPECT_TRUE(has(first, "        EXCLude=(\n          C1    O3    A     B     C     D     E     F     G     H     I     J     K     \n"
                         "          L     \n        )\n      END !ATOM\n"));
  // A multiplicity of 3 is stored as three equal entries and written as three lines; the improper
  // with multiplicity 0 leaves no entry at all.
  EXPECT_EQ(qvx_test::count_of(first, "      DIHEdral  C1    C2    O3    C4   \n"), 3);
  EXPECT_FALSE(has(first, "IMPRoper"));
  // The modified atom was given only a charge, so the line has no mass or type.
  EXPECT_TRUE(has(first, "      MODI ATOM  +C1    CHARge=    0.3000  END\n")) << first;
  EXPECT_TRUE(has(first, " DELE BOND  +C4   +O3  \n"));
  EXPECT_TRUE(has(first, " OMIT ANGLe  -O3   -C4   +C1  \n"));
  EXPECT_TRUE(has(first, " END ! RESIdue LNK \n"));
}

TEST(Topology, EmptyStoreWritesOneBlankLine) {
  topology("END\n");
  EXPECT_EQ(rtwrit_text(), " \n");
}

TEST(Topology, ErrorsAreReportedAndTheRestIsKept) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"RESI X BOND C1 C1 END END", " %RTFRDR-ERR: self bond C1    C1    ignored\n"},
      {"RESI X ANGLe A B A END END", " %RTFRDR-ERR: self angle A     B     A     ignored\n"},
      {"RESI X IMPR A B C A END END", " %RTFRDR-ERR: self improperA     B     C     A     ignored\n"},
      {"RESI X END RESI X END END", " %RTFRDR-ERR: duplicate (P-)RESIdue name X   \n"},
      {"RESI X ATOM C1 END ATOM C1 END END END", " %RTFIO-ERR: Duplicate atom name C1   \n"},
      {"RESI X ATOM C1 TYPE=QQ END END END", " %RTFIO-warning: undefined masses in residue X   \n"},
      {"RESI X ATOM C1 EXCL C1 END END END", " %EXCL-ERR: \"(\" expected\n"},
  };
  // Each case starts from an emptied store, so the residue name X can be used again without a
  // duplicate report.
  for (const Case& c : cases) EXPECT_TRUE(has(topology(c.text), c.line)) << c.text;
  const std::string out = topology("RESI X END PRES X END RESI Y DIHE A B C A MULT 3 BOND A B END END");
  EXPECT_FALSE(has(out, "duplicate")) << "a residue and a patch may share a name";
  EXPECT_EQ(irtf.NRTRS, 3);
  // Definition 3 is Y. MULT 3 has to be read along with the rejected dihedral; only then does
  // parsing go on at BOND A B, which is stored as the single bond checked next.
  EXPECT_EQ(rt_last(3, RE_DIHE), 0) << "a self dihedral consumes its multiplicity";
  EXPECT_EQ(rt_last(3, RE_BOND), 1);
}

// A number that failed to read (malformed, or not finite) is not taken as 0:
// a mass keeps its type as it was (or creates none), and a definition holding
// one is not stored; the store written back is unchanged.
TEST(Topology, NumbersThatFailToReadLeaveTheStoreAsItWas) {
  topology(SAMPLE);
  const std::string held = rtwrit_text();
  struct Case {
    const char* text;
    const char* report;
  } cases[] = {
      {"MASS C NaN END", " %ATOM-MASS=-ERR: real number expected:\n"},
      {"MASS C 1.2.3 END", " %ATOM-MASS=-ERR: real number expected:\n"},
      {"MASS NEW 1.0E+999 END", " %ATOM-MASS=-ERR: real number expected:\n"},
      {"RESI NEW ATOM A TYPE=C END ATOM B TYPE=C CHARge=-Infinity END BOND A B END END",
       " %RTFRDR-ERR: (P-)RESIdue NEW  not stored\n"},
      {"PRES NEW MODI ATOM +C1 MASS=nan END END END", " %MASS=-ERR: real number expected:\n"},
  };
  for (const Case& c : cases) {
    // Calls the handler directly, because topology() would empty the store that the case must
    // leave unchanged.
    const std::string out = qvx_test::run_statement(rtfrdr, c.text);
    EXPECT_TRUE(has(out, c.report)) << c.text << "\n" << out;
    // Comparing the whole written store also catches leftovers of a dropped definition, such as
    // atom A or bond A B of NEW. It also lets the next case start from the same state.
    EXPECT_EQ(rtwrit_text(), held) << c.text;
  }
}

TEST(Topology, GroupsMassesAndCharges) {
  // Atoms are numbered through all definitions in order: A has 1 and 2, B has 3, and patch P has 4
  // to 6. E is the fourth definition and adds none.
  topology(
      "MASS C 12.0\n"
      "RESI A ATOM X TYPE=C END GROUp ATOM Y TYPE=C END END\n"
      "RESI B GROUp GROUp ATOM X TYPE=C END END\n"
      "PRES P ATOM X END MODI ATOM Y END GROUp ATOM Z TYPE=C END END\n"
      "RESI E END\n"
      "END\n");
  EXPECT_EQ(irtf.RTGROUP[1], 1);
  EXPECT_EQ(irtf.RTGROUP[2], 2);
  EXPECT_EQ(irtf.RTGROUP[3], 2) << "GROUp twice before the first atom";
  EXPECT_EQ(irtf.RTGROUP[4], 0) << "patch atom before any GROUp";
  EXPECT_EQ(crtf.RTATOMACT[4], Name4("ADD "));
  EXPECT_EQ(rtf.RTMASS[1], 12.0);
  // Atom Y of the patch names neither a type nor a mass, so its mass stays undefined, whereas the
  // added atom Z takes 12.0 from type C.
  EXPECT_EQ(rtf.RTMASS[5], RT_UNDEF);
  EXPECT_EQ(rtf.RTCHARGE[5], RT_UNDEF) << "a MODI atom leaves the charge alone";
  EXPECT_EQ(rtf.RTCHARGE[4], 0.0);
  EXPECT_EQ(rtf.RTMASS[6], 12.0);
  // RTRESEND holds running ends, so a definition without atoms repeats the end of the one before
  // it.
  EXPECT_EQ(irtf.RTRESEND[4][RE_ATOM], irtf.RTRESEND[3][RE_ATOM]) << "empty definition";
  EXPECT_EQ(irtf.RTRESEND[4][RE_NGRP], 0);
  // With 0 as second argument the search covers residues only: E is found as number 4, while P,
  // stored as a patch, gives 0.
  EXPECT_EQ(rt_find(Name4("E"), 0), 4);
  EXPECT_EQ(rt_find(Name4("P"), 0), 0);
  // RESEt stands between the mass and the residue, so type C is unknown again by the time atom X
  // refers to it.
  topology("MASS C 1.0 RESEt RESI Z ATOM X TYPE=C END END END");
  EXPECT_EQ(irtf.NRTTYPE, 0);
  EXPECT_EQ(rtf.RTMASS[1], RT_UNDEF) << "RESEt forgets the masses";
}

// Entries of all definitions are joined, up to the running end of the last one. The action comes
// first, four blanks or OMIT, then the names padded to five characters, so the expected strings
// depend on the exact spacing.
std::string angles_and_dihedrals() {
  std::string s;
  for (I8 k = 1; k <= rt_last(irtf.NRTRS, RE_ANGL); ++k)
    s += "A:" + std::string(crtf.RTANGLACT[k].view()) + std::string(crtf.RTANGLI[k].view()) +
         std::string(crtf.RTANGLJ[k].view()) + std::string(crtf.RTANGLK[k].view()) + "|";
  for (I8 k = 1; k <= rt_last(irtf.NRTRS, RE_DIHE); ++k)
    s += "D:" + std::string(crtf.RTDIHEACT[k].view()) + std::string(crtf.RTDIHEI[k].view()) +
         std::string(crtf.RTDIHEJ[k].view()) + std::string(crtf.RTDIHEK[k].view()) +
         std::string(crtf.RTDIHEL[k].view()) + "|";
  return s;
}

// The chain N-CA-C-O yields two angles and one dihedral. An explicit angle replaces the generated
// one even when written in reverse, and an OMIT takes the generated one away without leaving an
// entry. With no automatic dihedrals the OMIT itself stays in the list. Patches generate nothing,
// and a single bond is too short. A ring of three atoms gives three angles, and three dihedrals
// that start and end on the same atom.
TEST(Topology, AutomaticAnglesAndDihedrals) {
  const std::string chain = " BOND N CA BOND CA C BOND C O ";
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"AUTO ANGL=T DIHE=T END RESI X" + chain + "END",
       "A:    N    CA   C    |A:    CA   C    O    |D:    N    CA   C    O    |"},
      {"AUTO ANGL=T END RESI X" + chain + "ANGL C CA N END",
       "A:    C    CA   N    |A:    CA   C    O    |"},
      {"AUTO ANGL=T END RESI X" + chain + "OMIT ANGL N CA C END", "A:    CA   C    O    |"},
      {"RESI X" + chain + "OMIT DIHE N CA C O END", "D:OMITN    CA   C    O    |"},
      {"AUTO ANGL=T DIHE=T END PRES X BOND N CA DELE BOND CA C BOND C O END", ""},
      {"AUTO ANGL=T DIHE=T END RESI X BOND N CA END", ""},
      {"AUTO ANGL=T DIHE=T END RESI X BOND A B BOND B C BOND C A END",
       "A:    A    B    C    |A:    B    A    C    |A:    B    C    A    |"
       "D:    C    B    A    C    |D:    A    B    C    A    |D:    B    A    C    B    |"},
  };
  for (const Case& c : cases) {
    // The case texts close only their last definition; this END closes the statement.
    topology(c.text + " END");
    EXPECT_EQ(angles_and_dihedrals(), c.want) << c.text;
  }
  topology("AUTO ANGL=T END END");
  topology("RESI X" + chain + "END END");
  EXPECT_EQ(angles_and_dihedrals(), "") << "the switches last one statement";
}

// A full list reports and drops the new entry: the last stored one stays.
TEST(Topology, FullListKeepsItsLastEntry) {
  std::string text = "RESI X\n";
  // One bond more than the list holds: with room for 4000, X4001 is refused and X4000 must still
  // be in the last place.
  for (int k = 1; k <= MXRTB + 1; ++k) text += "BOND X" + std::to_string(k) + " Y\n";
  text += "END\nEND\n";
  const I8 abort_level = timer.bomlev;
  // The abort level is lowered for this one call and put back before the checks, as timer is
  // shared with the other tests.
  timer.bomlev = -6;
  const std::string out = topology(text);
  timer.bomlev = abort_level;
  EXPECT_TRUE(has(out, "exceeded MXRTB (RTF) parameter --> recompile program")) << out.substr(0, 300);
  EXPECT_EQ(rt_last(1, RE_BOND), MXRTB);
  EXPECT_EQ(crtf.RTBONDI[MXRTB], Name5("X4000"));
}

}  // namespace
