#include "clustering/ifacepairs/contacts.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "clustering/common/decimal.hpp"

namespace vorlane::ifacepairs {
namespace {

using clustering::parse_decimal_int;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The characters from 1-based column `col`, at most `width` of them; columns
// past the end of the line are blank and read as nothing.
std::string_view columns(std::string_view line, std::size_t col, std::size_t width) {
  if (line.size() < col) return {};
  return line.substr(col - 1, width);
}

// A coordinate field in single precision; false (with the field's text) when
// it is not a finite number there. Out of range the conversion is undefined,
// and a PDB field can hold 1e39.
bool coordinate(std::string_view field, float& out, std::string* bad) {
  double v = 0;
  if (clustering::parse_finite_real(field, v) && std::fabs(v) <= 3.4028234663852886e38) {
    out = static_cast<float>(v);
    return true;
  }
  if (bad) {
    const std::size_t b = field.find_first_not_of(' ');
    if (b == std::string_view::npos) bad->clear();
    else bad->assign(field.substr(b, field.find_last_not_of(' ') - b + 1));
  }
  return false;
}

std::string_view next_token(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < s.size() && !is_space(s[pos])) ++pos;
  return s.substr(start, pos - start);
}

// Record name and atom name, split as "%s %*d %s" splits them. The serial
// must be an integer for that format; serials past 99999 are often written in
// hybrid-36 or as asterisks, so then the atom name is still the third token.
void record_tokens(std::string_view s, std::string_view& code, std::string_view& atom) {
  std::size_t pos = 0;
  code = next_token(s, pos);
  while (pos < s.size() && is_space(s[pos])) ++pos;
  std::size_t p = pos;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  if (p < s.size() && is_digit(s[p])) {
    while (p < s.size() && is_digit(s[p])) ++p;
    pos = p;
  } else {
    next_token(s, pos);
  }
  atom = next_token(s, pos);
}

// Columns 73-76, a shorter line read as if padded with blanks.
std::uint32_t segment_name(std::string_view line) {
  std::string_view id = columns(line, 73, 4);
  std::uint32_t packed = 0;
  for (std::size_t k = 0; k < 4; ++k) packed = packed << 8 | static_cast<unsigned char>(k < id.size() ? id[k] : ' ');
  return packed;
}

std::string segment_name_text(std::uint32_t packed) {
  std::string id(4, ' ');
  for (std::size_t k = 0; k < 4; ++k) id[3 - k] = static_cast<char>(packed >> (8 * k) & 0xff);
  return id;
}

// Notes the segment id of an accepted record in the segment just entered or continued.
void note_segment_name(ReadState& state, std::uint32_t id, bool new_segment) {
  if (new_segment) {
    state.segnames.clear();
    state.segnames.insert(id);
  } else if (id != state.segname && state.segnames.insert(id).second) {
    // With one id seen so far in this segment, it is that of the last record.
    if (state.segnames.size() == 2)
      state.shared.push_back({state.segid, {segment_name_text(state.segname), segment_name_text(id)}});
    else
      state.shared.back().ids.push_back(segment_name_text(id));
  }
  state.segname = id;
}

bool is_hydrogen(std::string_view atom) {
  if (atom.empty()) return false;
  if (atom[0] == 'H') return true;
  return is_digit(atom[0]) && atom.size() > 1 && atom[1] == 'H';
}

}  // namespace

bool read_line(std::string_view line, ReadState& state, std::vector<Residue>& res, std::string* bad_field) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view code, atom;
  record_tokens(line, code, atom);
  if (code.substr(0, 4) != "ATOM" || is_hydrogen(atom)) return true;

  // Fields end where the next one starts, so that a number filling its field
  // is never read together with its neighbour.
  const std::int32_t resnum = parse_decimal_int(columns(line, 23, 5));
  const int segchar = line.size() >= 73 ? static_cast<unsigned char>(line[72]) : ' ';
  Coor3f c;
  if (!coordinate(columns(line, 28, 11), c.x, bad_field) || !coordinate(columns(line, 39, 8), c.y, bad_field) ||
      !coordinate(columns(line, 47, 8), c.z, bad_field))
    return false;

  const bool new_segment = segchar != state.currseg;
  if (new_segment) ++state.segid;
  note_segment_name(state, segment_name(line), new_segment);
  if (resnum != state.currnr) {
    Residue r;
    r.nr = static_cast<std::int32_t>(std::int64_t{resnum} + 10000);
    r.seg = state.segid;
    res.push_back(std::move(r));
  }
  Residue& last = res.back();
  last.coor.push_back(c);
  last.atom.emplace_back(atom.substr(0, 4));
  state.currnr = last.nr;
  state.currseg = segchar;
  return true;
}

bool read_pdb(std::FILE* f, std::vector<Residue>& res, BadCoordinate* bad, std::vector<SharedSegment>* shared) {
  char buf[2000];
  ReadState state;
  long long line = 1;  // a line longer than the buffer comes in several pieces
  std::string field;
  while (std::fgets(buf, sizeof buf, f)) {
    const std::string_view piece(buf);
    if (!read_line(piece, state, res, &field)) {
      if (bad) *bad = {line, field};
      return false;
    }
    if (!piece.empty() && piece.back() == '\n') ++line;
  }
  if (bad) *bad = {};
  if (shared) *shared = std::move(state.shared);
  return !std::ferror(f);
}

bool seg_sorter(const Residue& a, const Residue& b) { return a.seg < b.seg; }

void sort_by_segment(std::vector<Residue>& res) { std::stable_sort(res.begin(), res.end(), seg_sorter); }

void append_contact_line(std::string& out, const Residue& a, const Residue& b) {
  char line[64];
  char* p = line;
  char* end = line + sizeof line;
  for (std::int32_t v : {a.nr, a.seg, b.nr, b.seg}) p = std::to_chars(p, end, v).ptr;
  *p++ = '\n';
  out.append(line, p);
}

namespace {

// Cell keys to cell numbers: open addressing with linear probing, for the
// 27 look-ups per atom. Keys are never 0, which marks a free slot.
class CellTable {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  void reserve(std::size_t cells) {
    std::size_t cap = 16;
    while (cap < 2 * cells) cap *= 2;
    keys_.assign(cap, 0);
    values_.assign(cap, kNone);
    shift_ = 64 - std::countr_zero(cap);
  }

  void insert(std::uint64_t key, std::uint32_t value) {
    std::size_t i = slot(key);
    while (keys_[i] != 0) i = (i + 1) & (keys_.size() - 1);
    keys_[i] = key;
    values_[i] = value;
  }

  std::uint32_t find(std::uint64_t key) const {
    for (std::size_t i = slot(key);; i = (i + 1) & (keys_.size() - 1)) {
      if (keys_[i] == key) return values_[i];
      if (keys_[i] == 0) return kNone;
    }
  }

 private:
  std::size_t slot(std::uint64_t key) const { return (key * 0x9E3779B97F4A7C15ull) >> shift_; }

  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> values_;
  int shift_ = 60;
};

// Atoms of all entries in entry order, with a uniform grid of cubic cells of
// at least the cut-off, so that every pair within the cut-off lies in the same
// or in neighbouring cells.
class CellGrid {
 public:
  CellGrid(const std::vector<Residue>& res, float cutoff) {
    for (std::uint32_t e = 0; e < res.size(); ++e)
      for (std::uint32_t k = 0; k < res[e].coor.size(); ++k) atoms_.push_back({res[e].coor[k], e, k, res[e].seg});
    place(cutoff);
  }

  struct Atom {
    Coor3f c;
    std::uint32_t entry;
    std::uint32_t index;  // within its entry
    std::int32_t seg;
  };

  const std::vector<Atom>& atoms() const { return atoms_; }

  // Calls f(atom) for the atoms in the cell of `c` and its 26 neighbours,
  // passing over cells that hold no segment above `seg`.
  template <class F>
  void for_each_near(const Coor3f& c, std::int32_t seg, F&& f) const {
    std::int64_t cell[3];
    if (!cell_of(c, cell)) return;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          const std::uint32_t id = cells_.find(key(cell[0] + dx, cell[1] + dy, cell[2] + dz));
          if (id == CellTable::kNone || top_seg_[id] <= seg) continue;
          for (std::uint32_t s = start_[id]; s < start_[id + 1]; ++s) f(by_cell_[s]);
        }
  }

 private:
  static constexpr std::int64_t kCells = std::int64_t{1} << 20;  // per axis, at most

  static std::uint64_t key(std::int64_t x, std::int64_t y, std::int64_t z) {
    // Offset by one so that the neighbours of cell 0 have keys too.
    return (static_cast<std::uint64_t>(x + 1) << 42) | (static_cast<std::uint64_t>(y + 1) << 21) |
           static_cast<std::uint64_t>(z + 1);
  }

  // Atoms with an infinite coordinate are left out: their distance to any
  // atom is infinite or not a number, never below the cut-off.
  bool cell_of(const Coor3f& c, std::int64_t out[3]) const {
    const double v[3] = {c.x, c.y, c.z};
    for (int a = 0; a < 3; ++a) {
      if (!std::isfinite(v[a])) return false;
      out[a] = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor((v[a] - lo_[a]) / cell_)), 0, kCells);
    }
    return true;
  }

  void place(float cutoff) {
    double hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (int a = 0; a < 3; ++a) lo_[a] = INFINITY;
    for (const Atom& at : atoms_) {
      const double v[3] = {at.c.x, at.c.y, at.c.z};
      if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) continue;
      for (int a = 0; a < 3; ++a) lo_[a] = std::min(lo_[a], v[a]), hi[a] = std::max(hi[a], v[a]);
    }
    // The margin covers the rounding of the single-precision distance test;
    // a coarser grid for far-flung atoms only adds candidates.
    cell_ = double(cutoff) * 1.01 + 1e-6;
    for (int a = 0; a < 3; ++a)
      if (hi[a] > lo_[a]) cell_ = std::max(cell_, (hi[a] - lo_[a]) / double(kCells - 1));

    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
    keyed.reserve(atoms_.size());
    for (std::uint32_t i = 0; i < atoms_.size(); ++i) {
      std::int64_t cell[3];
      if (cell_of(atoms_[i].c, cell)) keyed.push_back({key(cell[0], cell[1], cell[2]), i});
    }
    std::sort(keyed.begin(), keyed.end());
    by_cell_.reserve(keyed.size());
    cells_.reserve(keyed.size());
    for (std::size_t s = 0; s < keyed.size(); ++s) {
      const Atom& at = atoms_[keyed[s].second];
      if (s == 0 || keyed[s].first != keyed[s - 1].first) {
        cells_.insert(keyed[s].first, static_cast<std::uint32_t>(start_.size()));
        start_.push_back(static_cast<std::uint32_t>(s));
        top_seg_.push_back(at.seg);
      }
      top_seg_.back() = std::max(top_seg_.back(), at.seg);
      by_cell_.push_back(at);
    }
    start_.push_back(static_cast<std::uint32_t>(keyed.size()));
  }

  std::vector<Atom> atoms_;
  double lo_[3] = {0, 0, 0};
  double cell_ = 1.0;
  std::vector<Atom> by_cell_;         // copies of the atoms, grouped by cell
  std::vector<std::uint32_t> start_;  // per cell, its first place in by_cell_
  std::vector<std::int32_t> top_seg_;  // per cell, its highest segment
  CellTable cells_;
};

struct Hit {
  std::uint32_t entry, a, b;
  bool operator<(const Hit& o) const {
    if (entry != o.entry) return entry < o.entry;
    if (a != o.a) return a < o.a;
    return b < o.b;
  }
};

}  // namespace

void list_contacts(const std::vector<Residue>& res, float cutoff,
                   const std::function<void(std::string_view)>& sink) {
  const float c2 = cutoff * cutoff;
  if (!(c2 > 0.0f)) return;  // no squared distance is below 0
  const CellGrid grid(res, cutoff);
  const auto& atoms = grid.atoms();
  std::vector<Hit> hits;
  std::string out;
  std::size_t first = 0;  // first atom of entry i in grid order
  for (std::uint32_t i = 0; i < res.size(); ++i) {
    const std::size_t n = res[i].coor.size();
    const std::int32_t seg = res[i].seg;
    hits.clear();
    for (std::size_t k = first; k < first + n; ++k) {
      const Coor3f& a = atoms[k].c;
      grid.for_each_near(a, seg, [&](const CellGrid::Atom& b) {
        if (b.entry <= i || b.seg == seg) return;
        const float dx = a.x - b.c.x, dy = a.y - b.c.y, dz = a.z - b.c.z;
        if (dx * dx + dy * dy + dz * dz < c2) hits.push_back({b.entry, atoms[k].index, b.index});
      });
    }
    first += n;
    std::sort(hits.begin(), hits.end());
    for (const Hit& h : hits) append_contact_line(out, res[i], res[h.entry]);
    if (out.size() > (1u << 16)) {
      sink(out);
      out.clear();
    }
  }
  if (!out.empty()) sink(out);
}

}  // namespace vorlane::ifacepairs
