// OPTImize OVERall: the block, the scaled target with its gradient, the run
// through the refinement frame and the published symbols.
#include "engine/xray/refinement/optimize_overall.hpp"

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
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/minimize/cg.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/reflections/xtarget.hpp"
#include "engine/xray/refinement/optimize_frame.hpp"
#include "engine/xray/refinement/scaling.hpp"

namespace qvx {
namespace {

constexpr I8 NAME_LENGTH = 264;
// 1/(8 pi^2): B to U.
constexpr R8 B_TO_U = 0.012665147955292165;
// The tensor's words in the block and its symbols.
const char* const TENSOR_WORD[6] = {"B11", "B22", "B33", "B12", "B13", "B23"};
const char* const TENSOR[6] = {"B_11", "B_22", "B_33", "B_12", "B_13", "B_23"};

struct Options {
  I8 nstep = 20, maxfev = 10;
  R8 drop = 0.4, tolerance = 0.00001, step = 0.001;
  bool debug = false;
  std::string method = "POWELL";
  std::string name = "FCALC";
};

// The parameters of the current run: the flags, the current and the best
// K, B and tensor (B11, B22, B33, B12, B13, B23), and the refined object.
struct Overall {
  bool kscale = false, bscale = true, aniso = false, iso = true;
  Name4 restriction{"ALL "};
  R8 k = 1.0, b = 0.0, t[6] = {0, 0, 0, 0, 0, 0};
  R8 best_k = 1.0, best_b = 0.0, best_t[6] = {0, 0, 0, 0, 0, 0};
  I8 position = 0;  // among the ASSOciate objects of the target
  I8 heap = 0;      // the object's values
};
Overall ovr;

// The two work arrays, taken once per run, and what the evaluations share:
// the reciprocal cell, per reflection the factors q of the temperature factor
// E = exp(-sum of B_i q_i) (s^2/4 for one B; h'^2/4, k'^2/4, l'^2/4, h'k'/2,
// h'l'/2, k'l'/2 for the tensor, with h' = h a* and so on) and the E of the
// current evaluation.
struct Work {
  std::vector<C8> saved, deriv;
  std::vector<R8> q, e;
  R8 rlen[3] = {0, 0, 0}, rcos[3] = {0, 0, 0};
};
Work* work = nullptr;

// The cell-shape restrictions (and, without the isotropic part, the
// traceless form) on six tensor values.
void restrict_tensor(R8* t6) {
  R8 v[7] = {0.0, t6[0], t6[1], t6[2], t6[3], t6[4], t6[5]};
  xscrstrc(ovr.restriction.view(), 1, 0, 7, v, work->rlen, work->rcos, ovr.iso);
  std::copy(v + 1, v + 7, t6);
}

// ---- target -----------------------------------------------------------------

bool tensor_used() { return ovr.bscale && ovr.aniso; }

// The parameter vector: K when refined, then the tensor or the one B when
// refined. pack returns its length.
I8 pack(R8* x) {
  I8 n = 0;
  if (ovr.kscale) x[n++] = ovr.k;
  if (tensor_used())
    for (R8 v : ovr.t) x[n++] = v;
  else if (ovr.bscale)
    x[n++] = ovr.b;
  return n;
}

void unpack(const R8* x) {
  I8 n = 0;
  if (ovr.kscale) ovr.k = x[n++];
  if (tensor_used()) {
    std::copy(x + n, x + n + 6, ovr.t);
    restrict_tensor(ovr.t);
  } else if (ovr.bscale) {
    ovr.b = x[n];
  }
}

// The B values the temperature factor uses: the tensor or the one B.
I8 b_count() { return tensor_used() ? 6 : 1; }
R8* b_values() { return tensor_used() ? ovr.t : &ovr.b; }

std::string value_line(R8 f, R8 grad) {
  if (!tensor_used())
    return ffmt("(A,F10.5,A,F10.5,A,E10.3,A,E10.3,A)",
                {" | K=", ovr.k, "  B=", ovr.b, " E(XREF)=", f, "  grad(E)=", grad, "           |"});
  const R8* t = ovr.t;
  const auto six = [&](const char* letter, R8 scale) {
    const std::string l(letter);
    return ffmt("(A,F8.4,A,F8.4,A,F8.4,A,F8.4,A,F8.4,A,F8.4,A)",
                {" |" + l + "11=", t[0] * scale, " " + l + "22=", t[1] * scale, " " + l + "33=", t[2] * scale,
                 " " + l + "12=", t[3] * scale, " " + l + "13=", t[4] * scale, " " + l + "23=", t[5] * scale, "|"});
  };
  return six("B", 1.0) + "\n" + six("U", B_TO_U) + "\n" +
         ffmt("(A,E10.3,A,E10.3,A,F10.5,A)",
              {" | E(XREF)=", f, "  grad(E)=", grad, "  K=", ovr.k, "                        |"});
}

void keep_best() {
  ovr.best_k = ovr.k, ovr.best_b = ovr.b;
  std::copy(ovr.t, ovr.t + 6, ovr.best_t);
}

// The flagged reflections of the object scaled by K and the temperature
// factor E of nb B values b: saved receives the values, e the factors. The
// run's values are read into locals first: the stores into the object could
// otherwise, for all the compiler knows, change them at every reflection.
template <I8 nb>
void scale_object(I8 nref, const I8* flag, C8* obj, C8* saved, R8* e, const R8* q, const R8* b, R8 k) {
  R8 bl[nb];
  std::copy(b, b + nb, bl);
  for (I8 r = 0; r < nref; ++r) {
    if (flag[r] == 0) continue;
    saved[r] = obj[r];
    R8 arg = 0.0;
    for (I8 i = 0; i < nb; ++i) arg += bl[i] * q[r * nb + i];
    e[r] = std::exp(-arg);
    obj[r] = k * e[r] * saved[r];
  }
}

// dT/dK into dk and dT/dB_i into db from the derivative d of the target by
// the scaled values, as scale_object left e and saved.
template <I8 nb>
void scale_gradient(I8 nref, const I8* flag, const C8* d, const C8* saved, const R8* e, const R8* q, R8 k, R8& dk,
                    R8* db) {
  R8 sk = 0.0, sb[nb] = {};
  for (I8 r = 0; r < nref; ++r) {
    if (flag[r] == 0) continue;
    const R8 er = e[r] * (d[r].real() * saved[r].real() + d[r].imag() * saved[r].imag());
    sk += er;
    for (I8 i = 0; i < nb; ++i) sb[i] -= k * er * q[r * nb + i];
  }
  dk = sk;
  std::copy(sb, sb + nb, db);
}

// One evaluation: the flagged reflections of the object scaled by K and the
// temperature factor, the target and its gradient, the values put back.
void xofun2(I8 n, R8* x, R8& f, R8* g) {
  Work& w = *work;
  const I8 nref = ixcryst.refl_count;
  C8* obj = hp<C8>(ovr.heap);
  const I8* flag = hp<I8>(ixtarg.tsel_flag_heap);
  unpack(x);
  const bool six = b_count() == 6;
  if (six) scale_object<6>(nref, flag, obj, w.saved.data(), w.e.data(), w.q.data(), b_values(), ovr.k);
  else scale_object<1>(nref, flag, obj, w.saved.data(), w.e.data(), w.q.data(), b_values(), ovr.k);
  xtargets(true, false, 1, f, w.deriv.data(), ovr.position, crystal_symmetry_context());
  if (xrbetter(f)) keep_best();
  const C8* d = w.deriv.data() + (ovr.position - 1) * nref;
  R8 dk = 0.0, db[6] = {0, 0, 0, 0, 0, 0};
  if (six) scale_gradient<6>(nref, flag, d, w.saved.data(), w.e.data(), w.q.data(), ovr.k, dk, db);
  else scale_gradient<1>(nref, flag, d, w.saved.data(), w.e.data(), w.q.data(), ovr.k, dk, db);
  n = 0;
  if (ovr.kscale) g[n++] = dk;
  if (tensor_used()) {
    restrict_tensor(db);
    for (R8 v : db) g[n++] = v;
  } else if (ovr.bscale) {
    g[n++] = db[0];
  }
  R8 g2 = 0.0;
  for (I8 i = 0; i < n; ++i) g2 += g[i] * g[i];
  xrcycle(f, value_line(f, std::sqrt(std::max(g2 / static_cast<R8>(std::max<I8>(n, 1)), 0.0))));
  const C8* saved = w.saved.data();
  for (I8 r = 0; r < nref; ++r)
    if (flag[r] != 0) obj[r] = saved[r];
}

void restore_best() {
  ovr.k = ovr.best_k, ovr.b = ovr.best_b;
  std::copy(ovr.best_t, ovr.best_t + 6, ovr.t);
}

const RefineMember overall_member{.routine = "XOISOT",
                                  .cg_set = "XBREF",
                                  .restore_text = " XOVERB: using the parameters (at cycle ",
                                  .debug_text = " XBDEBUG: parameter # ",
                                  .evaluate = xofun2,
                                  .restore = restore_best,
                                  .debug_e = true};

// ---- driver -----------------------------------------------------------------

// The minimisation (or the finite-difference check); false when nothing is
// to be published.
bool xoisot(const Options& o) {
  R8 x[7] = {0, 0, 0, 0, 0, 0, 0}, g[7] = {0, 0, 0, 0, 0, 0, 0};
  const I8 n = pack(x);
  if (o.debug) {
    xrdebug(overall_member, n, x, g, o.step);
    return false;
  }
  const R8 threshold = static_cast<R8>(n) * o.tolerance * o.tolerance;
  keep_best();
  lcomnd.qerror = false;
  const I8 code = xrdrive(overall_member, n, x, g, o.nstep, o.drop, threshold, o.method, o.maxfev);
  if (code == CG_UPHILL || code == CG_NO_DECREASE) lcomnd.qerror = true;
  return !lcomnd.qerror;
}

// ---- the block --------------------------------------------------------------

void list_parameters(const Options& o) {
  outln(std::string(" ---------------------------") + "overall-B-refinement-parameters---------------------");
  outln(ffmt("(A,I6,A,F12.5,A,F12.5)", {" | NSTEp=", o.nstep, " DROP=", o.drop, " TOLErance=", o.tolerance}));
  outln(ffmt("(A,I5)", {" | MAXFevaluations=", o.maxfev}));
  outln(" | METHod=" + o.method);
  if (ovr.aniso) {
    const R8* t = ovr.t;
    outln(ffmt("(A,F5.2,A,F5.2,A,F5.2,A,F5.2,A,F5.2,A,F5.2,A,F8.4)",
               {" | B11=", t[0], " B22=", t[1], " B33=", t[2], " B12=", t[3], " B13=", t[4], " B23=", t[5], "  K=",
                ovr.k}));
    outln(" | RESTriction=" + std::string(ovr.restriction.view()));
  } else {
    outln(ffmt("(A,F10.5,A,F12.5)", {" | K=", ovr.k, "  B=", ovr.b}));
  }
  outln(" ---------------------------" + std::string(52, '-'));
}

// The tensor element the current word names (B11 .. B23 as whole words), -1 if none.
int tensor_word() {
  for (int i = 0; i < 6; ++i)
    if (wd4(TENSOR_WORD[i])) return i;
  return -1;
}

void read_block(Options& o) {
  constexpr std::string_view prompt = "OVERALL_B>";
  run_block(prompt, [&] {
    const int t = tensor_word();
    if (t >= 0) nextf(std::string(TENSOR_WORD[t]) + "=", ovr.t[t]);
    else if (wd4("HELP")) qvxhelp("qvx-xray-optimize-overall");
    else if (wd4("NSTE")) nexti("Number of steps= ", o.nstep);
    else if (wd4("MAXF")) nexti("MAXFev=", o.maxfev);
    else if (wd4("DROP")) nextf("DROP=", o.drop);
    else if (wd4("TOLE")) nextf("TOLErance=", o.tolerance);
    else if (wd4("METH")) {
      nextst("METHod=", o.method, 6);
      o.method.resize(6, ' ');
    } else if (wd4("STEP")) nextf("STEP=", o.step);
    else if (wd4("DEBU")) nextlo("DEBUg=", o.debug);
    else if (wd4("KSCA")) nextlo("KSCAle=", ovr.kscale);
    else if (wd4("BSCA")) nextlo("BSCALe=", ovr.bscale);
    else if (wd4("K")) nextf("K=", ovr.k);
    else if (wd4("B")) nextf("B=", ovr.b);
    else if (wd4("ANIS")) nextlo("ANISotropic=", ovr.aniso);
    else if (wd4("ISOT")) nextlo("ISOTropic=", ovr.iso);
    else if (wd4("REST")) nexta4("RESTriction=", ovr.restriction);
    else if (wdis("NAME")) nextst("NAME=", o.name, NAME_LENGTH);
    else if (wdis("?")) list_parameters(o);
    else return false;
    return true;
  });
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// The object by name, checked to be a defined complex object with a DTARget
// expression; false (reported) otherwise.
bool find_object(const std::string& name) {
  I8 obj = fndiobj(ixcryst.obj_count, cxcryst.obj_name, name);
  if (obj == 0) {
    outln(" %XOFUNC-ERR: reciprocal space object " + quoted(name) + " not declared.");
    wrndie(0, "XOFUNC", "object undeclared.");
    return false;
  }
  chksftype(obj, cxcryst.obj_name, cxcryst.obj_type, "COMP", "XOFUNC");
  if (obj <= 0) return false;
  if (ixcryst.obj_heap[obj - 1] == 0) {
    outln(" %XOFUNC-ERR: reciprocal space object " + quoted(name) + " has not been defined.");
    wrndie(0, "XOFUNC", "object undefined.");
    return false;
  }
  ovr.position = 0;
  for (I8 j = 1; j <= std::min(ixtarg.asso_count, MAXHPFLAG); ++j)
    if (sxtarg.asso_name[j - 1].is(name)) ovr.position = j;
  if (ovr.position == 0) {
    outln(" %XOFUNC-ERR: Object " + name + " has no dtarget expression associated.");
    wrndie(-5, "XRAY", "object not associated with dtarget expression.");
    return false;
  }
  ovr.heap = ixcryst.obj_heap[obj - 1];
  return true;
}

void publish() {
  declar_dp("KSCALE", ovr.k);
  outln(ffmt("(A,F10.5,A)", {" XOVERB: overall scale K ( $KSCALE=", ovr.k, " )"}));
  if (tensor_used()) {
    outln(" XOVERB: overall anisotropic B values: ");
    for (int i = 0; i < 6; ++i) {
      declar_dp(TENSOR[i], ovr.t[i]);
      outln(ffmt("(A,F10.5,A)", {"         ( $" + std::string(TENSOR[i]) + "=", ovr.t[i], " )"}));
    }
    for (const char* line :
         {" XOVERB: To apply use", "  $KSCALE *exp(-( $B_11*h*h*$astar*$astar", "                 +$B_22*k*k*$bstar*$bstar",
          "                 +$B_33*l*l*$cstar*$cstar", "                 +2.0*$B_12*h*k*$astar*$bstar",
          "                 +2.0*$B_13*h*l*$astar*$cstar", "                 +2.0*$B_23*k*l*$bstar*$cstar",
          "                 )/4.0) * <structure-factor-array>"})
      outln(line);
    return;
  }
  declar_dp("BSCALE", ovr.b);
  outln(ffmt("(A,F10.5,A)", {" XOVERB: overall B-factor ( $BSCALE=", ovr.b, " )"}));
  outln(" XOVERB: To apply use");
  outln("  $KSCALE*exp(-$BSCALE*s^2/4.0)*<structure-factor-array>");
}

// The factors q of every reflection for the run's kind of temperature factor.
void factors(Work& w) {
  const I8 nref = ixcryst.refl_count, nb = b_count();
  const I8 *h = hp<I8>(ixcryst.refl_h_heap), *k = hp<I8>(ixcryst.refl_k_heap), *l = hp<I8>(ixcryst.refl_l_heap);
  w.q.assign(static_cast<std::size_t>(nb * nref), 0.0);
  w.e.assign(static_cast<std::size_t>(nref), 0.0);
  for (I8 r = 0; r < nref; ++r) {
    R8* q = w.q.data() + r * nb;
    if (nb == 1) {
      xrssq(h[r], k[r], l[r], q[0], dxcryst.xrtr);
      q[0] /= 4.0;
      continue;
    }
    const R8 hp = h[r] * w.rlen[0], kp = k[r] * w.rlen[1], lp = l[r] * w.rlen[2];
    const R8 v[6] = {hp * hp / 4.0, kp * kp / 4.0, lp * lp / 4.0, hp * kp / 2.0, hp * lp / 2.0, kp * lp / 2.0};
    std::copy(v, v + 6, q);
  }
}

}  // namespace

void xoverb() {
  // Without reflections the statement does nothing, and says nothing.
  if (ixcryst.refl_count > 0) xtselset();
  ovr = Overall{};
  Options o;
  read_block(o);
  if (ovr.bscale && !ovr.aniso && !ovr.iso) {
    outln(" %XOVERB-ERR: Inconsistent options: QBSCAle=TRUE, QISO=FALSE");
    outln("              and QANISO=FALSE.  QBSCAle set to FALSE.");
    ovr.bscale = false;
  }
  if ((!ovr.kscale && !ovr.bscale) || ixcryst.refl_count == 0) return;
  if (!find_object(o.name)) return;
  const I8 nref = ixcryst.refl_count;
  Work w;
  w.saved.assign(static_cast<std::size_t>(nref), C8());
  w.deriv.assign(static_cast<std::size_t>(ovr.position * nref), C8());
  if (ovr.aniso) xrabcs(w.rlen, w.rcos, dxcryst.cell, dxcryst.cell_volume);
  work = &w;
  factors(w);
  const bool ok = xoisot(o);
  work = nullptr;
  if (ok) publish();
}

void reset_xoverall() {
  ovr = Overall{};
  work = nullptr;
}

}  // namespace qvx
