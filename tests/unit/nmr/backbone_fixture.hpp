#pragma once
// A peptide backbone for the terms over phi and psi: residues of atoms N, CA,
// CB, C (atom 4(r-1)+1 is N of residue r), built from bond lengths, bond
// angles and the IUPAC torsions phi(r) = C(r-1)-N-CA-C and psi(r) =
// N-CA-C-N(r+1); omega is trans. phi of the first residue turns C(0), which
// does not exist, so it only fixes CB's side.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace qvx_test {

struct Point {
  double x, y, z;
};

// d with |cd| = length, angle bcd and torsion abcd (degrees).
inline Point place_after(Point a, Point b, Point c, double length, double angle, double torsion) {
  constexpr double DEG = 3.14159265358979323846 / 180.0;
  const auto sub = [](Point p, Point q) { return Point{p.x - q.x, p.y - q.y, p.z - q.z}; };
  const auto cross = [](Point p, Point q) {
    return Point{p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x};
  };
  const auto unit = [](Point p) {
    const double n = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    return Point{p.x / n, p.y / n, p.z / n};
  };
  const Point bc = unit(sub(c, b)), n = unit(cross(sub(b, a), bc)), m = cross(n, bc);
  const double dx = -length * std::cos(angle * DEG), dy = length * std::sin(angle * DEG) * std::cos(torsion * DEG),
               dz = length * std::sin(angle * DEG) * std::sin(torsion * DEG);
  return {c.x + dx * bc.x + dy * m.x + dz * n.x, c.y + dx * bc.y + dy * m.y + dz * n.y,
          c.z + dx * bc.z + dy * m.z + dz * n.z};
}

inline qvx::I8 atom_of(qvx::I8 r, const char* name) {
  const std::string s(name);
  const qvx::I8 k = s == "N" ? 1 : s == "CA" ? 2 : s == "CB" ? 3 : 4;
  return 4 * (r - 1) + k;
}

// The coordinates of a backbone with these torsions (one of each per residue).
inline void set_backbone(const std::vector<double>& phi, const std::vector<double>& psi, double ncac = 111.0) {
  using qvx::coord;
  const std::size_t n = phi.size();
  std::vector<Point> p(4 * n);
  const auto N = [&](std::size_t r) -> Point& { return p[4 * r]; };
  const auto CA = [&](std::size_t r) -> Point& { return p[4 * r + 1]; };
  const auto CB = [&](std::size_t r) -> Point& { return p[4 * r + 2]; };
  const auto C = [&](std::size_t r) -> Point& { return p[4 * r + 3]; };
  N(0) = {0.0, 0.0, 0.0};
  CA(0) = {1.46, 0.0, 0.0};
  const Point before = {-0.5, 1.0, 0.3};  // C(0)
  C(0) = place_after(before, N(0), CA(0), 1.52, ncac, phi[0]);
  for (std::size_t r = 0; r < n; ++r) {
    CB(r) = place_after(C(r), N(r), CA(r), 1.53, 110.0, -122.0);
    if (r + 1 == n) break;
    N(r + 1) = place_after(N(r), CA(r), C(r), 1.33, 116.0, psi[r]);
    CA(r + 1) = place_after(CA(r), C(r), N(r + 1), 1.46, 122.0, 180.0);
    C(r + 1) = place_after(C(r), N(r + 1), CA(r + 1), 1.52, ncac, phi[r + 1]);
  }
  for (std::size_t i = 0; i < p.size(); ++i) {
    coord.X[i + 1] = p[i].x;
    coord.Y[i + 1] = p[i].y;
    coord.Z[i + 1] = p[i].z;
  }
}

// A new structure of that many residues, every phi at -60 and psi at -45.
inline void build_backbone(qvx::I8 residues) {
  using namespace qvx;
  mtfres();
  static const char* const names[] = {"N", "CA", "CB", "C"};
  const I8 n = 4 * residues;
  for (I8 i = 1; i <= n; ++i) {
    cmtf.SEGID[i].set("A");
    cmtf.RESID[i].set(std::to_string((i - 1) / 4 + 1));
    cmtf.RESNAME[i].set("ALA");
    cmtf.NAME[i].set(names[(i - 1) % 4]);
  }
  imtf.NATOM = n;
  atmini(1, n);
  set_backbone(std::vector<double>(static_cast<std::size_t>(residues), -60.0),
               std::vector<double>(static_cast<std::size_t>(residues), -45.0));
  for (I8 i = 0; i <= n; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
}

// The selections of atoms (residue, name), one line.
inline std::string selections(const std::vector<std::pair<qvx::I8, const char*>>& atoms) {
  std::string s;
  for (const auto& [r, name] : atoms) s += " (resid " + std::to_string(r) + " and name " + name + ")";
  return s + "\n";
}

// phi and psi of residue r (2 .. n-1) as selections.
inline std::string phi_psi(qvx::I8 r) {
  return selections({{r - 1, "C"}, {r, "N"}, {r, "CA"}, {r, "C"}}) +
         selections({{r, "N"}, {r, "CA"}, {r, "C"}, {r + 1, "N"}});
}

// A four-residue backbone for a block's statements, with reported errors
// returning so that their effects can be checked.
class BackboneBlockTest : public testing::Test {
 protected:
  void SetUp() override {
    feed("");
    qvx::timer.bomlev = -6;
    qvx::timer.wrnlev = 5;
    build_backbone(4);
  }
  void TearDown() override { qvx::timer.bomlev = 0; }
  // Runs the block reader on text with its END and returns what it printed.
  static std::string read_block(void (*reader)(), const std::string& text) {
    feed(text + "\nEND\n");
    testing::internal::CaptureStdout();
    reader();
    return testing::internal::GetCapturedStdout();
  }
};

}  // namespace qvx_test
