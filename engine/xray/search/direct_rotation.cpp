/*
 * Runs a rotation search by brute force: for each orientation of an angle grid it turns the whole
 * model, recalculates the target through xcalcs and scores the result. drsear reads a block of
 * options into one Settings, which run turns into a grid, a search by rfdire, a peak file and a
 * cluster analysis. The trial orientations are written into the shared main coordinates, since
 * those are what the structure factor calculation reads, so rfdire keeps a copy and puts it back
 * on leaving. The crystal must be in P1.
 */
#include "engine/xray/search/direct_rotation.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/rotations.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/refinement/sfcalc.hpp"
#include "engine/xray/search/rotation_search.hpp"
#include "engine/xray/search/search_asu.hpp"
#include "engine/xray/search/search_option.hpp"

namespace qvx {

namespace {

constexpr const char* PROMPT = "DRSEARCH>";

// Lives for one DRSEARCH block, so each block starts again from these defaults. An empty symbol is
// held as one blank, because run passes its length along with the text.
struct Settings {
  RotationAngles angles;
  R8 epsilon = 0.2;
  I8 nlist = 100;
  std::string output, list;
  std::string symbol = " ";
  bool debug = false, formatted = true;
  ClusterOperators ops;
};

void show(Settings& s) {
  show_rotation_angles(s.angles);
  outln(" | DELTa=" + fF(s.angles.delta, 12, 5));
  outln(" | NLISt=" + fI(s.nlist, 8));
  outln(" | EPSIlon=" + fF(s.epsilon, 5, 2));
  outln(" | Symmetry operators for cluster analysis");
  s.ops.show();
  outln(std::string(" ---------------------------") + "----------------------------------------------------");
}

// The main coordinates of atoms 1..n back from the saved copy when the scope
// ends, so that no orientation (nor an error in one) leaves the model turned.
struct SavedCoordinates {
  // The saved arrays are borrowed and count from 0, while coord counts from 1; they must outlive
  // this object.
  I8 n;
  const R8 *x0, *y0, *z0;
  ~SavedCoordinates() {
    for (I8 a = 1; a <= n; ++a) coord.X[a] = x0[a - 1], coord.Y[a] = y0[a - 1], coord.Z[a] = z0[a - 1];
  }
};

// The labels follow the angle convention: SPHE replaces all three, LATT only the first and third,
// and any other mode keeps T1, T2, T3.
void orientation_line(std::string_view mode, const R8 t[3], R8 v) {
  const char* lab[3] = {" DRSEAR: T1=", " T2=", " T3="};
  if (mode == "SPHE") lab[0] = " DRSEAR: PSI=", lab[1] = " PHI=", lab[2] = " KAPPA=";
  else if (mode == "LATT") lab[0] = " DRSEAR: TP=", lab[2] = " TM=";
  std::string line;
  for (int k = 0; k < 3; ++k) line += lab[k] + fF(t[k], 9, 3);
  outln(line + " CORR=" + fF(v, 9, 5));
}

// The order matters: rfdire must fill g.rf and the statistics before the peaks are written and
// clustered.
void run(Settings& s) {
  if (ixcryst.sym_count > 1) return wrndie(-5, "DSEARCH", "P1 spacegroup must be selected.");
  // A grid that cannot be held is refused before any file is opened.
  RotationGrid g;
  if (!g.count(s.angles, false)) return;
  OutputFile output, list;
  if (!output.open(s.output) || !list.open(s.list)) return;
  const I8 natom = imtf.NATOM;
  if (natom <= 0) return;

  SearchClock t("DRSEAR");
  t.begin();
  if (!g.make(s.angles, false)) return;
  // Room for the unrotated coordinates, owned here so that it is still allocated when rfdire
  // restores the model from it.
  HeapArray x0(ireal8(natom)), y0(ireal8(natom)), z0(ireal8(natom));
  t.report("generation of angle grid=");
  outln(" DRSEAR: Number of rotations to be searched: " + fI(g.nr, 8));

  const std::string_view mode = s.angles.mode.view();
  RotationStats st;
  t.begin();
  rfdire(g.nr, g.t1.at<R8>(), g.t2.at<R8>(), g.t3.at<R8>(), g.rf.at<R8>(), x0.at<R8>(), y0.at<R8>(), z0.at<R8>(),
         st, mode);
  t.report("rotation search=");

  const RotationPeaks peaks = g.peaks();
  const RotationLimits lim = s.angles.limits();
  rfwrit(output.unit, peaks, st.mean, st.sigma, st.minimum, st.maximum, mode, lim, g.sections());
  // No more peaks can be listed than there are rotations: the default 100 on a grid of 40 becomes
  // 40.
  s.nlist = std::min(s.nlist, g.nr);
  t.begin();
  rfclus(list.unit, s.epsilon, peaks, s.nlist, mode, s.debug, false, lim, s.symbol,
         static_cast<I8>(s.symbol.size()), s.ops.symmetry());
  t.report("cluster analysis=");
}

// Answers false for a word that belongs to no option here. The angle words are tried first, so one
// they accept never reaches the chain below.
bool option(Settings& s) {
  if (rotation_angle_option(s.angles)) return true;
  if (wd4("HELP")) qvxhelp("qvx-xray-search-direct");
  else if (wd4("SYMB")) search_symbol(s.symbol);
  else if (wd4("OUTP")) nextfi("OUTPut=", s.output);
  else if (wd4("LIST")) nextfi("LIST=", s.list);
  else if (wd4("EPSI")) search_option("EPSIlon=", s.epsilon, nextf);
  else if (wd4("NLIS")) search_count(PROMPT, "NLISt=", s.nlist);
  else if (wd4("DEBU")) search_option("DEBUg=", s.debug, nextlo);
  else if (wd4("FORM")) search_option("FORMatted=", s.formatted, nextlo);
  else if (wdis("?")) show(s);
  else if (wd4("SYMM")) s.ops.read();
  else if (wd4("ASYM")) xasymm(search_asu_program());
  else return false;
  return true;
}

}  // namespace

// Fills value with one negated score per orientation, and st with the statistics of the scores
// before negation. x0, y0 and z0 need room for natom values each.
void rfdire(I8 nr, const R8* t1, const R8* t2, const R8* t3, R8* value, R8* x0, R8* y0, R8* z0, RotationStats& st,
            std::string_view mode) {
  const I8 natom = imtf.NATOM;
  for (I8 a = 1; a <= natom; ++a) x0[a - 1] = coord.X[a], y0[a - 1] = coord.Y[a], z0[a - 1] = coord.Z[a];
  const SavedCoordinates restore{natom, x0, y0, z0};
  // Unknown coordinates stay unknown, so that the structure factors still refuse them.
  std::vector<char> known(static_cast<std::size_t>(natom) + 1, 0);
  for (I8 a = 1; a <= natom; ++a) known[static_cast<std::size_t>(a)] = initia(a, coord.X, coord.Y, coord.Z);
  R8 sum = 0, sum2 = 0;
  // The extremes start crossed, so that the first score between -1 and 1 sets both; with no
  // orientations they stay this way and mean and sigma stay 0.
  st = RotationStats{0.0, 0.0, 1.0, -1.0};
  for (I8 i = 0; i < nr; ++i) {
    R8 u[9], t[3] = {t1[i], t2[i], t3[i]};
    // rotmat works on copies, so t still holds the grid's own angles for the log line.
    R8 a1 = t[0], a2 = t[1], a3 = t[2];
    rotmat(u, a1, a2, a3, nullptr, nullptr, mode);
    // About the origin of the Cartesian frame, from the saved copy so that
    // rounding does not build up from one orientation to the next.
    for (I8 a = 1; a <= natom; ++a) {
      if (!known[static_cast<std::size_t>(a)]) continue;
      const R8 x = x0[a - 1], y = y0[a - 1], z = z0[a - 1];
      // u is stored column by column, so the first row of the matrix is u[0], u[3], u[6].
      coord.X[a] = u[0] * x + u[3] * y + u[6] * z;
      coord.Y[a] = u[1] * x + u[4] * y + u[7] * z;
      coord.Z[a] = u[2] * x + u[5] * y + u[8] * z;
    }
    R8 e = 0;
    xcalcs(false, false, e);
    lxtarg.recompute = 1;
    // A lower target gives a higher score: e at 0.3 of the weight wa gives v = 0.7, which is
    // stored below as -0.7.
    const R8 v = 1.0 - e / dxtarg.wa;
    if (timer.wrnlev >= 10) orientation_line(mode, t, v);
    sum += v, sum2 += v * v;
    st.maximum = std::max(st.maximum, v);
    st.minimum = std::min(st.minimum, v);
    value[i] = -v;
  }
  if (nr <= 0) return;
  st.mean = sum / static_cast<R8>(nr);
  // Rounding can take the variance slightly below zero when the scores are nearly equal, hence the
  // floor before the root. Scores 0.2 and 0.4 give mean 0.3 and sigma sqrt(0.1 - 0.09) = 0.1.
  st.sigma = std::sqrt(std::max(0.0, sum2 / static_cast<R8>(nr) - st.mean * st.mean));
}

void drsear() {
  Settings s;
  search_block(PROMPT, [&] { return option(s); }, [&] { run(s); });
}

}  // namespace qvx
