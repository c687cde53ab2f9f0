/*
 * Lowers an output map, atom by atom and operator by operator, to the smallest Patterson value
 * found at the vectors from the atoms' symmetry mates to each grid point. The statement reads its
 * options first, checks them, and turns the atom selection into a list of positions with weights.
 * Operators that repeat an earlier rotation are then flagged, and the map loop skips them. The
 * loop leaves dependent grid points alone unless told otherwise, and the map is handed to a
 * closing step shared with other Patterson maps.
 */
#include "engine/xray/search/imf.hpp"

#include <algorithm>
#include <string>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/maps/fmap.hpp"
#include "engine/xray/maps/fmap_build.hpp"
#include "engine/xray/maps/lidens.hpp"
#include "engine/xray/refinement/sfcalc.hpp"
#include "engine/xray/search/smf.hpp"

namespace qvx {

namespace {

// The translation column is left out on purpose: operators that differ only there count as one.
bool same_rotation(const I8 (*ops)[3][4], I8 i, I8 j) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (ops[i][r][c] != ops[j][r][c]) return false;
  return true;
}

[[noreturn]] void fatal(std::string_view routine, std::string_view text) {
  wrndie(-5, routine, text);
  die();
}

// The grid offsets of the eight cell corners under one operator: minus the
// mate of each corner, modulo the grid.
void corner_offsets(const I8 (&op)[3][4], const ColFac& f, const I8 n[3], const I8 corner[3], I8 off[8][3]) {
  const I8 fac[3] = {f.fa, f.fb, f.fc};
  for (int k = 0; k < 8; ++k) {
    // Bits 0, 1 and 2 of k choose the upper corner along a, b and c, the same coding as the
    // weights in calcimfmap. The minus undoes the negation of the atom's position made there.
    const I8 p[3] = {-(corner[0] + (k & 1)), -(corner[1] + ((k >> 1) & 1)), -(corner[2] + ((k >> 2) & 1))};
    I8 s[3];
    symequiv(op, f, p, s);
    for (int r = 0; r < 3; ++r) {
      // The mate comes back in units finer than the grid, fac of them to a grid step, so a
      // remainder means the grid does not fit the operator.
      if (s[r] % fac[r] != 0) fatal("IMF", "Symmetry mate of grid point is not on grid.");
      // Subtracting from n turns a step back into a step forward: a mate at 5 on a grid of 48
      // gives 43, and (a + 43) % 48 is a - 5 wrapped. A zero stays zero, so it does not become n.
      off[k][r] = s[r] == 0 ? 0 : n[r] - s[r] / fac[r];
    }
  }
}

}  // namespace

// Four operators with rotations A, B, A, B get the flags 0, 0, 1, 2. Flagged entries are passed
// over as j, so a flag points to the first of its kind and never to another repeat.
void setsymflags(I8 count, const I8 (*ops)[3][4], I8* flags) {
  std::fill_n(flags, count, I8{0});
  for (I8 j = 0; j < count; ++j) {
    if (flags[j] != 0) continue;
    for (I8 i = j + 1; i < count; ++i)
      if (flags[i] == 0 && same_rotation(ops, i, j)) flags[i] = j + 1;
  }
  const I8 unique = static_cast<I8>(std::count(flags, flags + count, I8{0}));
  // Each rotation must occur equally often, as in a centred cell, which makes the count a multiple
  // of the distinct ones. An empty operator list also stops here.
  if (unique == 0 || count % unique != 0) fatal("SetSymFlags", "Fatal Coding Error.");
}

void calcimfmap(const I8 n[3], const I8* flags, const R4* pat, R4* out, const std::vector<ImfAtom>& atoms,
                const R8* ortho_to_frac, I8 nops, const I8 (*ops)[3][4], const I8* symflags, bool unit,
                bool chkindep) {
  ColFac f;
  setcolfac(n[0], n[1], n[2], FMBASE, f);
  for (const ImfAtom& at : atoms) {
    R8 g[3];
    trcoor(ortho_to_frac, at.x, at.y, at.z, g[0], g[1], g[2]);
    // The cell corners and weights are found for the negated position, since the Patterson vector
    // is the grid point minus the atom.
    for (R8& v : g) v = -v;
    I8 corner[3];
    R8 lw[6];
    licorner(g, n, corner, lw);
    R8 w[8];
    for (int k = 0; k < 8; ++k)
      w[k] = lw[(k & 1) ? 3 : 0] * lw[((k >> 1) & 1) ? 4 : 1] * lw[((k >> 2) & 1) ? 5 : 2];
    for (I8 s = 0; s < nops; ++s) {
      if (symflags[s] != 0) continue;
      I8 off[8][3];
      corner_offsets(ops[s], f, n, corner, off);
      I8 idx = 0;
      for (I8 c = 0; c < n[2]; ++c)
        for (I8 b = 0; b < n[1]; ++b)
          for (I8 a = 0; a < n[0]; ++a, ++idx) {
            if (flags[idx] >= 1 && !chkindep) continue;
            R8 v = 0.0;
            for (int k = 0; k < 8; ++k) {
              const I8 pa = (a + off[k][0]) % n[0], pb = (b + off[k][1]) % n[1], pc = (c + off[k][2]) % n[2];
              v += w[k] * static_cast<R8>(pat[pa + n[0] * (pb + n[1] * pc)]);
            }
            if (!unit) v /= at.w;
            // The value can only go down, so what out held on entry is an upper limit and the
            // order of atoms and operators does not matter.
            out[idx] = std::min(out[idx], static_cast<R4>(v));
          }
    }
  }
}

namespace {

constexpr std::string_view PROMPT = "IMF";
const std::string RULE(50, '-');

// pat and out are map numbers from 1, with 0 for not given. sel must have its full size before
// parsing, because the ATOM branch passes its bare pointer to the selection.
struct Options {
  I8 pat = 0, out = 0;
  std::vector<I8> sel;
  I8 selected = 0;
  bool unit = false, chkindep = false, bail = true;
};

void list_options(const Options& o) {
  outln(" --------------imf-parameters-" + RULE);
  echoobj(o.pat, cxcryst.map_name, "PATMap=");
  echoobj(o.out, cxcryst.map_name, "IMFMap=");
  outln(" Number of atoms selected: " + fI(o.selected, 6));
  echological("UnitWeights", o.unit);
  outln(" " + std::string(29, '-') + RULE);
}

void imfpa(Options& o) {
  run_block("IMF>", [&] {
    if (wd4("HELP")) qvxhelp("qvx-xray-imf");
    else if (wd4("PATM")) getiobj(o.pat, ixcryst.map_count, cxcryst.map_name, "", "PATMap=", "real", PROMPT);
    else if (wd4("IMFM")) getiobj(o.out, ixcryst.map_count, cxcryst.map_name, "", "IMFMap=", "real", PROMPT);
    else if (wd4("ATOM")) sel::selcta(o.sel.data(), o.selected, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    else if (wd4("UNIT")) nextlo("UnitWeights=", o.unit);
    else if (wd4("CHKI")) nextlo("CHKIndep=", o.chkindep);
    else if (wd4("BAIL")) nextlo("BAILout=", o.bail);
    else if (wdis("?")) list_options(o);
    else return false;
    return true;
  });
}

// m must not be 0. A map can have a name but no data yet, which shows as a zero heap entry.
bool defined(I8 m) {
  if (ixcryst.map_real_heap[m - 1] != 0) return true;
  outln(" %IMF-ERR: Map \"" + std::string(cxcryst.map_name[m - 1].trimmed()) + "\" not defined.");
  wrndie(0, PROMPT, "object undefined.");
  return false;
}

bool ready(const Options& o) {
  if (o.pat == 0) {
    // With neither map given the block ends silently, so one that only asks for help or a listing
    // draws no warning.
    if (o.out != 0) wrndie(0, PROMPT, "PATMap not specified.");
    return false;
  }
  if (o.selected == 0) return wrndie(0, PROMPT, "zero atoms selected."), false;
  if (!defined(o.pat)) return false;
  if (o.out == 0) return wrndie(0, PROMPT, "IMFMap not specified."), false;
  if (!defined(o.out)) return false;
  return patterson_grid_ready(PROMPT);
}

// The selected atoms with their Patterson weights: the class's amplitudes,
// constant and f', times the atom's special-position factor.
std::vector<ImfAtom> setimfxyzw(Options& o) {
  Association as;
  xrassoc(o.sel.data(), hp<I8>(ixtarg.asel_heap), true, "IMF", as);
  // Every selected atom must have found a scattering class, or the map would quietly lack some of
  // them.
  if (as.total != o.selected) fatal(PROMPT, "Fatal Coding Error.");
  std::vector<ImfAtom> list;
  for (I8 e = 0; e < as.total; ++e) {
    const I8 a = as.atoms[static_cast<std::size_t>(e)];
    const I8 c = as.classes[static_cast<std::size_t>(e)] - 1;
    R8 w = dxtarg.scat_c[c] + dxtarg.scat_fp[c];
    for (int q = 0; q < 4; ++q) w += dxtarg.scat_a[c][q];
    // atoms and classes run by list entry, but weight is indexed by the atom itself. A sum of 6.0
    // with a factor of 0.5 gives a weight of 3.0.
    list.push_back({coord.X[a], coord.Y[a], coord.Z[a], w * as.weight[static_cast<std::size_t>(a)]});
  }
  return list;
}

void showimfxyzw(const std::vector<ImfAtom>& list) {
  outln(" IMF: Number of positions = " + fI(static_cast<I8>(list.size()), 5));
  outln(" IMF:    Cartesian Coordinates        Fractional Coordinates    Weight");
  for (const ImfAtom& at : list) {
    R8 f[3];
    trcoor(dxcryst.xrtr, at.x, at.y, at.z, f[0], f[1], f[2]);
    std::string line = " IMF: ";
    for (R8 v : {at.x, at.y, at.z}) line += " " + fF(v, 8, 2);
    line += " ";
    for (R8 v : f) line += " " + fF(v, 8, 5);
    outln(line + " " + fG(at.w, 14, 6));
  }
}

}  // namespace

void imf() {
  Options o;
  // At least one element, so the selection gets a valid pointer even with no atoms.
  o.sel.assign(static_cast<std::size_t>(std::max<I8>(imtf.NATOM, 1)), 0);
  imfpa(o);
  R8 t0 = 0.0;
  // The clock starts after the options are read, so waiting for input is not counted.
  if (timer.timer > 0) vcpu(t0);
  if (!ready(o)) return;
  if (ncs2.NCSNX > 1) outln(" %IMF-WRN: Non-crystallographic symmetry not applied to selected atoms!");
  const std::vector<ImfAtom> list = setimfxyzw(o);
  if (wrn_above(4)) showimfxyzw(list);
  std::vector<I8> symflags(static_cast<std::size_t>(fmsymm.count));
  setsymflags(fmsymm.count, fmsymm.op, symflags.data());
  const I8 n[3] = {ixcryst.NA, ixcryst.NB, ixcryst.NC};
  const R4* pat = hp<R4>(ixcryst.map_real_heap[o.pat - 1]);
  R4* out = hp<R4>(ixcryst.map_real_heap[o.out - 1]);
  calcimfmap(n, hp<I8>(fmptr.flags), pat, out, list, dxcryst.xrtr, fmsymm.count, fmsymm.op, symflags.data(), o.unit,
             o.chkindep);
  finish_patterson_map("IMF", pat, out, o.chkindep, o.bail, t0);
}

}  // namespace qvx
