// The EZD map file: a keyword header, the whole box seven values to a line
// with runs of blanks collapsed, and END.
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/units.hpp"
#include "engine/xray/maps/map_writers.hpp"

namespace qvx {

namespace {

constexpr I8 PER_LINE = 7;
// Seven fields of 12 characters, 84 in all: the width of a value line before its blanks are
// collapsed.
constexpr I8 LINE = 12 * PER_LINE;

void put_lines(I8 unit, std::string_view text) {
  if (!uwrite_lines(unit, text)) io_abort("error writing the EZD map file " + std::string(unit_name(unit)));
}

void header(const MapSource& m, const MapRequest& r, I8 unit, R8 scale) {
  std::string s = "EZD_MAP\nCELL ";
  for (int i = 0; i < 6; ++i) apF(s, m.cell[i], 10, 5);
  s += "\nORIGIN ";
  for (int ax = 0; ax < 3; ++ax) apI(s, r.lo[ax], 6);
  // Both ends of the box count, so limits -10 to 20 give an extent of 31.
  s += "\nEXTENT ";
  for (int ax = 0; ax < 3; ++ax) apI(s, r.hi[ax] - r.lo[ax] + 1, 6);
  s += "\nGRID ";
  for (int ax = 0; ax < 3; ++ax) apI(s, m.grid.n[ax], 6);
  s += "\nSCALE " + fF(scale, 10, 5) + "\nMAP\n";
  put_lines(unit, s);
}

// Scales in place (double-precision arithmetic, single-precision result) and
// writes the value lines.
void values(I8 unit, R4* v, I8 n, const MapStats& st, bool scale) {
  // The caller's box itself becomes (v - average) / sigma, so a second call on the same box would
  // scale it twice.
  if (scale) {
    const R8 inv = 1.0 / st.sigma;
    for (I8 i = 0; i < n; ++i) v[i] = static_cast<R4>((static_cast<R8>(v[i]) - st.average) * inv);
  }
  std::string out, line;
  for (I8 i = 0; i < n; i += PER_LINE) {
    line.clear();
    // A short last line is padded so that rmspace can be given LINE characters: with n = 10 the
    // second line has 3 values, 36 characters, and its 48 padding blanks shrink to one.
    for (I8 j = i; j < std::min(n, i + PER_LINE); ++j) apF(line, v[j], 12, 5);
    line.resize(LINE, ' ');
    out.append(line.data(), static_cast<std::size_t>(rmspace(line.data(), LINE)));
    out += '\n';
    // Text goes out in pieces of about 1 MiB, so a large map is never held whole as text.
    if (out.size() > (1u << 20)) {
      put_lines(unit, out);
      out.clear();
    }
  }
  out += "END\n";
  put_lines(unit, out);
}

}  // namespace

// Squeezes each run of blanks to one, in place, and returns the new length; characters past it are
// stale. Leading and trailing runs keep one blank too.
I8 rmspace(char* text, I8 len) {
  bool blank = false;
  I8 i = 0;
  while (i < len) {
    if (text[i] != ' ') {
      blank = false;
      ++i;
    } else if (!blank) {
      blank = true;
      ++i;
    } else {
      // The tail moves down over the extra blank and i stays put, as an unread character now
      // stands there.
      std::copy(text + i + 1, text + len, text + i);
      --len;
    }
  }
  return len;
}

void xezdmap(const MapSource& source, const MapRequest& r, R4* box_re, R4* box_im) {
  const WriterStart w = begin_writer(source, r, "XEZDMAP");
  const FlaggedSource flagged(source);
  const MapSource& m = flagged.source();
  const MapStats &st_re = w.re, &st_im = w.im;
  const auto scale_of = [&](const MapStats& st) { return r.scale ? 1.0 / st.sigma : 1.0; };
  if (r.unit > 0) header(m, r, r.unit, scale_of(st_re));
  if (r.iunit > 0) header(m, r, r.iunit, scale_of(st_im));
  const I8 plane = (r.hi[0] - r.lo[0] + 1) * (r.hi[1] - r.lo[1] + 1);
  const I8 n = plane * (r.hi[2] - r.lo[2] + 1);
  for (I8 c = r.lo[2]; c <= r.hi[2]; ++c) {
    // Sections lie one after another in the box: with 10 by 5 points plane is 50, and the third
    // section starts at 100.
    const I8 k = (c - r.lo[2]) * plane;
    fill_section(m, r, c, r.unit > 0 ? box_re + k : nullptr, r.iunit > 0 ? box_im + k : nullptr);
  }
  if (r.unit > 0) values(r.unit, box_re, n, st_re, r.scale);
  if (r.iunit > 0) values(r.iunit, box_im, n, st_im, r.scale);
  for (I8 u : {r.unit, r.iunit})
    if (u > 0) outln(ffmt("(A,I10,A,A)", {" XEZDMAP: ", n, " grid points ", "written to EZD map"}));
  end_writer("XEZDMAP", w.cpu);
}

}  // namespace qvx
