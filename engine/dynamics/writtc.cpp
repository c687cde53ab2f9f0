// The trajectory writer.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/title.hpp"
#include "engine/core/units.hpp"
#include "engine/dynamics/trajectory.hpp"

namespace qvx {

namespace {

// The header offsets 12, 20 and 68 are not multiples of 8, so the bytes are copied rather than
// stored through an integer pointer. The caller must keep at + 8 within rec.
void put8(std::vector<char>& rec, std::size_t at, std::int64_t v) { std::memcpy(rec.data() + at, &v, 8); }

void record(I8 unit, const void* data, std::size_t n) {
  if (!uwrite_rec(unit, data, n)) io_abort("error writing the trajectory file " + std::string(unit_name(unit)));
}

void line(I8 unit, std::string_view text) {
  if (!uwrite_line(unit, text)) io_abort("error writing the trajectory file " + std::string(unit_name(unit)));
}

// Record 1: header word, ISTART at byte 12, NSAVC at 20, nfixed at 68, delta at
// 76; the other 8-byte fields are reserved zeros.
void binary_header(const TrajectoryFile& f, I8 natom, I8 nfreat, const I8* freeat, I8 istart) {
  std::vector<char> rec(TRAJ_HEADER_BYTES, 0);
  // A shorter header word leaves zero bytes behind it; a longer one is cut to 4.
  std::memcpy(rec.data(), f.hdr.data(), std::min<std::size_t>(4, f.hdr.size()));
  put8(rec, 12, istart);
  put8(rec, 20, f.nsavc);
  put8(rec, 68, natom - nfreat);
  std::memcpy(rec.data() + 76, &f.delta, 8);
  record(f.unit, rec.data(), rec.size());
  wrtitl(f.unit, -1);
  const std::int64_t n = natom;
  record(f.unit, &n, 8);
  // The list record exists only when the fixed count at byte 68 is nonzero. With natom 100 and
  // nfreat 80 that count is 20 and a record of 80 numbers follows.
  if (natom != nfreat) {
    std::vector<std::int64_t> list(freeat, freeat + nfreat);
    record(f.unit, list.data(), list.size() * 8);
  }
}

void ascii_header(const TrajectoryFile& f, I8 natom, I8 nfreat, const I8* freeat, I8 istart) {
  wrtitl(f.unit, 2);
  const std::string_view hdr = f.hdr;
  line(f.unit, ffmt("(1X,A,1X,4I7,G14.6)", {hdr, istart, f.nsavc, I8(0), natom, f.delta}));
  line(f.unit, ffmt("(G14.6,G14.6,A)", {f.scale, f.offset, f.format}));
  // The count leads the atom numbers in the same run of ten per line. Unlike the binary header,
  // this list is written even when no atom is fixed.
  std::vector<FArg> list;
  list.reserve(static_cast<std::size_t>(nfreat) + 1);
  list.emplace_back(nfreat);
  for (I8 k = 0; k < nfreat; ++k) list.emplace_back(freeat[k]);
  std::string text;
  ffmtv(text, "(10I7)", list);
  line(f.unit, text);
  // The header word precedes each ASCII frame: here for the first one, in writtc for the later
  // ones.
  line(f.unit, hdr);
}

// The stored integer of one coordinate: (x + offset) * scale truncated toward
// zero. A value beyond the 8-byte range (or not a number) becomes the most
// negative integer, which no integer field can hold: it is written, and
// counted, as asterisks.
I8 scaled(R8 x, const TrajectoryFile& f) {
  // With the default scale and offset, x = 1.5 gives 801.5 * 10000 = 8015000, and x = -800 gives
  // 0.
  const R8 v = std::trunc((x + f.offset) * f.scale);
  // Comparisons with NaN are false, so the negated test catches it too. The limits lie just inside
  // the 8-byte range, which keeps the cast below defined.
  if (!(v > -9.2e18 && v < 9.2e18)) return INT64_MIN;
  return static_cast<I8>(v);
}

// atom(k) turns the 0-based place in the frame into a 1-based atom number, so one body serves full
// and free-atom frames. Values go out as x, y, z per atom, whereas binary_frame writes one record
// per axis.
template <class Atom>
void ascii_frame(const TrajectoryFile& f, I8 n, Atom atom, const R8* x, const R8* y, const R8* z, I8 step) {
  std::vector<FArg> values;
  values.reserve(static_cast<std::size_t>(3 * n));
  for (I8 k = 0; k < n; ++k) {
    const I8 i = atom(k);
    values.emplace_back(scaled(x[i - 1], f));
    values.emplace_back(scaled(y[i - 1], f));
    values.emplace_back(scaled(z[i - 1], f));
  }
  std::string text;
  std::size_t lost = 0;
  ffmtv(text, "(" + std::string(f.format) + ")", values, std::string::npos, &lost);
  line(f.unit, text);
  if (lost > 0)
    wrndie(5, "WRITEC", "step " + std::to_string(step) + ": values outside the frame format, written as asterisks: " +
                            std::to_string(lost));
}

template <class Atom>
void binary_frame(const TrajectoryFile& f, I8 n, Atom atom, const R8* x, const R8* y, const R8* z) {
  // One buffer serves the three records in turn, each n * 4 bytes long.
  std::vector<float> buf(static_cast<std::size_t>(n));
  for (const R8* c : {x, y, z}) {
    for (I8 k = 0; k < n; ++k) buf[static_cast<std::size_t>(k)] = static_cast<float>(c[atom(k) - 1]);
    record(f.unit, buf.data(), buf.size() * 4);
  }
}

}  // namespace

// The parentheses are added just as ascii_frame adds them, so the string tested is the one later
// used for writing.
bool trajectory_format(std::string_view format) { return integer_format("(" + std::string(format) + ")"); }

void writtc(const TrajectoryFile& f, I8 natom, const R8* x, const R8* y, const R8* z, I8 nfreat,
            const I8* freeat, I8 step, bool& first) {
  if (f.unit < 0) {
    wrndie(-3, "WRITEV", "invalid logical unit");
    return;
  }
  auto all = [](I8 k) { return k + 1; };
  auto listed = [freeat](I8 k) { return freeat[k]; };
  if (first) {
    outln(ffmt("(3A,I8,A,I5,A)", {std::string_view(" WRITEC: "), f.hdr, std::string_view(" sets starting from step "),
                                  step, std::string_view(" are written every "), f.nsavc,
                                  std::string_view("  steps")}));
    outln(ffmt("(A,I8,A)", {std::string_view(" WRITEC: where "), nfreat, std::string_view(" atoms are \"free\"")}));
    if (f.ascii) {
      ascii_header(f, natom, nfreat, freeat, step);
      ascii_frame(f, natom, all, x, y, z, step);
    } else {
      binary_header(f, natom, nfreat, freeat, step);
      binary_frame(f, natom, all, x, y, z);
    }
  } else if (f.ascii) {
    line(f.unit, f.hdr);
    ascii_frame(f, nfreat, listed, x, y, z, step);
  } else {
    binary_frame(f, nfreat, listed, x, y, z);
  }
  // Cleared only after the header and full frame are written; the return for a negative unit
  // leaves it as it was.
  first = false;
}

}  // namespace qvx
