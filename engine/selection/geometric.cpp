// Property and geometric selection words: ATTRibute, POINt, FBOX and SFBOX
// as primitives, AROUnd and SAROund applied to the vector on top.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/images.hpp"
#include "engine/selection/sel_geom.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/cell.hpp"

namespace qvx::sel {

namespace {

// Tests the current word by prefix, so longer spellings of a keyword match as well.
bool begins(std::string_view key) { return curwd().starts_with(key); }

// Pushes an empty vector; false when the stack is full.
bool push_empty(Selctx& c) {
  if (!sepush(c)) return false;
  std::fill(topv(c), topv(c) + c.natom, 0);
  return true;
}

void no_coordinates() { wrndie(-5, "SELRPN", "no coordinates present"); }

struct Box {
  R8 lo[3], hi[3];
  bool inside(const R8 f[3]) const {
    for (int k = 0; k < 3; ++k) {
      // Adding 10000 before taking the remainder brings negative fractions into the cell: -0.25
      // becomes 9999.75 and then 0.75. This holds down to -10000. Values equal to a limit count as
      // inside.
      const R8 r = std::fmod(f[k] + 10000.0, 1.0);
      if (r < lo[k] || r > hi[k]) return false;
    }
    return true;
  }
};

Box read_box() {
  static const char* const prompts[6] = {"xmin=", "xmax=", "ymin=", "ymax=", "zmin=", "zmax="};
  Box b{};
  for (int k = 0; k < 3; ++k) {
    nextf(prompts[2 * k], b.lo[k]);
    nextf(prompts[2 * k + 1], b.hi[k]);
    // inside() compares coordinates wrapped into 0 to 1, so the limits are clipped to that range:
    // a box from -0.1 to 0.1 keeps just 0 to 0.1.
    b.lo[k] = std::max(b.lo[k], 0.0);
    b.hi[k] = std::min(b.hi[k], 1.0);
  }
  return b;
}

}  // namespace

// After a complete vector the closing parenthesis is still the current word, and the caller steps
// past it. With "?" or without an opening parenthesis v keeps the caller's values; once the
// parenthesis is seen, components not given stay zero, so "( 1 2 )" yields 1, 2, 0.
void seltvf(std::string_view prompt, R8 v[3]) {
  nextwd(prompt);
  if (wdis("=")) nextwd(prompt);
  if (wdis("?")) {
    outln(" " + std::string(prompt) + "(" + fG(v[0], 12, 5) + fG(v[1], 12, 5) + fG(v[2], 12, 5) + ")");
    return;
  }
  if (!begins("(")) {
    outln(" %SELTVF-ERR: vector starts with a \"(\"");
    return;
  }
  v[0] = v[1] = v[2] = 0.0;
  int k = 0;
  for (;;) {
    nextwd(prompt);
    if (wdis(")") || lcomnd.qeof) return;
    bool ok = false;
    const R8 x = decodf(curwd(), ok);
    if (!ok) {
      outln(" %SELTVF-ERR: numerical value expected : " + std::string(curwd()));
      nextwd(prompt);
      return;
    }
    // Tested before the store, so a fourth number cannot write past v[2]; the first three are
    // kept.
    if (k == 3) {
      outln(" %SELTVF-ERR: dimension of vector greater 3");
      nextwd(prompt);
      return;
    }
    v[k++] = x;
  }
}

bool selpoint(Selctx& c) {
  if (!push_empty(c)) return false;
  R8 p[3] = {0.0, 0.0, 0.0};
  seltvf("POINt-vector=", p);
  senext();
  R8 cut = 8.0;
  if (begins("CU")) {
    nextf("CUT=", cut);
    senext();
  }
  // The vector and cutoff words are consumed before this test, so the reader stands at the next
  // word even without coordinates, and the pushed vector stays empty.
  if (!c.qcoor) {
    no_coordinates();
    return true;
  }
  const R8 cut2 = cut * cut;
  I8* v = topv(c);
  for (I8 i = 0; i < c.natom; ++i) {
    const R8 dx = c.x[i] - p[0], dy = c.y[i] - p[1], dz = c.z[i] - p[2];
    v[i] = dx * dx + dy * dy + dz * dz <= cut2 ? 1 : 0;
  }
  return true;
}

bool selfbox(Selctx& c, bool symmetric) {
  const Box b = read_box();
  senext();
  if (!push_empty(c)) return false;
  if (!c.qcoor) {
    no_coordinates();
    return true;
  }
  I8* v = topv(c);
  // The image count can be 0; raising it to 1 still gives one pass, in which ncs_image() copies
  // the atom if no image routine is installed.
  const I8 nops = symmetric ? std::max<I8>(ncs_image_count(), 1) : 1;
  const I8 nsym = symmetric ? xtal_nsym() : 1;
  for (I8 i = 0; i < c.natom; ++i) {
    // one atom at a time through the one-based image routine, no work arrays
    const R8 ax[2] = {0.0, c.x[i]}, ay[2] = {0.0, c.y[i]}, az[2] = {0.0, c.z[i]};
    // Both loops end at the first image inside the box, since one hit selects the atom.
    for (I8 k = 1; k <= nops && v[i] == 0; ++k) {
      R8 ix[2] = {0.0, ax[1]}, iy[2] = {0.0, ay[1]}, iz[2] = {0.0, az[1]};
      if (symmetric) ncs_image(1, ax, ay, az, k, ix, iy, iz);
      for (I8 s = 1; s <= nsym && v[i] == 0; ++s) {
        R8 f[3];
        xpsymo(1, ix + 1, iy + 1, iz + 1, s, &f[0], &f[1], &f[2]);
        v[i] = b.inside(f) ? 1 : 0;
      }
    }
  }
  return true;
}

bool selgeom(Selctx& c) {
  if (begins("ATTR")) return selattr(c);
  if (begins("POIN")) return selpoint(c);
  return selfbox(c, begins("SFBOX"));
}

bool selarou(Selctx& c) { return begins("AROU") ? selaround(c) : selsaround(c); }

}  // namespace qvx::sel
