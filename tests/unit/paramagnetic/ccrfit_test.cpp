// The rate-constant fit: K recovered from exact rates, its files, and the
// fit on no rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/paramagnetic/ccrfit.hpp"
#include "engine/paramagnetic/metalframe.hpp"
#include "engine/paramagnetic/tensorfit.hpp"
#include "engine/paramagnetic/xccr.hpp"
#include "tests/unit/paramagnetic/fixture.hpp"

namespace {

using namespace qvx;
using qvx_test::Paramagnetic;

// Gives each test the metal-frame structure and an empty working directory of its own, because the
// fit reads and writes its files by bare name in the current directory.
class CcrFit : public Paramagnetic {
 protected:
  void SetUp() override {
    Paramagnetic::SetUp();
    old_ = std::filesystem::current_path();
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char dir[] = "/tmp/ccrfit_XXXXXX";
    dir_ = ::mkdtemp(dir);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The old directory is restored first, so the process does not stay in a directory that is
    // about to be deleted.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    Paramagnetic::TearDown();
  }
  static std::string slurp(const char* name) {
    std::ifstream f(name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path old_, dir_;
};

// (3 cos^2 theta - 1) / (r rho)^3 with theta the angle at the coupled atom.
R8 factor(const char* metal, const char* coupled, const char* detected) {
  // Names are padded to four characters and compared whole, so "N" does not match N2.
  auto at = [](const char* n) {
    std::string name(n);
    name.resize(4, ' ');
    for (I8 i = 1; i <= imtf.NATOM; ++i)
      if (cmtf.NAME[i].view().substr(0, 4) == name) return main_position(i);
    return Vec3{};
  };
  const Vec3 a = at(coupled) - at(detected), b = at(coupled) - at(metal);
  // For M, N, N2 the vectors are (2, 0, -3) and (2, 0, 0), so c squared is 4/13, the numerator
  // -1/13 and p about 7.211. The factor is then about -2.05e-4, and with K = 50 the rate is about
  // -0.0103.
  const R8 c = dot(a, b) / (norm(a) * norm(b)), p = norm(a) * norm(b);
  return (3 * c * c - 1) / (p * p * p);
}

TEST_F(CcrFit, RecoversKFromExactRatesAndKeepsAnExistingLog) {
  // The log exists before the fit starts, so its unchanged content afterwards shows that the fit
  // did not overwrite it.
  std::ofstream("DOZODODEZU.LOG") << "kept\n";
  // The third triple uses X as the metal.
  const char* triples[][3] = {{"M", "N", "N2"}, {"M", "N2", "J"}, {"X", "J", "N"}};
  std::string text = "FORCeconstant 9.0 COEFficient 2.0\n";
  char line[200];
  for (auto& t : triples) {
    std::snprintf(line, sizeof line, "ASSIgn (name %s) (name %s) (name %s) %.15g 0.5\n", t[0], t[1], t[2],
                  50.0 * factor(t[0], t[1], t[2]));
    text += line;
  }
  const std::string out = run(text + "FRUN 1 END", readxccr);
  EXPECT_NEAR(csimplex.best[0], 50.0, 50.0 * 1e-3);
  EXPECT_NE(out.find(" IHP is:                    3"), std::string::npos);
  EXPECT_EQ(slurp("DOZODODEZU.LOG"), "kept\n");
  const std::string table = slurp("XCCR.OUT");
  EXPECT_EQ(table.rfind(" Value of K =", 0), 0u);
  EXPECT_NE(table.find("\n \n \n \n     PROTONS              OBS.    CALC.    ERR.^2\n 1    PAR  N   "),
            std::string::npos);
}

TEST_F(CcrFit, NoRowsReportTheScaledStartAndNoStatistics) {
  // The run consumes random draws. Putting the saved state back lets fit_draw repeat the first
  // one, from which the expected start is rebuilt.
  const FitRandom before = fitrandom;
  const std::string out = run("CLASsification none FRUN 1 END", readxccr);
  fitrandom = before;
  // A draw of 0 maps to 1000 and a draw of 1 to -1000.
  const R8 s = 1000.0 * (1.0 - 2.0 * static_cast<R8>(fit_draw()));
  // The factor is 0.8 in single precision, then widened; a double 0.8 differs in the later digits
  // and would fail this exact comparison.
  EXPECT_EQ(csimplex.best[0], static_cast<R8>(0.8f) * s);
  EXPECT_NE(out.find(" Iters      0"), std::string::npos);
  EXPECT_NE(out.find(" Mean value of error =        NaN"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists("DOZODODEZU.LOG"));
  EXPECT_EQ(std::filesystem::file_size("DOZODODEZU.LOG"), 0u);
}

}  // namespace
