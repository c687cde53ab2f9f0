// The COLLapse statement and the COLL energy term.
#include "engine/nmr/collapse.hpp"

#include <algorithm>
#include <cmath>

#include "engine/core/arrays.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

Rclp rclp;
Iclp iclp;

namespace {

constexpr std::string_view P = "COLLAPSE>";

void help() {
  const I8 unit = dispunit();
  for (std::string_view line : {"COLLapse <collapse-statement> END ", "<COLLapse-statement>:== ",
                                "   FORCe <real> | sets the force constant (default 1.0)",
                                "   TARGet <real> | sets the target radius of gyration", "      | (default 1.0)",
                                "   SELEction <sel> | selects the atoms which are to be",
                                "      | used to determine Rgyr and which get the forces",
                                "      | (default: no atoms selected) "})
    unitln(unit, ffmt("(8X,A)", {line}));
}

// The list is made anew for the structure of the moment, so that it always
// has room for every atom that a selection can name.
void selection() {
  const I8 n = std::max<I8>(imtf.NATOM, 1);
  // The block is replaced only when the atom count has changed. It is freed with the size it was
  // allocated with, so list and size must change together.
  if (iclp.size != n) {
    if (iclp.list != 0) frehp(iclp.list, integ4(iclp.size));
    iclp.list = allhp(integ4(n));
    iclp.size = n;
  }
  I8* list = hp<I8>(iclp.list);
  std::fill_n(list, n, I8{0});
  I8 count = 0;
  selcta(list, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  // Packs the selection in place, so that the first count elements hold the atom numbers that
  // ecollapse2 uses as indices.
  makind(list, imtf.NATOM, count);
  iclp.count = count;
}

}  // namespace

void collapseinit() {
  rclp.force = 1.0;
  rclp.target = 1.0;
  // The heap pointer is zeroed, not freed, so a list that still exists would be lost here.
  iclp.list = iclp.count = iclp.size = 0;
}

void readcollapse() {
  run_block(P, [&] {
    if (wd4("HELP")) help();
    else if (wd4("FORC")) nextf("force constant =", rclp.force);
    else if (wd4("TARG")) nextf("target radius of gyration", rclp.target);
    else if (wd4("SELE")) selection();
    else return false;
    return true;
  });
}

void ecollapse2(R8& e, I8 n, const I8* list) {
  const R8 k = rclp.force, t = rclp.target;
  // No atoms count as a radius of 0, which leaves a constant energy and no forces: the defaults k
  // = 1 and t = 1 give 1.0. Returning here also avoids dividing by n and reading a list that may
  // be null.
  if (n == 0) {
    e = k * t * t;
    return;
  }
  const R8 *x = coord.X, *y = coord.Y, *z = coord.Z;
  R8 cx = 0.0, cy = 0.0, cz = 0.0;
  for (I8 m = 0; m < n; ++m) {
    const I8 a = list[m];
    cx += x[a], cy += y[a], cz += z[a];
  }
  // The centre is the plain mean of the positions; masses do not enter.
  const R8 inv = 1.0 / static_cast<R8>(n);
  cx *= inv, cy *= inv, cz *= inv;
  R8 s = 0.0;
  for (I8 m = 0; m < n; ++m) {
    const I8 a = list[m];
    const R8 dx = x[a] - cx, dy = y[a] - cy, dz = z[a] - cz;
    s += dx * dx + dy * dy + dz * dz;
  }
  // Rg is sqrt(s / n). Two atoms at x = 0 and x = 4 have centre 2, s = 8 and Rg = 2, so k = 1 and
  // t = 1 give e = 1.
  const R8 rn = std::sqrt(static_cast<R8>(n));
  const R8 rg = std::sqrt(s) / rn;
  e = k * (rg - t) * (rg - t);
  // Coinciding atoms have no direction to move apart or together in.
  if (s <= 0.0) return;
  // The derivative of Rg by a coordinate is its offset from the centre over n * Rg, and n * Rg
  // equals sqrt(n * s). The two atoms above give g = 2 / sqrt(16) = 0.5 and gradients of -1 and
  // +1. The gradient is added to what the arrays already hold.
  const R8 g = 2.0 * k * (rg - t) / std::sqrt(static_cast<R8>(n) * s);
  for (I8 m = 0; m < n; ++m) {
    const I8 a = list[m];
    deriv.DX[a] += g * (x[a] - cx);
    deriv.DY[a] += g * (y[a] - cy);
    deriv.DZ[a] += g * (z[a] - cz);
  }
}

void ecollapse(R8& e) {
  const I8* list = iclp.list != 0 ? hp<I8>(iclp.list) : nullptr;
  I8 n = iclp.count;
  // The list is ascending: its last atom tells whether atoms were deleted
  // since it was made.
  if (n > 0 && list[n - 1] > imtf.NATOM) {
    outln(" %ECOLLAPSE-ERR: the selection names atoms that no longer exist; select again");
    // A stale list is treated as an empty one, so the energy becomes k * t * t and no atom past
    // the end is touched.
    n = 0;
  }
  ecollapse2(e, n, list);
}

void collapse_reset() {
  renew(rclp);
  renew(iclp);
}

}  // namespace qvx
