#pragma once
// The peak search of PSEArch and its two services: local maxima of a P1 map
// among the flag map's independent points, cut off by a 1,024-bin histogram
// of their heights, sorted and listed beside reference sites, and the query
// of a stored peak list.
#include <array>
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

inline constexpr I8 PSEARCH_BINS = 1024;
inline constexpr I8 PSEARCH_SYMBOL_MAX = 64;

// One reference site: fractional x, y, z; minus the site number; the density
// at the closest grid point, the Cartesian distance to it and the density
// interpolated at the site (the last three -1 until computed).
using PsSite = std::array<R8, 7>;

// Closest grid point (a, b, c) of fractional position x and its Cartesian
// distance; the first of equally close corners is kept.
void getclosegridpt(const I8 n[3], const R8 x[3], const R8* ortho, I8 point[3], R8& distance);

// Values 5 to 7 of every site, then the sites ordered by closest-grid-point
// density descending, distance descending, site number ascending.
void getdensclosetosites(const I8 n[3], const R4* map, I8 nsite, PsSite* sites, const R8* ortho);

// " Pos = (" x "," y "," z ")": F8.5 fractional, F8.2 Cartesian.
std::string psposition(const R8 p[3], bool fractional);

void psshowsite(const PsSite& site, bool fractional, const R8* ortho);

// Fractional position of a 1-based linear grid index, moved into the brick.
void pl2frac(I8 index, const I8 n[3], const I8 brick[6], R8 frac[3]);

// Marks one independent point per local maximum (-1 in the flag map) at
// LEVEl 0 (every point) to 3 (all 26 neighbours), and chooses the cut-off
// above which about `wanted` peaks lie. Returns the number of marks.
I8 peaksearch(const R4* map, I8* flags, const I8 n[3], I8 level, I8 wanted, R4& cutoff);

// What storepeaks lists and publishes.
struct PeakListing {
  I8 nlist = 0;
  bool fractional = false;
  std::string_view symbol;   // upper-cased prefix, empty when none
  I8 nsite = 0;
  const PsSite* sites = nullptr;
  const R8* ortho = nullptr;
  // For each independent point in grid order, the 1-based grid index whose
  // value its class holds, listed in place of the point itself; null: the
  // point itself.
  const I8* computed_at = nullptr;
};

// Collects the marked points at or above the cut-off into list (room for
// capacity entries), sorts them, lists and publishes them; returns the count.
// When more qualify than fit (a flat map, or a top bin holding more than the
// wanted number) the highest are kept, ties by the lower grid index.
I8 storepeaks(const R4* map, const I8* flags, const I8 n[3], const I8 brick[6], I8* list, I8 capacity, R4 cutoff,
              const PeakListing& how);

// Reports peak k of a stored list (count entries) and publishes its position.
void querypstore(I8 count, const I8* list, I8 k, const I8 n[3], const I8 brick[6], bool fractional,
                 std::string_view symbol, const R8* ortho);

}  // namespace qvx
