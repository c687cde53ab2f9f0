// MODEs: quasi-harmonic frequencies and modes of atom groups from trajectory
// frames. The second moments are kept per group, (3n)^2 for n atoms, and are
// gathered as deviations from the group's first frame: an atom that never
// moves then has exactly zero covariance, and large coordinates lose no
// digits to the subtraction of the squared mean.
#include "engine/minimize/modes.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/block.hpp"
#include "engine/core/eigen.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/minvv.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/minimize/frames.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr std::string_view PROMPT = "MODES>";
constexpr I8 NMODES_DEFAULT = 10;
constexpr I8 BATCH = 32;  // frames gathered before they enter the moments

FrameSource source;

// One group's sums over the frames, all relative to its first frame.
struct Moments {
  I8 n3 = 0;
  std::vector<R8> first, sums, second;  // second: lower triangle, column-major
  std::vector<R8> batch;                // BATCH frames, frame fastest
  I8 pending = 0;
};

void flush(Moments& m) {
  const I8 n = m.n3, b = m.pending;
  for (I8 q = 0; q < n; ++q) {
    const R8* vq = &m.batch[q * BATCH];
    R8* col = &m.second[q * n];
    for (I8 p = q; p < n; ++p) {
      const R8* vp = &m.batch[p * BATCH];
      R8 s = 0;
      for (I8 f = 0; f < b; ++f) s += vp[f] * vq[f];
      col[p] += s;
    }
  }
  m.pending = 0;
}

void add_frame(Moments& m, const ModeGroups& gr, I8 g, const R8* x, const R8* y, const R8* z, bool first) {
  const R8* c[3] = {x, y, z};
  I8 p = 0;
  for (I8 k = gr.ptr[g - 1]; k < gr.ptr[g]; ++k) {
    const I8 i = gr.atoms[k];
    for (int a = 0; a < 3; ++a, ++p) {
      if (first) m.first[p] = c[a][i];
      const R8 v = c[a][i] - m.first[p];
      m.sums[p] += v;
      m.batch[p * BATCH + m.pending] = v;
    }
  }
  if (++m.pending == BATCH) flush(m);
}

// The covariance (full, column-major) from the moments of f frames.
std::vector<R8> covariance(const Moments& m, I8 f) {
  const I8 n = m.n3;
  std::vector<R8> c(static_cast<std::size_t>(n * n));
  for (I8 q = 0; q < n; ++q)
    for (I8 p = q; p < n; ++p) {
      const R8 v = m.second[q * n + p] / f - (m.sums[p] / f) * (m.sums[q] / f);
      c[q * n + p] = c[p * n + q] = v;
    }
  return c;
}

void write_value(I8 unit, R8 v) { unitln(unit, " " + fE(v, 14, 8)); }

void singular(I8 g, std::string_view why) {
  outln(" %MODES-WRN: group " + fI(g, 5) + ": " + std::string(why) + "; no frequencies or modes are written");
}

void summary(I8 g, I8 nonpositive, I8 positive) {
  if (!wrn_above(4)) return;
  const std::string dashes(33, '-');
  outln(dashes + " MODE SUMMARY " + dashes);
  outln(" MODES: There are " + fI(nonpositive, 5) + " negative eigenvalues for group " + fI(g, 5));
  outln(" MODES: " + fI(positive, 5) + " positive eigenvalues remain.");
  outln(std::string(80, '-'));
}

// ---- the block -------------------------------------------------------------------------

struct Block {
  ModeGroups groups;
  ModeOptions o;
  Name4 unit;
  bool qprint = false;
  bool defaults = true;    // the group of all atoms still stands
  std::vector<I8> owner;   // group of each atom (0: none)
  std::vector<I8> flags;   // one selection
};

std::string atom_tag(I8 i) {
  std::string s(cmtf.SEGID[i].view());
  s.append(" ").append(cmtf.RESID[i].view()).append(" ").append(cmtf.RESNAME[i].view());
  return s.append(" ").append(cmtf.NAME[i].view());
}

void group(Block& b) {
  const I8 natom = imtf.NATOM;
  ModeGroups& gr = b.groups;
  if (b.defaults) {
    b.defaults = false;
    gr.count = 0;
    gr.atoms.clear();
    gr.ptr.assign(1, 0);
    b.owner.assign(static_cast<std::size_t>(natom + 1), 0);
  }
  I8 nsel = 0;
  selcta(b.flags.data(), nsel, coord.X, coord.Y, coord.Z, true);
  bool overlap = false;
  const std::size_t before = gr.atoms.size();
  for (I8 i = 1; i <= natom; ++i) {
    if (b.flags[i - 1] != 1) continue;
    if (b.owner[i] != 0) {
      outln(" MODES-ERR: selection overlap for atom " + atom_tag(i));
      overlap = true;
    } else {
      gr.atoms.push_back(i);
    }
  }
  if (overlap) {
    outln(" The GROUp statements select at least one atom to be ");
    outln(" in two or more groups.  Please check your GROUp ");
    outln(" selections with respect to overlapping definitions.");
    wrndie(-1, "MODES", "GROUp definition overlap --> change GROUp selections");
  }
  if (gr.atoms.size() == before) return;
  ++gr.count;
  for (std::size_t k = before; k < gr.atoms.size(); ++k) b.owner[gr.atoms[k]] = gr.count;
  gr.ptr.push_back(static_cast<I8>(gr.atoms.size()));
}

void output_file(std::string_view prompt, I8& unit) {
  std::string name;
  nextfi(prompt, name);
  I8 err = 0;
  assfil(name, unit, "WRITE", "FORMATTED", err);
  if (err != 0) lcomnd.qerror = true;
}

void frequency_unit(Block& b) {
  Name4 w;
  nexta4("FQUNit=", w);
  const std::string_view v = w.view();
  // Only these three units define a frequency; anything else leaves the unit as it was.
  if (v == "AKMA") b.o.factor = 1.0;
  else if (v == "PS  ") b.o.factor = MODES_PS;
  else if (v == "CM  ") b.o.factor = MODES_CM;
  else return dsperr("MODES", "unknown value for FQUNit.");
  b.unit = w;
}

void read_block(Block& b) {
  run_bare_block(PROMPT, [&] {
    if (source.option && source.option()) return true;
    if (wd4("HELP")) qvxhelp("qvx-modes");
    else if (wd4("EOUT")) output_file("EOUTPut=", b.o.eout);
    else if (wd4("FOUT")) output_file("FOUTput=", b.o.fout);
    else if (wd4("MOUT")) output_file("MOUTput=", b.o.mout);
    else if (wd4("COUT")) output_file("COUTput=", b.o.cout);
    else if (wd4("GROU")) group(b);
    else if (wd4("QPRI")) nextlo("QPRInt=", b.qprint);
    else if (wd4("NMOD")) nexti("NMODes=", b.groups.nmodes[std::max<I8>(b.groups.count, 1) - 1]);
    else if (wd4("TEMP")) nextf("TEMPerature=", b.o.temperature);
    else if (wd4("FQUN")) frequency_unit(b);
    else if (wdis("?")) {
      outln("MODES: Reference Temperature=" + fF(b.o.temperature, 6, 2));
      outln("MODES: Frequency Output Units=" + std::string(b.unit.view()));
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace

void install_frame_source(const FrameSource& s) { source = s; }
const FrameSource& frame_source() { return source; }

I8 gpmode(const ModeGroups& gr, I8 g, std::vector<R8>& cov, const ModeOptions& o) {
  const I8 n = 3 * gr.size(g);
  const I8* atoms = &gr.atoms[gr.ptr[g - 1]];
  std::vector<I8> lw(n), mw(n);
  // Singular only when the elimination met a zero pivot (an atom that never
  // moves): the determinant of a well-conditioned group of a few dozen atoms
  // with realistic scatter lies far below the smallest double.
  R8 det = 0;
  if (!minvv(cov.data(), n, det, lw.data(), mw.data())) {
    singular(g, "the covariance matrix is singular");
    return 0;
  }
  const R8 kt = MODES_KBOLTZ * o.temperature;
  for (I8 q = 0; q < n; ++q)
    for (I8 p = 0; p < n; ++p) cov[q * n + p] *= kt / std::sqrt(mtf.MASS[atoms[p / 3]] * mtf.MASS[atoms[q / 3]]);
  std::vector<R8> vect(static_cast<std::size_t>(n * n)), root(n);
  diagsq(n, n, cov.data(), vect.data(), root.data());
  I8 first = 0;
  while (first < n && root[first] <= 0) ++first;
  if (first == n) return 0;
  summary(g, first, n - first);
  std::vector<I8> written;
  for (I8 k = first; k < n && static_cast<I8>(written.size()) < gr.nmodes[g - 1]; ++k) {
    if (root[k] <= 0) continue;
    write_value(o.fout, std::sqrt(root[k]) * o.factor);
    written.push_back(k);
  }
  if (o.eout != 0)
    for (I8 k : written)
      for (I8 p = 0; p < n; ++p) write_value(o.eout, vect[k * n + p] / std::sqrt(mtf.MASS[atoms[p / 3]]));
  return static_cast<I8>(written.size());
}

void modes3(const ModeGroups& gr, const ModeOptions& o) {
  if (!source.files || source.files() == 0) wrndie(-5, "MODES", "PLEASE SPECIFY A TRAJECTORY FILE");
  const I8 natom = imtf.NATOM;
  std::vector<Moments> m(static_cast<std::size_t>(gr.count));
  for (I8 g = 1; g <= gr.count; ++g) {
    Moments& a = m[g - 1];
    a.n3 = 3 * gr.size(g);
    a.first.assign(a.n3, 0.0);
    a.sums.assign(a.n3, 0.0);
    a.second.assign(static_cast<std::size_t>(a.n3 * a.n3), 0.0);
    a.batch.assign(static_cast<std::size_t>(a.n3 * BATCH), 0.0);
  }
  std::vector<R8> x(natom + 1), y(natom + 1), z(natom + 1);
  I8 frames = 0;
  for (bool done = !source.next; !done;) {
    if (!source.next(natom, x.data(), y.data(), z.data(), done)) break;
    for (I8 g = 1; g <= gr.count; ++g) add_frame(m[g - 1], gr, g, x.data(), y.data(), z.data(), frames == 0);
    ++frames;
  }
  if (frames == 0) {
    wrndie(-5, "MODES", "no frame was read from the trajectory; nothing is written");
    return;
  }
  for (I8 g = 1; g <= gr.count; ++g) {
    Moments& a = m[g - 1];
    if (a.pending > 0) flush(a);
    std::vector<R8> cov = covariance(a, frames);
    I8 written = 0;
    // A covariance from no more frames than coordinates has rank below its size.
    if (frames <= a.n3) singular(g, "no more frames than coordinates, the covariance matrix is singular");
    else written = gpmode(gr, g, cov, o);
    if (o.cout != 0)
      for (I8 p = 0; p < a.n3; ++p) write_value(o.cout, a.first[p] + a.sums[p] / frames);
    if (o.mout != 0) unitln(o.mout, " " + fI(written, 5));
    std::vector<R8>().swap(a.second);
  }
}

void modes() {
  const I8 natom = imtf.NATOM;
  Block b;
  ModeGroups& gr = b.groups;
  gr.count = natom > 0 ? 1 : 0;
  gr.atoms.resize(natom);
  for (I8 i = 1; i <= natom; ++i) gr.atoms[i - 1] = i;
  gr.ptr = {0, natom};
  gr.nmodes.assign(static_cast<std::size_t>(std::max<I8>(natom, 1)), NMODES_DEFAULT);
  b.flags.assign(static_cast<std::size_t>(std::max<I8>(natom, 1)), 0);
  b.unit.set("AKMA");
  if (source.init) source.init(MODES_MXLIST);
  // A stale error of an earlier statement must not cancel this one.
  lcomnd.qerror = false;
  read_block(b);
  if (lcomnd.qerror) return;
  modes3(gr, b.o);
}

}  // namespace qvx
