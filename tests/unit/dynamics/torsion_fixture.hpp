#pragma once
// Molecules for the torsion tests: atoms, bonds and dihedrals loaded into the
// structure store, and the preparation of a new torsion topology on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/dynamics/torsion.hpp"
#include "engine/structure/store.hpp"

namespace tor_fixture {

using namespace qvx;

struct Dihedral {
  I8 a, b, c, d;
  R8 fc;
};

// A molecule of the fixtures: bonds, dihedrals and impropers with their
// energy constants, fixed atoms.
struct Mol {
  I8 natom = 0;
  std::vector<std::pair<I8, I8>> bonds;
  std::vector<Dihedral> dihedrals, impropers;
  std::vector<I8> fixed;
};

inline void load(const Mol& m) {
  imtf.NATOM = m.natom;
  for (I8 i = 1; i <= m.natom; ++i) {
    imtf.FIXED[i] = 0;
    mtf.MASS[i] = 12.0;
    cmtf.SEGID[i].set("A");
    cmtf.RESID[i].set("1");
    cmtf.RESNAME[i].set("MOL");
    cmtf.NAME[i].set("C" + std::to_string(i));
  }
  for (I8 i : m.fixed) imtf.FIXED[i] = 1;
  imtf.NBOND = static_cast<I8>(m.bonds.size());
  for (I8 b = 1; b <= imtf.NBOND; ++b) {
    imtf.BOND1[b] = m.bonds[static_cast<std::size_t>(b - 1)].first;
    imtf.BOND2[b] = m.bonds[static_cast<std::size_t>(b - 1)].second;
  }
  imtf.NPHI = static_cast<I8>(m.dihedrals.size());
  for (I8 p = 1; p <= imtf.NPHI; ++p) {
    const Dihedral& d = m.dihedrals[static_cast<std::size_t>(p - 1)];
    imtf.DIHE1[p] = d.a, imtf.DIHE2[p] = d.b, imtf.DIHE3[p] = d.c, imtf.DIHE4[p] = d.d;
    mtf.DIHEFC[p] = d.fc;
  }
  imtf.NIMPHI = static_cast<I8>(m.impropers.size());
  for (I8 p = 1; p <= imtf.NIMPHI; ++p) {
    const Dihedral& d = m.impropers[static_cast<std::size_t>(p - 1)];
    imtf.IMPR1[p] = d.a, imtf.IMPR2[p] = d.b, imtf.IMPR3[p] = d.c, imtf.IMPR4[p] = d.d;
    mtf.IMPRFC[p] = d.fc;
  }
}

// Atoms 1..n in a chain; the dihedral around each inner bond is soft (1.0)
// when the bond is listed in `soft`, else stiff (200.0).
inline Mol line(I8 n, std::vector<std::pair<I8, I8>> soft, I8 first = 1) {
  Mol m;
  m.natom = first + n - 1;
  for (I8 i = first; i < first + n - 1; ++i) m.bonds.push_back({i, i + 1});
  for (I8 i = first; i + 3 < first + n; ++i) {
    const bool s = std::find(soft.begin(), soft.end(), std::pair<I8, I8>{i + 1, i + 2}) != soft.end();
    m.dihedrals.push_back({i, i + 1, i + 2, i + 3, s ? 1.0 : 200.0});
  }
  return m;
}

// Five ring carbons 1..5, each with a hydrogen 6..10; ring dihedrals of the
// given energy constant.
inline Mol ring(R8 fc) {
  Mol m;
  m.natom = 10;
  for (I8 i = 1; i <= 5; ++i) m.bonds.push_back({i, i % 5 + 1});
  for (I8 i = 1; i <= 5; ++i) m.bonds.push_back({i, i + 5});
  for (I8 i = 1; i <= 5; ++i) m.dihedrals.push_back({i, i % 5 + 1, (i + 1) % 5 + 1, (i + 2) % 5 + 1, fc});
  return m;
}

inline Mol join(Mol a, const Mol& b) {
  a.natom = std::max(a.natom, b.natom);
  a.bonds.insert(a.bonds.end(), b.bonds.begin(), b.bonds.end());
  a.dihedrals.insert(a.dihedrals.end(), b.dihedrals.begin(), b.dihedrals.end());
  return a;
}

inline std::vector<std::vector<I8>> groups() {
  std::vector<std::vector<I8>> g;
  for (I8 m = 1; m <= idtorsn.tor_group_count; ++m) {
    g.emplace_back();
    for (I8 p = tor_group_first(m) + 1; p <= tor_group_first(m) + tor_group_size(m); ++p)
      g.back().push_back(tor_group_atom(p));
  }
  return g;
}

inline std::vector<std::vector<I8>> chains(I8 t) {
  std::vector<std::vector<I8>> out;
  for (I8 c = 1; c <= tor_chain_count(t); ++c) {
    out.emplace_back();
    for (I8 l = 1; l <= tor_chain_length(t, c); ++l) out.back().push_back(tor_link_group(t, c, l));
  }
  return out;
}

// Preparation of a new topology; `adjust` plays the Torsion Topology block.
struct Prepared {
  std::string out;
  int status = 0;  // exit status of a fatal stop, else 0
  bool built = false;
  TorInput in;
};
template <class F>
Prepared prepare(const Mol& m, F adjust) {
  load(m);
  Prepared r;
  tor_new_topology(r.in);
  adjust(r.in);
  stop_by_exception(true);
  testing::internal::CaptureStdout();
  try {
    r.built = torprep(r.in);
  } catch (const EngineStop& e) {
    r.status = e.status;
  }
  stop_by_exception(false);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}
inline Prepared prepare(const Mol& m) {
  return prepare(m, [](TorInput&) {});
}

}  // namespace tor_fixture
