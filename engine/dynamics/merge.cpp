// DYNAmics MERGe: the wanted frames of a list of trajectory files as one new
// trajectory, optionally fitted onto the main coordinates and in another form.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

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
#include "engine/core/units.hpp"
#include "engine/dynamics/dynamics.hpp"
#include "engine/dynamics/trajectory.hpp"
#include "engine/structure/store.hpp"
#include "engine/structure/superpose.hpp"

namespace qvx {

namespace {

constexpr std::string_view PROMPT = "MERGE>";
constexpr std::string_view ORIENT = "ORIENT>";
constexpr I8 MXLIST = 20;

// The default output name stands for standard output, unit 6, which trjmerge leaves open.
struct Options {
  TrajectoryFiles files;
  std::string output = "OUTPUT";
  bool oascii = false;
  std::string format{TRAJ_FORMAT};
  R8 scale = TRAJ_SCALE;
  R8 offset = TRAJ_OFFSET;
  bool ensemble = false;
};

// The ORIEnt fit and its heap arrays: flags (natom), pairs (2 natom), weights.
struct Fit {
  bool on = false;
  bool mass = false, norot = false, weight = false;
  I8 natom = 0;
  // Heap indices from allhp; 0 marks an array that was not allocated, and release() skips it.
  I8 flags = 0, pairs = 0, w = 0;
  I8 count = 0, npair = 0;

  // The indices are not cleared, so after this call the Fit must either be allocated anew, as
  // orient_block does, or not be released again. The sizes come from natom, which must still be
  // the value used for the allocation.
  void release() {
    if (flags != 0) frehp(flags, integ4(natom));
    if (pairs != 0) frehp(pairs, integ4(2 * natom));
    if (w != 0) frehp(w, ireal8(natom));
  }
};

// The answer is edited in a copy, so a query or a rejected format leaves the earlier one in force.
void read_format(std::string& format) {
  std::string v = format;
  nextst("OFORmat=", v, 10);
  if (wdis("?")) return;
  v.resize(10, ' ');
  if (!trajectory_format(v)) dsperr(PROMPT, "integer edit descriptors (I, Z, O, B) expected");
  else format = v;
}

void orient_block(Fit& f) {
  // A repeated ORIEnt replaces the earlier one. The old arrays have to go before natom is set,
  // because their sizes are computed from it.
  f.release();
  f.natom = std::max<I8>(imtf.NATOM, 1);
  f.flags = allhp(integ4(f.natom));
  f.pairs = allhp(integ4(2 * f.natom));
  f.w = allhp(ireal8(f.natom));
  std::fill(hp<I8>(f.flags), hp<I8>(f.flags) + f.natom, 1);
  // Without a SELEction every atom takes part. With an empty structure the count is 0, which keeps
  // the fit off although the arrays have room for one atom.
  f.count = imtf.NATOM;
  f.mass = f.norot = f.weight = false;
  f.on = true;
  run_bare_block(ORIENT, [&] {
    if (wd4("HELP")) qvxhelp("qvx-dynamics-merge-orient");
    else if (wd4("SELE")) selcta(hp<I8>(f.flags), f.count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    else if (wd4("MASS")) nextlo("MASS=", f.mass);
    else if (wd4("NORO")) nextlo("NOROtation=", f.norot);
    else if (wd4("WEIG")) nextlo("WEIGthing=", f.weight);
    else return false;
    return true;
  });
}

void read_block(Options& o, Fit& f) {
  bool used = false;
  dynset("INIT", used, o.files, MXLIST);
  run_bare_block(PROMPT, [&] {
    // The file-list options get the first look at each word; a word they take never reaches the
    // tests below.
    dynset("PARSE", used, o.files, MXLIST);
    if (used) return true;
    if (wd4("HELP")) qvxhelp("qvx-dynamics-merge");
    else if (wd4("OUTP")) nextfi("OUTPut-file=", o.output, VARMAX);
    else if (wd4("OASC")) nextlo("OASCii=", o.oascii);
    else if (wd4("FORM")) read_format(o.format);
    else if (wd4("SCAL")) nextf("SCALe=", o.scale);
    else if (wd4("OFFS")) nextf("OFFSet=", o.offset);
    else if (wd4("ENSE")) nextlo("ENSEmble=", o.ensemble);
    else if (wd4("ORIE")) orient_block(f);
    else return false;
    return true;
  });
}

void prepare_fit(Fit& f) {
  outln(ffmt("(A,A,/,A,L1,A,L1,A,L1)",
             {std::string_view(" MERGE: output-trajectory oriented with respect to main "),
              std::string_view("coordinate set"), std::string_view(" MERGE: MASSweighting="), f.mass,
              std::string_view("  NO-ROtation="), f.norot, std::string_view("  wmainWEIGhting="), f.weight}));
  // The pairs come first because pkmass builds its weights from them. mkpair may drop atoms with
  // unknown coordinates, so npair can be smaller than count.
  mkpair(imtf.NATOM, hp<I8>(f.flags), hp<I8>(f.pairs), f.npair, coord.X, coord.Y, coord.Z);
  pkmass(mtf.MASS, mtf.MASS, hp<R8>(f.w), hp<I8>(f.pairs), f.npair, f.mass, f.weight, coord.B);
}

// One frame of natom atoms on the heap, x[i] for atom i (element 0 unused).
struct Frame {
  // n must stay the first member: the initialisers of the three heap indices use it, and members
  // are initialised in order of declaration. For 100 atoms n is 101.
  I8 n, px, py, pz;
  explicit Frame(I8 natom) : n(natom + 1), px(allhp(ireal8(n))), py(allhp(ireal8(n))), pz(allhp(ireal8(n))) {}
  // A copy would hold the same heap indices and free them a second time.
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame() {
    frehp(pz, ireal8(n));
    frehp(py, ireal8(n));
    frehp(px, ireal8(n));
  }
  R8* x() const { return hp<R8>(px); }
  R8* y() const { return hp<R8>(py); }
  R8* z() const { return hp<R8>(pz); }
  // Copies n elements, the unused element 0 included, so the sources must be arrays indexed by
  // atom number with natom + 1 elements.
  void copy_from(const R8* x0, const R8* y0, const R8* z0) const {
    std::copy(x0, x0 + n, x());
    std::copy(y0, y0 + n, y());
    std::copy(z0, z0 + n, z());
  }
};

// Reads, fits and writes frame after frame. The reader refreshes only the
// free atoms of its input, so the frame it keeps must stay as read: the fit
// moves a copy, else the atoms stored in the input's first frame only would
// be moved again by every later fit.
void merge_frames(const Options& o, Fit& f, I8 unit, const Frame& in, I8 nfree, const I8* free) {
  const I8 natom = imtf.NATOM;
  // When the selection is empty or no selected atom has known coordinates, there is nothing to fit
  // on and the frames are written as read.
  const bool fit = f.on && f.count > 0 && f.npair > 0;
  std::optional<Frame> fitted;
  if (fit) fitted.emplace(natom);
  const Frame& out = fit ? *fitted : in;
  TrajectoryFiles files = o.files;
  TrajectoryReading r;
  bool first = true;
  // Cleared because the loop stops on this flag; an error left from before would otherwise be
  // taken for a failed read.
  lcomnd.qerror = false;
  for (;;) {
    r.hdr = o.ensemble ? "ENSE" : "CORD";
    readdc(natom, in.x(), in.y(), in.z(), r, lcomnd.qerror, files);
    // At eof there is no frame to write, so the loop ends here; done comes with a last frame that
    // still has to be written and is tested only after that.
    if (r.eof) break;
    if (!lcomnd.qerror) {
      if (fit) {
        out.copy_from(in.x(), in.y(), in.z());
        rotls1(coord.X, coord.Y, coord.Z, natom, out.x(), out.y(), out.z(), natom, hp<I8>(f.pairs), f.npair,
               hp<R8>(f.w), false, f.norot);
      }
      const TrajectoryFile t{.hdr = r.hdr, .unit = unit, .delta = r.delta, .nsavc = files.skip,
                             .ascii = o.oascii, .format = o.format, .scale = o.scale, .offset = o.offset};
      writtc(t, natom, out.x() + 1, out.y() + 1, out.z() + 1, nfree, free, files.begin, first);
    }
    if (r.done || lcomnd.qerror) break;
  }
}

}  // namespace

// Flags are settled in a first pass and pairs are built from what remains. Flags 1, 0, 1 with atom
// 3 unknown become 1, 0, 0 and give the single pair (1, 1). The pairs array needs room for 2 *
// natom entries.
void mkpair(I8 natom, I8* flags, I8* pairs, I8& npair, const R8* x, const R8* y, const R8* z) {
  I8 dropped = 0;
  for (I8 i = 1; i <= natom; ++i)
    if (flags[i - 1] == 1 && !initia(i, x, y, z)) {
      flags[i - 1] = 0;
      ++dropped;
    }
  npair = 0;
  for (I8 i = 1; i <= natom; ++i)
    if (flags[i - 1] == 1) {
      pairs[2 * npair] = i;
      pairs[2 * npair + 1] = i;
      ++npair;
    }
  if (dropped > 0) wrndie(0, "<MKPAIR>", "some selected atoms unkown");
}

// Parses the options, opens the output, prepares the fit and then copies the frames. The fit
// arrays are released on both ways out.
void trjmerge() {
  Options o;
  Fit f;
  read_block(o, f);
  I8 unit = 6;
  I8 error = 0;
  assfil(o.output, unit, "WRITE", o.oascii ? "FORMATTED" : "UNFORMATTED", error);
  if (error != 0) {
    lcomnd.qerror = true;
    f.release();
    return;
  }
  if (o.ensemble) outln(" MERGE: ensemble merging of several trajectory files");
  if (f.on && f.count > 0) prepare_fit(f);
  const I8 natom = imtf.NATOM;
  const I8 n = natom + 1;
  const Frame in(natom);
  // Starts the frame from the main coordinates, so an atom the reader has not filled holds its
  // main position.
  in.copy_from(coord.X, coord.Y, coord.Z);
  I8 pfree = allhp(integ4(n));
  I8 nfree = 0;
  // The free atoms come from the fixed flags of the current structure, not from the input files.
  mkfrat(imtf.FIXED + 1, natom, hp<I8>(pfree), nfree);
  merge_frames(o, f, unit, in, nfree, hp<I8>(pfree));
  // Standard output must stay open for the rest of the run.
  if (unit != 6) vclose(unit, "KEEP", error);
  frehp(pfree, integ4(n));
  f.release();
}

}  // namespace qvx
