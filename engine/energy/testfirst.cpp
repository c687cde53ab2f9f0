// TEST FIRSt: the analytic gradient of the energy driver against central
// finite differences of the total energy.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/arrays.hpp"
#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/energy.hpp"
#include "engine/structure/lookup.hpp"

namespace qvx {

namespace {

// Checks the gradient in deriv against (E(+h) - E(-h)) / 2h, one coordinate of one selected atom
// at a time. testfd takes the work arrays from the heap and hands them to testf2, which reads the
// options, saves the coordinates, evaluates once, differentiates, reports and restores. Each
// energy() call refreshes the shared deriv and dener records, so the analytic gradient is copied
// out before the first displacement.
struct Options {
  R8 step = 0.005;
  R8 tol = 0.0001;
  bool mass = false;
};

// x, y, z and the saved copies are atom-indexed from 1 (x[i] atom i).
struct Work {
  I8 n;
  R8 *x, *y, *z;
  R8 *xs, *ys, *zs;
  // Packed from 0 with X, Y, Z per selected atom and no gaps: with atoms 2 and 5 selected, atom
  // 5's Y is entry 4. finite has the same layout.
  R8* analytic;
  R8* finite;
  // Indexed from 0, unlike the coordinates: flags[i - 1] is 1 when atom i is selected.
  I8* flags;
};

void read_options(Options& o, Work& w, I8& count) {
  run_bare_block("TEST-FIRST>", [&] {
    if (wd4("HELP")) qvxhelp("qvx-test-first");
    else if (wd4("STEP")) nextf("STEP=", o.step);
    else if (wdn("TOL", 3)) nextf("TOLerance=", o.tol);
    else if (wd4("MASS")) nextlo("MASS=", o.mass);
    else if (wd4("SELE")) selcta(w.flags, count, w.x + 1, w.y + 1, w.z + 1, true);
    else return false;
    return true;
  });
}

void restore(const Work& w) { copyco(w.n, w.xs + 1, w.ys + 1, w.zs + 1, w.x + 1, w.y + 1, w.z + 1); }

// Restoring first keeps displacements from adding up, so just one coordinate differs from the
// saved set. The displaced point stays in place on return.
R8 displaced_energy(const Work& w, R8* c, I8 i, R8 d) {
  restore(w);
  c[i] += d;
  energy();
  return dener.ETERM[ENER];
}

void differentiate(const Work& w, const Options& o) {
  I8 m = 0;
  for (I8 i = 1; i <= w.n; ++i) {
    if (w.flags[i - 1] != 1) continue;
    w.analytic[m++] = deriv.DX[i];
    w.analytic[m++] = deriv.DY[i];
    w.analytic[m++] = deriv.DZ[i];
  }
  // Starts over so that finite[m] pairs with analytic[m].
  m = 0;
  for (I8 i = 1; i <= w.n; ++i) {
    if (w.flags[i - 1] != 1) continue;
    for (R8* c : {w.x, w.y, w.z}) {
      const R8 plus = displaced_energy(w, c, i, o.step);
      const R8 minus = displaced_energy(w, c, i, -o.step);
      // Two evaluations per coordinate make six per selected atom; the default step divides by
      // 0.01.
      w.finite[m++] = (plus - minus) / (2.0 * o.step);
    }
  }
}

void report(const Work& w, const Options& o) {
  outln(" TESTFD: Parameters: STEP=" + fF(o.step, 10, 5) + "  MASSweighting=" + (o.mass ? "T" : "F"));
  outln(" TESTFD: The following first derivatives differ by more than TOL=" + fF(o.tol, 12, 6));
  outln("");
  outln("  DIM." + std::string(9, ' ') + "ATOM" + std::string(17, ' ') + "ANALYTIC" + std::string(8, ' ') +
        "FINITE-DIFF" + std::string(5, ' ') + "DEVIATION");
  static const char* const label[3] = {" X", " Y", " Z"};
  I8 m = 0, within = 0;
  for (I8 i = 1; i <= w.n; ++i) {
    if (w.flags[i - 1] != 1) continue;
    Name4 seg, res, resn, name;
    atomid(i, seg, res, resn, name);
    // m advances in the loop header, so entries skipped as within tolerance still count.
    for (int c = 0; c < 3; ++c, ++m) {
      // With TOL 0.0001, 200 against 200.01 passes (0.00005), while 0.5 against 0.5002 is listed
      // (0.0002).
      const R8 a = w.analytic[m], f = w.finite[m];
      // Relative for large gradients, absolute for small ones.
      if (std::fabs(a - f) / std::max(std::fabs(a), 1.0) < o.tol) {
        ++within;
        continue;
      }
      std::string line = " " + fI(i, 4) + label[c] + " (";
      for (const Name4* id : {&seg, &res, &resn, &name}) line.append(" ").append(id->view());
      line += ")" + fF(a, 15, 6) + fF(f, 15, 6) + fF(std::fabs(a - f), 15, 6);
      outln(line);
    }
  }
  outln(" TESTFD: A total of" + fI(within, 6) + " elements were within the tolerance");
}

void testf2(Work& w) {
  Options o;
  I8 count = w.n;
  fill4(w.flags, w.n, 1);
  read_options(o, w, count);
  // An empty selection leaves before any evaluation.
  if (count <= 0) return;
  copyco(w.n, w.x + 1, w.y + 1, w.z + 1, w.xs + 1, w.ys + 1, w.zs + 1);
  energy();
  differentiate(w, o);
  report(w, o);
  restore(w);
  // The table and the gradient left behind belong to the coordinates the
  // statement leaves, not to the last displaced point.
  energy();
}

}  // namespace

void testfd(I8 natom, R8* x, R8* y, R8* z) {
  const I8 n = std::max<I8>(natom, 0);
  const I8 n1 = std::max<I8>(n, 1);  // no empty heap requests
  I8 pa = allhp(ireal8(3 * n1));
  I8 pf = allhp(ireal8(3 * n1));
  I8 px = allhp(ireal8(n1));
  I8 py = allhp(ireal8(n1));
  I8 pz = allhp(ireal8(n1));
  I8 pl = allhp(integ4(n1));
  // The - 1 makes the saved copies count from 1 like x, y and z; the other arrays stay 0-based.
  Work w{n, x, y, z, hp<R8>(px) - 1, hp<R8>(py) - 1, hp<R8>(pz) - 1, hp<R8>(pa), hp<R8>(pf), hp<I8>(pl)};
  testf2(w);
  // Released in reverse order of allocation, each with the size it was requested with.
  frehp(pl, integ4(n1));
  frehp(pz, ireal8(n1));
  frehp(py, ireal8(n1));
  frehp(px, ireal8(n1));
  frehp(pf, ireal8(3 * n1));
  frehp(pa, ireal8(3 * n1));
}

}  // namespace qvx
