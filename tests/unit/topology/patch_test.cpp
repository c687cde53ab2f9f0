// Residue generation and patching: new atoms, groups, lists and exclusions,
// re-ordering with renumbering, and list compaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/structure/delete.hpp"
#include "engine/structure/genres.hpp"
#include "engine/structure/patch.hpp"
#include "engine/structure/store.hpp"
#include "topo_fixture.hpp"

using namespace qvx;

namespace {

// In a patch, the digit or sign before an atom name selects the reference it is looked up in: 1O3
// is O3 of reference 1. TST names two atoms it does not have, XX in an exclusion and +C1 in a
// bond, so each generated copy keeps three of four bonds and two of three exclusions.
const char* const TOPO =
    "MASS C 12.0 MASS H 1.0\n"
    "RESI TST\n"
    "  GROUp ATOM C1 TYPE=C END ATOM C2 TYPE=C EXCL=(C1 O3 XX) END\n"
    "  GROUp ATOM O3 TYPE=C END ATOM C4 TYPE=C END\n"
    "  BOND C1 C2 BOND C2 O3 BOND O3 C4 BOND C4 +C1 ANGLe C1 C2 O3\n"
    "END\n"
    "PRES HYD ATOM 1H1 TYPE=H CHARge=0.4 END BOND 1H1 1C1 END\n"
    "PRES GRP GROUp ATOM 1HA TYPE=H END ATOM 1HB TYPE=H END GROUp ATOM 1HC TYPE=H END END\n"
    "PRES RUN GROUp ATOM 1HA TYPE=H END ATOM 1HB TYPE=H END END\n"
    "PRES DEL DELE ATOM 1O3 END BOND 1O3 1C1 END\n"
    "PRES DBN DELE BOND 1C2 1C1 DELE BOND 1C1 1C4 END\n"
    "PRES LNK BOND -C4 +C1 ANGLe -O3 -C4 +C1 END\n"
    "PRES NIL ATOM HX TYPE=H END BOND HX C2 END\n"
    "PRES MOV GROUp MODI ATOM 1C1 END END\n"
    "END\n";

// Each atom shows as its name plus the first character of its residue number: C21 is atom C2 of
// residue 1.
std::string names() {
  std::string s;
  for (I8 i = 1; i <= imtf.NATOM; ++i) s += std::string(cmtf.NAME[i].trimmed()) + cmtf.RESID[i].trimmed().data()[0] + " ";
  return s;
}

// GROUPBASE[g] is the last atom before group g, and the entry past NGRP closes the last group: 0 2
// 4 6 8 means four groups of two atoms.
std::string groups() {
  std::string s;
  for (I8 g = 1; g <= imtf.NGRP + 1; ++g) s += std::to_string(imtf.GROUPBASE[g]) + " ";
  return s;
}

class Patching : public testing::Test {
 protected:
  // Some tests call this again halfway to give a second patch fresh residues, because patch()
  // changes the structure in place. The topology must be loaded before genres() can find TST.
  void SetUp() override {
    qvx_test::topology(TOPO);
    mtfres();
    testing::internal::CaptureStdout();
    genres(Name4("TST"), Name4("1"), Name4("A"));
    genres(Name4("TST"), Name4("2"), Name4("A"));
    generated = testing::internal::GetCapturedStdout();
  }
  // Applies a patch with the atoms of residue 1 as reference "1" (or the
  // two residues as "-" and "+"); returns its output.
  std::string apply(const char* name, bool link = false, bool sort = false, I8 room = 50) {
    // Both arrays count from 1. The 60 spare slots exceed the default room of 50, because patch()
    // adds new atoms to the caller's reference list.
    std::vector<Name4> ref(imtf.NATOM + 60);
    std::vector<I8> atom(imtf.NATOM + 60);
    I8 n = 0;
    for (I8 i = 1; i <= imtf.NATOM; ++i) {
      const bool first = cmtf.RESID[i] == Name4("1");
      if (!link && !first) continue;
      ref[++n] = Name4(link ? (first ? "-" : "+") : "1");
      atom[n] = i;
    }
    testing::internal::CaptureStdout();
    patch(Name4(name), imtf.NATOM + room, n, ref.data(), atom.data(), sort);
    return testing::internal::GetCapturedStdout();
  }
  std::string generated;
};

TEST_F(Patching, GenerationMakesIndependentResidues) {
  EXPECT_EQ(names(), "C11 C21 O31 C41 C12 C22 O32 C42 ");
  EXPECT_EQ(imtf.NBOND, 6);
  EXPECT_EQ(imtf.NTHETA, 2);
  EXPECT_EQ(groups(), "0 2 4 6 8 ");
  // Three bonds are stored per residue, so bond 4 is C1 to C2 of the second copy, whose C1 is atom
  // 5.
  EXPECT_EQ(imtf.BOND1[4], 5) << "the second copy resolves names among its own atoms";
  EXPECT_EQ(imtf.NNB, 4);
  // iblo[i] is the running end of atom i's exclusions in inb. Entries 1 and 2 belong to atom 2,
  // entries 3 and 4 to atom 6, and the total then stays 4 up to atom 8.
  EXPECT_EQ(imtf.iblo[1], 0);
  EXPECT_EQ(imtf.iblo[2], 2);
  EXPECT_EQ(imtf.iblo[8], 4);
  EXPECT_EQ(imtf.inb[3], 5);
  EXPECT_EQ(qvx_test::count_of(generated,
                               " %GENRES-ERR: atom(s) in bond C4    +C1   are undefined in topology residue TST \n"),
            2);
  EXPECT_EQ(qvx_test::count_of(generated, " %GENRES-ERR: atom in exclusion XX    is undefined in topology residue TST \n"),
            2);
  EXPECT_EQ(mtf.MASS[1], 12.0);
  EXPECT_EQ(qmtf.QBONDEQ[1], 1);
}

TEST_F(Patching, MissingResidueOrPatchChangesNothing) {
  const I8 abort_level = timer.bomlev;
  timer.bomlev = -6;
  testing::internal::CaptureStdout();
  // HYD is in the store, but as a patch, so a search for a residue of that name fails.
  genres(Name4("HYD"), Name4("3"), Name4("A"));
  const std::string out = testing::internal::GetCapturedStdout();
  timer.bomlev = abort_level;
  EXPECT_NE(out.find(" %GENRES-ERR: residue HYD  not found in topology files. Add topology definition."),
            std::string::npos);
  EXPECT_EQ(imtf.NATOM, 8);
  EXPECT_EQ(apply("NOPE"), " %PATCH-ERR: patch NOPE not found in topology file \n");
  EXPECT_EQ(imtf.NATOM, 8);
}

// An atom added without a group follows its reference atom; later atoms move
// up by one and take their coordinates, alternate ids and lists with them.
TEST_F(Patching, AddedAtomFollowsItsReferenceAtom) {
  // The values encode the old atom number: atom 2 holds 20.0 and 'c', so finding both at index 3
  // shows that it moved up by one.
  for (I8 i = 1; i <= 8; ++i) coord.X[i] = 10.0 * static_cast<R8>(i), cmtf.ALTID[i] = 'a' + static_cast<char>(i);
  apply("HYD");
  EXPECT_EQ(names(), "C11 H11 C21 O31 C41 C12 C22 O32 C42 ");
  EXPECT_EQ(coord.X[3], 20.0);
  EXPECT_EQ(coord.X[9], 80.0);
  EXPECT_EQ(coord.X[2], UNSET_COORD);
  EXPECT_EQ(cmtf.ALTID[3], 'c');
  EXPECT_EQ(cmtf.ALTID[2], ' ');
  EXPECT_EQ(mtf.CHARGE[2], 0.4);
  // The new atom joins C1's group, which grows to three atoms; each later base rises by one.
  EXPECT_EQ(groups(), "0 3 5 7 9 ");
  EXPECT_EQ(imtf.NBOND, 7);
  EXPECT_EQ(imtf.BOND1[7], 2);
  EXPECT_EQ(imtf.BOND2[7], 1);
  EXPECT_EQ(imtf.BOND1[4], 6) << "bonds of later atoms are renumbered";
  // C2's exclusions still mean C1 and O3: C1 stays atom 1, while O3 went from 3 to 4.
  EXPECT_EQ(imtf.inb[1], 1);
  EXPECT_EQ(imtf.inb[2], 4);
  EXPECT_EQ(imtf.iblo[3], 2);
  const std::string again = apply("HYD");
  EXPECT_NE(again.find(" %PATCH-ERR: attempt to add duplicate atom =1H1  \n"), std::string::npos) << again;
  EXPECT_EQ(imtf.NATOM, 9);
}

TEST_F(Patching, PatchGroupsFormNewGroupsAfterTheirReference) {
  apply("GRP");
  // The new atoms come after C2, the end of C1's group, not directly behind C1 as with HYD. HA and
  // HB share one group and HC forms the next.
  EXPECT_EQ(names(), "C11 C21 HA1 HB1 HC1 O31 C41 C12 C22 O32 C42 ");
  EXPECT_EQ(groups(), "0 2 4 5 7 9 11 ");
  SetUp();
  apply("RUN");
  EXPECT_EQ(groups(), "0 2 4 6 8 10 ");
}

TEST_F(Patching, DeletionsRemoveAtomsAndEntries) {
  const std::string out = apply("DEL");
  EXPECT_EQ(names(), "C11 C21 C41 C12 C22 O32 C42 ");
  // O3 takes two bonds, one angle and one exclusion with it: 6 becomes 4, 2 becomes 1 and 4
  // becomes 3. The patch's own bond to 1O3 then finds no atom, since the deletion comes first.
  EXPECT_EQ(imtf.NBOND, 4) << "bonds through the deleted atom go";
  EXPECT_EQ(imtf.NTHETA, 1);
  EXPECT_NE(out.find(" %PATCH-ERR: to be added bond 1O3   1C1   not found in molecular structure.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" %PATCH-ERR: REFErence=1      first atom=(A    1    TST  C1  )\n"), std::string::npos);
  EXPECT_NE(out.find(" %PATCH-ERR:                   last atom=(A    1    TST  C4  )\n"), std::string::npos);
  EXPECT_EQ(imtf.NNB, 3);
  SetUp();
  const std::string bonds = apply("DBN");
  EXPECT_EQ(imtf.NBOND, 5) << "a bond named in reverse order is deleted";
  // The list closes up after the deletion: the old second bond, C2 to O3, is now the first.
  EXPECT_EQ(imtf.BOND1[1], 2);
  EXPECT_NE(bonds.find(" %PATCH-ERR: to be deleted bond 1C1   1C4   not found in molecular structure.\n"),
            std::string::npos);
}

TEST_F(Patching, LinkAddsEntriesWithoutRenumbering) {
  apply("LNK", true);
  EXPECT_EQ(names(), "C11 C21 O31 C41 C12 C22 O32 C42 ");
  EXPECT_EQ(imtf.NBOND, 7);
  EXPECT_EQ(imtf.BOND1[7], 4);
  EXPECT_EQ(imtf.BOND2[7], 5);
  EXPECT_EQ(imtf.NTHETA, 3);
  EXPECT_EQ(qmtf.QANGLFC[3], 1);
}

TEST_F(Patching, FullStoreDropsTheNewAtom) {
  const I8 abort_level = timer.bomlev;
  timer.bomlev = -6;
  // With room 0 the atom limit passed to patch() equals the current count of 8, so even one new
  // atom is too many.
  const std::string out = apply("HYD", false, false, 0);
  timer.bomlev = abort_level;
  EXPECT_NE(out.find("exceeded NADD (routine PATCH) or MAXA parameter"), std::string::npos);
  EXPECT_EQ(names(), "C11 C21 O31 C41 C12 C22 O32 C42 ");
  EXPECT_EQ(groups(), "0 2 4 6 8 ");
}

// A reference named NIL takes whole atom names; a modified atom with a group
// number moves into a new group after its own.
TEST_F(Patching, NilReferencesAndRegroupedAtoms) {
  std::vector<Name4> ref(20, Name4("NIL "));
  std::vector<I8> atom = {0, 1, 2, 3, 4, 0, 0, 0, 0, 0};  // room for added atoms
  I8 n = 4;
  testing::internal::CaptureStdout();
  patch(Name4("NIL"), imtf.NATOM + 5, n, ref.data(), atom.data(), false);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(names(), "C11 HX1 C21 O31 C41 C12 C22 O32 C42 ");
  EXPECT_EQ(imtf.BOND1[imtf.NBOND], 2);
  EXPECT_EQ(imtf.BOND2[imtf.NBOND], 3);
  // n is updated through the call: the four reference atoms and the added HX make five.
  EXPECT_EQ(n, 5);
  SetUp();
  apply("MOV");
  // C1 leaves the group it shared with C2 and lands behind it as a group of its own, so the base
  // list gains an entry while the atom count stays 8.
  EXPECT_EQ(names(), "C21 C11 O31 C41 C12 C22 O32 C42 ");
  EXPECT_EQ(groups(), "0 1 2 4 6 8 ");
}

// Sorting a list moves each entry's values and flags with its atoms.
TEST_F(Patching, SortedListsKeepValuesWithTheirEntries) {
  imtf.NBOND = 2;
  // The entries are stored out of order, 5-3 before 1-2, with different values and flags, so an
  // array left behind by the sort would show up as a mismatched pair.
  imtf.BOND1[1] = 5, imtf.BOND2[1] = 3, mtf.BONDEQ[1] = 1.5, qmtf.QBONDEQ[1] = 0;
  imtf.BOND1[2] = 1, imtf.BOND2[2] = 2, mtf.BONDEQ[2] = 2.5, qmtf.QBONDEQ[2] = 1;
  cmpric(REMOVE_MARK, true);
  EXPECT_EQ(imtf.BOND1[1], 1);
  EXPECT_EQ(mtf.BONDEQ[1], 2.5);
  EXPECT_EQ(qmtf.QBONDEQ[1], 1);
  EXPECT_EQ(imtf.BOND1[2], 5);
  EXPECT_EQ(mtf.BONDEQ[2], 1.5);
  EXPECT_EQ(qmtf.QBONDEQ[2], 0);
}

}  // namespace
