/*
 * Writes a small structure straight into the global store and runs one selection against it.
 * build() resets the store before it fills the atoms, so build_peptide() calls it first and then
 * adds bonds, groups, coordinates and alternate ids. select() takes the number of atoms from the
 * NATOM that build() left.
 */
#include "selection_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace qvx_test {

using namespace qvx;

void build(std::initializer_list<AtomSpec> list) {
  mtfres();
  I8 n = 0;
  for (const AtomSpec& a : list) {
    ++n;
    cmtf.SEGID[n].set(a.segid);
    cmtf.RESID[n].set(a.resid);
    cmtf.RESNAME[n].set(a.resname);
    cmtf.NAME[n].set(a.name);
    cmtf.CHEMICAL[n].set(a.chem);
    mtf.MASS[n] = a.mass;
  }
  imtf.NATOM = n;
  atmini(1, n);
}

void build_peptide() {
  build({{"A", "1", "ALA", "N", "NH1", 14.007},  {"A", "1", "ALA", "CA", "CH1E", 12.011},
         {"A", "1", "ALA", "HA", "HA", 1.008},   {"A", "1", "ALA", "CB", "CH3E", 12.011},
         {"A", "1", "ALA", "C", "C", 12.011},    {"A", "2", "GLY", "N", "NH1", 14.007},
         {"A", "2", "GLY", "CA", "CH2E", 12.011}, {"A", "2", "GLY", "C", "C", 12.011},
         {"B", "1", "ALA", "N", "NH1", 14.007},  {"B", "1", "ALA", "CA", "CH1E", 12.011},
         {"B", "1", "ALA", "H", "H", 1.008},     {"A", "1", "ALA", "O", "O", 15.999}});
  const I8 bonds[][2] = {{1, 2}, {2, 3}, {2, 4}, {2, 5}, {5, 6}, {6, 7}, {7, 8}, {9, 10}, {9, 11}, {5, 12}};
  imtf.NBOND = 0;
  for (const auto& b : bonds) {
    ++imtf.NBOND;
    imtf.BOND1[imtf.NBOND] = b[0];
    imtf.BOND2[imtf.NBOND] = b[1];
  }
  // Group g covers atoms base[g-1]+1 to base[g], so group 2 holds atoms 6 to 8. Four groups need
  // five entries, the last one closing group 4.
  const I8 base[] = {0, 5, 8, 11, 12};
  imtf.NGRP = 4;
  for (I8 g = 0; g <= 4; ++g) imtf.GROUPBASE[g + 1] = base[g];
  for (I8 i = 1; i <= 8; ++i) {
    coord.X[i] = static_cast<R8>(i);
    coord.Y[i] = 0.0;
    coord.Z[i] = -1.0;
  }
  cmtf.ALTID[4] = 'A';
  cmtf.ALTID[12] = 'B';
}

Selected select(const std::string& text, std::vector<I8> incoming) {
  feed(text + "\nNEXT\n");
  timer.bomlev = -6;
  timer.wrnlev = 5;
  Selected s;
  // selcta gets a bare pointer without a length, so a vector passed in must hold one flag per
  // atom.
  s.flags = incoming.empty() ? std::vector<I8>(static_cast<std::size_t>(imtf.NATOM), 0) : incoming;
  testing::internal::CaptureStdout();
  selcta(s.flags.data(), s.count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  // Read while output is still captured, so anything printed by reading this word lands in s.out
  // too.
  nextwd("T>");
  s.out = testing::internal::GetCapturedStdout();
  s.next = std::string(curwd());
  timer.bomlev = 0;
  return s;
}

std::vector<I8> atoms(const std::vector<I8>& flags) {
  std::vector<I8> out;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] == 1) out.push_back(static_cast<I8>(i + 1));
  }
  return out;
}

}  // namespace qvx_test
