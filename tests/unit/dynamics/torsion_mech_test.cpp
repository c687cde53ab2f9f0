// Torsion mechanics: rotations and quaternions, the rigid-group state, the
// articulated-body sweeps (against a numpy solution of the constrained
// equations of motion), torsion kinetics and the stage update.
#include "engine/dynamics/kinetic.hpp"
#include "engine/dynamics/torsion_mech.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/records.hpp"
#include "engine/dynamics/torsion.hpp"
#include "engine/dynamics/torsion_md.hpp"
#include "engine/dynamics/trajectory.hpp"
#include "engine/energy/energy.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/dynamics/torsion_fixture.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using namespace tor_fixture;

// Checks the torsion mechanics against results reached by another way: explicit sums, finite
// differences, conservation laws and a numpy solution. The engine keeps molecule, groups and trees
// in global arrays, so the order of calls is fixed: a topology is prepared or laid out by hand,
// scatter() fills the atoms, setup2() derives the group state from them, and the sweeps, the
// kinetics or torstage() then work on that state. Changing atoms directly calls for setup2()
// again. Random numbers come from generators with fixed seeds, so a run can be repeated.
constexpr double PI = 3.14159265358979323846;

// A fatal report inside a test throws (and fails the test) instead of ending
// the program.
struct StopsThrow {
  // The switch is global. The destructor turns it back even when an ASSERT leaves the test early,
  // and copying is barred because the end of a copy would turn it off too soon.
  StopsThrow() { stop_by_exception(true); }
  ~StopsThrow() { stop_by_exception(false); }
  StopsThrow(const StopsThrow&) = delete;
  StopsThrow& operator=(const StopsThrow&) = delete;
};

struct P3 {
  double x = 0, y = 0, z = 0;
};
P3 at(I8 i) { return {coord.X[i], coord.Y[i], coord.Z[i]}; }
P3 sub(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dotp(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P3 crossp(P3 a, P3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dist(I8 i, I8 j) { return std::sqrt(dotp(sub(at(i), at(j)), sub(at(i), at(j)))); }
// The angle at j between i and k, from 0 to pi. atan2 of the length of the cross product and the
// dot product stays accurate near 0 and pi, where an arccosine loses digits, and needs no unit
// vectors.
double angle(I8 i, I8 j, I8 k) {
  const P3 a = sub(at(i), at(j)), b = sub(at(k), at(j));
  return std::atan2(std::sqrt(dotp(crossp(a, b), crossp(a, b))), dotp(a, b));
}
// Signed angle about the bond j-k, from -pi to pi: 0 when i and l lie on the same side, pi in size
// when they are opposite. The factor len gives both arguments the common scale |n1| |n2|, so the
// normals need not be normalised.
double dihedral(I8 i, I8 j, I8 k, I8 l) {
  const P3 b1 = sub(at(j), at(i)), b2 = sub(at(k), at(j)), b3 = sub(at(l), at(k));
  const P3 n1 = crossp(b1, b2), n2 = crossp(b2, b3);
  const double len = std::sqrt(dotp(b2, b2));
  return std::atan2(len * dotp(b1, n2), dotp(n1, n2));
}
// Brings a difference of angles to the nearest equivalent around zero: 6.2 becomes about -0.083.
// Without it two nearly equal dihedrals on either side of pi would differ by a full turn.
double wrap(double a) { return std::remainder(a, 2.0 * PI); }

// The preparation (which turns stops back into exits when it is done) for a
// test that keeps them exceptions.
template <class F>
Prepared prep(const Mol& m, F adjust) {
  Prepared r = prepare(m, adjust);
  stop_by_exception(true);
  return r;
}
Prepared prep(const Mol& m) {
  return prep(m, [](TorInput&) {});
}

// Random coordinates, masses and (scaled) velocities for every atom; no
// gradient, no friction.
void scatter(std::mt19937& rng, double vscale) {
  std::uniform_real_distribution<double> pos(-4.0, 4.0), mass(1.0, 16.0), vel(-1.0, 1.0);
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    // The shift of 1.5 per atom stretches the cloud along x and makes nearly coincident atoms less
    // likely, which matters because a joint axis needs two distinct points.
    coord.X[i] = pos(rng) + 1.5 * static_cast<double>(i), coord.Y[i] = pos(rng), coord.Z[i] = pos(rng);
    mtf.MASS[i] = mass(rng);
    // With vscale 0 the atoms are at rest, yet the same number of random values is drawn, so the
    // positions that follow do not depend on vscale.
    deriv.VX[i] = vscale * vel(rng), deriv.VY[i] = vscale * vel(rng), deriv.VZ[i] = vscale * vel(rng);
    deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
    // The friction array counts atoms from 0, the coordinate arrays from 1. It must exist by now,
    // so scatter() comes after the preparation of a topology.
    tor_real(TOR_ATOM_FRICTION)[i - 1] = 0.0;
  }
}

// The topology of m with random geometry and its rigid-group state.
void built(const Mol& m, std::mt19937& rng, double vscale, void (*adjust)(TorInput&) = [](TorInput&) {}) {
  Prepared r = prep(m, adjust);
  ASSERT_TRUE(r.built) << r.out;
  // Has to precede setup2(), which computes centres, inertias and group velocities from the atoms
  // filled in here.
  scatter(rng, vscale);
  ASSERT_TRUE(setup2());
}

// Four three-atom groups in a line: the base in the middle of two chains.
Mol four() { return line(12, {{3, 4}, {6, 7}, {9, 10}}); }

// Five three-atom groups in a line with a side group on the second and the
// fourth: one of the branch groups is reached through a chain from the base.
Mol comb() {
  Mol m = line(15, {{3, 4}, {6, 7}, {9, 10}, {12, 13}});
  // Atoms 16 to 18 and 19 to 21 form the side groups. They hang on atoms 5 and 11, the middle
  // atoms of the groups 4 to 6 and 10 to 12.
  m.natom = 21;
  for (auto [at, s] : {std::pair<I8, I8>{5, 16}, {11, 19}}) {
    m.bonds.push_back({at, s}), m.bonds.push_back({s, s + 1}), m.bonds.push_back({s + 1, s + 2});
    // The soft constant 1.0 makes the bond from at to s a joint; the stiff 200.0 on the next line
    // keeps the three side atoms in one group. Two such joints added to the four of the line give
    // the seven groups and 6 + 6 degrees of freedom expected below.
    m.dihedrals.push_back({at - 1, at, s, s + 1, 1.0});
    m.dihedrals.push_back({at, s, s + 1, s + 2, 200.0});
  }
  return m;
}

// Frees the torsion about the bond 4-5 as well. In four() this splits atom 4 from atoms 5 and 6,
// so a group of one atom sits inside the chain with a joint on both sides.
void free_45(TorInput& in) { in.free_torsion_atom2 = {4}, in.free_torsion_atom3 = {5}; }

// A tree laid out by hand: groups (atom lists) and one chain of links with
// their inner and outer atoms; then the link coefficients.
struct HandLink {
  // inner is the joint atom on the side of the base, outer the one towards the next link; 0 marks
  // the missing side of the first and the last link. A joint runs from the outer atom of one link
  // to the inner atom of the next.
  I8 group, inner, outer;
};
// Builds the tree in stages: group lists and size limits come before torhp(natom, 0), the
// per-group and chain arrays are filled after it, and setup() runs last on the finished chains.
void hand_tree(I8 natom, const std::vector<std::vector<I8>>& gs, const std::vector<std::vector<HandLink>>& chains) {
  imtf.NATOM = natom;
  for (I8 i = 1; i <= natom; ++i) {
    imtf.FIXED[i] = 0, mtf.MASS[i] = 12.0;
    cmtf.SEGID[i].set("A"), cmtf.RESID[i].set("1"), cmtf.RESNAME[i].set("MOL"), cmtf.NAME[i].set("C" + std::to_string(i));
  }
  torhp(0, 1);
  tor_alloc_group_lists(natom);
  I8* start = tor_int(TOR_GROUP_START);
  I8* atoms = tor_int(TOR_GROUP_ATOMS);
  start[0] = 0;
  I8 n = 0;
  for (std::size_t g = 0; g < gs.size(); ++g) {
    for (I8 a : gs[g]) atoms[n++] = a;
    // start holds running totals: the groups {1, 2, 3}, {4}, {5} give 0, 3, 4, 5, so the size of a
    // group is the difference of two neighbours and the array needs one entry more than there are
    // groups.
    start[g + 1] = n;
  }
  idtorsn.tor_group_count = static_cast<I8>(gs.size());
  idtorsn.tor_max_trees = 1, idtorsn.tor_max_chains = static_cast<I8>(chains.size()), idtorsn.tor_max_length = 10;
  torhp(natom, 0);
  idtorsn.tor_tree_count = 1;
  for (std::size_t g = 0; g < gs.size(); ++g) {
    tor_int(TOR_GROUP_MOVING_ATOMS)[g] = static_cast<I8>(gs[g].size()) - 1;
    tor_int(TOR_GROUP_JOINT_COUNT)[g] = 0;
  }
  for (const auto& ch : chains) {
    const I8 c = tor_new_chain(1);
    for (std::size_t l = 0; l < ch.size(); ++l) {
      tor_append_link(1, c, ch[l].group);
      tor_link_inner_atom(1, c, static_cast<I8>(l + 1)) = ch[l].inner;
      tor_link_outer_atom(1, c, static_cast<I8>(l + 1)) = ch[l].outer;
      // A joint is counted for the groups on both its sides. Three links in a row give the counts
      // 1, 2 and 1; the first link of a chain has no joint before it and adds nothing.
      if (l > 0) ++tor_int(TOR_GROUP_JOINT_COUNT)[ch[l].group - 1], ++tor_int(TOR_GROUP_JOINT_COUNT)[ch[l - 1].group - 1];
    }
  }
  tor_int(TOR_CHAIN_COUNT)[0] = static_cast<I8>(chains.size());
  setup();
}

// A three-atom base, a single atom, and a terminal single atom that the
// single atom carries once the chain is shortened.
void carried_tree() {
  // Atom 4 is both inner and outer atom of its group. The joint 4-5 could turn nothing, since atom
  // 5 lies on that axis, so setup() leaves two links and lets group 2 carry atom 5.
  hand_tree(5, {{1, 2, 3}, {4}, {5}}, {{{1, 0, 3}, {2, 4, 4}, {3, 5, 0}}});
}

// Puts 37 numbers per group in one vector, the x of the centre and the 6 by 6 inertia whose first
// entry is the mass, so that two takings can be compared entry by entry.
std::vector<double> group_state() {
  std::vector<double> s;
  for (I8 g = 1; g <= idtorsn.tor_group_count; ++g) {
    s.push_back(tor_real(TOR_GROUP_COM_X)[g - 1]);
    for (int k = 0; k < 36; ++k) s.push_back(tor_real(TOR_GROUP_INERTIA)[36 * (g - 1) + k]);
  }
  return s;
}

// ---- rotations -------------------------------------------------------------------------

TEST(TorsionRotations, MatricesProductsAndQuaternionBranches) {
  const StopsThrow stops;
  R8 r[9];
  tq2rot(1, 0, 0, 0, r);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(r[k], k % 4 == 0 ? 1.0 : 0.0);
  const double phi = 0.7;
  // Half the turn goes into the quaternion. For 0.7 about z the expected entries are cos 0.7 =
  // 0.7648 at r[0] and -sin 0.7 = -0.6442 at r[1], which pins down the sign convention of q2rot.
  q2rot(std::cos(phi / 2), 0, 0, std::sin(phi / 2), r);
  EXPECT_NEAR(r[0], std::cos(phi), 1e-15);
  EXPECT_NEAR(r[1], -std::sin(phi), 1e-15);
  EXPECT_NEAR(r[2], 0.0, 1e-15);
  // 180 degrees about x, y, z and the identity take the four candidates.
  struct Case {
    R8 q[4];
  } cases[] = {{{0, 1, 0, 0}}, {{0, 0, 1, 0}}, {{0, 0, 0, 1}}, {{1, 0, 0, 0}}, {{0.5, -0.5, 0.5, 0.5}}};
  for (const Case& c : cases) {
    tq2rot(c.q[0], c.q[1], c.q[2], c.q[3], r);
    // Filled with 9 so that an entry rot2q fails to write shows up.
    R8 q[4] = {9, 9, 9, 9};
    ASSERT_TRUE(rot2q(r, q));
    // q and -q describe the same rotation, so rot2q may return either one; the sign of the dot
    // product picks the one to compare with.
    const double sign = q[0] * c.q[0] + q[1] * c.q[1] + q[2] * c.q[2] + q[3] * c.q[3] > 0 ? 1.0 : -1.0;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(q[k], sign * c.q[k], 1e-14) << k;
  }
  // The four candidates sum to 1, so only a matrix that is not a number has
  // none.
  R8 bad[9];
  for (R8& v : bad) v = std::nan("");
  R8 q[4] = {1, 2, 3, 4};
  EXPECT_FALSE(rot2q(bad, q));
  EXPECT_EQ(q[3], 4.0);
  // Products against the explicit sums.
  R8 a[9], b[9], c1[9], c2[9], c3[9];
  // Neither matrix is symmetric or a rotation, so a product with the wrong factor transposed gives
  // different sums.
  for (int k = 0; k < 9; ++k) a[k] = 0.3 * k - 1.0, b[k] = std::sin(1.0 + k);
  rotmul1(a, b, c1);
  rotmul2(a, b, c2);
  rotmul3(a, b, c3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s1 = 0, s2 = 0, s3 = 0;
      // With column-major storage, entry (i, j) at i + 3 * j, the three sums are a transposed
      // times b, a times b, and b times a transposed.
      for (int k = 0; k < 3; ++k)
        s1 += a[k + 3 * i] * b[k + 3 * j], s2 += a[i + 3 * k] * b[k + 3 * j], s3 += b[i + 3 * k] * a[j + 3 * k];
      EXPECT_NEAR(c1[i + 3 * j], s1, 1e-14);
      EXPECT_NEAR(c2[i + 3 * j], s2, 1e-14);
      EXPECT_NEAR(c3[i + 3 * j], s3, 1e-14);
    }
}

TEST(TorsionRotations, QuaternionDerivativesFollowTheMotion) {
  const StopsThrow stops;
  // q(t) turning at w about a laboratory axis: av2q is its time derivative,
  // and aa2q that of av2q along w(t) = w + alpha t.
  const R8 q0[4] = {0.6, -0.2, 0.3, std::sqrt(1 - 0.36 - 0.04 - 0.09)};
  const R8 v[6] = {0, 0, 0, 0.4, -1.1, 0.7}, acc[6] = {0, 0, 0, -0.3, 0.5, 0.9};
  // The exact motion: the unit quaternion of a turn by wn * t about the axis of w, multiplied from
  // the left onto q0, which makes the axis one of the laboratory frame. wn is divided by, so w
  // must not be zero.
  const auto at_time = [&](double t, R8* q) {
    const double wn = std::sqrt(v[3] * v[3] + v[4] * v[4] + v[5] * v[5]);
    const double c = std::cos(0.5 * wn * t), s = std::sin(0.5 * wn * t);
    const R8 p[4] = {c, s * v[3] / wn, s * v[4] / wn, s * v[5] / wn};
    q[0] = p[0] * q0[0] - p[1] * q0[1] - p[2] * q0[2] - p[3] * q0[3];
    q[1] = p[0] * q0[1] + p[1] * q0[0] + p[2] * q0[3] - p[3] * q0[2];
    q[2] = p[0] * q0[2] - p[1] * q0[3] + p[2] * q0[0] + p[3] * q0[1];
    q[3] = p[0] * q0[3] + p[1] * q0[2] - p[2] * q0[1] + p[3] * q0[0];
  };
  const double h = 1e-5;
  R8 qp[4], qm[4], qd[4], qdd[4];
  at_time(h, qp);
  at_time(-h, qm);
  av2q(q0[0], q0[1], q0[2], q0[3], v, qd);
  // The error of the central difference goes with h squared, about 1e-10 for h = 1e-5, and
  // rounding adds about 1e-11, both below the bound of 1e-9.
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(qd[k], (qp[k] - qm[k]) / (2 * h), 1e-9);
  aa2q(q0[0], q0[1], q0[2], q0[3], v, acc, qd, qdd);
  R8 q1[4], q2[4], d1[4], d2[4], v1[6], v2[6];
  // Stepping along a straight line is enough: the derivative is a product of q and w, each linear
  // in t here, so the central difference of that product has no error beyond rounding.
  for (int k = 0; k < 4; ++k) q1[k] = q0[k] + h * qd[k], q2[k] = q0[k] - h * qd[k];
  for (int k = 0; k < 6; ++k) v1[k] = v[k] + h * acc[k], v2[k] = v[k] - h * acc[k];
  av2q(q1[0], q1[1], q1[2], q1[3], v1, d1);
  av2q(q2[0], q2[1], q2[2], q2[3], v2, d2);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(qdd[k], (d1[k] - d2[k]) / (2 * h), 1e-9);
}

// ---- group properties -------------------------------------------------------------------

TEST(TorsionGroups, DegreesOfFreedomMassesAndRigidPlacement) {
  const StopsThrow stops;
  std::mt19937 rng(4401);
  struct Case {
    const char* what;
    Mol mol;
    void (*adjust)(TorInput&);
    // Six for the base of a tree plus one for each joint; a lone pair of atoms has five, because a
    // turn about its own bond moves nothing. Two trees count separately: 2 * (6 + 1) = 14.
    I8 dof;
  } cases[] = {
      {"a two-atom molecule", line(2, {}), [](TorInput&) {}, 5},
      {"four three-atom groups", four(), [](TorInput&) {}, 6 + 3},
      {"a single atom inside the chain", four(), free_45, 6 + 4},
      {"comb of seven groups", comb(), [](TorInput&) {}, 6 + 6},
      {"two trees", join(line(6, {{3, 4}}), line(6, {{9, 10}}, 7)), [](TorInput&) {}, 2 * (6 + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepared r = prep(c.mol, c.adjust);
    ASSERT_TRUE(r.built) << r.out;
    for (int rep = 0; rep < 4; ++rep) {
      scatter(rng, 0.5);
      std::vector<P3> before;
      for (I8 i = 1; i <= imtf.NATOM; ++i) before.push_back(at(i));
      testing::internal::CaptureStdout();
      const bool ok = setup2();
      const std::string out = testing::internal::GetCapturedStdout();
      ASSERT_TRUE(ok) << out;
      EXPECT_EQ(out, "");
      EXPECT_EQ(idtorsn.tor_dof_count, c.dof);
      // Positions are already rigid: putting them back (with the frame's
      // quaternion, after any determinant flip) moves nothing.
      for (I8 i = 1; i <= imtf.NATOM; ++i) {
        const P3 d = sub(at(i), before[static_cast<std::size_t>(i - 1)]);
        ASSERT_LT(std::sqrt(dotp(d, d)), 1e-11) << "atom " << i;
      }
      // Taking the state again gives the same masses, centres and inertias.
      const std::vector<double> first = group_state();
      ASSERT_TRUE(setup2());
      const std::vector<double> second = group_state();
      for (std::size_t k = 0; k < first.size(); ++k) ASSERT_NEAR(first[k], second[k], 1e-10 * (1 + std::fabs(first[k])));
    }
  }
  // The two-atom base carries the light auxiliary point in its mass.
  Prepared r = prep(line(2, {}));
  ASSERT_TRUE(r.built);
  mtf.MASS[1] = 12.0, mtf.MASS[2] = 14.0;
  coord.X[1] = coord.Y[1] = coord.Z[1] = 0.0;
  coord.X[2] = 1.0, coord.Y[2] = 0.5, coord.Z[2] = -0.3;
  ASSERT_TRUE(setup2());
  // 12 + 14 = 26 for the two atoms and 0.01 for the auxiliary point.
  EXPECT_NEAR(tor_real(TOR_GROUP_INERTIA)[0], 26.01, 1e-12);
  EXPECT_EQ(idtorsn.tor_dof_count, 5);
}

TEST(TorsionGroups, VelocitiesBecomeRigidAndStayOnASecondTaking) {
  const StopsThrow stops;
  std::mt19937 rng(4402);
  for (const Mol& m : {four(), comb()}) {
    built(m, rng, 1.0);
    std::vector<double> v1(deriv.VX + 1, deriv.VX + 1 + imtf.NATOM);
    std::vector<double> g1(tor_real(TOR_GROUP_VELOCITY), tor_real(TOR_GROUP_VELOCITY) + 6 * idtorsn.tor_group_count);
    // Every atom moves with its group.
    for (I8 g = 1; g <= idtorsn.tor_group_count; ++g) {
      const R8* s = tor_real(TOR_GROUP_VELOCITY) + 6 * (g - 1);
      const P3 c{tor_real(TOR_GROUP_COM_X)[g - 1], tor_real(TOR_GROUP_COM_Y)[g - 1], tor_real(TOR_GROUP_COM_Z)[g - 1]};
      for (I8 p = tor_group_first(g) + 1; p <= tor_group_first(g) + tor_group_size(g); ++p) {
        const I8 i = tor_group_atom(p);
        // A point of a rigid body moves with V + w x (r - c), where s holds V first and then w.
        // The random atom velocities do not fit this form; setup2() has replaced them by ones that
        // do.
        const P3 w = crossp({s[3], s[4], s[5]}, sub(at(i), c));
        EXPECT_NEAR(deriv.VX[i], s[0] + w.x, 1e-12);
        EXPECT_NEAR(deriv.VY[i], s[1] + w.y, 1e-12);
        EXPECT_NEAR(deriv.VZ[i], s[2] + w.z, 1e-12);
      }
    }
    // Velocities the model can represent are kept as they are.
    ASSERT_TRUE(setup2());
    // The first taking fitted the velocities to groups linked by joints; a second must find
    // nothing left to change, or a repeated call would alter the motion.
    for (I8 i = 1; i <= imtf.NATOM; ++i) EXPECT_NEAR(deriv.VX[i], v1[static_cast<std::size_t>(i - 1)], 1e-10);
    for (std::size_t k = 0; k < g1.size(); ++k) EXPECT_NEAR(tor_real(TOR_GROUP_VELOCITY)[k], g1[k], 1e-10);
  }
}

TEST(TorsionGroups, DegenerateGroupsStopTheTaking) {
  const StopsThrow stops;
  std::mt19937 rng(4403);
  struct Case {
    const char* what;
    // Applied after scatter(), which would overwrite the damage, and before setup2(), which has to
    // notice it.
    void (*spoil)();
    const char* line;
  } cases[] = {
      {"massless link group", [] { mtf.MASS[1] = mtf.MASS[2] = mtf.MASS[3] = 0.0; }, "FATAL ERROR: MASS OF A BODY IS ZERO"},
      {"coincident joint atoms",
       [] {
         // The joint from group 2 (atom 4) to group 1 (atom 3).
         coord.X[3] = coord.X[4], coord.Y[3] = coord.Y[4], coord.Z[3] = coord.Z[4];
       },
       " %TORSION-ERR: the joint atoms \"A   -1   -MOL -C4  \" and \"A   -1   -MOL -C3  \" coincide"},
      {"no frame for the base", [] { coord.X[8] = std::nan(""); }, " %GRROP-ERR: diagonalization of A failed, IERR=   1"},
      {"no frame for a link", [] { coord.X[2] = std::nan(""); }, " %GRPROP-ERR: diagonalization failed, IERR=   1"},
  };
  timer.bomlev = -6;  // reports that return must stop the taking all the same
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepared r = prep(four());
    ASSERT_TRUE(r.built) << r.out;
    scatter(rng, 0.0);
    c.spoil();
    testing::internal::CaptureStdout();
    const bool ok = setup2();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(qvx_test::has_line(out, c.line)) << out;
  }
}

// ---- sweeps -------------------------------------------------------------------------------

// Cartesian accelerations of every atom implied by the group accelerations.
P3 atom_accel(I8 g, I8 i) {
  const R8* a = tor_real(TOR_GROUP_ACCEL) + 6 * (g - 1);
  const R8* s = tor_real(TOR_GROUP_VELOCITY) + 6 * (g - 1);
  const P3 c{tor_real(TOR_GROUP_COM_X)[g - 1], tor_real(TOR_GROUP_COM_Y)[g - 1], tor_real(TOR_GROUP_COM_Z)[g - 1]};
  const P3 d = sub(at(i), c), w{s[3], s[4], s[5]};
  // The acceleration of a point of a turning body: A + alpha x d + w x (w x d). The last term
  // points to the axis and is needed whenever the group turns, even at constant angular velocity.
  const P3 t = crossp({a[3], a[4], a[5]}, d), ww = crossp(w, crossp(w, d));
  return {a[0] + t.x + ww.x, a[1] + t.y + ww.y, a[2] + t.z + ww.z};
}

// The three passes build on one another and on the state from setup2(): outwards, inwards, and
// outwards again for the accelerations. The && keeps the last pass from running on what a failed
// sweepin() left behind.
bool sweeps() {
  sweepout1();
  return sweepin() && sweepout2();
}

TEST(TorsionSweeps, FreeBodyIsNewtonEuler) {
  const StopsThrow stops;
  std::mt19937 rng(4404);
  // No bond is soft, so the four atoms form one group without joints and the sweeps reduce to the
  // motion of a single rigid body.
  built(line(4, {}), rng, 0.7);
  std::uniform_real_distribution<double> f(-2, 2);
  for (I8 i = 1; i <= 4; ++i) deriv.DX[i] = f(rng), deriv.DY[i] = f(rng), deriv.DZ[i] = f(rng);
  ASSERT_TRUE(sweeps());
  const R8* in = tor_real(TOR_GROUP_INERTIA);
  const R8* s = tor_real(TOR_GROUP_VELOCITY);
  const R8* a = tor_real(TOR_GROUP_ACCEL);
  const P3 c{tor_real(TOR_GROUP_COM_X)[0], tor_real(TOR_GROUP_COM_Y)[0], tor_real(TOR_GROUP_COM_Z)[0]};
  P3 force, torque;
  double mass = 0;
  for (I8 i = 1; i <= 4; ++i) {
    const P3 fi{-deriv.DX[i], -deriv.DY[i], -deriv.DZ[i]};
    force = {force.x + fi.x, force.y + fi.y, force.z + fi.z};
    const P3 t = crossp(sub(at(i), c), fi);
    torque = {torque.x + t.x, torque.y + t.y, torque.z + t.z};
    mass += mtf.MASS[i];
  }
  EXPECT_NEAR(a[0], force.x / mass, 1e-12);
  EXPECT_NEAR(a[1], force.y / mass, 1e-12);
  EXPECT_NEAR(a[2], force.z / mass, 1e-12);
  // I alpha = torque - w x (I w)
  const P3 w{s[3], s[4], s[5]};
  // Takes the rotational block out of the 6 by 6 matrix stored by columns: entry (3, 3) is at 3 +
  // 6 * 3 = 21, and the next two columns follow 6 and 12 places later.
  const auto iv = [&](P3 v) {
    return P3{in[21] * v.x + in[27] * v.y + in[33] * v.z, in[22] * v.x + in[28] * v.y + in[34] * v.z,
              in[23] * v.x + in[29] * v.y + in[35] * v.z};
  };
  const P3 ia = iv({a[3], a[4], a[5]}), g = crossp(w, iv(w));
  EXPECT_NEAR(ia.x, torque.x - g.x, 1e-10);
  EXPECT_NEAR(ia.y, torque.y - g.y, 1e-10);
  EXPECT_NEAR(ia.z, torque.z - g.z, 1e-10);
}

TEST(TorsionSweeps, PowerOfTheForcesIsTheRateOfKineticEnergy) {
  const StopsThrow stops;
  // dK/dt = sum m v.a over the atoms must equal the power sum f.v of the
  // applied forces: zero without forces, whatever the velocities.
  std::mt19937 rng(4405);
  for (const Mol& m : {four(), comb()})
    for (double fscale : {0.0, 3.0}) {
      built(m, rng, 1.0);
      std::uniform_real_distribution<double> f(-1, 1);
      for (I8 i = 1; i <= imtf.NATOM; ++i)
        deriv.DX[i] = fscale * f(rng), deriv.DY[i] = fscale * f(rng), deriv.DZ[i] = fscale * f(rng);
      ASSERT_TRUE(sweeps());
      double kdot = 0, power = 0, scale = 0;
      for (I8 g = 1; g <= idtorsn.tor_group_count; ++g)
        for (I8 p = tor_group_first(g) + 1; p <= tor_group_first(g) + tor_group_size(g); ++p) {
          const I8 i = tor_group_atom(p);
          const P3 a = atom_accel(g, i), v{deriv.VX[i], deriv.VY[i], deriv.VZ[i]};
          kdot += mtf.MASS[i] * dotp(v, a);
          power -= deriv.DX[i] * v.x + deriv.DY[i] * v.y + deriv.DZ[i] * v.z;
          // Sums sizes instead of signed totals, so the tolerance stays meaningful when the forces
          // are zero and both sides should vanish.
          scale += mtf.MASS[i] * dotp(v, v) + std::fabs(deriv.DX[i] * v.x);
        }
      // Ideal joints do no net work, so an error in how the sweeps pass forces from group to group
      // shows up as a change of energy with no power behind it.
      EXPECT_NEAR(kdot, power, 1e-10 * scale);
    }
}

TEST(TorsionSweeps, DegenerateMechanicsStop) {
  const StopsThrow stops;
  std::mt19937 rng(4406);
  timer.bomlev = -6;  // the error routine returns: the sweeps must stop all the same
  built(four(), rng, 0.0);
  sweepout1();
  // A massless tip leaves no joint inertia to divide by.
  const I8 tip = tor_link_group(1, 1, tor_chain_length(1, 1));
  // Cleared after setup2() and sweepout1(), so that sweepin() meets a link with no inertia about
  // its joint.
  for (int k = 0; k < 36; ++k) tor_real(TOR_GROUP_INERTIA)[36 * (tip - 1) + k] = 0.0;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(sweepin());
  EXPECT_TRUE(qvx_test::has_line(testing::internal::GetCapturedStdout(), " %SWEEPIN-ERR: zero joint denominator"));
  // A lone two-atom molecule has no moment about its bond.
  ASSERT_TRUE(prep(line(2, {})).built);
  scatter(rng, 0.0);
  // Both atoms are put on the x axis, so the moment about x vanishes. sweepin() has no joint to
  // divide by and succeeds; the equations of the base solved in sweepout2() are the ones that are
  // singular.
  coord.X[1] = coord.Y[1] = coord.Z[1] = coord.Y[2] = coord.Z[2] = 0.0;
  coord.X[2] = 1.5;
  ASSERT_TRUE(setup2());
  sweepout1();
  ASSERT_TRUE(sweepin());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(sweepout2());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(qvx_test::has_line(out, " %SWEEPOUT2 error encountered: THERE IS A ZERO DETERMINANT")) << out;
}

// ---- peer check with numpy ---------------------------------------------------------------

// Writes the atoms, groups, trees and joints of the current topology, and
// what the engine computed, for the independent solution.
void dump_case(std::ostringstream& o, const char* kind) {
  // The layout must match the order in which peer_script reads it: atoms with ten numbers a line,
  // groups with their atoms before a bar and fourteen numbers after it, tree bases, joints, and
  // the kinetic energy.
  o << "case " << kind << "\n" << imtf.NATOM << "\n";
  // 17 significant digits bring a double back unchanged from text, so the comparison measures the
  // mechanics and not the printing.
  o.precision(17);
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    o << coord.X[i] << ' ' << coord.Y[i] << ' ' << coord.Z[i] << ' ' << mtf.MASS[i] << ' ' << -deriv.DX[i] << ' '
      << -deriv.DY[i] << ' ' << -deriv.DZ[i] << ' ' << deriv.VX[i] << ' ' << deriv.VY[i] << ' ' << deriv.VZ[i]
      << "\n";
  o << idtorsn.tor_group_count << "\n";
  for (I8 g = 1; g <= idtorsn.tor_group_count; ++g) {
    o << tor_group_size(g);
    for (I8 p = tor_group_first(g) + 1; p <= tor_group_first(g) + tor_group_size(g); ++p) o << ' ' << tor_group_atom(p);
    const R8* a = tor_real(TOR_GROUP_ACCEL) + 6 * (g - 1);
    const R8* v = tor_real(TOR_GROUP_VELOCITY) + 6 * (g - 1);
    o << " |";
    for (int k = 0; k < 6; ++k) o << ' ' << a[k];
    for (int k = 0; k < 6; ++k) o << ' ' << v[k];
    o << ' ' << tor_real(TOR_GROUP_JOINT_ACCEL)[g - 1] << ' ' << tor_real(TOR_GROUP_JOINT_RATE)[g - 1] << "\n";
  }
  std::vector<std::string> joints;
  // A joint is written as inboard group, outboard group, and the atom on each side. The loop
  // starts at the second link, because a link is joined to the one before it in its chain.
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t)
    for (I8 c = 1; c <= tor_chain_count(t); ++c)
      for (I8 l = 2; l <= tor_chain_length(t, c); ++l)
        joints.push_back(std::to_string(tor_link_group(t, c, l - 1)) + " " + std::to_string(tor_link_group(t, c, l)) +
                         " " + std::to_string(tor_link_outer_atom(t, c, l - 1)) + " " +
                         std::to_string(tor_link_inner_atom(t, c, l)));
  o << idtorsn.tor_tree_count;
  for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t) o << ' ' << tor_link_group(t, 1, 1);
  o << "\n" << joints.size() << "\n";
  for (const auto& j : joints) o << j << "\n";
  // Only the script's check of moving atoms uses this value, and tdynkin() has to have run before.
  o << dener.ETERM[TOTK] << "\n";
}

// The script solves the dumped cases with dense matrices. Column by column it builds J, the atom
// velocities per unit of each base or joint velocity, and A = J^T M J. At rest it solves A x = J^T
// f and compares x with the accelerations of the sweeps; velocity terms are left out, so these
// cases must have zero velocity. For moving atoms it compares three kinetic energies. An after
// case uses the scale and joint rates kept from the before case, which has to come first. Failures
// are printed and give exit status 1.
const char* const peer_script = R"(import sys
import numpy as np
lines = iter(open(sys.argv[1]).read().split('\n'))
fail = []
def nxt():
    return next(lines)
while True:
    try:
        head = nxt()
    except StopIteration:
        break
    if not head.startswith('case'):
        continue
    kind = head.split()[1]
    n = int(nxt())
    at = np.array([list(map(float, nxt().split())) for _ in range(n)])
    r, m, f, v = at[:, 0:3], at[:, 3], at[:, 4:7], at[:, 7:10]
    ng = int(nxt())
    groups, acc, vel, jacc, rate = [], [], [], [], []
    for _ in range(ng):
        a, b = nxt().split('|')
        groups.append([int(x) - 1 for x in a.split()[1:]])
        vals = list(map(float, b.split()))
        acc.append(vals[0:6]); vel.append(vals[6:12]); jacc.append(vals[12]); rate.append(vals[13])
    tl = list(map(int, nxt().split()))
    bases = [b - 1 for b in tl[1:]]
    nj = int(nxt())
    joints = [tuple(int(x) - 1 for x in nxt().split()) for _ in range(nj)]
    totk = float(nxt())
    children = {}
    for p, q, h, i in joints:
        children.setdefault(p, []).append(q)
    def subtree(g):
        out, todo = [], [g]
        while todo:
            x = todo.pop()
            out += groups[x]
            todo += children.get(x, [])
        return out
    # J: atom velocities per unit generalised velocity; six base columns per
    # tree (translation, rotation about the base centre), one per joint.
    cols, qdot, qacc = [], [], []
    for b in bases:
        atoms = subtree(b)
        c = m[groups[b]] @ r[groups[b]] / m[groups[b]].sum()
        for k in range(3):
            col = np.zeros((n, 3)); col[atoms, k] = 1.0; cols.append(col)
        for k in range(3):
            e = np.zeros(3); e[k] = 1.0
            col = np.zeros((n, 3)); col[atoms] = np.cross(e, r[atoms] - c); cols.append(col)
        qdot += vel[b]; qacc += acc[b]
    for p, q, h, i in joints:
        e = (r[i] - r[h]) / np.linalg.norm(r[i] - r[h])
        atoms = subtree(q)
        col = np.zeros((n, 3)); col[atoms] = np.cross(e, r[atoms] - r[i]); cols.append(col)
        qdot.append(rate[q]); qacc.append(jacc[q])
    J = np.array([c.reshape(-1) for c in cols]).T
    M = np.repeat(m, 3)
    A = J.T @ (M[:, None] * J)
    qdot, qacc = np.array(qdot), np.array(qacc)
    if kind == 'rest':
        sol = np.linalg.solve(A, J.T @ f.reshape(-1))
        err = np.abs(sol - qacc).max() / max(1.0, np.abs(sol).max())
        if err > 1e-8:
            fail.append('accelerations differ by %g: %s vs %s' % (err, sol, qacc))
    if kind == 'moving':
        ka = 0.5 * (m * (v * v).sum(axis=1)).sum()
        kq = 0.5 * qdot @ A @ qdot
        vj = (J @ qdot).reshape(n, 3)
        if abs(ka - kq) > 1e-10 * ka or abs(totk - ka) > 1e-10 * ka or np.abs(vj - v).max() > 1e-10:
            fail.append('kinetic energies %r %r %r' % (totk, ka, kq))
    if kind in ('before', 'after'):
        p = m @ v
        cm = m @ r / m.sum()
        L = (m[:, None] * np.cross(r - cm, v - p / m.sum())).sum(axis=0)
        if kind == 'before':
            scale = (np.linalg.norm(p) + np.linalg.norm(L), qdot)
        elif np.linalg.norm(p) > 1e-10 * scale[0] or np.linalg.norm(L) > 1e-10 * scale[0]:
            fail.append('momentum left after removal: %s %s' % (p, L))
        elif np.abs(qdot[6 * len(bases):] - scale[1][6 * len(bases):]).max() > 1e-12:
            fail.append('joint rates changed')
print('\n'.join(fail) if fail else 'ok')
sys.exit(1 if fail else 0)
)";

TEST(TorsionSweeps, AgreeWithTheConstrainedEquationsOfMotion) {
  const StopsThrow stops;
  if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
    GTEST_SKIP() << "numpy is not available to /usr/bin/python3";
  std::mt19937 rng(4407);
  std::ostringstream data;
  struct Case {
    Mol mol;
    void (*adjust)(TorInput&);
  } cases[] = {{four(), [](TorInput&) {}},
               {comb(), [](TorInput&) {}},
               {four(), free_45},
               {join(line(6, {{3, 4}}), line(6, {{9, 10}}, 7)), [](TorInput&) {}}};
  // Four molecules, three rounds each and four dumps a round make 48 cases in one file, so the
  // script is started once for the whole comparison.
  for (const Case& c : cases)
    for (int rep = 0; rep < 3; ++rep) {
      // At rest under random forces: the accelerations.
      built(c.mol, rng, 0.0, c.adjust);
      std::uniform_real_distribution<double> f(-2, 2);
      for (I8 i = 1; i <= imtf.NATOM; ++i) deriv.DX[i] = f(rng), deriv.DY[i] = f(rng), deriv.DZ[i] = f(rng);
      ASSERT_TRUE(sweeps());
      dump_case(data, "rest");
      // Moving: kinetic energy of the atoms, of the model and of the torsion
      // velocities; then the removal of overall motion.
      scatter(rng, 1.0);
      ASSERT_TRUE(setup2());
      tdynkin(idtorsn.tor_dof_count, deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1);
      dump_case(data, "moving");
      // The same state is dumped again under another name, because the script runs different
      // checks for it.
      dump_case(data, "before");
      testing::internal::CaptureStdout();
      rtstop();
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(qvx_test::count(out, " CENMAS: Information about center of free masses"), 2);
      EXPECT_TRUE(qvx_test::has_line(out, " ROTSTP: CM translation and rotation removed."));
      dump_case(data, "after");
    }
  const std::string in_path = qvx_test::scratch_file("torsion_mech_peer.txt", data.str());
  const std::string script = qvx_test::scratch_file("torsion_mech_peer.py", peer_script);
  const std::string result = qvx_test::scratch_dir() + "/torsion_mech_peer.out";
  const int rc = std::system(("/usr/bin/python3 " + script + " " + in_path + " > " + result + " 2>&1").c_str());
  EXPECT_EQ(rc, 0) << qvx_test::slurp(result);
}

// ---- kinetics -----------------------------------------------------------------------------

TEST(TorsionKinetics, TemperatureScalingAndRemoval) {
  const StopsThrow stops;
  std::mt19937 rng(4408);
  built(four(), rng, 1.0);
  dener.ETERM[ENER] = -5.0;
  // Fixed atoms count for nothing; no degrees of freedom give TEMP 0.
  imtf.FIXED[12] = 1;
  double k = 0;
  for (I8 i = 1; i <= 11; ++i)
    k += 0.5 * mtf.MASS[i] * (deriv.VX[i] * deriv.VX[i] + deriv.VY[i] * deriv.VY[i] + deriv.VZ[i] * deriv.VZ[i]);
  tdynkin(idtorsn.tor_dof_count, deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1);
  EXPECT_NEAR(dener.ETERM[TOTK], k, 1e-12 * k);
  EXPECT_DOUBLE_EQ(dener.ETERM[TOTE], k - 5.0);
  // T = 2 K / (n k_B) with n = 9: six for the base and three joints. Fixing atom 12 does not
  // change n, which the caller passes in.
  EXPECT_NEAR(dener.ETERM[TEMP], 2 * k / (9 * 0.001987191), 1e-9);
  EXPECT_DOUBLE_EQ(qvx_test::symbol_value("$TEMP"), dener.ETERM[TEMP]);
  EXPECT_DOUBLE_EQ(qvx_test::symbol_value("$TOTE"), k - 5.0);
  tdynkin(0, deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1);
  EXPECT_EQ(dener.ETERM[TEMP], 0.0);
  imtf.FIXED[12] = 0;
  // Scaling reaches the target, joint rates included.
  tdynkin(idtorsn.tor_dof_count, deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1);
  const double t0 = dener.ETERM[TEMP];
  const double rate = tor_real(TOR_GROUP_JOINT_RATE)[tor_link_group(1, 1, 2) - 1];
  tor_target_temperature() = 300.0;
  tscvel();
  tdynkin(idtorsn.tor_dof_count, deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1);
  EXPECT_NEAR(dener.ETERM[TEMP], 300.0, 1e-9);
  // Temperature goes with the square of the velocities, so the factor is the square root of the
  // ratio. A joint rate left unscaled would no longer fit the atom velocities.
  EXPECT_NEAR(tor_real(TOR_GROUP_JOINT_RATE)[tor_link_group(1, 1, 2) - 1], rate * std::sqrt(300.0 / t0), 1e-12);
  // At rest nothing is scaled (no infinite factor).
  for (I8 i = 1; i <= imtf.NATOM; ++i) deriv.VX[i] = deriv.VY[i] = deriv.VZ[i] = 0.0;
  tdynkin(idtorsn.tor_dof_count, deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1);
  // Just the atom velocities were set to zero, the group velocities still hold the scaled values;
  // a factor from a division by TEMP 0 would show in them.
  const std::vector<double> v(tor_real(TOR_GROUP_VELOCITY), tor_real(TOR_GROUP_VELOCITY) + 6 * 4);
  tscvel();
  for (std::size_t n = 0; n < v.size(); ++n) EXPECT_EQ(tor_real(TOR_GROUP_VELOCITY)[n], v[n]);
  EXPECT_EQ(deriv.VX[1], 0.0);
}

TEST(TorsionKinetics, RemovalResetsTheCarriedAtom) {
  const StopsThrow stops;
  std::mt19937 rng(4409);
  carried_tree();
  // Confirms that setup() has shortened the chain and made group 2 the carrier; without this the
  // test would not reach the case it is for.
  ASSERT_EQ(tor_chain_length(1, 1), 2);
  ASSERT_EQ(tor_int(TOR_GROUP_CARRIES_PARTNER)[1], 1);
  scatter(rng, 1.0);
  ASSERT_TRUE(setup2());
  EXPECT_EQ(idtorsn.tor_dof_count, 6 + 1);
  testing::internal::CaptureStdout();
  rtstop();
  testing::internal::GetCapturedStdout();
  P3 p, l;
  double m = 0;
  P3 c;
  for (I8 i = 1; i <= 5; ++i) m += mtf.MASS[i], c = {c.x + mtf.MASS[i] * coord.X[i], c.y + mtf.MASS[i] * coord.Y[i], c.z + mtf.MASS[i] * coord.Z[i]};
  c = {c.x / m, c.y / m, c.z / m};
  for (I8 i = 1; i <= 5; ++i) {
    const P3 v{deriv.VX[i], deriv.VY[i], deriv.VZ[i]};
    p = {p.x + mtf.MASS[i] * v.x, p.y + mtf.MASS[i] * v.y, p.z + mtf.MASS[i] * v.z};
    // Angular momentum is taken about the centre of mass. Atom 5 is included although no link
    // holds it any more, so a velocity left over on it would show in both sums.
    const P3 t = crossp(sub(at(i), c), v);
    l = {l.x + mtf.MASS[i] * t.x, l.y + mtf.MASS[i] * t.y, l.z + mtf.MASS[i] * t.z};
  }
  EXPECT_LT(std::sqrt(dotp(p, p)) + std::sqrt(dotp(l, l)), 1e-10);
}

// ---- stage update ---------------------------------------------------------------------------

// Every bond length, bond angle and intra-group distance of the molecule.
std::vector<double> shape_of(const Mol& m) {
  std::vector<double> s;
  for (auto [i, j] : m.bonds) s.push_back(dist(i, j));
  for (auto [i, j] : m.bonds)
    for (auto [k, l] : m.bonds) {
      // Two bonds that share their first atom give the angle between them, twice in swapped order,
      // which does no harm; in comb() the bonds 5-6 and 5-16 give 6-5-16. Dihedrals are left out,
      // as the turns are meant to change them.
      if (i == k && j != l) s.push_back(angle(j, i, l));
      if (j == k) s.push_back(angle(i, j, l));
    }
  for (I8 g = 1; g <= idtorsn.tor_group_count; ++g)
    for (I8 p = tor_group_first(g) + 1; p <= tor_group_first(g) + tor_group_size(g); ++p)
      for (I8 q = p + 1; q <= tor_group_first(g) + tor_group_size(g); ++q) s.push_back(dist(tor_group_atom(p), tor_group_atom(q)));
  return s;
}

// The base of tree 1 moved by (dx, turn of phi about z) and every joint
// turned by its own angle; then stage s.
void move_tree(const std::vector<double>& turns, double phi, double dx, int stage) {
  const I8 b = tor_link_group(1, 1, 1);
  // Shift and turn of the base are added to its current position, so two calls move it twice. The
  // joint angles below are set, not added, and count from the saved start.
  tor_real(TOR_GROUP_COM_X)[b - 1] += dx;
  const R8 q[4] = {tor_real(TOR_GROUP_QUAT0)[b - 1], tor_real(TOR_GROUP_QUAT1)[b - 1],
                   tor_real(TOR_GROUP_QUAT2)[b - 1], tor_real(TOR_GROUP_QUAT3)[b - 1]};
  const double c = std::cos(phi / 2), s = std::sin(phi / 2);
  // Product from the left with (c, 0, 0, s), a turn of phi about the laboratory z axis.
  tor_real(TOR_GROUP_QUAT0)[b - 1] = c * q[0] - s * q[3];
  tor_real(TOR_GROUP_QUAT1)[b - 1] = c * q[1] - s * q[2];
  tor_real(TOR_GROUP_QUAT2)[b - 1] = c * q[2] + s * q[1];
  tor_real(TOR_GROUP_QUAT3)[b - 1] = c * q[3] + s * q[0];
  for (I8 g = 1; g <= idtorsn.tor_group_count; ++g)
    tor_real(TOR_GROUP_JOINT_ANGLE)[g - 1] = turns[static_cast<std::size_t>(g - 1)];
  ASSERT_TRUE(torstage(stage));
}

TEST(TorsionStage, JointTurnsMoveOutboardGroupsRigidly) {
  const StopsThrow stops;
  std::mt19937 rng(4410);
  std::uniform_real_distribution<double> turn(-PI, PI);
  for (const Mol& m : {four(), comb()}) {
    built(m, rng, 0.5);
    // The angles must be zero when tor_save_start() runs, so that a turn means the change from the
    // geometry measured here.
    for (I8 g = 1; g <= idtorsn.tor_group_count; ++g) tor_real(TOR_GROUP_JOINT_ANGLE)[g - 1] = 0.0;
    const std::vector<double> shape = shape_of(m);
    std::vector<double> axis, offset;
    for (I8 g = 1; g <= idtorsn.tor_group_count; ++g) {
      const R8* ax = tor_real(TOR_GROUP_AXIS_X);
      axis.push_back(std::hypot(ax[g - 1], tor_real(TOR_GROUP_AXIS_Y)[g - 1], tor_real(TOR_GROUP_AXIS_Z)[g - 1]));
      offset.push_back(std::hypot(tor_real(TOR_GROUP_INNER_OFFSET_X)[g - 1], tor_real(TOR_GROUP_INNER_OFFSET_Y)[g - 1],
                                  tor_real(TOR_GROUP_INNER_OFFSET_Z)[g - 1]));
    }
    // The dihedral across each joint, for the sense of the turn.
    struct Across {
      I8 g, a, b, c, d;
      double before;
    };
    std::vector<Across> across;
    for (I8 t = 1; t <= idtorsn.tor_tree_count; ++t)
      for (I8 c = 1; c <= tor_chain_count(t); ++c)
        for (I8 l = 2; l <= tor_chain_length(t, c); ++l) {
          const I8 h = tor_link_outer_atom(t, c, l - 1), i = tor_link_inner_atom(t, c, l);
          // Both stay 0 if no such neighbour exists. The groups here have three atoms, so both
          // ends of a joint have another bond.
          I8 before = 0, after = 0;
          for (auto [x, y] : m.bonds) {
            // A bond is stored in one direction, so it is tried both ways round. With several
            // neighbours the last one found is used, which is enough: they sit in one rigid group,
            // so a turn changes the dihedral by the same amount for each of them.
            for (auto [p, q] : {std::pair{x, y}, std::pair{y, x}}) {
              if (p == h && q != i) before = q;
              if (p == i && q != h) after = q;
            }
          }
          across.push_back({tor_link_group(t, c, l), before, h, i, after, dihedral(before, h, i, after)});
        }
    // Saved after the measurements and before the first move, because both stages below start from
    // this state.
    tor_save_start();
    std::vector<double> turns;
    for (I8 g = 1; g <= idtorsn.tor_group_count; ++g) turns.push_back(turn(rng));
    // Stages 1 and 4 get the same turns; since these count from the saved start, the second call
    // must not double them.
    for (int stage : {1, 4}) move_tree(turns, 0.8, 2.5, stage);
    const std::vector<double> now = shape_of(m);
    for (std::size_t k = 0; k < shape.size(); ++k) ASSERT_NEAR(now[k], shape[k], 1e-12) << k;
    // A dihedral of 3.0 before and a turn of 1.0 give 4.0, which dihedral() reports as -2.283; the
    // raw difference of -6.283 is wrapped to 0.
    for (const Across& a : across)
      EXPECT_NEAR(wrap(dihedral(a.a, a.b, a.c, a.d) - a.before - turns[static_cast<std::size_t>(a.g - 1)]), 0.0, 1e-10);
    for (I8 g = 1; g <= idtorsn.tor_group_count; ++g) {
      // The base has no joint towards an inner group, so it has no axis or offset whose length
      // could be kept.
      if (g == tor_link_group(1, 1, 1)) continue;
      EXPECT_NEAR(std::hypot(tor_real(TOR_GROUP_AXIS_X)[g - 1], tor_real(TOR_GROUP_AXIS_Y)[g - 1], tor_real(TOR_GROUP_AXIS_Z)[g - 1]),
                  axis[static_cast<std::size_t>(g - 1)], 1e-12);
      EXPECT_NEAR(std::hypot(tor_real(TOR_GROUP_INNER_OFFSET_X)[g - 1], tor_real(TOR_GROUP_INNER_OFFSET_Y)[g - 1],
                             tor_real(TOR_GROUP_INNER_OFFSET_Z)[g - 1]),
                  offset[static_cast<std::size_t>(g - 1)], 1e-12);
    }
  }
}

TEST(TorsionStage, VelocitiesAreThoseOfTheMotion) {
  const StopsThrow stops;
  // Positions placed at +-e along the joint rates and the base velocity,
  // differenced, give the velocities the stage writes at e = 0.
  std::mt19937 rng(4411);
  built(comb(), rng, 1.0);
  const I8 ng = idtorsn.tor_group_count, n = imtf.NATOM, b = tor_link_group(1, 1, 1);
  for (I8 g = 1; g <= ng; ++g) tor_real(TOR_GROUP_JOINT_ANGLE)[g - 1] = 0.0;
  tor_save_start();
  const std::vector<double> com{tor_real(TOR_GROUP_COM_X)[b - 1], tor_real(TOR_GROUP_COM_Y)[b - 1], tor_real(TOR_GROUP_COM_Z)[b - 1]};
  const R8* v = tor_real(TOR_START_VELOCITY) + 6 * (b - 1);
  // Puts the whole tree where it would be after time e at constant rates. It starts from com and
  // the saved quaternion, not from the current ones, so repeated calls do not add up.
  const auto place = [&](double e, std::vector<double>& x) {
    tor_real(TOR_GROUP_COM_X)[b - 1] = com[0] + e * v[0];
    tor_real(TOR_GROUP_COM_Y)[b - 1] = com[1] + e * v[1];
    tor_real(TOR_GROUP_COM_Z)[b - 1] = com[2] + e * v[2];
    const double wn = std::sqrt(v[3] * v[3] + v[4] * v[4] + v[5] * v[5]);
    const double c = std::cos(0.5 * wn * e), s = std::sin(0.5 * wn * e);
    const R8 p[4] = {c, s * v[3] / wn, s * v[4] / wn, s * v[5] / wn};
    const R8 q[4] = {tor_real(TOR_START_QUAT0)[b - 1], tor_real(TOR_START_QUAT1)[b - 1], tor_real(TOR_START_QUAT2)[b - 1],
                     tor_real(TOR_START_QUAT3)[b - 1]};
    tor_real(TOR_GROUP_QUAT0)[b - 1] = p[0] * q[0] - p[1] * q[1] - p[2] * q[2] - p[3] * q[3];
    tor_real(TOR_GROUP_QUAT1)[b - 1] = p[0] * q[1] + p[1] * q[0] + p[2] * q[3] - p[3] * q[2];
    tor_real(TOR_GROUP_QUAT2)[b - 1] = p[0] * q[2] - p[1] * q[3] + p[2] * q[0] + p[3] * q[1];
    tor_real(TOR_GROUP_QUAT3)[b - 1] = p[0] * q[3] + p[1] * q[2] - p[2] * q[1] + p[3] * q[0];
    for (I8 g = 1; g <= ng; ++g) tor_real(TOR_GROUP_JOINT_ANGLE)[g - 1] = e * tor_real(TOR_START_JOINT_RATE)[g - 1];
    ASSERT_TRUE(torstage(1));
    x.clear();
    for (I8 i = 1; i <= n; ++i) x.push_back(coord.X[i]), x.push_back(coord.Y[i]), x.push_back(coord.Z[i]);
  };
  const double e = 1e-5;
  std::vector<double> xp, xm, x0;
  place(e, xp);
  place(-e, xm);
  // e = 0 comes last, because the velocities compared below are the ones left by the latest stage.
  place(0.0, x0);
  for (I8 i = 1; i <= n; ++i) {
    const std::size_t k = static_cast<std::size_t>(3 * (i - 1));
    // The rates are held constant over the interval 2 e, so the difference quotient misses the
    // velocity only by a term in e squared and by rounding.
    EXPECT_NEAR(deriv.VX[i], (xp[k] - xm[k]) / (2 * e), 1e-7) << i;
    EXPECT_NEAR(deriv.VY[i], (xp[k + 1] - xm[k + 1]) / (2 * e), 1e-7) << i;
    EXPECT_NEAR(deriv.VZ[i], (xp[k + 2] - xm[k + 2]) / (2 * e), 1e-7) << i;
  }
}

TEST(TorsionStage, StageTwoChangesVelocitiesOnly) {
  const StopsThrow stops;
  std::mt19937 rng(4412);
  built(comb(), rng, 1.0);
  const I8 ng = idtorsn.tor_group_count;
  for (I8 g = 1; g <= ng; ++g) tor_real(TOR_GROUP_JOINT_ANGLE)[g - 1] = 0.0;
  tor_save_start();
  std::vector<double> turns;
  for (I8 g = 1; g <= ng; ++g) turns.push_back(0.1 * static_cast<double>(g));
  // Stage 1 first moves the tree away from the start, so a stage 2 that put positions back would
  // be noticed.
  move_tree(turns, 0.3, 1.0, 1);
  const auto snapshot = [&] {
    std::vector<double> s;
    for (I8 i = 1; i <= imtf.NATOM; ++i) s.push_back(coord.X[i]), s.push_back(coord.Y[i]), s.push_back(coord.Z[i]);
    for (int k : {TOR_GROUP_COM_X, TOR_GROUP_COM_Y, TOR_GROUP_COM_Z, TOR_GROUP_QUAT0, TOR_GROUP_QUAT1, TOR_GROUP_QUAT2,
                  TOR_GROUP_QUAT3})
      for (I8 g = 1; g <= ng; ++g) s.push_back(tor_real(k)[g - 1]);
    return s;
  };
  const std::vector<double> before = snapshot();
  const double vx = deriv.VX[1];
  for (I8 g = 1; g <= ng; ++g) tor_real(TOR_GROUP_JOINT_RATE)[g - 1] *= 2.0;
  tor_real(TOR_GROUP_VELOCITY)[6 * (tor_link_group(1, 1, 1) - 1) + 4] += 0.5;
  ASSERT_TRUE(torstage(2));
  // Compared exactly: the positions have to be left alone, not recomputed to nearly the same
  // values.
  EXPECT_EQ(snapshot(), before);
  EXPECT_NE(deriv.VX[1], vx);
}

TEST(TorsionStage, CarriedAtomAndZeroOffset) {
  const StopsThrow stops;
  std::mt19937 rng(4413);
  carried_tree();
  scatter(rng, 0.0);
  ASSERT_TRUE(setup2());
  for (I8 g = 1; g <= 3; ++g) tor_real(TOR_GROUP_JOINT_ANGLE)[g - 1] = 0.0;
  const double d45 = dist(4, 5), a345 = angle(3, 4, 5), t2345 = dihedral(2, 3, 4, 5);
  tor_save_start();
  // Entry 1 is group 2, so this turns the joint 3-4. Atom 4 lies on that axis and stays put; only
  // the carried atom 5 swings round, which the dihedral 2-3-4-5 shows.
  tor_real(TOR_GROUP_JOINT_ANGLE)[1] = 0.9;
  ASSERT_TRUE(torstage(1));
  EXPECT_NEAR(dist(4, 5), d45, 1e-12);
  EXPECT_NEAR(angle(3, 4, 5), a345, 1e-12);
  EXPECT_NEAR(wrap(dihedral(2, 3, 4, 5) - t2345 - 0.9), 0.0, 1e-10);
  // An inner atom at the group's centre keeps a zero offset (no division by
  // its length): the group sits on the end of its axis.
  tor_real(TOR_GROUP_INNER_OFFSET_X)[1] = tor_real(TOR_GROUP_INNER_OFFSET_Y)[1] = tor_real(TOR_GROUP_INNER_OFFSET_Z)[1] = 0.0;
  ASSERT_TRUE(torstage(4));
  EXPECT_EQ(tor_real(TOR_GROUP_INNER_OFFSET_X)[1], 0.0);
  EXPECT_NEAR(tor_real(TOR_GROUP_COM_X)[1], coord.X[3] + tor_real(TOR_GROUP_AXIS_X)[1], 1e-12);
}

}  // namespace

namespace {

// ---- integrator ---------------------------------------------------------------------------

TEST(TorsionIntegrator, FreeBodyDriftsAndKeepsItsEnergyAndMomentum) {
  const StopsThrow stops;
  std::mt19937 rng(4414);
  built(line(4, {}), rng, 1.0);
  for (I8 s = 1; s <= NTERM; ++s) enaccm.QETERM[s] = 0;  // no forces
  const R8* v = tor_real(TOR_GROUP_VELOCITY);
  const P3 c0{tor_real(TOR_GROUP_COM_X)[0], tor_real(TOR_GROUP_COM_Y)[0], tor_real(TOR_GROUP_COM_Z)[0]};
  // A copy, because v points into the array that the run rewrites.
  const P3 v0{v[0], v[1], v[2]};
  const auto momentum = [] {
    P3 l;
    for (I8 i = 1; i <= 4; ++i) {
      // Taken about the origin. This is still conserved, as the drift of the centre is parallel to
      // the linear momentum.
      const P3 t = crossp(at(i), {deriv.VX[i], deriv.VY[i], deriv.VZ[i]});
      l = {l.x + mtf.MASS[i] * t.x, l.y + mtf.MASS[i] * t.y, l.z + mtf.MASS[i] * t.z};
    }
    return l;
  };
  tdynkin(idtorsn.tor_dof_count, deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1);
  const double k0 = dener.ETERM[TOTK];
  const P3 l0 = momentum();
  TorsionRun r;
  r.nstep = 20;
  r.nprint = 0;
  // Removing the overall motion would take away the drift that is measured here.
  r.cmremove = false;
  r.timestep = 0.002;
  bool first = true;
  testing::internal::CaptureStdout();
  const bool ok = tormd3(r, TrajectoryFile{}, 0, nullptr, first);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  // Twenty steps of 0.002 ps, converted to the engine's time unit: 0.04 * 20.4548 is about 0.8182.
  const double t = 20 * 0.002 * 20.45482949774598;
  // Without forces the centre moves uniformly, so the result has to be exact up to rounding.
  EXPECT_NEAR(tor_real(TOR_GROUP_COM_X)[0], c0.x + t * v0.x, 1e-12);
  EXPECT_NEAR(tor_real(TOR_GROUP_COM_Y)[0], c0.y + t * v0.y, 1e-12);
  EXPECT_NEAR(tor_real(TOR_GROUP_COM_Z)[0], c0.z + t * v0.z, 1e-12);
  // The tumbling of an asymmetric top keeps its energy and angular momentum.
  EXPECT_NEAR(dener.ETERM[TOTK], k0, 1e-6 * k0);
  // The tumbling is only as good as the numerical integration, so these bounds are looser than
  // those for the drift.
  const P3 l = momentum();
  EXPECT_NEAR(l.x, l0.x, 1e-5 * (1 + std::fabs(l0.x)));
  EXPECT_NEAR(l.y, l0.y, 1e-5 * (1 + std::fabs(l0.y)));
  EXPECT_NEAR(l.z, l0.z, 1e-5 * (1 + std::fabs(l0.z)));
  // The atoms stay where the group puts them.
  const std::vector<double> shape = {dist(1, 2), dist(1, 3), dist(1, 4), dist(2, 3), dist(2, 4), dist(3, 4)};
  ASSERT_TRUE(tormd3(r, TrajectoryFile{}, 0, nullptr, first));
  const std::vector<double> now = {dist(1, 2), dist(1, 3), dist(1, 4), dist(2, 3), dist(2, 4), dist(3, 4)};
  // Six distances fix the shape of four atoms up to a mirror image, so this covers the whole group
  // after twenty more steps.
  for (std::size_t k = 0; k < shape.size(); ++k) EXPECT_NEAR(now[k], shape[k], 1e-12);
}

}  // namespace
