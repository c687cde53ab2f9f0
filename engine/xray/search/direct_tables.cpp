// Representative and symmetry-mate tables over the selected reflections: a
// reflection set that lacks a symmetry image, or Hermitian data outside the
// stored half, is an internal inconsistency and stops the program.
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/search/direct.hpp"
#include "engine/xray/search/tsearch_blocks.hpp"

namespace qvx {

namespace {

// The call to die() is what makes [[noreturn]] hold, so nothing after a failed check runs even if
// wrndie comes back.
[[noreturn]] void stop(const char* routine, const char* text) {
  wrndie(-5, routine, text);
  die();
}

bool same(const I8 a[3], I8 h, I8 k, I8 l) { return a[0] == h && a[1] == k && a[2] == l; }

// First selected reflection with index a (1-based), 0 when none.
I8 scan(I8 n, const I8* h, const I8* k, const I8* l, const I8* sel, const I8 a[3]) {
  for (I8 i = 0; i < n; ++i)
    if (sel[i] != 0 && same(a, h[i], k[i], l[i])) return i + 1;
  return 0;
}

}  // namespace

// The index is multiplied as a row vector, h times the rotation, and shift is h times the
// translation in units of 1/den, brought into 0..den-1. With den 24 and a translation of 12 along
// b, h = (0,3,0) gives 36, so shift 12, half a turn of phase. The shift belongs to the image
// before any Hermitian flip; sign -1 tells the caller that im.h was negated afterwards.
HklImage hkl_image(const DirOps& ops, I8 op, const I8 h[3], bool herm) {
  HklImage im{{0, 0, 0}, 1, 0};
  for (I8 c = 0; c < 3; ++c) im.h[c] = h[0] * ops.at(op, 0, c) + h[1] * ops.at(op, 1, c) + h[2] * ops.at(op, 2, c);
  im.shift = imodpositive(h[0] * ops.at(op, 0, 3) + h[1] * ops.at(op, 1, 3) + h[2] * ops.at(op, 2, 3), ops.den);
  if (herm && rechem(im.h[0], im.h[1], im.h[2]) == -1) {
    for (I8& v : im.h) v = -v;
    im.sign = -1;
  }
  return im;
}

// True when b is to replace a. Equal indices give false, so an operator that maps a reflection
// onto itself never displaces it.
bool cmphkl(const I8 a[3], const I8 b[3]) {
  if (a[1] < 0 && b[1] != a[1] && b[1] > a[1]) return true;
  if (a[1] >= 0 && b[1] < 0) return false;
  if (b[0] != a[0]) return b[0] > a[0];
  if (b[2] != a[2]) return b[2] < a[2];
  return b[1] > a[1];
}

void hklasypt(I8 n, const I8* h, const I8* k, const I8* l, const I8* sel, I8* rep, bool herm, const DirOps& ops,
              I8 msglev) {
  I8 selected = 0, asym = 0, equiv = 0;
  for (I8 i = 0; i < n; ++i) {
    if (sel[i] == 0) continue;
    ++selected;
    const I8 hi[3] = {h[i], k[i], l[i]};
    if (herm && rechem(hi[0], hi[1], hi[2]) == -1) stop("hklAsyPt", "Fatal Coding Error");
    // The pair is zeroed for selected reflections only; 0 in the first entry marks a reflection
    // that represents itself.
    rep[2 * i] = 0, rep[2 * i + 1] = 0;
    I8 best[3] = {hi[0], hi[1], hi[2]}, best_sign = 0, best_shift = 0;
    for (I8 s = 0; s < ops.m; ++s) {
      const HklImage im = hkl_image(ops, s, hi, herm);
      if (!cmphkl(best, im.h)) continue;
      for (I8 c = 0; c < 3; ++c) best[c] = im.h[c];
      best_sign = im.sign, best_shift = im.shift;
    }
    // best_sign is still 0 only if no image displaced the reflection's own index, since an image's
    // sign is 1 or -1.
    if (best_sign == 0) {
      ++asym;
      continue;
    }
    ++equiv;
    const I8 q = scan(n, h, k, l, sel, best);
    if (q == 0) stop("hklAsyPt", "Corrupt Symmetry Operations.");
    // The shift is stored negated and times the sign because fcatx applies the phase before it
    // conjugates. With q = 7, shift 12 and sign -1 the pair is -7, 12; with sign 1 it is 7, -12.
    rep[2 * i] = q * best_sign, rep[2 * i + 1] = -(best_shift * best_sign);
  }
  if (msglev < 5) return;
  outln(ffmt("(1X,A,I7)", {"TSMAP: Total number of reflections", n}));
  outln(ffmt("(1X,A,I7)", {"TSMAP: Selected reflections       ", selected}));
  outln(ffmt("(1X,A,I7)", {"TSMAP: Reflections in asym. unit  ", asym}));
  outln(ffmt("(1X,A,I7)", {"TSMAP: Sym. equiv. reflections    ", equiv}));
}

// The table must arrive zeroed and span lo..hi on each axis, h running fastest. Entries are
// reflection numbers from 1, so 0 means absent, and of two reflections with one index the later
// wins.
void setliref3d(I8 n, const I8* h, const I8* k, const I8* l, const I8* sel, bool herm, const I8 lo[3],
                const I8 hi[3], I8* table) {
  const I8 nh = hi[0] - lo[0] + 1, nk = hi[1] - lo[1] + 1;
  for (I8 i = 0; i < n; ++i) {
    if (sel[i] == 0) continue;
    if (herm && rechem(h[i], k[i], l[i]) == -1) stop("SetLiRef3D", "Fatal Coding Error.");
    table[(h[i] - lo[0]) + nh * (k[i] - lo[1]) + nh * nk * (l[i] - lo[2])] = i + 1;
  }
}

// There is no bounds test: the caller must know that h, k, l lie within lo..hi.
I8 getliref3d(const I8 lo[3], const I8 hi[3], const I8* table, I8 h, I8 k, I8 l) {
  const I8 nh = hi[0] - lo[0] + 1, nk = hi[1] - lo[1] + 1;
  return table[(h - lo[0]) + nh * (k - lo[1]) + nh * nk * (l - lo[2])];
}

void settjref(I8 n, const I8* h, const I8* k, const I8* l, const I8* sel, bool herm, const DirOps& ops, I8* mates,
              bool lessmem) {
  I8 lo[3], hi[3], nfcg[3];
  std::vector<I8> table;
  // The table costs one entry per index in the box but makes each lookup a single read. With
  // lessmem every lookup is a pass over the reflections, and lo and hi stay unset.
  if (!lessmem) {
    dimh3d(n, h, k, l, sel, herm, lo, hi, nfcg);
    table.assign(static_cast<std::size_t>((hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1)), 0);
    setliref3d(n, h, k, l, sel, herm, lo, hi, table.data());
  }
  auto inside = [&](const I8 a[3]) {
    for (int c = 0; c < 3; ++c)
      if (a[c] < lo[c] || a[c] > hi[c]) return false;
    return true;
  };
  for (I8 s = 0; s < ops.m; ++s)
    for (I8 i = 0; i < n; ++i) {
      if (sel[i] == 0) continue;
      const I8 hi3[3] = {h[i], k[i], l[i]};
      const HklImage im = hkl_image(ops, s, hi3, herm);
      I8 q = 0;
      if (lessmem) q = scan(n, h, k, l, sel, im.h);
      else if (inside(im.h)) q = getliref3d(lo, hi, table.data(), im.h[0], im.h[1], im.h[2]);
      if (q == 0) stop("SetTjRef", "Fatal Coding Error.");
      // A negative entry means the stored mate is the Friedel opposite of the image. Entries of
      // unselected reflections are not written here.
      mates[s * n + i] = im.sign * q;
    }
}

}  // namespace qvx
