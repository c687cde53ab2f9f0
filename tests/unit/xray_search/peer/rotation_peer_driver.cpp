// Clusters one set of rotation peaks and prints the two listings. Input:
//   a b c alpha beta gamma        the cell
//   MODE SELF EPSILON t1min t1max t2min t2max t3min t3max
//   NOPS, then NOPS operator texts such as (-X,Y,-Z), one a line
//   NPEAK, then NPEAK lines t1 t2 t3 rf
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "engine/app/main_program.hpp"
#include "engine/structure/cell.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/symmetry.hpp"
#include "engine/xray/search/rotation_cluster.hpp"

int main() {
  qvx::engine_reset();
  qvx::R8 cell[9] = {}, xrtr[9], xrintr[9], volume = 0;
  for (int i = 0; i < 6; ++i) std::cin >> cell[i];
  std::string mode;
  int self = 0;
  qvx::R8 eps = 0;
  qvx::RotationLimits l;
  std::cin >> mode >> self >> eps >> l.t1min >> l.t1max >> l.t2min >> l.t2max >> l.t3min >> l.t3max;
  if (!std::cin || !qvx::xrfrac_calc(cell, xrtr, xrintr, volume)) return 2;
  static qvx::I8 ops[qvx::XRMSYM][3][4], inv[qvx::XRMSYM][3][3];
  qvx::I8 count = 0;
  qvx::initsym(ops, inv, count);
  int nops = 0;
  std::cin >> nops;
  for (int i = 0; i < nops; ++i) {
    std::string text;
    std::cin >> text;
    qvx::xrsypa(text, qvx::XRMSYM, count, ops, inv, qvx::SYMBASE);
  }
  long npeak = 0;
  std::cin >> npeak;
  std::vector<qvx::R8> t1(npeak), t2(npeak), t3(npeak), rf(npeak);
  for (long i = 0; i < npeak; ++i) {
    std::cin >> t1[i] >> t2[i] >> t3[i] >> rf[i];
    rf[i] = -rf[i];
  }
  if (!std::cin || count != nops + 1) return 2;
  const qvx::RotationPeaks peaks{npeak, t1.data(), t2.data(), t3.data(), rf.data()};
  const qvx::RotationSymmetry sym{count, ops, xrintr, xrtr};
  qvx::rfclus(0, eps, peaks, npeak, mode, false, self != 0, l, "", 0, sym);
  std::fflush(stdout);
  return 0;
}
