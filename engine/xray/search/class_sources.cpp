#include "engine/xray/search/class_sources.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/fmap.hpp"

namespace qvx {

namespace {

struct Record {
  I8 map_heap = 0;  // 0: the slot is free
  I8 list = 0;      // heap pointer, integ4(count) words
  I8 count = 0;
  I8 grid[3] = {0, 0, 0};
  I8 flag_builds = 0;
  std::uint64_t checksum = 0;
};

// Members of a class closer than this to its largest value count as equal to
// it: the FFT method's single-precision transforms leave about 2e-7 of noise
// on a correlation coefficient (at most 1), and a tie keeps the independent
// point, which lies in the asymmetric unit.
constexpr R4 ROUNDING_TIE = 1e-6f;

// One record per map that can exist at a time.
Record records[XRHOMX];

// FNV-1a over the bit patterns: any change of a value, however made, shows.
std::uint64_t checksum(const R4* map, I8 points) {
  std::uint64_t h = 14695981039346656037ull;
  for (I8 p = 0; p < points; ++p) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &map[p], sizeof bits);
    h = (h ^ bits) * 1099511628211ull;
  }
  return h;
}

I8 grid_points() { return ixcryst.NA * ixcryst.NB * ixcryst.NC; }

void release(Record& r) {
  if (r.list != 0) frehp(r.list, integ4(r.count));
  r = Record{};
}

bool live(I8 map_heap) {
  const I8* first = ixcryst.map_real_heap;
  return map_heap != 0 && std::find(first, first + ixcryst.map_count, map_heap) != first + ixcryst.map_count;
}

Record* find(I8 map_heap) {
  for (Record& r : records)
    if (r.map_heap != 0 && r.map_heap == map_heap) return &r;
  return nullptr;
}

}  // namespace

std::vector<I8> class_maxima(const R4* map, const I8* flags, I8 points) {
  const auto at = [](I8 p) { return static_cast<std::size_t>(p); };
  const auto home = [flags](I8 p) { return flags[p] < 1 ? p : flags[p] - 1; };
  // The largest value of each class, by its independent point, as the fill takes it.
  std::vector<R4> top(at(points));
  for (I8 p = 0; p < points; ++p)
    if (flags[p] < 1) top[at(p)] = map[p];
  for (I8 p = 0; p < points; ++p)
    if (flags[p] >= 1 && top[at(home(p))] < map[p]) top[at(home(p))] = map[p];
  // The first point that reaches it, the independent point first.
  std::vector<I8> best(at(points), 0);
  for (I8 pass = 0; pass < 2; ++pass)
    for (I8 p = 0; p < points; ++p) {
      const bool independent = flags[p] < 1;
      if (independent != (pass == 0)) continue;
      I8& b = best[at(home(p))];
      if (b == 0 && map[p] >= top[at(home(p))] - ROUNDING_TIE) b = p + 1;
    }
  std::vector<I8> sources;
  for (I8 p = 0; p < points; ++p)
    if (flags[p] < 1) sources.push_back(best[at(p)] != 0 ? best[at(p)] : p + 1);
  return sources;
}

void keep_class_sources(I8 map_heap, const std::vector<I8>& sources) {
  for (Record& r : records)
    if (r.map_heap != 0 && (r.map_heap == map_heap || !live(r.map_heap))) release(r);
  const auto slot = std::find_if(std::begin(records), std::end(records), [](const Record& r) { return r.map_heap == 0; });
  if (slot == std::end(records) || sources.empty()) return;
  Record& r = *slot;
  r.map_heap = map_heap;
  r.count = static_cast<I8>(sources.size());
  r.list = allhp(integ4(r.count));
  std::copy(sources.begin(), sources.end(), hp<I8>(r.list));
  r.grid[0] = ixcryst.NA, r.grid[1] = ixcryst.NB, r.grid[2] = ixcryst.NC;
  r.flag_builds = fmint.builds;
  r.checksum = checksum(hp<R4>(map_heap), grid_points());
}

void forget_class_sources(I8 map_heap) {
  if (Record* r = find(map_heap)) release(*r);
}

const I8* class_sources(I8 map_heap) {
  const Record* r = find(map_heap);
  if (!r || r->grid[0] != ixcryst.NA || r->grid[1] != ixcryst.NB || r->grid[2] != ixcryst.NC) return nullptr;
  if (r->flag_builds != fmint.builds || r->count != fmint.independent || !fmlog.valid) return nullptr;
  if (r->checksum != checksum(hp<R4>(map_heap), grid_points())) return nullptr;
  return hp<I8>(r->list);
}

void free_class_sources() {
  for (Record& r : records) release(r);
}

void clear_class_sources() {
  for (Record& r : records) r = Record{};
}

}  // namespace qvx
