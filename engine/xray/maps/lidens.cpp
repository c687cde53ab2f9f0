/*
 * Reads one statement's settings into a Lidens record, checks them, then samples the chosen map by
 * trilinear interpolation. Selected atoms come first and the single site second, and one statement
 * may ask for both. Both paths turn the point into fractional coordinates and go through
 * get8plidens, which takes its lower corner and weights from licorner. The grid lookup treats the
 * map as one whole cell, so runnable has to pass before any sampling starts.
 */
#include "engine/xray/maps/lidens.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/minimize/analysis.hpp"
#include "engine/core/services.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xutils.hpp"

namespace qvx {

namespace {

constexpr I8 TO_LENGTH = 264;

// The settings of one statement.
struct Lidens {
  // Map number counted from 1; 0 means that none has been chosen, hence the -1 wherever it indexes
  // the map tables.
  I8 density = 0;
  // One entry per atom, 1 when selected; atom i, counted from 1, sits at flags[i - 1].
  std::vector<I8> flags;
  I8 selected = 0;
  std::string to;
  R8 site[3] = {};  // fractional
  bool fractional = false;
  bool site_given = false;
};

// " LIDens: Density at site" and the point, fractional or orthogonal.
std::string site_text(const R8 x[3], bool fractional) {
  R8 p[3] = {x[0], x[1], x[2]};
  // The point comes in fractional and is turned back to orthogonal only for printing; p already
  // holds the fractional values otherwise.
  if (!fractional) trvec3(dxcryst.xrintr, x, p);
  std::string line = " LIDens: Density at site";
  for (R8 v : p) line += " " + (fractional ? fF(v, 8, 5) : fF(v, 8, 2));
  return line;
}

void printlidens(const R8 x[3], R8 density, bool fractional) {
  outln(site_text(x, fractional) + " = " + fG(density, 12, 6));
}

void list_settings(const Lidens& s) {
  outln(std::string(" -----------lidens-parameters-") + "--------------------------------------------------");
  echoobj(s.density, cxcryst.map_name, "density=");
  outln(" Number of atoms selected: " + fI(s.selected, 6));
  outln(" to=" + s.to);
  outln(s.fractional ? " fractional=true" : " fractional=false");
  if (s.site_given) outln(site_text(s.site, s.fractional));
  outln(std::string(" -----------------------------") + "--------------------------------------------------");
}

void read_site(Lidens& s) {
  R8 x[3] = {};
  nextf("site(x)=", x[0]);
  nextf("site(y)=", x[1]);
  nextf("site(z)=", x[2]);
  // FRACtional= counts as it stands when the site is read.
  if (!s.fractional) trvec3(dxcryst.xrtr, x, x);
  for (int i = 0; i < 3; ++i) s.site[i] = x[i];
  s.site_given = true;
}

void lidenspa(Lidens& s) {
  run_block("LIDens>", [&] {
    if (wd4("DENS")) {
      getiobj(s.density, ixcryst.map_count, cxcryst.map_name, "", "density=", "real", "LIDens");
    } else if (wd4("ATOM")) {
      // The coordinate arrays are used from element 1, so the +1 passes the address of the first
      // atom.
      selcta(s.flags.data(), s.selected, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    } else if (wdis("TO")) {
      nextass("TO=");
      s.to = std::string(curwd().substr(0, TO_LENGTH));
    } else if (wd4("FRAC")) {
      // A later change affects only how a site already read is printed, because that site is
      // stored in fractional form.
      nextlo("FRACtional=", s.fractional);
    } else if (wd4("SITE")) {
      read_site(s);
    } else if (wdis("?")) {
      list_settings(s);
    } else if (wd4("HELP")) {
      qvxhelp("qvx-xray-lidens");
    } else {
      return false;
    }
    return true;
  });
}

// The checks before any density is computed; false after the report.
bool runnable(const Lidens& s) {
  if (ixcryst.map_count == 0) return wrndie(-5, "LIDens", "object undeclared."), false;
  // Must come before the map tables are indexed with density - 1 below.
  if (s.density <= 0) return wrndie(0, "LIDens", "Density object not specified."), false;
  if (ixcryst.map_real_heap[s.density - 1] == 0) {
    outln(" %LIDens-ERR: Real space object \"" + std::string(cxcryst.map_name[s.density - 1].trimmed()) +
          "\" not defined.");
    return wrndie(0, "LIDens", "object undefined."), false;
  }
  if (s.selected > 0 && s.to.empty()) return wrndie(-5, "LIDens", "atom object missing."), false;
  if (ixcryst.sym_count != 1) return wrndie(0, "LIDens", "This module can only be used in P1."), false;
  // get8plidens computes offsets up to NA*NB*NC - 1, so the stored brick must hold exactly that
  // many points.
  if (ixcryst.NA * ixcryst.NB * ixcryst.NC != ixcryst.brick_points) {
    wrndie(-5, "LIDens", "Fatal Coding Error.");
    die();
  }
  return true;
}

void at_atoms(const Lidens& s, const R4* map, const I8 n[3]) {
  // Unselected atoms keep 0 in the array that is handed to cpatpr.
  std::vector<R8> values(static_cast<std::size_t>(imtf.NATOM), 0.0);
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (s.flags[static_cast<std::size_t>(i - 1)] != 1) continue;
    R8 x[3] = {coord.X[i], coord.Y[i], coord.Z[i]};
    // Converts the local copy in place; the atom coordinates themselves stay as they are.
    trvec3(dxcryst.xrtr, x, x);
    R8& rho = values[static_cast<std::size_t>(i - 1)];
    get8plidens(n, map, x, rho);
    if (wrn_above(9)) printlidens(x, rho, s.fractional);
  }
  cpatpr(s.to, values.data());
}

}  // namespace

// For example, x = -0.26 on an axis of 10 points gives u = 0.74 and f = 7.4, so the corner is 7,
// the upper weight 0.4 and the lower weight 0.6.
void licorner(const R8 x[3], const I8 n[3], I8 corner[3], R8 w[6]) {
  for (int ax = 0; ax < 3; ++ax) {
    // fmod keeps the sign of x; the second pass brings u into [0, 1).
    const R8 u = std::fmod(std::fmod(x[ax], 1.0) + 2.0, 1.0);
    const R8 f = u * static_cast<R8>(n[ax]);
    // Written as a negated range test so that a NaN coordinate, for which both comparisons are
    // false, is caught too.
    if (!(f >= 0.0 && f < static_cast<R8>(n[ax]))) {
      wrndie(-5, "LICorner", "Fatal Coding Error.");
      die();
    }
    // f is not negative here, so the cast rounds down.
    corner[ax] = static_cast<I8>(f);
    w[ax + 3] = f - static_cast<R8>(corner[ax]);
    w[ax] = 1.0 - f + static_cast<R8>(corner[ax]);
  }
}

void get8plidens(const I8 n[3], const R4* map, const R8 x[3], R8& density) {
  I8 lo[3];
  R8 w[6];
  licorner(x, n, lo, w);
  // On an axis of 10 points a lower index of 9 gets the upper index 0, which closes the cell
  // periodically.
  const I8 hi[3] = {(lo[0] + 1) % n[0], (lo[1] + 1) % n[1], (lo[2] + 1) % n[2]};
  const auto rho = [&](I8 a, I8 b, I8 c) { return static_cast<R8>(map[a + n[0] * (b + n[1] * c)]); };
  // Interpolates along a and b within one c plane; the last step blends the two planes along c.
  const auto plane = [&](I8 c) {
    return w[1] * (w[0] * rho(lo[0], lo[1], c) + w[3] * rho(hi[0], lo[1], c)) +
           w[4] * (w[0] * rho(lo[0], hi[1], c) + w[3] * rho(hi[0], hi[1], c));
  };
  density = w[2] * plane(lo[2]) + w[5] * plane(hi[2]);
}

void lidens() {
  Lidens s;
  // Holds at least one element, so the selection gets a real array even when there are no atoms.
  s.flags.assign(static_cast<std::size_t>(imtf.NATOM > 0 ? imtf.NATOM : 1), 0);
  lidenspa(s);
  if (!runnable(s)) return;
  const I8 n[3] = {ixcryst.NA, ixcryst.NB, ixcryst.NC};
  const R4* map = hp<R4>(ixcryst.map_real_heap[s.density - 1]);
  if (s.selected > 0) at_atoms(s, map, n);
  // Without a site RESULT is not declared, even when atoms were sampled.
  if (!s.site_given) return;
  R8 rho = 0.0;
  get8plidens(n, map, s.site, rho);
  declar_dp("RESULT", rho);
  if (wrn_above(4)) printlidens(s.site, rho, s.fractional);
}

}  // namespace qvx
