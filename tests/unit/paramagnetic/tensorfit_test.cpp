// The tensor fit: its generator, the eigenvalue layer, the model and
// residual, the reduction to A1 and A2, and the FRUN and FMED drivers with
// their guards on the fixed records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/paramagnetic/tensorfit.hpp"
#include "engine/paramagnetic/tensorfit_drivers.hpp"
#include "engine/paramagnetic/xccr.hpp"
#include "engine/paramagnetic/xpcs.hpp"
#include "engine/paramagnetic/xrdc.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/paramagnetic/fixture.hpp"

namespace {

using namespace qvx;
using qvx_test::Paramagnetic;

// Runs in a scratch folder of its own, since every fit writes its files
// into the current one.
class InScratch {
 public:
  InScratch() : old_(std::filesystem::current_path()) {
    char dir[] = "/tmp/tensorfit_XXXXXX";
    path_ = ::mkdtemp(dir);
    std::filesystem::current_path(path_);
  }
  ~InScratch() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(path_);
  }

 private:
  std::filesystem::path old_, path_;
};

bool declared(const char* name, R8& v) {
  std::string w = std::string("$") + name;
  bool found = false;
  char type[2];
  C8 c{};
  wdsub(w, found, type, v, c);
  return found;
}

R8 symbol(const char* name) {
  R8 v = 0.0;
  EXPECT_TRUE(declared(name, v)) << name;
  return v;
}

TEST(FitRandom, FirstDrawsOfTheLehmerGenerator) {
  EXPECT_EQ(fit_draw(), 7.62939453125e-06f);
  EXPECT_EQ(fitrandom.state, 16807);
  EXPECT_EQ(fit_draw(), 0.13153767585754395f);
  EXPECT_EQ(fitrandom.state, 282475249);
  EXPECT_EQ(fit_draw(), 0.7556052207946777f);
  EXPECT_EQ(fitrandom.state, 1622650073);
}

TEST(FitEigen, AscendingAndTrueToTheInvariantsOfRandomMatrices) {
  std::mt19937_64 gen(58);
  std::uniform_real_distribution<R8> u(-1000.0, 1000.0);
  for (int n = 0; n < 200; ++n) {
    R8 a[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) a[i][j] = a[j][i] = u(gen);
    R8 e[3];
    eigen3(a, e);
    EXPECT_LE(e[0], e[1]);
    EXPECT_LE(e[1], e[2]);
    const R8 scale = std::max({std::fabs(e[0]), std::fabs(e[2]), 1.0});
    const R8 trace = a[0][0] + a[1][1] + a[2][2];
    R8 frob = 0.0;
    for (auto& row : a)
      for (R8 v : row) frob += v * v;
    const R8 det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                   a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                   a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    EXPECT_NEAR(e[0] + e[1] + e[2], trace, 1e-12 * scale);
    EXPECT_NEAR(e[0] * e[0] + e[1] * e[1] + e[2] * e[2], frob, 1e-12 * scale * scale);
    EXPECT_NEAR(e[0] * e[1] * e[2], det, 1e-12 * scale * scale * scale);
  }
}

TEST(FitEigen, NonFiniteMatrixIsAHardFailure) {
  const R8 a[3][3] = {{0, 1, 0}, {1, NAN, 0}, {0, 0, 2}};
  R8 e[3];
  EXPECT_EXIT(eigen3(a, e), testing::ExitedWithCode(1), "\\*\\* NAG HARD FAILURE - EXECUTION TERMINATED");
}

// Entries about a metal at the origin (mdipo 1) or each about its own
// partner (mdipo 0), with entries on the Z axis and at the partner itself.
void store_entries(I8 mdipo) {
  std::mt19937_64 gen(7);
  std::normal_distribution<R8> g(0.0, 3.0);
  simplex.mdipo = mdipo;
  simplex.count = 40;
  for (I8 j = 0; j < simplex.count; ++j) {
    simplex.nx[0][j] = g(gen);
    simplex.ny[0][j] = g(gen);
    simplex.nz[0][j] = g(gen);
    simplex.px[0][j] = mdipo == 1 ? 0.0 : g(gen);
    simplex.py[0][j] = mdipo == 1 ? 0.0 : g(gen);
    simplex.pz[0][j] = mdipo == 1 ? 0.0 : g(gen);
    simplex.observed[j] = g(gen) * 0.1;
    simplex.tolerance[j] = 0.0;
    simplex.weight[j] = 1.0;
    simplex.equivalent[j] = 1.0;
  }
  simplex.nx[0][3] = simplex.ny[0][3] = 0.0;  // on the Z axis of the metal at the origin
  simplex.nz[0][3] = 2.5;
}

TEST(FitModel, PrecomputedFactorsGiveTheSameBitsAsThePositions) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<R8> u(-2000.0, 2000.0);
  for (I8 mdipo : {I8{1}, I8{0}}) {
    store_entries(mdipo);
    fit_prepare();
    for (int n = 0; n < 50; ++n) {
      R8 c[10] = {};
      for (int i = 0; i < 5; ++i) c[i] = u(gen);
      const R8 fast = cash(c, true);
      const R8 calc0 = simplex.calculated[5];
      const I8 v0 = simplex.violations;
      const R8 slow = cash(c, false);
      EXPECT_EQ(fast, slow);  // bit for bit, so the simplex takes the same path
      EXPECT_EQ(calc0, simplex.calculated[5]);
      EXPECT_EQ(v0, simplex.violations);
    }
  }
}

TEST(FitModel, AxisEntryIsDefinedAndACoincidentOneNeverCounts) {
  store_entries(1);
  simplex.nx[0][7] = simplex.ny[0][7] = simplex.nz[0][7] = 0.0;  // on the metal
  fit_prepare();
  R8 c[10] = {-2.0, 5.0, 7.0, 11.0, 13.0};
  for (I8 j = 0; j < simplex.count; ++j) simplex.observed[j] = 0.0;
  const R8 all = cash(c);
  // On the Z axis only C1 acts: 1.5 / r^3 x C1 (1 - 3).
  EXPECT_DOUBLE_EQ(simplex.calculated[3], 1.5 / (2.5 * 2.5 * 2.5) * (-2.0 * -2.0));
  EXPECT_TRUE(std::isnan(simplex.calculated[7]));
  EXPECT_TRUE(std::isfinite(all));
  EXPECT_EQ(simplex.violations, simplex.count - 1);
  // Tolerances as wide as the values leave nothing outside.
  for (I8 j = 0; j < simplex.count; ++j) simplex.tolerance[j] = std::fabs(simplex.calculated[j]);
  EXPECT_EQ(cash(c), 0.0);
  EXPECT_EQ(simplex.violations, 0);
}

TEST(FitReduction, AxialAndRhombicParts) {
  struct Case {
    R8 c[5];
    R8 a1, a2;
  } cases[] = {
      {{2.0, 0, 0, 0, 0}, 3.0, 0.0},   // axial, C1 > 0: through the re-pairing
      {{-2.0, 0, 0, 0, 0}, 3.0, 0.0},  // axial, C1 < 0
      {{0, 0, 0, 0, 0}, 0.0, 0.0},
  };
  testing::internal::CaptureStdout();
  for (const Case& k : cases) {
    std::copy_n(k.c, 5, simplex.best[0]);
    diag(nullptr);
    EXPECT_NEAR(simplex.axial, k.a1, 1e-12);
    EXPECT_NEAR(-simplex.rhombic, k.a2, 1e-12);
  }
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<R8> u(-100.0, 100.0);
  for (int n = 0; n < 100; ++n) {
    for (R8& v : simplex.best[0]) v = u(gen);
    diag(nullptr);
    EXPECT_GE(simplex.axial, 0.0);
    EXPECT_GE(simplex.rhombic, 0.0);
  }
  testing::internal::GetCapturedStdout();
}

// Observed values from the model itself are fitted back.
TEST(FitEntry, FitsModelDataBackAndWritesItsFiles) {
  InScratch scratch;
  std::mt19937_64 gen(5);
  std::normal_distribution<R8> g(0.0, 1.0);
  const R8 c[10] = {-1.0, 0.4, 0.3, -0.2, 0.5};
  R8 nx[12], ny[12], nz[12], px[12] = {}, py[12] = {}, pz[12] = {}, obs[12], err[12] = {};
  store_entries(1);
  for (int j = 0; j < 12; ++j) {
    R8 v[3] = {g(gen), g(gen), g(gen)};
    const R8 r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / 3.0;
    nx[j] = v[0] / r, ny[j] = v[1] / r, nz[j] = v[2] / r;
    simplex.nx[0][j] = nx[j], simplex.ny[0][j] = ny[j], simplex.nz[0][j] = nz[j];
    fit_label(j, "ALA", "H", std::to_string(j + 1));
  }
  simplex.count = 12;
  fit_prepare();
  cash(c);
  for (int j = 0; j < 12; ++j) obs[j] = simplex.calculated[j];
  std::copy_n(c, 5, simplex.best[0]);
  testing::internal::CaptureStdout();
  diag(nullptr);
  const R8 a1 = simplex.axial, a2 = -simplex.rhombic;
  brixolinexe(nx, ny, nz, px, py, pz, 12, obs, err, 1, "fit.tab", nullptr, 0, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(frun.a1, a1, 1e-4 * a1);
  EXPECT_NEAR(frun.a2, a2, 1e-4 * a1);
  EXPECT_NE(out.find(" NOMEFILE1 is:fit.tab "), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists("DEVIZEVO.LOG"));
  EXPECT_TRUE(std::filesystem::exists("fit.tab"));
  EXPECT_FALSE(std::filesystem::exists("fit.tab_1"));

  // No entry: the fit still runs, and its error statistics are not numbers.
  testing::internal::CaptureStdout();
  brixolinexe(nx, ny, nz, px, py, pz, 0, obs, err, 1, "fit.tab", nullptr, 0, 0);
  const std::string empty = testing::internal::GetCapturedStdout();
  EXPECT_NE(empty.find(" Mean value of error =        NaN"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("fit.tab_1"));
}

// The fixture's nuclei N and N2 and J about the metal M.
constexpr const char* shifts =
    "CLASsification one\n"
    " ASSIgn (name M) (name Z) (name X) (name Y) (name N) 0.2 0.0\n"
    " ASSIgn (name M) (name Z) (name X) (name Y) (name N2) 0.3 0.0\n"
    " ASSIgn (name M) (name Z) (name X) (name Y) (name J) -0.1 0.0\n";

TEST_F(Paramagnetic, GuardsOnTheFixedRecordsOfTheDrivers) {
  InScratch scratch;
  std::string text;
  for (int k = 1; k <= 21; ++k) text += "CLASsification c" + std::to_string(k) + "\n";
  text += "ASSIgn (name M) (name Z) (name X) (name Y) (name N) 0.2 0.0 SON FRUN 21 END";
  std::string out = run(text, readxpcs);
  EXPECT_NE(out.find(" %FRUN-ERR: No room to save this run..."), std::string::npos);
  EXPECT_TRUE(std::isfinite(symbol("CHIAX")));  // the fit itself stands

  // Run 2001 of a class finds no room either; FMED of a class above the
  // store has no saved runs.
  out = run("RESEt\n" + std::string(shifts) + " SON FRUN 1 END", readxpcs);
  EXPECT_EQ(fmedia.contsave[0], 1);
  fmedia.contsave[0] = MAXSAVERUNS;
  out = run("FRUN 1 END", readxpcs);
  EXPECT_NE(out.find("No room to save this run..."), std::string::npos);
  EXPECT_EQ(fmedia.contsave[0], MAXSAVERUNS);

  out = run("CLASsification two FMED 50 2 END", readxpcs);
  EXPECT_NE(out.find(" %FRUN-ERR: No saved runs for this class..."), std::string::npos);
  EXPECT_EQ(out.find("CONFPRE"), std::string::npos);
}

// The shift fit takes one metal for every entry: a class whose restraints
// name two metals is warned of; one metal, or the coupling fit (each entry
// about its own partner), is not.
TEST_F(Paramagnetic, OneMetalFitWarnsOfAClassNamingSeveral) {
  InScratch scratch;
  struct Case {
    void (*statement)();
    const char* restraints;
    bool warned;
  };
  const Case cases[] = {
      {readxpcs,
       "ASSIgn (name M) (name Z) (name X) (name Y) (name N) 0.2 0.0\n"
       "ASSIgn (name J) (name Z) (name X) (name Y) (name N2) 0.3 0.0\n"
       "ASSIgn (name M) (name Z) (name X) (name Y) (name N2) 0.1 0.0",
       true},
      {readxpcs,
       "ASSIgn (name M) (name Z) (name X) (name Y) (name N) 0.2 0.0\n"
       "ASSIgn (name M) (name Z) (name X) (name Y) (name N2) 0.3 0.0",
       false},
      {readxrdc,
       "ASSIgn (name M) (name Z) (name X) (name Y) (name M) (name N) 0.2 0.0\n"
       "ASSIgn (name M) (name Z) (name X) (name Y) (name J) (name N2) 0.3 0.0",
       false},
  };
  const std::string warning =
      " %DEVIZEVO-WRN: class 2 names 2 metals; the fit places every nucleus about the metal of the last "
      "restraint\n";
  for (const Case& c : cases) {
    // The restraints in class 2, after one of a single metal in class 1.
    const std::string out =
        run(std::string("RESEt ASSIgn (name M) (name Z) (name X) (name Y) (name N) 0.2 0.0 CLASsification two\n") +
                c.restraints + " FRUN 1 FRUN 2 END",
            c.statement);
    EXPECT_EQ(qvx_test::count(out, "-WRN"), c.warned ? 1 : 0) << c.restraints << out;
    if (!c.warned) continue;
    // Before the second fit's lines, after the first's.
    const std::size_t first = out.find("===---DEVIZEVO---==="), at = out.find(warning);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GT(at, first);
    EXPECT_LT(at, out.find("===---DEVIZEVO---===", first + 1));
  }
}

TEST_F(Paramagnetic, AveragingTakesAtMostTheSavedRuns) {
  InScratch scratch;
  run(std::string(shifts) + " SON FRUN 1 FRUN 1 END", readxpcs);
  ASSERT_EQ(fmedia.contsave[0], 2);
  fmedia.total[0][0] = -5.0;  // run 1 now has the lower energy
  const std::string out = run("FMED 400 1 END", readxpcs);
  EXPECT_NE(out.find(" CONFPRE is:                    2"), std::string::npos);
  EXPECT_LT(out.find(" NUM is:                    1"), out.find(" NUM is:                    2"));
  EXPECT_DOUBLE_EQ(symbol("CHIAX"), (fmedia.a1[0][0] + fmedia.a1[0][1]) / 2.0);
}

TEST_F(Paramagnetic, AFitWithoutUsableEntriesWritesNothingBack) {
  InScratch scratch;
  run(std::string(shifts) + " FON FRUN 1 END", readxpcs);
  const R4 a1 = xpcs_records.x.r.coef[0][0];
  EXPECT_FLOAT_EQ(a1, static_cast<R4>(symbol("CHIAX")));
  // The symbols of one block do not outlive it here, so a later block
  // that publishes nothing leaves none.
  R8 v = 0.0;
  // A restraint on an atom that no longer exists: the pairs fall short.
  qvx::imtf.NATOM = 6;
  std::string out = run("SON FRUN 1 END", readxpcs);
  qvx::imtf.NATOM = 7;
  EXPECT_NE(out.find(" Error in atom count..."), std::string::npos);
  EXPECT_EQ(out.find("DEVIZEVO---"), std::string::npos);
  EXPECT_EQ(xpcs_records.x.r.coef[0][0], a1);
  EXPECT_EQ(fmedia.contsave[0], 0);
  EXPECT_FALSE(declared("CHIAX", v));
  // An empty class is fitted on nothing, and nothing is kept.
  out = run("CLASsification none FRUN 2 END", readxpcs);
  EXPECT_NE(out.find(" IHP is:                    0"), std::string::npos);
  EXPECT_EQ(xpcs_records.x.r.coef[0][1], 1.0f);
  EXPECT_EQ(fmedia.contsave[1], 0);
  EXPECT_FALSE(declared("CHIAX", v));
}

TEST_F(Paramagnetic, AFitAdoptsItsOwnRunWhateverItsResidual) {
  InScratch scratch;
  run(std::string(shifts) + " FRUN 1 END", readxpcs);
  const R8 first = frun.a1;
  // Shifts so large that the residual stays above any fixed ceiling.
  run("CLASsification big\n"
      " ASSIgn (name M) (name Z) (name X) (name Y) (name N) 1e8 0.0\n"
      " ASSIgn (name M) (name Z) (name X) (name Y) (name J) -1e8 0.0 FRUN 2 END",
      readxpcs);
  EXPECT_NE(frun.a1, first);
  EXPECT_NE(simplex.best_violations, 1000000);
}

TEST_F(Paramagnetic, MonteCarloSettingsAreCheckedAndSharedFromCouplings) {
  InScratch scratch;
  std::string out = run("ERRON 0 10 ERRON 10001 10 END", readxpcs);
  EXPECT_EQ(xpcs_records.fparam.s[2], 0);
  EXPECT_EQ(xpcs_records.ferrore.cycles, 0);
  // 25 % of 3 entries: nint(0.75) = 1 left out in each of two cycles.
  out = run("CLASsification one\n"
            " ASSIgn (name M) (name Z) (name X) (name Y) (name M) (name N) 0.2 0.0\n"
            " ASSIgn (name M) (name Z) (name X) (name Y) (name M) (name N2) 0.3 0.0\n"
            " ASSIgn (name M) (name Z) (name X) (name Y) (name M) (name J) -0.1 0.0\n"
            " ERRON 2 25 FRUN 1 END",
            readxrdc);
  EXPECT_NE(out.find(" AA is:                    1"), std::string::npos);
  EXPECT_NE(out.find(" Standard deviation for A2 ="), std::string::npos);
  EXPECT_EQ(xpcs_records.ferrore.cycles, 2);
  EXPECT_DOUBLE_EQ(xpcs_records.ferrore.fraction, 0.25);
  // Leaving out every entry would never end: the estimate is skipped.
  out = run("ERRON 2 100 FRUN 1 END", readxrdc);
  EXPECT_NE(out.find(" %FRUN-ERR: Monte Carlo fraction leaves no entry..."), std::string::npos);
  EXPECT_EQ(out.find("SEL IS:"), std::string::npos);
}

}  // namespace

namespace {

// The fit records hold 1000 entries: a larger class is refused before
// anything is gathered, by both fits.
TEST_F(Paramagnetic, ClassesAboveTheFitRecordsAreRefused) {
  InScratch scratch;
  std::string pcs, ccr;
  for (int i = 0; i < 1001; ++i) {
    pcs += "ASSIgn (name M) (name Z) (name X) (name Y) (name N) 0.2 0.0\n";
    ccr += "ASSIgn (name M) (name N) (name N2) 0.2 0.0\n";
  }
  std::string out = run("NREStraints 1100\n" + pcs + "FRUN 1 END", readxpcs);
  EXPECT_NE(out.find(" %FRUN-ERR: This class has more than 1000 restraints..."), std::string::npos);
  EXPECT_EQ(out.find("This is DEVIZEVO"), std::string::npos);
  out = run("NREStraints 1100\n" + ccr + "FRUN 1 END", readxccr);
  EXPECT_NE(out.find(" %FRUN-ERR: This class has more than 1000 restraints..."), std::string::npos);
  EXPECT_EQ(out.find("This is DOZODODEZU"), std::string::npos);
}

}  // namespace
