// SEARch TSMAp: the translation function of an oriented search model against
// the observed data, written into a map over the flag map's independent
// points. The crystal is set up in P1; the true space group enters only
// through the flag map's operators.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/module.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/maps/fmap.hpp"
#include "engine/xray/maps/fmap_build.hpp"
#include "engine/xray/search/class_sources.hpp"
#include "engine/xray/search/direct.hpp"
#include "engine/xray/search/tsmap.hpp"

namespace qvx {

namespace {

constexpr const char* PROMPT = "TSMAP>";
constexpr const char* NAME = "TSMAP";

// Object indices count from 1 into the crystal tables and 0 means not given, so every lookup uses
// index - 1 and must follow a test for 0.
struct Options {
  bool reset = false;
  I8 fobs = 0, p1fcalc = 0, trfcalc = 0, fpart = 0, to = 0;
  // Kept as exactly four characters, blank-padded; direct() and the precision tests compare the
  // whole padded word, so a new value must be stored in the same form.
  Name4 method{"FFT "};
  Name4 precision{"DOUB"};
  bool special = false, bailout = true, lessmem = false, verbose = true;
  bool direct() const { return method.view() == "DIRE"; }
};

// Reads an object name into index as a reciprocal-space object. A null type skips the type check
// and would accept an object of any type.
void reciprocal(I8& index, std::string_view keyword, const char* type) {
  getiobj(index, ixcryst.obj_count, cxcryst.obj_name, "", keyword, "reciprocal", NAME);
  if (type) chksftype(index, cxcryst.obj_name, cxcryst.obj_type, type, NAME);
}

// A REAL amplitude object is taken as it is; anything but COMP is refused.
void amplitudes(I8& index) {
  getiobj(index, ixcryst.obj_count, cxcryst.obj_name, "", "FOBSfrom=", "reciprocal", NAME);
  // The index > 0 test comes first because index 0 would read the entry before the type table.
  if (index > 0 && cxcryst.obj_type[index - 1].is("REAL")) return;
  chksftype(index, cxcryst.obj_name, cxcryst.obj_type, "COMP", NAME);
}

// The lambda takes unsigned char because toupper is undefined for negative char values.
std::string upper(std::string w) {
  std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::toupper(c); });
  return w;
}

// Only the first four letters count, after padding with blanks: "direct" gives "DIRE" and is
// accepted, "fft" gives "FFT ", while "dir" gives "DIR " and is reported. An unmatched word leaves
// the earlier choice in place.
void method(Options& o) {
  std::string w;
  nextst("METHod=", w);
  const std::string u = upper(w);
  const std::string head = (u + "    ").substr(0, 4);
  if (head == "DIRE" && u.size() >= 4) o.method.set("DIRE");
  else if (head == "FFT " && u.size() >= 3) o.method.set("FFT ");
  else dsperr(PROMPT, "unknown qualifier");
}

// Works as method() does: "single" is cut to "SING", while "sin" becomes "SIN " and is reported
// without changing the option.
void precision(Options& o) {
  std::string w;
  nextst("FPREcision=", w);
  const std::string head = (upper(w) + "    ").substr(0, 4);
  if (head == "SING" || head == "DOUB") o.precision.set(head);
  else dsperr(PROMPT, "unknown qualifier");
}

void flag_line(const char* label, bool v) { outln(std::string(" ") + label + (v ? "TRUE" : "FALSE")); }

void list_options(const Options& o) {
  const std::string dashes(52, '-');
  outln(" -----------tsmap-parameters" + dashes);
  flag_line("RESEt=", o.reset);
  echoobj(o.fobs, cxcryst.obj_name, "FOBSfrom=");
  echoobj(o.p1fcalc, cxcryst.obj_name, "P1FCalcfrom=");
  echoobj(o.trfcalc, cxcryst.obj_name, "TRFCalc=");
  echoobj(o.fpart, cxcryst.obj_name, "FPARtfrom=");
  echoobj(o.to, cxcryst.map_name, "TO=");
  outln(o.direct() ? " METHod=DIREct" : " METHod=FFT");
  outln(o.precision.view() == "SING" ? " FPREcision=SINGle" : " FPREcision=DOUBle");
  flag_line("LESSmemory=", o.lessmem);
  flag_line("SPECialpositions=", o.special);
  flag_line("VERBose=", o.verbose);
  outln(" ---------------------------" + dashes);
}

// The callback returns true when it has consumed the current word and false when the word is not
// one of its own, which leaves the word to run_block.
void tsmapp(Options& o) {
  run_block(PROMPT, [&] {
    if (wd4("HELP")) qvxhelp("qvx-xray-search-tsmap");
    else if (wd4("RESE")) nextlo("RESEt=", o.reset);
    else if (wd4("SPEC")) nextlo("SPECialpositions=", o.special);
    else if (wd4("BAIL")) nextlo("BAILout=", o.bailout);
    else if (wd4("LESS")) nextlo("LESSmemory=", o.lessmem);
    else if (wd4("VERB")) nextlo("VERBose=", o.verbose);
    else if (wd4("FOBS")) amplitudes(o.fobs);
    else if (wd4("P1FC")) reciprocal(o.p1fcalc, "P1FCalcfrom=", "COMP");
    else if (wd4("TRFC")) reciprocal(o.trfcalc, "TRFCalc=", "COMP");
    else if (wd4("FPAR")) reciprocal(o.fpart, "FPARtfrom=", "COMP");
    else if (wd4("TO")) getiobj(o.to, ixcryst.map_count, cxcryst.map_name, "", "TO=", "real", NAME);
    else if (wd4("METH")) method(o);
    else if (wd4("FPRE")) precision(o);
    else if (wdis("?")) list_options(o);
    else return false;
    return true;
  });
}

[[noreturn]] void fatal_coding_error() {
  wrndie(-5, NAME, "Fatal Coding Error.");
  die();
}

// Returns false so that each check in usable() can report and leave in one statement; unlike
// fatal_coding_error() it does not call die().
bool refuse(const char* text) {
  wrndie(0, NAME, text);
  return false;
}

I8 countselref(I8 n, const I8* flags) { return static_cast<I8>(std::count_if(flags, flags + n, [](I8 f) { return f != 0; })); }

// The index must be at least 1; callers rule out 0 beforehand. Heap pointer 0 marks an object that
// is declared but has no storage.
bool allocated(I8 index) { return ixcryst.obj_heap[index - 1] != 0; }

// The checks in the order a user meets them; TRFCalc is given storage on the way.
bool usable(Options& o) {
  // Relies on tsmap() having already turned away fobs == 0.
  if (!allocated(o.fobs)) return refuse("FOBSfrom object not set.");
  if (o.p1fcalc == 0) return refuse("P1FCalcfrom not defined.");
  if (!allocated(o.p1fcalc)) return refuse("P1FCalcfrom object not set.");
  // Storage is sized by the reflection capacity, not the current count. It is allocated before the
  // remaining checks, so a run refused further down still leaves TRFCalc allocated.
  if (o.trfcalc != 0 && !allocated(o.trfcalc))
    xsfal(ixcryst.obj_heap[o.trfcalc - 1], ixcryst.refl_capacity, "COMP");
  // run_direct() looks up TRFCalc without testing for 0, so both ways into it, the direct method
  // and special positions, need the object here. A plain FFT search runs without it.
  if (o.trfcalc == 0 && (o.direct() || o.special)) return refuse("TRFCalc not defined.");
  if (o.fpart != 0 && !allocated(o.fpart)) return refuse("FPARtfrom object not set.");
  if (o.to == 0) return refuse("Real space object not specified.");
  if (ixcryst.sym_count > 1) return refuse("This module can only be used in P1.");
  if (ixcryst.refl_count == 0) return refuse("Number of reflections is zero.");
  if (countselref(ixcryst.refl_count, hp<I8>(ixtarg.tsel_flag_heap)) == 0)
    return refuse("Number of selected reflections is zero.");
  // Flags and map are addressed by the same point number, so a flag map built for another grid
  // would mark the wrong points.
  if (!fmlog.valid || fmint.na != ixcryst.NA || fmint.nb != ixcryst.NB || fmint.nc != ixcryst.NC)
    return refuse("FlagMap undefined or out of date: call FMAP first.");
  // The searches treat the map as NA*NB*NC consecutive reals; a brick of any other size would put
  // them out of step with its storage.
  if (ixcryst.NA * ixcryst.NB * ixcryst.NC != ixcryst.brick_points) fatal_coding_error();
  return true;
}

void prepare_map(I8 to) {
  // References into the map tables, so that a pointer set during allocation is the one the later
  // steps look up.
  I8& re = ixcryst.map_real_heap[to - 1];
  I8& im = ixcryst.map_imag_heap[to - 1];
  const bool herm = lxcryst.hermitian != 0;
  if (re == 0) return xmapal(re, im, herm, ixcryst.brick_points, ixcryst.map_imag_points);
  // The searches are handed only the real part, so an imaginary part left in a reused map would
  // otherwise survive next to the new result.
  if (!herm) std::memset(hp<R4>(im), 0, sizeof(R4) * static_cast<std::size_t>(ixcryst.map_imag_points));
}

// The flag map's operators with the operator index fastest, as the sweeps read them.
std::vector<I8> operator_table() {
  // Sized for all FMSYM operators whatever the count, because the stride between elements is
  // FMSYM. Slots beyond the count stay zero. The translation column, c = 3, starts at offset FMSYM
  // * 9.
  std::vector<I8> ops(static_cast<std::size_t>(FMSYM * 12), 0);
  for (I8 j = 0; j < fmsymm.count; ++j)
    for (I8 r = 0; r < 3; ++r)
      for (I8 c = 0; c < 4; ++c) ops[static_cast<std::size_t>(j + FMSYM * (r + 3 * c))] = fmsymm.op[j][r][c];
  return ops;
}

// Clears the option only when no FPARt object was given; with one, SPECialpositions stays as the
// user set it.
void ignore_special(Options& o) {
  if (o.fpart != 0 || !o.special) return;
  o.special = false;
  if (timer.wrnlev >= 10) outln(" TSMAP: FPARtfrom=<undefined> ==> SPECialpositions=TRUE ignored.");
}

// A TARGet that never reads TRFCalc scores every translation alike; the flat
// map it gives is no result, so the run says so.
void warn_unread_trfcalc(const ObjName& trfcalc) {
  // Looks for the object name among the words of the target program and returns silently at the
  // first match, so the warning needs a complete scan without one.
  const ProgramSlot t = target_program();
  for (I8 i = 0; i < *t.count; ++i)
    for (const ObjName& w : t.word[i])
      if (w.is(trfcalc.trimmed())) return;
  outln(" %TSMAP-WRN: TARGet does not refer to TRFCalc=" + std::string(trfcalc.trimmed()) +
        ": the map cannot depend on the translation.");
}

// The direct search over all independent points, or in FFT mode over the
// special positions the FFT method cannot score.
void run_direct(const Options& o, const std::vector<I8>& ops, bool fft) {
  // Needs trfcalc != 0, which usable() ensures for both callers.
  warn_unread_trfcalc(cxcryst.obj_name[o.trfcalc - 1]);
  ConvtsArgs a;
  a.n = ixcryst.refl_count;
  a.h = hp<I8>(ixcryst.refl_h_heap), a.k = hp<I8>(ixcryst.refl_k_heap), a.l = hp<I8>(ixcryst.refl_l_heap);
  a.sel = hp<I8>(ixtarg.tsel_flag_heap);
  // These two are passed as heap pointers, unlike the index and selection arrays, which are
  // resolved to addresses here.
  a.p1fcalc = ixcryst.obj_heap[o.p1fcalc - 1];
  a.trfcalc = ixcryst.obj_heap[o.trfcalc - 1];
  a.herm = lxcryst.hermitian != 0;
  // Holds a bare pointer into the caller's table, which must therefore outlive the convts() call.
  a.ops = DirOps{ops.data(), FMSYM, fmsymm.count, FMBASE};
  a.grid[0] = ixcryst.NA, a.grid[1] = ixcryst.NB, a.grid[2] = ixcryst.NC;
  a.map = hp<R4>(ixcryst.map_real_heap[o.to - 1]);
  a.flags = hp<I8>(fmptr.flags);
  a.special = o.special, a.fft = fft, a.verbose = o.verbose, a.lessmem = o.lessmem;
  a.independent = fmint.independent;
  a.target_sym = SymmetryContext{fmsymm.count, fmsymm.op, fmsymm.inverse_rot};
  convts(a);
}

void direct_search(Options& o) {
  ignore_special(o);
  if (o.verbose || timer.wrnlev >= 10)
    outln(ffmt("(1X, A, I9, A)", {"TSMAP: Running Direct Translation Search for ", fmint.independent,
                                  " independent grid point(s)"}));
  // The temporary table lives until run_direct() returns, which covers the pointer taken into it.
  run_direct(o, operator_table(), false);
}

// The special positions that the direct search scored hold their own value.
void rescored_at_home(const DirOps& ops, const I8* flags, const I8 n[3], std::vector<I8>& sources) {
  // rank numbers the points with a flag below 1 in scan order and p numbers all points. With flags
  // 0, 3, 0 the third point has p = 2 and rank 1, so if it is special sources[1] becomes 3, point
  // numbers being stored from 1.
  I8 rank = 0, p = 0;
  for (I8 c = 0; c < n[2]; ++c)
    for (I8 b = 0; b < n[1]; ++b)
      for (I8 a = 0; a < n[0]; ++a, ++p) {
        // Skips dependent points without advancing rank; p still advances because it is stepped in
        // the loop header.
        if (flags[p] >= 1) continue;
        // Fractional coordinates of the grid point: a = 3 on an axis of 12 gives 0.25.
        const R8 t[3] = {static_cast<R8>(a) / static_cast<R8>(n[0]), static_cast<R8>(b) / static_cast<R8>(n[1]),
                         static_cast<R8>(c) / static_cast<R8>(n[2])};
        // Only special positions, those with multiplicity above 1, are reset; rank steps for
        // general positions too, or later entries would land on the wrong point.
        if (site_multiplicity(ops, t) > 1) sources[static_cast<std::size_t>(rank)] = p + 1;
        ++rank;
      }
}

// Said once per search: the flag map's classes hold points whose scores differ.
void warn_rotating_flag_map() {
  outln(" %TSMAP-WRN: FMAP operators with a rotation part skip grid points on which the translation function "
        "differs; origin-shift operators (or USESymmetry=FALSE) search them all.");
}

void run_fft(Options& o) {
  const I8 n = ixcryst.refl_count;
  // Declared at function level because fobs may point into it until fastts() has finished.
  std::vector<R8> moduli;
  const R8* fobs = nullptr;
  const Word4& type = cxcryst.obj_type[o.fobs - 1];
  if (type.is("REAL")) {
    fobs = hp<R8>(ixcryst.obj_heap[o.fobs - 1]);
  } else if (type.is("COMP")) {
    moduli.resize(static_cast<std::size_t>(n));
    comp2real(n, hp<C8>(ixcryst.obj_heap[o.fobs - 1]), moduli.data());
    fobs = moduli.data();
  } else {
    // amplitudes() admits only REAL and COMP objects, so another type here means an internal
    // inconsistency.
    fatal_coding_error();
  }
  if (timer.wrnlev >= 10) outln(" TSMAP: Running FFT Translation Search");
  const std::vector<I8> ops = operator_table();
  FasttsArgs a;
  a.h = hp<I8>(ixcryst.refl_h_heap), a.k = hp<I8>(ixcryst.refl_k_heap), a.l = hp<I8>(ixcryst.refl_l_heap);
  a.nref = n;
  a.sel = hp<I8>(ixtarg.tsel_flag_heap);
  a.herm = lxcryst.hermitian != 0;
  a.fobs = fobs;
  a.fcalc = hp<C8>(ixcryst.obj_heap[o.p1fcalc - 1]);
  a.fpart = o.fpart != 0;
  // The null pointer goes with fpart == false; the sweeps read the partial structure factors only
  // when that flag is set.
  a.fp = a.fpart ? hp<C8>(ixcryst.obj_heap[o.fpart - 1]) : nullptr;
  a.cap = FMSYM, a.ops = ops.data(), a.nsym = fmsymm.count, a.t = FMBASE;
  a.n[0] = ixcryst.NA, a.n[1] = ixcryst.NB, a.n[2] = ixcryst.NC;
  a.map = hp<R4>(ixcryst.map_real_heap[o.to - 1]);
  a.prime = ioxfft.prime, a.avoid = ioxfft.avoid;
  a.single = o.precision.view() == "SING";
  a.lessmem = o.lessmem;
  a.verbose = o.verbose;
  fastts(a);
  const I8* flags = hp<I8>(fmptr.flags);
  const I8 points = a.n[0] * a.n[1] * a.n[2];
  std::vector<I8> sources;
  // Taken before mapind() is given the same map. The vector stays empty for a flag map without
  // rotations, and the later steps use that emptiness as their test.
  if (flag_map_rotates()) sources = class_maxima(a.map, flags, points);
  mapind(a.map, flags, a.n, true, true, o.bailout, NAME);
  // Without FPARt this only drops the option and prints the notice; the second direct pass needs
  // both FPARt and SPECialpositions.
  if (o.fpart == 0) ignore_special(o);
  else if (o.special) {
    if (o.verbose || timer.wrnlev >= 10)
      outln(ffmt("(1X, 2A)", {"TSMAP: Running Direct Translation Search", " for special positions"}));
    run_direct(o, ops, true);
    // Must follow the direct pass: the special positions now carry their own scores, so the
    // sources found from the FFT values no longer apply to them.
    if (!sources.empty()) rescored_at_home(DirOps{ops.data(), FMSYM, fmsymm.count, FMBASE}, flags, a.n, sources);
  }
  if (!sources.empty()) keep_class_sources(ixcryst.map_real_heap[o.to - 1], sources);
}

}  // namespace

// Runs the command: reads the options, checks them, readies the target map, then hands over to the
// direct or the FFT search, which both write into that map. Statistics and CPU time follow when
// the print level and timer ask for them.
void tsmap() {
  Options o;
  tsmapp(o);
  // Acts before any check, so a block holding nothing but RESEt still takes effect.
  if (o.reset) tslmrst();
  if (o.fobs == 0) {
    // A block that names no object at all ends quietly, as after HELP or RESEt; naming any other
    // object without FOBSfrom is reported.
    if (o.p1fcalc == 0 && o.trfcalc == 0 && o.fpart == 0 && o.to == 0) return;
    return wrndie(0, NAME, "FOBSfrom not defined.");
  }
  R8 t0 = 0;
  if (timer.timer > 0) vcpu(t0);
  if (!usable(o)) return;
  prepare_map(o.to);
  // Comes after prepare_map(), since the map's heap pointer is the key and may only just have been
  // assigned. Sources kept from an earlier search into this map would otherwise be taken for the
  // new one's.
  forget_class_sources(ixcryst.map_real_heap[o.to - 1]);
  if (flag_map_rotates()) warn_rotating_flag_map();
  if (o.direct()) direct_search(o);
  else run_fft(o);
  if (timer.wrnlev >= 5)
    mapstat(ixcryst.NA * ixcryst.NB * ixcryst.NC, hp<R4>(ixcryst.map_real_heap[o.to - 1]), "TSMAP: t", true);
  if (timer.timer <= 0) return;
  R8 t1 = 0;
  vcpu(t1);
  outln(ffmt("(1X, A, F10.4, A)", {"TSMAP: CPU-time: ", t1 - t0, " seconds total"}));
}

}  // namespace qvx
