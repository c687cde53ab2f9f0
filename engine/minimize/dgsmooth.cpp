// Bound smoothing by the triangle inequalities, as single-source shortest
// paths in a graph with an upper copy v+ and a lower copy v- of every atom:
// v+ to w+ and v- to w- weigh u(v,w), v+ to w- weighs -l(v,w), and nothing
// leads from a lower copy back to an upper one. The path s+ to w+ is the
// smoothed u(s,w), the path s+ to w- minus the smoothed l(s,w). Each source's
// results are written back at once, so later sources see them, and each
// search starts from the labels of the previous source.
#include <algorithm>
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
  wait.assign(static_cast<std::size_t>(2 * n + 1), DG_NO_UPPER);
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

// Dijkstra over the upper copies, then over the lower copies; the work labels
// of waiting copies are searched linearly (lowest atom first among equal
// upper labels, highest first among equal lower labels). Scanning atom k reads
// column k of the matrix and of its transpose, both contiguous.
void dgshrtp(DgBounds b, R8* label, DgFullWork& w, I8 s, I8 prev) {
  const I8 n = b.n;
  R8* d = label + n;
  R8* wt = w.wait.data() + n;
  std::fill(w.wait.begin(), w.wait.end(), DG_NO_UPPER);
  start_labels(b, label, s, prev);
  wt[s] = 0.0;
  for (;;) {
    I8 k = 0;
    R8 best = DG_NO_UPPER;
    for (I8 v = 1; v <= n; ++v)
      if (wt[v] < best) best = wt[v], k = v;
    if (k == 0 || best >= WAITING_LIMIT) break;
    const R8 dk = d[k];
    wt[k] = DG_NO_UPPER;
    const R4* col = b.m + (k - 1) * n;                  // u(j,k) above the diagonal, l(k,j) below
    const R4* row = w.transposed.data() + (k - 1) * n;  // l(k,j) for j < k, u(k,j) for j > k
    auto relax = [&](I8 j, R8 u, R8 l) {
      R8 c = dk - l;
      if (c < d[-j]) d[-j] = wt[-j] = c;
      c = dk + u;
      if (c < d[j]) d[j] = wt[j] = c;
    };
    for (I8 j = 1; j < k; ++j) relax(j, col[j - 1], row[j - 1]);
    for (I8 j = k + 1; j <= n; ++j) relax(j, row[j - 1], col[j - 1]);
  }
  for (;;) {
    I8 k = 0;
    R8 best = DG_NO_UPPER;
    for (I8 v = n; v >= 1; --v)
      if (wt[-v] < best) best = wt[-v], k = v;
    if (k == 0 || best >= WAITING_LIMIT) break;
    const R8 dk = d[-k];
    wt[-k] = DG_NO_UPPER;
    const R4* col = b.m + (k - 1) * n;
    const R4* row = w.transposed.data() + (k - 1) * n;
    auto relax = [&](I8 j, R8 u) {
      const R8 c = dk + u;
      if (c < d[-j]) d[-j] = wt[-j] = c;
    };
    for (I8 j = 1; j < k; ++j) relax(j, col[j - 1]);
    for (I8 j = k + 1; j <= n; ++j) relax(j, row[j - 1]);
  }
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
