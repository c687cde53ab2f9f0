#include "engine/xray/maps/map_ft.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/fft.hpp"
#include "engine/xray/core/fft3r.hpp"
#include "engine/xray/core/fft_params.hpp"

namespace qvx {

namespace {

constexpr R8 TWOPI = 6.2831853071796;

// x reduced to 0 .. n-1; indices within one axis length of the range are
// the common case and need no division.
I8 modn(I8 x, I8 n) {
  if (x >= 0 && x < n) return x;
  if (x < 0 && x >= -n) return x + n;
  const I8 r = x % n;
  return r < 0 ? r + n : r;
}
// The mirror (n - u) mod n of a reduced index u, without the division.
I8 mirror(I8 u, I8 n) { return u == 0 ? 0 : n - u; }
bool self_mirror(I8 u, I8 n) { return (u == 0) | (2 * u == n); }

// Of a Friedel pair on a box p x q x s, the position that a half box holds;
// the other one stands for its conjugate. Either comes as often as the
// other, so the test is formed whole, without branches to mispredict.
bool held(I8 u, I8 v, I8 w, I8 p, I8 q, I8 s) {
  const bool w_low = w <= s / 2, w_free = !self_mirror(w, s);
  const bool v_low = v <= q / 2, v_free = !self_mirror(v, q);
  const bool u_low = u <= p / 2;
  return w_low & (w_free | (v_low & (v_free | u_low)));
}

// z, or its conjugate when conj is set, chosen without a branch: the sign
// bit of the imaginary part flips as negation flips it.
C8 conj_if(C8 z, bool conj) {
  const std::uint64_t flip = static_cast<std::uint64_t>(conj) << 63;
  return C8(z.real(), std::bit_cast<R8>(std::bit_cast<std::uint64_t>(z.imag()) ^ flip));
}

// A work array on the heap for one transform; words gives its heap size.
template <class T, I8 (*words)(I8)>
class HeapArray {
 public:
  explicit HeapArray(I8 n) : n_(std::max<I8>(n, 1)), p_(allhp(words(n_))) {}
  ~HeapArray() { frehp(p_, words(n_)); }
  HeapArray(const HeapArray&) = delete;
  HeapArray& operator=(const HeapArray&) = delete;
  T* data() const { return hp<T>(p_); }

 private:
  I8 n_, p_;
};
using HeapComplex = HeapArray<C8, icplx8>;
using HeapInts = HeapArray<I8, integ4>;

// The database fields every transform reads.
struct Setup {
  I8 n[3], m[3], f[3], lo[3], hi[3];
  I8 refl;
  const I8 *h, *k, *l, *mask;
  bool hermitian;
  R8 volume;
  I8 brick(I8 a, I8 b, I8 c) const {
    const I8 na = hi[0] - lo[0] + 1, nb = hi[1] - lo[1] + 1;
    return (a - lo[0]) + (b - lo[1]) * na + (c - lo[2]) * na * nb;
  }
};

Setup setup() {
  Setup s{};
  const I8 grid[3] = {ixcryst.NA, ixcryst.NB, ixcryst.NC};
  for (int i = 0; i < 3; ++i) {
    s.n[i] = grid[i];
    s.m[i] = ixcryst.sublattice[i];
    s.f[i] = ixcryst.fft_factor[i];
    s.lo[i] = ixcryst.brick_low[i];
    s.hi[i] = ixcryst.brick_high[i];
  }
  s.refl = ixcryst.refl_count;
  s.h = hp<I8>(ixcryst.refl_h_heap);
  s.k = hp<I8>(ixcryst.refl_k_heap);
  s.l = hp<I8>(ixcryst.refl_l_heap);
  s.mask = hp<I8>(ixcryst.asu_index_heap);
  s.hermitian = lxcryst.hermitian != 0;
  s.volume = dxcryst.cell_volume;
  return s;
}

// fn(a, b, c, brick index) at every point of the unit, c outermost, a innermost.
template <class Fn>
void each_unit_point(const Setup& s, Fn fn) {
  for (I8 c = s.lo[2]; c <= s.hi[2]; ++c)
    for (I8 b = s.lo[1]; b <= s.hi[1]; ++b)
      for (I8 a = s.lo[0]; a <= s.hi[0]; ++a) {
        const I8 k = s.brick(a, b, c);
        if (s.mask[k] != 0) fn(a, b, c, k);
      }
}

I8 byte_words(I8 n) { return (n + 7) / 8; }

// RHOMASK as one byte per brick point (a count of operators, at most 200),
// for the passes over the brick that every class of a split grid repeats.
class ByteMask : public HeapArray<std::uint8_t, byte_words> {
 public:
  explicit ByteMask(const Setup& s) : HeapArray(brick_points(s)) {
    std::uint8_t* b = data();
    for (I8 k = 0, n = brick_points(s); k < n; ++k) b[k] = static_cast<std::uint8_t>(s.mask[k]);
  }

 private:
  static I8 brick_points(const Setup& s) {
    return (s.hi[0] - s.lo[0] + 1) * (s.hi[1] - s.lo[1] + 1) * (s.hi[2] - s.lo[2] + 1);
  }
};

// Processor seconds of the three phases of a worker, printed when timing is on.
class Clock {
 public:
  void start() {
    if (timer.timer > 0) vcpu(t0_);
  }
  void stop(int phase) {
    if (timer.timer <= 0) return;
    R8 t = 0.0;
    vcpu(t);
    sum_[phase] += t - t0_;
  }
  void report(const char* who) const {
    if (timer.timer <= 0) return;
    const char* names[3] = {"transformation1=", "FFT=", "transformation2="};
    for (int i = 0; i < 3; ++i) outln(std::string(" ") + who + ": CPU-time:  " + names[i] + fF(sum_[i], 10, 4));
  }

 private:
  R8 t0_ = 0.0, sum_[3] = {};
};

// One timed transform of the box n[0] x n[1] x n[2], positive exponent. For
// Hermitian data the real/complex pair: half spectrum to packed real values
// toward the map, the other way toward reflections. Its status is fft3c's
// own report.
void transform(bool hermitian, bool to_map, const I8* n, C8* box, C8* row, Clock& clock) {
  clock.start();
  I8 ierr = 0;
  if (!hermitian)
    fft3c(n[0], n[1], n[0], n[1], n[2], box, ierr);
  else if (to_map)
    fft3cr2(n[0], n[1], n[0], n[1], n[2], box, row, ierr);
  else
    fft3rc2(n[0], n[1], n[0], n[1], n[2], box, row, ierr);
  clock.stop(1);
}

// The largest |h|, |k| or |l| of the list.
I8 largest_index(const Setup& s) {
  I8 m = 0;
  for (I8 i = 0; i < s.refl; ++i)
    m = std::max(m, std::max(std::max(std::abs(s.h[i]), std::abs(s.k[i])), std::abs(s.l[i])));
  return m;
}

// cos and sin of the angle phi, from the one library call that gives both:
// the compiler pairs cos and sin of one angle into it only where it sees
// both calls together, and every phase must come from the same routine.
C8 unit_turn(R8 phi) {
  R8 s = 0.0, c = 0.0;
  ::sincos(phi, &s, &c);
  return C8(c, s);
}

// cos and sin of an operator's phase, which depends on the integer p (the
// translation dotted with an index triple, in 24ths) alone: each is computed
// once per p, by the same expression, so the values are those of computing
// it for every reflection. Without room for every p it computes each time.
class PhaseTable {
 public:
  // bound: the largest |p| that can occur.
  explicit PhaseTable(I8 bound, I8 refl)
      : bound_(bound <= 4 * refl + 64 ? bound : -1), cs_(std::max<I8>(2 * bound_ + 1, 1)),
        have_(std::max<I8>(2 * bound_ + 1, 1)) {
    std::fill(have_.data(), have_.data() + 2 * bound_ + 1, I8{0});
  }
  template <class Angle>
  C8 at(I8 p, Angle angle) {
    if (p < -bound_ || p > bound_) return unit_turn(angle(p));
    C8& c = cs_.data()[p + bound_];
    I8& h = have_.data()[p + bound_];
    if (h == 0) c = unit_turn(angle(p)), h = 1;
    return c;
  }

 private:
  I8 bound_;
  HeapComplex cs_;
  HeapInts have_;
};

// Bound of |t . g| over the operators for index triples g with parts up to
// top (in absolute value) after the rotation rows given (or none).
I8 phase_bound(I8 top, bool rotated) {
  I8 bound = 0;
  for (I8 op = 0; op < ixcryst.sym_count; ++op) {
    I8 b = 0;
    for (int r = 0; r < 3; ++r) {
      I8 row = 1;
      if (rotated) {
        row = 0;
        for (int c = 0; c < 3; ++c) row += std::abs(ixcryst.sym_inverse_rot[op][r][c]);
      }
      b += std::abs(ixcryst.sym_op[op][r][3]) * row;
    }
    bound = std::max(bound, b * top);
  }
  return bound;
}

// The operator phase of the transforms toward the map: phi = p 2 pi / 24.
R8 forward_angle(I8 p) { return static_cast<R8>(p) * TWOPI / static_cast<R8>(SYMBASE); }

// Every reflection with a value, expanded by operator n (outer loop) with the
// image h' = M h and F' = F exp(2 pi i t.h' / 24) / V; put(j, h', F') for
// every image j (= op * reflections + i) that wanted(j) admits (F' is formed
// only for those).
template <class Wanted, class Put>
void expand(const Setup& s, const C8* values, PhaseTable& phases, Wanted wanted, Put put) {
  for (I8 op = 0, j = 0; op < ixcryst.sym_count; ++op) {
    const I8(&m)[3][3] = ixcryst.sym_inverse_rot[op];
    const I8(&t)[3][4] = ixcryst.sym_op[op];
    for (I8 i = 0; i < s.refl; ++i, ++j) {
      const C8 f = values[i];
      if (std::norm(f) <= 1e-20 || !wanted(j)) continue;
      const I8 h[3] = {s.h[i], s.k[i], s.l[i]};
      I8 hp3[3];
      for (int r = 0; r < 3; ++r) hp3[r] = m[r][0] * h[0] + m[r][1] * h[1] + m[r][2] * h[2];
      const C8 turn = phases.at(t[0][3] * hp3[0] + t[1][3] * hp3[1] + t[2][3] * hp3[2], forward_angle);
      put(j, hp3, f * turn / s.volume);
    }
  }
}

// fn(c, b, brick index of (lo[0], b, c)) for every brick row, c outermost.
template <class Fn>
void each_brick_row(const Setup& s, Fn fn) {
  for (I8 c = s.lo[2]; c <= s.hi[2]; ++c)
    for (I8 b = s.lo[1]; b <= s.hi[1]; ++b) fn(c, b, s.brick(s.lo[0], b, c));
}

// Unsplit grid: one box over the whole grid, half of it for Hermitian data.
void xdoft2(const Setup& s, R4* real, R4* imag, const C8* values, C8* box, C8* row) {
  Clock clock;
  const I8 na = s.n[0], nb = s.n[1], nc = s.n[2];
  const I8 planes = s.hermitian ? nc / 2 + 1 : nc;
  const auto at = [&](I8 u, I8 v, I8 w) { return u + na * (v + nb * w); };
  clock.start();
  std::fill(box, box + na * nb * planes, C8());
  PhaseTable phases(phase_bound(largest_index(s), true), s.refl);
  expand(s, values, phases, [](I8) { return true; }, [&](I8, const I8* h, C8 f) {
    const I8 u = modn(h[0], na), v = modn(h[1], nb), w = modn(h[2], nc);
    if (!s.hermitian || held(u, v, w, na, nb, nc))
      box[at(u, v, w)] = std::conj(f);
    else
      box[at(mirror(u, na), mirror(v, nb), mirror(w, nc))] = f;
  });
  clock.stop(0);
  transform(s.hermitian, true, s.n, box, row, clock);
  // The box holds conj rho: the imaginary part changes sign on the way out.
  // Along a row of the brick the box row is fixed; for Hermitian data the
  // packed value at w is the real (even w) or imaginary (odd w) part.
  clock.start();
  const I8 width = s.hi[0] - s.lo[0] + 1, u0 = modn(s.lo[0], na);
  each_brick_row(s, [&](I8 c, I8 b, I8 k0) {
    const I8 v = modn(b, nb), w = modn(c, nc);
    const R8* g = reinterpret_cast<const R8*>(box + at(0, v, s.hermitian ? w / 2 : w));
    const I8* mask = s.mask + k0;
    const I8 part = s.hermitian ? w % 2 : 0;
    for (I8 a = 0, u = u0; a < width; ++a, u = u + 1 == na ? 0 : u + 1) {
      if (mask[a] == 0) continue;
      real[k0 + a] = static_cast<R4>(g[2 * u + part]);
      if (!s.hermitian) imag[k0 + a] = static_cast<R4>(-g[2 * u + 1]);
    }
  });
  clock.stop(2);
  clock.report("XDOFT2");
}

C8 unit_phase(R8 turns) { return C8(std::cos(TWOPI * turns), std::sin(TWOPI * turns)); }

// The sublattice class (s1, s2, s3), numbered with s3 fastest, of a full-grid
// position.
I8 class_of(const Setup& s, I8 u, I8 v, I8 w) {
  return ((u % s.f[0]) * s.f[1] + v % s.f[1]) * s.f[2] + w % s.f[2];
}

// For every operator (outer) and reflection: the classes of the image and of
// its Friedel mate (Hermitian data), packed as high and low halves, -1 in
// the low half without mates and in both for a reflection without a value.
// Each class's pass then forms only the images that fall into it, in the
// same order.
void image_classes(const Setup& s, const C8* values, I8* code) {
  for (I8 op = 0, j = 0; op < ixcryst.sym_count; ++op) {
    const I8(&m)[3][3] = ixcryst.sym_inverse_rot[op];
    for (I8 i = 0; i < s.refl; ++i, ++j) {
      if (std::norm(values[i]) <= 1e-20) {
        code[j] = -1;
        continue;
      }
      const I8 h[3] = {s.h[i], s.k[i], s.l[i]};
      I8 g[3];
      for (int r = 0; r < 3; ++r) g[r] = modn(m[r][0] * h[0] + m[r][1] * h[1] + m[r][2] * h[2], s.n[r]);
      const I8 direct = class_of(s, g[0], g[1], g[2]);
      const I8 mate =
          s.hermitian ? class_of(s, mirror(g[0], s.n[0]), mirror(g[1], s.n[1]), mirror(g[2], s.n[2])) : -1;
      code[j] = static_cast<I8>(static_cast<std::uint64_t>(direct) << 32 | static_cast<std::uint32_t>(mate));
    }
  }
}
I8 direct_class(I8 code) { return code >> 32; }
I8 mate_class(I8 code) { return static_cast<std::int32_t>(code & 0xffffffff); }

// Split grid: one sublattice box per class (s1, s2, s3) of reciprocal
// residues; the twiddle exp(2 pi i s.x) puts each class back in phase.
void xdoft3(const Setup& s, R4* real, R4* imag, const C8* values, C8* box, C8* twiddle, C8* twiddle_b, I8* index,
            I8* code) {
  Clock clock;
  const I8 ma = s.m[0], mb = s.m[1], mc = s.m[2];
  const I8 fa = s.f[0], fb = s.f[1], fc = s.f[2];
  const auto at = [&](I8 u, I8 v, I8 w) { return u + ma * (v + mb * w); };
  clock.start();
  each_unit_point(s, [&](I8, I8, I8, I8 k) {
    real[k] = 0.0f;
    if (!s.hermitian) imag[k] = 0.0f;
  });
  image_classes(s, values, code);
  PhaseTable phases(phase_bound(largest_index(s), true), s.refl);
  const ByteMask unit(s);
  clock.stop(0);
  I8 cls = 0;
  for (I8 s1 = 0; s1 < fa; ++s1)
    for (I8 s2 = 0; s2 < fb; ++s2)
      for (I8 s3 = 0; s3 < fc; ++s3, ++cls) {
        const auto slot = [&](I8 u, I8 v, I8 w) { return at((u - s1) / fa, (v - s2) / fb, (w - s3) / fc); };
        clock.start();
        std::fill(box, box + ma * mb * mc, C8());
        expand(s, values, phases, [&](I8 j) {
          return direct_class(code[j]) == cls || mate_class(code[j]) == cls;
        }, [&](I8 j, const I8* h, C8 f) {
          const I8 u = modn(h[0], s.n[0]), v = modn(h[1], s.n[1]), w = modn(h[2], s.n[2]);
          const I8 c = code[j];
          if (direct_class(c) == cls) box[slot(u, v, w)] = std::conj(f);
          if (mate_class(c) == cls) box[slot(mirror(u, s.n[0]), mirror(v, s.n[1]), mirror(w, s.n[2]))] = f;
        });
        clock.stop(0);
        // Always a full complex box: a class holds no Friedel pair of its own.
        transform(false, true, s.m, box, nullptr, clock);
        clock.start();
        for (I8 a = s.lo[0]; a <= s.hi[0]; ++a) {
          twiddle[a - s.lo[0]] = unit_phase(static_cast<R8>(modn(s1 * a, s.n[0])) / static_cast<R8>(s.n[0]));
          index[a - s.lo[0]] = modn(a, ma);
        }
        for (I8 b = s.lo[1]; b <= s.hi[1]; ++b)
          twiddle_b[b - s.lo[1]] = unit_phase(static_cast<R8>(modn(s2 * b, s.n[1])) / static_cast<R8>(s.n[1]));
        I8 row_c = s.lo[2] - 1;
        C8 tc;
        each_brick_row(s, [&](I8 c, I8 b, I8 k0) {
          if (c != row_c) row_c = c, tc = unit_phase(static_cast<R8>(modn(s3 * c, s.n[2])) / static_cast<R8>(s.n[2]));
          const C8 tbc = tc * twiddle_b[b - s.lo[1]];
          const C8* plane = box + ma * (modn(b, mb) + mb * modn(c, mc));
          const std::uint8_t* mask = unit.data() + k0;
          for (I8 a = 0; a <= s.hi[0] - s.lo[0]; ++a) {
            if (mask[a] == 0) continue;
            const C8 g = twiddle[a] * tbc * plane[index[a]];
            real[k0 + a] = static_cast<R4>(static_cast<R8>(real[k0 + a]) + g.real());
            if (!s.hermitian) imag[k0 + a] = static_cast<R4>(static_cast<R8>(imag[k0 + a]) - g.imag());
          }
        });
        clock.stop(2);
      }
  clock.report("XDOFT");
}

// Brick representatives of the sublattice points s + j f (j = 0 .. m-1) of
// one axis: the index in lo .. lo + n - 1, or OUTSIDE beyond hi (a brick
// index may be negative).
constexpr I8 OUTSIDE = std::numeric_limits<I8>::min();
void representatives(I8 s, I8 f, I8 m, I8 n, I8 lo, I8 hi, I8* rep) {
  for (I8 j = 0; j < m; ++j) {
    const I8 g = modn(s - lo + j * f, n) + lo;
    rep[j] = g <= hi ? g : OUTSIDE;
  }
}

// The operator phase of the transform toward the reflections: 2 pi / 24 p.
R8 inverse_angle(I8 p) { return TWOPI / static_cast<R8>(SYMBASE) * static_cast<R8>(p); }

// The weighted points of one class of the sublattice into the box (packed
// real layout for Hermitian data); a point that no operator keeps (weight 1)
// needs no division.
void fill_class(const Setup& s, const R4* real, const R4* imag, const std::uint8_t* mask, C8* box, const I8* ra,
                const I8* rb, const I8* rc) {
  const I8 ma = s.m[0], mb = s.m[1], mc = s.m[2];
  const auto at = [&](I8 u, I8 v, I8 w) { return u + ma * (v + mb * w); };
  const auto weighted = [](R4 x, std::uint8_t v) {
    return v == 1 ? static_cast<R8>(x) : static_cast<R8>(x) / static_cast<R8>(v);
  };
  for (I8 m3 = 0; m3 < mc; ++m3) {
    if (rc[m3] == OUTSIDE) continue;
    for (I8 m2 = 0; m2 < mb; ++m2) {
      if (rb[m2] == OUTSIDE) continue;
      const I8 k0 = s.brick(s.lo[0], rb[m2], rc[m3]) - s.lo[0];
      C8* line = box + at(0, m2, s.hermitian ? m3 / 2 : m3);
      for (I8 m1 = 0; m1 < ma; ++m1) {
        if (ra[m1] == OUTSIDE) continue;
        const I8 k = k0 + ra[m1];
        const std::uint8_t v = mask[k];
        if (v == 0) continue;
        const R8 re = weighted(real[k], v);
        if (!s.hermitian) line[m1] = C8(re, weighted(imag[k], v));
        else line[m1] = m3 % 2 == 0 ? C8(re, line[m1].imag()) : C8(line[m1].real(), re);
      }
    }
  }
}

// cos and sin of an inverse phase psi by psi's value. In a class with a zero
// residue along an axis, psi does not depend on the reflection's index along
// it, and the same psi comes back for many reflections (on a split P1 grid
// the classes (1, 0, 0) and (1, 1, 0) see about 125 and 16,000 values for
// half a million reflections); each is computed once by the same expression,
// so the values are those of computing it for every reflection. Slots are
// kept outside the engine heap, as a scratch table of this loop alone.
class TurnCache {
 public:
  // Without use it holds no slots.
  explicit TurnCache(bool used)
      : slot_(used ? std::size_t{1} << BITS : 0, Slot{EMPTY, unit_turn(std::bit_cast<R8>(EMPTY))}),
        last_(slot_.data()) {}
  // Consecutive reflections share their h and k, so the phase just asked for
  // comes first.
  C8 at(R8 psi) {
    const std::uint64_t key = std::bit_cast<std::uint64_t>(psi);
    if (key == last_->key) return last_->turn;
    Slot& s = slot_[(key * HASH) >> (64 - BITS)];
    if (s.key != key) s = {key, unit_turn(psi)};
    last_ = &s;
    return s.turn;
  }

 private:
  // 16,384 slots hold the distinct (k, l) phases of one h of a 128 grid at
  // 1.6 A, which the (0, 1, 1) class walks through once per h.
  static constexpr int BITS = 14;
  static constexpr std::uint64_t HASH = 0x9E3779B97F4A7C15ULL;  // multiplicative hashing of the bits
  // A NaN pattern: no finite phase has it, and its slot holds its own turn.
  static constexpr std::uint64_t EMPTY = ~std::uint64_t{0};
  struct Slot {
    std::uint64_t key;
    C8 turn;
  };
  std::vector<Slot> slot_;
  const Slot* last_;
};

// How a class's phases are found: plain forms every psi in full and its cos
// and sin, as the reference; fast leaves out the terms of zero residues
// (each is +-0, and psi, never -0, stays the same) and takes repeated
// values from a TurnCache.
enum class Turns { plain, fast };

// Reflections per block of the gather: a block's box values and phases are
// formed first, then turned and summed, so that the sum's loop holds nothing
// but the turns and the additions into the values.
constexpr I8 GATHER_BLOCK = 256;

// Where an image of a reflection reads a class box, and what its phase is
// made of. Every class box has the sublattice's dimensions, so this is the
// same for every class: a split grid forms it once per transform.
struct Image {
  std::int32_t at;     // box element; ~at when the conjugate of the mirror is read
  std::int32_t p;      // t . h, in 24ths
  std::int32_t hr[3];  // h R, for the class terms of psi
};

// The box element of image h R of a reflection (for Hermitian data under
// the half-box rule), as an Image stores it.
I8 box_element(const Setup& s, const I8 hr[3]) {
  const I8 ma = s.m[0], mb = s.m[1], mc = s.m[2];
  const I8 u = modn(hr[0], ma), v = modn(hr[1], mb), w = modn(hr[2], mc);
  if (!s.hermitian || held(u, v, w, ma, mb, mc)) return u + ma * (v + mb * w);
  return ~(mirror(u, ma) + ma * (mirror(v, mb) + mb * mirror(w, mc)));
}

void rotate(const I8 (&r)[3][4], const I8 h[3], I8 hr[3]) {
  for (int j = 0; j < 3; ++j) hr[j] = h[0] * r[0][j] + h[1] * r[1][j] + h[2] * r[2][j];
}

I8 translation_phase(const I8 (&r)[3][4], const I8 h[3]) { return h[0] * r[0][3] + h[1] * r[1][3] + h[2] * r[2][3]; }

// Whether every image of the list has its fields in 32 bits, as a table of
// Images holds them.
bool images_fit(const Setup& s) {
  constexpr I8 top = std::numeric_limits<std::int32_t>::max();
  const I8 box = s.m[0] * s.m[1] * (s.hermitian ? s.m[2] / 2 + 1 : s.m[2]);
  I8 rot = 0;
  for (I8 op = 0; op < ixcryst.sym_count; ++op)
    for (int j = 0; j < 3; ++j) {
      I8 col = 0;
      for (int i = 0; i < 3; ++i) col += std::abs(ixcryst.sym_op[op][i][j]);
      rot = std::max(rot, col);
    }
  const I8 h = largest_index(s);
  return box <= top && (h == 0 || rot <= top / h) && phase_bound(h, false) <= top;
}

// The largest table of Images a split transform keeps outside the engine
// heap, in bytes: it replaces the per-class rotation and folding of every
// image; a list beyond it forms them per class, which costs time only.
constexpr I8 IMAGE_TABLE_BYTES = I8{1} << 28;

// The Images of every operator (outer) and reflection (inner), or none when
// the grid is not split, a field would not fit or the table would be larger
// than IMAGE_TABLE_BYTES.
std::vector<Image> image_table(const Setup& s) {
  const I8 classes = s.f[0] * s.f[1] * s.f[2];
  const I8 n = ixcryst.sym_count * s.refl;
  std::vector<Image> table;
  if (classes == 1 || n > IMAGE_TABLE_BYTES / static_cast<I8>(sizeof(Image)) || !images_fit(s)) return table;
  table.resize(static_cast<std::size_t>(n));
  for (I8 op = 0, j = 0; op < ixcryst.sym_count; ++op)
    for (I8 i = 0; i < s.refl; ++i, ++j) {
      const I8 h[3] = {s.h[i], s.k[i], s.l[i]};
      I8 hr[3];
      rotate(ixcryst.sym_op[op], h, hr);
      Image& m = table[static_cast<std::size_t>(j)];
      m.at = static_cast<std::int32_t>(box_element(s, hr));
      m.p = static_cast<std::int32_t>(translation_phase(ixcryst.sym_op[op], h));
      for (int x = 0; x < 3; ++x) m.hr[x] = static_cast<std::int32_t>(hr[x]);
    }
  return table;
}

// The phases of one class and the sum into the reflection values. In the
// class (0, 0, 0) the class terms vanish, so its cos and sin depend on the
// operator phase alone.
template <Turns mode>
class ClassSum {
 public:
  ClassSum(const Setup& s, const I8 sc[3], PhaseTable& phases, C8* values)
      : phases_(phases), values_(values), scale_(s.volume / static_cast<R8>(s.n[0] * s.n[1] * s.n[2])),
        origin_(sc[0] == 0 && sc[1] == 0 && sc[2] == 0),
        // With every residue non-zero each psi is new: the cache would only cost.
        cached_(mode == Turns::fast && !origin_ && (sc[0] == 0 || sc[1] == 0 || sc[2] == 0)), turns_(cached_) {
    // 2 pi / N per axis, as each term of psi begins.
    for (int x = 0; x < 3; ++x) step_[x] = TWOPI / static_cast<R8>(s.n[x]), sc_[x] = sc[x];
  }
  bool origin() const { return origin_; }
  R8 psi(I8 p, const I8 hr[3]) const {
    R8 q = inverse_angle(p);
    for (int x = 0; x < 3; ++x)
      if (mode == Turns::plain || sc_[x] != 0) q += step_[x] * static_cast<R8>(hr[x]) * static_cast<R8>(sc_[x]);
    return q;
  }
  // values[i0 + j] += scale (cos psi + i sin psi) g[j] for j < n; p[j] is
  // read in the class (0, 0, 0), psi[j] in every other one.
  void add(I8 i0, I8 n, const C8* g, const I8* p, const R8* psi) {
    for (I8 j = 0; j < n; ++j) {
      const C8 turn = origin_ ? phases_.at(p[j], inverse_angle) : cached_ ? turns_.at(psi[j]) : unit_turn(psi[j]);
      values_[i0 + j] += scale_ * turn * g[j];
    }
  }

 private:
  PhaseTable& phases_;
  C8* values_;
  R8 scale_;
  bool origin_, cached_;
  R8 step_[3];
  I8 sc_[3];
  TurnCache turns_;
};

// z, or the conjugate of the mirror's element when at is complemented.
C8 read_box(const C8* box, std::int32_t at) { return conj_if(box[at < 0 ? ~at : at], at < 0); }

// One class's contribution to every reflection, its images read from the
// table (op outer, reflection inner) or formed as they are needed.
template <Turns mode>
void gather_class(const Setup& s, const I8 sc[3], const C8* box, const std::vector<Image>& table,
                  PhaseTable& phases, C8* values) {
  ClassSum<mode> sum(s, sc, phases, values);
  C8 g[GATHER_BLOCK];
  I8 p[GATHER_BLOCK];
  R8 psi[GATHER_BLOCK];
  for (I8 op = 0; op < ixcryst.sym_count; ++op) {
    const I8(&r)[3][4] = ixcryst.sym_op[op];
    for (I8 i0 = 0; i0 < s.refl; i0 += GATHER_BLOCK) {
      const I8 n = std::min(GATHER_BLOCK, s.refl - i0);
      if (!table.empty()) {
        const Image* m = table.data() + op * s.refl + i0;
        for (I8 j = 0; j < n; ++j) {
          g[j] = read_box(box, m[j].at);
          p[j] = m[j].p;
          const I8 hr[3] = {m[j].hr[0], m[j].hr[1], m[j].hr[2]};
          if (!sum.origin()) psi[j] = sum.psi(p[j], hr);
        }
      } else {
        for (I8 j = 0; j < n; ++j) {
          const I8 h[3] = {s.h[i0 + j], s.k[i0 + j], s.l[i0 + j]};
          I8 hr[3];
          rotate(r, h, hr);
          const I8 at = box_element(s, hr);
          g[j] = at < 0 ? std::conj(box[~at]) : box[at];
          p[j] = translation_phase(r, h);
          if (!sum.origin()) psi[j] = sum.psi(p[j], hr);
        }
      }
      sum.add(i0, n, g, p, psi);
    }
  }
}

template <Turns mode>
void xdoift2(const Setup& s, const R4* real, const R4* imag, C8* values, C8* box, C8* row, I8* ra, I8* rb,
             I8* rc) {
  Clock clock;
  const I8 ma = s.m[0], mb = s.m[1], mc = s.m[2];
  const I8 planes = s.hermitian ? mc / 2 + 1 : mc;
  std::fill(values, values + s.refl, C8());
  clock.start();
  const ByteMask unit(s);
  PhaseTable phases(phase_bound(largest_index(s), false), s.refl);
  // The plain reference forms every image per class, as the split transform
  // did before it kept them.
  const std::vector<Image> images = mode == Turns::fast ? image_table(s) : std::vector<Image>{};
  clock.stop(0);
  for (I8 s1 = 0; s1 < s.f[0]; ++s1)
    for (I8 s2 = 0; s2 < s.f[1]; ++s2)
      for (I8 s3 = 0; s3 < s.f[2]; ++s3) {
        clock.start();
        std::fill(box, box + ma * mb * planes, C8());
        representatives(s1, s.f[0], ma, s.n[0], s.lo[0], s.hi[0], ra);
        representatives(s2, s.f[1], mb, s.n[1], s.lo[1], s.hi[1], rb);
        representatives(s3, s.f[2], mc, s.n[2], s.lo[2], s.hi[2], rc);
        fill_class(s, real, imag, unit.data(), box, ra, rb, rc);
        clock.stop(0);
        transform(s.hermitian, false, s.m, box, row, clock);
        clock.start();
        const I8 sc[3] = {s1, s2, s3};
        gather_class<mode>(s, sc, box, images, phases, values);
        clock.stop(2);
      }
  clock.report("XDOIFT");
}

template <Turns mode>
void inverse(const R4* real, const R4* imag, C8* values) {
  const Setup s = setup();
  const HeapComplex row(s.n[0] + 2);
  const HeapComplex box(s.m[0] * s.m[1] * (s.hermitian ? s.m[2] / 2 + 1 : s.m[2]));
  const HeapInts ra(s.m[0]), rb(s.m[1]), rc(s.m[2]);
  xdoift2<mode>(s, real, imag, values, box.data(), row.data(), ra.data(), rb.data(), rc.data());
}

}  // namespace

void xdoft(R4* real, R4* imag, const C8* values) {
  const Setup s = setup();
  xfgrchk(s.n[0], s.n[1], s.n[2], s.refl, false, nullptr, s.h, s.k, s.l, values);
  const bool unsplit = s.m[0] == s.n[0] && s.m[1] == s.n[1] && s.m[2] == s.n[2];
  if (unsplit) {
    const HeapComplex row(s.n[0] + 2);
    const HeapComplex box(s.n[0] * s.n[1] * (s.hermitian ? s.n[2] / 2 + 1 : s.n[2]));
    return xdoft2(s, real, imag, values, box.data(), row.data());
  }
  const I8 width = s.hi[0] - s.lo[0] + 1;
  const HeapComplex twiddle(width), twiddle_b(s.hi[1] - s.lo[1] + 1);
  const HeapInts index(width), code(ixcryst.sym_count * s.refl);
  const HeapComplex box(s.m[0] * s.m[1] * s.m[2]);
  xdoft3(s, real, imag, values, box.data(), twiddle.data(), twiddle_b.data(), index.data(), code.data());
}

void xdoift(const R4* real, const R4* imag, C8* values) { inverse<Turns::fast>(real, imag, values); }

void xdoift_plain(const R4* real, const R4* imag, C8* values) { inverse<Turns::plain>(real, imag, values); }

}  // namespace qvx
