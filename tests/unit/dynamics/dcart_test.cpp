// The DYNAmics statement and Cartesian dynamics: printed texts and the run.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/dynamics/dynamics.hpp"
#include "engine/dynamics/kinetic.hpp"
#include "engine/energy/energy.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;

// A piece is collected only once its newline is found, so text after the last newline is dropped:
// "a\nb" gives just "a". Empty lines stay in the result as empty strings.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t b = 0;
  for (std::size_t e; (e = s.find('\n', b)) != std::string::npos; b = e + 1) out.push_back(s.substr(b, e - b));
  return out;
}

// Five atoms without interactions, at rest unless a case moves them.
void atoms() {
  // The stores are used from index 1, so the loop runs 1 to 5. Fixed flags, masses, positions and
  // velocities are all written anew, which undoes what an earlier case left there. The points
  // follow a parabola with alternating z and so do not share a line.
  imtf.NATOM = 5;
  for (I8 i = 1; i <= 5; ++i) {
    mtf.MASS[i] = 12.0;
    imtf.FIXED[i] = 0;
    coord.X[i] = static_cast<R8>(i);
    coord.Y[i] = 0.5 * static_cast<R8>(i * i);
    coord.Z[i] = -static_cast<R8>(i % 2);
    deriv.VX[i] = deriv.VY[i] = deriv.VZ[i] = 0.0;
  }
}

// Calls atoms() first because that zeroes the velocities, then gives each atom its own fixed,
// repeatable velocity. Set flags, masses or extra scaling after this call, or they are
// overwritten.
void moving() {
  atoms();
  for (I8 i = 1; i <= 5; ++i) {
    deriv.VX[i] = 0.1 * std::sin(static_cast<R8>(i));
    deriv.VY[i] = 0.07 * std::cos(static_cast<R8>(3 * i));
    deriv.VZ[i] = 0.05 * static_cast<R8>(i % 3) - 0.04;
  }
}

// One free atom of mass 1 at 20.4548 A/ps (1 internal unit), the others fixed.
void one_free() {
  atoms();
  for (I8 i = 2; i <= 5; ++i) imtf.FIXED[i] = 1;
  mtf.MASS[1] = 1.0;
  // Divided by the conversion factor, the speed is 1 internal unit, so the kinetic energy is 0.5 *
  // 1 * 1 = 0.5, the E(kin) expected in the table below.
  deriv.VX[1] = 20.45482949774598 / PS_TO_INTERNAL;
}

// Queues the text as command input, runs the statement and returns all it printed. Only the output
// is returned; positions, velocities and energy terms stay changed in the global stores, where the
// tests read them afterwards.
std::string dynamics(const std::string& text) {
  qvx_test::feed(text + "\n");
  testing::internal::CaptureStdout();
  dynmcs();
  return testing::internal::GetCapturedStdout();
}

// Runs the statement once for each table row and compares the printed lines with the row's list.
// Most rows use nstep=0 or a few steps, since the texts matter here and not the motion.
TEST(CartesianDynamics, PrintedTexts) {
  const std::string rule60 = " " + std::string(59, '-');
  const std::string start = " -------------------------- Cartesian dynamics start ---------------------------";
  struct Case {
    const char* what;
    void (*setup)();
    std::string input;
    std::vector<std::string> want;  // these lines, in this order (others may come between)
    std::vector<std::string> absent = {};
  } cases[] = {
      {"unknown qualifier", atoms, "foo", {" %DYNAMICS-ERR: unknown qualifier:"}, {start}},
      {"status box and the run around it", atoms, "CARTesian nstep=0 timestep=0.002 ? END",
       {rule60, " | NSTEp=          0 TIMEstep=  0.00200 NPRInt=          1 |",
        " | CMREmove=true  CMPEriodic=          0                   |", rule60,
        " ROTSTP: CM translation and rotation removed.", start, " | Etotal =",
        " CENMAS: Information about center of free masses"}},
      {"status box with coupling and a trajectory", atoms,
       "CARTesian nstep=0 tcoupling=true temperature=310 nsavc=4 cmremove=false trajectory-file=box.dat "
       "ascii=true ? trajectory-file=\"\" END",
       {" DCART: temperature coupling (TCOUpling) enabled", rule60,
        " | CMREmove=false  CMPEriodic=          0                  |",
        " | TCOUpling=true  TEMPerature=   310.0000                 |",
        " | NSAVC=         4 ASCIi=true                             |",
        " | FORMat= 12Z6       OFFSet=   800.0000 SCALE= 10000.0000 |", rule60,
        " Trajectory will be written to file:", "   box.dat"}},
      {"energy line of one free atom", one_free, "CARTesian nstep=0 cmremove=false END",
       {start, " | E(kin)+E(total)=0.500           E(kin)=0.500         temperature=167.741    |"}},
      {"step lines of NSTEp=7 NPRInt=5", moving, "CARTesian nstep=7 nprint=5 END",
       {start, " -------------------- step=        5 at      0.00500 ps ------------------------",
        " ----------------- final step=        7 at      0.00700 ps ---------------------",
        " CENMAS: Information about center of free masses"},
       {" -------------------- step=        7 at      0.00700 ps ------------------------"}},
      {"NPRInt=0 prints no step line", moving, "CARTesian nstep=3 nprint=0 END",
       {start, " | E(kin)+E(total)=", " CENMAS: Information about center of free masses"},
       {" ----------------- final step=        3 at      0.00300 ps ---------------------"}},
      {"one kind of velocity control at a time", atoms, "CARTesian nstep=0 vscaling=true tcoupling=true END",
       {" DCART: velocity rescaling (VSCAling) enabled", " DCART: temperature coupling (TCOUpling) enabled",
        " DCART: velocity rescaling (VSCAling) disabled"}},
      {"trajectory header lines", moving,
       "CARTesian nstep=10 nsavc=5 nprint=0 trajectory-file=" + qvx_test::scratch_dir() + "/t.dat END",
       {" WRITEC: CORD sets starting from step        5 are written every     5  steps",
        " WRITEC: where        5 atoms are \"free\""}},
      {"negative target temperature", atoms, "CARTesian nstep=0 temperature=-5 ? END",
       {" %Cartesian Dynamics-ERR: TEMPerature must not be negative:",
        " | NSTEp=          0 TIMEstep=  0.00100 NPRInt=          1 |"}},
      {"frame format of integer fields only", atoms, "CARTesian nstep=0 format=3F10.3 END",
       {" %Cartesian Dynamics-ERR: integer edit descriptors (I, Z, O, B) expected:", start}},
      {"every atom fixed", [] { atoms(); for (I8 i = 1; i <= 5; ++i) imtf.FIXED[i] = 1; },
       "CARTesian nstep=3 END", {}, {start, " ROTSTP: CM translation and rotation removed."}},
  };
  for (const Case& c : cases) {
    // The setup has to precede every run, as the row before may have moved atoms or fixed them.
    c.setup();
    const std::string out = dynamics(c.input);
    const auto got = lines(out);
    // k is the index of the next wanted line. It moves on by at most one per printed line, so a
    // text listed twice, such as rule60, needs two separate lines in the output.
    std::size_t k = 0;
    // Wanted texts match as prefixes: " | Etotal =" accepts whatever value follows. Lines that
    // match nothing are passed over.
    for (const std::string& l : got)
      if (k < c.want.size() && l.starts_with(c.want[k])) ++k;
    // On a mismatch k still points at the first wanted line that was not found in order, and the
    // message names it.
    EXPECT_EQ(k, c.want.size()) << c.what << ": missing \"" << (k < c.want.size() ? c.want[k] : "") << "\"\n"
                                << out;
    // Unlike the wanted texts, an absent text is compared with whole lines, so it must be given in
    // full; a mere prefix would never match and the check would prove nothing.
    for (const std::string& a : c.absent)
      for (const std::string& l : got) EXPECT_NE(l, a) << c.what;
  }
}

// Every energy line must show the target, the one printed before the first step included, so
// rescaling has to act before that print.
TEST(CartesianDynamics, VelocityRescalingHoldsTheTarget) {
  moving();
  const std::string out = dynamics("CARTesian nstep=4 vscaling=true temperature=300 END");
  int energy_lines = 0;
  for (const std::string& l : lines(out)) {
    if (!l.starts_with(" | E(kin)+E(total)=")) continue;
    ++energy_lines;
    EXPECT_TRUE(l.ends_with("temperature=300.000    |")) << l;
  }
  // One line for the start and one for each of the 4 steps, because NPRInt is 1 when not given.
  EXPECT_EQ(energy_lines, 5);
}

// Thirtyfold x velocities give roughly 11000 K: the sum of m*v*v is about 329, divided by 15 *
// KBOLTZ for five free atoms. With the default step of 0.001 ps the run lasts 0.3 ps, in which the
// coupling must bring this down to 250 K.
TEST(CartesianDynamics, WeakCouplingBringsAHotStartToTheTarget) {
  moving();
  for (I8 i = 1; i <= 5; ++i) {
    deriv.VX[i] *= 30.0;
    // The friction coefficient is set per atom, and atoms() does not touch it.
    cnstd.FBETA[i] = 50.0;
  }
  dynamics("CARTesian nstep=300 nprint=0 tcoupling=true temperature=250 cmremove=false END");
  // nprint=0 leaves no step lines to parse, so the final temperature is read from the energy
  // terms.
  EXPECT_NEAR(dener.ETERM[TEMP], 250.0, 0.05);
}

// Without forces an atom moves in a straight line, so ten steps must add up to 10 * dt * v. Atom 1
// starts at 0.1 * sin(1) = 0.084 and travels about 0.034.
TEST(CartesianDynamics, FreeFlightAndFixedAtoms) {
  moving();
  // Atom 3 keeps a nonzero velocity, so its position stays put only if the integrator skips fixed
  // atoms; hence the exact comparison below.
  imtf.FIXED[3] = 1;
  const R8 x1 = coord.X[1], v1 = deriv.VX[1], x3 = coord.X[3], y3 = coord.Y[3];
  // Centre-of-mass removal is off because it would alter v1, from which the expected position is
  // computed.
  dynamics("CARTesian nstep=10 timestep=0.002 nprint=0 cmremove=false END");
  EXPECT_NEAR(coord.X[1], x1 + 10 * 0.002 * PS_TO_INTERNAL * v1, 1e-12);
  EXPECT_EQ(coord.X[3], x3);
  EXPECT_EQ(coord.Y[3], y3);
}

// Atom 2 and atom 4 each break a different mass rule, and both reports are expected from a single
// run. Atom 2 has a nonzero velocity, so even one step would show in its position.
TEST(CartesianDynamics, BadMassesEndTheRunBeforeTheFirstStep) {
  moving();
  mtf.MASS[2] = 0.0;
  mtf.MASS[4] = 1.0e5;
  const R8 x2 = coord.X[2], v2 = deriv.VX[2];
  timer.bomlev = -6;  // SET ABORT=OFF: the reports return
  const std::string out = dynamics("CARTesian nstep=5 END");
  // The level is global; it goes back to 0 before the checks so that later tests run with it.
  timer.bomlev = 0;
  EXPECT_NE(out.find(" %DCART2 error encountered: there are atomic masses <= 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" %DCART2 error encountered: there are very large (>= 9999) or undefined atomic masses\n"),
            std::string::npos) << out;
  // The start banner must be missing, which shows that the run ended ahead of it.
  EXPECT_EQ(out.find("Cartesian dynamics start"), std::string::npos) << out;
  EXPECT_EQ(coord.X[2], x2);
  EXPECT_EQ(deriv.VX[2], v2);
}

}  // namespace
