// Bound smoothing by the triangle inequalities, as single-source shortest
// paths in a graph with an upper copy v+ and a lower copy v- of every atom:
// v+ to w+ and v- to w- weigh u(v,w), v+ to w- weighs -l(v,w), and nothing
// leads from a lower copy back to an upper one. The path s+ to w+ is the
// smoothed u(s,w), the path s+ to w- minus the smoothed l(s,w). Each source's
// results are written back at once, so later sources see them, and each
// search starts from the labels of the previous source.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/minimize/dg.hpp"

namespace qvx {

namespace {

constexpr R8 WAITING_LIMIT = 9.999999e9;

void start_labels(DgBounds b, R8* label, I8 s, I8 prev) {
  const I8 n = b.n;
  R8* d = label + n;
  if (prev == s) {
  } else if (prev == 0) {
    for (I8 v = 1; v <= n; ++v) d[v] = DG_NO_UPPER, d[-v] = 0.0;
  } else {
    // Through the edge s+ to prev+: every label stays the length of a real path.
    const R8 via = b.upper(s, prev);
    for (I8 v = 1; v <= n; ++v) d[v] = std::min(d[v] + via, DG_NO_UPPER), d[-v] = std::min(d[-v] + via, 0.0);
  }
  d[s] = 0.0;
}

// 0 - label rather than -label: an unbounded pair keeps +0, not -0.
void write_back(DgBounds b, const R8* label, I8 s) {
  const R8* d = label + b.n;
  for (I8 j = 1; j <= b.n; ++j) {
    if (j == s) continue;
    b.set_upper(s, j, d[j]);
    b.set_lower(s, j, 0.0 - d[-j]);
  }
}

void line(std::string_view head, const std::string& text) {
  if (wrn_above(4)) outln(std::string(head) + text);
}

// Index in list[0..size) of the entry with the smallest upper label (the first such).
I8 smallest(const std::vector<I8>& list, I8 size, const R8* d) {
  I8 at = 0;
  for (I8 i = 1; i < size; ++i)
    if (d[list[i]] < d[list[at]]) at = i;
  return at;
}

// Removes that entry (the last one takes its place) and returns it.
I8 take(std::vector<I8>& list, I8& size, const R8* d) {
  const I8 at = smallest(list, size, d);
  const I8 h = list[at];
  list[at] = list[size - 1];
  --size;
  return h;
}

}  // namespace

void DgFullWork::attach(DgBounds b) {
  const I8 n = b.n;
  for (auto* v : {&low, &wait_up, &wait_low}) v->resize(static_cast<std::size_t>(n));
  transposed.resize(static_cast<std::size_t>(n * n));
  for (I8 c = 1; c <= n; ++c)
    for (I8 r = 1; r <= n; ++r) transposed[(c - 1) + (r - 1) * n] = b.at(r, c);
}

void DgFullWork::pair_changed(DgBounds b, I8 i, I8 j) {
  const I8 n = b.n;
  transposed[(j - 1) + (i - 1) * n] = b.at(i, j);
  transposed[(i - 1) + (j - 1) * n] = b.at(j, i);
}

I8 dgtree_count(DgBounds b) {
  I8 count = 0;
  for (I8 j = 2; j <= b.n; ++j)
    for (I8 i = 1; i < j; ++i)
      if (dg_upper_set(b.at(i, j)) || dg_lower_set(b.at(j, i))) count += 2;
  return count;
}

void dgtree(DgBounds b, std::vector<I8>& ptr, std::vector<I8>& adj) {
  const I8 n = b.n;
  ptr.assign(static_cast<std::size_t>(n + 1), 0);
  adj.clear();
  for (I8 i = 1; i <= n; ++i) {
    for (I8 j = 1; j <= n; ++j)
      if (j != i && (dg_upper_set(b.upper(i, j)) || dg_lower_set(b.lower(i, j)))) adj.push_back(j);
    ptr[i] = static_cast<I8>(adj.size());
  }
}

namespace {

// g++ on x86-64 clones the search for AVX2; other compilers get the baseline
// copy only. The search only adds and compares, so both copies give the same bits.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define DG_SEARCH_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define DG_SEARCH_CLONES
#endif

// Four labels side by side (one AVX register, or two SSE registers), read
// and written in place in the label and bound arrays; a comparison gives all
// ones in the lanes where it holds, and m ? a : b picks lane by lane.
typedef R8 Lanes __attribute__((vector_size(32), aligned(8), may_alias));
typedef I8 LaneMask __attribute__((vector_size(32), aligned(8), may_alias));
typedef R4 Bounds4 __attribute__((vector_size(16), aligned(4), may_alias));
constexpr I8 LANES = 4;

Lanes& lanes(R8* p) { return *reinterpret_cast<Lanes*>(p); }
// Four single-precision bounds in double precision, exactly (element by
// element, which the compiler turns into one conversion).
void widen(const R4* p, Lanes& out) {
  const Bounds4& f = *reinterpret_cast<const Bounds4*>(p);
  out = Lanes{f[0], f[1], f[2], f[3]};
}

// The labels of one search, atom j at [j - 1]: the upper and lower copies'
// labels and their waiting labels (1e10: not waiting).
struct Labels {
  R8 *up, *low, *wait_up, *wait_low;
};

// The smallest waiting label met by a scan and its atom (0-based; -1: none).
// The upper phase takes the first of equal labels in atom order, the lower
// phase the last, so each lane keeps its first (last) and the lanes are joined
// by the same rule; a label of 1e10 or more ends the phase whichever wins.
template <bool LAST>
struct Smallest {
  Lanes value = {DG_NO_UPPER, DG_NO_UPPER, DG_NO_UPPER, DG_NO_UPPER};
  LaneMask atom = {-1, -1, -1, -1};
  R8 tail_value = DG_NO_UPPER;
  I8 tail_atom = -1;
  void meet(const Lanes& w, const LaneMask& at) {
    const LaneMask better = LAST ? w <= value : w < value;
    value = better ? w : value;
    atom = better ? at : atom;
  }
  void meet(R8 w, I8 at) {
    if (LAST ? w <= tail_value : w < tail_value) tail_value = w, tail_atom = at;
  }
  // The winner as an atom number (0: none) and its label.
  I8 atom_number(R8& best) const {
    best = tail_value;
    I8 at = tail_atom;
    for (I8 l = 0; l < LANES; ++l) {
      const bool tie = value[l] == best && (LAST ? atom[l] > at : atom[l] >= 0 && (at < 0 || atom[l] < at));
      if (value[l] < best || tie) best = value[l], at = atom[l];
    }
    return at + 1;
  }
};

// Scanning k+: for the atoms j in [from, to) with bounds u[j] and l[j] to k,
// the path to j- through l(k,j) and the path to j+ through u(k,j), without
// branches; the smallest waiting upper label is met on the way.
inline void relax_upper(Labels x, R8 dk, const R4* u, const R4* l, I8 from, I8 to, Smallest<false>& next) {
  const Lanes dkv = {dk, dk, dk, dk};
  const LaneMask step = {LANES, LANES, LANES, LANES};
  LaneMask at = {from, from + 1, from + 2, from + 3};
  I8 j = from;
  for (; j + LANES <= to; j += LANES, at += step) {
    Lanes ul, ll;
    widen(u + j, ul), widen(l + j, ll);
    Lanes &low = lanes(x.low + j), &wait_low = lanes(x.wait_low + j);
    const Lanes c = dkv - ll;
    const LaneMask lower = c < low;
    low = lower ? c : low;
    wait_low = lower ? c : wait_low;
    Lanes &up = lanes(x.up + j), &wait_up = lanes(x.wait_up + j);
    const Lanes e = dkv + ul;
    const LaneMask upper = e < up;
    up = upper ? e : up;
    wait_up = upper ? e : wait_up;
    next.meet(wait_up, at);
  }
  for (; j < to; ++j) {
    const R8 c = dk - static_cast<R8>(l[j]);
    if (c < x.low[j]) x.low[j] = x.wait_low[j] = c;
    const R8 e = dk + static_cast<R8>(u[j]);
    if (e < x.up[j]) x.up[j] = x.wait_up[j] = e;
    next.meet(x.wait_up[j], j);
  }
}

// Scanning k-: the path to j- through u(k,j) for the atoms j in [from, to).
inline void relax_lower(Labels x, R8 dk, const R4* u, I8 from, I8 to, Smallest<true>& next) {
  const Lanes dkv = {dk, dk, dk, dk};
  const LaneMask step = {LANES, LANES, LANES, LANES};
  LaneMask at = {from, from + 1, from + 2, from + 3};
  I8 j = from;
  for (; j + LANES <= to; j += LANES, at += step) {
    Lanes ul;
    widen(u + j, ul);
    Lanes &low = lanes(x.low + j), &wait_low = lanes(x.wait_low + j);
    const Lanes c = dkv + ul;
    const LaneMask lower = c < low;
    low = lower ? c : low;
    wait_low = lower ? c : wait_low;
    next.meet(wait_low, at);
  }
  for (; j < to; ++j) {
    const R8 c = dk + static_cast<R8>(u[j]);
    if (c < x.low[j]) x.low[j] = x.wait_low[j] = c;
    next.meet(x.wait_low[j], j);
  }
}

// Both phases from the source s (waiting alone). Scanning atom k reads
// column k of the matrix and of its transpose, both contiguous: below k the
// column holds u(j,k) and the transpose l(k,j), above k the other way round.
DG_SEARCH_CLONES void full_search(DgBounds b, const R4* transposed, Labels x, I8 s) {
  const I8 n = b.n;
  for (I8 k = s;;) {
    const R8 dk = x.up[k - 1];
    x.wait_up[k - 1] = DG_NO_UPPER;
    const R4* col = b.m + (k - 1) * n;
    const R4* row = transposed + (k - 1) * n;
    Smallest<false> next;
    relax_upper(x, dk, col, row, 0, k - 1, next);
    relax_upper(x, dk, row, col, k, n, next);
    R8 best = 0.0;
    k = next.atom_number(best);
    if (k == 0 || best >= WAITING_LIMIT) break;
  }
  Smallest<true> first;
  for (I8 j = 0; j < n; ++j) first.meet(x.wait_low[j], j);
  R8 best = 0.0;
  for (I8 k = first.atom_number(best); k != 0 && best < WAITING_LIMIT; k = first.atom_number(best)) {
    const R8 dk = x.low[k - 1];
    x.wait_low[k - 1] = DG_NO_UPPER;
    first = Smallest<true>{};
    relax_lower(x, dk, b.m + (k - 1) * n, 0, k - 1, first);
    relax_lower(x, dk, transposed + (k - 1) * n, k, n, first);
  }
}

}  // namespace

// Dijkstra over the upper copies, then over the lower copies; the next copy
// to scan is the one with the smallest waiting label (lowest atom first among
// equal upper labels, highest first among equal lower labels), found while
// the labels are relaxed. The lower labels are searched in atom order in the
// work arrays and returned to the label array at the end.
void dgshrtp(DgBounds b, R8* label, DgFullWork& w, I8 s, I8 prev) {
  const I8 n = b.n;
  R8* d = label + n;
  start_labels(b, label, s, prev);
  for (I8 j = 1; j <= n; ++j) w.low[j - 1] = d[-j];
  std::fill(w.wait_up.begin(), w.wait_up.end(), DG_NO_UPPER);
  std::fill(w.wait_low.begin(), w.wait_low.end(), DG_NO_UPPER);
  w.wait_up[s - 1] = 0.0;
  full_search(b, w.transposed.data(), {d + 1, w.low.data(), w.wait_up.data(), w.wait_low.data()}, s);
  for (I8 j = 1; j <= n; ++j) d[-j] = w.low[j - 1];
  write_back(b, label, s);
  for (I8 j = 1; j <= n; ++j)
    if (j != s) w.pair_changed(b, std::min(s, j), std::max(s, j));
}

// A label-correcting search over the adjacency with two unordered lists. The
// lower phase takes the step from an upper copy to a lower copy only from the
// atoms it scans itself.
void dgshrt2(DgBounds b, R8* label, DgSparseWork& w, I8 s, I8 prev, const std::vector<I8>& ptr,
             const std::vector<I8>& adj) {
  R8* d = label + b.n;
  std::fill(w.lflag.begin(), w.lflag.end(), 0);
  std::fill(w.uflag.begin(), w.uflag.end(), 0);
  start_labels(b, label, s, prev);
  d[-s] = 0.0;
  I8 nu = 1, nl = 1;
  w.upper[0] = w.lower[0] = s;
  w.uflag[s - 1] = w.lflag[s - 1] = 1;
  w.max_upper = std::max<I8>(w.max_upper, 1);
  for (I8 h = s;;) {
    w.uflag[h - 1] = 0;
    for (I8 p = ptr[h - 1]; p < ptr[h]; ++p) {
      const I8 j = adj[p];
      const R8 c = b.upper(h, j) + d[h];
      if (c >= d[j]) continue;
      d[j] = c;
      if (!w.uflag[j - 1]) w.upper[nu++] = j, w.uflag[j - 1] = 1;
    }
    if (nu == 0) break;
    w.max_upper = std::max(w.max_upper, nu);
    h = take(w.upper, nu, d);
  }
  while (nl > 0) {
    w.max_lower = std::max(w.max_lower, nl);
    const I8 h = take(w.lower, nl, d);
    w.lflag[h - 1] = 0;
    for (I8 p = ptr[h - 1]; p < ptr[h]; ++p) {
      const I8 j = adj[p];
      const R8 c = std::min(b.upper(h, j) + d[-h], d[h] - b.lower(h, j));
      if (c >= d[-j]) continue;
      d[-j] = c;
      if (!w.lflag[j - 1]) w.lower[nl++] = j, w.lflag[j - 1] = 1;
    }
  }
  write_back(b, label, s);
}

void dg_smoothing_pass(std::string_view word, DgBounds b, const std::vector<I8>& sources, std::string_view head) {
  const I8 n = b.n;
  const bool automatic = word == "AUTO", sparse_word = word == "SPAR";
  I8 count = 0;
  if (automatic || sparse_word) {
    count = dgtree_count(b);
    line(head, "number of connections:" + fI(count, 6));
  }
  std::vector<R8> label(static_cast<std::size_t>(2 * n + 1), 0.0);
  I8 prev = 0;
  if (sparse_word || (automatic && count < n * n / 5)) {
    line(head, "using sparse matrix bound smoothing algorithm.");
    std::vector<I8> ptr, adj;
    dgtree(b, ptr, adj);
    DgSparseWork w;
    for (auto* v : {&w.lower, &w.upper, &w.lflag, &w.uflag}) v->assign(static_cast<std::size_t>(n), 0);
    for (const I8 s : sources) dgshrt2(b, label.data(), w, s, prev, ptr, adj), prev = s;
    line(head, "max. size of network (upper, lower): " + fI(w.max_upper, 5) + fI(w.max_lower, 5));
  } else {
    line(head, "using full matrix bound smoothing algorithm.");
    DgFullWork w;
    w.attach(b);
    for (const I8 s : sources) dgshrtp(b, label.data(), w, s, prev), prev = s;
  }
}

void dgsmoot(std::string_view word, DgBounds b) {
  std::vector<I8> sources(static_cast<std::size_t>(b.n));
  for (I8 s = 1; s <= b.n; ++s) sources[s - 1] = s;
  dg_smoothing_pass(word, b, sources, " DGSMOOT: ");
}

}  // namespace qvx
