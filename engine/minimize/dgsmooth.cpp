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
#include "engine/core/lanes.hpp"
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
  low.resize(static_cast<std::size_t>(n));
  leaves = 2;
  while (leaves < n) leaves *= 2;
  for (auto* v : {&wait_up, &wait_low}) v->resize(static_cast<std::size_t>(leaves));
  for (auto* v : {&winner_up, &winner_low}) v->resize(static_cast<std::size_t>(leaves));
  transposed.resize(static_cast<std::size_t>(n * n));
  for (I8 c = 1; c <= n; ++c)
    for (I8 r = 1; r <= n; ++r) transposed[(c - 1) + (r - 1) * n] = b.at(r, c);
  most_lower.assign(static_cast<std::size_t>(n), 0.0);
  for (I8 j = 2; j <= n; ++j)
    for (I8 i = 1; i < j; ++i) raise_most_lower(i, j, b.at(j, i));
}

void DgFullWork::pair_changed(DgBounds b, I8 i, I8 j) {
  const I8 n = b.n;
  transposed[(j - 1) + (i - 1) * n] = b.at(i, j);
  transposed[(i - 1) + (j - 1) * n] = b.at(j, i);
  raise_most_lower(i, j, b.at(j, i));
}

void DgFullWork::raise_most_lower(I8 i, I8 j, R8 l) {
  most_lower[i - 1] = std::max(most_lower[i - 1], l);
  most_lower[j - 1] = std::max(most_lower[j - 1], l);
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

// The relaxing scans run on Lanes of labels (lanes.hpp); they only add and
// compare, so both clones give the same bits.
typedef R4 Bounds4 __attribute__((vector_size(16), aligned(4), may_alias));
constexpr I8 LANES = 4;

// Four single-precision bounds in double precision, exactly (element by
// element, which the compiler turns into one conversion).
void widen(const R4* p, Lanes& out) {
  const Bounds4& f = *reinterpret_cast<const Bounds4*>(p);
  out = Lanes{f[0], f[1], f[2], f[3]};
}

// The labels of one search, atom j at [j - 1]: the upper and lower copies'.
struct Labels {
  R8 *up, *low;
};

// The waiting labels of one phase's copies (1e10: not waiting), atom j at
// label[j] for j < leaves, and a tournament over them: node p >= 1 has the
// children 2p and 2p + 1, leaf j is node leaves + j, and winner[p] is the
// atom that wins below p. The copy to scan next is the root's winner, found
// again in log N steps after each change of a label. Among equal labels the
// upper phase takes the lowest atom and the lower phase the highest, as a
// search in atom order (in reverse for the lower phase) taking the first
// smallest does; a label of 1e10 or more ends the phase whichever wins.
template <bool HIGHEST>
struct Tournament {
  R8* label;
  I8* winner;
  I8 leaves;
  I8 champion(I8 p) const { return p >= leaves ? p - leaves : winner[p]; }
  void play(I8 p) {
    const I8 a = champion(2 * p), b = champion(2 * p + 1);
    winner[p] = HIGHEST ? (label[a] < label[b] ? a : b) : (label[b] < label[a] ? b : a);
  }
  void reset() {
    std::fill(label, label + leaves, DG_NO_UPPER);
    for (I8 p = leaves - 1; p >= 1; --p) play(p);
  }
  // Above the first match whose winner stays and is not j, nothing changes.
  void set(I8 j, R8 w) {
    label[j] = w;
    for (I8 p = (leaves + j) / 2; p >= 1; p /= 2) {
      const I8 before = winner[p];
      play(p);
      if (winner[p] == before && before != j) break;
    }
  }
  // The atom number to scan next, 0 when none waits below the limit.
  I8 next() const {
    const I8 j = winner[1];
    return label[j] < WAITING_LIMIT ? j + 1 : 0;
  }
};

// Atoms compared before the few that improve are looked for: eight lane
// groups, unrolled.
constexpr I8 BLOCK = 8 * LANES;

bool any(const LaneMask& m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }

// The relaxing of k+ and k- one atom at a time, for the atoms in [from, to):
// where a path improves a label, the label and its waiting label change.
[[gnu::noinline]] void improve_upper(Labels x, Tournament<false>& up, Tournament<true>& low, R8 dk, const R4* u,
                                     const R4* l, I8 from, I8 to) {
  for (I8 j = from; j < to; ++j) {
    const R8 c = dk - static_cast<R8>(l[j]), e = dk + static_cast<R8>(u[j]);
    if (c < x.low[j]) x.low[j] = c, low.set(j, c);
    if (e < x.up[j]) x.up[j] = e, up.set(j, e);
  }
}
[[gnu::noinline]] void improve_lower(Labels x, Tournament<true>& low, R8 dk, const R4* u, I8 from, I8 to) {
  for (I8 j = from; j < to; ++j) {
    const R8 c = dk + static_cast<R8>(u[j]);
    if (c < x.low[j]) x.low[j] = c, low.set(j, c);
  }
}

// The block walk of both scans over [from, to): better(g) compares the four
// atoms from g without branches; improve(a, b) relaxes [a, b) one atom at a
// time, for the groups of four where better holds and for the tail. Inlined
// into each scan's clones.
template <class Better, class Improve>
__attribute__((always_inline)) inline void scan_blocks(I8 from, I8 to, Better better, Improve improve) {
  I8 j = from;
  for (; j + BLOCK <= to; j += BLOCK) {
    bool some = false;
#pragma GCC unroll 8
    for (I8 g = j; g < j + BLOCK; g += LANES) some |= better(g);
    if (!some) continue;
    for (I8 g = j; g < j + BLOCK; g += LANES)
      if (better(g)) improve(g, g + LANES);
  }
  improve(j, to);
}

// Scanning k+: for the atoms j in [from, to) with bounds u[j] and l[j] to k,
// the path to j- through l(k,j) and the path to j+ through u(k,j). A block of
// atoms is compared four at a time, without branches; in the rare block where
// a path improves a label, the groups of four where one does are relaxed
// again one atom at a time, with the same sums, and only there do labels
// change. Without LOWER no lower bound of k exceeds DK, so no path to a lower
// copy can improve its label (those are at most 0) and the lower bounds are
// not read.
template <bool LOWER>
LANE_CLONES void relax_upper(Labels x, Tournament<false>& up, Tournament<true>& low, R8 dk, const R4* u,
                         const R4* l, I8 from, I8 to) {
  const Lanes dkv = {dk, dk, dk, dk};
  auto better = [&](I8 g) {
    Lanes ul;
    widen(u + g, ul);
    LaneMask b = dkv + ul < lanes(x.up + g);
    if constexpr (LOWER) {
      Lanes ll;
      widen(l + g, ll);
      b |= dkv - ll < lanes(x.low + g);
    }
    return any(b);
  };
  scan_blocks(from, to, better, [&](I8 a, I8 b) { improve_upper(x, up, low, dk, u, l, a, b); });
}

// Scanning k-: the path to j- through u(k,j) for the atoms j in [from, to).
LANE_CLONES void relax_lower(Labels x, Tournament<true>& low, R8 dk, const R4* u, I8 from, I8 to) {
  const Lanes dkv = {dk, dk, dk, dk};
  auto better = [&](I8 g) {
    Lanes ul;
    widen(u + g, ul);
    return any(dkv + ul < lanes(x.low + g));
  };
  scan_blocks(from, to, better, [&](I8 a, I8 b) { improve_lower(x, low, dk, u, a, b); });
}

// Both phases from the source s (waiting alone). Scanning atom k reads
// column k of the matrix and of its transpose, both contiguous: below k the
// column holds u(j,k) and the transpose l(k,j), above k the other way round.
void full_search(DgBounds b, const R4* transposed, const R8* most_lower, Labels x, Tournament<false> up,
                 Tournament<true> low, I8 s) {
  const I8 n = b.n;
  up.reset(), low.reset();
  up.set(s - 1, 0.0);
  for (I8 k = up.next(); k != 0; k = up.next()) {
    const R8 dk = x.up[k - 1];
    up.set(k - 1, DG_NO_UPPER);
    const R4* col = b.m + (k - 1) * n;
    const R4* row = transposed + (k - 1) * n;
    auto relax = most_lower[k - 1] > dk ? relax_upper<true> : relax_upper<false>;
    relax(x, up, low, dk, col, row, 0, k - 1);
    relax(x, up, low, dk, row, col, k, n);
  }
  for (I8 k = low.next(); k != 0; k = low.next()) {
    const R8 dk = x.low[k - 1];
    low.set(k - 1, DG_NO_UPPER);
    relax_lower(x, low, dk, b.m + (k - 1) * n, 0, k - 1);
    relax_lower(x, low, dk, transposed + (k - 1) * n, k, n);
  }
}

}  // namespace

// Dijkstra over the upper copies, then over the lower copies; the next copy
// to scan is the one with the smallest waiting label (lowest atom first among
// equal upper labels, highest first among equal lower labels), kept by the
// tournaments. The lower labels are searched in atom order in the work
// arrays and returned to the label array at the end.
void dgshrtp(DgBounds b, R8* label, DgFullWork& w, I8 s, I8 prev) {
  const I8 n = b.n;
  R8* d = label + n;
  start_labels(b, label, s, prev);
  for (I8 j = 1; j <= n; ++j) w.low[j - 1] = d[-j];
  full_search(b, w.transposed.data(), w.most_lower.data(), {d + 1, w.low.data()}, {w.wait_up.data(), w.winner_up.data(), w.leaves},
              {w.wait_low.data(), w.winner_low.data(), w.leaves}, s);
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
