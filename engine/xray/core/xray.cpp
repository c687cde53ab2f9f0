/*
 * Runs the XRAY block. xray rebuilds the per-atom arrays when the atoms changed, then xrefi2 reads
 * word after word: miscom gets the first try, and dispatch_word looks the rest up in the rows
 * gathered from the installed modules. Handlers that change the cell, the symmetry or the indices
 * do not reduce the data themselves; they raise needs_reduction, and xray_reduce_first acts on it
 * later. The block ends when lcomnd.done is set.
 */
#include "engine/xray/core/xray.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/core/services.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/lookup.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/bins.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/defaults.hpp"
#include "engine/xray/core/fft_block.hpp"
#include "engine/xray/core/groups.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/core/scatter.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/symmetry.hpp"
#include "engine/xray/core/xutils.hpp"

namespace qvx {

namespace {

XrayPreconditions steps;

void drop_maps() { xrmapr(0); }

// Per-atom arrays for the current atoms, with FCALC over every atom that is
// not a hydrogen as the one ASSOciate entry.
void per_atom_init() {
  lxtarg.atoms_changed = 0;
  // xraatm goes first: it frees the old ASSOciate table and makes a zeroed ASELection, so entry 0
  // is set here without a release and xrinat has both arrays to fill.
  xraatm(imtf.NATOM);
  ixtarg.asso_count = 1;
  ixtarg.asso_heap[0] = allhp(integ4(ixtarg.atom_count));
  sxtarg.asso_name[0].set("FCALC");
  xrinat(hp<I8>(ixtarg.asso_heap[0]), hp<I8>(ixtarg.asel_heap), ixtarg.atom_count);
}

void select_into(I8 p) {
  I8 count = 0;
  selcta(hp<I8>(p), count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
}

void method() {
  // m offers the present setting as the default; the choice itself is read from curwd(), and a
  // word that is neither leaves the setting as it was.
  Name4 m(lxcryst.method_fft ? "FFT" : "DIRE");
  nexta4("METHod=", m);
  if (curwd() == "?") return;
  if (wd4("FFT")) lxcryst.method_fft = 1;
  else if (wd4("DIRE")) lxcryst.method_fft = 0;
  else dsperr("XRAY>", "only FFT or DIREct allowed");
}

void lookup() {
  bool v = lxcryst.lookup != 0;
  nextlo("LOOKup=", v);
  lxcryst.lookup = v;
}

void reset() {
  outln(" XRAY: whole xray database erased and reset");
  // Storage is released while the counts kept beside the pointers still hold, before xreres runs.
  // The per-atom arrays and room for 200 reflections are then made again, because the block goes
  // on after RESEt.
  xrafre();
  xraatm(0);
  xrmapr(-1);
  xreres();
  per_atom_init();
  xraref(200);
}

void real_option(std::string_view prompt, R8& v) {
  lcomnd.qerror = false;
  R8 x = v;
  nextf(prompt, x);
  if (!lcomnd.qerror) v = x;
}

// A new cell edge or angle: new matrices, image lists and reflection
// reduction, and the maps go; the same value changes nothing.
void cell_word(int k, std::string_view prompt) {
  R8 x = dxcryst.cell[k];
  real_option(prompt, x);
  if (x == dxcryst.cell[k]) return;
  const R8 old = dxcryst.cell[k];
  // k is 0..2 for the edges and 3..5 for the angles. xrfrac works on the whole cell array, so the
  // new value must be in place before the call and is taken back when it fails.
  dxcryst.cell[k] = x;
  if (!xrfrac(dxcryst.cell, dxcryst.xrtr, dxcryst.xrintr, dxcryst.cell_volume)) {
    dxcryst.cell[k] = old;
    return;
  }
  nb_mark_images();
  // Nothing is reduced here, so setting A, B and C in a row costs one reduction later, when a row
  // that needs it runs.
  lxtarg.tsel_stale = lxcryst.needs_reduction = 1;
  drop_maps();
}

void symmetry() {
  const I8 before = ixcryst.sym_count;
  xsympa();
  // xsympa has already invalidated the image lists and maps through symmetry_changed; the
  // reflection flags are left to set, and that happens when the number of operators differs.
  if (ixcryst.sym_count == before) return;
  lxcryst.needs_reduction = lxtarg.tsel_stale = 1;
  lxcryst.unexpand_possible = 0;
}

void map_resolution() {
  R8 x = dxcryst.map_resolution;
  real_option("MAPResolution=", x);
  if (x < 0.01) {
    dsperr("XRAY", "mapresolution limit too small - set to 0.01. ");
    x = 0.01;
  }
  // The comparison needs the old value, so it comes before the store. Repeating a resolution keeps
  // the maps.
  const bool changed = std::abs(x - dxcryst.map_resolution) > 1e-10;
  dxcryst.map_resolution = x;
  if (changed) drop_maps();
}

void associate() {
  nextwd("ASSOciate=");
  char buf[OBJNAME];
  I8 len = 0;
  copyst(buf, OBJNAME, len, curwd());
  const ObjName name(std::string_view(buf, static_cast<std::size_t>(std::clamp<I8>(len, 0, OBJNAME))));
  const I8 natom = ixtarg.atom_count;
  if (name.view().starts_with("RESE")) {
    for (I8 e = 0; e < ixtarg.asso_count; ++e) frehp(ixtarg.asso_heap[e], integ4(natom));
    ixtarg.asso_count = 0;
  } else if (curwd() == "?") {
    outln(" The following ASSOciate definitions are present:");
    for (I8 e = 0; e < ixtarg.asso_count; e += 8) {
      std::string line = " ";
      for (I8 k = e; k < std::min(e + 8, ixtarg.asso_count); ++k) line += sxtarg.asso_name[k].view();
      outln(line);
    }
  } else {
    I8 found = -1;
    for (I8 e = 0; e < ixtarg.asso_count; ++e)
      if (sxtarg.asso_name[e].view() == name.view()) found = e;
    // A known name keeps its array and gets the new selection, so the table holds no name twice
    // and no further slot is used.
    if (found >= 0) return select_into(ixtarg.asso_heap[found]);
    if (ixtarg.asso_count >= MAXHPFLAG) {
      outln(" %XRAY-ERR: Too many ASSOciate statements.");
      wrndie(-5, "XRAY", "exceeded MAXHPFLAG parameter --> recompile program");
      return;
    }
    const I8 e = ixtarg.asso_count++;
    ixtarg.asso_heap[e] = allhp(integ4(natom));
    std::fill(hp<I8>(ixtarg.asso_heap[e]), hp<I8>(ixtarg.asso_heap[e]) + natom, I8{0});
    select_into(ixtarg.asso_heap[e]);
    sxtarg.asso_name[e] = name;
  }
}

void flip() {
  // Turns every reflection into its Friedel mate: 1,2,-3 becomes -1,-2,3. The mates can lie
  // outside the standard asymmetric unit, hence the reduction flag.
  for (I8 p : {ixcryst.refl_h_heap, ixcryst.refl_k_heap, ixcryst.refl_l_heap}) {
    I8* v = hp<I8>(p);
    for (I8 i = 0; i < ixcryst.refl_count; ++i) v[i] = -v[i];
  }
  lxcryst.needs_reduction = 1;
}

// The crystal words, the declarations and the per-atom selections; the other
// modules add the rows of their own statements.
const SubStatement rows[] = {
    {"HELP", 4, "HELP", [] { qvxhelp("qvx-xray"); }, 0, 10},
    {"DECL", 4, "DECLare", [] { xdeclare(XRHOMX); }, 0, 20},
    {"RENA", 4, "RENAme", xrename, 0, 30},
    {"UNDE", 4, "UNDEclare", xudecla, 0, 40},
    {"QUER", 4, "QUERy", xquery, 0, 50},
    {"GROU", 4, "GROUp", xdecgroup, 0, 60},
    {"UNGR", 4, "UNGRoup", xdecungr, 0, 70},
    {"?", 0, "?", xrquer, xray_reduce, 190},
    {"FLIP", 4, "FLIP", flip, 0, 320},
    {"METH", 4, "METHod", method, 0, 350},
    {"LOOK", 4, "LOOKup", lookup, 0, 360},
    {"FFT", 0, "FFT", xfft, 0, 370},
    {"RESE", 4, "RESEt", reset, 0, 400},
    {"WA", 0, "WA", [] { real_option("WA=", dxtarg.wa); }, 0, 410},
    {"A", 0, "A", [] { cell_word(0, "A="); }, 0, 420},
    {"B", 0, "B", [] { cell_word(1, "B="); }, 0, 430},
    {"C", 0, "C", [] { cell_word(2, "C="); }, 0, 440},
    {"ALPH", 4, "ALPHa", [] { cell_word(3, "ALPHa="); }, 0, 450},
    {"BETA", 4, "BETA", [] { cell_word(4, "BETA="); }, 0, 460},
    {"GAMM", 4, "GAMMa", [] { cell_word(5, "GAMMa="); }, 0, 470},
    {"SYMM", 4, "SYMMetry", symmetry, 0, 480},
    {"MAPR", 4, "MAPResolution", map_resolution, 0, 550},
    {"ASSO", 4, "ASSOciate", associate, 0, 560},
    {"ASEL", 4, "ASELection",
     [] {
       select_into(ixtarg.asel_heap);
       lxtarg.asel_changed = 1;
     },
     0, 570},
    {"SCAT", 4, "SCATter", xray_scatter, 0, 580},
    {"TOLE", 4, "TOLErance", [] { real_option("TOLErance=", dxtarg.tolerance); }, 0, 600},
    {"MBIN", 4, "MBINs", xray_bins, 0, 610},
    {"BIN", 0, "BINs", xray_bins, 0, 620},
    {"BINS", 0, "BINs", xray_bins, 0, 630},
    {"BINRES", 6, "BINResolution", xray_binresolution, 0, 640},
};

// The rows of the installed modules, gathered again whenever another module
// list is installed.
struct RowOrder {
  // modules remembers which list the rows came from, by address and length; a new list must differ
  // in one of them to be noticed. rows points into the modules' own tables, which must live as
  // long as this cache.
  std::span<const Module* const> modules;
  std::vector<const SubStatement*> rows;
};

RowOrder& row_order() {
  static RowOrder order;
  const auto now = installed_modules();
  if (order.modules.data() == now.data() && order.modules.size() == now.size()) return order;
  order.modules = now;
  order.rows.clear();
  for (const Module* m : now)
    for (const SubStatement& r : m->xray_statements) order.rows.push_back(&r);
  // dispatch_word takes the first row that matches, so `at` decides between overlapping keys; rows
  // with equal `at` keep the order of their modules.
  std::stable_sort(order.rows.begin(), order.rows.end(),
                   [](const SubStatement* a, const SubStatement* b) { return a->at < b->at; });
  return order;
}

void run_row(const SubStatement& r) {
  if (r.needs & xray_reduce) xray_reduce_first();
  if ((r.needs & xray_asu) && !(steps.asu && steps.asu())) return;
  r.handler();
}

void dispatch_word() {
  for (const SubStatement* r : xray_rows()) {
    if (!wdkey(r->key, r->n)) continue;
    return run_row(*r);
  }
  // No row took the word. chkend gets the flag that ends the loop in xrefi2.
  chkend("XRAY>", lcomnd.done);
}

}  // namespace

void xrinat(I8* asso, I8* asel, I8 n) {
  for (I8 i = 1; i <= n; ++i) {
    asel[i - 1] = 0;
    asso[i - 1] = hydrog(i) ? 0 : 1;
  }
}

void xray_atoms_init() { per_atom_init(); }

void xrquer() {
  // The index limits start at 0, so the printed range includes 0: h from 2 to 9 prints Hmin 0.
  // dmax and dmin start at values meant to be replaced, so without reflections they are set to 0
  // after the loop.
  I8 hmax = 0, kmax = 0, lmax = 0, hmin = 0, kmin = 0, lmin = 0;
  R8 dmax = -1.0, dmin = 1000.0;
  const I8 n = ixcryst.refl_count;
  for (I8 i = 0; i < n; ++i) {
    const I8 h = hp<I8>(ixcryst.refl_h_heap)[i], k = hp<I8>(ixcryst.refl_k_heap)[i],
             l = hp<I8>(ixcryst.refl_l_heap)[i];
    hmax = std::max(hmax, h), kmax = std::max(kmax, k), lmax = std::max(lmax, l);
    hmin = std::min(hmin, h), kmin = std::min(kmin, k), lmin = std::min(lmin, l);
    R8 s2 = 0.0;
    xrssq(h, k, l, s2, dxcryst.xrtr);
    // An s2 of 0.25 gives a spacing of 2. Reflection 0,0,0 has an s2 of 0 and no spacing, so the
    // small value itself is taken instead of dividing by zero.
    const R8 d = s2 > 1e-10 ? 1.0 / std::sqrt(s2) : s2;
    dmax = std::max(dmax, d), dmin = std::min(dmin, d);
  }
  if (n == 0) dmax = dmin = 0.0;
  const R8* c = dxcryst.cell;
  outln(" ---------------------------diffraction-data-----------------------------------");
  outln(" | a=" + fF(c[0], 6, 2) + ", b=" + fF(c[1], 6, 2) + ", c=" + fF(c[2], 6, 2) + ", alpha=" + fF(c[3], 6, 2) +
        ", beta=" + fF(c[4], 6, 2) + ", gamma=" + fF(c[5], 6, 2));
  outln(lxcryst.hermitian ? " | ANOMalous=FALSe" : " | ANOMalous=TRUE");
  outln(" | Number or unique reflections read=" + fI(n, 6));
  outln(" | resolution range covered by these reflections: " + fF(dmax, 10, 2) + " to " + fF(dmin, 10, 2));
  outln(" | Hmax=" + fI(hmax, 5) + " Kmax=" + fI(kmax, 5) + " Lmax=" + fI(lmax, 5) + " Hmin=" + fI(hmin, 5) +
        " Kmin=" + fI(kmin, 5) + " Lmin=" + fI(lmin, 5));
  outln(" ------------------------------------------------------------------------------");
}

void xrefi2() {
  if (ixcryst.refl_capacity == 0) xraref(200);
  pusend("XRAY>");
  while (!lcomnd.done) {
    nextwd("XRAY>");
    lxtarg.recompute = 1;
    bool used = false;
    miscom("XRAY>", used);
    if (used) continue;
    dispatch_word();
  }
  // Cleared again, or the loop of a block around this one would see it set.
  lcomnd.done = false;
}

void xray() {
  if (lxtarg.atoms_changed) per_atom_init();
  xrefi2();
}

void xray_reduce_first() {
  // The step itself clears needs_reduction, so a second call does nothing until a handler raises
  // the flag again.
  if (steps.reduce && lxcryst.needs_reduction) steps.reduce();
}

void xray_unknown_qualifier(std::string_view prompt, std::string_view error_prompt, std::string_view error) {
  savewd();
  Name4 w;
  nexta4(prompt, w);
  if (curwd() == "?") return;
  if (!error.empty()) dsperr(error_prompt, error);
}

// constinit has the span set before any dynamic initialisation, so start-up code in another file
// can read it.
constinit const std::span<const SubStatement> xray_core_statements = rows;

std::span<const SubStatement* const> xray_rows() { return row_order().rows; }

void install_xray_preconditions(const XrayPreconditions& p) {
  // A null member keeps the step installed earlier, so two modules can each install their own in
  // separate calls.
  if (p.reduce) steps.reduce = p.reduce;
  if (p.asu) steps.asu = p.asu;
}

void reset_xray_preconditions() { steps = XrayPreconditions{}; }

}  // namespace qvx
