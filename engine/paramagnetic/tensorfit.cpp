// The DEVIZEVO tensor fit: entries, model and residual, the simplex search,
// the tensor reduction and the log and table files.
#include "engine/paramagnetic/tensorfit.hpp"


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "engine/core/eigen.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/paramagnetic/tensorfit_files.hpp"

namespace qvx {

Simplex simplex;
Fitlabel fitlabel;
Frun frun;
FitRandom fitrandom;

namespace {

using sv = std::string_view;

// NV must stay NC + 1. The model reads only the first five coordinates; the other five start at 0,
// and since every move of the search is a linear combination or a scaling, they stay 0.
constexpr int NV = 11, NC = 10;  // simplex vertices and coordinates
constexpr R8 TWO_PI_R4 = 6.283199787139893;
constexpr R8 START_SCALE = 0.800000011920929;
constexpr R8 STEP_SCALE = 1.5000000372529023;
constexpr R8 TWO_THIRDS_R4 = 0.6666666865348816;
constexpr R8 A_SCALE = 0.0037699198722839357;

// Per entry: 1.5 / r^3, then the factors of C1..C5 without their constant
// multipliers. Precomputed once per fit, since only the parameters change.
R8 factors[MAXFIT][6];

sv label(const char (&c)[4]) { return sv(c, 4); }

// The angular factors of one nucleus-partner vector. The arccos arguments
// are clamped (rounding can leave them just outside [-1, 1]) and the azimuth
// is 0 on the Z axis, where it is undefined; a zero vector stays NaN.
void angular(R8 dx, R8 dy, R8 dz, R8 (&g)[6]) {
  const R8 r = std::sqrt(dx * dx + dy * dy + dz * dz);
  const R8 theta = std::acos(std::clamp(dz / r, -1.0, 1.0));
  const R8 st = std::sin(theta);
  R8 phi = st == 0.0 ? 0.0 : std::acos(std::clamp(dx / (r * st), -1.0, 1.0));
  // acos covers only 0 to pi, so a negative dy selects the other half turn: for (0, -1, 0) acos
  // gives pi / 2 and phi becomes 3 pi / 2.
  if (dy < 0.0) phi = TWO_PI_R4 - phi;
  const R8 ct = std::cos(theta), s2 = st * st;
  g[0] = 1.5 / (r * r * r);
  g[1] = 1.0 - 3.0 * ct * ct;
  g[2] = s2 * std::cos(2.0 * phi);
  g[3] = s2 * std::sin(2.0 * phi);
  g[4] = std::sin(2.0 * theta) * std::cos(phi);
  g[5] = std::sin(2.0 * theta) * std::sin(phi);
}

void entry_factors(I8 j, R8 (&g)[6]) {
  // With mdipo 0 each entry has its own partner point, otherwise all entries share slot 0.
  // write_log fills the slots, testing for 1 instead, so mdipo has to be 0 or 1.
  const I8 p = simplex.mdipo == 0 ? j : 0;
  angular(simplex.nx[0][j] - simplex.px[0][p], simplex.ny[0][j] - simplex.py[0][p],
          simplex.nz[0][j] - simplex.pz[0][p], g);
}

R8 model(const R8* c, const R8 (&g)[6]) {
  // Linear in the five parameters. An entry 2 units from its partner along Z has g[0] = 0.1875,
  // g[1] = -2 and the rest 0, so it gives -0.375 C1.
  return g[0] * (c[0] * g[1] + c[1] * g[2] + 2.0 * c[2] * g[3] + 2.0 * c[3] * g[4] + 2.0 * c[4] * g[5]);
}

// How far entry j lies outside its tolerance (NaN and <= 0: inside).
R8 excess(I8 j) { return std::fabs(simplex.calculated[j] - simplex.observed[j]) - simplex.tolerance[j]; }
R8 weighted_square(I8 j, R8 e) { return e * e * simplex.weight[j] / simplex.equivalent[j]; }

using Vertex = R8[NC];

void copy_vertex(const Vertex& from, Vertex& to) { std::copy_n(from, NC, to); }

// Bubble passes until one makes no swap: equal values keep their order.
void sort_vertices(Vertex (&p)[NV], R8 (&y)[NV]) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (int i = 0; i + 1 < NV; ++i) {
      // The comparison has to be strict: if equal neighbours were exchanged too, swapped would be
      // set in every pass and the loop would not end.
      if (y[i] > y[i + 1]) {
        std::swap(y[i], y[i + 1]);
        std::swap(p[i], p[i + 1]);
        swapped = true;
      }
    }
  }
}

bool converged(const R8 (&y)[NV]) {
  R8 sum = 0.0;
  for (R8 v : y) sum += v;
  const R8 mean = sum * 0.09090909090909091;
  R8 spread = 0.0;
  for (R8 v : y) spread += (v - mean) * (v - mean);
  // An absolute limit on the sum of squared deviations, reached when the 11 values lie about 1e-9
  // from their mean. A simplex wholly within the tolerances has residual 0 at each vertex and
  // stops here at once.
  return spread < 1.1e-17;
}

// The downhill simplex on the sorted vertices, with up to ten random
// restarts when the simplex has shrunk onto a point.
void simpcalc(Vertex (&p)[NV], R8 (&y)[NV]) {
  I8 counter = 0, restarts = 0;
  for (;;) {
    // Everything below relies on this order: p[0] is the best vertex, p[NV - 1] the worst, y[NV -
    // 2] the second worst value. An accepted reflection, expansion or contraction overwrites only
    // the worst vertex and comes back here to be sorted in.
    sort_vertices(p, y);
    simplex.run_residual = y[0];
    if (converged(y) || counter > 39999) break;
    const I8 c = counter;
    Vertex centroid, refl;
    for (int j = 0; j < NC; ++j) {
      R8 s = 0.0;
      for (int i = 0; i < NV - 1; ++i) s += p[i][j];
      // The factor 0.1 is 1 / NC, as the worst vertex is left out. In one dimension, with worst 0
      // and centroid 1, the reflection lies at 2, the expansion at 3 and the contraction at 1.5 or
      // 0.5.
      centroid[j] = 0.1 * s;
      refl[j] = 2.0 * centroid[j] - p[NV - 1][j];
    }
    const R8 yr = cash(refl);
    counter = c + 1;
    if (yr < y[NV - 2]) {
      if (yr < y[0]) {
        Vertex ex;
        for (int j = 0; j < NC; ++j) ex[j] = 2.0 * refl[j] - centroid[j];
        const R8 ye = cash(ex);
        counter = c + 2;
        if (ye < y[0]) {
          copy_vertex(ex, p[NV - 1]);
          y[NV - 1] = ye;
          continue;
        }
      }
      copy_vertex(refl, p[NV - 1]);
      y[NV - 1] = yr;
      continue;
    }
    Vertex con;
    const R8* base = yr < y[NV - 1] ? refl : p[NV - 1];
    for (int j = 0; j < NC; ++j) con[j] = 0.5 * (base[j] + centroid[j]);
    const R8 yc = cash(con);
    counter = c + 2;
    if (yc < y[NV - 2]) {
      copy_vertex(con, p[NV - 1]);
      y[NV - 1] = yc;
      continue;
    }
    Vertex second;
    copy_vertex(p[1], second);
    for (int i = 1; i < NV; ++i) {
      for (int j = 0; j < NC; ++j) p[i][j] = 0.5 * (p[0][j] + p[i][j]);
      y[i] = cash(p[i]);
    }
    counter = c + 11;
    R8 moved = 0.0;
    for (int j = 0; j < NC - 1; ++j) moved += std::fabs(second[j] - p[1][j]);
    if (restarts >= 10 || moved >= 1e-8) {
      // 50001 lies past the limit of 39999, so the next pass sorts once more and leaves the loop.
      // This happens only with the ten restarts spent, because a shift under 1e-8 otherwise takes
      // the other branch.
      counter = moved < 1e-9 ? 50001 : c + 12;
      for (int j = 0; j < NC; ++j) p[NV - 1][j] = 0.5 * (p[0][j] + p[NV - 1][j]);
      y[NV - 1] = cash(p[NV - 1]);
    } else {
      // A restart multiplies each coordinate of each vertex, the best included, by its own factor
      // from 1 up to 2, so no value in y stays valid and all are evaluated again.
      ++restarts;
      outln(ffmt("(A,F16.6)", {sv("RANDOM  "), y[0]}));
      for (int i = 0; i < NV; ++i)
        for (int j = 0; j < NC; ++j) p[i][j] *= 1.0 + static_cast<R8>(fit_draw());
      for (int i = 0; i < NV; ++i) y[i] = cash(p[i]);
      counter = c + 11;
    }
  }
  outln(ffmt("(1X,A,I6,1X,A,I6,1X,A,F10.3)",
             {sv("ITERS "), counter, sv(" VIOLATIONS "), simplex.violations, sv("RESIDUALS= "), y[0]}));
  outln(ffmt("(5(1X,A,F9.3))", {sv("C1= "), p[0][0], sv("C2= "), p[0][1], sv("C3= "), p[0][2], sv("C4= "),
                                p[0][3], sv("C5= "), p[0][4]}));
  std::copy_n(p[0], 5, simplex.last_best[0]);
}

void best_solution() {
  const R8* b = simplex.best[0];
  outln(ffree({sv(" ")}));
  outln(ffmt("(1X,A)", {sv(" *****    BEST SOLUTION    *****")}));
  outln(ffree({sv(" ")}));
  outln(ffmt("(1X,A,I6,1X,A,F10.3)",
             {sv(" VIOLATIONS "), simplex.best_violations, sv(" RESIDUALS "), simplex.fit_residual}));
  outln(ffmt("(3(1X,A,F15.3))", {sv("C1= "), b[0], sv("C2= "), b[1], sv("C3= "), b[2]}));
  outln(ffmt("(2(1X,A,F15.3))", {sv("C4= "), b[3], sv("C5= "), b[4]}));
}

// Besides writing the log, this loads the observations, tolerances and positions into simplex,
// which fit_prepare and cash read. It has to run before them, and after count, mdipo and weight
// are set. With toll 0 the tolerance is 0 and every deviation counts.
void write_log(const R8* nx, const R8* ny, const R8* nz, const R8* px, const R8* py, const R8* pz,
               const R8* obs, const R8* err, I8 toll) {
  FitFile log("DEVIZEVO.LOG");
  for (I8 i = 0; i < simplex.count; ++i) {
    simplex.observed[i] = obs[i];
    simplex.tolerance[i] = toll != 0 ? err[i] : 0.0;
    simplex.nx[0][i] = nx[i];
    simplex.ny[0][i] = ny[i];
    simplex.nz[0][i] = nz[i];
    const I8 p = simplex.mdipo == 1 ? 0 : i;
    simplex.px[0][p] = px[i];
    simplex.py[0][p] = py[i];
    simplex.pz[0][p] = pz[i];
    log.line(ffmt("(2X,I3,2X,F8.3,4X,3(F8.3,2X),F8.3,F8.3)",
                  {i + 1, obs[i], nx[i], ny[i], nz[i], simplex.tolerance[i], simplex.weight[i]}));
    log.line(ffmt("(1X,A,1X,A,1X,A,1X,A,1X,A,1X,A)",
                  {sv("RESID"), label(fitlabel.resid[i]), sv("RES"), label(fitlabel.resname[i]), sv("TYPE"),
                   label(fitlabel.atom[i])}));
    log.line(ffmt("(3(2X,F8.3))", {simplex.px[0][p], simplex.py[0][p], simplex.pz[0][p]}));
  }
  log.close();
}

// The table of observed against calculated values at the best parameters,
// and the mean and spread of the weighted squared excesses.
void closing(FitFile& table) {
  outln(ffree({sv(" ")}));
  outln(ffree({sv(std::string(59, '*'))}));
  table.line(" ");
  table.line(std::string(58, '*'));
  R8 best[NC] = {};
  std::copy_n(simplex.best[0], 5, best);
  // The last evaluation of the search may belong to another vertex, so the calculated values are
  // rebuilt at the best parameters before the table is written.
  cash(best);
  for (int i = 0; i < 3; ++i) table.line("");
  fit_table(table, {simplex.count, simplex.observed, simplex.calculated, simplex.tolerance, simplex.weight,
                    simplex.equivalent},
            ffree({sv(" ")}));
}

}  // namespace

void fit_table(FitFile& table, const FitRows& rows, std::string_view blank) {
  const auto excess = [&](I8 j) { return std::fabs(rows.calculated[j] - rows.observed[j]) - rows.tolerance[j]; };
  const auto weighted = [&](I8 j, R8 e) { return e * e * rows.numerator[j] / rows.denominator[j]; };
  table.line(" " + std::string("    PROTONS              OBS.    CALC.    ERR.^2"));
  R8 sum = 0.0;
  I8 m = 0;
  for (I8 j = 0; j < rows.n; ++j) {
    std::string row = ffmt("(1X,A,1X,A,1X,A,1X,F7.3,1X,F7.3)",
                           {label(fitlabel.resid[j]), label(fitlabel.resname[j]), label(fitlabel.atom[j]),
                            rows.observed[j], rows.calculated[j]});
    const R8 e = excess(j);
    if (e > 0.0) {
      row += ffmt("(1X,F10.5)", {weighted(j, e)});
      sum += weighted(j, e);
      ++m;
    }
    table.line(row);
  }
  // Mean and deviation run over the m rows outside their tolerance, not over all n. Weighted
  // squares of 0.1 and 0.3 give a mean of 0.2 and a deviation of 0.1.
  const R8 mean = sum / static_cast<R8>(m);
  R8 spread = 0.0;
  for (I8 j = 0; j < rows.n; ++j) {
    const R8 e = excess(j);
    if (e > 0.0) spread += (weighted(j, e) - mean) * (weighted(j, e) - mean);
  }
  const R8 deviation = std::sqrt(spread / static_cast<R8>(m));
  outln(blank);
  table.line(" ");
  for (const std::string& line : {ffmt("(1X,A,1X,F10.6)", {sv("Mean value of error ="), mean}),
                                  ffmt("(1X,A,1X,F10.6)", {sv("Standard deviation ="), deviation})}) {
    outln(line);
    table.line(line);
  }
}

R4 fit_draw() {
  // The minimal standard generator modulo 2^31 - 1. The state has to lie in 1 to 2147483646, as 0
  // would repeat forever, and the product can reach about 3.6e13, which needs 64-bit arithmetic.
  fitrandom.state = 16807 * fitrandom.state % 2147483647;
  // Clearing the low 9 bits leaves at most 22 significant bits, which a 4-byte real holds exactly,
  // so the result cannot round up to 1. From state 1 the next state is 16807; 16806 is masked to
  // 16384 and gives 2^-17.
  const I8 bits = (fitrandom.state - 1) & ~static_cast<I8>(511);
  return static_cast<R4>(std::ldexp(static_cast<R8>(bits), -31));
}

void fit_label(I8 entry, std::string_view resname, std::string_view atom, std::string_view resid) {
  auto put = [](char (&to)[4], std::string_view from) {
    std::memset(to, ' ', 4);
    std::memcpy(to, from.data(), std::min<std::size_t>(from.size(), 4));
  };
  put(fitlabel.resname[entry], resname);
  put(fitlabel.atom[entry], atom);
  put(fitlabel.resid[entry], resid);
}

void fit_prepare() {
  for (I8 j = 0; j < simplex.count; ++j) entry_factors(j, factors[j]);
}

// Besides returning the sum, it leaves calculated and violations set for the point last evaluated.
// Only the part of a deviation beyond the tolerance is squared, so the residual is flat at 0 where
// all entries are inside.
R8 cash(const R8* c, bool precomputed) {
  const I8 n = simplex.count;
  for (I8 j = 0; j < n; ++j) {
    if (precomputed) {
      simplex.calculated[j] = model(c, factors[j]);
    } else {
      R8 g[6];
      entry_factors(j, g);
      simplex.calculated[j] = model(c, g);
    }
  }
  R8 sum = 0.0;
  I8 outside = 0;
  for (I8 j = 0; j < n; ++j) {
    const R8 e = excess(j);
    if (e > 0.0) {
      ++outside;
      sum += weighted_square(j, e);
    }
  }
  simplex.violations = outside;
  return sum;
}

void simplexrun() {
  // The fit adopts its own run whatever its residual: a previous fit's
  // tensor is never reported as this one's.
  simplex.fit_residual = std::numeric_limits<R8>::infinity();
  simplex.best_violations = 1000000;
  R8 start[NC] = {};
  for (int j = 0; j < 5; ++j) start[j] = 1000.0 * (1.0 - 2.0 * static_cast<R8>(fit_draw()));
  Vertex p[NV];
  R8 y[NV];
  for (int j = 0; j < NC; ++j) p[0][j] = start[j] * START_SCALE;
  for (int k = 1; k < NV; ++k) {
    copy_vertex(p[0], p[k]);
    // Vertices 1 to 5 each stretch one parameter: a draw of 0.25 gives a start of 500, a
    // coordinate of 400 and a stretched one of 600. Vertices 6 to 10 scale a coordinate that is 0
    // and begin as copies of vertex 0.
    p[k][k - 1] *= STEP_SCALE;
  }
  for (int k = 0; k < NV; ++k) y[k] = cash(p[k]);
  simpcalc(p, y);
  if (simplex.run_residual <= simplex.fit_residual || std::isnan(simplex.run_residual)) {
    simplex.fit_residual = simplex.run_residual;
    simplex.best_violations = simplex.violations;
    std::copy_n(simplex.last_best[0], 5, simplex.best[0]);
  }
}

void eigen3(const R8 (&a)[3][3], R8 (&e)[3]) {
  // Lower triangle row by row.
  R8 packed[6] = {a[0][0], a[1][0], a[1][1], a[2][0], a[2][1], a[2][2]};
  R8 work[24], vect[1] = {};
  I8 iwork[3], ierr = 0;
  const bool finite = std::all_of(packed, packed + 6, [](R8 v) { return std::isfinite(v); });
  if (finite) giveis(3, 0, 3, packed, work, iwork, e, vect, ierr);
  if (!finite || ierr != 0) {
    std::fflush(stdout);
    std::fputs(" ** NAG HARD FAILURE - EXECUTION TERMINATED\n", stderr);
    qvx_exit(EXIT_FATAL);
  }
}

void diag(FitFile* table) {
  const R8* b = simplex.best[0];
  // This is the tensor of model() up to a multiple of the unit matrix, chosen so that the first
  // element is 0. The shift moves all eigenvalues alike and cancels in the differences taken
  // below, so the trace of this matrix carries no meaning.
  const R8 m[3][3] = {{0.0, b[2], b[3]}, {b[2], -b[1], b[4]}, {b[3], b[4], (-b[1] - 3.0 * b[0]) / 2.0}};
  R8 e[3];
  eigen3(m, e);
  R8 rhombic = e[1] - e[0];
  R8 axial = e[2] - (e[0] + e[1]) / 2.0;
  // A ratio above two thirds means that e[0], not e[2], stands apart from the other two.
  // Eigenvalues -10, 2, 8 first give rhombic 12 and axial 12; as 12 exceeds 8, they become 6 and
  // 15.
  if (std::fabs(e[1] - e[0]) > TWO_THIRDS_R4 * std::fabs(axial)) {
    rhombic = std::fabs(e[2] - e[1]);
    axial = std::fabs(e[0] - (e[2] + e[1]) / 2.0);
  }
  simplex.axial = axial;
  simplex.rhombic = rhombic;
  outln(ffree({sv("Eigenvalues:"), e[0], e[1], e[2]}));
  const std::string a1 = ffree({sv("A1 = "), axial, sv(", "), axial * A_SCALE, sv("E-32")});
  const std::string a2 = ffree({sv("A2 = "), -rhombic, sv(", "), -rhombic * A_SCALE, sv("E-32")});
  for (const std::string& line : {a1, a2}) {
    outln(line);
    if (table != nullptr) table->line(line);
  }
}

// Runs one complete fit; the order of the steps matters, since each reads what the one before left
// in simplex. ihp must not exceed MAXFIT, the size of the factor table. err is read only when toll
// is nonzero, and weights only when errore is nonzero.
void brixolinexe(const R8* nx, const R8* ny, const R8* nz, const R8* px, const R8* py, const R8* pz, I8 ihp,
                 const R8* obs, const R8* err, I8 mdipo, std::string_view file, const R8* weights, I8 errore,
                 I8 toll) {
  outln(ffree({sv(std::string(20, ' '))}));
  outln(ffree({sv("===---DEVIZEVO---===")}));
  outln(ffree({sv("MDIPO is:"), mdipo}));
  outln(ffree({sv("ERRORE flag is:"), errore}));
  outln(ffree({sv("IHP is:"), ihp}));
  simplex.mdipo = mdipo;
  simplex.entries = simplex.count = ihp;
  simplex.parameter_sets = simplex.data_sets = simplex.runs = 1;
  for (I8 i = 0; i < ihp; ++i) {
    simplex.equivalent[i] = 1.0;
    simplex.weight[i] = errore != 0 ? weights[i] : 1.0;
  }
  write_log(nx, ny, nz, px, py, pz, obs, err, toll);

  std::memset(simplex.file, ' ', sizeof simplex.file);
  std::memcpy(simplex.file, file.data(), std::min(file.size(), sizeof simplex.file));
  const sv name(simplex.file, sizeof simplex.file);
  outln(ffree({sv("NOMEFILE1 is:"), name}));
  FitFile table(name);
  fit_prepare();
  simplexrun();
  best_solution();
  diag(&table);
  // The sign is turned here as in the A2 line diag writes, while simplex.rhombic keeps the
  // unsigned convention of the reduction.
  frun.a2 = -simplex.rhombic;
  frun.a1 = simplex.axial;
  closing(table);
  table.close();
}

}  // namespace qvx
