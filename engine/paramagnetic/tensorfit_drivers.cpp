// The tensor-fit drivers of the shift and coupling modules, their
// Monte-Carlo errors and the averaging of saved runs.
#include "engine/paramagnetic/tensorfit_drivers.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/symbols.hpp"
#include "engine/energy/energy.hpp"
#include "engine/nmr/assign.hpp"
#include "engine/nmr/classes.hpp"
#include "engine/paramagnetic/metalframe.hpp"
#include "engine/paramagnetic/tensorfit.hpp"

namespace qvx {

// Static storage starts both stores zeroed, so no class has a saved run at first; of a class's row
// only the first contsave columns hold runs.
Fmedia fmedia;
Fmedia fdmedia;

namespace {

using sv = std::string_view;

// What the shift and the coupling driver do differently.
struct Twin {
  sv first, count, ferr, fswitch;
  I8 mdipo;       // 1: the metal is the partner of every entry
  bool values;    // "Value of A1 =" and "Value of A2 =" lines of a save
  sv energy;      // "XDIPO_PCS energy ="
  sv contsave;    // "CONTSAVE is:"
  sv number, energy_word;  // words of the averaging's list
  sv chiax, chirh;
  Fmedia& store;
};

const Twin pcs{"This is DEVIZEVO for PCS.", "PCSNUM is:", "FERR is:", "FSWITCH is:", 1, true,
               "XDIPO_PCS energy =", "CONTSAVE is:", "NUMBER", "ENERGY", "CHIAX", "CHIRH", fmedia};
const Twin rdc{"This is DEVIZEVO for RDC.", "RDCNUM is:", "FDERR is=", "FDSWITCH is:", 0, false,
               "XDIPO_RDC energy =", "DCONTSAVE is:", "Number", "Energy", "DCHIAX", "DCHIRH", fdmedia};

void line(sv text) { outln(ffree({text})); }
void line(sv text, I8 v) { outln(ffree({text, v})); }
void line(sv text, R8 v) { outln(ffree({text, v})); }
void error_line(sv text) { outln(ffree({text})); }

// The fit entries of one class, in table order.
struct Entries {
  // obs and err get one element per restraint, the positions and partners one per pair; the same
  // index means the same restraint only while pairs equals restraints.
  std::vector<R8> nx, ny, nz, px, py, pz, obs, err;
  std::vector<I8> partners;  // the partner atom of each pair
  I8 restraints = 0;  // R: restraints of the class
  I8 pairs = 0;       // P: nucleus-partner pairs found
};

// driver asks for this count before gather runs, because the label and fit records hold MAXFIT
// entries. cls is carried from row to row and handed to class_of.
I8 class_size(const XMember& m, I8 k) {
  const ClassRuns runs = x_classes(m);
  I8 n = 0, cls = 1;
  for (I8 t = 0; t < m.s.i1.count; ++t) {
    cls = class_of(runs, t + 1, cls);
    if (cls == k) ++n;
  }
  return n;
}

// A restraint naming an atom that no longer exists yields no pair, so the
// counts differ and nothing is fitted.
void gather(const XMember& m, I8 k, Entries& e) {
  if (m.s.i1.count == 0 || !x_allocated(m)) return;
  const XTable tb = x_table(m);
  const ClassRuns runs = x_classes(m);
  I8 cls = 1;
  for (I8 t = 0; t < m.s.i1.count; ++t) {
    cls = class_of(runs, t + 1, cls);
    if (cls != k) continue;
    // Value and error are stored ahead of the stale test: with 5 restraints and one stale,
    // restraints is 5 and pairs 4, which driver detects.
    e.obs.push_back(tb.value[0][t]);
    e.err.push_back(tb.value[1][t]);
    ++e.restraints;
    if (x_stale(m, tb, t)) continue;
    const Vec3 partner = main_position(tb.atom[ROLE_M][t]), nucleus = main_position(tb.atom[ROLE_N][t]);
    e.px.push_back(partner.x);
    e.py.push_back(partner.y);
    e.pz.push_back(partner.z);
    e.nx.push_back(nucleus.x);
    e.ny.push_back(nucleus.y);
    e.nz.push_back(nucleus.z);
    e.partners.push_back(tb.atom[ROLE_M][t]);
    sv w[4];
    atom_words(tb.atom[ROLE_N][t], w);
    fit_label(e.pairs, w[2], w[3], w[1]);
    ++e.pairs;
  }
}

// Takes a copy, so that sorting leaves the caller's order alone; unique needs equal atoms side by
// side. 7, 3, 7 sorts to 3, 7, 7 and gives 2.
I8 distinct(std::vector<I8> atoms) {
  std::sort(atoms.begin(), atoms.end());
  return std::unique(atoms.begin(), atoms.end()) - atoms.begin();
}

// A fit with one metal for all entries places every nucleus about the last
// entry's metal: a class naming several metals is fitted to a wrong frame.
void warn_several_metals(const Twin& tw, I8 k, const Entries& e) {
  if (tw.mdipo != 1) return;
  const I8 metals = distinct(e.partners);
  if (metals < 2) return;
  outln(" %DEVIZEVO-WRN: class " + std::to_string(k) + " names " + std::to_string(metals) +
        " metals; the fit places every nucleus about the metal of the last restraint");
}

void save_run(const Twin& tw, const XTensor& t, I8 k) {
  Fmedia& s = tw.store;
  // The class limit is tested first, so contsave is not indexed beyond its last class; k must be
  // at least 1. A full store keeps its runs and drops the new one.
  if (k > MAXSAVECLASSES || s.contsave[k - 1] >= MAXSAVERUNS) {
    error_line("%FRUN-ERR: No room to save this run...");
    return;
  }
  // n counts from 1 and is the number printed last; the columns count from 0, so the third run
  // goes to column 2.
  const I8 n = ++s.contsave[k - 1];
  const R8 total = dener.ETERM[ENER];
  s.total[k - 1][n - 1] = total;
  s.a2[k - 1][n - 1] = frun.a2;
  s.a1[k - 1][n - 1] = frun.a1;
  s.module[k - 1][n - 1] = t.s.energy;
  if (tw.values) {
    line("Value of A1 =", frun.a1);
    line("Value of A2 =", frun.a2);
    line("Total energy =", total);
    line(tw.energy, t.s.energy);
  } else {
    line(tw.energy, t.s.energy);
    line("Total energy =", total);
  }
  line(tw.contsave, n);
}

// Gathers, fits, then hands the result out through three switches of fparam: s[2] asks for
// Monte-Carlo errors, s[0] for the write-back into the class, s[1] for a saved run.
void driver(const Twin& tw, XTensor& t, I8 k, sv file) {
  XMember& m = t.x;
  if (class_size(m, k) > MAXFIT) {
    error_line("%FRUN-ERR: This class has more than 1000 restraints...");
    return;
  }
  line(tw.first);
  line(tw.count, m.s.i1.count);
  Entries e;
  gather(m, k, e);
  // Only a fit on entries of the class yields a tensor worth keeping.
  bool fitted = false;
  if (e.pairs != e.restraints) {
    line("Error in atom count...");
  } else {
    warn_several_metals(tw, k, e);
    brixolinexe(e.nx.data(), e.ny.data(), e.nz.data(), e.px.data(), e.py.data(), e.pz.data(), e.restraints,
                e.obs.data(), e.err.data(), tw.mdipo, file, nullptr, 0, m.s.w);
    line(tw.ferr, t.s.fparam.s[2]);
    if (t.s.fparam.s[2] == 1) {
      if (t.settings_copy != nullptr) *t.settings_copy = t.s.ferrore;
      brixoerrore(e.nx.data(), e.ny.data(), e.nz.data(), e.px.data(), e.py.data(), e.pz.data(), e.restraints,
                  e.obs.data(), e.err.data(), tw.mdipo, m.s.w, t.s.ferrore);
    }
    // An empty class passes the count test with 0 equal to 0; this keeps its coefficients, saved
    // runs and symbols unchanged.
    fitted = e.restraints > 0;
  }
  line(tw.fswitch, t.s.fparam.s[0]);
  if (!fitted) return;
  if (t.s.fparam.s[0] == 1) {
    m.s.r.coef[0][k - 1] = static_cast<R4>(frun.a1);
    m.s.r.coef[1][k - 1] = static_cast<R4>(frun.a2);
    line("For class:", k);
    line("New value for A1 =", frun.a1);
    line("New value for A2 =", frun.a2);
  }
  if (t.s.fparam.s[1] == 1) save_run(tw, t, k);
  // The symbols are set after a fit on at least one entry, whatever the write-back and save
  // switches say.
  declar_dp(tw.chiax, frun.a1);
  declar_dp(tw.chirh, frun.a2);
}

R8 mean(const std::vector<R8>& v, std::size_t n) {
  R8 s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += v[i];
  return s / static_cast<R8>(n);
}

// Divides by n, not n - 1: 1 and 3 about mean 2 give sqrt((1 + 1) / 2) = 1, and a single value
// gives 0. n must not be 0.
R8 spread(const std::vector<R8>& v, std::size_t n, R8 mu) {
  R8 s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += (v[i] - mu) * (v[i] - mu);
  return std::sqrt(s / static_cast<R8>(n));
}

void averaging(const Twin& tw, I8 k, R8 percent) {
  Fmedia& s = tw.store;
  if (k == 0) {
    for (I8& c : s.contsave) c = 0;
    line("Mean vectors reset.");
    return;
  }
  const I8 n = k <= MAXSAVECLASSES ? s.contsave[k - 1] : 0;
  if (n == 0) {
    error_line("%FRUN-ERR: No saved runs for this class...");
    return;
  }
  // Runs by rising total energy, the later run first among equal energies.
  std::vector<bool> taken(static_cast<std::size_t>(n), false);
  std::vector<R8> a1, a2, energy;
  for (I8 round = 0; round < n; ++round) {
    // One run is taken per round and there are as many rounds as runs, so an untaken run remains
    // and pick cannot stay -1.
    I8 pick = -1;
    for (I8 r = 0; r < n; ++r)
      if (!taken[r] && (pick < 0 || s.total[k - 1][r] <= s.total[k - 1][pick])) pick = r;
    taken[pick] = true;
    line("NUM is:", pick + 1);
    a1.push_back(s.a1[k - 1][pick]);
    a2.push_back(s.a2[k - 1][pick]);
    energy.push_back(s.total[k - 1][pick]);
  }
  // The percentage becomes a number of runs from the low-energy end: 30 percent of 12 is 3.6, thus
  // 4; 10 percent of 4 is 0.4, rounded to 0 and raised to 1; above 100 percent the number is
  // capped at n.
  I8 best = std::lround(percent * 0.01 * static_cast<R8>(n));
  if (best == 0) best = 1;
  if (best > n) best = n;
  line("CONFPRE is:", best);
  line("PERC is:", percent);
  line("DBLE(CONTSAVE(FMA)) is:", static_cast<R8>(n));
  for (I8 i = 0; i < n; ++i) {
    outln(ffree({tw.number, i + 1, tw.energy_word, 1.0, energy[i]}));
    outln(ffree({sv("A1"), a1[i], sv(" A2"), a2[i]}));
  }
  for (I8 i = 0; i < best; ++i) {
    line("A1 =", a1[i]);
    line("A2 =", a2[i]);
  }
  // A negative percentage leaves no run to average: means and spread are 0.
  const auto kk = static_cast<std::size_t>(best > 0 ? best : 0);
  const R8 m1 = kk > 0 ? mean(a1, kk) : 0.0, m2 = kk > 0 ? mean(a2, kk) : 0.0;
  const R8 d1 = kk > 0 ? spread(a1, kk, m1) : 0.0;
  line("Averaged new A1 =", m1);
  line("Averaged new A2 =", m2);
  line("Standard deviation for new A1 =", d1);
  declar_dp(tw.chiax, m1);
  declar_dp(tw.chirh, m2);
}

}  // namespace

void devizevo(XTensor& t, I8 k, sv file) { driver(pcs, t, k, file); }
void brixodipo(XTensor& t, I8 k, sv file) { driver(rdc, t, k, file); }
void brixomedia(I8 k, R8 percent) { averaging(pcs, k, percent); }
void brixodipomedia(I8 k, R8 percent) { averaging(rdc, k, percent); }

void brixoerrore(const R8* nx, const R8* ny, const R8* nz, const R8* px, const R8* py, const R8* pz, I8 n,
                 const R8* obs, const R8* err, I8 mdipo, I8 toll, const Ferrore& settings) {
  const R8 fraction = settings.fraction;
  const I8 cycles = settings.cycles;
  const I8 drop = std::lround(fraction * static_cast<R8>(n));
  // With n 0 drop is 0 as well, so an empty fit is refused here too. While drop is below n, at
  // least one entry keeps its weight, which also lets the selection loop end.
  if (drop >= n || cycles < 1 || cycles > MAXCYCLES) {
    error_line("%FRUN-ERR: Monte Carlo fraction leaves no entry...");
    return;
  }
  line("FEPERC is:", fraction);
  std::vector<R8> weight(static_cast<std::size_t>(n)), a1, a2;
  for (I8 c = 0; c < cycles; ++c) {
    std::fill(weight.begin(), weight.end(), 1.0);
    line("AA is:", drop);
    // Draws until drop different entries have weight 0. With n 10, a draw of 0.26 gives 2.6, thus
    // entry 3; 0.04 rounds to 0 and is rejected, as is an entry already left out. Rejected draws
    // are printed too.
    for (I8 left = 0; left < drop;) {
      const I8 s = std::lround(static_cast<R8>(fit_draw()) * static_cast<R8>(n));
      line("SEL IS:", s);
      if (s >= 1 && s <= n && weight[s - 1] == 1.0) {
        weight[s - 1] = 0.0;
        ++left;
      }
    }
    // The file name is the same in each cycle, so the table that remains is the last cycle's. frun
    // is read right after, before the next refit overwrites it.
    brixolinexe(nx, ny, nz, px, py, pz, n, obs, err, mdipo, "MONTECARLO.OUT", weight.data(), 1, toll);
    a1.push_back(frun.a1);
    a2.push_back(frun.a2);
    line("A1 =", frun.a1);
    line("A2 =", frun.a2);
  }
  const auto kc = static_cast<std::size_t>(cycles);
  // The refits are spread about their own mean, not about the fit on the full data.
  line("Standard deviation for A1 =", spread(a1, kc, mean(a1, kc)));
  line("Standard deviation for A2 =", spread(a2, kc, mean(a2, kc)));
}

void tensorfit_reset() {
  clear_record(simplex);
  clear_record(fitlabel);
  renew(frun);
  // The state has to come back as 1, since a Lehmer state of 0 would stay 0 for ever; after the
  // reset the draws repeat from the start.
  renew(fitrandom);
  clear_record(fmedia);
  clear_record(fdmedia);
}

}  // namespace qvx
