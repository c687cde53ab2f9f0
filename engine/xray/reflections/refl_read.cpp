#include "engine/xray/reflections/refl_read.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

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
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/groups.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/reflections/miller_table.hpp"
#include "engine/xray/reflections/reduction.hpp"
#include "engine/xray/reflections/refl_ops.hpp"

namespace qvx {

namespace {

constexpr R8 DEGREE = 0.017453292519943334;

// The box of the data present at entry, each half-width at least 1.
MillerBox entry_box() {
  const MillerBox b = xrrr3();
  const I8 hm = std::max<I8>(std::max(std::abs(b.hmin), std::abs(b.hmax)), 1);
  const I8 km = std::max<I8>(std::max(std::abs(b.kmin), std::abs(b.kmax)), 1);
  const I8 lm = std::max<I8>(std::max(std::abs(b.lmin), std::abs(b.lmax)), 1);
  return {-hm, -km, -lm, hm, km, lm};
}

}  // namespace

I8 append_reflection(I8 h, I8 k, I8 l) {
  if (ixcryst.refl_count >= ixcryst.refl_capacity) xraref(ixcryst.refl_capacity + 10000);
  const I8 i = ixcryst.refl_count++;
  hp<I8>(ixcryst.refl_h_heap)[i] = h;
  hp<I8>(ixcryst.refl_k_heap)[i] = k;
  hp<I8>(ixcryst.refl_l_heap)[i] = l;
  hp<I8>(ixtarg.tsel_flag_heap)[i] = 1;
  for (I8 j = 0; j < ixcryst.obj_count; ++j) {
    const I8 p = ixcryst.obj_heap[j];
    if (p == 0) continue;
    switch (object_kind(cxcryst.obj_type[j].view())) {
      case ObjKind::complex: hp<C8>(p)[i] = C8(); break;
      case ObjKind::real: hp<R8>(p)[i] = 0.0; break;
      case ObjKind::integer: hp<I8>(p)[i] = 0; break;
      case ObjKind::none: break;
    }
  }
  return i;
}

namespace {

R8 read_real(const std::string& prompt) {
  R8 v = 0.0;
  nextf(prompt, v);
  return v;
}

// FOBS of type COMP may leave its phase out: it is 0 then.
R8 optional_phase() {
  nextwd("FOBS_phase (optional)=");
  bool ok = false;
  const R8 v = chknumn(curwd()) ? decodf(curwd(), ok) : 0.0;
  if (ok) return v;
  savewd();
  return 0.0;
}

// One value of object j (from 0) into reflection i (from 0).
void read_value(I8 j, I8 i) {
  I8& p = ixcryst.obj_heap[j];
  const std::string_view type = cxcryst.obj_type[j].view();
  if (p == 0) xsfal(p, ixcryst.refl_capacity, type);
  const std::string name(cxcryst.obj_name[j].trimmed());
  switch (object_kind(type)) {
    case ObjKind::complex: {
      const R8 a = read_real(name + "_amplitude=");
      const R8 phi = name == "FOBS" ? optional_phase() : read_real(name + "_phase=");
      xab(hp<C8>(p)[i], a, phi * DEGREE);
      break;
    }
    case ObjKind::real: hp<R8>(p)[i] = read_real(name + "_real="); break;
    case ObjKind::integer: {
      I8 v = 0;
      nexti(name + "_integer=", v);
      hp<I8>(p)[i] = v;
      break;
    }
    case ObjKind::none: break;
  }
}

void record(const MillerTable& table, I8& added) {
  lcomnd.echo = false;
  I8 h = 0, k = 0, l = 0;
  nexti("H=", h);
  nexti("K=", k);
  nexti("L=", l);
  I8 i = table.get(h, k, l) - 1;
  if (i < 0) {
    i = append_reflection(h, k, l);
    ++added;
  }
  for (;;) {
    nextwd("REFLection>");
    const I8 j = find_object(curwd());
    if (j != 0) {
      read_value(j - 1, i);
    } else if (wd4("INDE") || wdn("END", 3)) {
      return savewd();
    } else {
      outln(" %XRRR-err: unknown reciprocal space object: " + std::string(curwd()));
      wrndie(-5, "XRRR", "unknown reciprocal space object.");
    }
  }
}

// Data already read get their Friedel mates, or have the mates averaged; the
// averaging pairs mates by the codes of a reduction under the old flag, so the
// records read in this statement are reduced first.
void friedel_switch(bool anomalous, MillerTable& table) {
  const L8 old = lxcryst.hermitian;
  bool v = anomalous ? !lxcryst.hermitian : lxcryst.hermitian != 0;
  nextlo(anomalous ? "ANOMalous=" : "HERMitian=", v);
  const bool hermitian = anomalous ? !v : v;
  if (hermitian == (old != 0)) return;
  if (ixcryst.refl_count > 0 && !hermitian) {
    outln(" XPARSE: expanding data set (h,k,l)->{(h,k,l),(-h,-k,-l)}");
    xexpfried();
  } else if (ixcryst.refl_count > 0) {
    if (wrn_above(4)) outln(" XRRRR: data will be reduced to hemisphere.          Anomalous signal will be lost.");
    lxcryst.needs_reduction = 1;
    xreduc();
    xavefried();
  }
  lxcryst.hermitian = hermitian;
  xrmapr(0);
  lxcryst.needs_reduction = lxtarg.recompute = 1;
  table.fill();
}

void reset_data(MillerTable& table) {
  outln(" XRRR: all existing reciprocal data will be scratched.");
  xrafre();
  xraref(200);
  table.clear();
}

}  // namespace

void xrrrr() {
  MillerTable table(entry_box());
  table.fill();
  if (ixcryst.refl_count >= 1) outln(" REFLection: data will be merged with existing data.");
  const bool echo = lcomnd.echo;
  I8 added = 0;
  pusend("REFLection>");
  while (!lcomnd.done) {
    nextwd("REFLection>");
    bool used = false;
    miscom("REFLection>", used);
    if (used) continue;
    if (wd4("HELP")) qvxhelp("qvx-xray-reflection");
    else if (wd4("RESE")) reset_data(table);
    else if (wd4("GROU")) xdecgroup();
    else if (wd4("DECL")) xdeclare(0);
    else if (wd4("ANOM")) friedel_switch(true, table);
    else if (wd4("HERM")) friedel_switch(false, table);
    else if (wd4("INDE")) record(table, added);
    else chkend("REFLection>", lcomnd.done);
  }
  lcomnd.done = false;
  lcomnd.echo = echo;
  if (wrn_above(4)) outln(" XRRR2: " + fI(added, 8) + " new h,k,l indices have been added.");
}

}  // namespace qvx
