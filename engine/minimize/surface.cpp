// SURFace: per-atom accessible or contact areas by planar sections. Atoms are
// sorted by the lower ends of their enlarged spheres so that each plane scans
// only from the first atom it can still cut up to the first atom above it.
// Each atom's partners (later atoms whose spheres can meet its own) are found
// once on a grid of columns, with the planar distance and direction of each
// pair, which no plane changes; a plane then tests only partners it cuts. The
// pairs of a plane are taken in the same order as over all pairs of its list,
// so the areas are those of the plain scan to the last bit.
#include "engine/minimize/surface.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/param.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr std::string_view PROMPT = "SURFAC>";
constexpr R8 PI = 3.141592653589793;
constexpr R8 TWOPI = 6.283185307179586;
// Arc slots of one circle; a count above them marks a circle that is covered
// in the current plane.
constexpr I8 MAXARC = 15;
constexpr I8 COVERED = 10000;
// The Lennard-Jones minimum distance times these gives sigma/2 or half the
// minimum distance.
constexpr R8 SIGMA_HALF = 0.44544935907016964;
constexpr R8 VDW_HALF = 0.5;

// What a plane needs of a pair (i, j), i before j in sorted order: with
// dx = x(j) - x(i), dy = y(j) - y(i), the squared planar distance, the
// distance and the direction atan2(dy, dx) from i to j.
struct Partner {
  I8 j = 0;
  R8 d2 = 0, d = 0, beta = 0;
};

// The partners of the atoms from the scan start up to the last atom a plane
// has reached, in atom order, each atom's list ascending. Lists are made when
// the scan first reaches their atom and dropped when the scan start passes
// it, so the store holds about one slab of atoms, not the whole structure.
class PartnerStore {
 public:
  void reset(I8 n) {
    pool_.clear();
    first_.assign(n + 1, 0);
    opened_ = base_ = 0;
  }
  I8 opened() const { return opened_; }
  // Appends the list of the next atom.
  template <class Fill>
  void open(Fill&& fill) {
    fill(pool_);
    first_[opened_ + 1] = base_ + static_cast<I8>(pool_.size());
    ++opened_;
  }
  // Forgets the lists of the atoms before `scan` once they fill half the store.
  void release_before(I8 scan) {
    const I8 dead = std::min(scan, opened_);
    const auto drop = static_cast<std::size_t>(first_[dead] - base_);
    if (2 * drop < pool_.size() || drop == 0) return;
    pool_.erase(pool_.begin(), pool_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ = first_[dead];
  }
  const Partner* begin(I8 a) const { return pool_.data() + (first_[a] - base_); }
  const Partner* end(I8 a) const { return pool_.data() + (first_[a + 1] - base_); }

 private:
  std::vector<Partner> pool_;
  std::vector<I8> first_;  // list of atom a: pool offsets [first_[a], first_[a + 1]) less base_
  I8 opened_ = 0, base_ = 0;
};

// What a plane reads and writes of an atom's circle, kept together because
// the pairs of a plane visit the circles in no order.
struct Circle {
  R8 rc = 0, rc2 = 0;  // radius and squared radius in the plane
  I8 count = 0;        // arcs in the list, or above MAXARC when covered
  I8 cut_by = 0;       // the number of the plane that last cut the atom
};

// One arc of a circle, in radians, start <= end.
struct Arc {
  R8 start = 0, end = 0;
};

// The section loop's state: every per-atom array in sorted order.
struct Sections {
  I8 n = 0;
  std::vector<R8> x, y, z, big, zlow, zhigh, area;
  std::vector<R8> floor;           // the least zlow from each atom on (ascending, unlike zlow's last bits)
  std::vector<I8> atom;            // selected-atom number (1-based)
  std::vector<Circle> circle;
  std::vector<Arc> arc;            // MAXARC arcs per circle
  PartnerStore partners;
  R8 half = 0, dz = 0, thresh = 0;
  SectionCounts counts;

  Arc* arcs(I8 c) { return &arc[c * MAXARC]; }
};

// Columns of the xy plane at least as wide as the largest sum of two enlarged
// radii, each holding its atoms in sorted order: the partners of an atom lie
// in its own column and the eight around it.
class Columns {
 public:
  explicit Columns(const Sections& s) {
    R8 reach = 0, lo[2] = {s.x[0], s.y[0]}, hi[2] = {s.x[0], s.y[0]};
    for (I8 k = 0; k < s.n; ++k) {
      reach = std::max(reach, 2 * s.big[k]);
      lo[0] = std::min(lo[0], s.x[k]), hi[0] = std::max(hi[0], s.x[k]);
      lo[1] = std::min(lo[1], s.y[k]), hi[1] = std::max(hi[1], s.y[k]);
    }
    // Wider still where the atoms spread so far that the columns would
    // outnumber them.
    R8 w = std::max(reach * (1.0 + SLACK), NO_REACH_WIDTH);
    const R8 span = std::max(hi[0] - lo[0], hi[1] - lo[1]);
    const R8 limit = std::max<R8>(64.0, 2.0 * static_cast<R8>(s.n));
    while ((span / w + 1) * (span / w + 1) > limit && span / w > 1.0) w *= 2.0;
    w_ = w;
    for (int k = 0; k < 2; ++k) lo_[k] = lo[k], n_[k] = column(hi[k], lo[k]) + 1;
    start_.assign(static_cast<std::size_t>(n_[0] * n_[1] + 1), 0);
    std::vector<I8> of(static_cast<std::size_t>(s.n));
    for (I8 k = 0; k < s.n; ++k) ++start_[(of[k] = index(s.x[k], s.y[k])) + 1];
    for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
    cursor_ = start_;
    atoms_.resize(static_cast<std::size_t>(s.n));
    std::vector<I8> fill(start_.begin(), start_.end() - 1);
    for (I8 k = 0; k < s.n; ++k) atoms_[fill[of[k]]++] = k;
  }

  // Every atom after a in the nine columns around it whose lower end lies
  // below a's upper end (and perhaps a few more). Atoms must be asked for in
  // ascending order.
  template <class Visit>
  void later(const Sections& s, I8 a, Visit&& visit) {
    const I8 cx = column(s.x[a], lo_[0]), cy = column(s.y[a], lo_[1]);
    for (I8 u = std::max<I8>(cx - 1, 0); u <= std::min(cx + 1, n_[0] - 1); ++u)
      for (I8 v = std::max<I8>(cy - 1, 0); v <= std::min(cy + 1, n_[1] - 1); ++v) {
        const I8 c = u * n_[1] + v;
        I8& from = cursor_[c];
        while (from < start_[c + 1] && atoms_[from] <= a) ++from;
        for (I8 t = from; t < start_[c + 1] && s.floor[atoms_[t]] < s.zhigh[a]; ++t) visit(atoms_[t]);
      }
  }

 private:
  I8 column(R8 v, R8 lo) const {
    const R8 f = std::floor((v - lo) / w_);
    return std::isfinite(f) ? static_cast<I8>(std::max(f, 0.0)) : 0;  // a coordinate that is no number: column 0
  }
  I8 index(R8 x, R8 y) const {
    return std::min(column(x, lo_[0]), n_[0] - 1) * n_[1] + std::min(column(y, lo_[1]), n_[1] - 1);
  }
  // Columns are this much (relative) wider than the reach: far above the
  // rounding of the binning, so two partners are never two columns apart.
  static constexpr R8 SLACK = 1e-9;
  // The width when no sphere has a size (no atom has a partner then).
  static constexpr R8 NO_REACH_WIDTH = 1e-6;

  R8 lo_[2] = {0, 0};
  R8 w_ = 1;
  I8 n_[2] = {0, 0};
  std::vector<I8> start_, cursor_, atoms_;
};

// The partners of atom a: later atoms whose z-ranges overlap a's and whose
// planar distance is below the sum of the enlarged radii. No circle's radius
// exceeds its sphere's, so no other pair can meet in any plane.
void open_partners(Sections& s, Columns& cols, I8 a) {
  s.partners.open([&](std::vector<Partner>& out) {
    const std::size_t first = out.size();
    cols.later(s, a, [&](I8 j) {
      if (!(s.zlow[j] < s.zhigh[a] && s.zlow[a] < s.zhigh[j])) return;
      const R8 dx = s.x[j] - s.x[a], dy = s.y[j] - s.y[a];
      const R8 d2 = dx * dx + dy * dy, d = std::sqrt(d2);
      if (d < s.big[a] + s.big[j]) out.push_back({j, d2, d, std::atan2(dy, dx)});
    });
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
              [](const Partner& p, const Partner& q) { return p.j < q.j; });
  });
}

// One circle's arcs in ascending order of their starts.
struct SortedArcs {
  Arc arc[MAXARC];
  I8 m = 0;
};

// Batcher's odd-even merge sort of NETWORK_SIZE keys as a list of
// compare-exchanges: a fixed sequence without data-dependent branches.
constexpr int NETWORK_SIZE = 16;
static_assert(MAXARC <= NETWORK_SIZE);
constexpr auto NETWORK = [] {
  std::array<std::array<std::uint8_t, 2>, 63> out{};  // 63 exchanges for 16 keys
  std::size_t n = 0;
  for (int p = 1; p < NETWORK_SIZE; p <<= 1)
    for (int k = p; k >= 1; k >>= 1)
      for (int j = k % p; j + k < NETWORK_SIZE; j += 2 * k)
        for (int i = 0; i < std::min(k, NETWORK_SIZE - j - k); ++i)
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
            out[n++] = {static_cast<std::uint8_t>(i + j), static_cast<std::uint8_t>(i + j + k)};
  if (n != out.size()) throw "the network has another size";  // stops the compile
  return out;
}();
// Up to this many arcs an insertion sort is cheaper than the whole network.
constexpr I8 INSERTION_MAX = 6;

// Arcs of equal start may come out in any order: the sweeps below give the
// same lengths and merged arcs either way.
void sort_arcs(Sections& s, I8 c, SortedArcs& out) {
  const Arc* in = s.arcs(c);
  out.m = s.circle[c].count;
  if (out.m <= INSERTION_MAX) {
    for (I8 k = 0; k < out.m; ++k) {
      const Arc a = in[k];
      I8 p = k;
      for (; p > 0 && a.start < out.arc[p - 1].start; --p) out.arc[p] = out.arc[p - 1];
      out.arc[p] = a;
    }
    return;
  }
  // The slots beyond the arcs sort last; the keys only steer the order, the
  // arcs are then gathered whole.
  R8 key[NETWORK_SIZE];
  std::uint8_t at[NETWORK_SIZE];
  for (int k = 0; k < NETWORK_SIZE; ++k) {
    key[k] = k < out.m ? in[k].start : std::numeric_limits<R8>::infinity();
    at[k] = static_cast<std::uint8_t>(k);
  }
#pragma GCC unroll 64
  for (const auto& [i, j] : NETWORK) {
    // the exchange of the two slots' arcs as a mask, not a branch
    const auto swap = static_cast<std::uint8_t>((at[i] ^ at[j]) & (0 - static_cast<unsigned>(key[j] < key[i])));
    at[i] ^= swap;
    at[j] ^= swap;
    const R8 ki = key[i], kj = key[j];
    key[i] = std::min(ki, kj);
    key[j] = std::max(ki, kj);
  }
  for (I8 k = 0; k < out.m; ++k) out.arc[k] = in[at[k]];
}

// Length of the circle's circumference (in radians) that no arc covers; the
// arcs are left sorted in `arcs`.
R8 exposed(Sections& s, I8 c, SortedArcs& arcs) {
  if (s.circle[c].count == 0) return TWOPI;
  sort_arcs(s, c, arcs);
  // Without branches: a gap adds a - last > 0, an overlap adds nothing (at
  // most a zero of either sign, which the final sum does not see); every arc
  // ends at or after its start, so a gap's end is max(last, b) as well.
  R8 h = arcs.arc[0].start, last = arcs.arc[0].end;
  for (I8 k = 1; k < arcs.m; ++k) {
    h += std::max(arcs.arc[k].start - last, 0.0);
    last = std::max(last, arcs.arc[k].end);
  }
  return h + TWOPI - last;
}

// The exposed part of the slab of thickness dz around plane h.
R8 contribution(Sections& s, I8 c, R8 h, SortedArcs& arcs) {
  const R8 band = std::min(s.big[c] - std::abs(s.z[c] - h), s.half) + s.half;
  return band * s.big[c] * exposed(s, c, arcs);
}

// A full arc list before another arc joins: a circle that shows almost
// nothing is dropped from the plane (its little area kept); otherwise its
// arcs are merged into disjoint ones.
void compress(Sections& s, I8 c, R8 h) {
  SortedArcs arcs;
  const R8 part = contribution(s, c, h, arcs);
  s.area[c] += part;
  if (part <= s.thresh) {
    s.circle[c].count = COVERED;
    ++s.counts.dropped;
    return;
  }
  s.area[c] -= part;
  // The merged arcs go straight back into the circle's slots; the sorted
  // copy is what is read.
  Arc* out = s.arcs(c);
  I8 k = 0;
  out[0] = arcs.arc[0];
  for (I8 a = 1; a < arcs.m; ++a) {
    const Arc next = arcs.arc[a];
    if (next.start <= out[k].end) {
      out[k].end = std::max(out[k].end, next.end);
      continue;
    }
    if (k + 1 == MAXARC - 2) {
      outln("0ERROR IN SURFA1 - ATOM " + fI(s.atom[c], 5) + " HAS MORE THAN " + fI(MAXARC, 3) + " CONTACTS");
      die();
    }
    out[++k] = next;
  }
  s.circle[c].count = k + 1;
  ++s.counts.compressed;
}

// yes when c holds, else no, without a branch: which way the tests of an
// arc go depends on the geometry of each pair, and a branch would be
// mispredicted about every other time.
R8 pick(bool c, R8 yes, R8 no) {
  const R8 v[2] = {no, yes};
  return v[static_cast<int>(c)];
}

// Adds to circle c the arc that the other circle of its pair covers: its
// half-angle has the cosine num / (rc(c) 2d), and it is centred on beta, the
// direction from c to the other circle. The ends are brought into [0, 2 pi];
// the caller has made room (the count's last slot, at most the 14th).
// Inlined, as meet below: the call cost more than the arithmetic.
[[gnu::always_inline]] inline void calarc(Sections& s, I8 c, R8 num, R8 twod, R8 beta) {
  // Nearly touching or nearly nested circles can push the cosine just past 1.
  const R8 alpha = std::acos(std::min(std::max(num / (s.circle[c].rc * twod), -1.0), 1.0));
  // Adding 2 pi, -2 pi or 0 gives the same values as the tests one by one,
  // but for the sign of a zero, which no sum sees.
  R8 a = beta - alpha;
  a += pick(a < 0, TWOPI, 0.0);
  R8 b = beta + alpha;
  b += pick(b < 0, TWOPI, 0.0) - pick(b > TWOPI, TWOPI, 0.0);
  // An arc through angle 0 is [a, 2 pi] and [0, b]; the second slot is
  // written either way and counted only then.
  const bool wrap = b < a;
  const I8 m = s.circle[c].count;
  Arc* list = s.arcs(c);
  list[m - 1] = {a, pick(wrap, TWOPI, b)};
  list[m] = {0.0, b};
  s.circle[c].count = m + static_cast<I8>(wrap);
}

// Makes room for one more arc of circle c (compressing a full list first).
void raise(Sections& s, I8 c, R8 h) {
  if (s.circle[c].count == MAXARC - 1 || s.circle[c].count == MAXARC) compress(s, c, h);
  ++s.circle[c].count;
}

// The circles of the pair (i, j) in plane h, which meet: the arc each covers
// of the other, or the inner one covered.
[[gnu::always_inline]] inline void meet(Sections& s, I8 i, const Partner& p, R8 h) {
  const I8 j = p.j;
  raise(s, i, h);
  raise(s, j, h);
  if (p.d > std::abs(s.circle[j].rc - s.circle[i].rc)) {
    // The circles cross: i covers an arc of j around the direction from j to
    // i, j one of i around the direction from i to j.
    const R8 drad2 = s.circle[j].rc2 - s.circle[i].rc2, twod = 2 * p.d;
    if (s.circle[j].count <= MAXARC) calarc(s, j, drad2 + p.d2, twod, p.beta + PI);
    if (s.circle[i].count <= MAXARC) calarc(s, i, -drad2 + p.d2, twod, p.beta);
  } else if (s.circle[j].rc - s.circle[i].rc > 0) {
    s.circle[i].count = COVERED;
    --s.circle[j].count;
  } else {
    s.circle[j].count = COVERED;
    --s.circle[i].count;
  }
}

// The same pair from the coordinates, rejected first on |dx|, then on |dy|,
// before any square root: what the partner lists replace.
void pair_plain(Sections& s, I8 i, I8 j, R8 h) {
  const R8 dx = s.x[j] - s.x[i];
  const R8 rsum = s.circle[i].rc + s.circle[j].rc;
  if (std::abs(dx) >= rsum) return;
  const R8 dy = s.y[j] - s.y[i];
  if (std::abs(dy) >= rsum) return;
  const R8 d2 = dx * dx + dy * dy, d = std::sqrt(d2);
  if (d >= rsum) return;
  meet(s, i, {j, d2, d, std::atan2(dy, dx)}, h);
}

// Sorted copies of the spheres, shifted so that the lowest sphere touches 0.
void prepare(Sections& s, I8 n, const R8* x, const R8* y, const R8* z, const R8* r, R8 rh2o,
             std::vector<I8>& pos) {
  std::vector<R8> low(n);
  for (I8 i = 0; i < n; ++i) low[i] = z[i] - r[i];
  std::vector<I8> tag(n);
  sortag(low.data(), n, tag.data());
  s.n = n;
  for (auto* v : {&s.x, &s.y, &s.z, &s.big, &s.zlow, &s.zhigh, &s.area, &s.floor}) v->assign(n, 0.0);
  s.atom.assign(n, 0);
  s.circle.assign(n, {});
  s.arc.assign(n * MAXARC, {});
  s.partners.reset(n);
  pos.assign(n, 0);
  const R8 shift = rh2o - low[0];
  for (I8 k = 0; k < n; ++k) {
    const I8 i = tag[k];
    pos[i] = k;
    s.atom[k] = i + 1;
    s.x[k] = x[i];
    s.y[k] = y[i];
    s.z[k] = z[i] + shift;
    s.big[k] = r[i] + rh2o;
    s.zlow[k] = s.z[k] - s.big[k];
    s.zhigh[k] = s.z[k] + s.big[k];
  }
  R8 least = s.zlow[n - 1];
  for (I8 k = n - 1; k >= 0; --k) s.floor[k] = least = std::min(least, s.zlow[k]);
}

// The circles that plane number `k` at height h cuts, in sorted order; moves
// the scan start past the atoms that the next plane cannot cut. Returns the
// atom that stopped the scan (n when none did).
I8 cut(Sections& s, R8 h, I8 k, I8& scan, std::vector<I8>& list) {
  list.clear();
  bool moving = true;
  for (I8 a = scan; a < s.n; ++a) {
    if (h < s.zhigh[a]) {
      if (h <= s.zlow[a]) return a;
      list.push_back(a);
      s.circle[a].cut_by = k;
      s.circle[a].count = 0;
      const R8 dza = h - s.z[a];
      s.circle[a].rc2 = s.big[a] * s.big[a] - dza * dza;
      s.circle[a].rc = std::sqrt(s.circle[a].rc2);
    }
    if (moving) {
      if (s.zhigh[a] <= h + s.dz) scan = a + 1;
      else moving = false;
    }
  }
  return s.n;
}

// The partners of a that plane k cuts and whose circles meet a's, in
// partner order. Which circles meet depends only on the radii of this plane,
// which the pairs do not change, so they are picked first without branches,
// a batch at a time, and then taken in the same order.
void meet_partners(Sections& s, I8 a, R8 h, I8 k, I8 stop) {
  constexpr int BATCH = 64;
  const Partner* p = s.partners.begin(a);
  const Partner* const e = s.partners.end(a);
  const R8 rca = s.circle[a].rc;
  while (p != e && p->j < stop) {
    const Partner* hit[BATCH];
    int nh = 0;
    for (const Partner* q = p + std::min<std::ptrdiff_t>(BATCH, e - p); p != q && p->j < stop; ++p) {
      hit[nh] = p;
      // Both tests without a branch: a mispredicted one costs more than the test.
      nh += static_cast<int>(s.circle[p->j].cut_by == k) & static_cast<int>(!(p->d >= rca + s.circle[p->j].rc));
    }
    for (int t = 0; t < nh; ++t) meet(s, a, *hit[t], h);
  }
}

// One plane: the circles it cuts, their covered arcs, their exposed areas.
// Slots of an arc list at and above its count are never read, so the cut
// need not clear them.
void plane(Sections& s, Columns* cols, R8 h, I8 k, I8& scan, std::vector<I8>& list) {
  const I8 from = scan;
  const I8 stop = cut(s, h, k, scan, list);
  if (cols) {
    s.partners.release_before(from);
    while (s.partners.opened() < stop) open_partners(s, *cols, s.partners.opened());
    for (I8 a : list) meet_partners(s, a, h, k, stop);
  } else {
    const std::size_t m = list.size();
    for (std::size_t a = 0; a < m; ++a)
      for (std::size_t b = a + 1; b < m; ++b) pair_plain(s, list[a], list[b], h);
  }
  SortedArcs arcs;
  for (I8 c : list)
    if (s.circle[c].count <= MAXARC) s.area[c] += contribution(s, c, h, arcs);
}

// Unset coordinates are not positions, nor is an infinite one (which the
// unset test lets through below): such atoms are left out of the
// computation (area 0, shielding nothing). Returns how many were left out.
I8 drop_unset(I8* flags) {
  I8 dropped = 0;
  const auto placed = [](I8 i) {
    return initia(i, coord.X, coord.Y, coord.Z) && std::isfinite(coord.X[i]) && std::isfinite(coord.Y[i]) &&
           std::isfinite(coord.Z[i]);
  };
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    if (flags[i - 1] == 1 && !placed(i)) {
      flags[i - 1] = 0;
      ++dropped;
    }
  return dropped;
}

R8 radius(I8 atom, bool sigma) {
  const I8 c = imtf.CHEMIDX[atom];
  if (c < 1 || c > MAXCN) return 0.0;
  return para.LJRMIN[ljx(c, c)] * (sigma ? SIGMA_HALF : VDW_HALF);
}

struct Settings {
  bool contact = false;
  Name4 radius;
  R8 rh2o = 1.6;
  R8 accuracy = 0.05;
};

void read_block(I8* flags, I8& nsel, Settings& o) {
  run_bare_block(PROMPT, [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-surface");
    } else if (wd4("SELE")) {
      selcta(flags, nsel, coord.X, coord.Y, coord.Z, true);
    } else if (wd4("MODE")) {
      Name4 w;
      nexta4("MODE=", w);
      if (w.view() == "CONT") o.contact = true;
      else if (w.view() == "ACCE") o.contact = false;
      else dsperr("SURFAC", "unknown value for MODE.");
    } else if (wd4("RADI")) {
      nexta4("RADIus", o.radius);
      if (o.radius.view() != "VDW " && o.radius.view() != "SIGM") dsperr("SURFAC", "unknown value for RADIus.");
    } else if (wd4("RH2O")) {
      nextf("RH2O=", o.rh2o);
    } else if (wd4("ACCU")) {
      R8 v = o.accuracy;
      nextf("ACCUracy=", v);
      // No spacing at 0 or below: no planes, or an endless stack of them.
      if (lcomnd.qerror) return true;
      if (v > 0) o.accuracy = v;
      else dsperr("SURFAC", "ACCUracy must be above 0.");
    } else {
      return false;
    }
    return true;
  });
}

// The time grows as 1 / spacing: below this a protein takes minutes to hours,
// and the printed areas gain nothing.
constexpr R8 MIN_SPACING = 1e-3;

// A spacing below the limit, or not above 0 (a negative probe), is reported
// and nothing is computed.
bool spacing_allowed(R8 dz) {
  if (dz >= MIN_SPACING) return true;
  std::string v = fES(dz, 10, 3);
  v.erase(0, v.find_first_not_of(' '));
  dsperr("SURFAC", "ACCUracy gives a Z-grid of " + v + " A, below 0.001 A.");
  return false;
}

void print_counts(const Settings& o, const SectionCounts& c) {
  if (!wrn_above(4)) return;
  outln(o.contact ? " SURFAC: CONTact area" : " SURFAC: ACCEssible surface area");
  outln(ffmt("(A,F5.2,A,F6.2,/,A,F6.2,A,I5,/,A,I6,A,I6)",
             {std::string_view(" SURFAC: ACCUracy="), o.accuracy, std::string_view(" RH2O="), o.rh2o,
              std::string_view("         Z-grid="), c.spacing, std::string_view(" number-of-Z-sections="), c.planes,
              std::string_view("         measures-of-arc="), c.dropped, std::string_view(" and"), c.compressed}));
}

}  // namespace

void sortag(R8* v, I8 n, I8* tag) {
  for (I8 i = 0; i < n; ++i) tag[i] = i;
  const auto swap = [&](I8 a, I8 b) {
    std::swap(v[a], v[b]);
    std::swap(tag[a], tag[b]);
  };
  std::vector<std::pair<I8, I8>> pending;
  I8 lo = 0, hi = n - 1;
  for (;;) {
    while (hi > lo) {
      const I8 mid = lo + (hi - lo) / 2;
      if (v[mid] < v[lo]) swap(lo, mid);
      if (v[hi] < v[lo]) swap(lo, hi);
      if (v[hi] < v[mid]) swap(mid, hi);
      if (hi - lo < 3) break;  // three or fewer values: ordered now
      const R8 p = v[mid];
      I8 i = lo, j = hi;
      while (i <= j) {
        while (v[i] < p) ++i;
        while (p < v[j]) --j;
        if (i <= j) swap(i++, j--);
      }
      // The larger part waits; the smaller is sorted first.
      if (j - lo < hi - i) {
        pending.emplace_back(i, hi);
        hi = j;
      } else {
        pending.emplace_back(lo, j);
        lo = i;
      }
    }
    if (pending.empty()) return;
    std::tie(lo, hi) = pending.back();
    pending.pop_back();
  }
}

void skip_planes(R8& h, I8& k, I8 last, R8 dz, R8 below) {
  I8 left = last - k;
  h = add_repeated_below(h, dz, left, below);
  k = last - left;
}

namespace {

// Half the distance between planes: the probe and the smallest radius (n >= 1)
// times the accuracy.
R8 half_spacing(I8 n, const R8* r, R8 accuracy, R8 rh2o) {
  const R8 rmin = std::min(*std::min_element(r, r + n), 10000.0);
  return (rh2o + rmin) * accuracy;
}

// A plane below both ends of the atom the scan starts from stops at that
// atom: it cuts nothing and moves the scan start nowhere. Planes below the
// returned height are such planes (none when an end is no number).
R8 quiet_below(const Sections& s, I8 a) {
  const R8 lo = s.zlow[a], hi = s.zhigh[a];
  if (std::isnan(lo) || std::isnan(hi)) return std::numeric_limits<R8>::quiet_NaN();
  return std::min(lo, hi);
}

// The section run, through the partner lists over the planes that can cut
// an atom, or over all pairs of each plane's list in every plane.
SectionCounts sections(I8 n, const R8* x, const R8* y, const R8* z, const R8* r, R8 accuracy, R8 rh2o, R8* area,
                       bool contact, bool all_pairs) {
  if (n < 1) return {};
  Sections s;
  std::vector<I8> pos;
  prepare(s, n, x, y, z, r, rh2o, pos);
  R8 top = 0.0;
  for (I8 k = 0; k < n; ++k) top = std::max(top, s.zhigh[k]);
  s.half = half_spacing(n, r, accuracy, rh2o);
  s.dz = 2 * s.half;
  s.thresh = 0.01 * s.dz;
  const R8 ratio = top / s.dz;
  // A spacing so fine that the count leaves the integers would not end either.
  s.counts.planes = ratio >= 1 ? static_cast<I8>(std::min(ratio, 9.0e18)) : 0;
  s.counts.spacing = s.dz;
  Columns cols(s);
  std::vector<I8> list;
  I8 scan = 0, k = 0;
  R8 h = 0.0;
  while (k < s.counts.planes) {
    if (!all_pairs) {
      if (scan == s.n) break;
      skip_planes(h, k, s.counts.planes, s.dz, quiet_below(s, scan));
      if (k == s.counts.planes) break;
    }
    h += s.dz;
    ++k;
    plane(s, all_pairs ? nullptr : &cols, h, k, scan, list);
  }
  for (I8 i = 0; i < n; ++i) {
    const I8 k = pos[i];
    R8 a = s.area[k];
    if (contact) a = s.big[k] > 0 ? a * (r[i] / s.big[k]) * (r[i] / s.big[k]) : 0.0;
    area[i] = a;
  }
  return s.counts;
}

}  // namespace

SectionCounts surfa2(I8 n, const R8* x, const R8* y, const R8* z, const R8* r, R8 accuracy, R8 rh2o, R8* area,
                     bool contact) {
  return sections(n, x, y, z, r, accuracy, rh2o, area, contact, false);
}

SectionCounts surfa2_all_pairs(I8 n, const R8* x, const R8* y, const R8* z, const R8* r, R8 accuracy, R8 rh2o,
                               R8* area, bool contact) {
  return sections(n, x, y, z, r, accuracy, rh2o, area, contact, true);
}

void surfa1(I8* flags, R8* radii, R8* x, R8* y, R8* z) {
  const I8 natom = imtf.NATOM;
  std::fill(flags, flags + natom, I8{1});
  I8 nsel = natom;
  Settings o;
  o.radius.set("SIGM");
  read_block(flags, nsel, o);
  if (nsel < 1) return;
  if (lbnd.QLJUPD) {
    lbnd.QLJUPD = 0;
    nbupda();
  }
  if (const I8 unset = drop_unset(flags); unset > 0)
    outln(" %SURFAC-WRN: " + std::to_string(unset) + " selected atoms with unset coordinates left out (area 0)");
  const bool sigma = o.radius.view() == "SIGM";
  I8 n = 0;
  for (I8 i = 1; i <= natom; ++i) {
    if (flags[i - 1] != 1) continue;
    x[n] = coord.X[i];
    y[n] = coord.Y[i];
    z[n] = coord.Z[i];
    radii[n] = radius(i, sigma);
    ++n;
  }
  if (n > 0 && !spacing_allowed(2 * half_spacing(n, radii, o.accuracy, o.rh2o))) return;
  if (wrn_above(4))
    outln(sigma ? " SURFAC: half the sigma value being used for atomic radii."
                : " SURFAC: half the vdw value being used for atomic radii.");
  std::vector<R8> area(std::max<I8>(n, 1), 0.0);
  if (n > 0) print_counts(o, surfa2(n, x, y, z, radii, o.accuracy, o.rh2o, area.data(), o.contact));
  I8 k = 0;
  for (I8 i = 1; i <= natom; ++i) cnstd.RMSD[i] = flags[i - 1] == 1 ? area[k++] : 0.0;
}

void surfac() {
  const I8 n = std::max<I8>(imtf.NATOM, 1);
  I8 flags = allhp(integ4(n));
  I8 radii = allhp(ireal8(n));
  I8 x = allhp(ireal8(n)), y = allhp(ireal8(n)), z = allhp(ireal8(n));
  surfa1(hp<I8>(flags), hp<R8>(radii), hp<R8>(x), hp<R8>(y), hp<R8>(z));
  frehp(z, ireal8(n));
  frehp(y, ireal8(n));
  frehp(x, ireal8(n));
  frehp(radii, ireal8(n));
  frehp(flags, integ4(n));
}

}  // namespace qvx
