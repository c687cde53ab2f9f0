// PROXimity: distance and atom-property maps around selected atoms, counting
// every crystal copy, lattice translation and strict NCS copy.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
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
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/maps/grid_image.hpp"
#include "engine/xray/maps/peakpik.hpp"

namespace qvx {

namespace {

constexpr const char* PROMPT = "PROXimity>";
constexpr R8 EMPTY = 1e10;              // squared distance of a point no atom reached
constexpr R8 PS_PER_UNIT = 20.45482949774598;  // internal velocity units to A/ps

struct Settings {
  std::vector<I8> flags;
  I8 natoms = 0;
  R8 cutoff = 4.0;
  std::string from = "WMAIN   ";
  I8 dist = 1, prop = 2;
  bool error = false;
};

// One entry: position (orthogonal, then grid units after placement) and value.
struct Entry {
  R8 x[3];
  R8 value;
  I8 n[3] = {};  // nearest grid point of the placed position
};

std::string map_name(I8 m) { return map_slot_name(m); }

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

void read_map(Settings& s, I8& m, const char* query) {
  nextass(PROMPT);
  if (curwd() == "?") return outln(" " + std::string(query) + map_name(m));
  if (!find_map_word("XPROX", m)) s.error = true;
}

void read_from(Settings& s) {
  nextass(PROMPT);
  if (curwd() == "?") return outln(" FROM=" + s.from);
  std::string w(curwd().substr(0, 8));
  s.from = w + std::string(8 - w.size(), ' ');
}

void list(const Settings& s) {
  outln(" |-----------------------" + std::string("proximity---------------------------------------------"));
  outln(" |  DISTance_map = " + trimmed(map_name(s.dist)));
  outln(" |  PROPerty_map = " + trimmed(map_name(s.prop)));
  outln(" |  FROM = " + s.from);
  outln(" |  CUTOff=" + fF(s.cutoff, 10, 4));
  outln(" |--------------------------" + std::string("---------------------------------------------------"));
}

void read_block(Settings& s) {
  run_block(PROMPT, [&] {
    if (wd4("HELP")) qvxhelp("qvx-xray-proximity");
    else if (wd4("SELE")) selcta(s.flags.data(), s.natoms, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    else if (wd4("CUTO")) nextf("CUTOff=", s.cutoff);
    else if (wd4("FROM")) read_from(s);
    else if (wd4("DIST")) read_map(s, s.dist, "DISTance_map=");
    else if (wd4("PROP")) read_map(s, s.prop, "PROPerty_map=");
    else if (wdis("?")) list(s);
    else return false;
    return true;
  });
}

// The per-atom array (x[i] atom i) of the property word, null after a report.
// Names of up to four letters are compared on the word's first four, STORE
// arrays on six; velocities come back in A/ps.
const R8* property(const std::string& from, R8& scale) {
  scale = 1.0;
  const std::string w4 = from.substr(0, 4);
  struct Word {
    const char* name;
    const R8* values;
  };
  const Word words[] = {
      {"X", coord.X},          {"Y", coord.Y},          {"Z", coord.Z},          {"B", coord.B},
      {"WMAIN", coord.B},      {"Q", coord.Q},          {"QMAIN", coord.Q},      {"XCOMP", coordc.XCOMP},
      {"YCOMP", coordc.YCOMP}, {"ZCOMP", coordc.ZCOMP}, {"BCOMP", coordc.BCOMP}, {"WCOMP", coordc.BCOMP},
      {"QCOMP", coordc.QCOMP}, {"REFX", cnstd.REFX},    {"REFY", cnstd.REFY},    {"REFZ", cnstd.REFZ},
      {"HARM", cnstd.HARMONIC}, {"RMSD", cnstd.RMSD},   {"FBETA", cnstd.FBETA},  {"MASS", mtf.MASS},
      {"CHARGE", mtf.CHARGE},  {"DX", deriv.DX},        {"DY", deriv.DY},        {"DZ", deriv.DZ},
      {"VX", deriv.VX},        {"VY", deriv.VY},        {"VZ", deriv.VZ},
  };
  for (const Word& k : words) {
    std::string key = std::string(k.name).substr(0, 4);
    key.resize(4, ' ');
    if (key != w4) continue;
    if (w4[0] == 'V' && w4[2] == ' ') scale = PS_PER_UNIT;
    return k.values;
  }
  if (from.starts_with("STORE") && from[5] >= '1' && from[5] <= '9') {
    const int k = from[5] - '0';
    if (scblck.ptr[k] != 0) return hp<R8>(scblck.ptr[k]) - 1;
    wrndie(-5, "XPROX", "STORE" + std::string(1, from[5]) + " undefined");
    return nullptr;
  }
  wrndie(-5, "XPROX", " unknown atom property.");
  return nullptr;
}

// The selected atoms with known coordinates and their property values; false
// after a report. Atoms without coordinates take no part.
bool gather(Settings& s, std::vector<Entry>& list) {
  R8 scale = 1.0;
  const R8* v = property(s.from, scale);
  if (!v) return false;
  I8 n = 0;
  makind(s.flags.data(), imtf.NATOM, n);
  I8 unset = 0;
  for (I8 k = 0; k < n; ++k) {
    const I8 i = s.flags[static_cast<std::size_t>(k)];
    if (!initia(i, coord.X, coord.Y, coord.Z)) {
      ++unset;
      continue;
    }
    list.push_back({{coord.X[i], coord.Y[i], coord.Z[i]}, v[i] * scale});
  }
  if (unset > 0) outln(" XPROX: " + fI(unset, 8) + " atoms without coordinates were left out.");
  outln(" XPROX: " + fI(static_cast<I8>(list.size()), 8) + " atoms have been selected for proximity calculation.");
  return true;
}

void apply_ncs(std::vector<Entry>& list) {
  const I8 nncs = ncs2.NCSNREL;
  if (nncs <= 1) return;
  const std::size_t n = list.size();
  std::vector<Entry> all;
  all.reserve(n * static_cast<std::size_t>(nncs));
  for (I8 m = 1; m <= nncs; ++m)
    for (std::size_t k = 0; k < n; ++k) {
      Entry e = list[k];
      for (int i = 1; i <= 3; ++i) {
        e.x[i - 1] = ncs1.NCSOP[m][i][4];
        for (int j = 1; j <= 3; ++j) e.x[i - 1] += ncs1.NCSOP[m][i][j] * list[k].x[j - 1];
      }
      all.push_back(e);
    }
  list.swap(all);
  outln(" XPROX: applying non-crystallographic symmetry.");
}

// The map has data over the brick; allocated zero-filled when it had none.
void ensure_map(I8 m) {
  if (ixcryst.map_real_heap[m - 1] != 0) return;
  xmapal(ixcryst.map_real_heap[m - 1], ixcryst.map_imag_heap[m - 1], lxcryst.hermitian != 0, ixcryst.brick_points,
         ixcryst.map_imag_points);
}

R8 nint(R8 v) { return std::round(v); }

struct Cushion {
  I8 lo[3], hi[3];
  R8 w[3];  // the cutoff sphere's half width in grid units, per axis
  I8 size(int r) const { return hi[r] - lo[r] + 1; }
  I8 at(const I8 p[3]) const { return (p[0] - lo[0]) + size(0) * ((p[1] - lo[1]) + size(1) * (p[2] - lo[2])); }
  bool inside(const I8 p[3]) const {
    for (int r = 0; r < 3; ++r)
      if (p[r] < lo[r] || p[r] > hi[r]) return false;
    return true;
  }
};

// Sphere bounds of an entry along axis r.
I8 low(const Entry& e, const Cushion& c, int r) {
  return e.n[r] - static_cast<I8>(std::trunc(static_cast<R8>(e.n[r]) - e.x[r] + c.w[r]));
}
I8 high(const Entry& e, const Cushion& c, int r) {
  return e.n[r] + static_cast<I8>(std::trunc(e.x[r] + c.w[r] - static_cast<R8>(e.n[r])));
}

// Each entry is carried, with its exact position, to the copy whose nearest
// grid point lies in the asymmetric unit; the cushion box grows to hold its
// sphere. False after a report.
bool xproxx(const GridBrick& g, std::vector<Entry>& list, Cushion& c, R8 cutoff) {
  for (int r = 0; r < 3; ++r) {
    c.lo[r] = g.lo[r], c.hi[r] = g.hi[r];
    c.w[r] = static_cast<R8>(g.n[r]) * dxcryst.cell[6 + r] * cutoff + 1e-10;
  }
  for (Entry& e : list) {
    R8 f[3], gp[3], o[3];
    trcoor(dxcryst.xrtr, e.x[0], e.x[1], e.x[2], f[0], f[1], f[2]);
    I8 n[3], img[3];
    for (int r = 0; r < 3; ++r) gp[r] = static_cast<R8>(g.n[r]) * f[r], n[r] = static_cast<I8>(nint(gp[r]));
    I8 s = 0;
    for (; s < ixcryst.sym_count; ++s) {
      grid_image(g, ixcryst.sym_op[s], n, img);
      if (g.asu_offset(img) >= 0) break;
    }
    if (s == ixcryst.sym_count) {
      wrndie(-5, "XPROXX", "Internal Error No. 3");
      return false;
    }
    for (int r = 0; r < 3; ++r) o[r] = gp[r] - static_cast<R8>(n[r]);
    for (int r = 0; r < 3; ++r) {
      const auto& R = ixcryst.sym_op[s][r];
      e.x[r] = static_cast<R8>(img[r]) + static_cast<R8>(R[0]) * o[0] + static_cast<R8>(R[1]) * o[1] +
               static_cast<R8>(R[2]) * o[2];
      e.n[r] = static_cast<I8>(nint(e.x[r]));
      c.hi[r] = std::max(c.hi[r], high(e, c, r));
      c.lo[r] = std::min(c.lo[r], low(e, c, r));
    }
  }
  return true;
}

// Smallest squared distance and its value at every cushion point that a
// sphere reached; false after a report.
bool spheres(const std::vector<Entry>& list, const Cushion& c, R8 cutoff, const GridBrick& g, std::vector<R4>& d2,
             std::vector<R4>& val) {
  R8 G[9];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) G[i + 3 * j] = dxcryst.xrintr[i + 3 * j] / static_cast<R8>(g.n[j]);
  // The test is strict: a point at the cutoff stays empty. The margin keeps
  // the rounding of the cell matrices (cosines of right angles are not
  // exactly 0) from letting such a point in on one side of an atom only.
  const R8 cut2 = cutoff * cutoff * (1.0 - 1e-12);
  for (const Entry& e : list) {
    I8 m[3];
    for (m[2] = low(e, c, 2); m[2] <= high(e, c, 2); ++m[2])
      for (m[1] = low(e, c, 1); m[1] <= high(e, c, 1); ++m[1])
        for (m[0] = low(e, c, 0); m[0] <= high(e, c, 0); ++m[0]) {
          if (!c.inside(m)) {
            outln(" aa,bb,cc=" + fI(m[0], 6) + fI(m[1], 6) + fI(m[2], 6));
            outln(" a,b,c=" + fI(m[0] - e.n[0], 6) + fI(m[1] - e.n[1], 6) + fI(m[2] - e.n[2], 6));
            wrndie(-5, "XPROXX2", "Internal Error No. 1");
            return false;
          }
          R8 o[3];
          trcoor(G, static_cast<R8>(m[0]) - e.x[0], static_cast<R8>(m[1]) - e.x[1], static_cast<R8>(m[2]) - e.x[2],
                 o[0], o[1], o[2]);
          const R8 dd = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
          const I8 at = c.at(m);
          if (dd < cut2 && dd < d2[at]) d2[at] = static_cast<R4>(dd), val[at] = static_cast<R4>(e.value);
        }
  }
  return true;
}

// Carries what the points outside the asymmetric unit received onto their
// images inside it; false after a report.
bool fold(const Cushion& c, const GridBrick& g, std::vector<R4>& d2, std::vector<R4>& val) {
  I8 p[3];
  for (p[2] = c.lo[2]; p[2] <= c.hi[2]; ++p[2])
    for (p[1] = c.lo[1]; p[1] <= c.hi[1]; ++p[1])
      for (p[0] = c.lo[0]; p[0] <= c.hi[0]; ++p[0]) {
        const I8 at = c.at(p);
        if (d2[at] >= EMPTY || g.asu_offset(p) >= 0) continue;
        I8 img[3];
        I8 s = 0;
        for (; s < ixcryst.sym_count; ++s) {
          grid_image(g, ixcryst.sym_op[s], p, img);
          if (g.asu_offset(img) >= 0) break;
        }
        if (s == ixcryst.sym_count) {
          wrndie(-5, "XPROXX2", "Internal error no. 2");
          return false;
        }
        const I8 to = c.at(img);
        if (d2[at] < d2[to]) d2[to] = d2[at], val[to] = val[at];
      }
  return true;
}

void write_maps(const Cushion& c, const GridBrick& g, const std::vector<R4>& d2, const std::vector<R4>& val, I8 dist,
                I8 prop) {
  R4* dm = hp<R4>(ixcryst.map_real_heap[dist - 1]);
  R4* pm = hp<R4>(ixcryst.map_real_heap[prop - 1]);
  I8 p[3], off = 0;
  for (p[2] = g.lo[2]; p[2] <= g.hi[2]; ++p[2])
    for (p[1] = g.lo[1]; p[1] <= g.hi[1]; ++p[1])
      for (p[0] = g.lo[0]; p[0] <= g.hi[0]; ++p[0], ++off) {
        const I8 at = c.at(p);
        const bool hit = d2[at] < EMPTY;
        dm[off] = hit && d2[at] > 0.0F ? std::sqrt(d2[at]) : 0.0F;
        pm[off] = hit ? val[at] : 0.0F;
      }
  if (lxcryst.hermitian) return;
  for (I8 m : {dist, prop}) std::fill_n(hp<R4>(ixcryst.map_imag_heap[m - 1]), ixcryst.brick_points, 0.0F);
}

void cushion_report(const Cushion& c) {
  std::string line;
  const char* names[3] = {"  CUSHA=", "  CUSHB=", "  CUSHC="};
  for (int r = 0; r < 3; ++r) line += names[r] + fI(c.lo[r], 6) + ",...," + fI(c.hi[r], 6);
  outln(line);
}

void compute(std::vector<Entry>& list, const Settings& s) {
  const GridBrick g = grid_brick();
  Cushion c;
  if (!xproxx(g, list, c, s.cutoff)) return;
  if (wrn_above(9)) cushion_report(c);
  const std::size_t n = static_cast<std::size_t>(c.size(0) * c.size(1) * c.size(2));
  std::vector<R4> d2(n, static_cast<R4>(EMPTY)), val(n, 0.0F);
  if (!spheres(list, c, s.cutoff, g, d2, val) || !fold(c, g, d2, val)) return;
  write_maps(c, g, d2, val, s.dist, s.prop);
}

// A target slot that holds no declared map cannot be given data.
bool declared(I8 m) {
  if (m >= 1 && m <= ixcryst.map_count) return true;
  outln(" %XPROX-ERR: real space object " + trimmed(map_name(m)) + " not declared.");
  wrndie(-5, "XPROX", "object undeclared.");
  return false;
}

void xprox2(Settings& s) {
  if (s.natoms == 0) return wrndie(-5, "XPROX", "zero atoms selected.");
  if (s.error) return;
  std::vector<Entry> list;
  if (!gather(s, list)) return;
  apply_ncs(list);
  if (!declared(s.dist) || !declared(s.prop) || !asu_first()) return;
  ensure_map(s.dist);
  ensure_map(s.prop);
  const bool timed = timer.timer > 0;
  R8 t0 = 0.0, t1 = 0.0;
  if (timed) vcpu(t0);
  compute(list, s);
  if (!timed) return;
  vcpu(t1);
  outln(" XPROX2: CPU-time:  proximity-calc=" + fF(t1 - t0, 10, 4));
}

}  // namespace

void xprox() {
  Settings s;
  s.flags.assign(static_cast<std::size_t>(std::max<I8>(imtf.NATOM, 1)), 0);
  read_block(s);
  xprox2(s);
}

}  // namespace qvx
