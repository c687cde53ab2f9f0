// Image pairs under crystal and strict-NCS operators, the rebuild policy of
// the energy driver and the kernels' edge cases, on small structures set up
// directly in the store.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/symbols.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/energy/param.hpp"
#include "engine/core/records.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/nonbonded/fastnb.hpp"
#include "engine/nonbonded/kernels.hpp"
#include "engine/nonbonded/lists.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/nonbonded/search.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

struct Atom {
  R8 x, y, z, q;
};

constexpr R8 A_LJ = 4.0 * 0.1 * 531441.0;  // eps 0.1, sigma 3: 4 eps sigma^12
constexpr R8 B_LJ = 4.0 * 0.1 * 729.0;     // 4 eps sigma^6
constexpr R8 RMIN = 1.122462048309373 * 3.0;

// One atom per group, type 1, interaction-group pair 1 covering all.
void atoms(const std::vector<Atom>& v) {
  mtfres();
  const I8 n = static_cast<I8>(v.size());
  imtf.NATOM = n;
  imtf.NGRP = n;
  for (I8 i = 1; i <= n; ++i) {
    coord.X[i] = v[i - 1].x;
    coord.Y[i] = v[i - 1].y;
    coord.Z[i] = v[i - 1].z;
    mtf.CHARGE[i] = v[i - 1].q;
    imtf.CHEMIDX[i] = 1;
    qmtf.QCHEM[i] = 0;
    imtf.GROUPBASE[i] = i - 1;
    for (Name4* s : {&cmtf.SEGID[i], &cmtf.RESID[i], &cmtf.RESNAME[i], &cmtf.NAME[i]}) s->set("X");
    deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
  }
  imtf.GROUPBASE[n + 1] = n;
  I8* codes = pigcodes(1);
  for (I8 i = 0; i < n; ++i) codes[i] = 0;
  para.LJA[ljx(1, 1)] = para.LJA14[ljx(1, 1)] = A_LJ;
  para.LJB[ljx(1, 1)] = para.LJB14[ljx(1, 1)] = B_LJ;
  para.LJRMIN[ljx(1, 1)] = para.LJRMIN14[ljx(1, 1)] = RMIN;
  for (I8 t : {VDW, ELEC, PVDW, PELE}) {
    pweight(1, t) = 1.0;
    pweight2(1, t) = 1.0;
  }
  nb_mark_all();
  lbnd.QLJUPD = 0;
}

void terms(bool intra, bool images) {
  enaccm.QETERM[VDW] = enaccm.QETERM[ELEC] = intra ? 1 : 0;
  enaccm.QETERM[PVDW] = enaccm.QETERM[PELE] = images ? 1 : 0;
}

struct Result {
  R8 vdw, elec, pvdw, pele;
  std::vector<R8> g;  // dx, dy, dz of every atom
  std::string printed;
};

Result evaluate() {
  for (I8 t : {VDW, ELEC, PVDW, PELE}) dener.EPAIR[t] = dener.EPAIR2[t] = 0.0;
  for (I8 i = 1; i <= imtf.NATOM; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
  testing::internal::CaptureStdout();
  enbond(1, 1);
  Result r{dener.EPAIR[VDW], dener.EPAIR[ELEC], dener.EPAIR[PVDW], dener.EPAIR[PELE], {}, ""};
  r.printed = testing::internal::GetCapturedStdout();
  for (I8 i = 1; i <= imtf.NATOM; ++i) r.g.insert(r.g.end(), {deriv.DX[i], deriv.DY[i], deriv.DZ[i]});
  return r;
}

// The default kernel's pair energy (switched Lennard-Jones, shifted Coulomb).
R8 pair_energy(R8 r2, R8 qq) {
  const R8 c2on = 6.5 * 6.5, c2off = 7.5 * 7.5;
  if (r2 >= c2off) return 0.0;
  const R8 s = std::max(r2, 0.0625 * RMIN * RMIN);
  const R8 ru = std::max(s, c2on);
  const R8 sw = (c2off - ru) * (c2off - ru) * (c2off + 2 * ru - 3 * c2on) / std::pow(c2off - c2on, 3);
  const R8 r = std::sqrt(s);
  return sw * (A_LJ / std::pow(s, 6) - B_LJ / std::pow(s, 3)) + 332.0636 * qq * std::pow(1 - s / c2off, 2) / r;
}

// Central differences of an energy over every coordinate.
std::vector<R8> numeric_gradient(const std::function<R8()>& energy) {
  std::vector<R8> g;
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    for (R8* c : {&coord.X[i], &coord.Y[i], &coord.Z[i]}) {
      const R8 keep = *c;
      *c = keep + 1e-5;
      const R8 ep = energy();
      *c = keep - 1e-5;
      const R8 em = energy();
      *c = keep;
      g.push_back((ep - em) / 2e-5);
    }
  return g;
}

R8 largest(const std::vector<R8>& v) {
  R8 m = 0.0;
  for (R8 x : v) m = std::max(m, std::fabs(x));
  return m;
}

void expect_close(const std::vector<R8>& have, const std::vector<R8>& want, R8 rel, const char* what) {
  ASSERT_EQ(have.size(), want.size());
  const R8 scale = largest(want);
  ASSERT_GT(scale, 0.0) << what;
  for (std::size_t k = 0; k < have.size(); ++k) EXPECT_NEAR(have[k], want[k], rel * scale) << what << " " << k;
}

// ---- crystal images ------------------------------------------------------------------------

// An orthorhombic crystal view the test owns: cell edges and operators of
// rotation and translation (in 1/24).
struct Crystal {
  I8 nsym;
  I8 op[4][3][4];
  R8 xrtr[9] = {}, xrintr[9] = {};
  R8 cell[3];
  Crystal(R8 a, R8 b, R8 c, std::vector<std::vector<I8>> ops) : nsym(static_cast<I8>(ops.size())), op{}, cell{a, b, c} {
    for (int k = 0; k < nsym; ++k)
      for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 4; ++s) op[k][r][s] = ops[k][r * 4 + s];
    for (int r = 0; r < 3; ++r) {
      xrtr[r * 4] = 1.0 / cell[r];
      xrintr[r * 4] = cell[r];
    }
    install_crystal_view({&nsym, op, xrtr, xrintr});
  }
  ~Crystal() { reset_crystal_view(); }
  // Operator k (0-based) and lattice shift L applied to a Cartesian point.
  void apply(int k, const R8* p, const int* lat, R8* out) const {
    R8 f[3];
    for (int r = 0; r < 3; ++r) f[r] = p[r] / cell[r];
    for (int r = 0; r < 3; ++r) {
      R8 v = op[k][r][3] / 24.0 + lat[r];
      for (int s = 0; s < 3; ++s) v += op[k][r][s] * f[s];
      out[r] = v * cell[r];
    }
  }
  // Half the sum over all atom pairs, operators and lattice shifts, leaving
  // out each pair with itself (identity, no shift) and the pairs of the
  // intra list (identity, no shift).
  R8 lattice_energy() const {
    R8 e = 0.0;
    for (I8 i = 1; i <= imtf.NATOM; ++i)
      for (I8 j = 1; j <= imtf.NATOM; ++j)
        for (int k = 0; k < nsym; ++k)
          for (int l = 0; l < 27; ++l) {
            const int lat[3] = {l % 3 - 1, l / 3 % 3 - 1, l / 9 - 1};
            if (k == 0 && lat[0] == 0 && lat[1] == 0 && lat[2] == 0) continue;
            const R8 pj[3] = {coord.X[j], coord.Y[j], coord.Z[j]};
            R8 img[3];
            apply(k, pj, lat, img);
            const R8 dx = coord.X[i] - img[0], dy = coord.Y[i] - img[1], dz = coord.Z[i] - img[2];
            e += 0.5 * pair_energy(dx * dx + dy * dy + dz * dz, mtf.CHARGE[i] * mtf.CHARGE[j]);
          }
    return e;
  }
};

std::vector<I8> identity_op() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}; }

struct CrystalCase {
  const char* name;
  std::vector<std::vector<I8>> ops;
  std::vector<Atom> atoms;
  I8 image_pairs;
};

TEST(CrystalImages, EnergyAndGradientAgainstTheLatticeSum) {
  const std::vector<CrystalCase> cases = {
      // A pair 3 A apart only across the x face of a 20 A cube: an image pair
      // of operator 1 with a lattice shift, not an intra pair.
      {"P1 pair across a face", {identity_op()}, {{0.5, 10, 10, 0.4}, {17.5, 10.6, 10.2, -0.3}}, 1},
      // The screw axis along y: (-x, y + 1/2, -z).
      {"P21 with its translation",
       {identity_op(), {-1, 0, 0, 0, 0, 1, 0, 12, 0, 0, -1, 0}},
       {{1.0, 2.0, 1.5, 0.5}, {2.5, 8.0, -1.0, -0.4}, {-2.0, 13.5, 2.0, 0.2}, {9.0, 3.0, 9.0, -0.1}},
       -1},
  };
  for (const CrystalCase& c : cases) {
    Crystal xtal(20.0, 22.0, 24.0, c.ops);
    atoms(c.atoms);
    terms(false, true);
    const Result r = evaluate();
    EXPECT_EQ(ibnd.NINTRA[1], 0) << c.name;
    if (c.image_pairs >= 0) {
      EXPECT_EQ(ibnd.NIMAGE[1], c.image_pairs) << c.name;
    }
    EXPECT_NE(r.printed.find("symmetry-atom interactions"), std::string::npos) << c.name;
    const R8 want = xtal.lattice_energy();
    EXPECT_NEAR(r.pvdw + r.pele, want, 1e-10 * std::fabs(want)) << c.name;
    EXPECT_NE(want, 0.0) << c.name;
    expect_close(r.g, numeric_gradient([&] { return xtal.lattice_energy(); }), 1e-6, c.name);
    if (c.image_pairs < 0) continue;
    // With the intra terms on too, the pair still is an image pair only.
    terms(true, true);
    nb_mark_all();
    evaluate();
    EXPECT_EQ(ibnd.NINTRA[1], 0) << c.name;
    EXPECT_EQ(ibnd.NIMAGE[1], c.image_pairs) << c.name;
  }
}

TEST(CrystalImages, SpecialPositionDropsTheOwnImageOnlyWithinSpecial) {
  // A two-fold axis along y, (-x, y, -z): an atom on it coincides with its image.
  Crystal xtal(20.0, 22.0, 24.0, {identity_op(), {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0}});
  for (R8 special : {0.1, 0.0}) {
    atoms({{0.0, 5.0, 0.0, 0.0}, {3.0, 5.0, 0.5, 0.0}});
    nbnd.SPECIAL = special;
    terms(false, true);
    evaluate();
    // Operator 2 pairs atom 1 with the image of atom 2 and atom 2 with its
    // own image (6.1 A away); atom 1's own image lies on it.
    EXPECT_EQ(ibnd.NIMAGE[1], special > 0.0 ? 2 : 3) << special;
  }
}

// ---- strict NCS images ---------------------------------------------------------------------

// Strict NCS with the identity and one operator x' = rot x + t.
void strict_ncs(const R8 (&rot)[3][3], const R8 (&t)[3]) {
  ncs3.NCSSTRICT = true;
  ncs2.NCSNREL = 2;
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      ncs1.NCSOP[1][i][j] = i == j ? 1.0 : 0.0;
      ncs1.NCSOP[2][i][j] = rot[i - 1][j - 1];
    }
    ncs1.NCSOP[1][i][4] = 0.0;
    ncs1.NCSOP[2][i][4] = t[i - 1];
  }
}

TEST(NcsImages, EnergyAndGradientOfTheImageList) {
  atoms({{0.0, 0.0, 0.0, 0.3}, {1.5, 0.5, 0.0, -0.3}, {0.5, 2.0, 1.0, 0.2}});
  // Operator 2: a 90-degree turn about z and a shift along x.
  const R8 rot[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  const R8 t[3] = {6.0, 0.5, 0.0};
  strict_ncs(rot, t);
  // Pairs of each atom with the images of itself (half) and of later atoms.
  auto reference = [&] {
    R8 e = 0.0;
    for (I8 i = 1; i <= 3; ++i)
      for (I8 j = i; j <= 3; ++j) {
        const R8 p[3] = {coord.X[j], coord.Y[j], coord.Z[j]};
        R8 d[3];
        for (int r = 0; r < 3; ++r) d[r] = t[r] + rot[r][0] * p[0] + rot[r][1] * p[1] + rot[r][2] * p[2];
        const R8 dx = coord.X[i] - d[0], dy = coord.Y[i] - d[1], dz = coord.Z[i] - d[2];
        e += (i == j ? 0.5 : 1.0) * pair_energy(dx * dx + dy * dy + dz * dz, mtf.CHARGE[i] * mtf.CHARGE[j]);
      }
    return e;
  };
  terms(false, true);
  nbnd.SPECIAL = 0.0;
  const Result r = evaluate();
  EXPECT_NE(r.printed.find(" NCS-atom interactions"), std::string::npos);
  EXPECT_EQ(ibnd.NINTRA[1], 0);  // operator 1 gives intra pairs only, and the intra terms are off
  const R8 want = reference();
  EXPECT_NEAR(r.pvdw + r.pele, want, 1e-10 * std::fabs(want));
  expect_close(r.g, numeric_gradient(reference), 1e-6, "NCS");
}

// ---- search: group tests, atom codes -----------------------------------------------------

// Two groups of two atoms on the x axis: centres at -h and +h, atoms at +-off
// from their centre.
struct SearchCase {
  const char* what;
  bool group_mode;
  R8 h, off;
  I8 code_b;  // atom code of the second group's atoms
  I8 pairs;   // intra pairs found
};

TEST(PairSearch, GroupAndAtomModesAndAtomCodes) {
  const SearchCase cases[] = {
      // Atom mode: centres 12 A apart, but the boxes come within CUTNB, so the
      // inner atoms 8 A apart pair up.
      {"atom mode, inner atoms 8 A apart", false, 6.0, 2.0, 0, 3},
      // Group mode: centres within CUTNB list every atom pair of the groups, whatever the distance.
      {"group mode, centres 8 A apart", true, 4.0, 1.0, 0, 6},
      {"group mode, centres 12 A apart", true, 6.0, 1.0, 0, 2},
      // Atoms outside both selections give nothing, and their group's atoms count 0.
      {"second group in neither selection", false, 6.0, 2.0, 9999, 1},
  };
  for (const SearchCase& c : cases) {
    const R8 h = c.h, off = c.off;
    atoms({{-h - off, 0, 0, 0}, {-h + off, 0, 0, 0}, {h - off, 0, 0, 0}, {h + off, 0, 0, 0}});
    imtf.NGRP = 2;
    imtf.GROUPBASE[1] = 0;
    imtf.GROUPBASE[2] = 2;
    imtf.GROUPBASE[3] = 4;
    pigcodes(1)[2] = pigcodes(1)[3] = c.code_b;
    lbnd.GROUP = c.group_mode ? 1 : 0;
    terms(true, false);
    evaluate();
    EXPECT_EQ(ibnd.NINTRA[1], c.pairs) << c.what;
    const I8* counts = hp<I8>(ibnd.INTRACNT[1].pointer);
    if (c.code_b == 9999) {
      EXPECT_EQ(counts[2], 0);
      EXPECT_EQ(counts[3], 0);
    }
  }
  lbnd.GROUP = 0;
}

// ---- kernels: weights, equal force-shift kernels -------------------------------------------

TEST(Kernels, EachVectorGetsItsWeightsAndTheGradientTheFirstOnes) {
  atoms({{0, 0, 0, 0.5}, {4, 0, 0, -0.5}, {0, 4.5, 0.5, 0.3}});
  terms(true, false);
  const Result unit = evaluate();
  pweight(1, VDW) = 0.5;
  pweight2(1, VDW) = 3.0;
  pweight(1, ELEC) = 2.0;
  pweight2(1, ELEC) = 0.25;
  const Result r = evaluate();
  EXPECT_NEAR(r.vdw, 0.5 * unit.vdw, 1e-14 * std::fabs(unit.vdw));
  EXPECT_NEAR(r.elec, 2.0 * unit.elec, 1e-14 * std::fabs(unit.elec));
  EXPECT_NEAR(dener.EPAIR2[VDW], 3.0 * unit.vdw, 1e-14 * std::fabs(unit.vdw));
  EXPECT_NEAR(dener.EPAIR2[ELEC], 0.25 * unit.elec, 1e-14 * std::fabs(unit.elec));
  // The gradient: the van der Waals part with 0.5, the electrostatic part with 2.
  pweight(1, ELEC) = 0.0;
  const Result v = evaluate();
  pweight(1, VDW) = 0.0;
  pweight(1, ELEC) = 1.0;
  const Result e = evaluate();
  std::vector<R8> want;
  for (std::size_t k = 0; k < r.g.size(); ++k) want.push_back(v.g[k] + 2.0 * e.g[k]);
  expect_close(r.g, want, 1e-13, "weighted gradient");
  // Switching a term off by FLAGs zeroes its first weight only.
  enaccm.QETERM[VDW] = 0;
  pweight(1, VDW) = 0.5;
  const Result off = evaluate();
  EXPECT_EQ(off.vdw, 0.0);
  EXPECT_NEAR(dener.EPAIR2[VDW], 3.0 * unit.vdw, 1e-14 * std::fabs(unit.vdw));
}

TEST(Kernels, ForceShiftKernelsForOneAndFourEqualTheGeneralOne) {
  atoms({{0, 0, 0, 0.5}, {4, 0, 0, -0.5}, {0, 4.5, 0.5, 0.3}, {3, 3, 3, -0.2}});
  terms(true, false);
  evaluate();  // builds the lists
  for (const auto& [b, special] : {std::pair{1.0, NbKernel::fshift1}, std::pair{4.0, NbKernel::fshift4}}) {
    nbnd.BSHFO = b;
    std::vector<R8> e, g[2];
    for (NbKernel k : {special, NbKernel::fshiftb}) {
      for (I8 i = 1; i <= imtf.NATOM; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
      R8 v1 = 0, e1 = 0, v2 = 0, e2 = 0;
      resnb(ibnd.INTRA[1]);
      std::vector<I8> part(8);
      std::vector<R8> work[9];
      for (auto& w : work) w.resize(NB_RECORD * (imtf.NATOM + 1));
      const NbListArgs l{imtf.NATOM, hp<I8>(ibnd.INTRACNT[1].pointer), &ibnd.INTRA[1], mtf.CHARGE, para.LJA,
                         para.LJB, para.LJRMIN, imtf.CHEMIDX, 1.0, 1.0, 1.0, 1.0, false, false, coord.X, coord.Y,
                         coord.Z};
      nbkernel(k, {v1, e1, v2, e2}, l,
               {part.data(), work[0].data(), work[1].data(), work[2].data(), work[3].data(), work[4].data(),
                work[5].data(), work[6].data(), work[7].data(), work[8].data()});
      std::vector<R8>& grad = g[e.size()];
      for (I8 i = 1; i <= imtf.NATOM; ++i) grad.insert(grad.end(), {deriv.DX[i], deriv.DY[i], deriv.DZ[i]});
      e.push_back(e1);
    }
    EXPECT_NEAR(e[0], e[1], 1e-12 * std::fabs(e[1])) << b;
    EXPECT_NE(e[0], 0.0);
    expect_close(g[0], g[1], 1e-12, "force shift");
  }
}

// ---- driver: rebuild policy, violations, fatal options ---------------------------------------

TEST(EnergyDriver, ListsRebuiltOnlyWhenMovedBeyondTolerance) {
  atoms({{0, 0, 0, 0.5}, {4, 0, 0, -0.5}, {0, 4, 0, 0.2}});
  terms(true, false);
  struct Step {
    R8 move;  // of atom 3 along z, from its place at the last search
    R8 tolerance;
    bool searched;
  };
  const Step steps[] = {{0.0, 0.5, true}, {0.4, 0.5, false}, {0.6, 0.5, true}, {5.0, 9999.0, false}};
  R8 base = 0.0;
  for (const Step& s : steps) {
    nbnd.TOLE = s.tolerance;
    coord.Z[3] = base + s.move;
    const Result r = evaluate();
    const bool searched = r.printed.find("intra-atom interactions") != std::string::npos;
    EXPECT_EQ(searched, s.searched) << s.move;
    // A displacement rebuild keeps the exclusions.
    EXPECT_EQ(r.printed.find("generating intra-molecular") != std::string::npos, s.move == 0.0) << s.move;
    if (searched) base = coord.Z[3];
  }
  // Marked by a statement: searched again, exclusions and all.
  nb_mark_slot(1);
  EXPECT_NE(evaluate().printed.find("generating intra-molecular"), std::string::npos);
}

TEST(EnergyDriver, MissingSavedCoordinatesCountAsMoved) {
  atoms({{0, 0, 0, 0.5}, {4, 0, 0, -0.5}});
  terms(true, false);
  evaluate();
  renbnd({.saved_coordinates = 0}, 1);  // as an earlier slot's full rebuild leaves them
  EXPECT_NE(evaluate().printed.find("intra-atom interactions"), std::string::npos);
  EXPECT_NE(ibnd.SAVEX, 0);
}

TEST(EnergyDriver, CloseContactsAreReportedAndPublished) {
  for (R8 d : {1.2, 2.0}) {
    atoms({{0, 0, 0, 0}, {d, 0, 0, 0}});
    terms(true, false);
    const Result r = evaluate();
    const bool close = d < nbnd.WMIN;
    EXPECT_EQ(r.printed.find(" %atoms \"X   -X   -X   -X   \" and \"X   -X   -X   -X   \" only  1.20 A apart") !=
                  std::string::npos,
              close)
        << r.printed;
    EXPECT_EQ(r.printed.find(" NBONDS: found        1 nonbonded violations") != std::string::npos, close);
    bool found = false;
    char type[2];
    R8 value = -1;
    C8 c{};
    std::string w = "$VIOLATIONS";
    wdsub(w, found, type, value, c);
    EXPECT_TRUE(found);
    EXPECT_EQ(value, close ? 1.0 : 0.0);
  }
}

TEST(EnergyDriver, SelfImageFirstPartnerIsHalved) {
  Crystal xtal(20.0, 22.0, 24.0, {identity_op(), {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0}});
  // The atom's own image is 5 A away and is its only partner.
  atoms({{2.5, 3.0, 0.0, 0.4}});
  terms(false, true);
  const Result r = evaluate();
  EXPECT_EQ(ibnd.NIMAGE[1], 1);
  EXPECT_NEAR(r.pvdw + r.pele, 0.5 * pair_energy(25.0, 0.16), 1e-12);
}

// Pair values of slots s and t in all six tables, both orientations.
void set_pair(I8 s, I8 t, R8 a, R8 b, R8 rmin) {
  for (const auto& [x, y] : {std::pair{s, t}, std::pair{t, s}}) {
    para.LJA[ljx(x, y)] = para.LJA14[ljx(x, y)] = a;
    para.LJB[ljx(x, y)] = para.LJB14[ljx(x, y)] = b;
    para.LJRMIN[ljx(x, y)] = para.LJRMIN14[ljx(x, y)] = rmin;
  }
}

// Atom 3 has no chemical-type index, as a failed look-up under a lowered abort
// level leaves it, or slot 3, whose pairs have no van der Waals terms. Slot
// MAXCN, an atom-based slot paired with every other, holds the values that an
// unset index would land on. Both must give the same energies and gradient in
// every kernel: no van der Waals energy, no distance floor and the plain
// electrostatics for atom 3, the other pairs as they are.
TEST(Kernels, AnAtomWithoutTypeIndexIsTheSlotWithoutVanDerWaals) {
  struct Options {
    const char* kernel;
    I8 cdie, shift, shforce, trunc;
    R8 bshfo, repel, rattr;
  };
  const Options cases[] = {
      {"shift", 1, 1, 0, 0, 1.0, 0.0, 0.0}, {"fshift1", 1, 0, 1, 0, 1.0, 0.0, 0.0},
      {"fshift4", 1, 0, 1, 0, 4.0, 0.0, 0.0}, {"fshiftb", 1, 0, 1, 0, 2.0, 0.0, 0.0},
      {"rdie", 0, 0, 0, 0, 1.0, 0.0, 0.0},    {"trunc", 1, 0, 0, 1, 1.0, 0.0, 0.0},
      {"repel", 1, 1, 0, 0, 1.0, 1.0, 0.0},   {"attract", 1, 1, 0, 0, 1.0, 0.9, 1.6},
  };
  for (const Options& o : cases) {
    std::vector<Result> r;
    for (const I8 third : {I8{0}, I8{3}}) {
      atoms({{0, 0, 0, 0.4}, {2.9, 0, 0, -0.3}, {0, 3.1, 0, 0.5}, {2.6, 2.9, 0.8, -0.2}});
      set_pair(1, 2, 4 * 0.14 * std::pow(2.75, 12), 4 * 0.14 * std::pow(2.75, 6), LJ_RMIN * 2.75);
      set_pair(2, 2, 4 * 0.2 * std::pow(2.5, 12), 4 * 0.2 * std::pow(2.5, 6), LJ_RMIN * 2.5);
      for (const I8 s : {I8{1}, I8{2}, I8{3}, MAXCN}) {
        set_pair(3, s, 0.0, 0.0, 0.0);
        if (s != 3) set_pair(MAXCN, s, 4 * 0.5 * std::pow(5.0, 12), 4 * 0.5 * std::pow(5.0, 6), LJ_RMIN * 5.0);
      }
      imtf.CHEMIDX[2] = 2;
      imtf.CHEMIDX[3] = third;
      lbnd.CDIE = o.cdie, lbnd.SHIFT = o.shift, lbnd.SHFORCE = o.shforce, lbnd.TRUNC = o.trunc;
      nbnd.BSHFO = o.bshfo, nbnd.REPEL = o.repel, nbnd.RATTR = o.rattr, nbnd.DEPTH = 1.0;
      terms(true, false);
      r.push_back(evaluate());
    }
    EXPECT_EQ(r[0].vdw, r[1].vdw) << o.kernel;
    EXPECT_EQ(r[0].elec, r[1].elec) << o.kernel;
    EXPECT_EQ(r[0].g, r[1].g) << o.kernel;
    EXPECT_NE(r[1].vdw, 0.0) << o.kernel;  // the other pairs keep theirs
    EXPECT_EQ(r[1].elec == 0.0, o.repel > 0.0) << o.kernel;
  }
}

// The packed walk of the kernel family against its plain walk, on a list
// of every shape a kernel accepts: counts from 0 to 41 (blocks of four and
// tails), partners before and after their atom and repeated, the atom itself
// first or later (the first halved, every one applied after its gradient),
// a chain of short blocks that some atoms' partners straddle; pairs inside
// the distance floor, switched and beyond CTOFNB; with every type set and
// with one atom's unset. Energies and gradient must agree to the bit.
TEST(Kernels, PackedWalkEqualsThePlainWalkBitForBit) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<R8> u(0.0, 1.0);
  std::vector<Atom> v;
  for (int k = 0; k < 150; ++k) v.push_back({11 * u(rng), 11 * u(rng), 11 * u(rng), u(rng) - 0.5});
  const I8 n = static_cast<I8>(v.size()), unset_atom = 7;
  std::vector<I8> counts(n), partners;
  for (I8 i = 1; i <= n; ++i) {
    counts[i - 1] = static_cast<I8>(rng() % 42);
    for (I8 k = 0; k < counts[i - 1]; ++k) {
      I8 j = static_cast<I8>(rng() % n) + 1;
      if ((k == 0 && i % 5 == 0) || (k == 3 && i % 11 == 0)) j = i;
      if (j == i && i == unset_atom) j = i % n + 1;  // no distance floor there, r = 0 has no value
      partners.push_back(j);
    }
  }
  std::vector<R8> start(3 * n);
  for (R8& g : start) g = u(rng) - 0.5;
  const std::pair<NbKernel, R8> family[] = {{NbKernel::shift, 1.0},  {NbKernel::fshift1, 1.0},
                                            {NbKernel::fshift4, 4.0}, {NbKernel::fshiftb, 2.5},
                                            {NbKernel::rdie, 1.0},   {NbKernel::trunc, 1.0}};
  for (const bool unset : {false, true})
    for (const auto& [kernel, bshfo] : family) {
      atoms(v);
      for (I8 s = 1; s <= 3; ++s)
        for (I8 t = s; t <= 3; ++t) {
          const R8 e = 0.05 * static_cast<R8>(s + t), sg = 2.0 + 0.4 * static_cast<R8>(s * t);
          set_pair(s, t, 4 * e * std::pow(sg, 12), 4 * e * std::pow(sg, 6), 1.122462048309373 * sg);
        }
      for (I8 i = 1; i <= n; ++i) imtf.CHEMIDX[i] = 1 + i % 3;
      if (unset) imtf.CHEMIDX[unset_atom] = 0;
      nbnd.BSHFO = bshfo;
      nbnd.INHIBIT = 0.6;
      renbnd({.intra_list = 37}, 1);
      putnb(partners.data(), static_cast<I8>(partners.size()), ibnd.INTRA[1]);
      struct Run {
        R8 acc[4];
        std::vector<R8> g;
      };
      auto evaluate_with = [&](auto kernel_walk) {
        Run r{{0.25, -0.5, 1.0, 2.0}, {}};
        for (I8 i = 1; i <= n; ++i) {
          deriv.DX[i] = start[3 * i - 3];
          deriv.DY[i] = start[3 * i - 2];
          deriv.DZ[i] = start[3 * i - 1];
        }
        std::vector<I8> part(44);
        std::vector<R8> work[9];
        for (auto& w : work) w.resize(NB_RECORD * (n + 1));
        const NbListArgs l{n,       counts.data(), &ibnd.INTRA[1], mtf.CHARGE, para.LJA, para.LJB, para.LJRMIN,
                           imtf.CHEMIDX, 1.0, 0.5,  -0.75,          2.0,        false,    false,    coord.X,
                           coord.Y, coord.Z};
        resnb(ibnd.INTRA[1]);
        kernel_walk(kernel, {r.acc[0], r.acc[1], r.acc[2], r.acc[3]}, l,
                    {part.data(), work[0].data(), work[1].data(), work[2].data(), work[3].data(), work[4].data(),
                     work[5].data(), work[6].data(), work[7].data(), work[8].data()});
        for (I8 i = 1; i <= n; ++i) r.g.insert(r.g.end(), {deriv.DX[i], deriv.DY[i], deriv.DZ[i]});
        return r;
      };
      const Run plain = evaluate_with(nbkernel_plain), packed = evaluate_with(nbkernel);
      const std::string what = std::to_string(static_cast<int>(kernel)) + (unset ? " with an unset type" : "");
      for (int a = 0; a < 4; ++a) EXPECT_EQ(std::bit_cast<I8>(packed.acc[a]), std::bit_cast<I8>(plain.acc[a])) << what;
      for (std::size_t c = 0; c < plain.g.size(); ++c)
        ASSERT_EQ(std::bit_cast<I8>(packed.g[c]), std::bit_cast<I8>(plain.g[c])) << what << " gradient " << c;
      EXPECT_NE(plain.acc[0], 0.25) << what;
      EXPECT_NE(plain.acc[1], -0.5) << what;
    }
}

// Runs an evaluation that must stop the run: its status and output.
std::pair<int, std::string> stopped_evaluation() {
  stop_by_exception(true);
  testing::internal::CaptureStdout();
  int status = 0;
  try {
    enbond(1, 1);
  } catch (const EngineStop& e) {
    status = e.status;
  }
  stop_by_exception(false);
  return {status, testing::internal::GetCapturedStdout()};
}

TEST(EnergyDriver, UnsupportedOptionCombinationsStop) {
  struct Options {
    I8 cdie, shift, shforce;
  };
  // CDIElectric SWITch, RDIElectric SHIFt, RDIElectric SHFOrce.
  for (const Options o : {Options{1, 0, 0}, Options{0, 1, 0}, Options{0, 0, 1}}) {
    atoms({{0, 0, 0, 0.5}, {4, 0, 0, -0.5}});
    terms(true, false);
    lbnd.CDIE = o.cdie;
    lbnd.SHIFT = o.shift;
    lbnd.SHFORCE = o.shforce;
    lbnd.TRUNC = 0;
    const auto [status, out] = stopped_evaluation();
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find(" %ENBOND-ERR: non-bonding option not supported\n"), std::string::npos) << out;
  }
}

TEST(EnergyDriver, MissingTypeParametersListEveryAtomAndStop) {
  atoms({{0, 0, 0, 0}, {4, 0, 0, 0}});
  for (I8 a : {1, 2}) {
    qmtf.QCHEM[a] = 1;
    cmtf.CHEMICAL[a].set("QQ");
  }
  cmtf.NAME[2].set("Y");
  ipara.NNBTYPE = 0;
  lbnd.QLJUPD = 1;
  terms(true, false);
  const auto [status, out] = stopped_evaluation();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find(" %NBUPDA-ERR: missing nonbonded Lennard-Jones parameters %%%%%%%\n"
                     "  ATOM: SEGId=\"X   \",  RESId=\"X   \",  NAME=\"X   \",  CHEMical=\"QQ  \"\n"
                     " %NBUPDA-ERR: missing nonbonded Lennard-Jones parameters %%%%%%%\n"
                     "  ATOM: SEGId=\"X   \",  RESId=\"X   \",  NAME=\"Y   \",  CHEMical=\"QQ  \"\n"
                     " %NBUPDA error encountered: program will be aborted."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("NBONDS"), std::string::npos);  // stopped before any search
}

TEST(EnergyDriver, VerboseParameterListingLooksTheTypesUpFirst) {
  atoms({{0, 0, 0, 0}, {4, 0, 0, 0}});
  ipara.NNBTYPE = 1;
  cpara.NBPARTYPE[1].set("CT");
  for (I8 a : {1, 2}) {
    qmtf.QCHEM[a] = 1;
    imtf.CHEMIDX[a] = 0;
    cmtf.CHEMICAL[a].set("CT");
  }
  lbnd.QLJUPD = 1;
  terms(true, false);
  testing::internal::CaptureStdout();
  parwtr("OUTPUT", "VERBOSE");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(imtf.CHEMIDX[1], 1);
  EXPECT_EQ(imtf.CHEMIDX[2], 1);
  EXPECT_EQ(lbnd.QLJUPD, 0);
}


// ---- grid-of-boxes search against the group-by-group search ----------------------------------

struct Lists {
  std::vector<I8> intracnt, intra, imagecnt, image;
  R8 energy[4];
  std::string printed;
};

std::vector<I8> read_list(NbList& list, const std::vector<I8>& counts) {
  std::vector<I8> out, buf;
  resnb(list);
  for (I8 n : counts) {
    if (n <= 0) continue;
    buf.resize(n);
    if (!getnb(n, buf.data(), list)) break;
    out.insert(out.end(), buf.begin(), buf.end());
  }
  return out;
}

// Every list of slot 1 and the energies, searched with the grid or without.
Lists searched(bool grid) {
  fnb.grid = grid;
  nb_mark_all();
  const Result r = evaluate();
  Lists l{{}, {}, {}, {}, {r.vdw, r.elec, r.pvdw, r.pele}, r.printed};
  if (ibnd.INTRACNT[1].pointer != 0) {
    const I8* c = hp<I8>(ibnd.INTRACNT[1].pointer);
    l.intracnt.assign(c, c + imtf.NATOM);
    l.intra = read_list(ibnd.INTRA[1], l.intracnt);
  }
  if (ibnd.IMAGECNT[1].pointer != 0) {
    const I8* c = hp<I8>(ibnd.IMAGECNT[1].pointer);
    l.imagecnt.assign(c, c + ibnd.IMAGECNT[1].length);
    l.image = read_list(ibnd.IMAGE[1], l.imagecnt);
  }
  fnb.grid = false;
  return l;
}

// Groups of three atoms around random centres in a cube of the given edge.
std::vector<Atom> random_groups(I8 ngroups, R8 edge, unsigned seed) {
  std::vector<Atom> v;
  unsigned s = seed;
  auto u = [&s] {
    s = s * 1103515245u + 12345u;
    return static_cast<R8>((s >> 8) & 0xffffff) / 16777216.0;
  };
  for (I8 g = 0; g < ngroups; ++g) {
    const R8 c[3] = {edge * u(), edge * u(), edge * u()};
    for (int a = 0; a < 3; ++a) v.push_back({c[0] + 2 * u() - 1, c[1] + 2 * u() - 1, c[2] + 2 * u() - 1, u() - 0.5});
  }
  return v;
}

void groups_of_three() {
  imtf.NGRP = imtf.NATOM / 3;
  for (I8 g = 1; g <= imtf.NGRP + 1; ++g) imtf.GROUPBASE[g] = 3 * (g - 1);
}

constexpr const char* BOX_LINE = " BOX: Number of boxes filled ";

// Same pairs in the same order, the same energies to the last digit; the grid
// in use exactly when expected.
void expect_same_lists(const std::string& what, bool grid_expected) {
  const Lists plain = searched(false);
  timer.timer = 2;
  const Lists grid = searched(true);
  timer.timer = 1;
  EXPECT_EQ(plain.intracnt, grid.intracnt) << what;
  EXPECT_EQ(plain.intra, grid.intra) << what;
  EXPECT_EQ(plain.imagecnt, grid.imagecnt) << what;
  EXPECT_EQ(plain.image, grid.image) << what;
  for (int t = 0; t < 4; ++t) EXPECT_EQ(plain.energy[t], grid.energy[t]) << what << " term " << t;
  EXPECT_FALSE(plain.intra.empty() && plain.image.empty()) << what;
  EXPECT_EQ(grid.printed.find(BOX_LINE) != std::string::npos, grid_expected) << what << "\n" << grid.printed;
}

TEST(GridSearch, SameListsAsTheGroupSearch) {
  for (I8 mode : {0, 1}) {
    const std::string m = mode ? " (GROUp)" : " (ATOM)";
    lbnd.GROUP = mode;
    atoms(random_groups(1000, 60.0, 7));
    groups_of_three();
    terms(true, false);
    expect_same_lists("1000 random groups" + m, true);
    // Centres inside a 10 A cube: at most 8 boxes, no grid.
    atoms(random_groups(40, 10.0, 3));
    groups_of_three();
    expect_same_lists("10 A cube" + m, false);
    // Two groups 170 A apart: no occupancy can be met; the search ends without a grid.
    atoms({{0, 0, 0, 0.1}, {1, 0, 0, -0.1}, {0, 1, 0, 0.2}, {170, 0, 0, 0.1}, {171, 0, 0, 0.3}, {170, 1, 0, -0.2}});
    groups_of_three();
    expect_same_lists("two groups 170 A apart" + m, false);
  }
  lbnd.GROUP = 0;
}

TEST(GridSearch, GroupsWithoutCoordinatesTakeNoPart) {
  std::vector<Atom> v = random_groups(600, 45.0, 11);
  for (I8 a = 30; a < 60; ++a) v[a].x = v[a].y = v[a].z = 9999.0;  // groups 11 to 20
  // One far, unset group would stretch the grid if it counted.
  atoms(v);
  groups_of_three();
  terms(true, false);
  expect_same_lists("unset groups", true);
  const I8* counts = hp<I8>(ibnd.INTRACNT[1].pointer);
  for (I8 a = 30; a < 60; ++a) EXPECT_EQ(counts[a], 0) << a;
}

TEST(GridSearch, CrystalAndNcsImagesAsTheGroupSearch) {
  {
    // The screw axis along y in a cell the groups fill.
    Crystal xtal(40.0, 44.0, 48.0, {identity_op(), {-1, 0, 0, 0, 0, 1, 0, 12, 0, 0, -1, 0}});
    atoms(random_groups(800, 40.0, 5));
    groups_of_three();
    terms(true, true);
    expect_same_lists("P21 images", true);
  }
  atoms(random_groups(800, 40.0, 9));
  groups_of_three();
  const R8 rot[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  const R8 t[3] = {45.0, 3.0, 0.0};
  strict_ncs(rot, t);
  terms(true, true);
  expect_same_lists("strict NCS images", true);
}

// Every list of slot 1 from one search, with the intra and image pair counts.
Lists listed(void (*search)(I8, I8)) {
  nb_mark_all();
  testing::internal::CaptureStdout();
  search(1, 1);
  Lists l{{}, {}, {}, {}, {static_cast<R8>(ibnd.NINTRA[1]), static_cast<R8>(ibnd.NIMAGE[1]), 0, 0},
          testing::internal::GetCapturedStdout()};
  const I8* c = hp<I8>(ibnd.INTRACNT[1].pointer);
  l.intracnt.assign(c, c + imtf.NATOM);
  l.intra = read_list(ibnd.INTRA[1], l.intracnt);
  if (ibnd.IMAGECNT[1].pointer != 0) {
    c = hp<I8>(ibnd.IMAGECNT[1].pointer);
    l.imagecnt.assign(c, c + ibnd.IMAGECNT[1].length);
    l.image = read_list(ibnd.IMAGE[1], l.imagecnt);
  }
  return l;
}

// The group test four candidate groups at a time against its plain form, on
// groups of one to four atoms (every count of candidates past a block of
// four), atoms in one selection, the other, both or neither, groups exactly
// CUTNB apart box to box and centre to centre, in ATOM and GROUp mode,
// without images and with crystal and NCS images: the same lists and counts.
TEST(PairSearch, GroupTestFourAtATimeEqualsThePlainOne) {
  std::vector<Atom> v = random_groups(260, 30.0, 13);
  // Groups of two atoms at x 0 and 2, 10.5 and 12.5: boxes exactly 8.5 apart;
  // and at 0 and 2, 8.5 and 10.5: centres exactly 8.5 apart.
  for (const R8 x : {0.0, 2.0, 10.5, 12.5}) v.push_back({x - 40.0, 0.0, 0.0, 0.3});
  for (const R8 x : {0.0, 2.0, 8.5, 10.5}) v.push_back({x - 40.0, 20.0, 0.0, 0.3});
  const I8 codes[] = {0, 1, -1, 0, 9999, 0, 1};
  const R8 rot[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  const R8 t[3] = {31.0, -2.0, 5.0};
  for (const int images : {0, 1, 2})
    for (const I8 mode : {0, 1}) {
      const std::string what = "images " + std::to_string(images) + (mode ? " GROUp" : " ATOM");
      std::unique_ptr<Crystal> xtal;
      const std::vector<I8> screw = {-1, 0, 0, 0, 0, 1, 0, 12, 0, 0, -1, 0};
      if (images == 1) xtal = std::make_unique<Crystal>(30.0, 33.0, 36.0, std::vector{identity_op(), screw});
      atoms(v);
      const I8 ngroups = 260;
      imtf.NGRP = 0;
      for (I8 a = 0; a < 3 * ngroups; a += 1 + static_cast<I8>(imtf.NGRP % 4)) imtf.GROUPBASE[++imtf.NGRP] = a;
      for (I8 a = 3 * ngroups; a < imtf.NATOM; a += 2) imtf.GROUPBASE[++imtf.NGRP] = a;
      imtf.GROUPBASE[imtf.NGRP + 1] = imtf.NATOM;
      for (I8 a = 0; a < 3 * ngroups; ++a) pigcodes(1)[a] = codes[a % 7];
      if (images == 2) strict_ncs(rot, t);
      lbnd.GROUP = mode;
      terms(true, images != 0);
      const Lists four = listed(xpsear), plain = listed(xpsear_plain);
      EXPECT_EQ(four.intracnt, plain.intracnt) << what;
      EXPECT_EQ(four.intra, plain.intra) << what;
      EXPECT_EQ(four.imagecnt, plain.imagecnt) << what;
      EXPECT_EQ(four.image, plain.image) << what;
      EXPECT_EQ(four.energy[0], plain.energy[0]) << what;
      EXPECT_EQ(four.energy[1], plain.energy[1]) << what;
      EXPECT_GT(plain.intra.size(), 1000) << what;
      EXPECT_EQ(plain.image.empty(), images == 0) << what;
      ncs3.NCSSTRICT = false;
      ncs2.NCSNREL = 1;
    }
  lbnd.GROUP = 0;
}

}  // namespace
