#pragma once
// The map file writers of WRITe MAP: the section map file (xmapx2; formatted
// or unformatted, read back by READ MAP) and the EZD map file (xezdmap, text
// for display programs). Both expand the map from its asymmetric unit over a
// box of grid points by crystal symmetry and may scale it to
// (density - average)/sigma with statistics over the asymmetric unit.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/types.hpp"
#include "engine/xray/maps/grid_image.hpp"

namespace qvx {

// The map a writer expands: its parts over the brick (im unused while the
// data are Hermitian), the symmetry operators and the cell a, b, c, alpha,
// beta, gamma.
struct MapSource {
  GridBrick grid;
  const R4* re = nullptr;
  const R4* im = nullptr;
  const I8 (*ops)[3][4] = nullptr;
  I8 nsym = 0;
  const R8* cell = nullptr;
  // One flag per brick point, set at the unit's points, when the writer made
  // them (a pass over the whole box reads them many times); else the index
  // map is read.
  const std::uint8_t* unit = nullptr;
};

// What is written: the grid box lo..hi (any indices), the units of the real
// and the imaginary part (0: not written), and the extent (ASYM writes only
// the unit's own points, zero elsewhere).
struct MapRequest {
  I8 lo[3] = {};
  I8 hi[3] = {};
  I8 unit = 0;
  I8 iunit = 0;
  bool scale = true;
  bool formatted = true;
  bool asym = false;
};

// Average and sigma of a map part over the asymmetric unit, each point's
// density divided by its multiplicity; variance clamped at 0.
struct MapStats {
  R8 average = 0.0;
  R8 variance = 0.0;
  R8 sigma = 0.0;
};
MapStats map_stats(const GridBrick& g, const R4* v);

// What both writers do first: take the CPU time when timing, and print the
// statistics of each part to be written under the writer's name, with the
// scaling flag applied (a variance below 1e-8 sets sigma to 1 when scaling).
struct WriterStart {
  R8 cpu = 0.0;
  MapStats re, im;
};
WriterStart begin_writer(const MapSource& m, const MapRequest& r, const std::string& who);
// And last: the CPU time of the expansion and an empty line, when timing.
void end_writer(const std::string& who, R8 cpu);

// Fills the points (a, b) of the box's section c, a fastest, from the
// asymmetric unit into re and im (either may be null).
void fill_section(const MapSource& m, const MapRequest& r, I8 c, R8* re, R8* im);
void fill_section(const MapSource& m, const MapRequest& r, I8 c, R4* re, R4* im);

// A source whose writer reads the unit from flags made once for its brick.
class FlaggedSource {
 public:
  explicit FlaggedSource(const MapSource& m);
  FlaggedSource(const FlaggedSource&) = delete;
  FlaggedSource& operator=(const FlaggedSource&) = delete;
  const MapSource& source() const { return source_; }

 private:
  std::vector<std::uint8_t> flags_;
  MapSource source_;
};

// The section map file; sec_re and sec_im hold one section of the box each.
void xmapx2(const MapSource& m, const MapRequest& r, R8* sec_re, R8* sec_im);

// The EZD map file; box_re and box_im hold the whole box each.
void xezdmap(const MapSource& m, const MapRequest& r, R4* box_re, R4* box_im);

// Removes every blank that follows a blank in text[0..len); returns the new
// length and leaves the characters behind it as they were.
I8 rmspace(char* text, I8 len);

}  // namespace qvx
