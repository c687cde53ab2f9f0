/*
 * Runs the MASK statement: the words of the block are gathered in one settings record, and only
 * when the block has ended is the mask computed, so the setting words may come in any order. In
 * the sphere modes the selected atoms become spheres, repeated for the strict NCS operators, and
 * xmaskx fills the target map from them; FBOX passes its six bounds to xfbox and builds no
 * spheres. With more than one partition, xmaskvol then recounts the finished sphere mask shell by
 * shell, and its fractions replace those of xmaskx. The fractions end up in symbols that later
 * statements can use.
 */
#include "engine/xray/maps/mask_stmt.hpp"

#include <cmath>
#include <ctime>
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
#include "engine/core/services.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/energy/param.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/maps/asu.hpp"

namespace qvx {

namespace {

enum class MaskMode { vdw, sigma, probe, box, invalid };

struct MaskSettings {
  Name4 mode{"VDW"};
  I8 target = 1;
  std::string name;
  // Set by a TO= that names no declared object; it holds for the rest of the block, and run_mask
  // then computes nothing.
  bool failed = false;
  std::vector<I8> atoms;
  R8 probe = 1.4;
  R8 shrink = 0.0;
  I8 partitions = 1;
  R8 thickness = 1.0;
  bool averaging = false;
  // Lower and upper bound in turn for x, y and z, the order that box_word and list_settings rely
  // on. The start values span one whole cell.
  R8 box[6] = {0, 1, 0, 1, 0, 1};
};

MaskMode mode_of(const Name4& m) {
  if (m == Name4("VDW")) return MaskMode::vdw;
  if (m == Name4("SIGM")) return MaskMode::sigma;
  if (m == Name4("PROB")) return MaskMode::probe;
  if (m == Name4("FBOX")) return MaskMode::box;
  return MaskMode::invalid;
}

// Gives an empty name when target (from 1) is outside the declared objects, so it can be asked
// before any object exists.
std::string object_name(I8 target) {
  return target >= 1 && target <= ixcryst.map_count ? std::string(cxcryst.map_name[target - 1].trimmed()) : "";
}

void read_target(MaskSettings& s) {
  nextass("TO=");
  const std::string word(curwd());
  if (word == "?") return outln(" TO=" + s.name);
  I8 found = 0;
  // The scan does not stop at a match: if two objects bore the same name, the one declared last
  // would be taken.
  for (I8 i = 1; i <= ixcryst.map_count; ++i)
    if (cxcryst.map_name[i - 1].is(word)) found = i;
  if (found != 0) {
    s.target = found;
    s.name = object_name(found);
    return;
  }
  outln(" %XMASK-ERR: real space object " + word + " not declared.");
  wrndie(-5, "XMASK", "object undeclared.");
  s.failed = true;
}

void read_mode(MaskSettings& s) {
  nexta4("MODE=", s.mode);
  // The bad value stays in s.mode; unless a later MODE= replaces it, run_mask leaves without
  // computing.
  if (mode_of(s.mode) == MaskMode::invalid) dsperr("XMASKX", "unknown value for MODE.");
}

void read_selection(MaskSettings& s) {
  // Flags count from 0 while atoms and coordinates count from 1, hence the + 1 on the coordinate
  // arrays and the i - 1 below: atom 1 has its flag in flags[0].
  std::vector<I8> flags(static_cast<std::size_t>(imtf.NATOM) + 1, 0);
  I8 count = 0;
  selcta(flags.data(), count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  // Each SELE replaces the atoms of an earlier one; selections do not add up.
  s.atoms.clear();
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    if (flags[static_cast<std::size_t>(i - 1)] == 1) s.atoms.push_back(i);
}

void list_settings(const MaskSettings& s) {
  outln(std::string(" |-----------------------") + "mask---------------------------------------");
  outln(" |  TO = " + s.name + "  MODE=" + std::string(s.mode.view()) + " AVERaging_mode=" +
        (s.averaging ? "T" : "F"));
  if (mode_of(s.mode) == MaskMode::box) {
    outln(" |  XMIN=" + fF(s.box[0], 7, 4) + " XMAX=" + fF(s.box[1], 7, 4));
    outln(" |  YMIN=" + fF(s.box[2], 7, 4) + " YMAX=" + fF(s.box[3], 7, 4));
    outln(" |  ZMIN=" + fF(s.box[4], 7, 4) + " ZMAX=" + fF(s.box[5], 7, 4));
  } else {
    outln(" | SHRINk = " + fF(s.shrink, 7, 4));
    outln(" |  PROBe=" + fF(s.probe, 7, 4) + " A" + " PARTition=" + fI(s.partitions, 6) + " THICkness=" +
          fF(s.thickness, 7, 4) + " A");
  }
  outln(std::string(" |--------------------------") + "---------------------------------------------------");
}

bool box_word(MaskSettings& s) {
  static constexpr std::string_view words[6] = {"XMIN", "XMAX", "YMIN", "YMAX", "ZMIN", "ZMAX"};
  for (int i = 0; i < 6; ++i)
    if (wd4(words[i])) return nextf(std::string(words[i]) + "=", s.box[i]), true;
  return false;
}

// One word of the block; false for one it does not know.
bool mask_word(MaskSettings& s) {
  if (wd4("HELP")) qvxhelp("qvx-xray-mask");
  else if (wd4("MODE")) read_mode(s);
  else if (wdis("TO")) read_target(s);
  else if (wd4("SELE")) read_selection(s);
  else if (wd4("PROB") || wd4("SOLR")) nextf("solvent-radius=", s.probe);
  else if (wd4("SHRI")) nextf("shrink-radius=", s.shrink);
  else if (wd4("PART") || wd4("NSHE")) nexti("PARTitions=", s.partitions);
  else if (wd4("THIC")) nextf("THICkness=", s.thickness);
  else if (wd4("AVER")) nextlo("AVERaging-mode=", s.averaging);
  else if (box_word(s)) return true;
  else if (wdis("?")) list_settings(s);
  else return false;
  // A word counts as known even when its value was refused, as with an undeclared TO=; false is
  // kept for words that match no branch.
  return true;
}

// The selected atoms and their strict NCS copies with their sphere radii.
MaskAtoms sphere_atoms(const MaskSettings& s, MaskMode mode) {
  // The other sphere modes read LJRMIN below, so a pending parameter update must run first or the
  // radii would be stale. PROB takes no radius from that table and skips it.
  if (mode != MaskMode::probe && lbnd.QLJUPD) {
    lbnd.QLJUPD = 0;
    nbupda();
  }
  const std::size_t n = s.atoms.size();
  MaskAtoms a;
  for (I8 i : s.atoms) {
    a.x.push_back(coord.X[i]), a.y.push_back(coord.Y[i]), a.z.push_back(coord.Z[i]);
    // An atom whose look-up found no entry (and the run went on) has no van der
    // Waals radius: its sphere is the probe's.
    const I8 t = imtf.CHEMIDX[i];
    const R8 rmin = mode == MaskMode::probe || t < 1 || t > MAXCN ? 0.0 : para.LJRMIN[ljx(t, t)];
    R8 r = s.probe;
    if (mode == MaskMode::vdw) r += 0.5 * rmin;
    else if (mode == MaskMode::sigma) r += std::pow(2.0, -7.0 / 6.0) * rmin;
    a.r.push_back(r);
  }
  outln(" XMASK: " + fI(static_cast<I8>(n), 8) + " atoms have been selected for mask calculation.");
  const I8 k = ncs2.NCSNX;
  if (k <= 1) return a;
  MaskAtoms c;
  // The list is rebuilt from operator 1 on instead of being appended to the selected atoms, so 100
  // atoms under 3 operators give 300 spheres, not 400. Each copy keeps the radius of its atom.
  for (I8 op = 1; op <= k; ++op) {
    const auto& m = ncs1.NCSOP[op];
    for (std::size_t i = 0; i < n; ++i) {
      const R8 v[3] = {a.x[i], a.y[i], a.z[i]};
      R8 w[3];
      for (int r = 0; r < 3; ++r) w[r] = m[r + 1][1] * v[0] + m[r + 1][2] * v[1] + m[r + 1][3] * v[2] + m[r + 1][4];
      c.x.push_back(w[0]), c.y.push_back(w[1]), c.z.push_back(w[2]), c.r.push_back(a.r[i]);
    }
  }
  outln(" XMASK: applying non-crystallographic symmetry.");
  return c;
}

// Takes fractions and prints percentages. outside_end closes the bracket with the values that mean
// outside: =1 for a plain mask, >0 for one with shells.
void volume_lines(const MaskVolume& v, const std::string& name, std::string_view outside_end) {
  outln(" XMASK: volume inside mask=" + fF(100.0 * v.inside, 10, 4) + "% (" + name + "<=0)");
  outln(" XMASK: volume outside mask=" + fF(100.0 * v.outside, 10, 4) + "% (" + name + std::string(outside_end));
}

// The object that the mask goes into, allocated on first use.
bool target_ready(const MaskSettings& s, R4*& real, R4*& imag) {
  if (!asu_first()) return false;
  // References into the database, so that the handles of a new map are kept there and the next use
  // finds them nonzero.
  I8& re = ixcryst.map_real_heap[s.target - 1];
  I8& im = ixcryst.map_imag_heap[s.target - 1];
  if (re == 0) xmapal(re, im, lxcryst.hermitian != 0, ixcryst.brick_points, ixcryst.map_imag_points);
  real = hp<R4>(re);
  imag = lxcryst.hermitian ? nullptr : hp<R4>(im);
  return true;
}

void sphere_mask(const MaskSettings& s, MaskAtoms& atoms, R4* real, R4* imag, MaskVolume& v) {
  v = xmaskx(atoms, s.shrink, s.partitions, s.thickness, s.averaging, real, imag);
  R8 mean = 0.0;
  for (R8 r : atoms.r) mean += r;
  // Needs at least one atom; run_mask turns away an empty selection before this point.
  mean /= static_cast<R8>(atoms.r.size());
  // The sphere radii include the probe, so it is taken off again for the report and AVERADIUS;
  // xmaskvol below gets the mean with the probe still in it.
  const R8 radius = mean - s.probe;
  outln(" XMASK: average mask radius around selected atoms" + fF(radius, 8, 4) + " A");
  outln(" XMASK: probe radius=" + fF(s.probe, 8, 4) + " shrink radius=" + fF(s.shrink, 8, 4));
  declar_dp("AVERADIUS", radius);
  if (s.partitions <= 1) volume_lines(v, s.name, "=1)");
  else v = xmaskvol(real, mean, s.shrink, s.thickness, s.partitions, s.name);
}

void run_mask(MaskSettings& s) {
  // Tested before the mode is looked at, so FBOX needs a selection too, although only the sphere
  // modes read the atoms.
  if (s.atoms.empty()) return wrndie(-5, "XMASK", "zero atoms selected.");
  if (s.failed) return;
  if (ixcryst.map_count == 0) return wrndie(-5, "XMASK", "object undeclared.");
  const MaskMode mode = mode_of(s.mode);
  // An invalid mode computes nothing and leaves the symbols as they were.
  if (mode == MaskMode::invalid) return;
  MaskAtoms atoms;
  if (mode != MaskMode::box) atoms = sphere_atoms(s, mode);
  R4 *real = nullptr, *imag = nullptr;
  if (!target_ready(s, real, imag)) return;
  const std::clock_t start = std::clock();
  MaskVolume v;
  if (mode == MaskMode::box) {
    v = xfbox(s.box, s.averaging, real, imag);
    volume_lines(v, s.name, "=1)");
  } else {
    sphere_mask(s, atoms, real, imag, v);
  }
  if (timer.timer > 0)
    outln(" MASKX2: CPU-time:  mask-calc=" +
          fF(static_cast<R8>(std::clock() - start) / static_cast<R8>(CLOCKS_PER_SEC), 10, 4));
  // Fractions between 0 and 1, not the percentages printed above.
  declar_dp("INSIDE", v.inside);
  declar_dp("OUTSIDE", v.outside);
}

}  // namespace

MaskVolume xmaskvol(const R4* mask, R8 radius, R8 shrink, R8 thickness, I8 partitions, std::string_view name) {
  const I8* rhomask = hp<I8>(ixcryst.asu_index_heap);
  // Slot 0 is the inside, slots 1 to partitions are the shells.
  std::vector<R8> u(static_cast<std::size_t>(partitions) + 1, 0.0);
  for (I8 i = 0; i < ixcryst.brick_points; ++i) {
    if (rhomask[i] <= 0) continue;
    // Rounded, then held to the slots there are: with 3 partitions 1.0 counts in shell 1, 7.0 in
    // shell 3, and any negative value as inside.
    const I8 s = std::clamp<I8>(static_cast<I8>(std::lround(mask[i])), 0, partitions);
    // Each point of the unit is weighted by the inverse of its rhomask entry: an entry of 2 counts
    // half as much as an entry of 1.
    u[static_cast<std::size_t>(s)] += 1.0 / static_cast<R8>(rhomask[i]);
  }
  // Turns the weighted count into a fraction of the cell. With 4 operators on a 40 x 40 x 40 grid,
  // a point of weight 1 adds 4 / 64000 = 0.0000625.
  const R8 scale = static_cast<R8>(ixcryst.sym_count) / static_cast<R8>(ixcryst.NA * ixcryst.NB * ixcryst.NC);
  MaskVolume v;
  for (std::size_t s = 0; s < u.size(); ++s) {
    u[s] *= scale;
    if (s > 0) v.outside += u[s];
  }
  v.inside = u[0];
  const std::string n(name);
  outln(" XMASK:  shell=" + fI(0, 3) + "   from=   0     to" + fF(radius - shrink, 7, 2) + " A,  volume=" +
        fF(100.0 * u[0], 8, 3) + "% (" + n + "=0)");
  for (I8 s = 1; s <= partitions; ++s) {
    // Beyond the first, shells start one thickness apart: radius 3.4 and thickness 1.0 put shell 2
    // at 4.4 and shell 3 at 5.4. The last one has no outer limit.
    R8 from = radius + static_cast<R8>(s - 1) * thickness;
    if (s == 1 && shrink > 1e-10) from = radius - shrink;
    const std::string vol = fF(100.0 * u[static_cast<std::size_t>(s)], 8, 3);
    if (s < partitions)
      outln(" XMASK:  shell=" + fI(s, 3) + "   from=" + fF(from, 7, 2) + "  to" + fF(from + thickness, 7, 2) +
            " A,  volume=" + vol + "% (" + n + "=" + fI(s, 3) + ")");
    else
      outln(" XMASK:  shell=" + fI(s, 3) + "   from=" + fF(from, 7, 2) + "  to" + " infin. A, " + " volume=" + vol +
            "% (" + n + "=" + fI(s, 3) + ")");
  }
  volume_lines(v, n, ">0)");
  return v;
}

void xmask() {
  MaskSettings s;
  // Without a TO= the mask goes into object 1, so its name must be known before the block is read,
  // for the listing and the report.
  s.name = object_name(1);
  run_block("MASK>", [&] { return mask_word(s); });
  run_mask(s);
}

}  // namespace qvx
