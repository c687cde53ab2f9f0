/*
 * Carries out the XRAY sub-statements that resize, read, generate, delete, expand or print
 * reflection data, leaving the heavy work to routines elsewhere and keeping the shared state in
 * step around them. That state is a set of flags: needs_reduction asks for a reduction, which
 * xray_reduce_first carries out, tsel_stale has the targets recomputed, and unexpand_possible with
 * expanded guards the quick way back from P1. A statement that alters the set must update these
 * flags, or later ones would work on unreduced data or restore counts that no longer fit.
 */
#include "engine/xray/reflections/refl_stmt.hpp"

#include <algorithm>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/bins.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/defaults.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/reflections/refl_ops.hpp"
#include "engine/xray/reflections/refl_read.hpp"
#include "engine/xray/reflections/xdo_stmt.hpp"
#include "engine/xray/reflections/xtarget.hpp"

namespace qvx {

namespace {

void drop_maps() { xrmapr(0); }

void nreflections(std::string_view message, bool always) {
  I8 n = ixcryst.refl_capacity;
  nexti("NREFlections=", n);
  // A request at or below the present capacity is ignored: with room for 20000, asking for 15000
  // changes nothing, while 30000 calls xraref(30000).
  if (lcomnd.qerror || n <= ixcryst.refl_capacity) return;
  if (always || wrn_above(4)) outln(std::string(message) + fIwide(n, 7) + " reflections.");
  xraref(n);
}

// The set changed size: targets recomputed, data reduced, no quick unexpand.
void reflections_changed() {
  // The reduction is only requested here; it runs when a later statement calls xray_reduce_first.
  lxtarg.tsel_stale = lxcryst.needs_reduction = 1;
  lxcryst.unexpand_possible = 0;
}

}  // namespace

void xray_nreflections() { nreflections(" XRAY: allocating space for ", true); }

// The reader merges into reduced data; what it appends is reduced before the
// next statement that uses the reflections.
void xray_reflection() {
  for (;;) {
    nextwd("REFLection>");
    bool used = false;
    miscom("REFLection>", used);
    if (!used) break;
  }
  if (wd4("NREF")) nreflections(" XRAY: increasing space allocation for up to ", false);
  else savewd();
  xray_reduce_first();
  xrrrr();
  reflections_changed();
}

void xray_generate() {
  const R8 s1 = read_resolution_limit("GENErate-res-limits=", "GENErate-res-limits=");
  const R8 s2 = read_resolution_limit("GENErate-res-limits=", "GENErate-res-limits=");
  // The limits may come in either order. Both are moved outward by 1e-10, so that rounding does
  // not lose reflections lying exactly on a limit.
  R8 high = std::max(s1, s2) + 1e-10;
  const R8 low = std::min(s1, s2) - 1e-10;
  if (high == 0.0) {
    dsperr("XRAY", "high resolution limit cant be infinity - set to 10000. ");
    high = 10000.0;
  }
  xray_reduce_first();
  if (xgener(high, low)) reflections_changed();
}

void xray_delete() {
  // Comparing counts keeps the targets and the quick unexpansion intact when nothing was deleted.
  const I8 before = ixcryst.refl_count;
  xrefdel();
  if (ixcryst.refl_count != before) reflections_changed();
}

void xray_expand() {
  // The counts are saved before xexpan and xsymres change them; xray_unexpand has nothing else to
  // go back to.
  ixcryst.saved_refl_count = ixcryst.refl_count;
  ixcryst.saved_sym_count = ixcryst.sym_count;
  ixcryst.saved_asu_count = ixcryst.asu_count;
  // The expansion runs while the group's own operators are still in place. With no reflections,
  // the symmetry is still reset.
  if (ixcryst.refl_count > 0) xexpan();
  xsymres(ixcryst.sym_count, ixcryst.sym_op, ixcryst.sym_inverse_rot, ixcryst.asu_count);
  lxcryst.needs_reduction = 1;
  xray_reduce_first();
  drop_maps();
  if (wrn_above(4)) outln(" XRAY: data expanded and symmetry reset to P1.");
  lxtarg.tsel_stale = lxcryst.unexpand_possible = lxcryst.expanded = 1;
}

void xray_unexpand() {
  if (!lxcryst.unexpand_possible) {
    outln(" %XRAY-err: Unexpansion impossible (due to intervening ");
    outln("            SYMMmetry, ASYMmetry or REFL. statements).");
    wrndie(-5, "XRAY", " Unexpansion impossible");
    return;
  }
  // The first unexpansion clears expanded but not unexpand_possible, so this test is what refuses
  // a second one in a row.
  if (!lxcryst.expanded) {
    wrndie(-5, "XRAY", " Diffraction data already reduced. ");
    return;
  }
  lxcryst.expanded = 0;
  ixcryst.sym_count = ixcryst.saved_sym_count;
  // Cuts the list back to its first saved_refl_count entries: 1000 reflections expanded to 4000
  // become 1000 again. No values are copied back, so changes made to those entries while expanded
  // remain.
  ixcryst.refl_count = std::min(ixcryst.refl_count, ixcryst.saved_refl_count);
  declar_dp("SYMMETRY", static_cast<R8>(ixcryst.sym_count));
  ixcryst.asu_count = ixcryst.saved_asu_count;
  drop_maps();
  if (wrn_above(4)) {
    outln(" XRAY: performing quick unexpansion. ");
    outln(" XRAY: data reduced and symmetry restored.");
  }
  lxcryst.needs_reduction = 1;
  xray_reduce_first();
  lxtarg.tsel_stale = 1;
}

void xray_friedel_flag(bool anomalous) {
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
  // Compares truth values, not the stored numbers; restating the present setting costs no
  // reduction and keeps the maps.
  if ((old != 0) == (lxcryst.hermitian != 0)) return;
  // Maps hold an imaginary part only while the data are not Hermitian.
  if (ixcryst.refl_count == 0) return drop_maps();
  const L8 now = lxcryst.hermitian;
  // The mates are paired by the codes of a reduction under the old flag.
  lxcryst.hermitian = old;
  xray_reduce_first();
  if (now) {
    if (wrn_above(4)) outln(" XPARSE: data will be reduced to hemisphere.          Anomalous signal will be lost.");
    // Merging mates needs both still present, so it comes before the switch; the reduction after
    // it works under the new flag.
    xavefried();
    lxcryst.hermitian = now;
    lxcryst.needs_reduction = 1;
    xray_reduce_first();
  } else {
    outln(" XPARSE: expanding data set (h,k,l)->{(h,k,l),(-h,-k,-l)}");
    lxcryst.hermitian = now;
    xexpfried();
    // Here the reduction stays pending, unlike in the branch above.
    lxcryst.needs_reduction = 1;
  }
  lxtarg.tsel_stale = 1;
  lxcryst.unexpand_possible = 0;
  drop_maps();
}

// A DO may change any value a selection reads, so the test set is formed
// again before the next target.
void xray_do() {
  xdo();
  lxtarg.tsel_stale = 1;
}

void xray_print() {
  Name4 w;
  nexta4("PRINt-object=", w);
  if (curwd() == "?") return;
  if (w.view() == "TARG") {
    xray_reduce_first();
    return xtarget_word("PRIN");
  }
  xray_unknown_qualifier("PRINt-object=", "", "");
}

}  // namespace qvx
