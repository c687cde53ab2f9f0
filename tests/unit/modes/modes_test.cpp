// MODEs on trajectories of Gaussian jitter written by the engine's writer:
// groups, units, temperature, the printed summary, the files, and the runs
// that cannot give modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/core/units.hpp"
#include "engine/dynamics/trajectory.hpp"
#include "engine/minimize/modes.hpp"
#include "engine/structure/atoms.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::feed;
using qvx_test::has_line;

constexpr I8 NAT = 4;

class Modes : public testing::Test {
 protected:
  void SetUp() override {
    feed("");
    timer.bomlev = -6;  // reported errors return, so their effects can be checked
    mtfres();
    imtf.NATOM = NAT;
    for (I8 i = 1; i <= NAT; ++i) {
      cmtf.SEGID[i].set("T");
      cmtf.RESID[i].set("1");
      cmtf.RESNAME[i].set("TET");
      cmtf.NAME[i].set("A" + std::to_string(i));
    }
    atmini(1, NAT);
    // A regular tetrahedron of edge 3; masses differ so that weighting shows.
    const R8 c[NAT][3] = {{0, 0, 0}, {3, 0, 0}, {1.5, 2.598076, 0}, {1.5, 0.866025, 2.449490}};
    for (I8 i = 1; i <= NAT; ++i) {
      coord.X[i] = c[i - 1][0], coord.Y[i] = c[i - 1][1], coord.Z[i] = c[i - 1][2];
      mtf.MASS[i] = 10.0 + 2.0 * static_cast<R8>(i);
    }
  }
  void TearDown() override { timer.bomlev = 0; }

  // nframes frames of jitter (sigma 0.1) about the main coordinates; atoms
  // listed in `frozen` keep their place.
  static std::string trajectory(const std::string& name, I8 nframes, const std::vector<I8>& frozen = {}) {
    const std::string path = qvx_test::scratch_dir() + "/" + name;
    I8 unit = 0, error = 0;
    assfil(path, unit, "WRITE", "UNFORMATTED", error);
    EXPECT_EQ(error, 0);
    TrajectoryFile t{.unit = unit};
    std::mt19937 gen(11);
    std::normal_distribution<R8> g(0.0, 0.1);
    std::vector<I8> all = {1, 2, 3, 4};
    bool first = true;
    for (I8 k = 0; k < nframes; ++k) {
      std::vector<R8> x(NAT), y(NAT), z(NAT);
      for (I8 i = 0; i < NAT; ++i) {
        const bool still = std::find(frozen.begin(), frozen.end(), i + 1) != frozen.end();
        x[i] = coord.X[i + 1] + (still ? 0.0 : g(gen));
        y[i] = coord.Y[i + 1] + (still ? 0.0 : g(gen));
        z[i] = coord.Z[i + 1] + (still ? 0.0 : g(gen));
      }
      writtc(t, NAT, x.data(), y.data(), z.data(), NAT, all.data(), 1, first);
    }
    vclose(unit, "KEEP", error);
    return path;
  }
  static std::string run(const std::string& block) {
    feed(block + "\n");
    testing::internal::CaptureStdout();
    modes();
    return testing::internal::GetCapturedStdout();
  }
};

// Every value written in (1x,e14.8): a blank, then 0.dddddddd or -.dddddddd
// with a two-digit exponent.
std::vector<R8> values(const std::string& text) {
  static const std::regex e14(R"(^ (0|-)\.\d{8}E[+-]\d\d$)");
  std::vector<R8> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, e14)) out.push_back(std::stod(line));
  return out;
}

TEST_F(Modes, DefaultGroupUnitsAndTemperature) {
  const std::string traj = trajectory("jitter.dat", 200);
  const std::string out = run("INPUt=" + traj + " END");
  const std::string dashes(33, '-');
  EXPECT_TRUE(has_line(out, dashes + " MODE SUMMARY " + dashes)) << out;
  EXPECT_TRUE(has_line(out, " MODES: There are     0 negative eigenvalues for group     1")) << out;
  EXPECT_TRUE(has_line(out, " MODES:    12 positive eigenvalues remain.")) << out;
  EXPECT_TRUE(has_line(out, std::string(80, '-'))) << out;
  const std::vector<R8> akma = values(out);
  ASSERT_EQ(akma.size(), 10u) << out;  // NMODes 10 of 12
  for (std::size_t k = 1; k < akma.size(); ++k) {
    EXPECT_LE(akma[k - 1], akma[k]);
  }
  struct Case {
    const char* words;
    R8 factor;
  };
  for (const Case& c : {Case{"FQUNit=PS", MODES_PS}, Case{"FQUNit=CM", MODES_CM},
                        Case{"TEMPerature=596", std::sqrt(2.0)}, Case{"FQUNit=CM FQUNit=HZ", MODES_CM}}) {
    const std::vector<R8> v = values(run("INPUt=" + traj + " " + c.words + " END"));
    ASSERT_EQ(v.size(), akma.size()) << c.words;
    for (std::size_t k = 0; k < v.size(); ++k) EXPECT_NEAR(v[k], akma[k] * c.factor, 1e-7 * v[k]) << c.words;
  }
  const std::string bad = run("INPUt=" + traj + " FQUNit=HZ ? END");
  EXPECT_TRUE(has_line(bad, " %MODES-ERR: unknown value for FQUNit.:")) << bad;
  EXPECT_TRUE(has_line(bad, "MODES: Frequency Output Units=AKMA")) << bad;
  EXPECT_TRUE(has_line(bad, "MODES: Reference Temperature=298.00")) << bad;
  // More modes asked than there are positive eigenvalues: all of them.
  EXPECT_EQ(values(run("INPUt=" + traj + " NMODes=50 END")).size(), 12u);
}

TEST_F(Modes, GroupsOverlapsAndFiles) {
  const std::string traj = trajectory("groups.dat", 200);
  const std::string dir = qvx_test::scratch_dir() + "/";
  const std::string out = run("INPUt=" + traj + " FOUTput=" + dir + "f.txt EOUTput=" + dir + "e.txt MOUTput=" + dir +
                              "m.txt COUTput=" + dir + "c.txt GROUp=( id 1:2 ) NMODes=2 GROUp=( id 2:4 ) NMODes=7 END");
  EXPECT_TRUE(has_line(out, " MODES-ERR: selection overlap for atom T    1    TET  A2  ")) << out;
  EXPECT_TRUE(has_line(out, " The GROUp statements select at least one atom to be ")) << out;
  EXPECT_TRUE(has_line(out, " in two or more groups.  Please check your GROUp ")) << out;
  EXPECT_TRUE(has_line(out, " selections with respect to overlapping definitions.")) << out;
  EXPECT_TRUE(has_line(out, " %MODES error encountered: GROUp definition overlap --> change GROUp selections")) << out;
  // Group 2 is atoms 3 and 4 only: six coordinates, six modes of the seven asked.
  EXPECT_TRUE(has_line(out, " MODES:     6 positive eigenvalues remain.")) << out;
  EXPECT_TRUE(has_line(out, " MODES: There are     0 negative eigenvalues for group     2")) << out;
  // The units stay open after the statement: assfil finds each one again.
  for (const char* f : {"f.txt", "e.txt", "m.txt", "c.txt"}) {
    I8 unit = 0, err = 0;
    assfil(dir + f, unit, "WRITE", "FORMATTED", err);
    vclose(unit, "KEEP", err);
  }
  const std::vector<R8> f = values(qvx_test::slurp(dir + "f.txt"));
  EXPECT_EQ(f.size(), 8u);
  EXPECT_EQ(qvx_test::slurp(dir + "m.txt"), "     2\n     6\n");
  // Modes: 2 x 6 components for group 1, then 6 x 6 for group 2; the means,
  // one per coordinate, lie near the tetrahedron's corners.
  EXPECT_EQ(values(qvx_test::slurp(dir + "e.txt")).size(), 2u * 6 + 6u * 6);
  const std::vector<R8> c = values(qvx_test::slurp(dir + "c.txt"));
  ASSERT_EQ(c.size(), 12u);
  EXPECT_NEAR(c[3], 3.0, 0.05);
  EXPECT_NEAR(c[11], 2.44949, 0.05);
}

TEST_F(Modes, RunsThatGiveNoModes) {
  // No trajectory: the fatal report (returning here), then nothing read.
  std::string out = run("END");
  EXPECT_TRUE(has_line(out, " %MODES error encountered: PLEASE SPECIFY A TRAJECTORY FILE")) << out;
  EXPECT_TRUE(values(out).empty()) << out;
  // Frames past the end of the file: nothing delivered, nothing written.
  const std::string traj = trajectory("short.dat", 10);
  out = run("INPUt=" + traj + " BEGIn=100 END");
  EXPECT_TRUE(has_line(out, " %MODES error encountered: no frame was read from the trajectory; nothing is written"))
      << out;
  EXPECT_TRUE(values(out).empty()) << out;
  // Fewer frames than coordinates: singular by rank.
  out = run("INPUt=" + traj + " END");
  EXPECT_TRUE(has_line(out, " %MODES-WRN: group     1: no more frames than coordinates, the covariance matrix is "
                            "singular; no frequencies or modes are written"))
      << out;
  EXPECT_TRUE(values(out).empty()) << out;
  // An atom that never moves: its covariance rows are exactly zero. The
  // other group goes on.
  const std::string still = trajectory("still.dat", 200, {2});
  out = run("INPUt=" + still + " GROUp=( id 1:2 ) GROUp=( id 3:4 ) END");
  EXPECT_TRUE(has_line(out, " %MODES-WRN: group     1: the covariance matrix is singular; no frequencies or modes "
                            "are written"))
      << out;
  EXPECT_TRUE(has_line(out, " MODES: There are     0 negative eigenvalues for group     2")) << out;
  EXPECT_EQ(values(out).size(), 6u) << out;
}

}  // namespace
