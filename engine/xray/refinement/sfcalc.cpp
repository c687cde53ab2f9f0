#include "engine/xray/refinement/sfcalc.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/reflections/reduction.hpp"
#include "engine/xray/reflections/xtarget.hpp"

namespace qvx {

namespace {

inline R8 cm(const R8* m, int i, int j) { return m[3 * j + i]; }
inline R8 nint(R8 v) { return std::round(v); }

// How far an occupancy may lie from 1/m and still be taken for a site's
// multiplicity divided in already: files keep two decimals (0.33, 0.17).
// The 1e-9 keeps 0.49 and 0.51 inside, whose distance to 0.5 rounds to just
// above 0.01 in binary.
constexpr R8 DIVIDED_OCCUPANCY_TOLERANCE = 0.01 + 1e-9;

void mat_vec(const R8* m, const R8 v[3], R8 out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = cm(m, i, 0) * v[0] + cm(m, i, 1) * v[1] + cm(m, i, 2) * v[2];
}

// Operators other than the identity that bring atom i back onto itself
// within the special-position tolerance, modulo lattice translations.
I8 self_images(I8 i) {
  const R8 r[3] = {coord.X[i], coord.Y[i], coord.Z[i]};
  R8 u[3];
  mat_vec(dxcryst.xrtr, r, u);
  const R8 tol2 = nbnd.SPECIAL * nbnd.SPECIAL;
  I8 n = 0;
  for (I8 s = 1; s < ixcryst.sym_count; ++s) {
    const auto& op = ixcryst.sym_op[s];
    R8 d[3], e[3];
    for (int k = 0; k < 3; ++k) {
      const R8 v = static_cast<R8>(op[k][0]) * u[0] + static_cast<R8>(op[k][1]) * u[1] +
                   static_cast<R8>(op[k][2]) * u[2] + static_cast<R8>(op[k][3]) / static_cast<R8>(SYMBASE);
      d[k] = u[k] - v;
      d[k] -= nint(d[k]);
    }
    mat_vec(dxcryst.xrintr, d, e);
    if (e[0] * e[0] + e[1] * e[1] + e[2] * e[2] < tol2) ++n;
  }
  return n;
}

std::string field4(const Name4& n) { return fA(n.view(), 4); }

// Takes every entry whose atom is selected and whose anomalous flag is want
// (any when want < 0), marking taken atoms -1 so each is taken once.
void take(I8* sel, const I8* anomalous, I8 want, Association& as) {
  const I8* atoms = hp<I8>(ixtarg.scat_atom_heap);
  const I8* classes = hp<I8>(ixtarg.scat_class_heap);
  for (I8 e = 0; e < ixtarg.scat_atom_count; ++e) {
    const I8 a = atoms[e];
    if (sel[a - 1] != 1 || (want >= 0 && anomalous[a - 1] != want)) continue;
    sel[a - 1] = -1;
    as.atoms.push_back(a);
    as.classes.push_back(classes[e]);
  }
}

bool report_missing_classes(I8* sel) {
  bool any = false;
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (sel[i - 1] == 1) {
      any = true;
      outln(" %XRASSOC-ERR: missing SCATter definition for ( " + field4(cmtf.SEGID[i]) + " " +
            field4(cmtf.RESNAME[i]) + " " + field4(cmtf.RESID[i]) + " " + field4(cmtf.NAME[i]) + " ) chemical=" +
            field4(cmtf.CHEMICAL[i]));
    }
  }
  if (any) wrndie(-1, "XRASSOC", "missing SCATter definition for SELEcted atoms.");
  for (I8 i = 0; i < imtf.NATOM; ++i)
    if (sel[i] < 0) sel[i] = -sel[i];
  return any;
}

bool coordinates_known(const Association& as) {
  bool ok = true;
  for (I8 a : as.atoms) {
    if (initia(a, coord.X, coord.Y, coord.Z)) continue;
    ok = false;
    outln(std::string(" %XRASSOC-ERR: unknown coordinates for atom \"") + std::string(cmtf.SEGID[a].view()) + "-" +
          std::string(cmtf.RESID[a].view()) + "-" + std::string(cmtf.RESNAME[a].view()) + "-" +
          std::string(cmtf.NAME[a].view()) + "\"");
  }
  if (!ok) wrndie(-5, "XRASSOC", "Unknown coordinates");
  return ok;
}

}  // namespace

void xrassoc(I8* sel, I8* anomalous, bool keep_anomalous, std::string_view name, Association& as) {
  as = Association{};
  as.weight.assign(static_cast<std::size_t>(imtf.NATOM) + 1, 1.0);
  const I8* atoms = hp<I8>(ixtarg.scat_atom_heap);
  const I8* classes = hp<I8>(ixtarg.scat_class_heap);
  if (!keep_anomalous)
    for (I8 e = 0; e < ixtarg.scat_atom_count; ++e)
      if (sel[atoms[e] - 1] == 1) anomalous[atoms[e] - 1] = dxtarg.scat_fdp[classes[e] - 1] > 0.1 ? 1 : 0;
  if (lxcryst.hermitian) {
    take(sel, anomalous, -1, as);
    as.normal = static_cast<I8>(as.atoms.size());
  } else {
    take(sel, anomalous, 0, as);
    as.normal = static_cast<I8>(as.atoms.size());
    take(sel, anomalous, 1, as);
  }
  as.total = static_cast<I8>(as.atoms.size());
  report_missing_classes(sel);
  if (!coordinates_known(as)) as.total = as.normal = 0;
  bool unit_occupancy = true;
  I8 special = 0, divided = 0;
  if (as.total > 0) {
    for (I8 a : as.atoms) {
      if (std::abs(coord.Q[a] - 1.0) >= 1e-10) unit_occupancy = false;
      if (ixcryst.sym_count > 1) as.weight[a] += static_cast<R8>(self_images(a));
      as.weight[a] = 1.0 / as.weight[a];
      if (std::abs(as.weight[a] - 1.0) <= 1e-10) continue;
      ++special;
      if (std::abs(coord.Q[a] - as.weight[a]) <= DIVIDED_OCCUPANCY_TOLERANCE) ++divided;
    }
  }
  if (as.total == 0) {
    outln(" %XRASSOC-ERR: number of selected scattering atoms is zero");
    return;
  }
  if (!wrn_above(4)) return;
  outln(" " + std::string(Text<264>::trim_blanks(name)) + ": #scatt.=" + fI(as.total, 7) + " #anomalous=" +
        fI(as.total - as.normal, 4) + " #special pos.=" + fI(special, 3) +
        (unit_occupancy ? " occupancies=1" : " occupancies <> 1"));
  // Files written elsewhere often divide the occupancy of an atom on an axis
  // by the site's multiplicity already; the weight 1/m then counts twice.
  if (divided > 0)
    outln(" %XRASSOC-WRN: " + std::to_string(divided) +
          " atom(s) on a special position of multiplicity m carry the occupancy 1/m:" +
          " the site's weight 1/m is applied on top, occupancy 1 is meant");
}

SfCrystal sf_crystal() {
  return {ixcryst.sym_count, ixcryst.sym_op, dxcryst.cell, dxcryst.xrtr, dxcryst.xrintr, dxcryst.cell_volume};
}

SfClasses sf_classes() {
  return {dxtarg.scat_a, dxtarg.scat_b, dxtarg.scat_c, dxtarg.scat_fp, dxtarg.scat_fdp};
}

SfReflections sf_reflections(const I8* flags) {
  if (ixcryst.refl_count == 0) return {};
  return {ixcryst.refl_count, hp<I8>(ixcryst.refl_h_heap), hp<I8>(ixcryst.refl_k_heap), hp<I8>(ixcryst.refl_l_heap),
          flags ? flags : hp<I8>(ixtarg.tsel_flag_heap)};
}

namespace {

// The five per-atom derivative arrays, by atom number.
SfGradients gradients() {
  SfGradients g;
  const I8 p[5] = {ixtarg.grad_x, ixtarg.grad_y, ixtarg.grad_z, ixtarg.grad_b, ixtarg.grad_q};
  for (int s = 0; s < 5; ++s) g.slot[s] = p[s] ? hp<R8>(p[s]) - 1 : nullptr;
  return g;
}

// False when the FFT refused the calculation (reported); f and the
// gradients may then hold a part of it.
bool sf_pass(const SfReflections& r, bool qdxyz, bool qdb, const Association& as, C8* f, SfGradients g) {
  const SfClasses cl = sf_classes();
  const SfCrystal x = sf_crystal();
  const bool derivs = qdxyz || qdb;
  const I8 n = as.total, m = as.normal;
  if (lxcryst.method_fft) {
    if (!derivs && !xfftup(r, false, false, as.list(1, n), f, g, lxcryst.lookup, cl, x, dxcryst.map_resolution))
      return false;
    if (m < n) {
      // The FFT forms the f' derivative of every scatterer, the anomalous
      // ones included; the direct f'' pass would add theirs a second time.
      std::vector<R8> unused;
      SfGradients ga = g;
      if (qdb) {
        unused.assign(static_cast<std::size_t>(imtf.NATOM) + 1, 0.0);
        ga.slot[0] = unused.data();
      }
      xrdrct(r, qdxyz, qdb, as.list(m + 1, n), f, ga, true, true, cl, x);
    }
    return !derivs || xfftup(r, qdxyz, qdb, as.list(1, n), f, g, lxcryst.lookup, cl, x, dxcryst.map_resolution);
  }
  if (!derivs && m > 0) xrdrct(r, false, false, as.list(1, m), f, g, false, false, cl, x);
  if (m < n) xrdrct(r, qdxyz, qdb, as.list(m + 1, n), f, g, true, false, cl, x);
  if (derivs && m > 0) xrdrct(r, qdxyz, qdb, as.list(1, m), f, g, false, false, cl, x);
  return true;
}

// The reciprocal object an ASSOciate entry fills, declared when new; null
// when it cannot be used.
C8* associate_object(std::string_view name) {
  I8 idx = fndiobj(ixcryst.obj_count, cxcryst.obj_name, name);
  if (idx == 0) idx = declare_complex(name, "XCALCS");
  chksftype(idx, cxcryst.obj_name, cxcryst.obj_type, "COMP", "XCALCS");
  if (idx <= 0 || ixcryst.refl_count <= 0) return nullptr;
  if (ixcryst.obj_heap[idx - 1] == 0) xsfal(ixcryst.obj_heap[idx - 1], ixcryst.refl_capacity, "COMP");
  return hp<C8>(ixcryst.obj_heap[idx - 1]);
}

// The structure factors are formed apart from the objects, so that a
// calculation the FFT refuses leaves them, the target and the gradients as
// they were.
bool xcalcs2(bool qdxyz, bool qdb, R8& target, std::vector<C8>& deriv) {
  if (qdxyz && qdb) wrndie(-5, "XCALCS", "programming error: QDB and QDXYZ true");
  const I8 nassoc = ixtarg.asso_count;
  std::vector<Association> as(static_cast<std::size_t>(nassoc));
  for (I8 i = 0; i < nassoc; ++i)
    xrassoc(hp<I8>(ixtarg.asso_heap[i]), hp<I8>(ixtarg.asel_heap), lxtarg.asel_changed != 0,
            sxtarg.asso_name[i].view(), as[i]);
  const bool derivs = qdxyz || qdb;
  const SfGradients g = gradients();
  std::vector<C8*> f(static_cast<std::size_t>(nassoc), nullptr);
  for (I8 i = 0; i < nassoc; ++i) f[i] = associate_object(sxtarg.asso_name[i].view());
  const SfReflections r = sf_reflections(nullptr);
  const I8 nref = ixcryst.refl_count;
  std::vector<std::vector<C8>> fresh(static_cast<std::size_t>(nassoc));
  for (I8 i = 0; i < nassoc; ++i) {
    if (!f[i]) continue;
    fresh[i].assign(static_cast<std::size_t>(nref), C8(0.0, 0.0));
    if (as[i].total >= 1 && !sf_pass(r, false, false, as[i], fresh[i].data(), g)) return false;
  }
  for (I8 i = 0; i < nassoc; ++i)
    if (f[i]) std::copy(fresh[i].begin(), fresh[i].end(), f[i]);
  if (derivs)
    for (R8* s : g.slot)
      if (s)
        for (I8 a = 1; a <= imtf.NATOM; ++a) s[a] = 0.0;
  if (lxtarg.test_set_present) {
    R8 test = 0.0;
    xtargets(false, true, -1, test, deriv.data(), nassoc, crystal_symmetry_context());
  }
  xtargets(derivs, true, 1, target, deriv.data(), nassoc, crystal_symmetry_context());
  if (!derivs) return true;
  for (I8 i = 0; i < nassoc; ++i)
    if (as[i].total >= 1 && f[i]) sf_pass(r, qdxyz, qdb, as[i], deriv.data() + i * nref, g);
  return true;
}

}  // namespace

I8 declare_complex(std::string_view name, std::string_view routine) {
  if (ixcryst.obj_count >= XSFMX) {
    wrndie(-5, routine, "exceeded XSFMX parameter --> recompile program");
    return 0;
  }
  const I8 i = ++ixcryst.obj_count;
  cxcryst.obj_name[i - 1].set(name);
  cxcryst.obj_type[i - 1].set("COMP");
  ixcryst.obj_group[i - 1] = 0;
  cxcryst.obj_group_type[i - 1].blank();
  cxcryst.obj_group_order[i - 1] = 0;
  ixcryst.obj_heap[i - 1] = 0;
  return i;
}

bool sf_compute(const SfReflections& r, const Association& as, C8* f) {
  return as.total < 1 || sf_pass(r, false, false, as, f, gradients());
}

bool xcalcs(bool qdxyz, bool qdb, R8& target) {
  xreduc();
  xtselset();
  if (ixtarg.asso_count == 0) {
    wrndie(-5, "XCALCS", "ASSOciate object(s) undefined.");
    return false;
  }
  std::vector<C8> deriv(static_cast<std::size_t>(ixtarg.asso_count * std::max<I8>(ixcryst.refl_count, 1)));
  return xcalcs2(qdxyz, qdb, target, deriv);
}

}  // namespace qvx
