#include "engine/xray/core/xray.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/module.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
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

XrayDispatchHooks hooks;

void reduce_first() {
  if (hooks.reduce && lxcryst.needs_reduction) hooks.reduce();
}

void drop_maps() { xrmapr(0); }

// Per-atom arrays for the current atoms, with FCALC over every atom that is
// not a hydrogen as the one ASSOciate entry.
void per_atom_init() {
  lxtarg.atoms_changed = 0;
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

void nreflections(std::string_view message, bool always) {
  I8 n = ixcryst.refl_capacity;
  nexti("NREFlections=", n);
  if (lcomnd.qerror || n <= ixcryst.refl_capacity) return;
  if (always || wrn_above(4)) outln(std::string(message) + fI(n, 7) + " reflections.");
  xraref(n);
}

void unexpand() {
  if (!lxcryst.unexpand_possible) {
    outln(" %XRAY-err: Unexpansion impossible (due to intervening ");
    outln("            SYMMmetry, ASYMmetry or REFL. statements).");
    wrndie(-5, "XRAY", " Unexpansion impossible");
    return;
  }
  if (!lxcryst.expanded) {
    wrndie(-5, "XRAY", " Diffraction data already reduced. ");
    return;
  }
  lxcryst.expanded = 0;
  ixcryst.sym_count = ixcryst.saved_sym_count;
  ixcryst.refl_count = std::min(ixcryst.refl_count, ixcryst.saved_refl_count);
  declar_dp("SYMMETRY", static_cast<R8>(ixcryst.sym_count));
  ixcryst.asu_count = ixcryst.saved_asu_count;
  drop_maps();
  if (wrn_above(4)) {
    outln(" XRAY: performing quick unexpansion. ");
    outln(" XRAY: data reduced and symmetry restored.");
  }
  lxcryst.needs_reduction = 1;
  reduce_first();
  lxtarg.tsel_stale = 1;
}

void expand() {
  reduce_first();
  ixcryst.saved_refl_count = ixcryst.refl_count;
  ixcryst.saved_sym_count = ixcryst.sym_count;
  ixcryst.saved_asu_count = ixcryst.asu_count;
  if (ixcryst.refl_count > 0) {
    if (!hooks.expand) return not_available("EXPAnd");
    hooks.expand();
  }
  xsymres(ixcryst.sym_count, ixcryst.sym_op, ixcryst.sym_inverse_rot, ixcryst.asu_count);
  lxcryst.needs_reduction = 1;
  reduce_first();
  drop_maps();
  if (wrn_above(4)) outln(" XRAY: data expanded and symmetry reset to P1.");
  lxtarg.tsel_stale = lxcryst.unexpand_possible = lxcryst.expanded = 1;
}

void method() {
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
  dxcryst.cell[k] = x;
  if (!xrfrac(dxcryst.cell, dxcryst.xrtr, dxcryst.xrintr, dxcryst.cell_volume)) {
    dxcryst.cell[k] = old;
    return;
  }
  nb_mark_images();
  lxtarg.tsel_stale = lxcryst.needs_reduction = 1;
  drop_maps();
}

void symmetry() {
  const I8 before = ixcryst.sym_count;
  xsympa();
  if (ixcryst.sym_count == before) return;
  lxcryst.needs_reduction = lxtarg.tsel_stale = 1;
  lxcryst.unexpand_possible = 0;
}

// ANOMalous= and HERMitian= set one flag; converting the reflections that
// are already there is the reflection module's.
void friedel_flag(bool anomalous) {
  const L8 old = lxcryst.hermitian;
  if (anomalous) {
    bool v = lxcryst.hermitian == 0;
    nextlo("ANOMalous=", v);
    lxcryst.hermitian = !v;
  } else {
    bool v = lxcryst.hermitian != 0;
    nextlo("HERMitian=", v);
    lxcryst.hermitian = v;
  }
  if ((old != 0) == (lxcryst.hermitian != 0)) return;
  // Maps hold an imaginary part only while the data are not Hermitian.
  if (ixcryst.refl_count == 0) return drop_maps();
  if (!hooks.friedel_average || !hooks.friedel_expand) {
    lxcryst.hermitian = old;
    return not_available(anomalous ? "ANOMalous" : "HERMitian");
  }
  const L8 now = lxcryst.hermitian;
  // The mates are paired by the codes of a reduction under the old flag.
  lxcryst.hermitian = old;
  reduce_first();
  if (now) {
    if (wrn_above(4)) outln(" XPARSE: data will be reduced to hemisphere.          Anomalous signal will be lost.");
    hooks.friedel_average();
    lxcryst.hermitian = now;
    lxcryst.needs_reduction = 1;
    reduce_first();
  } else {
    outln(" XPARSE: expanding data set (h,k,l)->{(h,k,l),(-h,-k,-l)}");
    lxcryst.hermitian = now;
    hooks.friedel_expand();
    lxcryst.needs_reduction = 1;
  }
  lxtarg.tsel_stale = 1;
  lxcryst.unexpand_possible = 0;
  drop_maps();
}

// The set changed size: targets recomputed, data reduced, no quick unexpand.
void reflections_changed() {
  lxtarg.tsel_stale = lxcryst.needs_reduction = 1;
  lxcryst.unexpand_possible = 0;
}

void delete_reflections() {
  if (!hooks.delete_reflections) return not_available("DELEte");
  reduce_first();
  const I8 before = ixcryst.refl_count;
  hooks.delete_reflections();
  if (ixcryst.refl_count != before) reflections_changed();
}

void generate() {
  if (!hooks.generate) return not_available("GENErate");
  const R8 s1 = read_resolution_limit("GENErate-res-limits=", "GENErate-res-limits=");
  const R8 s2 = read_resolution_limit("GENErate-res-limits=", "GENErate-res-limits=");
  R8 high = std::max(s1, s2) + 1e-10;
  const R8 low = std::min(s1, s2) - 1e-10;
  if (high == 0.0) {
    dsperr("XRAY", "high resolution limit cant be infinity - set to 10000. ");
    high = 10000.0;
  }
  reduce_first();
  if (hooks.generate(high, low)) reflections_changed();
}

void statistics() {
  if (!hooks.statistics) return not_available("STATistics");
  reduce_first();
  hooks.statistics();
}

void friedel_average() {
  if (!hooks.friedel_average) return not_available("FRIEdel");
  reduce_first();
  hooks.friedel_average();
}

void map_resolution() {
  R8 x = dxcryst.map_resolution;
  real_option("MAPResolution=", x);
  if (x < 0.01) {
    dsperr("XRAY", "mapresolution limit too small - set to 0.01. ");
    x = 0.01;
  }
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
  for (I8 p : {ixcryst.refl_h_heap, ixcryst.refl_k_heap, ixcryst.refl_l_heap}) {
    I8* v = hp<I8>(p);
    for (I8 i = 0; i < ixcryst.refl_count; ++i) v[i] = -v[i];
  }
  lxcryst.needs_reduction = 1;
}

void fmap() {
  if (!lxcryst.unexpand_possible) return dsperr("fmap", "no previous expand");
  if (!hooks.fmap) return not_available("FMAP");
  hooks.fmap();
}

// Qualified words: each known qualifier names a handler of a later module.
struct Qualifier {
  std::string_view word;
  std::string_view keyword;
};

void qualified(std::string_view prompt, std::initializer_list<Qualifier> known, std::string_view error_prompt,
               std::string_view error) {
  Name4 w;
  nexta4(prompt, w);
  if (curwd() == "?") return;
  for (const Qualifier& q : known)
    if (wd4(q.word)) return not_available(q.keyword);
  if (!error.empty()) dsperr(error_prompt, error);
}

void optimize() {
  Name4 w;
  nexta4("optimize-qualifier=", w);
  if ((wd4("BFAC") || wd4("B-FA")) && hooks.optimize_bfactor) {
    reduce_first();
    return hooks.optimize_bfactor();
  }
  // Group refinement reduces the data itself, in each structure-factor calculation.
  if (wd4("GROU") && hooks.optimize_group) return hooks.optimize_group();
  if (wd4("OVER") && hooks.optimize_overall) {
    reduce_first();
    return hooks.optimize_overall();
  }
  savewd();
  qualified("optimize-qualifier=", {{"OVER", "OPTImize OVERall"}, {"GROU", "OPTImize GROUp"},
                                     {"B-FA", "OPTImize BFACtor"}, {"BFAC", "OPTImize BFACtor"}},
            "optimize-qualifier", "unknown qualifier");
}
void search() {
  Name4 w;
  nexta4("search-qualifier=", w);
  if (curwd() == "?") return;
  if (wd4("CLUS") && hooks.search_cluster) return hooks.search_cluster();
  if (wd4("ROTA") && hooks.search_rotation) return hooks.search_rotation();
  if (wd4("TSMA") && hooks.search_tsmap) {
    reduce_first();
    return hooks.search_tsmap();
  }
  if (wd4("DIRE") && hooks.search_direct) {
    reduce_first();
    return hooks.search_direct();
  }
  savewd();
  qualified("search-qualifier=", {{"ROTA", "SEARch ROTAtion"}, {"TSMA", "SEARch TSMAp"},
                                   {"CLUS", "SEARch CLUSter"}, {"DIRE", "SEARch DIREct"}},
            "xray-search", "unknown qualifier");
}
void print() {
  Name4 w;
  nexta4("PRINt-object=", w);
  if (curwd() == "?") return;
  if (w.view() == "TARG" && hooks.targets) {
    reduce_first();
    return hooks.targets("PRIN");
  }
  savewd();
  qualified("PRINt-object=", {{"TARG", "PRINt TARGet"}}, "", "");
}
// The target words, given by the reflection module.
void targets(std::string_view word, std::string_view keyword) {
  if (!hooks.targets) return not_available(keyword);
  hooks.targets(word);
}
void read() {
  Name4 w;
  nexta4("read-object=", w);
  if (curwd() == "?") return;
  if (w.view() == "MAP " && hooks.read_map) return hooks.read_map();
  if (w.view() == "MASK" && hooks.read_mask) return hooks.read_mask();
  savewd();
  qualified("read-object=", {{"MAP", "READ MAP"}, {"MASK", "READ MASK"}}, "read-object", "unknown object");
}
void write() {
  Name4 w;
  nexta4("write-object=", w);
  if (curwd() == "?") return;
  if (w.view() == "REFL" && hooks.write_reflection) {
    reduce_first();
    return hooks.write_reflection();
  }
  if (w.view() == "MAP " && hooks.write_map) return hooks.write_map();
  if (w.view() == "MASK" && hooks.write_mask) return hooks.write_mask();
  savewd();
  qualified("write-object=", {{"REFL", "WRITe REFLection"}, {"MAP", "WRITe MAP"}, {"MASK", "WRITe MASK"}},
            "write-object", "unknown object");
}

// The reflection reader merges into reduced data; what it appends is reduced
// before the next statement that uses the reflections.
void reflection() {
  if (!hooks.reflection) return not_available("REFLection");
  for (;;) {
    nextwd("REFLection>");
    bool used = false;
    miscom("REFLection>", used);
    if (!used) break;
  }
  if (wd4("NREF")) nreflections(" XRAY: increasing space allocation for up to ", false);
  else savewd();
  reduce_first();
  hooks.reflection();
  lxtarg.tsel_stale = lxcryst.needs_reduction = 1;
  lxcryst.unexpand_possible = 0;
}

// Both keywords reach the scaling statement, over reduced reflections.
void multiscale(std::string_view keyword) {
  if (!hooks.multiscale) return not_available(keyword);
  reduce_first();
  hooks.multiscale();
}

// A DO may change any value a selection reads, so the test set is formed
// again before the next target.
void do_statement() {
  if (!hooks.xdo) return not_available("DO");
  reduce_first();
  hooks.xdo();
  lxtarg.tsel_stale = 1;
}

// A new definition, good or failed, invalidates every map.
void asymmetric() {
  if (!hooks.asymmetric) return not_available("ASYMmetric");
  lxcryst.unexpand_possible = 0;
  hooks.asymmetric();
  drop_maps();
}

void show() {
  if (!hooks.show) return not_available("SHOW");
  reduce_first();
  hooks.show();
}

// A statement of the map module (which builds the asymmetric unit first).
void map_statement(void (*run)(), std::string_view keyword) {
  if (!run) return not_available(keyword);
  run();
}

// One row of the keyword table: letters compared (0: the whole word), the
// keyword as users read it, and the handler (null: not in this build).
struct Row {
  std::string_view key;
  int letters;
  std::string_view keyword;
  void (*run)();
};

const Row rows[] = {
    {"HELP", 4, "HELP", [] { qvxhelp("qvx-xray"); }},
    {"DECL", 4, "DECLare", [] { xdeclare(XRHOMX); }},
    {"RENA", 4, "RENAme", xrename},
    {"UNDE", 4, "UNDEclare", xudecla},
    {"QUER", 4, "QUERy", xquery},
    {"GROU", 4, "GROUp", xdecgroup},
    {"UNGR", 4, "UNGRoup", xdecungr},
    {"NREF", 4, "NREFlections", [] { nreflections(" XRAY: allocating space for ", true); }},
    {"REFL", 4, "REFLection", reflection},
    {"GENE", 4, "GENErate", generate},
    {"DELE", 4, "DELEte", delete_reflections},
    {"EXPA", 4, "EXPAnd", expand},
    {"UNEX", 4, "UNEXpand", unexpand},
    {"TARG", 4, "TARGet", [] { targets("TARG", "TARGet"); }},
    {"DTAR", 4, "DTARget", [] { targets("DTAR", "DTARget"); }},
    {"MONI", 4, "MONItor", [] { targets("MONI", "MONItor"); }},
    {"TSEL", 4, "TSELection", [] { targets("TSEL", "TSELection"); }},
    {"CVSE", 4, "CVSElection", [] { targets("CVSE", "CVSElection"); }},
    {"?", 0, "?",
     [] {
       reduce_first();
       xrquer();
     }},
    {"OPTI", 4, "OPTImize", optimize},
    {"SCAL", 4, "SCALe", [] { multiscale("SCALe"); }},
    {"MULT", 4, "MULTiscale", [] { multiscale("MULTiscale"); }},
    {"LIDE", 4, "LIDens", [] { map_statement(hooks.lidens, "LIDens"); }},
    {"PSEA", 4, "PSEArch", [] { map_statement(hooks.psearch, "PSEArch"); }},
    {"FMAP", 4, "FMAP", fmap},
    {"MAPY", 4, "MAPYard", [] { map_statement(hooks.mapyard, "MAPYard"); }},
    {"SMF", 0, "SMF", [] { map_statement(hooks.smf, "SMF"); }},
    {"IMF", 0, "IMF", [] { map_statement(hooks.imf, "IMF"); }},
    {"HIST", 4, "HISTogram", [] { map_statement(hooks.histogram, "HISTogram"); }},
    {"AVER", 4, "AVERage", [] { map_statement(hooks.average, "AVERage"); }},
    {"SKEL", 4, "SKELeton", [] { map_statement(hooks.skeleton, "SKELeton"); }},
    {"FLIP", 4, "FLIP", flip},
    {"SEAR", 4, "SEARch", search},
    {"SPEC", 4, "SPECial", [] { map_statement(hooks.special, "SPECial"); }},
    {"METH", 4, "METHod", method},
    {"LOOK", 4, "LOOKup", lookup},
    {"FFT", 0, "FFT", xfft},
    {"PROX", 4, "PROXimity", [] { map_statement(hooks.proximity, "PROXimity"); }},
    {"MASK", 4, "MASK", [] { map_statement(hooks.mask, "MASK"); }},
    {"RESE", 4, "RESEt", reset},
    {"WA", 0, "WA", [] { real_option("WA=", dxtarg.wa); }},
    {"A", 0, "A", [] { cell_word(0, "A="); }},
    {"B", 0, "B", [] { cell_word(1, "B="); }},
    {"C", 0, "C", [] { cell_word(2, "C="); }},
    {"ALPH", 4, "ALPHa", [] { cell_word(3, "ALPHa="); }},
    {"BETA", 4, "BETA", [] { cell_word(4, "BETA="); }},
    {"GAMM", 4, "GAMMa", [] { cell_word(5, "GAMMa="); }},
    {"SYMM", 4, "SYMMetry", symmetry},
    {"ANOM", 4, "ANOMalous", [] { friedel_flag(true); }},
    {"HERM", 4, "HERMitian", [] { friedel_flag(false); }},
    {"FRIE", 4, "FRIEdel", friedel_average},
    {"DO", 0, "DO", do_statement},
    {"SHOW", 4, "SHOW", show},
    {"ASYM", 4, "ASYMmetric", asymmetric},
    {"MAPR", 4, "MAPResolution", map_resolution},
    {"ASSO", 4, "ASSOciate", associate},
    {"ASEL", 4, "ASELection",
     [] {
       select_into(ixtarg.asel_heap);
       lxtarg.asel_changed = 1;
     }},
    {"SCAT", 4, "SCATter", xray_scatter},
    {"PRED", 4, "PREDict",
     [] {
       reduce_first();
       map_statement(hooks.predict, "PREDict");
     }},
    {"TOLE", 4, "TOLErance", [] { real_option("TOLErance=", dxtarg.tolerance); }},
    {"MBIN", 4, "MBINs", xray_bins},
    {"BIN", 0, "BINs", xray_bins},
    {"BINS", 0, "BINs", xray_bins},
    {"BINRES", 6, "BINResolution", xray_binresolution},
    {"STAT", 4, "STATistics", statistics},
    {"PRIN", 4, "PRINt", print},
    {"PEAK", 4, "PEAKpik", [] { map_statement(hooks.peakpik, "PEAKpik"); }},
    {"READ", 4, "READ", read},
    {"WRIT", 4, "WRITe", write},
};

bool matches(const Row& r) { return r.letters == 0 ? wdis(r.key) : wdn(r.key, r.letters); }

void dispatch_word() {
  for (const Row& r : rows) {
    if (!matches(r)) continue;
    if (r.run) r.run();
    else not_available(r.keyword);
    return;
  }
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
  lcomnd.done = false;
}

void xray() {
  if (lxtarg.atoms_changed) per_atom_init();
  xrefi2();
}

void install_xray_dispatch_hooks(const XrayDispatchHooks& h) {
  if (h.reduce) hooks.reduce = h.reduce;
  if (h.asu) hooks.asu = h.asu;
  if (h.expand) hooks.expand = h.expand;
  if (h.reflection) hooks.reflection = h.reflection;
  if (h.write_reflection) hooks.write_reflection = h.write_reflection;
  if (h.xdo) hooks.xdo = h.xdo;
  if (h.search_cluster) hooks.search_cluster = h.search_cluster;
  if (h.search_rotation) hooks.search_rotation = h.search_rotation;
  if (h.search_tsmap) hooks.search_tsmap = h.search_tsmap;
  if (h.asymmetric) hooks.asymmetric = h.asymmetric;
  if (h.show) hooks.show = h.show;
  if (h.write_map) hooks.write_map = h.write_map;
  if (h.read_map) hooks.read_map = h.read_map;
  if (h.mapyard) hooks.mapyard = h.mapyard;
  if (h.lidens) hooks.lidens = h.lidens;
  if (h.multiscale) hooks.multiscale = h.multiscale;
  if (h.targets) hooks.targets = h.targets;
  if (h.delete_reflections) hooks.delete_reflections = h.delete_reflections;
  if (h.generate) hooks.generate = h.generate;
  if (h.friedel_average) hooks.friedel_average = h.friedel_average;
  if (h.friedel_expand) hooks.friedel_expand = h.friedel_expand;
  if (h.statistics) hooks.statistics = h.statistics;
  if (h.fmap) hooks.fmap = h.fmap;
  if (h.histogram) hooks.histogram = h.histogram;
  if (h.psearch) hooks.psearch = h.psearch;
  if (h.skeleton) hooks.skeleton = h.skeleton;
  if (h.mask) hooks.mask = h.mask;
  if (h.peakpik) hooks.peakpik = h.peakpik;
  if (h.proximity) hooks.proximity = h.proximity;
  if (h.average) hooks.average = h.average;
  if (h.predict) hooks.predict = h.predict;
  if (h.special) hooks.special = h.special;
  if (h.read_mask) hooks.read_mask = h.read_mask;
  if (h.write_mask) hooks.write_mask = h.write_mask;
  if (h.smf) hooks.smf = h.smf;
  if (h.imf) hooks.imf = h.imf;
  if (h.optimize_bfactor) hooks.optimize_bfactor = h.optimize_bfactor;
  if (h.optimize_group) hooks.optimize_group = h.optimize_group;
  if (h.optimize_overall) hooks.optimize_overall = h.optimize_overall;
  if (h.search_direct) hooks.search_direct = h.search_direct;
}

void reset_xray_dispatch_hooks() { hooks = XrayDispatchHooks{}; }

}  // namespace qvx
