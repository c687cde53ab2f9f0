/*
 * Builds small structures straight into the engine's global records and drives the engine on them.
 * Call order matters: atoms() resets the structure and switches the energy terms off, so bonds,
 * angles, dihedrals and terms_on() come after it, and keep_bounds() sizes its matrix from the atom
 * count then in force. run() feeds statement text to the engine, and its loop calls dispatch() to
 * find the handlers.
 */
#include "tests/unit/distgeom/fixture.hpp"

#include "engine/core/module.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/records.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace dg_test {

using namespace qvx;

void atoms(I8 n) {
  mtfres();
  for (I8 i = 1; i <= n; ++i) {
    cmtf.SEGID[i].set("A");
    cmtf.RESID[i].set(std::to_string(i));
    cmtf.RESNAME[i].set("RES");
    cmtf.NAME[i].set("C" + std::to_string(i));
  }
  imtf.NATOM = n;
  atmini(1, n);
  for (I8 i = 1; i <= n; ++i) {
    coord.X[i] = cnstd.REFX[i] = 1.5 * static_cast<R8>(i);
    coord.Y[i] = coord.Z[i] = cnstd.REFY[i] = cnstd.REFZ[i] = 0.0;
  }
  for (I8 k = 1; k <= NTERM; ++k) enaccm.QETERM[k] = 0;
}

void bond(I8 i, I8 j, R8 length) {
  const I8 k = ++imtf.NBOND;
  imtf.BOND1[k] = i, imtf.BOND2[k] = j;
  mtf.BONDEQ[k] = length, mtf.BONDFC[k] = 300.0;
  qmtf.QBONDEQ[k] = qmtf.QBONDFC[k] = 0;
}

void angle(I8 i, I8 j, I8 k, R8 degrees) {
  const I8 a = ++imtf.NTHETA;
  imtf.ANGL1[a] = i, imtf.ANGL2[a] = j, imtf.ANGL3[a] = k;
  mtf.ANGLEQ[a] = degrees * 0.017453292519943334, mtf.ANGLFC[a] = 50.0;
  qmtf.QANGLEQ[a] = qmtf.QANGLFC[a] = qmtf.QUBEQ[a] = qmtf.QUBFC[a] = 0;
}

void dihedral(I8 i, I8 j, I8 k, I8 l, R8 degrees, I8 period) {
  const I8 p = ++imtf.NPHI;
  imtf.DIHE1[p] = i, imtf.DIHE2[p] = j, imtf.DIHE3[p] = k, imtf.DIHE4[p] = l;
  mtf.DIHEPH[p] = degrees * 0.017453292519943334, mtf.DIHEFC[p] = 1.0, imtf.DIHEPER[p] = period;
  qmtf.QDIHEPH[p] = qmtf.QDIHEFC[p] = qmtf.QDIHEPER[p] = 0;
}

void terms_on(std::initializer_list<I8> slots) {
  for (const I8 s : slots) enaccm.QETERM[s] = 1;
}

void keep_bounds(R8 lower, R8 upper) {
  const I8 n = imtf.NATOM;
  dgresz(0);
  // One n by n matrix holds both bounds of a pair: for i < j the upper one sits at (i, j) and the
  // lower one at (j, i).
  dgresz(n * n);
  const DgBounds b = dg_stored_bounds();
  b.fresh();
  for (I8 i = 1; i <= n; ++i)
    for (I8 j = i + 1; j <= n; ++j) b.set_upper(i, j, upper), b.set_lower(i, j, lower);
}

namespace {
// Runs the first installed statement whose key matches the current word and that has a handler;
// entries without one are passed over. False tells the loop that no statement took the word.
bool dispatch() {
  for (const Module* m : installed_modules())
    for (const Statement& s : m->statements)
      if (wdn(s.key, s.n) && s.handler != nullptr) {
        s.handler();
        return true;
      }
  return false;
}
}  // namespace

std::string run(const std::string& text) {
  qvx_test::feed(text + "\nSTOP\n");  // STOP: no end-of-input report
  return qvx_test::statement_loop(dispatch, nullptr);
}

}  // namespace dg_test
