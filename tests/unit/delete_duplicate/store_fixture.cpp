/*
 * Fills the global store with a fixed structure whose numbers follow from the index of the atom or
 * entry, and turns its connectivity into one line of text that a test can compare after a
 * statement has run. StoreTest builds the structure before each test, run passes words to a
 * statement handler that works on the store, and summary reads back what is there. The store's
 * arrays are used from index 1, so the loops here start at 1.
 */
#include "store_fixture.hpp"

#include "engine/core/records.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace qvx_test {

using namespace qvx;

namespace {

// Coordinates, charges and restraint values scale with i, so a value found in another slot tells
// which atom it came from. The integer division gives residues 1 1 2 2 3 3 for atoms 1 to 6.
void set_atom(I8 i) {
  const std::string n = std::to_string(i);
  cmtf.NAME[i] = Name4("C" + n);
  cmtf.SEGID[i] = Name4("A");
  cmtf.RESID[i] = Name4(std::to_string((i + 1) / 2));
  cmtf.RESNAME[i] = Name4("RES");
  cmtf.CHEMICAL[i] = Name4("T" + n);
  cmtf.ALTID[i] = static_cast<char>('a' + i);
  imtf.CHEMIDX[i] = 100 + i;
  imtf.FIXED[i] = i % 2;
  qmtf.QCHEM[i] = i % 2;
  mtf.MASS[i] = 12.0 + i;
  mtf.CHARGE[i] = 0.1 * i;
  const R8 v = static_cast<R8>(i);
  coord.X[i] = v, coord.Y[i] = 10 * v, coord.Z[i] = 100 * v, coord.B[i] = 2 * v, coord.Q[i] = 0.5 * v;
  coordc.XCOMP[i] = -v, coordc.YCOMP[i] = -10 * v, coordc.ZCOMP[i] = -100 * v, coordc.BCOMP[i] = -2 * v;
  coordc.QCOMP[i] = -0.5 * v;
  deriv.DX[i] = 0.1 * v, deriv.DY[i] = 0.2 * v, deriv.DZ[i] = 0.3 * v;
  deriv.VX[i] = 0.4 * v, deriv.VY[i] = 0.5 * v, deriv.VZ[i] = 0.6 * v;
  cnstd.HARMONIC[i] = 3 * v, cnstd.ZHARMONIC[i] = 4 * v, cnstd.FBETA[i] = 5 * v, cnstd.RMSD[i] = 6 * v;
  cnstd.REFX[i] = 7 * v, cnstd.REFY[i] = 8 * v, cnstd.REFZ[i] = 9 * v;
}

// Joins column e of each array with dashes, so bond 1 reads "1-2". With n = 0 only the tag is
// left.
std::string list(const char* tag, I8 n, std::initializer_list<const I8*> cols) {
  std::string s = std::string(" | ") + tag;
  for (I8 e = 1; e <= n; ++e) {
    std::string entry;
    for (const I8* c : cols) entry += (entry.empty() ? "" : "-") + std::to_string(c[e]);
    s += " " + entry;
  }
  return s;
}

}  // namespace

void six_atoms() {
  mtfres();
  imtf.NATOM = 6;
  for (I8 i = 1; i <= 6; ++i) set_atom(i);
  imtf.NBOND = 5;
  for (I8 e = 1; e <= 5; ++e) {
    imtf.BOND1[e] = e, imtf.BOND2[e] = e + 1;
    mtf.BONDEQ[e] = 1.0 + e, mtf.BONDFC[e] = 100.0 * e;
    qmtf.QBONDEQ[e] = e % 2, qmtf.QBONDFC[e] = 1 - e % 2;
  }
  imtf.NTHETA = 2;
  for (I8 e = 1; e <= 2; ++e) {
    // First atom of the angle: 1 for e = 1 and 4 for e = 2, so the two angles share no atom.
    const I8 a = 3 * e - 2;
    imtf.ANGL1[e] = a, imtf.ANGL2[e] = a + 1, imtf.ANGL3[e] = a + 2;
    mtf.ANGLEQ[e] = 1.5 * e, mtf.ANGLFC[e] = 50.0 * e, mtf.UBEQ[e] = 2.5 * e, mtf.UBFC[e] = 7.0 * e;
    qmtf.QANGLEQ[e] = 0, qmtf.QANGLFC[e] = 1, qmtf.QUBEQ[e] = e % 2, qmtf.QUBFC[e] = 0;
  }
  imtf.NPHI = 1;
  imtf.DIHE1[1] = 1, imtf.DIHE2[1] = 2, imtf.DIHE3[1] = 3, imtf.DIHE4[1] = 4;
  imtf.DIHEPER[1] = 3, mtf.DIHEPH[1] = 180.0, mtf.DIHEFC[1] = 1.25;
  qmtf.QDIHEPH[1] = 0, qmtf.QDIHEFC[1] = 1, qmtf.QDIHEPER[1] = 0;
  imtf.NIMPHI = 1;
  imtf.IMPR1[1] = 3, imtf.IMPR2[1] = 4, imtf.IMPR3[1] = 5, imtf.IMPR4[1] = 6;
  imtf.IMPRPER[1] = 2, mtf.IMPRPH[1] = 90.0, mtf.IMPRFC[1] = 4.5;
  qmtf.QIMPRPH[1] = 1, qmtf.QIMPRFC[1] = 0, qmtf.QIMPRPER[1] = 0;
  // iblo[i] is the last position in inb of atom i's partners, which start after iblo[i - 1]. Atom
  // 3 has positions 2 to 3, partners 5 and 1; atom 2 repeats the end 1 and so has none. Slot 0 of
  // inb is padding.
  const I8 inb[] = {0, 3, 5, 1, 6}, iblo[] = {0, 1, 1, 3, 3, 4, 4};
  imtf.NNB = 4;
  for (I8 k = 1; k <= 4; ++k) imtf.inb[k] = inb[k];
  for (I8 i = 1; i <= 6; ++i) imtf.iblo[i] = iblo[i];
  imtf.NGRP = 3;
  // One entry more than there are groups: 0 2 4 6. Group g holds atoms GROUPBASE[g] + 1 to
  // GROUPBASE[g + 1], so the last entry closes group 3.
  for (I8 g = 1; g <= 4; ++g) imtf.GROUPBASE[g] = 2 * (g - 1);
}

std::string summary() {
  std::string s;
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    s += (i > 1 ? " " : "") + std::string(cmtf.SEGID[i].trimmed()) + "/" + std::string(cmtf.RESID[i].trimmed()) +
         "/" + std::string(cmtf.NAME[i].trimmed());
  s += list("b", imtf.NBOND, {imtf.BOND1, imtf.BOND2});
  s += list("a", imtf.NTHETA, {imtf.ANGL1, imtf.ANGL2, imtf.ANGL3});
  s += list("d", imtf.NPHI, {imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4});
  s += list("i", imtf.NIMPHI, {imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4});
  s += " | x";
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    // Equal ends mean no partners. For atom 1 this reads iblo[0], which has to be 0.
    if (imtf.iblo[i] == imtf.iblo[i - 1]) continue;
    s += " " + std::to_string(i) + ":";
    for (I8 e = imtf.iblo[i - 1] + 1; e <= imtf.iblo[i]; ++e)
      s += (e > imtf.iblo[i - 1] + 1 ? "," : "") + std::to_string(imtf.inb[e]);
  }
  s += " | g";
  for (I8 g = 1; g <= imtf.NGRP + 1; ++g) s += " " + std::to_string(imtf.GROUPBASE[g]);
  return s;
}

std::string run(void (*handler)(), const std::string& text) {
  feed(text);
  // Capture starts after feed, so the returned text covers the handler alone.
  testing::internal::CaptureStdout();
  handler();
  return testing::internal::GetCapturedStdout();
}

void StoreTest::SetUp() {
  timer.wrnlev = 5;
  timer.bomlev = 0;
  six_atoms();
}

void StoreTest::TearDown() {
  timer.wrnlev = 5;
  timer.bomlev = 0;
  // The store is global, so the structure would otherwise carry over into the next test.
  mtfres();
}

}  // namespace qvx_test
