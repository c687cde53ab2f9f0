#include "engine/xray/maps/map_read.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/sizes.hpp"
#include "engine/core/system.hpp"
#include "engine/core/title.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/maps/grid_image.hpp"

namespace qvx {

namespace {

// refused: a value the file holds cannot be stored; the reader has said
// which, and keeps nothing of the file. cut: a field runs past the end of the
// file's last record, which has no line end: the file was cut while it was
// written, and what it holds is not what was meant (a deviation cut to its
// first digits rescales the whole map), so nothing of it is kept either.
enum class Got { ok, eof, error, refused, cut };

// Whether what a file gave stays: not after a refusal or a cut.
bool keeps_nothing(Got g) { return g == Got::refused || g == Got::cut; }

// The records of an open section map file, in either form.
class MapRecords {
 public:
  MapRecords(I8 unit, bool formatted) : unit_(unit), formatted_(formatted) {}
  I8 unit() const { return unit_; }

  // n integers: one "(nI8)" line, or one record of 8-byte integers.
  Got ints(I8* out, std::size_t n) {
    if (!formatted_) return binary(out, n);
    bool cut = false;
    const ReadStatus s = readints("(" + std::to_string(n) + "I8)", out, n, [&](std::string& rec) {
      const ReadStatus r = line(rec);
      cut = r == ReadStatus::ok && runs_past(rec, 8 * n);
      return cut ? ReadStatus::error : r;
    });
    if (cut) return Got::cut;
    return s == ReadStatus::ok ? Got::ok : s == ReadStatus::eof ? Got::eof : Got::error;
  }

  // n reals: lines of per_line fields of width columns (d implied decimals)
  // with skip blank columns after each field, continued over lines; or one
  // record of 8-byte reals.
  Got reals(R8* out, std::size_t n, int per_line, int width, int d, int skip = 0) {
    if (!formatted_) return binary(out, n);
    std::string rec;
    for (std::size_t i = 0; i < n;) {
      if (const Got g = got(rec); g != Got::ok) return g;
      for (int f = 0; f < per_line && i < n; ++f, ++i) {
        const std::size_t at = static_cast<std::size_t>(f * (width + skip));
        if (runs_past(rec, at + static_cast<std::size_t>(width))) return Got::cut;
        const std::string_view field =
            at < rec.size() ? std::string_view(rec).substr(at, static_cast<std::size_t>(width)) : std::string_view();
        bool ok = false;
        out[i] = readF(field, d, ok);
        if (!ok) return Got::error;
      }
    }
    return Got::ok;
  }

  // One record as text.
  Got text(std::string& s) {
    if (formatted_) return got(s);
    std::vector<char> rec;
    bool eof = false;
    if (!uread_rec(unit_, rec, eof)) return eof ? Got::eof : Got::error;
    s.assign(rec.begin(), rec.end());
    return Got::ok;
  }

 private:
  ReadStatus line(std::string& rec) {
    bool eof = false;
    if (uread_line(unit_, rec, eof, ended_)) return ReadStatus::ok;
    return eof ? ReadStatus::eof : ReadStatus::error;
  }
  // A field ending at column `end` of the record just read lies partly past
  // the record's end without its line end. The format would pad it with
  // blanks; a whole record is padded as written, a cut one is not.
  bool runs_past(const std::string& rec, std::size_t end) const { return !ended_ && end > rec.size(); }
  Got got(std::string& rec) {
    const ReadStatus s = line(rec);
    return s == ReadStatus::ok ? Got::ok : s == ReadStatus::eof ? Got::eof : Got::error;
  }
  // Read straight into place; a record shorter than the items it must hold
  // is an input error, bytes after them are ignored.
  template <class T>
  Got binary(T* out, std::size_t n) {
    static_assert(sizeof(T) == 8, "integers and reals of the file are 8 bytes");
    std::size_t len = 0;
    bool eof = false;
    if (!uread_rec(unit_, out, n * 8, len, eof)) return eof ? Got::eof : Got::error;
    return len < n * 8 ? Got::error : Got::ok;
  }

  I8 unit_;
  bool formatted_;
  bool ended_ = true;  // the record just read had its line end
};

// The order record, then for each section its index and values.
Got read_order(MapRecords& in, std::string_view routine) {
  std::string order;
  const Got g = in.text(order);
  if (g != Got::ok) return g;
  if (order.compare(0, 3, "ZYX") == 0) return Got::ok;
  wrndie(-5, routine, "error in matrix mode");
  return Got::error;
}

std::string section_record(I8 c) { return "section c=" + std::to_string(c); }

// The index record and the values of a section.
Got read_section(MapRecords& in, R8* values, I8 n) {
  I8 index = 0;
  const Got g = in.ints(&index, 1);
  return g != Got::ok ? g : in.reals(values, static_cast<std::size_t>(n), 6, 12, 5);
}

// The smallest and largest value of a section, and whether every value is a
// finite number: x*s + m is monotonic in x, so the bounds also bound what the
// trailer's scale makes of the section.
struct SectionSpan {
  R8 lo = 0.0, hi = 0.0;
  bool finite = true;
};

// x - x is 0 for every finite x and NaN for infinities and NaN, so the sum
// of those differences is 0 exactly when every value is finite. The values
// are taken eight at a time in four pairs of lanes (the compiler's vector
// types), each pair with bounds of its own: the bounds do not wait on one
// chain of comparisons. The bounds and the sum do not depend on the order the
// values are taken in (only the sign of a zero bound can, which no use of the
// bounds sees).
SectionSpan span_of(const R8* v, I8 n) {
  using Pair = R8 __attribute__((vector_size(16)));
  if (n <= 0) return {};
  const auto bound = [](Pair x, Pair& lo, Pair& hi) { lo = x < lo ? x : lo, hi = x > hi ? x : hi; };
  Pair lo0 = {v[0], v[0]}, lo1 = lo0, lo2 = lo0, lo3 = lo0, hi0 = lo0, hi1 = lo0, hi2 = lo0, hi3 = lo0;
  Pair odd = {0.0, 0.0};
  I8 i = 0;
  for (; i + 8 <= n; i += 8) {
    Pair x0, x1, x2, x3;
    std::memcpy(&x0, v + i, sizeof x0);
    std::memcpy(&x1, v + i + 2, sizeof x1);
    std::memcpy(&x2, v + i + 4, sizeof x2);
    std::memcpy(&x3, v + i + 6, sizeof x3);
    bound(x0, lo0, hi0), bound(x1, lo1, hi1), bound(x2, lo2, hi2), bound(x3, lo3, hi3);
    odd += ((x0 - x0) + (x1 - x1)) + ((x2 - x2) + (x3 - x3));
  }
  bound(lo1, lo0, hi0), bound(lo2, lo0, hi0), bound(lo3, lo0, hi0);
  bound(hi1, lo0, hi0), bound(hi2, lo0, hi0), bound(hi3, lo0, hi0);
  SectionSpan sp{std::min(lo0[0], lo0[1]), std::max(hi0[0], hi0[1]), odd[0] == 0.0 && odd[1] == 0.0};
  for (; i < n; ++i) {
    sp.lo = std::min(sp.lo, v[i]), sp.hi = std::max(sp.hi, v[i]);
    sp.finite = sp.finite && v[i] - v[i] == 0.0;
  }
  return sp;
}

// A section holding a value that is not a finite number refuses the file,
// naming the first such value.
bool finite_section(const SectionSpan& sp, const R8* values, I8 n, I8 c, std::string_view routine,
                    std::string_view file) {
  if (sp.finite) return true;
  I8 i = 0;
  while (i < n && std::isfinite(values[i])) ++i;
  refuse_line(routine, file, section_record(c), "value " + std::to_string(i + 1) + " is not a finite number");
  return false;
}

void close_unit(I8& unit, std::string_view routine) {
  I8 err = 0;
  vclose(unit, "KEEP", err);
  unit = 0;
  if (err != 0) outln(" %" + std::string(routine) + "-ERR: error during read");
}

void report(Got g, std::string_view routine) {
  if (g == Got::ok) return;
  outln(" %" + std::string(routine) + (g == Got::eof ? "-ERR: EOF during read" : "-ERR: error during read"));
}

bool fits_real4(R8 x) { return std::fabs(x) <= static_cast<R8>(FLT_MAX); }

// Zero-filled pages straight from the system for a large work array that is
// written once: in 2 MB pages where the system offers them, since faulting in
// one small page at a time costs several times the writes themselves.
template <class T>
class ZeroPages {
 public:
  explicit ZeroPages(std::size_t n) : bytes_(std::max<std::size_t>(n * sizeof(T), 1)) {
    void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, bytes_, MADV_HUGEPAGE);  // a hint: small pages serve as well, only slower
    data_ = static_cast<T*>(p);
  }
  ~ZeroPages() { ::munmap(data_, bytes_); }
  ZeroPages(const ZeroPages&) = delete;
  ZeroPages& operator=(const ZeroPages&) = delete;
  T& operator[](std::size_t k) { return data_[k]; }
  const T& operator[](std::size_t k) const { return data_[k]; }
  T* data() { return data_; }
  const T* data() const { return data_; }

 private:
  std::size_t bytes_;
  T* data_ = nullptr;
};

// The brick as the sections are stored into it: each file value waits in
// double precision until the trailer gives its scale, so that only points
// the file reached change, a refused file changes nothing, and an
// unformatted map comes back bit-exact. reached: 0 not, 1 through a symmetry
// operator, 2 as the point itself.
class Staging {
 public:
  explicit Staging(I8 n) : n_(static_cast<std::size_t>(n)), value_(n_), reached_(n_) {}
  // A value the file holds at the point itself is never overwritten by one
  // carried there from elsewhere: a file of the brick holds 0 at the brick
  // points outside the unit, and those must not clear their images.
  void own(I8 k, R8 v) {
    value_[k] = v;
    reached_[k] = 2;
  }
  void carried(I8 k, R8 v) {
    if (reached_[k] == 2) return;
    value_[k] = v;
    reached_[k] = 1;
  }
  // Every reached point into the map as x*s + m.
  void store(R4* map, R8 s, R8 m) const {
    for (std::size_t k = 0; k < n_; ++k)
      if (reached_[k]) map[k] = static_cast<R4>(value_[k] * s + m);
  }

 private:
  std::size_t n_;
  ZeroPages<R8> value_;
  ZeroPages<unsigned char> reached_;
};

// The first n values of the brick into the map as x*s + m, as Staging stores
// each reached point; two at a time in pairs of lanes, each lane rounded as
// a single value is. A value held in 4 bytes is widened exactly first.
template <class T>
struct LanePair;
template <>
struct LanePair<R8> {
  using type = R8 __attribute__((vector_size(16)));
};
template <>
struct LanePair<R4> {
  using type = R4 __attribute__((vector_size(8)));
};

template <class T>
void store_all(const T* value, I8 n, R4* map, R8 s, R8 m) {
  using Pair = LanePair<R8>::type;
  using Pair4 = LanePair<R4>::type;
  using Held = typename LanePair<T>::type;
  const Pair sp = {s, s}, mp = {m, m};
  I8 k = 0;
  for (; k + 2 <= n; k += 2) {
    Held v;
    std::memcpy(&v, value + k, sizeof v);
    const Pair x = __builtin_convertvector(v, Pair);
    const Pair4 y = __builtin_convertvector(x * sp + mp, Pair4);
    std::memcpy(map + k, &y, sizeof y);
  }
  for (; k < n; ++k) map[k] = static_cast<R4>(static_cast<R8>(value[k]) * s + m);
}

// The n values into out as 4-byte reals; whether every one of them comes
// back from there as it was.
bool narrowed(const R8* v, I8 n, R4* out) {
  using Pair = R8 __attribute__((vector_size(16)));
  using Pair4 = R4 __attribute__((vector_size(8)));
  auto same = Pair{} == Pair{};
  I8 k = 0;
  for (; k + 2 <= n; k += 2) {
    Pair x;
    std::memcpy(&x, v + k, sizeof x);
    const Pair4 y = __builtin_convertvector(x, Pair4);
    std::memcpy(out + k, &y, sizeof y);
    same &= __builtin_convertvector(y, Pair) == x;
  }
  bool exact = same[0] != 0 && same[1] != 0;
  for (; k < n; ++k) {
    out[k] = static_cast<R4>(v[k]);
    exact = exact && static_cast<R8>(out[k]) == v[k];
  }
  return exact;
}

// The brick of a file of the unit as its sections are read, each value
// waiting until the trailer gives the scale. While every value read is one
// that a 4-byte real holds exactly (as every value of a map written from the
// engine's 4-byte store is), the values wait in 4-byte reals: half the pages
// to fault in, and half the reads when they are stored. The first section
// with a value that needs 8 bytes moves the brick to 8-byte reals, the
// sections before it widened exactly; the sections after it are read
// straight into their places.
class UnitBrick {
 public:
  UnitBrick(I8 points, I8 section) : points_(points), n_(section), buffer_(allhp(ireal8(section))) {}
  ~UnitBrick() { frehp(buffer_, ireal8(n_)); }
  UnitBrick(const UnitBrick&) = delete;
  UnitBrick& operator=(const UnitBrick&) = delete;
  // Where section k (from 0) is read to.
  R8* place(I8 k) { return wide_ ? wide_->data() + k * n_ : hp<R8>(buffer_); }
  // Section k, read whole to place(k), waits in the brick.
  void keep(I8 k) {
    if (wide_) return;
    if (!single_) single_.emplace(static_cast<std::size_t>(points_));
    if (narrowed(hp<R8>(buffer_), n_, single_->data() + k * n_)) return;
    wide_.emplace(static_cast<std::size_t>(points_));
    for (I8 i = 0; i < k * n_; ++i) (*wide_)[i] = (*single_)[i];
    std::memcpy(wide_->data() + k * n_, hp<R8>(buffer_), static_cast<std::size_t>(n_) * sizeof(R8));
    single_.reset();
  }
  // The first n values into the map as x*s + m.
  void store(R4* map, I8 n, R8 s, R8 m) const {
    if (wide_) store_all(wide_->data(), n, map, s, m);
    else if (single_) store_all(single_->data(), n, map, s, m);
  }

 private:
  I8 points_, n_, buffer_;
  std::optional<ZeroPages<R4>> single_;
  std::optional<ZeroPages<R8>> wide_;
};

// One point that is not an asymmetric-unit point of the brick, carried there
// by the first symmetry operator that reaches one.
void carry_point(const GridBrick& g, I8 a, I8 b, I8 c, R8 v, Staging& st) {
  const I8 p[3] = {a, b, c};
  const I8 k = carry_to_asu(g, ixcryst.sym_op, ixcryst.sym_count, p);
  if (k < 0) return wrndie(-5, "XMREAD2", "Internal error no. 2");
  st.carried(k, v);
}

// One section carried into the asymmetric unit. Along a row of the file the
// points inside the brick are consecutive brick offsets: only those off the
// unit search the symmetry operators.
void fold_section(const GridBrick& g, const SectionMapHeader& h, I8 c, const R8* values, Staging& st) {
  const I8 na = g.hi[0] - g.lo[0] + 1, nb = g.hi[1] - g.lo[1] + 1;
  const bool plane = g.rhomask != nullptr && c >= g.lo[2] && c <= g.hi[2];
  const R8* v = values - h.amin;  // v[a] for a = amin..amax
  for (I8 b = h.bmin; b <= h.bmax; ++b, v += h.amax - h.amin + 1) {
    // a0..a1: the row's points in the brick; row + a their offsets.
    I8 a0 = h.amax + 1, a1 = h.amax, row = 0;
    if (plane && b >= g.lo[1] && b <= g.hi[1]) {
      a0 = std::max(h.amin, g.lo[0]), a1 = std::min(h.amax, g.hi[0]);
      row = (b - g.lo[1]) * na + (c - g.lo[2]) * na * nb - g.lo[0];
    }
    I8 a = h.amin;
    for (; a < a0; ++a) carry_point(g, a, b, c, v[a], st);
    for (; a <= a1; ++a) {
      if (g.rhomask[row + a] > 0) st.own(row + a, v[a]);
      else carry_point(g, a, b, c, v[a], st);
    }
    for (; a <= h.amax; ++a) carry_point(g, a, b, c, v[a], st);
  }
}

// The trailer's average m and sigma s must be finite, and every value read,
// as x*s + m, a 4-byte real; the first record that breaks this is named.
bool scale_fits(std::string_view file, const SectionMapHeader& h, const std::vector<SectionSpan>& spans, R8 s,
                R8 m) {
  for (const auto& [value, name] : {std::pair{m, "average"}, std::pair{s, "sigma"}})
    if (!std::isfinite(value)) {
      refuse_line("XMREAD2", file, "trailer", std::string(name) + " is not a finite number");
      return false;
    }
  for (std::size_t k = 0; k < spans.size(); ++k)
    if (!fits_real4(spans[k].lo * s + m) || !fits_real4(spans[k].hi * s + m)) {
      refuse_line("XMREAD2", file, section_record(h.cmin + static_cast<I8>(k)),
                  "a value scaled by the trailer's sigma and average is beyond the 4-byte real range");
      return false;
    }
  return true;
}

// Whether the file's box is the brick and every brick point a unit point, as
// for a map of the cell in P1: each value of the file is then its own point's,
// in the brick's order, and none is carried.
bool file_is_unit(const GridBrick& g, const SectionMapHeader& h) {
  const I8 lo[3] = {h.amin, h.bmin, h.cmin}, hi[3] = {h.amax, h.bmax, h.cmax};
  for (int r = 0; r < 3; ++r)
    if (lo[r] != g.lo[r] || hi[r] != g.hi[r]) return false;
  return g.rhomask != nullptr && g.unit_points == g.extent(0) * g.extent(1) * g.extent(2);
}

// The sections of a file whose box is the unit, each kept in its place in
// the brick; sections counts those read whole.
Got read_unit_sections(MapRecords& in, const SectionMapHeader& h, UnitBrick& brick, std::vector<SectionSpan>& spans,
                       I8& sections, std::string_view file) {
  const I8 n = h.section_points();
  Got got = read_order(in, "XMREAD2");
  for (I8 c = h.cmin; got == Got::ok && c <= h.cmax; ++c) {
    R8* values = brick.place(c - h.cmin);
    if ((got = read_section(in, values, n)) != Got::ok) break;
    spans.push_back(span_of(values, n));
    if (!finite_section(spans.back(), values, n, c, "XMREAD2", file)) {
      got = Got::refused;
    } else {
      brick.keep(c - h.cmin);
      ++sections;
    }
  }
  return got;
}

// The sections of any other file, each carried into the asymmetric unit as
// it is read.
Got read_sections(MapRecords& in, const SectionMapHeader& h, const GridBrick& g, Staging& st,
                  std::vector<SectionSpan>& spans, std::string_view file) {
  const I8 n = h.section_points();
  I8 buffer = allhp(ireal8(n));
  const R8* values = hp<R8>(buffer);
  Got got = read_order(in, "XMREAD2");
  for (I8 c = h.cmin; got == Got::ok && c <= h.cmax; ++c) {
    got = read_section(in, hp<R8>(buffer), n);
    if (got != Got::ok) break;
    spans.push_back(span_of(values, n));
    if (!finite_section(spans.back(), values, n, c, "XMREAD2", file)) got = Got::refused;
    else fold_section(g, h, c, values, st);
  }
  frehp(buffer, ireal8(n));
  return got;
}

// The sections and the trailer of the open unit into map; closes the unit.
// A file refused for a value it holds, or cut inside a field of its last
// record, leaves the map as it was.
void xmread2(I8& unit, const SectionMapHeader& h, R4* map, bool formatted) {
  R8 t0 = 0.0;
  if (timer.timer > 0) vcpu(t0);
  MapRecords in(unit, formatted);
  const std::string file(unit_name(unit));
  const GridBrick g = grid_brick();
  const bool whole = file_is_unit(g, h);
  std::vector<SectionSpan> spans;
  // A file of the unit needs no record of which points it reached: they are
  // the sections read, in order.
  std::optional<Staging> st;
  std::optional<UnitBrick> brick;
  I8 sections = 0;
  Got got = Got::ok;
  if (whole) {
    brick.emplace(ixcryst.brick_points, h.section_points());
    got = read_unit_sections(in, h, *brick, spans, sections, file);
  } else {
    st.emplace(ixcryst.brick_points);
    got = read_sections(in, h, g, *st, spans, file);
  }
  I8 mark = 0;
  R8 stats[2] = {0.0, 1.0};
  if (got == Got::ok) got = in.ints(&mark, 1);
  if (got == Got::ok) got = in.reals(stats, 2, 2, 12, 4, 1);
  // A file that breaks off leaves what it gave, as it was written.
  if (got != Got::ok) stats[0] = 0.0, stats[1] = 1.0;
  if (!keeps_nothing(got) && !scale_fits(file, h, spans, stats[1], stats[0])) got = Got::refused;
  if (!keeps_nothing(got)) {
    if (whole) brick->store(map, sections * h.section_points(), stats[1], stats[0]);
    else st->store(map, stats[1], stats[0]);
  }
  report(got, "XMREAD2");
  if (timer.timer > 0) {
    R8 t1 = 0.0;
    vcpu(t1);
    outln(" XMREAD2: CPU-time: expansion=" + fF(t1 - t0, 10, 4));
    outln("");
  }
  close_unit(unit, "XMREAD2");
}

// ---- the statement -------------------------------------------------------------------
struct ReadSettings {
  std::string file;
  bool formatted = true;
  I8 target = 1;
  bool error = false;
};

std::string target_name(I8 target) {
  return target >= 1 && target <= ixcryst.map_count ? std::string(cxcryst.map_name[target - 1].trimmed()) : "";
}

// Exact comparison with the declared names, the last equal one.
I8 map_named(std::string_view word) {
  I8 found = 0;
  for (I8 i = 1; i <= ixcryst.map_count; ++i)
    if (cxcryst.map_name[i - 1].is(word)) found = i;
  return found;
}

void read_target(ReadSettings& s) {
  nextass("TO=");
  const std::string word(curwd());
  if (word == "?") return outln(" TO=" + target_name(s.target));
  if (const I8 m = map_named(word); m != 0) {
    s.target = m;
    return;
  }
  outln(" %XMREAD-ERR: real space object " + word + " not declared.");
  wrndie(-5, "XMREAD", "object undeclared.");
  s.error = true;
}

void list_settings(const ReadSettings& s) {
  outln(std::string(" ---------------------------") + "-----MAP-parameters---------------------------------");
  outln(" | INPUt-file=" + s.file + " FORMatted=" + (s.formatted ? "T" : "F") + " TO=" + target_name(s.target));
  outln(std::string(" ---------------------------") + "----------------------------------------------------");
}

bool grid_matches(const SectionMapHeader& h) {
  if (h.na == ixcryst.NA && h.nb == ixcryst.NB && h.nc == ixcryst.NC) return true;
  outln(" XREAD: map NA,NB,NC: " + fI(h.na, 4) + fI(h.nb, 4) + fI(h.nc, 4) + "; expected NA,NB,NC: " +
        fI(ixcryst.NA, 4) + fI(ixcryst.NB, 4) + fI(ixcryst.NC, 4));
  wrndie(-5, "XMREAD", " sectioning of map incompatible with resolution.");
  return false;
}

// What END does.
void read_into_target(const ReadSettings& s) {
  if (s.error) return;
  if (ixcryst.map_count == 0) return wrndie(-5, "XMREAD", "object undeclared.");
  if (s.file.empty()) return wrndie(-5, "XMREAD", " no input file specified.");
  if (!asu_first()) return;
  I8& re = ixcryst.map_real_heap[s.target - 1];
  if (re == 0)
    xmapal(re, ixcryst.map_imag_heap[s.target - 1], lxcryst.hermitian != 0, ixcryst.brick_points,
           ixcryst.map_imag_points);
  I8 unit = 0;
  bool error = false, eof = false;
  SectionMapHeader h;
  rmap1(s.file, unit, error, eof, h, false, s.formatted);
  if (error || eof) return;
  // A refused file is closed again: its unit would stay taken for the run.
  if (!grid_matches(h) || !cell_matches(h)) return close_unit(unit, "XMREAD");
  outln(" XREADX: extend NA=(" + fI(h.na, 4) + fI(h.amin, 4) + fI(h.amax, 4) + ") NB=(" + fI(h.nb, 4) +
        fI(h.bmin, 4) + fI(h.bmax, 4) + ") NC=(" + fI(h.nc, 4) + fI(h.cmin, 4) + fI(h.cmax, 4) + ") ");
  xmread2(unit, h, hp<R4>(re), s.formatted);
}

}  // namespace

static std::string cell_line(std::string_view head, const R8* c) {
  static constexpr std::string_view labels[6] = {"a=", ", b=", ", c=", ", alpha=", ", beta=", ", gamma="};
  std::string line(head);
  for (int i = 0; i < 6; ++i) line += std::string(labels[i]) + fF(c[i], 9, 4);
  return line;
}

bool cell_matches(const SectionMapHeader& h) {
  bool same = true;
  for (int i = 0; i < 6; ++i) same = same && std::fabs(h.cell[i] - dxcryst.cell[i]) <= 1e-10;
  if (same) return true;
  outln(cell_line(" Map: ", h.cell));
  outln(cell_line(" Expected: ", dxcryst.cell));
  wrndie(-5, "XMREAD", " unit cell parameters incompatible.");
  return false;
}

void refuse_line(std::string_view routine, std::string_view file, std::string_view record, std::string_view what) {
  outln(" %" + std::string(routine) + "-ERR: " + std::string(file) + ", " + std::string(record) + ": " +
        std::string(what));
}

namespace {

constexpr const char* AXIS[3] = {"a", "b", "c"};
constexpr const char* GRID_NAME[3] = {"NA", "NB", "NC"};
constexpr const char* CELL_NAME[6] = {"a", "b", "c", "alpha", "beta", "gamma"};

HeaderFault grid_fault(const I8 n[3]) {
  for (int ax = 0; ax < 3; ++ax)
    if (n[ax] <= 0) return {HeaderPart::grid, std::string(GRID_NAME[ax]) + "=" + std::to_string(n[ax]) + " is not positive"};
  // The cell's points, one 4-byte real each, as a map on this grid holds them.
  const I8 first[3] = {0, 0, 0}, last[3] = {n[0] - 1, n[1] - 1, n[2] - 1};
  I8 points = 0;
  if (box_can_hold(first, last, static_cast<I8>(sizeof(R4)), points)) return {};
  return {HeaderPart::grid, "a grid of " + box_count_text(first, last) + " points cannot be held"};
}

HeaderFault box_fault(const I8 n[3], const I8 lo[3], const I8 hi[3], EmptyBox empty) {
  bool holds_nothing = false;
  for (int ax = 0; ax < 3; ++ax) {
    // A grid that fits the heap keeps its reach far inside the integer range,
    // and with it every image the fold computes.
    I8 reach = std::numeric_limits<I8>::max();
    checked_mul(FOLD_CELLS, n[ax], reach);
    const bool none = hi[ax] < lo[ax];
    if (lo[ax] <= -reach || (none ? lo[ax] : hi[ax]) >= reach)
      return {HeaderPart::box, "the box reaches beyond " + std::to_string(FOLD_CELLS) + " cells along " + AXIS[ax]};
    if (none && empty == EmptyBox::fault)
      return {HeaderPart::box, "the box has no points along " + std::string(AXIS[ax]) + " (upper limit " +
                                   std::to_string(hi[ax]) + " below lower limit " + std::to_string(lo[ax]) + ")"};
    holds_nothing = holds_nothing || none;
  }
  if (holds_nothing) return {};
  I8 points = 0;
  if (box_can_hold(lo, hi, static_cast<I8>(sizeof(R8)), points)) return {};
  return {HeaderPart::box, "a box of " + box_count_text(lo, hi) + " points cannot be held"};
}

}  // namespace

std::string box_count_text(const I8 lo[3], const I8 hi[3]) {
  R8 n = 1.0;
  for (int ax = 0; ax < 3; ++ax) n *= static_cast<R8>(hi[ax] - lo[ax] + 1);
  return count_text(n);
}

bool box_can_hold(const I8 lo[3], const I8 hi[3], I8 bytes, I8& points) {
  I8 n = 1;
  for (int ax = 0; ax < 3; ++ax)
    if (!checked_mul(n, hi[ax] - lo[ax] + 1, n)) return false;
  if (!heap_can_hold(n, bytes)) return false;
  points = n;
  return true;
}

HeaderFault header_fault(const SectionMapHeader& h, EmptyBox empty) {
  const I8 n[3] = {h.na, h.nb, h.nc}, lo[3] = {h.amin, h.bmin, h.cmin}, hi[3] = {h.amax, h.bmax, h.cmax};
  if (HeaderFault f = grid_fault(n)) return f;
  if (HeaderFault f = box_fault(n, lo, hi, empty)) return f;
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(h.cell[i])) return {HeaderPart::cell, std::string(CELL_NAME[i]) + " is not a finite number"};
  return {};
}

namespace {

// Control characters other than the blanks of text: a byte no text line holds.
bool binary(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return u == 0x7F || (u < 0x20 && ch != '\t' && ch != '\r' && ch != '\f');
  });
}

// A file whose title block is not what this engine writes is as a rule
// another program's map (a binary map of another layout) or no map at all:
// after the read error, one line says so and what a map file begins with.
void foreign_layout(I8 unit, bool formatted) {
  const std::string head = " RMAP1: " + std::string(unit_name(unit)) + " is not a map file of this engine's layout: ";
  if (!urewind(unit)) return;
  bool eof = false;
  if (formatted) {
    std::string first, second;
    const bool two = uread_line(unit, first, eof) && uread_line(unit, second, eof);
    return outln(head +
                 "a formatted map begins with a title block, its second line holding the number of title lines in "
                 "columns 1-8; " +
                 (binary(first) || (two && binary(second)) ? "the file begins with binary data"
                                                           : "the second line holds no such number"));
  }
  std::vector<char> rec;
  outln(head +
        "an unformatted map begins with a title record (an 8-byte count of title lines and 80 characters a line) "
        "between 4-byte length markers; " +
        (uread_rec(unit, rec, eof) ? "the first record holds " + std::to_string(rec.size()) + " bytes"
                                   : "the file does not begin with such a framed record"));
}

}  // namespace

void rmap1(std::string_view file, I8& unit, bool& error, bool& eof, SectionMapHeader& h, bool echo,
           bool formatted) {
  error = eof = false;
  I8 err = 0;
  unit = 0;
  assfil(file, unit, "READ", formatted ? "FORMATTED" : "UNFORMATTED", err);
  if (err != 0 || unit <= 0) {
    error = true;
    unit = 0;
    return outln(" %RMAP1-ERR: error during read");
  }
  lcomnd.qerror = lcomnd.qeof = false;
  rdtitb(unit, formatted ? "FORMATTED" : "BINARY");
  Got got = lcomnd.qeof ? Got::eof : lcomnd.qerror ? Got::error : Got::ok;
  const bool foreign = got == Got::error;
  lcomnd.qerror = lcomnd.qeof = false;
  MapRecords in(unit, formatted);
  I8 grid[9] = {};
  SectionMapHeader read;
  if (got == Got::ok) got = in.ints(grid, 9);
  if (got == Got::ok) got = in.reals(read.cell, 6, 6, 12, 5);
  I8* f[9] = {&read.na, &read.amin, &read.amax, &read.nb, &read.bmin, &read.bmax, &read.nc, &read.cmin, &read.cmax};
  for (int i = 0; i < 9; ++i) *f[i] = grid[i];
  if (got == Got::ok) {
    if (const HeaderFault fault = header_fault(read)) {
      refuse_line("RMAP1", unit_name(unit), fault.part == HeaderPart::cell ? "cell record" : "grid record", fault.what);
      got = Got::error;
    }
  }
  if (got != Got::ok) {
    error = got != Got::eof, eof = got == Got::eof;
    outln(error ? " %RMAP1-ERR: error during read" : " %RMAP2-ERR: EOF during read");
    if (foreign) foreign_layout(unit, formatted);
    I8 ignore = 0;
    vclose(unit, "KEEP", ignore);
    unit = 0;
    return;
  }
  h = read;
  if (!echo) return;
  std::string line;
  for (I8 v : grid) line += fI(v, 8);
  outln(line);
  line.clear();
  for (R8 v : h.cell) line += fE(v, 12, 5);
  outln(line);
}

bool rmap2(I8 unit, bool& error, bool& eof, const SectionMapHeader& h, R8* box, bool formatted,
           std::string_view routine) {
  error = eof = false;
  MapRecords in(unit, formatted);
  const I8 n = h.section_points();
  const std::string_view who = routine.empty() ? "RMAP2" : routine;
  Got got = read_order(in, routine.empty() ? "RMAP" : routine);
  for (I8 c = h.cmin; got == Got::ok && c <= h.cmax; ++c) {
    R8* values = box + (c - h.cmin) * n;
    got = read_section(in, values, n);
    if (got == Got::ok && !finite_section(span_of(values, n), values, n, c, who, unit_name(unit))) got = Got::refused;
  }
  report(got, who);
  I8 err = 0;
  vclose(unit, "KEEP", err);
  if (err != 0 && got == Got::ok) {
    got = Got::error;
    report(got, who);
  }
  error = got != Got::ok && got != Got::eof, eof = got == Got::eof;
  return !keeps_nothing(got);
}

void xmread() {
  ReadSettings s;
  run_block("READ MAP>", [&] {
    if (wd4("HELP")) qvxhelp("qvx-xray-read-map");
    else if (wd4("INPU")) nextfi("INPUt=", s.file);
    else if (wd4("FORM")) nextlo("FORMatted=", s.formatted);
    else if (wdis("TO")) read_target(s);
    else if (wdis("?")) list_settings(s);
    else return false;
    return true;
  });
  read_into_target(s);
}

}  // namespace qvx
