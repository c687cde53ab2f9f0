// Multiplicities, intensity sums, the structure-factor box and the
// coefficient sweeps of the FFT translation search.
#include "engine/xray/search/tsearch_blocks.hpp"

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"

namespace qvx {

namespace {

// die() follows the message, so code after a failed check can rely on the condition it tested.
[[noreturn]] void fatal(std::string_view routine, std::string_view text) {
  wrndie(-5, routine, text);
  die();
}

// Entry (r, c) of operator j, all counted from 1, with the operator index running fastest. cap is
// the table's allocated length, not the number of operators in use: with cap = 192, operator 2,
// row 1, column 4 lies at 1 + 192 * 9 = 1729.
I8 op(const I8* ops, I8 cap, I8 j, I8 r, I8 c) { return ops[(j - 1) + cap * ((r - 1) + 3 * (c - 1))]; }

// The indices multiply the rotation from the left, as a row vector, which is how reflection
// indices transform.
void image(I8 h, I8 k, I8 l, const I8* ops, I8 cap, I8 j, I8 hj[3]) {
  for (I8 c = 1; c <= 3; ++c)
    hj[c - 1] = h * op(ops, cap, j, 1, c) + k * op(ops, cap, j, 2, c) + l * op(ops, cap, j, 3, c);
}

// The image brought into the stored hemisphere of HERMitian data.
void stored_image(I8 h, I8 k, I8 l, const I8* ops, I8 cap, I8 j, bool herm, I8 hj[3]) {
  image(h, k, l, ops, cap, j, hj);
  if (herm && rechem(hj[0], hj[1], hj[2]) == -1)
    for (I8 c = 0; c < 3; ++c) hj[c] = -hj[c];
}

void count_line(std::string_view label, I8 n) { outln(ffmt("(1X,A,I7)", {label, n})); }

}  // namespace

// ---- multiplicities ----------------------------------------------------------------------------

void ftsmult(I8 nref, const I8* h, const I8* k, const I8* l, I8* mult, const I8* sel, bool herm, I8 cap,
             const I8* ops, I8 nsym, bool verbose, I8 wrnlev) {
  // A reflection keeps multiplicity 0 when it is not selected or when another member of its
  // symmetry set stands for it. The later steps treat 0 as "skip".
  I8 nsel = 0, nused = 0, nequiv = 0;
  for (I8 i = 0; i < nref; ++i) {
    mult[i] = 0;
    if (sel[i] == 0) continue;
    ++nsel;
    if (herm && rechem(h[i], k[i], l[i]) == -1) fatal("ftsMult", "Fatal Coding Error");
    I8 stab = 0;
    bool centric = false, mate = false;
    // The loop stops at the first image for which cmphkl answers 1, as that image is the set's
    // representative and this reflection needs no count.
    for (I8 j = 1; j <= nsym && !mate; ++j) {
      I8 hj[3];
      stored_image(h[i], k[i], l[i], ops, cap, j, herm, hj);
      const I8 c = cmphkl(h[i], k[i], l[i], hj[0], hj[1], hj[2]);
      if (c == 0) {
        ++stab;
      } else if (c == 1) {
        mate = true;
      } else if (hj[0] == -h[i] && hj[1] == -k[i] && hj[2] == -l[i]) {
        centric = true;
      }
    }
    if (mate) {
      ++nequiv;
      continue;
    }
    // The operators that leave an index unchanged form a subgroup, so their number must divide
    // nsym. A remainder, or none at all, shows that the table is not a group.
    if (stab < 1 || nsym % stab != 0) fatal("ftsMult", "Corrupt Symmetry Operations.");
    // nsym / stab counts the distinct images, and the 2 adds the Friedel mates that hermitian data
    // do not store. With the four operators of P212121 a general reflection has stab 1 and gets 8,
    // while h00 has stab 4 after the sign flips and gets 2.
    mult[i] = nsym / stab * (herm && !centric ? 2 : 1);
    ++nused;
  }
  if (verbose || wrnlev > 4) {
    count_line("TSMAP: Total number of reflections", nref);
    count_line("TSMAP: Selected reflections       ", nsel);
    count_line("TSMAP: Used reflections           ", nused);
    count_line("TSMAP: Sym. equiv. reflections    ", nequiv);
  }
}

void ftscheckmult(I8 nref, const I8* h, const I8* k, const I8* l, const I8* sel, const I8* mult, bool herm,
                  I8 cap, const I8* ops, I8 nsym) {
  for (I8 i = 0; i < nref; ++i) {
    if (sel[i] == 0 || mult[i] != 0) continue;
    bool found = false;
    // Preset so that the diagnostics below have defined indices even when nsym is 1 and the loop
    // does not run.
    I8 hj[3] = {h[i], k[i], l[i]};
    // Operator 1 is taken as the identity, which would only give back the reflection whose
    // multiplicity is 0.
    for (I8 j = 2; j <= nsym && !found; ++j) {
      stored_image(h[i], k[i], l[i], ops, cap, j, herm, hj);
      for (I8 n = 0; n < nref && !found; ++n)
        found = mult[n] > 0 && h[n] == hj[0] && k[n] == hj[1] && l[n] == hj[2];
    }
    if (!found) {
      outln(ffmt("(1X, A, 3(1X, I4))", {"ERROR-DIAG: hkl  =", h[i], k[i], l[i]}));
      outln(ffmt("(1X, A, 3(1X, I4))", {"ERROR-DIAG: hklM =", hj[0], hj[1], hj[2]}));
      fatal("ftsCheckMult", "Fatal Coding Error.");
    }
  }
  outln(ffmt("(1X, A)", {"TSMAP: CheckMult OK."}));
}

void ftssmh(const I8* mult, const R8* fobs, const C8* fp, R8* di, I8 nref, bool fpart, TsSums& sums) {
  // Two passes are needed because the weighted mean must be complete before it is subtracted.
  // Amplitudes 1 and 2 with multiplicities 1 and 3 give a mean of 13 / 4 = 3.25, deviations of
  // -2.25 and 0.75, and smhdi2 = 6.75.
  sums = TsSums{};
  R8 total = 0;
  for (I8 i = 0; i < nref; ++i) {
    if (mult[i] != 0) {
      sums.smh += mult[i];
      di[i] = fobs[i] * fobs[i];
      total += static_cast<R8>(mult[i]) * di[i];
    } else {
      // This is a filler and not a test value: a used entry may also become -1 once the mean is
      // subtracted, so mult decides which entries count.
      di[i] = -1;
    }
  }
  const R8 mean = sums.smh != 0 ? total / static_cast<R8>(sums.smh) : 0;
  for (I8 i = 0; i < nref; ++i) {
    if (mult[i] <= 0) continue;
    const R8 m = static_cast<R8>(mult[i]);
    di[i] -= mean;
    sums.smhdi2 += m * di[i] * di[i];
    if (fpart) {
      // std::norm gives the squared modulus, so p is an intensity like di.
      const R8 p = std::norm(fp[i]);
      sums.smhff += m * p;
      sums.smhdiff += di[i] * m * p;
      sums.smhf2f2 += m * p * p;
    }
  }
}

// ---- structure-factor box ----------------------------------------------------------------------

void dimh3d(I8 nref, const I8* h, const I8* k, const I8* l, const I8* sel, bool herm, I8 lo[3], I8 hi[3],
            I8 nfcg[3]) {
  // The box is symmetric about 0, except that hermitian data start at l = 0. Largest indices of
  // 10, 8 and 6 give 21 by 17 by 13 cells, or 21 by 17 by 7 for hermitian data. With nothing
  // selected it is a single cell.
  hi[0] = hi[1] = hi[2] = 0;
  for (I8 i = 0; i < nref; ++i) {
    if (sel[i] == 0) continue;
    hi[0] = std::max(hi[0], std::abs(h[i]));
    hi[1] = std::max(hi[1], std::abs(k[i]));
    hi[2] = std::max(hi[2], std::abs(l[i]));
  }
  for (int c = 0; c < 3; ++c) lo[c] = -hi[c];
  if (herm) lo[2] = 0;
  for (int c = 0; c < 3; ++c) nfcg[c] = hi[c] - lo[c] + 1;
}

I8 h2ih(I8 x, I8 n, bool wrap) {
  // Returns a cell counted from 0, or -1 when the index does not fit. With wrapping and n = 21, 3
  // stays 3, -3 becomes 18 and 11 is refused. For even n the index n/2 is refused too, as it would
  // share its cell with -n/2.
  if (!wrap) return x >= 0 && x < n ? x : -1;
  if (std::abs(x) > (n - 1) / 2) return -1;
  return x >= 0 ? x : x + n;
}

bool hkl2ihkl(I8 h, I8 k, I8 l, const I8 nfcg[3], bool herm, I8 cell[3]) {
  // A true result says that the cell belongs to the Friedel mate, so the caller must conjugate the
  // value it reads there. The l axis of hermitian data is not wrapped, because its box begins at
  // 0.
  const bool mate = herm && l < 0;
  const I8 s = mate ? -1 : 1;
  cell[0] = h2ih(s * h, nfcg[0], true);
  cell[1] = h2ih(s * k, nfcg[1], true);
  cell[2] = h2ih(s * l, nfcg[2], !herm);
  return mate;
}

void fcgset(const I8* h, const I8* k, const I8* l, const C8* fcalc, const I8* sel, I8 nref, bool herm,
            const I8 nfcg[3], C8* fcg) {
  // Cells without a reflection stay 0, so later lookups of them contribute nothing.
  fillc8(fcg, nfcg[0] * nfcg[1] * nfcg[2], C8(0, 0));
  auto at = [&](const I8 c[3]) -> C8& { return fcg[c[0] + nfcg[0] * (c[1] + nfcg[1] * c[2])]; };
  auto has_cell = [](const I8 c[3]) { return c[0] >= 0 && c[1] >= 0 && c[2] >= 0; };
  for (I8 i = 0; i < nref; ++i) {
    if (sel[i] == 0) continue;
    I8 c[3];
    if ((herm && l[i] < 0) || hkl2ihkl(h[i], k[i], l[i], nfcg, herm, c) || !has_cell(c))
      fatal("fcgSet", "Fatal Coding Error.");
    at(c) = fcalc[i];
    // The l = 0 layer has cells for both h and -h, and hkl2ihkl turns to the mate only for
    // negative l. Without this second entry a lookup of (-h, -k, 0) would find 0.
    if (herm && l[i] == 0) {
      if (hkl2ihkl(-h[i], -k[i], 0, nfcg, herm, c) || !has_cell(c)) fatal("fcgSet", "Fatal Coding Error.");
      at(c) = std::conj(fcalc[i]);
    }
  }
}

// ---- operator images and workspace cells ----------------------------------------------------------

I8 hmulmt(I8 h, I8 k, I8 l, const I8* ops, I8 cap, I8 j, I8 t, I8 hj[3], I8& r) {
  image(h, k, l, ops, cap, j, hj);
  // Column 4 is the translation in units of 1/t, so ht / t is a phase in turns. Whole turns have
  // no effect on it, and r keeps the part that matters.
  const I8 ht = h * op(ops, cap, j, 1, 4) + k * op(ops, cap, j, 2, 4) + l * op(ops, cap, j, 3, 4);
  r = imodpositive(ht, t);
  return ht / t;
}

void ftilset(I8 h, I8 k, I8 l, const I8* ops, I8 cap, I8 j, const I8 nfcg[3], const C8* fcg, bool herm,
             I8 hj[3], I8& r, C8& ftil, I8 t, bool outofbox) {
  hmulmt(h, k, l, ops, cap, j, t, hj, r);
  I8 c[3];
  const bool conj = hkl2ihkl(hj[0], hj[1], hj[2], nfcg, herm, c);
  for (int a = 0; a < 3; ++a)
    if (c[a] >= nfcg[a]) fatal("ftilSet", "Fatal Coding Error.");
  // Depending on outofbox, an image beyond the box is either fatal or counts as 0; sweep() chooses
  // the latter.
  if (c[0] < 0 || c[1] < 0 || c[2] < 0) {
    if (outofbox) fatal("ftilSet", "Fatal Coding Error.");
    ftil = C8(0, 0);
    return;
  }
  C8 f = fcg[c[0] + nfcg[0] * (c[1] + nfcg[1] * c[2])];
  // The conjugation has to precede the phase factor, because the phase belongs to the image itself
  // and not to its mate.
  if (conj) f = std::conj(f);
  C8 e;
  // The translation enters as a fraction of a turn: r = 3 with t = 12 is a quarter turn.
  e2piix(static_cast<R8>(r) / static_cast<R8>(t), e);
  ftil = f * e;
}

bool hkl2wi(I8 g1, I8 g2, I8 g3, const I8 grid[3], I8 cell[3]) {
  // Only the half with g1 from 0 to grid[0]/2 - 1 is stored, which is 0 to 31 for a grid of 64.
  // Other terms are dropped quietly here, whereas an index too large on the second or third axis
  // is fatal.
  if (g1 < 0 || g1 >= grid[0] / 2) {
    cell[0] = -1;
    return false;
  }
  cell[0] = g1;
  cell[1] = h2ih(g2, grid[1], true);
  cell[2] = h2ih(g3, grid[2], true);
  if (cell[1] < 0 || cell[2] < 0) {
    outln(ffmt("(1X, A)", {"TSMAP: Fatal Error:"}));
    outln(ffmt("(1X, A)", {" Workspace resolution is not sufficient."}));
    fatal("TSMAP", "Set of reflections not consistent with local TSMAp symmetry.");
  }
  if (timer.wrnlev > 14 && (2 * cell[0] >= grid[0] || cell[1] >= grid[1] || cell[2] >= grid[2]))
    fatal("hkl2Wi", "Fatal Coding Error.");
  return true;
}

// ---- the sweeps ----------------------------------------------------------------------------------

namespace {

// Runs the terms of synthesis `term` (1 U1, 2 U2, 3 V) over the used
// reflections and hands every stored contribution to add(cell, c).
template <class Add>
void sweep(int term, const I8 grid[3], const TsSweep& s, Add&& add) {
  // For each used reflection the images and their structure factors go into the scratch arrays of
  // s first, and the operator loops then work from those. Without a partial structure, four
  // operators cost 16 contributions per reflection for terms 1 and 2, but 256 for term 3.
  const I8 n = s.nsym;
  auto put = [&](I8 g1, I8 g2, I8 g3, C8 c) {
    I8 cell[3];
    if (hkl2wi(g1, g2, g3, grid, cell)) add(cell, c);
  };
  // c at -g and its conjugate at +g.
  auto put_pair = [&](I8 g1, I8 g2, I8 g3, C8 c) {
    // Both members are offered and hkl2wi keeps what lies in the stored half. In the plane g1 = 0
    // that is both of them.
    put(-g1, -g2, -g3, c);
    put(g1, g2, g3, std::conj(c));
  };
  for (I8 i = 0; i < s.nref; ++i) {
    if (s.mult[i] <= 0) continue;
    for (I8 j = 1; j <= n; ++j) {
      I8 hj[3], r;
      ftilset(s.h[i], s.k[i], s.l[i], s.ops, s.cap, j, s.nfcg, s.fcg, s.herm, hj, r, s.ftil[j - 1], s.t, false);
      s.ih[j - 1] = hj[0];
      s.ik[j - 1] = hj[1];
      s.il[j - 1] = hj[2];
    }
    const I8 *a = s.ih, *b = s.ik, *c = s.il;
    const C8* f = s.ftil;
    R8 w = static_cast<R8>(s.mult[i]);
    // di is the deviation from the mean intensity, so ftssmh must have run before this term.
    if (term == 2) w *= s.di[i];
    const C8 fp = s.fpart ? s.fp[i] : C8(0, 0);
    const R8 fp2 = std::norm(fp);
    for (I8 p = 0; p < n; ++p) {
      const C8 wp = w * std::conj(f[p]);
      // Terms 1 and 2 expand the squared modulus of the partial structure plus all images. Its
      // constant part is not put here; ftssmh sums it in smhff and smhdiff.
      if (term != 3) {
        if (s.fpart) put_pair(a[p], b[p], c[p], wp * fp);
        for (I8 q = 0; q < n; ++q) put(a[q] - a[p], b[q] - b[p], c[q] - c[p], wp * f[q]);
        continue;
      }
      // Term 3 expands the square of that squared modulus, which is where the factors 2 and 4 come
      // from. The constant part is smhf2f2.
      if (s.fpart) put_pair(a[p], b[p], c[p], 2.0 * fp2 * fp * wp);
      for (I8 q = 0; q < n; ++q) {
        const C8 wpq = wp * f[q];
        if (s.fpart) {
          put(a[q] - a[p], b[q] - b[p], c[q] - c[p], 4.0 * fp2 * wpq);
          put_pair(a[p] + a[q], b[p] + b[q], c[p] + c[q], fp * fp * wp * std::conj(f[q]));
        }
        for (I8 t = 0; t < n; ++t) {
          const C8 wpqs = wpq * std::conj(f[t]);
          if (s.fpart) put_pair(a[p] - a[q] + a[t], b[p] - b[q] + b[t], c[p] - c[q] + c[t], 2.0 * fp * wpqs);
          // h_u - h_s + h_q - h_p
          const I8 g1 = a[q] - a[p] - a[t], g2 = b[q] - b[p] - b[t], g3 = c[q] - c[p] - c[t];
          for (I8 u = 0; u < n; ++u) put(g1 + a[u], g2 + b[u], g3 + c[u], wpqs * f[u]);
        }
      }
    }
  }
}

template <class Cell>
void dense(int term, I8 m1, I8 m2, I8 m3, const I8 grid[3], Cell* w, const TsSweep& s) {
  // Half of the first axis is enough because hkl2wi keeps only that half. The m values are the
  // array's dimensions and must not be smaller than those of grid; m2 serves as the stride.
  const I8 h1 = m1 / 2;
  if constexpr (std::is_same_v<Cell, C8>) {
    fillc8(w, h1 * m2 * m3, C8(0, 0));
  } else {
    fillc4(w, h1 * m2 * m3, C4(0, 0));
  }
  sweep(term, grid, s, [&](const I8 cell[3], C8 c) {
    Cell& x = w[cell[0] + h1 * (cell[1] + m2 * cell[2])];
    // The sum is formed in C8 and narrowed on storing when the cells are C4.
    x = Cell(C8(x) + c);
  });
}

void sparse(int term, const I8 grid[3], I8 g2, I8* rows, const TsSweep& s) {
  // A row takes four words and collects all third indices of one pair (g1, g2). With g2 = 64, cell
  // (2, 5, 7) goes to row 2 * 64 + 5 = 133, at word 532, under key 7.
  sweep(term, grid, s, [&](const I8 cell[3], C8 c) { add2row(rows + 4 * (cell[0] * g2 + cell[1]), cell[2], c); });
}

}  // namespace

void dftssw1(I8 m1, I8 m2, I8 m3, const I8 grid[3], C8* w, const TsSweep& s) { dense(1, m1, m2, m3, grid, w, s); }
void dftssw2(I8 m1, I8 m2, I8 m3, const I8 grid[3], C8* w, const TsSweep& s) { dense(2, m1, m2, m3, grid, w, s); }
void dftssw3(I8 m1, I8 m2, I8 m3, const I8 grid[3], C8* w, const TsSweep& s) { dense(3, m1, m2, m3, grid, w, s); }
void sftssw1(I8 m1, I8 m2, I8 m3, const I8 grid[3], C4* w, const TsSweep& s) { dense(1, m1, m2, m3, grid, w, s); }
void sftssw2(I8 m1, I8 m2, I8 m3, const I8 grid[3], C4* w, const TsSweep& s) { dense(2, m1, m2, m3, grid, w, s); }
void sftssw3(I8 m1, I8 m2, I8 m3, const I8 grid[3], C4* w, const TsSweep& s) { dense(3, m1, m2, m3, grid, w, s); }

void tslmsw1(const I8 grid[3], I8 g2, I8* rows, const TsSweep& s) { sparse(1, grid, g2, rows, s); }
void tslmsw2(const I8 grid[3], I8 g2, I8* rows, const TsSweep& s) { sparse(2, grid, g2, rows, s); }
void tslmsw3(const I8 grid[3], I8 g2, I8* rows, const TsSweep& s) { sparse(3, grid, g2, rows, s); }

// ---- sparse rows ---------------------------------------------------------------------------------

I8 findinrow(I8 count, const I8* keys, I8 key, bool& found) {
  // The keys must be ascending. The range is halved while it holds more than 20 keys, and the rest
  // is scanned. Without a match the result is the place for insertion: key 8 among 3, 7, 9 gives
  // 3, and a key above them all gives count + 1.
  I8 lo = 1, hi = count;
  found = false;
  while (hi - lo > 19) {
    const I8 mid = lo + (hi - lo) / 2;
    if (keys[mid - 1] == key) {
      found = true;
      return mid;
    }
    if (keys[mid - 1] < key) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  I8 pos = lo;
  while (pos <= hi && keys[pos - 1] < key) ++pos;
  found = pos <= hi && keys[pos - 1] == key;
  return pos;
}

void add2row(I8* row, I8 key, C8 value) {
  // These are references into the row, so the changes below update it directly.
  I8& count = row[ROW_COUNT];
  I8& cap = row[ROW_CAP];
  if (cap == 0) {
    row[ROW_KEYS] = allhp(integ4(1));
    row[ROW_VALUES] = allhp(icplx8(1));
    count = cap = 1;
    hp<I8>(row[ROW_KEYS])[0] = key;
    hp<C8>(row[ROW_VALUES])[0] = value;
    return;
  }
  // Arrays made ahead by allizcf arrive here with room but no entries.
  if (count == 0) {
    count = 1;
    hp<I8>(row[ROW_KEYS])[0] = key;
    hp<C8>(row[ROW_VALUES])[0] = value;
    return;
  }
  bool found = false;
  const I8 pos = findinrow(count, hp<I8>(row[ROW_KEYS]), key, found);
  if (found) {
    addc8elem(hp<C8>(row[ROW_VALUES]), pos, value);
    return;
  }
  // Exactly one entry more: the rows stay as small as their contents.
  if (count == cap) {
    const BlockGrowth blocks[] = {{integ4(cap), integ4(cap + 1), true}, {icplx8(cap), icplx8(cap + 1), true}};
    grant_growth(blocks, "REAHP");
    row[ROW_KEYS] = reahp(row[ROW_KEYS], integ4(cap), integ4(cap + 1));
    row[ROW_VALUES] = reahp(row[ROW_VALUES], icplx8(cap), icplx8(cap + 1));
    ++cap;
  }
  // Fetched after the growth, which may have moved both arrays.
  I8* keys = hp<I8>(row[ROW_KEYS]);
  C8* values = hp<C8>(row[ROW_VALUES]);
  // The shifts are given the new length, so that the last entry moves into the free slot and
  // position pos opens up.
  ++count;
  shupi4(keys, pos, count);
  shupc8(values, pos, count);
  seti4elem(keys, pos, key);
  setc8elem(values, pos, value);
}

void allizcf(const I8 grid[3], I8 g2, I8* rows) {
  const I8 nrow = grid[0] / 2 * g2;
  for (I8 r = 0; r < nrow; ++r) {
    I8* row = rows + 4 * r;
    if (row[ROW_COUNT] <= 0) continue;
    // On entry the count is the number of entries to reserve; it becomes the capacity and then
    // restarts at 0 for the filling. Rows with a count of 0 get no arrays, and their capacity must
    // already be 0, as the second loop tests it.
    row[ROW_CAP] = row[ROW_COUNT];
    row[ROW_KEYS] = allhp(integ4(row[ROW_CAP]));
    row[ROW_COUNT] = 0;
  }
  for (I8 r = 0; r < nrow; ++r) {
    I8* row = rows + 4 * r;
    if (row[ROW_CAP] > 0) row[ROW_VALUES] = allhp(icplx8(row[ROW_CAP]));
  }
}

void freizcf(const I8 grid[3], I8 g2, I8* rows) {
  const I8 nrow = grid[0] / 2 * g2;
  for (I8 r = 0; r < nrow; ++r) {
    I8* row = rows + 4 * r;
    // The capacity must survive this loop, because the next one needs it as the size of the keys.
    // Setting it to 0 there makes add2row allocate afresh.
    if (row[ROW_CAP] > 0) frehp(row[ROW_VALUES], icplx8(row[ROW_CAP]));
  }
  for (I8 r = 0; r < nrow; ++r) {
    I8* row = rows + 4 * r;
    if (row[ROW_CAP] <= 0) continue;
    frehp(row[ROW_KEYS], integ4(row[ROW_CAP]));
    row[ROW_CAP] = 0;
  }
}

}  // namespace qvx
