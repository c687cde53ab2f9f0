// The MMDG statement and the bounds store: the "?" listing, the option
// checks and conflicts, the erase on structure change and the bounds file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/scratc.hpp"
#include "engine/energy/energy.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/distgeom/fixture.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::has_line;

// END without embedding: an empty substructure ends the statement there.
constexpr const char* NO_EMBEDDING = " SUBStructure=( none ) END";

// Every test starts from a four-atom chain with bonds 1-2, 2-3 and 3-4, and works on the engine's
// global bounds store, so the statements within a test see what the earlier ones left there.
class Mmdg : public testing::Test {
 protected:
  void SetUp() override {
    timer.bomlev = -6;  // reported errors return, so their effects can be checked
    chain(4);
  }
  void TearDown() override { timer.bomlev = 0; }
  // n atoms bonded in a row, bonds of 1.53.
  static void chain(I8 n) {
    // atoms() must come first because it resets the structure; bonds appended before it would be
    // lost. The loop stops below n and gives n - 1 bonds.
    dg_test::atoms(n);
    for (I8 i = 1; i < n; ++i) dg_test::bond(i, i + 1, 1.53);
  }
  // Returns a copy, so that the values can still be compared after a later statement has released
  // or replaced the matrix.
  static std::vector<R4> stored() {
    const R4* m = hp<R4>(mmdgc.matrix);
    return std::vector<R4>(m, m + mmdgc.size);
  }
};

// The three statements run in sequence on shared settings: the scale and exponent given in the
// second one are expected again in the third.
TEST_F(Mmdg, ListingAndOptions) {
  const std::string hyphens = " " + std::string(75, '-');
  std::string out = dg_test::run(std::string("MMDG ?") + NO_EMBEDDING);
  const char* fresh[] = {" REFErence=PARAmeter",
                         " SHORtest-path-algorithm=AUTO",
                         " BACCuracy=0.0100 TACCuracy=2.0000 PACCuracy=2.0000 IACCuracy=2.0000",
                         " Number of rigid groups=    0",
                         " Bound smoothing being used for      4 atoms.",
                         " All atoms are embedded.",
                         " DG-energy term:",
                         "     SCALe=1.0000 EXPOnent=   2",
                         "     Number of selected atoms=     0"};
  std::string expected = hyphens + "\n";
  for (const char* l : fresh) expected += std::string(l) + "\n";
  // The text is cut at the first " SELRPN" because the substructure selection follows the "?" and
  // prints its own line after the listing. What remains must match exactly, both rules of hyphens
  // included.
  EXPECT_EQ(out.substr(0, out.find(" SELRPN")), expected + hyphens + "\n");

  // The options stand before the "?" so that the listing shows them. SUBStructure is given twice:
  // the first selection of three atoms is the one listed, and the empty one after the "?" ends the
  // statement without embedding.
  out = dg_test::run(
      "MMDG REFErence=COOR SHORtest-path-algorithm=SPAR BACC=0.5 TACC=3 GROUp=( resid 1:2 ) 0.1 "
      "GROUp=( none ) 2.0 ORDEred METRization=( resid 1:3 ) 7 SUBStructure=( resid 2:4 ) SELEction=( resid 2 or "
      "resid 4 ) SCALe=2.5 EXPOnent=3 ? SUBStructure=( none ) END");
  EXPECT_TRUE(has_line(out, " REFErence=COORdinate")) << out;
  EXPECT_TRUE(has_line(out, " SHORtest-path-algorithm=SPAR")) << out;
  EXPECT_TRUE(has_line(out, " BACCuracy=0.5000 TACCuracy=3.0000 PACCuracy=2.0000 IACCuracy=2.0000")) << out;
  EXPECT_TRUE(has_line(out, " Number of rigid groups=    1")) << out;  // the empty group adds none
  EXPECT_TRUE(has_line(out, " ORDEred metrization being used for      3 atoms.")) << out;
  // Three of the four atoms are metrized, which leaves 4 - 3 = 1 for plain bound smoothing.
  EXPECT_TRUE(has_line(out, " Bound smoothing being used for      1 atoms.")) << out;
  EXPECT_TRUE(has_line(out, " A substructure consisting of      3 atoms is embedded.")) << out;
  EXPECT_TRUE(has_line(out, "     SCALe=2.5000 EXPOnent=   3")) << out;
  EXPECT_TRUE(has_line(out, "     Number of selected atoms=     2")) << out;
  EXPECT_EQ(std::vector<I8>(hp<I8>(mmdgc.selection), hp<I8>(mmdgc.selection) + 2), (std::vector<I8>{2, 4}));

  // Refused values: the old or default value stays.
  out = dg_test::run("MMDG REFErence=CART SHORtest-path-algorithm=DIJK EXPOnent=0 WHAT ?" + std::string(NO_EMBEDDING));
  EXPECT_NE(out.find("unkown REFErence. Set to PARAmeter."), std::string::npos) << out;
  EXPECT_NE(out.find("unkown SHORtest-path-algorithm.Set to AUTO."), std::string::npos) << out;
  EXPECT_NE(out.find("EXPOnent must be at least 1"), std::string::npos) << out;
  EXPECT_NE(out.find("DISGEO"), std::string::npos) << out;
  // The COOR and SPAR of the statement before do not come back: a refused word sets the default. A
  // refused EXPOnent behaves differently and leaves the 3 already in force.
  EXPECT_TRUE(has_line(out, " REFErence=PARAmeter")) << out;
  EXPECT_TRUE(has_line(out, " SHORtest-path-algorithm=AUTO")) << out;
  EXPECT_TRUE(has_line(out, "     SCALe=2.5000 EXPOnent=   3")) << out;
  EXPECT_EQ(mmdgc.exponent, 3);
}

TEST_F(Mmdg, StoreRecallConflictsAndErase) {
  // With BOND alone switched on, the bonds are the one source of covalent bounds, so each other
  // upper bound checked here must come from smoothing.
  dg_test::terms_on({BOND});
  std::string out = dg_test::run("MMDG STOREBounds END");
  EXPECT_TRUE(has_line(out, " MMDG: storing smoothed bounds matrix in memory. ")) << out;
  EXPECT_TRUE(has_line(out, "        No metrization or embedding performed. ")) << out;
  ASSERT_EQ(mmdgc.size, 16);
  // The bond length 1.53 plus the default BACCuracy of 0.01, rounded to single precision.
  EXPECT_EQ(dg_stored_bounds().upper(1, 2), 1.54f);
  // No bond joins atoms 1 and 3; the bound is the path over atom 2, 1.54 + 1.54 = 3.08. The sum is
  // taken in double precision from the stored single-precision values and rounded once, which the
  // expected value repeats so that exact equality holds.
  EXPECT_EQ(dg_stored_bounds().upper(1, 3), static_cast<R4>(2 * static_cast<R8>(1.54f)));  // smoothed
  EXPECT_EQ(mmdgc.vdwstate, 0);

  out = dg_test::run("MMDG RECALLbounds STOREBounds WRITEBounds-file=never.bin ?" + std::string(NO_EMBEDDING));
  // The mode named first wins. STOREBounds and WRITEBounds-file each conflict with the
  // RECALLbounds before them, hence two reports, and the listing still shows the recall.
  EXPECT_EQ(qvx_test::count(out, "this option is incompatible with RECALLbounds or READBOunds."), 2) << out;
  EXPECT_TRUE(has_line(out, " Bounds matrices are recalled from memory.")) << out;
  out = dg_test::run("MMDG STOREBounds RECALLbounds READBOunds-file=never.bin ?" + std::string(NO_EMBEDDING));
  // The same conflict the other way round: storing came first, so both ways of fetching a matrix
  // are refused.
  EXPECT_EQ(qvx_test::count(out, "this option is incompatible with STOREBounds or WRITEBounds."), 2) << out;
  EXPECT_TRUE(has_line(out, " Smoothed bounds matrices will be stored in memory.")) << out;

  out = dg_test::output([] { scratc(); });
  EXPECT_TRUE(has_line(out, " SCRATC-warning: distance geometry bounds matrix erased.")) << out;
  // A heap index of 0 means that no matrix is held.
  EXPECT_EQ(mmdgc.matrix, 0);
  out = dg_test::run("MMDG RECALLbounds ?" + std::string(NO_EMBEDDING));
  // After the erase the store no longer fits the four atoms, so the recall is refused and must not
  // show up in the listing either.
  EXPECT_NE(out.find("Dimen. of stored bounds matrix doesnt match numb. of atoms."), std::string::npos) << out;
  EXPECT_FALSE(has_line(out, " Bounds matrices are recalled from memory.")) << out;
  out = dg_test::output([] { scratc(); });
  EXPECT_EQ(out.find("distance geometry"), std::string::npos) << out;  // nothing held, nothing said
}

std::string file_bytes(const std::string& path) { return qvx_test::slurp(path); }

template <class T>
T field(const std::string& bytes, std::size_t offset) {
  // The copy is needed because fields follow 4-byte record markers and may be misaligned for their
  // type: the 64-bit count starts at byte 4.
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

TEST_F(Mmdg, BoundsFile) {
  // VDW is switched on so that the file carries a state other than 0, which the read can then be
  // seen to restore.
  dg_test::terms_on({BOND, VDW});
  const std::string path = qvx_test::scratch_dir() + "/bounds.bin";
  dg_test::run("MMDG STOREBounds END");
  // Taken before the next statement, because writing the file releases the matrix.
  const std::vector<R4> kept = stored();
  std::string out = dg_test::run("MMDG WRITEBounds-file=" + path + " END");
  EXPECT_TRUE(has_line(out, " MMDG: writing smoothed bounds matrices to binary file. ")) << out;
  EXPECT_EQ(mmdgc.matrix, 0);  // written, then released
  const std::string bytes = file_bytes(path);
  // Each record has a 4-byte length before and after its data. The element count takes 4 + 8 + 4 =
  // 16 bytes, the four rows 4 + 16 + 4 = 24 each, and the closing state 16 again: 16 + 96 + 16 =
  // 128.
  ASSERT_EQ(bytes.size(), 128u);
  EXPECT_EQ(field<std::int32_t>(bytes, 0), 8);
  EXPECT_EQ(field<std::int64_t>(bytes, 4), 16);
  EXPECT_EQ(field<std::int32_t>(bytes, 12), 8);
  EXPECT_EQ(field<std::int32_t>(bytes, 16), 16);          // row 1
  EXPECT_EQ(field<R4>(bytes, 20 + 4), 1.54f);              // U(1,2)
  // Row 2 begins at byte 16 + 24 = 40, and 4 more bytes skip its length marker.
  EXPECT_EQ(field<R4>(bytes, 16 + 24 + 4), 1.52f);         // row 2 starts with L(1,2)
  EXPECT_EQ(field<std::int64_t>(bytes, 128 - 12), -1);     // VDW was on
  EXPECT_EQ(field<std::int32_t>(bytes, 128 - 4), 8);

  // Read back for the same structure: the matrix and the state exactly.
  mmdgc.vdwstate = 0;
  // The state was cleared just before, so the -1 expected below can only have come from the file.
  out = dg_test::run("MMDG READBOunds-file=" + path + " ?" + NO_EMBEDDING);
  EXPECT_TRUE(has_line(out, " Bounds matrices will be read from file.")) << out;
  ASSERT_EQ(mmdgc.size, 16);
  EXPECT_EQ(stored(), kept);
  EXPECT_EQ(mmdgc.vdwstate, -1);

  // Another atom count, or a damaged file: refused, the store as it was.
  const std::string damaged = qvx_test::scratch_file("damaged.bin", bytes.substr(0, 100));
  // The damaged file goes first, while the structure still has four atoms, so that the damage
  // alone causes the refusal. Its 100 bytes hold the count and three whole rows (16 + 72 = 88) and
  // break off inside the fourth. The intact file is then read against five atoms.
  for (const std::string& file : {damaged, path}) {
    if (file == path) chain(5);
    // Taken after the structure change, so the comparison covers the read alone.
    const I8 before = mmdgc.matrix;
    const std::string refused = dg_test::run("MMDG READBOunds-file=" + file + " ?" + NO_EMBEDDING);
    SCOPED_TRACE(refused);
    EXPECT_EQ(refused.find(" Bounds matrices will be read from file."), std::string::npos);
    EXPECT_EQ(mmdgc.matrix, before);
    EXPECT_EQ(stored(), kept);
  }
  // The structure still has five atoms, which need 25 elements where the file offers 16.
  EXPECT_NE(dg_test::run("MMDG READBOunds-file=" + path + NO_EMBEDDING)
                .find("Dimension of bounds matrix does not match number of atoms."),
            std::string::npos);
}

}  // namespace
