// The XRAY statement: the per-atom set-up with FCALC over the atoms that are
// not hydrogens and its rebuild after a structure change, the ASELection,
// and which words invalidate maps, image lists and the reflection reduction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/scratc.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/module.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xray.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using qvx::I8;

// The block after the word XRAY, with standard output returned.
std::string xray(const std::string& block) {
  qvx_test::feed(block);
  testing::internal::CaptureStdout();
  qvx::xray();
  return testing::internal::GetCapturedStdout();
}

void atoms(std::initializer_list<double> masses) {
  qvx::imtf.NATOM = static_cast<I8>(masses.size());
  I8 i = 0;
  for (double m : masses) {
    qvx::mtf.MASS[++i] = m;
    qvx::coord.X[i] = qvx::coord.Y[i] = qvx::coord.Z[i] = static_cast<double>(i);
  }
}

I8 flag(I8 p, I8 i) { return qvx::hp<I8>(p)[i]; }

struct XrayStatement : testing::Test {
  void TearDown() override {
    qvx::imtf.NATOM = 0;
    qvx::timer.bomlev = 0;
  }
};

TEST_F(XrayStatement, FcalcCoversTheAtomsThatAreNotHydrogensAndIsRebuiltForNewAtoms) {
  atoms({12.0, 1.008, 14.0, 3.4});
  xray("ASELection=( ALL ) END");
  ASSERT_EQ(qvx::ixtarg.atom_count, 4);
  ASSERT_EQ(qvx::ixtarg.asso_count, 1);
  EXPECT_TRUE(qvx::sxtarg.asso_name[0].is("FCALC"));
  const I8 fcalc = qvx::ixtarg.asso_heap[0];
  EXPECT_EQ(flag(fcalc, 0), 1);
  EXPECT_EQ(flag(fcalc, 1), 0);
  EXPECT_EQ(flag(fcalc, 2), 1);
  EXPECT_EQ(flag(fcalc, 3), 0);
  EXPECT_TRUE(qvx::lxtarg.asel_changed);
  for (I8 i = 0; i < 4; ++i) EXPECT_EQ(flag(qvx::ixtarg.asel_heap, i), 1);
  EXPECT_EQ(qvx::ixcryst.refl_capacity, 200) << "room for 200 reflections on first entry";

  // A second entry without a structure change keeps what was given.
  xray("ASSOciate PART ( ATOM * * * ) END");
  EXPECT_EQ(qvx::ixtarg.asso_count, 2);
  EXPECT_EQ(flag(qvx::ixtarg.asel_heap, 0), 1);

  // A structure change: FCALC alone again, for the new atoms, ASELection empty.
  atoms({1.0, 16.0});
  qvx::scratc();
  xray("END");
  EXPECT_EQ(qvx::ixtarg.atom_count, 2);
  EXPECT_EQ(qvx::ixtarg.asso_count, 1);
  EXPECT_EQ(flag(qvx::ixtarg.asso_heap[0], 0), 0);
  EXPECT_EQ(flag(qvx::ixtarg.asso_heap[0], 1), 1);
  EXPECT_EQ(flag(qvx::ixtarg.asel_heap, 1), 0);
}

// A map stands for every map the map statements would hold.
void one_map() {
  I8 nimag = 0;
  qvx::ixcryst.brick_points = 8;
  testing::internal::CaptureStdout();
  qvx::xmapal(qvx::ixcryst.map_real_heap[0], qvx::ixcryst.map_imag_heap[0], true, 8, nimag);
  testing::internal::GetCapturedStdout();
  qvx::ixcryst.map_imag_points = nimag;
  qvx::ixcryst.map_count = 1;
  qvx::cxcryst.map_name[0].set("M1");
  qvx::lxcryst.asu_stale = 0;
}

TEST_F(XrayStatement, WhatACellWordInvalidates) {
  struct Case {
    const char* block;
    bool drops_maps;
    bool marks_images;
  };
  const Case cases[] = {
      {"A=1 ALPHa=90 END", false, false},  // the values it already has
      {"A=12 END", true, true},
      {"GAMMa=120 END", true, true},
      {"SYMMetry=(-X,Y+1/2,-Z) END", true, true},
      {"SYMMetry ? END", false, false},
      {"SYMMetry=RESEt END", true, true},
      {"MAPResolution=2 END", true, false},
      {"MAPResolution=2 END", false, false},
      {"WA=3 TOLErance=0.1 LOOKup=OFF METHod=DIRE END", false, false},
  };
  xray("END");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    one_map();
    std::fill(qvx::lbnd.UPIMAGE, qvx::lbnd.UPIMAGE + qvx::NPIGMAX + 1, I8{0});
    qvx::lxcryst.needs_reduction = 0;
    xray(c.block);
    EXPECT_EQ(qvx::ixcryst.map_real_heap[0] == 0, c.drops_maps);
    EXPECT_EQ(qvx::lxcryst.asu_stale != 0, c.drops_maps);
    EXPECT_EQ(qvx::lbnd.UPIMAGE[1] != 0, c.marks_images);
    EXPECT_TRUE(qvx::cxcryst.map_name[0].is("M1")) << "a dropped map keeps its name";
    qvx::xrmapr(-1);
  }
  EXPECT_EQ(qvx::dxcryst.cell[0], 12.0);
  EXPECT_EQ(qvx::dxtarg.wa, 3.0);
  EXPECT_EQ(qvx::dxtarg.tolerance, 0.1);
  EXPECT_FALSE(qvx::lxcryst.lookup);
  EXPECT_FALSE(qvx::lxcryst.method_fft);
}

TEST_F(XrayStatement, AnImpossibleCellChangesNothing) {
  qvx::timer.bomlev = -6;
  xray("A=10 ALPHa=170 END");
  const double volume = qvx::dxcryst.cell_volume;
  const std::string out = xray("BETA=170 END");  // no cell has these angles
  EXPECT_EQ(qvx::dxcryst.cell_volume, volume) << out;
  EXPECT_EQ(qvx::dxcryst.cell[4], 90.0);
}

TEST_F(XrayStatement, SymmetryCountChangeMarksTheReflectionsAndEndsTheQuickUnexpansion) {
  xray("EXPAnd END");
  EXPECT_TRUE(qvx::lxcryst.unexpand_possible && qvx::lxcryst.expanded);
  qvx::lxcryst.needs_reduction = qvx::lxtarg.tsel_stale = 0;
  xray("SYMMetry ? END");
  EXPECT_TRUE(qvx::lxcryst.unexpand_possible) << "a listing changes no operator";
  xray("SYMMetry=(-X,-Y,-Z) END");
  EXPECT_FALSE(qvx::lxcryst.unexpand_possible);
  EXPECT_TRUE(qvx::lxcryst.needs_reduction && qvx::lxtarg.tsel_stale);
  EXPECT_EQ(qvx::ixcryst.sym_count, 2);
}

// The reader tries the rows of every module in one fixed order: the first
// key that matches wins, so a row placed elsewhere can take another's words.
TEST_F(XrayStatement, TheRowsOfAllModulesAreTriedInTheirFixedOrder) {
  const char* const keys[] = {
      "HELP", "DECL", "RENA", "UNDE", "QUER", "GROU", "UNGR", "NREF", "REFL", "GENE", "DELE", "EXPA",
      "UNEX", "TARG", "DTAR", "MONI", "TSEL", "CVSE", "?",    "OPTI", "SCAL", "MULT", "LIDE", "PSEA",
      "FMAP", "MAPY", "SMF",  "IMF",  "HIST", "AVER", "SKEL", "FLIP", "SEAR", "SPEC", "METH", "LOOK",
      "FFT",  "PROX", "MASK", "RESE", "WA",   "A",    "B",    "C",    "ALPH", "BETA", "GAMM", "SYMM",
      "ANOM", "HERM", "FRIE", "DO",   "SHOW", "ASYM", "MAPR", "ASSO", "ASEL", "SCAT", "PRED", "TOLE",
      "MBIN", "BIN",  "BINS", "BINRES", "STAT", "PRIN", "PEAK", "READ", "WRIT"};
  qvx_test::feed("END");
  const auto rows = qvx::xray_rows();
  ASSERT_EQ(rows.size(), std::size(keys));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->key, keys[i]) << "row " << i;
    if (i > 0) {
      EXPECT_LT(rows[i - 1]->at, rows[i]->at) << rows[i]->keyword << " shares its place";
    }
    EXPECT_NE(rows[i]->handler, nullptr) << rows[i]->keyword;
  }
}

// What the steps and the handler of a probe row did, in order.
std::vector<std::string> events;
bool asu_built = true;

const qvx::SubStatement probe_rows[] = {
    {"PROB", 4, "PROBe", [] { events.push_back("probe"); }, qvx::xray_reduce | qvx::xray_asu, 1},
    {"PLAI", 4, "PLAIn", [] { events.push_back("plain"); }, 0, 2},
};
const qvx::Module probe_module{.name = "probe", .xray_statements = probe_rows};

// The steps a row asks for run before its handler, reduction first, each
// only when needed; without a unit the handler does not run.
TEST_F(XrayStatement, ARowsStepsRunBeforeItsHandler) {
  const struct {
    const char* word;
    bool needs_reduction;
    bool asu;
    const char* expected;
  } cases[] = {
      {"PROBe", true, true, "reduce asu probe"},
      {"PROBe", false, true, "asu probe"},
      {"PROBe", true, false, "reduce asu"},
      {"PLAIn", true, true, "plain"},
  };
  const qvx::Module* const modules[] = {&qvx::xray_core_module, &probe_module};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    qvx_test::feed(std::string(c.word) + " END");
    qvx::install_modules(modules);
    qvx::install_xray_preconditions({.reduce = [] { events.push_back("reduce"); },
                                     .asu = [] {
                                       events.push_back("asu");
                                       return asu_built;
                                     }});
    events.clear();
    asu_built = c.asu;
    qvx::lxcryst.needs_reduction = c.needs_reduction;
    testing::internal::CaptureStdout();
    qvx::xrefi2();
    testing::internal::GetCapturedStdout();
    std::string got;
    for (const std::string& e : events) got += (got.empty() ? "" : " ") + e;
    EXPECT_EQ(got, c.expected);
  }
  qvx::reset_xray_preconditions();
}

}  // namespace
