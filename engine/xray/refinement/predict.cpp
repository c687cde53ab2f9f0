/*
 * Carries out one PREDict statement: the settings are parsed into a Predict record, then run looks
 * up the target object, builds an Association from the selected atoms and dispatches on the mode.
 * Results go straight into the heap arrays whose handles ixcryst holds, allocated on first use.
 * Parsing has to be complete before run starts, because object lookup, type check and association
 * all depend on the final mode and names. Errors are reported through wrndie, and the code after
 * each report still copes with its returning.
 */
#include "engine/xray/refinement/predict.hpp"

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
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/reflections/xdo_stmt.hpp"
#include "engine/xray/reflections/xtarget.hpp"

namespace qvx {

namespace {

// Object names are cut to this many characters on input, and the missing-expression message pads
// to the same width.
constexpr I8 NAME_LENGTH = 264;

// The mode is compared as four characters, so FF2 carries a trailing blank wherever it is tested.
struct Predict {
  std::string mode = "REAL";
  std::string to = "MAP1";
  std::string dtarget = "FCALC";
  std::vector<I8> atoms;
  // Set by selcta; it stays 0 without an ATOM selection, which makes zero_atoms refuse the
  // statement.
  I8 selected = 0;
  // One entry per reflection, counted from 0; nonzero means selected.
  std::vector<I8> refl;
};

std::string padded(std::string s, std::size_t n) {
  s.resize(std::max(s.size(), n), ' ');
  return s;
}

// The last of the count names equal to name; 0 when none is.
I8 last_named(I8 count, const ObjName* names, std::string_view name) {
  I8 found = 0;
  // The scan runs to the end so that a later duplicate wins: for A, B, A a search for A gives 3.
  // Positions count from 1, hence the i - 1 in callers' indexing.
  for (I8 i = 1; i <= count; ++i)
    if (names[i - 1].is(name)) found = i;
  return found;
}

void read_mode(Predict& p) {
  Name4 m(p.mode);
  nexta4("MODE=", m);
  p.mode = std::string(m.view());
  // The word is already stored when this check fails. If wrndie returns, the unknown mode matches
  // no branch in run and nothing is predicted.
  if (p.mode != "REAL" && p.mode != "RECI" && p.mode != "FF2 " && p.mode != "DTAR") {
    outln(" %XPRED-ERR: unknown mode");
    return wrndie(-5, "XPRED", "mode undefined.");
  }
  if (p.mode != "DTAR") return;
  nextwd("DTARget=");
  // The parenthesised name is optional. Any other word is pushed back for the block loop to read
  // as its next keyword, and the name falls back to FCALC even if an earlier MODE had set another.
  if (curwd().substr(0, 1) != "(") {
    savewd();
    p.dtarget = "FCALC";
    return;
  }
  nextwd("DTARget=");
  p.dtarget = std::string(curwd().substr(0, NAME_LENGTH));
  nextwd("DTARget=");
  if (curwd().substr(0, 1) != ")") dsperr("DTARget", "\")\" expected.");
}

void read_to(Predict& p) {
  nextwd("object=");
  // The equals sign is optional, so both "TO=MAP1" and "TO MAP1" are accepted.
  if (wdis("=")) nextwd("object=");
  if (wdis("?")) outln(std::string(" ") + " TO= " + p.to);
  else p.to = std::string(curwd().substr(0, NAME_LENGTH));
}

void list_settings(const Predict& p) {
  outln(std::string(" |-----------------------") + "precict-------------------------------------");
  outln(" |   MODE = " + p.mode);
  outln(" |   TO = " + p.to);
  outln(std::string(" |--------------------------") + "-----------------------------------------");
}

void read_block(Predict& p) {
  run_block("PREDict>", "XPRED>", [&] {
    if (wd4("HELP")) qvxhelp("qvx-xray-predict");
    else if (wd4("MODE")) read_mode(p);
    else if (wdis("TO")) read_to(p);
    else if (wd4("SELE")) xfsele(p.refl.data());
    else if (wd4("ATOM")) selcta(p.atoms.data(), p.selected, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    else if (wdis("?")) list_settings(p);
    else return false;
    // True tells run_block that the word was handled; false hands an unknown word back to it.
    return true;
  });
}

bool zero_atoms(const Predict& p) {
  if (p.selected > 0) return false;
  outln(" %XPRED-ERR: zero atoms selected. ");
  wrndie(-5, "XPRED", "zero atoms selectected.");
  return true;
}

// The reciprocal object TO for a mode, its type checked; 0 after a report.
I8 reciprocal_target(const Predict& p) {
  // The lookup comes first because the type check below indexes with i - 1, which needs a declared
  // object.
  const I8 i = last_named(ixcryst.obj_count, cxcryst.obj_name, p.to);
  if (i == 0) {
    outln(" %XPRED-ERR: reciprocal space object " + p.to + " not declared.");
    wrndie(-5, "XPRED", "object undeclared.");
    return 0;
  }
  if (zero_atoms(p)) return 0;
  const bool ff2 = p.mode == "FF2 ";
  // FF2 fills the object's storage with R8 values and the other two modes with C8, so the declared
  // type must match before the heap array is viewed as either.
  if (!cxcryst.obj_type[i - 1].is(ff2 ? "REAL" : "COMP")) {
    outln(std::string(" %XPRED-ERR: object ") +
          (ff2 ? "TYPE must be REAL for MODE=FF2." : p.mode == "RECI" ? "TYPE must be COMPLEX for MODE=RECI."
                                                                      : "TYPE must be COMPLEX for MODE=DARGET."));
    wrndie(-5, "XPRED", "type mismatch.");
    return 0;
  }
  return i;
}

void allocate(I8 i) {
  // A zero handle means no storage yet; an existing array is kept. The size is the reflection
  // capacity, not the current count.
  if (ixcryst.obj_heap[i - 1] == 0) xsfal(ixcryst.obj_heap[i - 1], ixcryst.refl_capacity, cxcryst.obj_type[i - 1].view());
}

void predict_real(I8 map, const Association& as) {
  // The asymmetric unit is brought up to date before the map is allocated or cleared, since both
  // use the brick size.
  if (lxcryst.asu_stale) {
    xasudef();
    lxcryst.asu_stale = 0;
  }
  if (ixcryst.asu_index_heap == 0) return;
  if (ixcryst.map_real_heap[map - 1] == 0)
    xmapal(ixcryst.map_real_heap[map - 1], ixcryst.map_imag_heap[map - 1], lxcryst.hermitian != 0,
           ixcryst.brick_points, ixcryst.map_imag_points);
  R4* real = hp<R4>(ixcryst.map_real_heap[map - 1]);
  // Cleared once, ahead of the loop: xpredx only adds, so clearing per operator would leave just
  // the last NCS copy.
  xrhoin(real, hp<R4>(ixcryst.map_imag_heap[map - 1]), lxcryst.hermitian != 0);
  // With no NCS operators declared, one pass is still made.
  const I8 nncs = std::max<I8>(ncs2.NCSNX, 1);
  if (nncs > 1) outln(" XPRED2: applying non-crystallographic symmetry.");
  // Atom numbers start at 1 and index these arrays directly, hence the extra element.
  const std::size_t n = static_cast<std::size_t>(imtf.NATOM) + 1;
  std::vector<R8> x(n), y(n), z(n);
  for (I8 k = 1; k <= nncs; ++k) {
    ncsxyz(imtf.NATOM, coord.X, coord.Y, coord.Z, k, x.data(), y.data(), z.data());
    xpredx(as, x.data(), y.data(), z.data(), real);
  }
}

// Structure factors at the selected reflections into f; false (reported)
// when no reflection is selected or the calculation was refused.
bool xrpre8(const Predict& p, const Association& as, C8* f) {
  // With nothing to compute this counts as success and f is left untouched.
  if (ixcryst.refl_count == 0 || as.total == 0) return true;
  std::vector<I8> flags(static_cast<std::size_t>(ixcryst.refl_count));
  I8 any = 0;
  // Any nonzero selection value becomes exactly 1, and the sum tells whether anything is selected.
  for (I8 k = 0; k < ixcryst.refl_count; ++k) any += flags[k] = p.refl[k] ? 1 : 0;
  if (any == 0) {
    outln(" %XPRED-ERR: zero reflections selected.");
    wrndie(-5, "XPRED", "zero reflections selected.");
    return false;
  }
  // Formed apart, so that a refused calculation leaves the object as it was.
  std::vector<C8> fresh(static_cast<std::size_t>(ixcryst.refl_count), C8(0.0, 0.0));
  if (!sf_compute(sf_reflections(flags.data()), as, fresh.data())) return false;
  std::copy(fresh.begin(), fresh.end(), f);
  return true;
}

// Two objects are filled: d receives the structure factors and to receives the target's
// derivatives. They are stored in that order, so the new structure factors are in place before
// xtargets runs.
void predict_dtarget(const Predict& p, I8 to, const Association& as) {
  I8 d = last_named(ixcryst.obj_count, cxcryst.obj_name, p.dtarget);
  // An undeclared structure factor object is declared here as complex; 0 from that ends the
  // prediction.
  if (d == 0 && (d = declare_complex(p.dtarget, "PREDict")) == 0) return;
  chksftype(d, cxcryst.obj_name, cxcryst.obj_type, "COMP", "PREDict");
  if (d <= 0) return;
  allocate(d);
  allocate(to);
  const I8 slot = last_named(ixtarg.asso_count, sxtarg.asso_name, p.dtarget);
  if (slot == 0) {
    outln(" %XOFUNC-ERR: Object " + padded(p.dtarget, NAME_LENGTH) + " has no dtarget expression associated.");
    return wrndie(-5, "XRAY", "object not associated with dtarget expression.");
  }
  if (!xrpre8(p, as, hp<C8>(ixcryst.obj_heap[d - 1]))) return;
  xtselset();
  const I8 nref = ixcryst.refl_count;
  // One block of nref values per association up to slot. With nref = 100 and slot = 3, the entry
  // for k = 5 is at 2 * 100 + 5 = 205. The minimum of 1 keeps the buffer non-empty.
  std::vector<C8> deriv(static_cast<std::size_t>(slot * std::max<I8>(nref, 1)), C8(0.0, 0.0));
  R8 value = 0.0;
  xtargets(true, false, 1, value, deriv.data(), slot, crystal_symmetry_context());
  C8* out = hp<C8>(ixcryst.obj_heap[to - 1]);
  const I8* set = hp<I8>(ixtarg.tsel_flag_heap);
  // Reflections whose target selection flag is not 1 get zero instead of keeping an old value.
  for (I8 k = 0; k < nref; ++k) out[k] = set[k] == 1 ? deriv[(slot - 1) * nref + k] : C8(0.0, 0.0);
}

// Sum over classes of the squared form factors of the scatterers, times the
// crystal and NCS operators, per reflection.
void xrff2(const Association& as, R8* out) {
  const I8 nc = ixtarg.scat_class_count;
  std::vector<R8> v(static_cast<std::size_t>(nc + 1), 0.0), u = v;
  // Entries before as.normal add to v and the rest to u, each by weight times occupancy. Classes
  // count from 1, so element 0 stays unused.
  for (I8 e = 0; e < as.total; ++e) (e < as.normal ? v : u)[as.classes[e]] += as.weight[as.atoms[e]] * coord.Q[as.atoms[e]];
  // Four crystal operators with two NCS operators give a factor of 8.
  const R8 ops = static_cast<R8>(ixcryst.sym_count * std::max<I8>(ncs2.NCSNX, 1));
  const I8 *h = hp<I8>(ixcryst.refl_h_heap), *k = hp<I8>(ixcryst.refl_k_heap), *l = hp<I8>(ixcryst.refl_l_heap);
  const R8* f = dxcryst.xrtr;
  for (I8 r = 0; r < ixcryst.refl_count; ++r) {
    R8 s2 = 0.0;
    for (int i = 0; i < 3; ++i) {
      // Column i of xrtr times (h, k, l) is one Cartesian component of the reciprocal vector, so
      // s2 is 1/d squared; at d = 2, s2 = 0.25 and ss = 0.0625.
      const R8 s = f[3 * i] * h[r] + f[3 * i + 1] * k[r] + f[3 * i + 2] * l[r];
      s2 += s * s;
    }
    const R8 ss = s2 / 4.0;
    R8 sum = 0.0;
    for (I8 c = 1; c <= nc; ++c) {
      if (v[c] <= 0.0 && u[c] <= 0.0) continue;
      // The constant term and the real anomalous part do not depend on resolution; the four
      // Gaussians are added to them.
      R8 fc = dxtarg.scat_c[c - 1] + dxtarg.scat_fp[c - 1];
      for (int i = 0; i < 4; ++i) fc += dxtarg.scat_a[c - 1][i] * std::exp(-dxtarg.scat_b[c - 1][i] * ss);
      if (v[c] > 1e-10) sum += fc * fc * v[c];
      else if (u[c] > 1e-10) sum += (fc * fc + dxtarg.scat_fdp[c - 1] * dxtarg.scat_fdp[c - 1]) * u[c];
    }
    out[r] = ops * sum;
  }
}

void run(Predict& p) {
  I8 target = 0;
  const bool real = p.mode == "REAL";
  if (real) {
    target = last_named(ixcryst.map_count, cxcryst.map_name, p.to);
    if (target == 0) {
      outln(" %XPRED-ERR: real space object " + p.to + " not declared.");
      return wrndie(-5, "XPRED", "object undeclared.");
    }
    if (zero_atoms(p)) return;
  } else if (p.mode == "RECI" || p.mode == "FF2 " || p.mode == "DTAR") {
    target = reciprocal_target(p);
    if (target == 0) return;
    // In RECI mode the target itself is the structure factor object, so the association is looked
    // up under its name.
    if (p.mode == "RECI") p.dtarget = p.to;
  }
  R8 start = 0.0, end = 0.0;
  vcpu(start);
  Association as;
  xrassoc(p.atoms.data(), hp<I8>(ixtarg.asel_heap), lxtarg.asel_changed != 0, p.dtarget, as);
  // An empty association is reported and skips every calculation, before any reciprocal object is
  // allocated.
  if (as.total < 1) {
    wrndie(-5, "XPRED2", "Zero atoms selected or form factors missing.");
  } else if (real) {
    predict_real(target, as);
  } else if (p.mode == "RECI") {
    allocate(target);
    xrpre8(p, as, hp<C8>(ixcryst.obj_heap[target - 1]));
  } else if (p.mode == "FF2 ") {
    allocate(target);
    xrff2(as, hp<R8>(ixcryst.obj_heap[target - 1]));
  } else if (p.mode == "DTAR") {
    predict_dtarget(p, target, as);
  }
  vcpu(end);
  if (timer.timer > 0) outln(" XPRED: CPU-time:  predict-calc=" + fF(end - start, 10, 4));
}

}  // namespace

void xpred() {
  Predict p;
  // At least one element, so that data() points at storage even without atoms; all zeros means
  // none selected.
  p.atoms.assign(static_cast<std::size_t>(std::max<I8>(imtf.NATOM, 1)), 0);
  // Every block starts with all reflections selected, so that a block
  // without SELEction computes them all.
  p.refl.assign(static_cast<std::size_t>(std::max<I8>(ixcryst.refl_count, 1)), 1);
  read_block(p);
  run(p);
}

}  // namespace qvx
