#include "engine/xray/reflections/refl_read.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/endstack.hpp"
#include "engine/core/entry_numbers.hpp"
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

// One value of a record, held until the record has been read whole.
struct Pending {
  I8 object = 0;  // from 0
  C8 c{};         // complex and real values (a real in c.real())
  I8 n = 0;       // integer values
};

// FOBS of type COMP may leave its phase out: it is 0 then, and the word that
// follows (an object name, INDE, END) is pushed back. A word that starts like
// a number but is neither a real nor an object name is a phase that failed to
// read.
bool optional_phase(R8& phi) {
  static constexpr std::string_view prompt = "FOBS_phase (optional)=";
  phi = 0.0;
  nextwd(prompt);
  bool ok = false;
  if (chknumn(curwd())) phi = decodf(curwd(), ok);
  if (ok) return true;
  phi = 0.0;
  if (!chknumn(curwd()) || find_object(curwd()) != 0) {
    savewd();
    return true;
  }
  dsperr(prompt, "real number expected");
  return false;
}

// The value of object v.object into v; false when a number failed to read.
bool read_value(Pending& v, EntryNumbers& numbers) {
  const std::string_view type = cxcryst.obj_type[v.object].view();
  const std::string name(cxcryst.obj_name[v.object].trimmed());
  switch (object_kind(type)) {
    case ObjKind::complex: {
      R8 a = 0.0, phi = 0.0;
      const bool amplitude = numbers.real(name + "_amplitude=", a);
      const bool phase = name == "FOBS" ? optional_phase(phi) : numbers.real(name + "_phase=", phi);
      xab(v.c, a, phi * DEGREE);
      return amplitude && phase;
    }
    case ObjKind::real: {
      R8 x = 0.0;
      const bool ok = numbers.real(name + "_real=", x);
      v.c = C8(x, 0.0);
      return ok;
    }
    case ObjKind::integer: return numbers.integer(name + "_integer=", v.n);
    case ObjKind::none: break;
  }
  return true;
}

// The record's values into reflection i (from 0); an object gets its array
// on its first value.
void store_values(const std::vector<Pending>& values, I8 i) {
  for (const Pending& v : values) {
    I8& p = ixcryst.obj_heap[v.object];
    const std::string_view type = cxcryst.obj_type[v.object].view();
    if (p == 0) xsfal(p, ixcryst.refl_capacity, type);
    switch (object_kind(type)) {
      case ObjKind::complex: hp<C8>(p)[i] = v.c; break;
      case ObjKind::real: hp<R8>(p)[i] = v.c.real(); break;
      case ObjKind::integer: hp<I8>(p)[i] = v.n; break;
      case ObjKind::none: break;
    }
  }
}

// A Miller index beyond the 32-bit range names no reflection that a grid can
// hold (no transform axis is longer) and its symmetry images and phase shifts,
// formed in 64-bit integers, would overflow: such a record is left out.
constexpr I8 MAX_MILLER_INDEX = 2147483647;

bool index_in_range(I8 h, I8 k, I8 l) {
  for (const I8 v : {h, k, l})
    if (v > MAX_MILLER_INDEX || v < -MAX_MILLER_INDEX) {
      outln(" %XRRR-ERR: index " + std::to_string(v) + " is beyond +-" + std::to_string(MAX_MILLER_INDEX) +
            "; the record is left out.");
      return false;
    }
  return true;
}

// One INDE record. It is read whole before anything is stored: a record in
// which a number failed to read (an index or a value) is left out, so that
// neither a new reflection nor the one it would update takes a value that
// was not the one written. False when it was left out.
bool record(const MillerTable& table, std::vector<Pending>& values, I8& added) {
  lcomnd.echo = false;
  EntryNumbers numbers;
  I8 h = 0, k = 0, l = 0;
  numbers.integer("H=", h);
  numbers.integer("K=", k);
  numbers.integer("L=", l);
  bool ok = true;  // every value read; the indices are in numbers.failed()
  values.clear();
  for (;;) {
    nextwd("REFLection>");
    const I8 j = find_object(curwd());
    if (j != 0) {
      values.push_back({.object = j - 1});
      ok = read_value(values.back(), numbers) && ok;
    } else if (wd4("INDE") || wdn("END", 3)) {
      savewd();
      break;
    } else {
      outln(" %XRRR-err: unknown reciprocal space object: " + std::string(curwd()));
      wrndie(-5, "XRRR", "unknown reciprocal space object.");
    }
  }
  if (!ok || numbers.failed() || !index_in_range(h, k, l)) return false;
  I8 i = table.get(h, k, l) - 1;
  if (i < 0) {
    i = append_reflection(h, k, l);
    ++added;
  }
  store_values(values, i);
  return true;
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
  I8 added = 0, left_out = 0;
  std::vector<Pending> values;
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
    else if (wd4("INDE")) left_out += record(table, values, added) ? 0 : 1;
    else chkend("REFLection>", lcomnd.done);
  }
  lcomnd.done = false;
  lcomnd.echo = echo;
  if (wrn_above(4)) outln(" XRRR2: " + fI(added, 8) + " new h,k,l indices have been added.");
  if (left_out > 0) outln(" XRRR2: " + fI(left_out, 8) + " records left out: a number in them failed to read.");
}

}  // namespace qvx
