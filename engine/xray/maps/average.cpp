#include "engine/xray/maps/average.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/block.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/symbols.hpp"
#include "engine/structure/rotations.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/average_interp.hpp"
#include "engine/xray/maps/map_read.hpp"

namespace qvx {

namespace {

constexpr I8 MXMAVG = 200;

struct Group {
  I8 mask = 0;  // object index from 1; 0 without a mask
  NcsOperator op;
};

struct AverageState {
  I8 from = 1;
  std::vector<Group> groups;
  bool failed = false;
  AverageFaults faults;  // reported with their counts at the statement's end
};

// An open GROUp or MANIpulate block: its operator and which items were given.
struct BlockItems {
  NcsOperator op;
  I8 mask = 0, map = 0;
  R8 centre[3] = {0, 0, 0};
  bool matrix = false, translation = false;
};

std::string name20(I8 i) { return std::string(cxcryst.map_name[i - 1].view()); }

void object_line(const std::string& name, std::string_view end) {
  outln(" %MAPAVER-ERR: real space object " + name + std::string(end));
}

// The index of the declared real-space object named by the current word, 0
// (reported, failed set) when there is none.
I8 lookup(AverageState& st) {
  const std::string word(curwd());
  for (I8 i = 1; i <= ixcryst.map_count; ++i)
    if (cxcryst.map_name[i - 1].is(word)) return i;
  object_line(word, " not declared.");
  wrndie(-5, "MAPAVER", "object undeclared.");
  st.failed = true;
  return 0;
}

// A mask or map name: the object when it holds data, else 0.
I8 read_object(AverageState& st, std::string_view prompt) {
  nextass(prompt);
  const I8 i = lookup(st);
  if (i == 0 || st.failed) return 0;
  if (ixcryst.map_real_heap[i - 1] == 0) {
    object_line(name20(i), " undefined.");
    wrndie(-5, "MAPAVER", "object undefined.");
    return 0;
  }
  return i;
}

bool rotation_word() { return wd4("MATR") || wd4("EULE") || wd4("LATT") || wd4("SPHE") || wd4("AXIS"); }

// The rotation from the current keyword on; stored even when its
// determinant is off, as the report is fatal unless errors are tolerated.
void read_rotation(BlockItems& b) {
  R8 u[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  matpar(curwd(), u);
  const R8 d = det3(u);
  if (std::abs(d - 1.0) > 0.001) {
    outln(" %XMAVRT-ERR: invalid determinant =" + fF(d, 8, 5));
    wrndie(-5, "XMAVRT", "unsuitable rotation matrix given.");
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) b.op.rot[r][c] = m3(u, r + 1, c + 1);
  b.matrix = true;
}

bool operator_word(BlockItems& b) {
  if (wd4("TRAN")) {
    nextvf("TRANslation= ", b.op.t);
    b.translation = true;
  } else if (rotation_word()) {
    read_rotation(b);
  } else {
    return false;
  }
  return true;
}

void read_group(AverageState& st) {
  const bool room = static_cast<I8>(st.groups.size()) < MXMAVG;
  if (!room) {
    outln(std::string(" %MAPAVER-ERR: maximum number of groups ") + "exceeded - increase MXMAVG.");
    wrndie(-5, "MAPAVER", "too many groups.");
  }
  BlockItems b;
  run_block("MAPaver-group>", [&] {
    if (wd4("HELP")) qvxhelp("qvx-xray-average-group");
    else if (wd4("MASK")) b.mask = read_object(st, "MASK=");
    else return operator_word(b);
    return true;
  });
  // A group past the table's capacity was read only to reach its END.
  if (!room) return;
  if (b.matrix && b.translation) return st.groups.push_back({b.mask, b.op});
  wrndie(-1, "MAPAVER", b.translation ? "group matrix undefined." : "group translation undefined.");
}

// The brick's arrays of object i.
R4* values(I8 i) { return hp<R4>(ixcryst.map_real_heap[i - 1]); }

// Moves a mask by op about centre, in place, the map carried along; false,
// reported, when the box of the moved mask cannot be held. An operator far
// from a rotation (a matrix element of -1e9) spreads the molecule over a box
// of terabytes, refused before anything is allocated for it.
bool transform_mask(const AverageGrid& a, R4* mask, R4* map, const NcsOperator& op, const R8 centre[3],
                    AverageFaults& faults) {
  I8 lo[3], hi[3];
  mskdim(a.g.n, a.g.lo, a.g.hi, a.nsym, a.ops, a.inverse_rot, dxcryst.xrtr, dxcryst.xrintr, a.g.rhomask, mask, op,
         centre, 1.0, lo, hi);
  // An empty mask gives a box without points (reported by mskdim).
  I8 points = 0;
  const bool empty = hi[0] < lo[0] || hi[1] < lo[1] || hi[2] < lo[2];
  const I8 bytes = static_cast<I8>(sizeof(R4)) * (map ? 2 : 1);
  if (!empty && !box_can_hold(lo, hi, bytes, points)) {
    outln(" %MAPAVER-ERR: the box of the moved mask, " + box_count_text(lo, hi) +
          " grid points, is more than the memory can hold.");
    wrndie(-5, "MAPAVER", "moved mask too large.");
    return false;
  }
  std::vector<R4> new_mask(static_cast<std::size_t>(points)), new_map(map ? static_cast<std::size_t>(points) : 0);
  msktrn(a, dxcryst.xrtr, dxcryst.xrintr, mask, map, op, centre, lo, hi, new_mask.data(),
         map ? new_map.data() : nullptr, faults);
  return true;
}

void read_manipulate(AverageState& st) {
  BlockItems b;
  run_block("MAPaver-manipulate>", [&] {
    if (wd4("HELP")) qvxhelp("qvx-xray-average-manipulate");
    else if (wd4("MASK")) b.mask = read_object(st, "MASK=");
    else if (wdis("MAP")) b.map = read_object(st, "MAP=");
    else if (wd4("CENT")) nextvf("CENTer= ", b.centre);
    else return operator_word(b);
    return true;
  });
  if (b.mask == 0) return wrndie(-1, "MAPAVER", "mask selection undefined.");
  const AverageGrid a = average_grid();
  if (a.g.rhomask == nullptr) return wrndie(-5, "MAPAVER", "No maps are defined.");
  transform_mask(a, values(b.mask), b.map != 0 ? values(b.map) : nullptr, b.op, b.centre, st.faults);
}

std::string name10(I8 i) {
  std::string s(cxcryst.map_name[i - 1].view());
  s.resize(10, ' ');
  return s;
}

void list_state(const AverageState& st) {
  const std::string dash = std::string(" |-----------------------") + "--------------------------------|";
  const std::string tail = "                                     |";
  outln(std::string(" |-----------------------") + " Mapaver -----------------------|");
  outln(" | From = " + (st.from <= ixcryst.map_count ? name10(st.from) : std::string(10, ' ')) + tail);
  for (std::size_t g = 0; g < st.groups.size(); ++g) {
    const Group& gr = st.groups[g];
    outln(dash);
    outln(" | Group " + fI(static_cast<I8>(g + 1), 4) + "                                            |");
    if (gr.mask != 0) outln(" | Mask = " + name10(gr.mask) + tail);
    for (int r = 0; r < 3; ++r)
      outln(std::string(r == 0 ? " | Matrix = ( " : " |            ") + fF(gr.op.rot[r][0], 10, 4) +
            fF(gr.op.rot[r][1], 10, 4) + fF(gr.op.rot[r][2], 10, 4) + " )           |");
    outln(" | Vector = ( " + fF(gr.op.t[0], 10, 4) + fF(gr.op.t[1], 10, 4) + fF(gr.op.t[2], 10, 4) +
          " )           |");
  }
  outln(dash);
}

// The first group's forward correlation, the other copies' against it.
R8 forward_pass(const AverageGrid& a, AverageState& st, const R4* from, const R4* m1, R4* avg, I8* count,
                R4* copy, std::vector<GridTransform>& t) {
  R8 sum = 0.0;
  for (std::size_t g = 1; g < st.groups.size(); ++g) {
    premat(a.g.n, a.nsym, dxcryst.xrintr, st.groups[g].op, dxcryst.xrtr, t.data(), false, a.ops, a.inverse_rot);
    const ForwardResult r = mavint(a, from, m1, t.data(), avg, count, copy, "FORW", st.faults);
    const std::string gs = std::to_string(g + 1);
    if (r.points == 0) outln(" %MAPAVER-WRN: mask of group " + gs + " holds no point.");
    declar_dp("AV_CORR_OP_" + gs, r.correlation);
    sum += r.correlation;
  }
  return sum;
}

void backward_pass(const AverageGrid& a, AverageState& st, R4* from, const R4* m1, const R4* avg,
                   std::vector<GridTransform>& t) {
  const R8 origin[3] = {0, 0, 0};
  for (const Group& gr : st.groups) {
    premat(a.g.n, a.nsym, dxcryst.xrintr, gr.op, dxcryst.xrtr, t.data(), true, a.ops, a.inverse_rot);
    if (gr.mask != 0) {
      mavint(a, avg, values(gr.mask), t.data(), from, nullptr, nullptr, "BACK", st.faults);
      continue;
    }
    // A copy without a mask of its own takes the reference mask moved by its operator.
    // A copy whose mask cannot be moved keeps its values.
    std::vector<R4> moved(static_cast<std::size_t>(ixcryst.brick_points));
    mskcpy(a.g, m1, moved.data());
    if (transform_mask(a, moved.data(), nullptr, gr.op, origin, st.faults))
      mavint(a, avg, moved.data(), t.data(), from, nullptr, nullptr, "BACK", st.faults);
  }
}

void xmaver2(AverageState& st) {
  const AverageGrid a = average_grid();
  R4* from = values(st.from);
  const R4* m1 = values(st.groups[0].mask);
  const std::size_t size = static_cast<std::size_t>(ixcryst.brick_points);
  std::vector<R4> avg(from, from + size), copy(size, 0.0F);
  std::vector<I8> count(size, 1);
  std::vector<GridTransform> t(static_cast<std::size_t>(std::max<I8>(a.nsym, 1)));
  declar_dp("AV_CORR_OP_1", 1.0);
  const R8 sum = forward_pass(a, st, from, m1, avg.data(), count.data(), copy.data(), t);
  // A lone reference copy agrees with itself.
  const I8 n = static_cast<I8>(st.groups.size());
  declar_dp("AV_CORR", n > 1 ? sum / static_cast<R8>(n - 1) : 1.0);
  mavden(a.g, m1, avg.data(), count.data());
  backward_pass(a, st, from, m1, avg.data(), t);
}

// The checks before an averaging run; false when it cannot run.
bool ready(const AverageState& st) {
  if (st.groups.empty() || st.failed) return false;
  if (st.from < 1 || st.from > ixcryst.map_count || ixcryst.map_real_heap[st.from - 1] == 0) {
    object_line(st.from >= 1 && st.from <= ixcryst.map_count ? name20(st.from) : "", " undefined.");
    wrndie(-5, "MAPAVER", "object undefined.");
    return false;
  }
  if (ixcryst.asu_index_heap == 0) {
    object_line(name20(st.from), " empty.");
    wrndie(-5, "MAPAVER", "object empty.");
    return false;
  }
  // The reference mask is the region the copies are averaged over.
  if (st.groups[0].mask == 0) {
    outln(" %MAPAVER-ERR: group 1 has no mask.");
    wrndie(-5, "MAPAVER", "reference mask missing.");
    return false;
  }
  return true;
}

// One word of the block; false for one it does not know.
bool average_word(AverageState& st) {
  if (wd4("HELP")) {
    qvxhelp("qvx-xray-average");
  } else if (wd4("FROM")) {
    nextass("FROM=");
    if (wdis("?")) {
      outln(" FROM=" + (st.from <= ixcryst.map_count ? name20(st.from) : std::string()));
      return true;
    }
    if (const I8 i = lookup(st); i != 0) st.from = i;
  } else if (wd4("GROU")) {
    read_group(st);
  } else if (wd4("MANI")) {
    read_manipulate(st);
  } else if (wdis("?")) {
    list_state(st);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void xmaver() {
  if (ixcryst.asu_index_heap == 0) wrndie(-5, "MAPAVER", "No maps are defined.");
  AverageState st;
  run_block("MAPaver>", [&] { return average_word(st); });
  if (ready(st)) xmaver2(st);
  st.faults.close();
}

}  // namespace qvx
