#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/sort.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/search/psearch_peaks.hpp"

namespace qvx {

namespace {

// Neighbour offsets: the 6 faces, then the 12 edges, then the 8 corners, so
// that a level tests a prefix of the table.
struct Offset {
  int da, db, dc;
};
constexpr Offset NEIGHBOURS[26] = {
    {-1, 0, 0},  {1, 0, 0},   {0, -1, 0},  {0, 1, 0},   {0, 0, -1},  {0, 0, 1},                            // faces
    {-1, -1, 0}, {-1, 1, 0},  {1, -1, 0},  {1, 1, 0},   {-1, 0, -1}, {-1, 0, 1}, {1, 0, -1}, {1, 0, 1},      // edges
    {0, -1, -1}, {0, -1, 1},  {0, 1, -1},  {0, 1, 1},                                                      //
    {-1, -1, -1}, {-1, -1, 1}, {-1, 1, -1}, {-1, 1, 1}, {1, -1, -1}, {1, -1, 1}, {1, 1, -1}, {1, 1, 1}};  // corners
constexpr int TESTED[4] = {0, 6, 18, 26};

// A cut-off at a bin edge moves this fraction of a bin away from the bin it
// keeps, so that a peak that rounding put into that bin is not lost.
constexpr R4 BIN_GUARD = 0.0001f;

I8 wrap(I8 i, int d, I8 n) {
  const I8 j = i + d;
  return j < 0 ? j + n : (j >= n ? j - n : j);
}

// d reaches every tested neighbour (a comparison with a NaN fails).
bool is_peak(const R4* map, const I8 n[3], I8 a, I8 b, I8 c, int tested) {
  const R4 d = map[a + n[0] * (b + n[1] * c)];
  for (int k = 0; k < tested; ++k) {
    const Offset& o = NEIGHBOURS[k];
    const I8 p = wrap(a, o.da, n[0]) + n[0] * (wrap(b, o.db, n[1]) + n[1] * wrap(c, o.dc, n[2]));
    if (!(d >= map[p])) return false;
  }
  return true;
}

I8 height_bin(R4 x, R4 w, R4 inv_w) {
  // Not-a-number heights (a LEVEl 0 search) go with the lowest.
  if (!(x > 0.0f) || x < w) return 0;
  return std::min<I8>(static_cast<I8>(x * inv_w), PSEARCH_BINS - 1);
}

std::string numbered(std::string_view prefix, std::string_view part, I8 i) {
  char digits[24];
  I8 len = 0;
  encodi(i, digits, 24, len);
  std::string name = std::string(prefix) + std::string(part) + std::string(digits, static_cast<std::size_t>(len));
  if (name.size() > 132) name.resize(132);
  return name;
}

void sort_peaks(const R4* map, I8* list, I8 count) {
  const auto order = [map, list](I8 i, I8 j) {
    const R4 di = map[list[i - 1] - 1], dj = map[list[j - 1] - 1];
    return di > dj || (di == dj && list[i - 1] <= list[j - 1]);
  };
  sort(count, [list](I8 i, I8 j) { std::swap(list[i - 1], list[j - 1]); }, order);
}

// The marked points at or above the cut-off into list, each by the grid
// index it is listed at. When more qualify than the list holds, it keeps the
// highest, ties by the lower index, as the final order would; the list is a
// heap with the weakest entry in front while that happens.
I8 collect_peaks(const R4* map, const I8* flags, I8 points, I8* list, I8 capacity, R4 cutoff, const I8* computed_at) {
  const auto stronger = [map](I8 i, I8 j) { return map[i - 1] > map[j - 1] || (map[i - 1] == map[j - 1] && i < j); };
  I8 count = 0, independent = 0;
  for (I8 p = 0; p < points; ++p) {
    if (flags[p] > 0) continue;
    const I8 rank = independent++;
    if (flags[p] == 0 || !(map[p] >= cutoff) || capacity == 0) continue;
    const I8 at = computed_at ? computed_at[rank] : p + 1;
    if (count < capacity) {
      list[count++] = at;
      if (count == capacity) std::make_heap(list, list + count, stronger);
    } else if (stronger(at, list[0])) {
      std::pop_heap(list, list + count, stronger);
      list[count - 1] = at;
      std::push_heap(list, list + count, stronger);
    }
  }
  return count;
}

// The first `shown` peaks, each after the sites of higher closest-grid-point
// density, and their symbols. Returns the number of sites printed.
I8 list_peaks(const R4* map, const I8 n[3], const I8 brick[6], const I8* list, I8 shown, const PeakListing& how) {
  const std::string s(how.symbol);
  if (!s.empty()) declar_dp(s + "_NLIST", static_cast<R8>(shown));
  I8 site = 0;
  R8 frac[3], cart[3];
  for (I8 i = 1; i <= shown; ++i) {
    const I8 idx = list[i - 1];
    pl2frac(idx, n, brick, frac);
    trvec3(how.ortho, frac, cart);
    const R8 d = static_cast<R8>(map[idx - 1]);
    if (wrn_above(4)) {
      for (; site < how.nsite && how.sites[site][4] > d; ++site) psshowsite(how.sites[site], how.fractional, how.ortho);
      outln(" PSEARCH: " + fI(i, 5) + " Dens = " + fG(d, 14, 6) +
            psposition(how.fractional ? frac : cart, how.fractional));
    }
    if (s.empty()) continue;
    declar_dp(numbered(s, "_X_", i), cart[0]);
    declar_dp(numbered(s, "_Y_", i), cart[1]);
    declar_dp(numbered(s, "_Z_", i), cart[2]);
    declar_dp(numbered(s, "_DENS_", i), d);
  }
  return site;
}

// $RESULT and $PSMAX: the top peak, also when none is listed (0 without peaks).
void publish_top(const R4* map, const I8 n[3], const I8 brick[6], const I8* list, I8 count, const R8* ortho) {
  R8 top = 0.0, frac[3], at[3] = {0.0, 0.0, 0.0};
  if (count > 0) {
    pl2frac(list[0], n, brick, frac);
    trvec3(ortho, frac, at);
    top = static_cast<R8>(map[list[0] - 1]);
  }
  declar_dp("RESULT", top);
  declar_dp("PSMAX", top);
  declar_dp("PSMAX_X", at[0]);
  declar_dp("PSMAX_Y", at[1]);
  declar_dp("PSMAX_Z", at[2]);
}

}  // namespace

I8 peaksearch(const R4* map, I8* flags, const I8 n[3], I8 level, I8 wanted, R4& cutoff) {
  I8 histogram[PSEARCH_BINS] = {};
  const I8 points = n[0] * n[1] * n[2];
  R4 dmin = map[0], dmax = map[0];
  for (I8 p = 0; p < points; ++p) {
    if (flags[p] > 0) continue;
    flags[p] = 0;  // marks of an earlier search go
    dmin = std::min(dmin, map[p]);
    dmax = std::max(dmax, map[p]);
  }
  const R4 w = 0.0009765625f * (dmax - dmin), inv_w = 1.0f / w;
  const int tested = TESTED[std::clamp<I8>(level, 0, 3)];
  I8 peaks = 0;
  if (n[0] >= 2 && n[1] >= 2 && n[2] >= 2) {
    I8 j = 0;
    for (I8 c = 0; c < n[2]; ++c)
      for (I8 b = 0; b < n[1]; ++b)
        for (I8 a = 0; a < n[0]; ++a, ++j) {
          const I8 r = flags[j] <= 0 ? j : flags[j] - 1;
          if (flags[r] != 0 || !is_peak(map, n, a, b, c, tested)) continue;
          flags[r] = -1;
          ++peaks;
          ++histogram[height_bin(map[j] - dmin, w, inv_w)];
        }
  }
  cutoff = dmin;
  I8 sum = 0;
  for (I8 k = PSEARCH_BINS - 1; k >= 0; --k) {
    sum += histogram[k];
    if (sum <= wanted) continue;
    // Above bin k at most `wanted` peaks remain; when the top bin alone holds
    // more (a ridge of equal maxima) that would be none, so the cut-off drops
    // to the bin's lower edge and the collection keeps the highest.
    if (k == PSEARCH_BINS - 1) cutoff = (dmin + static_cast<R4>(k) * w) - w * BIN_GUARD;
    else cutoff = (dmin + static_cast<R4>(k + 1) * w) + w * BIN_GUARD;
    break;
  }
  if (wrn_above(9)) outln(" PSEARCH: DensCutOff = " + fG(cutoff, 14, 6));
  return peaks;
}

I8 storepeaks(const R4* map, const I8* flags, const I8 n[3], const I8 brick[6], I8* list, I8 capacity, R4 cutoff,
              const PeakListing& how) {
  const I8 count = collect_peaks(map, flags, n[0] * n[1] * n[2], list, capacity, cutoff, how.computed_at);
  if (count > 1) sort_peaks(map, list, count);
  const I8 shown = std::min(count, how.nlist);
  if (wrn_above(9)) outln(" PSEARCH: Number of peaks in overstore buffer = " + fI(count, 8));
  if (wrn_above(4)) {
    outln(" PSEARCH: Number of peaks listed              = " + fI(shown, 8));
    outln(std::string(" PSEARCH:                                   ") +
          (how.fractional ? "(  Fractional Coordinates  )" : "(  Cartesian Coordinates   )"));
  }
  const I8 printed = list_peaks(map, n, brick, list, shown, how);
  publish_top(map, n, brick, list, count, how.ortho);
  if (!how.symbol.empty() && how.nlist > 0 && count == 0)
    outln(" PSEARCH-WRN: No peaks found => NO SYMBOLS DECLARED.");
  if (wrn_above(4))
    for (I8 k = printed; k < how.nsite; ++k) psshowsite(how.sites[k], how.fractional, how.ortho);
  return count;
}

}  // namespace qvx
