#include "engine/xray/maps/xdo_ft.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/maps/map_eval.hpp"
#include "engine/xray/maps/map_ft.hpp"

namespace qvx {

namespace {

void trace(const char* line) {
  if (timer.wrnlev >= 10) outln(line);
}

// The statement's reciprocal work array: one zeroed complex value per reflection.
class WorkReflections {
 public:
  WorkReflections() : n_(std::max<I8>(ixcryst.refl_count, 1)) { xsfal(p_, n_, "SF"); }
  ~WorkReflections() { frehp(p_, icplx8(n_)); }
  WorkReflections(const WorkReflections&) = delete;
  WorkReflections& operator=(const WorkReflections&) = delete;
  C8* data() const { return hp<C8>(p_); }

 private:
  I8 n_, p_ = 0;
};

// The statement's work map, single precision like every map, laid out on the
// current brick (so the unit must be built before it is made), zero where
// the argument is not stored.
class WorkMap {
 public:
  WorkMap() : points_(ixcryst.brick_points) {
    xmapal(re_, im_, lxcryst.hermitian != 0, points_, imag_points_);
  }
  ~WorkMap() {
    frehp(im_, ireal4(imag_points_));
    frehp(re_, ireal4(points_));
  }
  WorkMap(const WorkMap&) = delete;
  WorkMap& operator=(const WorkMap&) = delete;
  WorkMapParts parts() const { return {hp<R4>(re_), hp<R4>(im_)}; }

 private:
  I8 points_, imag_points_ = 0, re_ = 0, im_ = 0;
};

// The selection that admits every element: the single item TRUE.
void select_all(RpnProgram& sele) {
  sele.reset();
  RpnItem& it = sele.item[0];
  it.rpn[0] = "TRUE";
  it.rpntyp = Code2("LO");
  it.rpndom = Code2("  ");
  it.rpnlev = 1;
  sele.rpnn = 1;
  sele.type = Code2("LO");
  sele.domain = Code2("  ");
  sele.depth = 1;
}

// Reflection data transformed into the map object; the outer part then runs
// over every point of its unit.
void into_map(const XdoFtStatement& st, const RpnProgram& arg, RpnProgram& sele, const RpnProgram& outer) {
  trace(" DO: executing operations right of FT.");
  {
    const WorkReflections f;
    if (!xdosf(arg, sele, "STORE", st.bypass, st.depth, st.whole_set, f.data()) || !asu_first()) return;
    const I8 m = find_map(st.target);
    I8& re = ixcryst.map_real_heap[m - 1];
    I8& im = ixcryst.map_imag_heap[m - 1];
    if (re == 0) xmapal(re, im, lxcryst.hermitian != 0, ixcryst.brick_points, ixcryst.map_imag_points);
    xdoft(hp<R4>(re), hp<R4>(im), f.data());
  }
  if (outer.rpnn < 2) return trace(" DO: bypassing operations left of FT.");
  select_all(sele);
  if (xdomp(outer, sele, st.target, st.depth, st.whole_set)) trace(" DO: executing operations left of FT.");
}

// A map expression evaluated into the work map and transformed into the
// reciprocal work array, which the outer part reads as STORE; the outer part
// always runs, since it is what reaches the object.
void into_reflections(const XdoFtStatement& st, const RpnProgram& arg, RpnProgram& sele, const RpnProgram& outer) {
  if (!asu_first()) return;
  auto work = std::make_unique<WorkMap>();
  trace(" DO: executing operations right of FT.");
  const WorkMapParts parts = work->parts();
  if (!xdomp(arg, sele, "STORE", st.depth, st.whole_set, &parts)) return;
  const WorkReflections f;
  xdoift(parts.real, parts.imag, f.data());
  work.reset();
  select_all(sele);
  if (xdosf(outer, sele, st.target, true, st.depth, st.whole_set, f.data()))
    trace(" DO: executing operations left of FT.");
}

}  // namespace

void xdo_cut_at_ft(RpnProgram& prog, RpnProgram& outer, std::string_view object, const Code2& type,
                   const Code2& domain) {
  const auto items = prog.items();
  const auto ft = std::find_if(items.begin(), items.end(), [](const RpnItem& it) { return it.is("FT"); });
  if (ft == items.end()) return;
  const I8 p = ft - items.begin();
  const I8 level = ft->rpnlev;
  // The argument starts after the last item below the transform's level.
  I8 s = p;
  while (s > 0 && prog.item[static_cast<std::size_t>(s - 1)].rpnlev >= level) --s;
  const auto at = [&](I8 i) -> const RpnItem& { return prog.item[static_cast<std::size_t>(i)]; };
  outer.reset();
  I8 n = 0;
  for (I8 i = 0; i < s; ++i) outer.item[static_cast<std::size_t>(n++)] = at(i);
  RpnItem& obj = outer.item[static_cast<std::size_t>(n++)];
  obj.rpn[0] = std::string(object);
  obj.rpntyp = type;
  obj.rpndom = domain;
  obj.rpnlev = level;
  for (I8 i = p + 1; i < prog.rpnn; ++i) outer.item[static_cast<std::size_t>(n++)] = at(i);
  outer.rpnn = n;
  outer.type = prog.type;
  outer.domain = prog.domain;
  outer.depth = prog.depth;
  if (s > 0) std::move(prog.item.begin() + s, prog.item.begin() + p, prog.item.begin());
  prog.rpnn = p - s;
  prog.type = at(p - s - 1).rpntyp;
  prog.domain = at(p - s - 1).rpndom;
}

void xdo_ft(const XdoFtStatement& st) {
  RpnProgram& expr = expre[EXPR_SLOT_EXPR];
  RpnProgram& sele = expre[EXPR_SLOT_SELE];
  RpnProgram outer(expr.rpnmx, expr.rpnx);
  // From reflection data the outer part reads the transform as the work array.
  xdo_cut_at_ft(expr, outer, st.map ? st.target : "STORE", st.type, st.domain);
  if (st.map) return into_map(st, expr, sele, outer);
  into_reflections(st, expr, sele, outer);
}

}  // namespace qvx
