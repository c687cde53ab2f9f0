// The selection words over a small two-segment peptide: names, wildcards,
// quoted literals, ranges, numbers, simple facts, topology operators and the
// priorities of NOT, AND and OR.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/store.hpp"
#include "selection_fixture.hpp"

namespace qvx_test {
namespace {

using qvx::I8;
using Atoms = std::vector<I8>;

// Checks what each selection word picks, by running command text through select() and comparing
// atom numbers counted from 1 in rising order. The Words cases share the peptide and also check
// the count and the word left for the caller. Separate tests build special structures for residue
// ranges, blank-padded text and residues split into runs. StoreWords places a heap array in the
// global scblck record for the recall and store words and takes it out again after the test.
struct Case {
  const char* text;
  Atoms expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

class Words : public testing::TestWithParam<Case> {};

TEST_P(Words, SelectTheRightAtoms) {
  build_peptide();
  const Selected s = select(GetParam().text);
  EXPECT_EQ(atoms(s.flags), GetParam().expected) << s.out;
  EXPECT_EQ(s.count, static_cast<I8>(GetParam().expected.size()));
  EXPECT_EQ(s.next, "NEXT") << "the word after the closing parenthesis is the caller's";
}

// AND binds before OR: "name N or name CA and segid B" first gives atom 10, then adds 1, 6 and 9.
// A star also matches nothing, so C* takes in the plain C atoms 5 and 8, while C% needs exactly
// one more character. Quoted text is literal and keeps its case. The bonded word returns
// neighbours without the starting atoms, unless these are bonded to each other. In "bonded name O
// and name C" it applies to name O alone, giving atom 5 over the bond 5-12.
INSTANTIATE_TEST_SUITE_P(
    Peptide, Words,
    testing::Values(
        Case{"( all )", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        Case{"( none )", {}},
        Case{"=( name ca )", {2, 7, 10}},
        Case{"( type CA )", {2, 7, 10}},
        Case{"( name C* )", {2, 4, 5, 7, 8, 10}},
        Case{"( name C% )", {2, 4, 7, 10}},
        Case{"( name \"C*\" )", {}},
        Case{"( name \"CA\" )", {2, 7, 10}},
        Case{"( name \"ca\" )", {}},
        Case{"( segid = B )", {9, 10, 11}},
        Case{"( chemical CH* )", {2, 4, 7, 10}},
        Case{"( altid A : B )", {4, 12}},
        Case{"( altid B )", {12}},
        Case{"( resname GLY )", {6, 7, 8}},
        Case{"( resid 2 )", {6, 7, 8}},
        Case{"( resid 1:1 )", {1, 2, 3, 4, 5, 9, 10, 11, 12}},
        Case{"( id 2 : 4 )", {2, 3, 4}},
        Case{"( bynumber 12 )", {12}},
        Case{"( bynumber 10 : 5 )", {}},
        Case{"( tag )", {1, 6, 9}},
        Case{"( known )", {1, 2, 3, 4, 5, 6, 7, 8}},
        Case{"( initial and segid B )", {}},
        Case{"( hydrogen )", {3, 11}},
        Case{"( atom A 1 C* )", {2, 4, 5}},
        Case{"( atom * * CA )", {2, 7, 10}},
        Case{"( atom B \"1\" \"CA\" )", {10}},
        // priorities: prefix before AND before OR, both left-associative
        Case{"( name N or name CA and segid B )", {1, 6, 9, 10}},
        Case{"( ( name N or name CA ) and segid B )", {9, 10}},
        Case{"( not name CA and segid B )", {9, 11}},
        Case{"( not ( name CA and segid B ) and resname ALA )", {1, 2, 3, 4, 5, 9, 11, 12}},
        Case{"( resname ALA and not ( name N or name C ) )", {2, 3, 4, 10, 11, 12}},
        Case{"( not not hydrogen )", {3, 11}},
        Case{"( name N or name C or name O )", {1, 5, 6, 8, 9, 12}},
        // topology operators widen the complete factor after them
        Case{"( byresidue ( name CB ) )", {1, 2, 3, 4, 5, 12}},
        Case{"( byres name H )", {9, 10, 11}},
        Case{"( bygroup ( name HA ) )", {1, 2, 3, 4, 5}},
        Case{"( bygroup name O )", {12}},
        Case{"( bonded ( name CA ) )", {1, 3, 4, 5, 6, 8, 9}},
        Case{"( bonded ( name N or name CA ) )", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        Case{"( bonded name O and name C )", {5}},
        Case{"( not byresidue name CB )", {6, 7, 8, 9, 10, 11}},
        Case{"( byresidue bonded name C )", {1, 2, 3, 4, 5, 6, 7, 8, 12}}));

TEST(Words, PreviousReadsTheIncomingFlags) {
  build_peptide();
  Atoms in(12, 0);
  // Index 1 is atom 2, index 9 is atom 10 and index 4 is atom 5. Atom 5 stays out because its flag
  // is 2.
  in[1] = in[9] = 1;
  in[4] = 2;  // only a flag of exactly 1 counts as selected
  const Selected s = select("( previous or name HA )", in);
  EXPECT_EQ(atoms(s.flags), (Atoms{2, 3, 10}));
}

TEST(Words, ArgumentLongerThanItsBufferIsReportedAndMatchesBlankNames) {
  build_peptide();
  // The nine-letter name is too long for its buffer, but this does not fail the selection. No
  // peptide atom has a blank name, so that term selects nothing and HA alone remains.
  const Selected s = select("( name ABCDEFGHI or name HA )");
  EXPECT_NE(s.out.find(" %COPYST-ERR: ST2MAX too small. Check input file.\n"), std::string::npos) << s.out;
  EXPECT_EQ(atoms(s.flags), (Atoms{3}));
}

TEST(Words, ResidueRangesCompareNumbersAndInsertionCodes) {
  // The last id, A000, is the hybrid-36 form of 10000, which is why atom 9 alone falls into the
  // range 9999 : 10000 below.
  build({{"A", "9", "X", "A1", "C", 12}, {"A", "10", "X", "A1", "C", 12}, {"A", "10A", "X", "A1", "C", 12},
         {"A", "11", "X", "A1", "C", 12}, {"A", "12", "X", "A1", "C", 12}, {"A", "12A", "X", "A1", "C", 12},
         {"A", "12B", "X", "A1", "C", 12}, {"A", "100", "X", "A1", "C", 12}, {"A", "A000", "X", "A1", "C", 12}});
  // The number decides first and the insertion code second: 10A lies after 10, the upper limit 12A
  // is included, and 12B comes after it and is left out.
  EXPECT_EQ(atoms(select("( resid 10 : 12A )").flags), (Atoms{2, 3, 4, 5, 6}));
  // a text comparison would put 100 between 10 and 11
  EXPECT_EQ(atoms(select("( resid 11 : 99 )").flags), (Atoms{4, 5, 6, 7}));
  // hybrid-36 ids continue after 9999
  EXPECT_EQ(atoms(select("( resid 9999 : 10000 )").flags), (Atoms{9}));
  // without a range the id is a wildcard pattern
  EXPECT_EQ(atoms(select("( resid 1* )").flags), (Atoms{2, 3, 4, 5, 6, 7, 8}));
}

TEST(Words, TextRangesCompareBlankPadded) {
  build({{"A", "1", "X", "A1", "C", 12}, {"AB", "1", "X", "A1", "C", 12}, {"B", "1", "X", "A1", "C", 12},
         {"C", "1", "X", "A1", "C", 12}, {"CA", "1", "X", "A1", "C", 12}});
  // With blank padding AB sorts between A and B, so atom 2 is in. CA sorts after the upper limit
  // C, so atom 5 is out, although its segment id starts with the same letter.
  EXPECT_EQ(atoms(select("( segid A : C )").flags), (Atoms{1, 2, 3, 4}));
}

TEST(Words, TagAndByresidueFollowResiduesSplitIntoRuns) {
  // Residue A 1 X is split into three runs; one atom with blank identifiers leads.
  build({{"", "", "", "Q", "C", 12}, {"A", "1", "X", "P", "C", 12}, {"A", "2", "X", "P", "C", 12},
         {"A", "1", "X", "R", "C", 12}, {"B", "1", "X", "P", "C", 12}, {"A", "1", "X", "S", "C", 12}});
  // Atoms 4 and 6 start new runs of residue A 1, but that residue already has atom 2 as its first
  // atom, so they are not tagged again. Atom 1 with blank identifiers is not tagged either.
  EXPECT_EQ(atoms(select("( tag )").flags), (Atoms{2, 3, 5}));
  // Only atom 6 is named S, yet all three runs of its residue are selected, so the match goes by
  // identifiers and not by neighbouring atoms.
  EXPECT_EQ(atoms(select("( byresidue name S )").flags), (Atoms{2, 4, 6}));
}

// Holds at most one store per test. The fixture remembers its number and length so that TearDown
// can release the heap array with the same size it was allocated with.
class StoreWords : public testing::Test {
 protected:
  // Call it once per test, since a second call replaces the remembered number and TearDown then
  // releases only the later array. The values must have at least len entries.
  void fill(I8 n, I8 len, std::vector<double> values) {
    store_ = n;
    len_ = len;
    qvx::scblck.ptr[n] = qvx::allhp(qvx::ireal8(len));
    qvx::scblck.len[n] = len;
    for (I8 i = 0; i < len; ++i) qvx::hp<double>(qvx::scblck.ptr[n])[i] = values[static_cast<std::size_t>(i)];
  }
  void TearDown() override {
    if (store_ != 0) qvx::frehp(qvx::scblck.ptr[store_], qvx::ireal8(len_));
    // The length goes back to 0 so that a later test finds the store empty and not one whose array
    // is gone.
    qvx::scblck.len[store_] = 0;
  }
  I8 store_ = 0, len_ = 0;
};

TEST_F(StoreWords, NonZeroValuesAreSelected) {
  build_peptide();
  // The values are compared by magnitude with a small tolerance: 1e-10 at atom 4 counts as zero,
  // while -2e-10 at atom 5 is selected.
  fill(3, 12, {0, 1, -1, 1e-10, -2e-10, 0, 0, 0, 0, 0, 0, 5});
  for (const char* text : {"( recall3 )", "( recall 3 )", "( store3 )", "( store = 3 )"}) {
    EXPECT_EQ(atoms(select(text).flags), (Atoms{2, 3, 5, 12})) << text;
  }
}

TEST_F(StoreWords, EmptyStoreOutOfRangeAndMismatchSelectNothing) {
  build_peptide();
  // Nothing has filled store 3 in this test. In the three cases here the failing term selects
  // nothing and the rest of the expression goes on, so atom 3 must still come from name HA.
  Selected s = select("( recall3 or name HA )");
  EXPECT_NE(s.out.find(" SELRPN: Store empty. No atoms selected.\n"), std::string::npos);
  EXPECT_EQ(atoms(s.flags), (Atoms{3}));
  s = select("( store 10 or name HA )");
  EXPECT_NE(s.out.find(" %SELRPN error encountered: Store number out of range\n"), std::string::npos);
  EXPECT_EQ(atoms(s.flags), (Atoms{3}));
  // Five values against twelve atoms: the store is filled, but its length does not match the
  // structure.
  fill(4, 5, {1, 1, 1, 1, 1});
  s = select("( recall4 or name HA )");
  EXPECT_NE(s.out.find(" %SELRPN error encountered: dim. mismatch\n"), std::string::npos);
  EXPECT_EQ(atoms(s.flags), (Atoms{3}));
}

}  // namespace
}  // namespace qvx_test
