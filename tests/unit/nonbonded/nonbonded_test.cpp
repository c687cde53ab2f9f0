// Nonbonded options and update flags, pair-list storage and exclusion lists.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/app/main_program.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/scratc.hpp"
#include "engine/energy/energy.hpp"
#include "engine/nonbonded/exclusions.hpp"
#include "engine/nonbonded/fastnb.hpp"
#include "engine/nonbonded/lists.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::feed;

// The whole statement loop over a script; its output.
std::string run(const std::string& script) {
  // The added STOP ends the statement loop, so a script need not carry its own; the newline before
  // it keeps the word off the script's last line.
  feed(script + "\nSTOP\n");
  testing::internal::CaptureStdout();
  run_statements();
  return testing::internal::GetCapturedStdout();
}

// Two separate four-atom chains, one in segment A and one in segment B. In each, the first and
// last atoms are three bonds apart, which gives one 1-4 pair per chain. Later scripts select by
// these segment names and by the type CT.
const char* const two_butanes = R"(
TOPOlogy
  MASS CT 12.011
  RESIdue BUT
    GROUp
    ATOM C1 TYPE=CT CHARge=0.0 END
    ATOM C2 TYPE=CT CHARge=0.0 END
    ATOM C3 TYPE=CT CHARge=0.0 END
    ATOM C4 TYPE=CT CHARge=0.0 END
    BOND C1 C2  BOND C2 C3  BOND C3 C4
  END
END
SEGMent NAME A CHAIn SEQUence BUT END END END
SEGMent NAME B CHAIn SEQUence BUT END END END
)";

// The fill runs to NPIGMAX + 1 because the slots count from 1 and the last one is NPIGMAX; slot 0
// is cleared along with them.
void clear_flags() {
  for (I8* f : {lbnd.UPINTRA, lbnd.UPIMAGE, lbnd.UPFULL}) std::fill(f, f + NPIGMAX + 1, I8{0});
  lbnd.QLJUPD = 0;
}

// Which flags are set at slots 1, 2, 3 and 5000: "i" intra, "m" image, "f"
// full rebuild, per slot, then "L" for the look-up flag.
std::string flags() {
  // Slots 1 and 2 are the ones a two-pair IGROup statement uses. Slots 3 and 5000 show whether a
  // statement reached beyond them to slots that have no group pair.
  std::string s;
  for (I8 p : {1, 2, 3, 5000}) {
    s += lbnd.UPINTRA[p] ? "i" : "-";
    s += lbnd.UPIMAGE[p] ? "m" : "-";
    s += lbnd.UPFULL[p] ? "f" : "-";
    s += " ";
  }
  return s + (lbnd.QLJUPD ? "L" : "-");
}

TEST(NonbondedOptions, StartUpDefaults) {
  EXPECT_EQ(nbnd.CUTNB, 8.5);
  EXPECT_EQ(nbnd.CTONNB, 6.5);
  EXPECT_EQ(nbnd.SPECIAL, 0.1);
  EXPECT_EQ(ibnd.NBXMOD, 5);
  // With flags of 0 or 1, a sum of 2 means exactly two of the five are on; it does not tell which
  // two.
  EXPECT_EQ(lbnd.CDIE + lbnd.SHIFT + lbnd.SHFORCE + lbnd.TRUNC + lbnd.GROUP, 2);
  EXPECT_EQ(flags(), "imf imf imf imf L");
  EXPECT_EQ(ibnd.INTRA[1].head + ibnd.LIST14[5000].head + ibnd.EXCLPTR[7].pointer + ibnd.SAVEX, 0);
}

TEST(NonbondedOptions, StatementsMarkTheirFlags) {
  // Three patterns are told apart: marking all slots, marking only as many slots as the statement
  // defines pairs (two INTEraction clauses mark slots 1 and 2), and marking a single kind of flag.
  // Strict NCS touches only the image flag, and its query touches none. Changing atom types asks
  // for new look-ups without new lists, while changing x marks nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"PARAmeter END", "--- --- --- --- L"},
      {"PARAmeter NBONds END END", "imf imf imf imf L"},
      {"PARAmeter NBONds SET ECHO=OFF END END END", "imf imf imf imf L"},  // END alone sets them
      {"IGROup INTEraction ( segid A ) ( segid B ) INTEraction ( all ) ( all ) END", "imf imf --- --- -"},
      {"NCS STRIct INITialize END", "-m- -m- -m- -m- -"},
      {"NCS STRIct XNCS EULEr ( 90 0 0 ) END END", "-m- -m- -m- -m- -"},
      {"NCS STRIct SKEW TRANslation=( 2 0 0 ) END END", "-m- -m- -m- -m- -"},
      {"NCS STRIct ? END", "--- --- --- --- -"},
      {"DO ( chemical = CT ) ( segid A )", "--- --- --- --- L"},
      {"DO ( x = 1 ) ( all )", "--- --- --- --- -"},
      {"DELEte SELEction=( segid B ) END", "imf imf imf imf L"},
  };
  for (const auto& [script, want] : cases) {
    run(two_butanes);
    // Clearing comes after the structure is built, so that what flags() reports was set by the
    // statement under test and not by the set-up.
    clear_flags();
    run(script);
    EXPECT_EQ(flags(), want) << script;
  }
}

TEST(FastNonbonded, OptionTableAndEveryWordMarksAllSlots) {
  const std::string top = " -----fast-nonbonded-options-------------------------------\n";
  const std::string bottom = " ----------------------------------------------------------\n";
  const std::string pmta = " -----PMTA-nonbonded-options-------------------------------\n";
  // The rows also pin the defaults: 3 levels, 8 terms, FFT, THETa 1.50 and GROUp. The PMTA part is
  // printed only once MULT or TREE is chosen. In the last row FFTW follows DIREct and the table
  // shows FFT, so the later word wins.
  const std::pair<const char*, std::string> cases[] = {
      {"FASTnb ? END", top + " | GROUp                                                  |\n" + bottom},
      {"FASTnb GRID MULT ? END",
       top + " | GRID                                                   |\n" + pmta +
           " | MULT                                                   |\n" +
           " | LEVEls= 3 TERMs= 8   FFT                               |\n" + bottom},
      {"FASTnb TREE DIREct LEVEls=12 TERMs=4 ? END",
       top + " | GROUp                                                  |\n" + pmta +
           " | TREE THETa=1.50                                        |\n" +
           " | LEVEls=12 TERMs= 4   DIRECT                            |\n" + bottom},
      {"FASTnb TREE THETa=0.25 DIREct FFTW ? END",
       top + " | GROUp                                                  |\n" + pmta +
           " | TREE THETa=0.25                                        |\n" +
           " | LEVEls= 3 TERMs= 8   FFT                               |\n" + bottom},
  };
  for (const auto& [script, want] : cases) {
    const std::string out = run(script);
    const std::size_t at = out.find(top);
    // This must stop the test: with the table absent, at is npos and the substr below would throw.
    ASSERT_NE(at, std::string::npos) << script << "\n" << out;
    EXPECT_EQ(out.substr(at, want.size()), want) << script;
    // Walks the printed lines from the table's start to the end of the expected text; e is the
    // position of the line end, so e - b is the width without it. A number that pushed the right
    // border out would show here.
    for (std::size_t b = at, e; (e = out.find('\n', b)) != std::string::npos && b < at + want.size(); b = e + 1)
      EXPECT_EQ(e - b, 59u) << script << ": " << out.substr(b, e - b);
    // Options outlast a script. The second row selects GRID and the third expects GROUp again, so
    // the options go back to their defaults after each row.
    engine_reset();
  }
  // An empty block, a nested SET and a real option give the same marks, so it is the statement
  // itself that asks for the rebuild. The look-up flag stays clear.
  for (const char* script : {"FASTnb END", "FASTnb SET ECHO=OFF END END", "FASTnb GRID END"}) {
    clear_flags();
    run(script);
    EXPECT_EQ(flags(), "imf imf imf imf -") << script;
    EXPECT_EQ(fnb.grid, std::string(script).find("GRID") != std::string::npos) << script;
  }
}

TEST(NonbondedOptions, ResetRulesAndRefusedValues) {
  // The numbers are the values expected after the block has ended, whether they were accepted,
  // reset or left at their defaults.
  struct Case {
    const char* block;
    const char* message;  // "" for none
    R8 cutnb, ctonnb, ctofnb, eps, bshfo;
  };
  // The resets work from CTOFNB: CTONNB goes one below it and CUTNB one above it, so 7.5 gives 6.5
  // and 8.5. With 12, 11 and 9, CTONNB becomes 10 and CUTNB becomes 12. With CTOFNB=0.5, one below
  // would be -0.5, and CTONNB stops at 0. TRUNcation and REPEl lift the CUTNB rule, so 7 stands. A
  // refused value leaves the old one in place.
  const Case cases[] = {
      {"CTONNB=8 CTOFNB=7.5", " %NBDSET-ERR: inconsistent CTONNB, CTOFNB given. Reset.", 8.5, 6.5, 7.5, 1, 1},
      {"CUTNB=7", " %NBDSET-ERR: inconsistent CUTNB, TOLErance, CTOFNB given.  Reset.", 8.5, 6.5, 7.5, 1, 1},
      {"TRUNcation CUTNB=7", "", 7, 6.5, 7.5, 1, 1},
      {"REPEl=0.9 CUTNB=7", "", 7, 6.5, 7.5, 1, 1},
      {"SHFOrce BSHFo=0", " %NBDSET-ERR: inconsistent force shifting constant, BSHFO  Reset to ONE.", 8.5, 6.5,
       7.5, 1, 1},
      // Both rules at once: the CUTNB rule sees the CTOFNB the first one left.
      {"CTONNB=12 CTOFNB=11 CUTNB=9", " %NBDSET-ERR: inconsistent CUTNB, TOLErance, CTOFNB given.  Reset.", 12,
       10, 11, 1, 1},
      {"EPSILON=4", "", 8.5, 6.5, 7.5, 4, 1},
      {"EPS=0", " %NBDSET-ERR: EPS must be above 0:", 8.5, 6.5, 7.5, 1, 1},
      {"EPS=-2", " %NBDSET-ERR: EPS must be above 0:", 8.5, 6.5, 7.5, 1, 1},
      {"CTOFNB=0", " %NBDSET-ERR: CTOFNB must be above 0:", 8.5, 6.5, 7.5, 1, 1},
      // A negative cut-off would square into a plausible one; with truncation
      // no reset rule hides it.
      {"TRUNcation CUTNB=-5", " %NBDSET-ERR: CUTNB must be above 0:", 8.5, 6.5, 7.5, 1, 1},
      {"TRUNcation CUTNB=0", " %NBDSET-ERR: CUTNB must be above 0:", 8.5, 6.5, 7.5, 1, 1},
      {"CUTNB=-5", " %NBDSET-ERR: CUTNB must be above 0:", 8.5, 6.5, 7.5, 1, 1},
      {"TRUNcation CUTNB=5", "", 5, 6.5, 7.5, 1, 1},
      {"CTONNB=-1", " %NBDSET-ERR: CTONNB must not be below 0:", 8.5, 6.5, 7.5, 1, 1},
      {"EPS=x", " %EPS=-ERR: real number expected:", 8.5, 6.5, 7.5, 1, 1},
      // A reset never leaves the switch a negative start.
      {"CTOFNB=0.5 CUTNB=2", " %NBDSET-ERR: inconsistent CTONNB, CTOFNB given. Reset.", 2, 0, 0.5, 1, 1},
      {"CUTN=9", " %NBDSET-ERR: unrecognized command:", 8.5, 6.5, 7.5, 1, 1},
  };
  for (const Case& c : cases) {
    // Restores the defaults before each row; otherwise EPS=4 from one row would still be there in
    // the next, which expects 1.
    nbdini();
    const std::string out = run(std::string("PARAmeter NBONds ") + c.block + " END END");
    if (*c.message) {
      EXPECT_NE(out.find(std::string(c.message) + "\n"), std::string::npos) << c.block << out;
    } else {
      // Rows without a message must be free of any error line, not just of the reset messages
      // listed above.
      EXPECT_EQ(out.find("-ERR"), std::string::npos) << c.block << out;
    }
    EXPECT_EQ(nbnd.CUTNB, c.cutnb) << c.block;
    EXPECT_EQ(nbnd.CTONNB, c.ctonnb) << c.block;
    EXPECT_EQ(nbnd.CTOFNB, c.ctofnb) << c.block;
    EXPECT_EQ(nbnd.EPS, c.eps) << c.block;
    EXPECT_EQ(nbnd.BSHFO, c.bshfo) << c.block;
  }
}

TEST(NonbondedOptions, SwitchingKeepsForceShifting) {
  // The order of the words matters: SWITch comes last, so if it cleared the force shifting, both
  // the option line and SHFORCE would show it.
  const std::string out = run("PARAmeter NBONds SHFOrce SWITch ? END END");
  EXPECT_NE(out.find(" Electrostatic force shifting selected.\n"), std::string::npos);
  EXPECT_NE(out.find(" | EPS=   1.000 E14Fac=   1.000 CDIElectric FORCE SHIFt   |\n"
                     " | BSHForce=   1.000                                      |\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(lbnd.SHFORCE, 1);
  EXPECT_EQ(lbnd.SHIFT, 0);
}

// ---- pair lists -------------------------------------------------------------------------------

class Lists : public testing::Test {
 protected:
  // A reference to the global list of slot 7, so its storage and read position outlive a test
  // unless TearDown releases them.
  NbList& d = ibnd.INTRA[7];
  void SetUp() override { timer.bomlev = -6; }  // the fatal report returns, so its effect shows
  void TearDown() override { renbnd(SlotSizes::release_all(), 7); }

  // Gives n consecutive numbers starting at from; iota(4, 5) is 4, 5, 6, 7, 8. As values equal
  // their place in the list, a skipped or repeated entry is easy to see.
  static std::vector<I8> iota(I8 from, I8 n) {
    std::vector<I8> v(static_cast<std::size_t>(n));
    for (I8 k = 0; k < n; ++k) v[static_cast<std::size_t>(k)] = from + k;
    return v;
  }
  std::vector<I8> read(I8 n, bool& ok) {
    // Filled with -1 so that entries getnb did not write can be told from the zeros it stores when
    // it runs out of list.
    std::vector<I8> v(static_cast<std::size_t>(n), -1);
    ok = getnb(n, v.data(), d);
    return v;
  }
};

TEST_F(Lists, BlocksGrowOnlyWhenAnEntryNeedsThem) {
  // appends, then the blocks of the chain and the entries read back
  struct Case {
    std::vector<I8> appends;
    I8 blocks;
  };
  // With blocks of 4, an exactly full block does not bring a new one: {4} stays at one block, and
  // only the fifth entry in {4, 1} links a second. {2, 7} makes 9 entries in three blocks and {9,
  // 3} fills those three with 12. Appending nothing adds nothing, and {0} still shows the block
  // that renbnd allocated.
  const Case cases[] = {{{4}, 1}, {{4, 1}, 2}, {{3, 1, 0}, 1}, {{2, 7}, 3}, {{9, 3}, 3}, {{0}, 1}};
  for (const Case& c : cases) {
    renbnd({.intra_list = 4}, 7);
    I8 total = 0;
    for (I8 n : c.appends) {
      const std::vector<I8> v = iota(total + 1, n);
      ASSERT_TRUE(putnb(v.data(), n, d));
      total += n;
    }
    EXPECT_EQ(nb_blocks(d), c.blocks) << c.appends.size();
    // Appending leaves the position at the end; the list has to be rewound before it can be read
    // from its first entry.
    resnb(d);
    bool ok = false;
    EXPECT_EQ(read(total, ok), iota(1, total));
    EXPECT_TRUE(ok);
  }
}

TEST_F(Lists, RefillingReusesTheChain) {
  renbnd({.intra_list = 4}, 7);
  std::vector<I8> v = iota(1, 10);
  putnb(v.data(), 10, d);  // three blocks
  // Taken once three blocks exist (4 + 4 + 2 entries). An equal count after the refill proves that
  // the old blocks were written over and none was allocated.
  const I8 heap = heap_counter(2);
  // Rewinding serves writing as well: the next putnb starts at the first block and overwrites,
  // instead of appending after entry 10.
  resnb(d);
  v = iota(101, 12);
  putnb(v.data(), 12, d);  // fills exactly the three blocks again
  EXPECT_EQ(heap_counter(2), heap);
  EXPECT_EQ(nb_blocks(d), 3);
  putnb(v.data(), 1, d);  // one more: a fourth block
  EXPECT_EQ(nb_blocks(d), 4);
  resnb(d);
  bool ok = false;
  EXPECT_EQ(read(12, ok), iota(101, 12));
}

TEST_F(Lists, ReadingPastTheChainIsFatalAndReadsNothingBeyond) {
  renbnd({.intra_list = 4}, 7);
  const std::vector<I8> v = iota(1, 8);
  putnb(v.data(), 8, d);  // two blocks, the last exactly full
  resnb(d);
  bool ok = false;
  // Capture starts before the valid reads so that the empty output below proves they raise no
  // report, even when the last one ends on the chain's final entry.
  testing::internal::CaptureStdout();
  EXPECT_EQ(read(3, ok), iota(1, 3));
  // Starts at the last entry of the first block and crosses the link, taking one entry there and
  // four from the second block.
  EXPECT_EQ(read(5, ok), iota(4, 5));  // up to the end of the full last block
  EXPECT_TRUE(ok);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  resnb(d);
  testing::internal::CaptureStdout();
  std::vector<I8> got = read(10, ok);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  // The eight stored entries still arrive; the two that do not exist come back as 0, not as the -1
  // put there beforehand.
  EXPECT_EQ(got, (std::vector<I8>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0}));
  EXPECT_NE(out.find(" Fatal error: reading beyond end of nonbonded LIST\n"), std::string::npos);
  EXPECT_NE(out.find(" %NBGET error encountered: fatal coding error"), std::string::npos) << out;

  // A list without storage has nothing to read either.
  renbnd({.intra_list = 0}, 7);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(getnb(1, got.data(), d));
  testing::internal::GetCapturedStdout();
  // Asking for no entries succeeds even without storage, so callers with a zero count need no
  // check of their own.
  EXPECT_TRUE(getnb(0, got.data(), d));
}

// Reads of 3, 1, 4 and 2 entries from blocks of 4: in place while they fit
// in the current block (also after a block read to its end), copied into the
// spare array across a link, as getnb reads them; past the end of the
// chain, getnb's fatal report and no entries.
TEST_F(Lists, ViewsReadInPlaceWithinABlockAndCopyAcrossLinks) {
  renbnd({.intra_list = 4}, 7);
  const std::vector<I8> v = iota(1, 10);
  putnb(v.data(), 10, d);
  resnb(d);
  struct Read {
    I8 n;
    bool in_place;
  };
  I8 next = 1;
  // The sizes follow the block borders: entries 1-3, then 4, which ends the first block, then 5-8,
  // the whole second block, then 9-10 from the third. No read crosses a link, so all four are
  // expected in place.
  for (const Read r : {Read{3, true}, Read{1, true}, Read{4, true}, Read{2, true}}) {
    std::vector<I8> spare(static_cast<std::size_t>(r.n), -1);
    const I8* got = getnb_view(r.n, spare.data(), d);
    ASSERT_NE(got, nullptr) << next;
    // A pointer other than the spare array means that the entries were not copied but are read
    // where the list stores them.
    EXPECT_EQ(got != spare.data(), r.in_place) << next;
    EXPECT_EQ(std::vector<I8>(got, got + r.n), iota(next, r.n)) << next;
    next += r.n;
  }
  resnb(d);
  std::vector<I8> spare(10, -1);
  // Four entries come from the first block and two from the second. They do not lie next to each
  // other, so they are gathered in spare.
  const I8* got = getnb_view(6, spare.data(), d);  // across the first link
  EXPECT_EQ(got, spare.data());
  EXPECT_EQ(std::vector<I8>(got, got + 6), iota(1, 6));
  got = getnb_view(2, spare.data(), d);  // the rest of the second block
  EXPECT_NE(got, spare.data());
  EXPECT_EQ(std::vector<I8>(got, got + 2), iota(7, 2));
  testing::internal::CaptureStdout();
  // Eight of the chain's twelve places have been read, so five more cannot be served. The result
  // is null, not a partly filled array, and must be tested before use.
  EXPECT_EQ(getnb_view(5, spare.data(), d), nullptr);  // the chain's last block holds four
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" Fatal error: reading beyond end of nonbonded LIST"),
            std::string::npos);
}

TEST_F(Lists, SlotAllocatorReleasesRenewsOrLeavesEachItem) {
  const I8 heap = heap_counter(2);
  // Items not named here keep their default of -1 and are left alone, so the image list is not
  // touched.
  renbnd({.intra_counts = 5, .intra_list = 3, .saved_coordinates = 5, .counts14 = 5, .exclusion_partners = 2}, 7);
  EXPECT_EQ(ibnd.INTRACNT[7].length, 5);
  EXPECT_EQ(ibnd.SAVELEN, 5);
  EXPECT_NE(ibnd.SAVEZ, 0);
  EXPECT_EQ(d.chunk, 3);
  // A new list is ready for use without a call to resnb: it stands at the first place of its head
  // block.
  EXPECT_EQ(d.position, 1);
  EXPECT_EQ(d.current, d.head);
  const I8 counts = ibnd.INTRACNT[7].pointer;

  // -1 leaves an item, 0 releases it, a size releases and allocates anew.
  renbnd({.intra_list = 0, .saved_coordinates = 0, .counts14 = 0, .exclusion_partners = 4}, 7);
  EXPECT_EQ(ibnd.INTRACNT[7].pointer, counts);
  EXPECT_EQ(d.head, 0);
  EXPECT_EQ(d.chunk, 3);  // the chunk stays recorded
  // One size governs all three coordinate arrays, so they are released together and their common
  // length returns to 0.
  EXPECT_EQ(ibnd.SAVEX + ibnd.SAVEY + ibnd.SAVEZ + ibnd.SAVELEN, 0);
  EXPECT_EQ(ibnd.CNT14[7].pointer + ibnd.CNT14[7].length, 0);
  EXPECT_EQ(ibnd.EXCLPART[7].length, 4);

  // Releasing what is not allocated does nothing; all released, the heap is as before.
  renbnd(SlotSizes::release_all(), 7);
  renbnd(SlotSizes::release_all(), 7);
  EXPECT_EQ(heap_counter(2), heap);
}

// ---- exclusion lists --------------------------------------------------------------------------

// A structure of n atoms in segment A (or B from atom `b_from`) with these
// bonds and explicit exclusions (atom, partner), straight into the store.
void structure(I8 n, const std::vector<std::pair<I8, I8>>& bonds, const std::vector<std::pair<I8, I8>>& excl = {},
               I8 b_from = 0) {
  // Clears the previous structure first, as the tables below are written directly and several
  // cases reuse them in one test.
  mtfres();
  imtf.NATOM = n;
  for (I8 i = 1; i <= n; ++i) cmtf.SEGID[i].set(b_from && i >= b_from ? "B" : "A");
  imtf.NBOND = 0;
  for (auto [a, b] : bonds) {
    ++imtf.NBOND;
    imtf.BOND1[imtf.NBOND] = a;
    imtf.BOND2[imtf.NBOND] = b;
  }
  imtf.NNB = 0;
  // iblo holds running ends: the partners of atom i are inb[iblo[i-1] + 1] to inb[iblo[i]]. For
  // four atoms and the single entry (4, 1), iblo is 0, 0, 0, 0, 1 and inb[1] is 1. The 0 in front
  // gives atom 1 its start.
  imtf.iblo[0] = 0;
  for (I8 i = 1; i <= n; ++i) {
    for (auto [a, p] : excl)
      if (a == i) imtf.inb[++imtf.NNB] = p;
    imtf.iblo[i] = imtf.NNB;
  }
  // The codes count from 0, the atoms from 1. With b_from 5, atoms 1-4 get 1 and the rest -1, and
  // only pairs of opposite sign belong to the slot. With no second segment all codes are 0 and all
  // pairs belong.
  I8* codes = pigcodes(1);
  for (I8 i = 1; i <= n; ++i) codes[i - 1] = b_from ? (i >= b_from ? -1 : 1) : 0;
}

using Pairs = std::vector<std::pair<I8, I8>>;

// Turns the compact storage back into pairs. EXCLPTR holds the running end of each atom's
// partners, so e carries on from atom to atom: for all pairs of four atoms the ends are 3, 5, 6,
// 6. The partner array is reached only when there is an entry, as it is not allocated for an empty
// list.
Pairs exclusions(I8 slot) {
  Pairs out;
  if (ibnd.EXCLPTR[slot].pointer == 0) return out;
  const I8* ptr = hp<I8>(ibnd.EXCLPTR[slot].pointer);
  for (I8 a = 1, e = 0; a <= imtf.NATOM; ++a)
    for (; e < ptr[a - 1]; ++e) out.push_back({a, hp<I8>(ibnd.EXCLPART[slot].pointer)[e]});
  return out;
}

// Unlike the exclusions, CNT14 holds a plain count per atom, and the partners lie in one chained
// list in atom order. The list must therefore be rewound first and read in step with the counts.
Pairs pairs14(I8 slot) {
  Pairs out;
  if (ibnd.CNT14[slot].pointer == 0) return out;
  resnb(ibnd.LIST14[slot]);
  for (I8 a = 1; a <= imtf.NATOM; ++a)
    for (I8 k = 0; k < hp<I8>(ibnd.CNT14[slot].pointer)[a - 1]; ++k) {
      I8 j = 0;
      getnb(1, &j, ibnd.LIST14[slot]);
      out.push_back({a, j});
    }
  return out;
}

// Excluded pairs, 1-4 pairs and the counts of the report.
struct Built {
  Pairs excluded, listed;
  std::string report;
};

Built build(I8 nbxmod) {
  ibnd.NBXMOD = nbxmod;
  testing::internal::CaptureStdout();
  upinb(1);
  // Members in braces are evaluated from left to right, so the capture ends only after both lists
  // have been read back, and anything getnb reports lands in the text too.
  Built b{exclusions(1), pairs14(1), testing::internal::GetCapturedStdout()};
  EXPECT_EQ(ibnd.NEXCL[1], static_cast<I8>(b.excluded.size()));
  EXPECT_EQ(ibnd.N14[1], static_cast<I8>(b.listed.size()));
  return b;
}

const Pairs butane = {{1, 2}, {2, 3}, {3, 4}};
// No two atoms are more than two bonds apart: 1 and 4 are three bonds apart one way round but two
// through atom 5. They count as a 1-3 pair, so the ring has no 1-4 pairs.
const Pairs ring5 = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 1}};
// Only opposite atoms are three bonds apart: 1-4, 2-5 and 3-6.
const Pairs ring6 = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 1}};
// Ordered by first atom, then by partner, as exclusions() returns them, so results can be compared
// without sorting.
Pairs all_pairs(I8 n) {
  Pairs p;
  for (I8 i = 1; i <= n; ++i)
    for (I8 j = i + 1; j <= n; ++j) p.push_back({i, j});
  return p;
}

TEST(Exclusions, ModesRingsExplicitEntriesAndGroups) {
  struct Case {
    const char* what;
    I8 natom;
    Pairs bonds, explicit_excl;
    I8 b_from, nbxmod;
    Pairs excluded, listed;
    const char* report;
  };
  // Modes 2, 3 and 4 exclude pairs up to one, two and three bonds apart; 5 also lists the 1-4
  // pairs. Mode 1 takes only explicit entries, and 0 and -1 take none. The report subtracts the
  // listed pairs: butane in mode 5 has 6 excluded, 1 listed and prints 5; the six ring prints 15 -
  // 3 = 12. An explicit entry (4, 1) is stored as (1, 4) and removes that pair from the 1-4 list
  // in mode 5 but not in -5.
  const Case cases[] = {
      {"butane 5", 4, butane, {}, 0, 5, all_pairs(4), {{1, 4}},
       " MAKINB: mode   5 found      5 exclusions and      1 interactions(1-4)\n"},
      {"butane 4", 4, butane, {}, 0, 4, all_pairs(4), {},
       " MAKINB: mode   4 found      6 exclusions and      0 interactions(1-4)\n"},
      {"butane 3", 4, butane, {}, 0, 3, {{1, 2}, {1, 3}, {2, 3}, {2, 4}, {3, 4}}, {},
       " MAKINB: mode   3 found      5 exclusions and      0 interactions(1-4)\n"},
      {"butane 2", 4, butane, {}, 0, 2, butane, {}, nullptr},
      {"butane 6", 4, butane, {}, 0, 6, all_pairs(4), {}, nullptr},
      {"butane 0", 4, butane, {}, 0, 0, {}, {}, nullptr},
      {"butane -1", 4, butane, {{1, 3}}, 0, -1, {}, {}, nullptr},
      {"butane 1", 4, butane, {{3, 1}}, 0, 1, {{1, 3}}, {}, nullptr},
      {"five ring", 5, ring5, {}, 0, 5, all_pairs(5), {},
       " MAKINB: mode   5 found     10 exclusions and      0 interactions(1-4)\n"},
      {"six ring", 6, ring6, {}, 0, 5, all_pairs(6), {{1, 4}, {2, 5}, {3, 6}},
       " MAKINB: mode   5 found     12 exclusions and      3 interactions(1-4)\n"},
      {"explicit 1-4, mode 5", 4, butane, {{4, 1}}, 0, 5, all_pairs(4), {}, nullptr},
      {"explicit 1-4, mode -5", 4, butane, {{4, 1}}, 0, -5, all_pairs(4), {{1, 4}}, nullptr},
      // Atoms 1-4 in segment A, 5-8 in B, one bond across: only pairs across belong to the slot.
      {"INTEraction (segid A) (segid B)", 8, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}}, {}, 5, 5,
       {{2, 5}, {3, 5}, {3, 6}, {4, 5}, {4, 6}, {4, 7}}, {{2, 5}, {3, 6}, {4, 7}},
       " MAKINB: mode   5 found      3 exclusions and      3 interactions(1-4)\n"},
      {"no bonds", 3, {}, {}, 0, 5, {}, {}, " MAKINB: mode   5 found      0 exclusions and      0 interactions(1-4)\n"},
      {"no bonds, explicit", 3, {}, {{2, 3}}, 0, 5, {{2, 3}}, {}, nullptr},
      {"duplicate bond", 3, {{1, 2}, {2, 1}, {2, 3}}, {}, 0, 5, all_pairs(3), {}, nullptr},
  };
  for (const Case& c : cases) {
    structure(c.natom, c.bonds, c.explicit_excl, c.b_from);
    const Built b = build(c.nbxmod);
    EXPECT_EQ(b.excluded, c.excluded) << c.what;
    EXPECT_EQ(b.listed, c.listed) << c.what;
    // A null report means that the row checks only the lists, not the printed line.
    if (c.report) {
      EXPECT_NE(b.report.find(c.report), std::string::npos) << c.what << b.report;
    }
    // The lists stay unallocated when empty; the per-atom arrays exist.
    EXPECT_EQ(ibnd.LIST14[1].head == 0, c.listed.empty()) << c.what;
    EXPECT_EQ(ibnd.EXCLPART[1].pointer == 0, c.excluded.empty()) << c.what;
    EXPECT_EQ(ibnd.EXCLPTR[1].length, c.natom) << c.what;
  }
}

TEST(Exclusions, ThirteenBondsAtOneAtomStopTheRun) {
  Pairs star;
  // Partners 2 to 14 give atom 1 thirteen bonds, while the other atoms have one each.
  for (I8 j = 2; j <= 14; ++j) star.push_back({1, j});
  structure(14, star);
  ibnd.NBXMOD = 2;  // no bond table: the bonds alone are excluded
  testing::internal::CaptureStdout();
  upinb(1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ibnd.NEXCL[1], 13);

  ibnd.NBXMOD = 3;
  // Makes the stop arrive as an EngineStop exception, so the test can read its status instead of
  // ending with the run. It is switched back below, before the checks.
  stop_by_exception(true);
  testing::internal::CaptureStdout();
  // Starts at 0, so the check for 1 also fails if upinb returns without stopping.
  int status = 0;
  try {
    upinb(1);
  } catch (const EngineStop& e) {
    status = e.status;
  }
  stop_by_exception(false);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find(" %MAKINB-ERR: Too many bonds for atom    1 Check code\n"), std::string::npos) << out;
}

TEST(Exclusions, RebuildReleasesThePairListsAndEndOfRunEverything) {
  const I8 heap = heap_counter(2);
  structure(4, butane);
  renbnd({.intra_counts = 4, .intra_list = 4, .image_list = 4, .saved_coordinates = 4}, 1);
  // A count planted by hand, to show that the rebuild clears it together with the pair lists it
  // belongs to.
  ibnd.NINTRA[1] = 3;
  build(5);
  EXPECT_EQ(ibnd.INTRA[1].head + ibnd.IMAGE[1].head + ibnd.INTRACNT[1].pointer + ibnd.SAVEX, 0);
  EXPECT_EQ(ibnd.NINTRA[1], 0);
  build(5);  // a second build replaces the first
  // If the second build had appended to the first, the pair would be read wrongly or the counts
  // would not match; one pair shows a fresh list.
  EXPECT_EQ(pairs14(1), (Pairs{{1, 4}}));
  for (I8 p = 1; p <= NPIGMAX; ++p) renbnd(SlotSizes::release_all(), p);
  EXPECT_EQ(heap_counter(2), heap);
}

TEST(Exclusions, GeneratedStructureWithInteractionGroups) {
  // The real statements: pair 2 holds only pairs within segment A.
  run(two_butanes);
  run("IGROup INTEraction ( segid A ) ( segid B ) INTEraction ( segid A ) ( segid A ) END");
  ibnd.NBXMOD = 5;
  testing::internal::CaptureStdout();
  upinb(1);
  upinb(2);
  testing::internal::GetCapturedStdout();
  // Pair 1 is A against B, and no bond joins the two chains, so nothing is excluded there although
  // both chains have bonds of their own.
  EXPECT_EQ(ibnd.NEXCL[1], 0);
  // Pair 2 sees only the first chain, atoms 1-4. The same bonds among atoms 5-8 must not appear,
  // as B is in no pair with itself.
  EXPECT_EQ(exclusions(2), all_pairs(4));
  EXPECT_EQ(pairs14(2), (Pairs{{1, 4}}));
}

}  // namespace
