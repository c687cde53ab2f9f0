// OPTImize GROUp: the block, the overlap and scattering-class checks, the
// target over group shifts and the run through the refinement frame.
#include "engine/xray/refinement/optimize_group.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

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
#include "engine/core/tokenizer.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/refinement/optimize_frame.hpp"
#include "engine/xray/refinement/sfcalc.hpp"

namespace qvx {
namespace {

using IVec = std::vector<I8>;
using RVec = std::vector<R8>;

// What a group's shift moves: per atom (B, Q) or per scattering class (FP, FDP).
enum Kind : I8 { KIND_B = 1, KIND_Q = 2, KIND_FP = 3, KIND_FDP = 4 };
constexpr I8 NOT_ONE_CLASS = -9999;

struct Options {
  I8 nstep = 0;
  R8 drop = 10.0, tolerance = 0.000001;
  bool debug = false;
  std::string method = "POWELL";
};

// The group table and everything one run needs; the target reaches it
// through `run`. Members are positions in the structure-factor atom list
// (from 1); group g (from 0) holds members[pointer[g] .. pointer[g+1]).
struct GRun {
  I8 natom = 0, nx = 0, maxgrp = 0;
  const I8* atoms = nullptr;    // atom of each position
  const I8* classes = nullptr;  // scattering class (from 1) of each position
  IVec members, pointer{0}, kind;
  // Start and best values: B and Q by atom number, f' and f'' by class from 0.
  RVec start[5], best[5];
  I8 ngroup() const { return static_cast<I8>(kind.size()); }
  I8 atom(I8 k) const { return atoms[k - 1]; }
  I8 cls(I8 k) const { return classes[k - 1]; }
  // Index of a member's value in the start and best arrays of its kind.
  std::size_t slot(I8 t, I8 k) const {
    return static_cast<std::size_t>(t == KIND_B || t == KIND_Q ? atom(k) : cls(k) - 1);
  }
};
GRun* run = nullptr;

// The model value a member of a group of kind t stands for.
R8& model_value(const GRun& r, I8 t, I8 k) {
  switch (t) {
    case KIND_B: return coord.B[r.atom(k)];
    case KIND_Q: return coord.Q[r.atom(k)];
    case KIND_FP: return dxtarg.scat_fp[r.cls(k) - 1];
    default: return dxtarg.scat_fdp[r.cls(k) - 1];
  }
}

// The limits of kind t with their option names.
void named_limits(I8 t, RefineLimit& lo, RefineLimit& hi) {
  switch (t) {
    case KIND_B: lo = {"BMIN", xropt.bmin}, hi = {"BMAX", xropt.bmax}; return;
    case KIND_Q: lo = {"QMIN", xropt.qmin}, hi = {"QMAX", xropt.qmax}; return;
    case KIND_FP: lo = {"FPMIN", xropt.fpmin}, hi = {"FPMAX", xropt.fpmax}; return;
    default: lo = {"FDPMIN", xropt.fdpmin}, hi = {"FDPMAX", xropt.fdpmax}; return;
  }
}

void limits(I8 t, R8& lo, R8& hi) {
  RefineLimit l, h;
  named_limits(t, l, h);
  lo = l.value, hi = h.value;
}

std::string_view kind_name(I8 t) {
  switch (t) {
    case KIND_B: return "B";
    case KIND_Q: return "Q";
    case KIND_FP: return "FP";
    default: return "FDP";
  }
}

// The per-atom target derivative (from 0) for the value of kind t.
const R8* derivative(I8 t) {
  switch (t) {
    case KIND_B: return hp<R8>(ixtarg.grad_b);
    case KIND_Q: return hp<R8>(ixtarg.grad_q);
    case KIND_FP: return hp<R8>(ixtarg.grad_x);
    default: return hp<R8>(ixtarg.grad_y);
  }
}

// Copies the members' model values into (or, with back, out of) the best arrays.
void keep_best(GRun& r, bool back) {
  for (I8 g = 0; g < r.ngroup(); ++g) {
    const I8 t = r.kind[g];
    for (I8 m = r.pointer[g]; m < r.pointer[g + 1]; ++m) {
      const I8 k = r.members[m];
      R8& v = model_value(r, t, k);
      R8& b = r.best[t][r.slot(t, k)];
      if (back) v = b;
      else b = v;
    }
  }
}

// ---- target -----------------------------------------------------------------

void xgfun2(I8 n, R8* x, R8& f, R8* g) {
  GRun& r = *run;
  std::fill(g, g + n, 0.0);
  for (I8 p = 0; p < n; ++p) {
    const I8 t = r.kind[p];
    R8 lo = 0.0, hi = 0.0;
    limits(t, lo, hi);
    // The lower limit first, so that a minimum above the maximum yields the maximum.
    for (I8 m = r.pointer[p]; m < r.pointer[p + 1]; ++m) {
      const I8 k = r.members[m];
      model_value(r, t, k) = std::min(std::max(r.start[t][r.slot(t, k)] + x[p], lo), hi);
    }
  }
  R8 target = 0.0;
  xcalcs(false, true, target);
  if (xrbetter(target)) keep_best(r, false);
  f = target;
  R8 g2 = 0.0;
  for (I8 p = 0; p < n; ++p) {
    const I8 t = r.kind[p];
    R8 lo = 0.0, hi = 0.0;
    limits(t, lo, hi);
    const R8* d = derivative(t);
    for (I8 m = r.pointer[p]; m < r.pointer[p + 1]; ++m) {
      const I8 k = r.members[m];
      const R8 v = model_value(r, t, k);
      if (v > lo && v < hi) g[p] += d[r.atom(k) - 1];
    }
    g2 += g[p] * g[p];
  }
  const R8 rms = n > 0 ? std::sqrt(g2 / static_cast<R8>(n)) : 0.0;
  xrcycle(target, ffmt("(A,E10.3,A,E10.3,A)", {" | Target=E(XREF)=", target, "  grad(E)=", rms,
                                               std::string(31, ' ') + "|"}));
}

void restore_best() { keep_best(*run, true); }

void warn_limits() {
  const GRun& r = *run;
  for (I8 p = 0; p < r.ngroup(); ++p) {
    const I8 t = r.kind[p];
    LimitGroup g{.number = p + 1, .kind = kind_name(t), .values = {}, .atoms = {}};
    for (I8 m = r.pointer[p]; m < r.pointer[p + 1]; ++m) {
      const I8 k = r.members[m];
      g.values.push_back(model_value(r, t, k));
      g.atoms.push_back(r.atom(k));
    }
    RefineLimit lo, hi;
    named_limits(t, lo, hi);
    xrlimit_warning("XGROUP", g, lo, hi);
  }
}

const RefineMember group_member{.routine = "XGROUP",
                                .cg_set = "ZXCGR",
                                .restore_text = " XGROUP: using the parameters (at cycle ",
                                .debug_text = " XGDEBUG: group # ",
                                .evaluate = xgfun2,
                                .restore = restore_best,
                                .warn_limits = warn_limits};

// ---- driver -----------------------------------------------------------------

// B and Q of every atom, f' and f'' of every class in the atom list.
void take_start(GRun& r) {
  const std::size_t na = static_cast<std::size_t>(r.natom) + 1, nc = MAXSCAT;
  for (int t = KIND_B; t <= KIND_FDP; ++t) {
    r.start[t].assign(t <= KIND_Q ? na : nc, 0.0);
    r.best[t].assign(t <= KIND_Q ? na : nc, 0.0);
  }
  for (I8 a = 1; a <= r.natom; ++a) {
    r.start[KIND_B][a] = coord.B[a];
    r.start[KIND_Q][a] = coord.Q[a];
  }
  for (I8 k = 1; k <= r.nx; ++k) {
    const I8 c = r.cls(k) - 1;
    r.start[KIND_FP][c] = dxtarg.scat_fp[c];
    r.start[KIND_FDP][c] = dxtarg.scat_fdp[c];
  }
}

void xgrup3(GRun& r, Options& o) {
  const I8 n = r.ngroup();
  o.tolerance = 6.0 * o.tolerance * o.tolerance;
  RVec x(static_cast<std::size_t>(n), 0.0), g(static_cast<std::size_t>(n), 0.0);
  take_start(r);
  keep_best(r, false);
  xrdrive(group_member, n, x.data(), g.data(), o.nstep, o.drop, o.tolerance, o.method, 10);
}

void xgdebg(GRun& r, const Options& o) {
  const I8 n = r.ngroup();
  RVec x(static_cast<std::size_t>(n), 0.0), g(static_cast<std::size_t>(n), 0.0);
  take_start(r);
  xrdebug(group_member, n, x.data(), g.data(), o.drop);
}

// ---- checks -----------------------------------------------------------------

// Atoms held by two groups of kind t; true when there are any.
bool overlap(const GRun& r, I8 t, std::string_view text) {
  IVec count(static_cast<std::size_t>(r.natom) + 1, 0);
  for (I8 g = 0; g < r.ngroup(); ++g)
    if (r.kind[g] == t)
      for (I8 m = r.pointer[g]; m < r.pointer[g + 1]; ++m) ++count[r.atom(r.members[m])];
  return xroverlap(text, count);
}

// An f' or f'' group must hold exactly the atoms of one scattering class:
// each atom is marked with its group's class, or NOT_ONE_CLASS when it
// belongs to another class or its class's group left it out.
bool class_mismatch(const GRun& r, I8 t, std::string_view text) {
  IVec mark(static_cast<std::size_t>(r.natom) + 1, 0);
  for (I8 g = 0; g < r.ngroup(); ++g) {
    if (r.kind[g] != t || r.pointer[g] == r.pointer[g + 1]) continue;
    const I8 c = r.cls(r.members[r.pointer[g]]);
    for (I8 m = r.pointer[g]; m < r.pointer[g + 1]; ++m) {
      const I8 k = r.members[m];
      I8& mk = mark[r.atom(k)];
      if (r.cls(k) != c) mk = NOT_ONE_CLASS;
      else if (mk != NOT_ONE_CLASS) mk = c;
    }
    for (I8 k = 1; k <= r.nx; ++k)
      if (r.cls(k) == c && mark[r.atom(k)] != c) mark[r.atom(k)] = NOT_ONE_CLASS;
  }
  bool any = false;
  for (I8 a = 1; a <= r.natom; ++a)
    if (mark[a] < 0) {
      outln(std::string(text) + xratom_id(a) + " )");
      any = true;
    }
  return any;
}

// All six checks run and report; false when any of them failed.
bool check_groups(const GRun& r) {
  lcomnd.qerror = false;
  const bool bad[] = {
      overlap(r, KIND_B, " %XGROUP-ERR: B-GROUP definition overlap for ( "),
      overlap(r, KIND_Q, " %XGROUP-ERR: Q-GROUP definition overlap for ( "),
      overlap(r, KIND_FP, " %XGROUP-ERR: FP definition overlap for ( "),
      overlap(r, KIND_FDP, " %XGROUP-ERR: FDP-GROUP definition overlap for ( "),
      class_mismatch(r, KIND_FP, " %XGROUP-ERR: FP-GROUP incompatible with SCATter for ( "),
      class_mismatch(r, KIND_FDP, " %XGROUP-ERR: FDP-GROUP incompatible with SCATter for ( ")};
  for (bool b : bad)
    if (b) lcomnd.qerror = true;
  return !lcomnd.qerror;
}

// ---- the block --------------------------------------------------------------

void list_parameters(const GRun& r, const Options& o) {
  outln(std::string(" ---------------------------") + "GROUP-B-factor-refinement-parameters----------------");
  outln(ffmt("(A,I6,A,F12.5,A,F12.5,/,4(A,F12.5),/,4(A,F12.5),/,A,I6)",
             {" | NSTEp=", o.nstep, " DROP=", o.drop, " TOLErance=", o.tolerance, " | BMIN=", xropt.bmin,
              " BMAX=", xropt.bmax, " QMIN=", xropt.qmin, " QMAX=", xropt.qmax, " | FPMIN=", xropt.fpmin,
              " FPMAX=", xropt.fpmax, " FDPMIN=", xropt.fdpmin, " FDPMAX=", xropt.fdpmax,
              " | number of B-factor and occupancy groups=", r.ngroup()}));
  outln(" | METHod=" + o.method);
  outln(std::string(" ---------------------------") + std::string(52, '-'));
}

// A group of kind t from the selection that follows; false after the error
// that ends the statement.
bool define_group(GRun& r, I8 t) {
  IVec flags(static_cast<std::size_t>(r.natom), 0);
  I8 count = 0;
  selcta(flags.data(), count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  IVec picked;
  for (I8 k = 1; k <= r.nx; ++k)
    if (flags[r.atom(k) - 1] == 1) picked.push_back(k);
  if (picked.empty()) return true;
  if (r.ngroup() + 1 >= r.maxgrp) {
    outln(" %GROUP-ERR: too many groups specified");
    return false;
  }
  for (I8 k : picked) {
    if (static_cast<I8>(r.members.size()) < r.maxgrp) r.members.push_back(k);
    else outln(" %GROUP-ERR: too many atoms selected--check for group overlaps");
  }
  r.pointer.push_back(static_cast<I8>(r.members.size()));
  r.kind.push_back(t);
  return true;
}

// The limits back to their defaults for this run; the rest of the record
// belongs to the other refinements.
void default_limits() {
  const Xropt d;
  xropt.bmin = d.bmin, xropt.bmax = d.bmax, xropt.qmin = d.qmin, xropt.qmax = d.qmax;
  xropt.fpmin = d.fpmin, xropt.fpmax = d.fpmax, xropt.fdpmin = d.fdpmin, xropt.fdpmax = d.fdpmax;
}

// B, Q, FP or FDP as a whole word: the kind of group it defines, else 0.
I8 group_word() {
  if (wdis("B")) return KIND_B;
  if (wdis("Q")) return KIND_Q;
  if (wdis("FP")) return KIND_FP;
  if (wdis("FDP")) return KIND_FDP;
  return 0;
}

// Reads the block; false when the statement ended with an error.
bool read_block(GRun& r, Options& o) {
  constexpr std::string_view prompt = "GROUP>";
  bool ok = true;
  run_block(prompt, [&] {
    if (wd4("HELP")) qvxhelp("qvx-xray-optimize-group");
    else if (wd4("NSTE")) nexti("Number of steps= ", o.nstep);
    else if (wd4("DROP")) nextf("DROP=", o.drop);
    else if (wd4("TOLE")) nextf("TOLErance=", o.tolerance);
    else if (wd4("DEBU")) nextlo("DEBUg=", o.debug);
    else if (wd4("METH")) {
      nextst("METHod=", o.method, 6);
      o.method.resize(6, ' ');
    } else if (wd4("BFMI") || wdis("BMIN")) nextf("BMIN=", xropt.bmin);
    else if (wd4("BFMA") || wdis("BMAX")) nextf("BMAX=", xropt.bmax);
    else if (wdis("QMIN")) nextf("QMIN=", xropt.qmin);
    else if (wdis("QMAX")) nextf("QMAX=", xropt.qmax);
    else if (wdis("FPMIN")) nextf("FPMIN=", xropt.fpmin);
    else if (wdis("FPMAX")) nextf("FPMAX=", xropt.fpmax);
    else if (wdis("FDPMIN")) nextf("FDPMIN=", xropt.fdpmin);
    else if (wdis("FDPMAX")) nextf("FDPMAX=", xropt.fdpmax);
    else if (const I8 kind = group_word()) {
      if (!define_group(r, kind)) {
        xrdrop_block(prompt);
        ok = false;
      }
    } else if (wdis("?")) list_parameters(r, o);
    else return false;
    return true;
  });
  return ok;
}

}  // namespace

void xgroup() {
  GRun r;
  r.natom = imtf.NATOM;
  r.maxgrp = 4 * r.natom + 8;
  r.nx = ixtarg.scat_atom_count;
  if (r.nx > 0) {
    r.atoms = hp<I8>(ixtarg.scat_atom_heap);
    r.classes = hp<I8>(ixtarg.scat_class_heap);
  }
  default_limits();
  Options o;
  if (!read_block(r, o)) return;
  if (!check_groups(r) || r.ngroup() == 0 || r.natom == 0) return;
  xropt.best_target = 1.0e10;
  ixropt.best_eval = 0;
  run = &r;
  if (o.debug) xgdebg(r, o);
  else xgrup3(r, o);
  run = nullptr;
}

}  // namespace qvx
