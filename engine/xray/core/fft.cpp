// The transforms are computed by FFTW3. FFTPACK's conventions are kept at this
// boundary because every crystallographic caller depends on them: the positive
// exponent (FFTW_BACKWARD), no normalisation, FFTPACK's half-complex order for
// the complex-to-real input, and the per-axis and per-length work arrays on the
// engine heap (the end-of-run heap figures count them). FFTW itself needs no
// work arrays; the complex-to-real transform uses the scratch part of its work
// array as the buffer from which FFTW's half-complex input is read.
//
// Plans are made with FFTW_ESTIMATE, which never reads or writes the arrays
// while planning and lets no timing decide the algorithm, so a transform of
// the same layout gives the same bits on every run. They are cached and run
// on the caller's data through FFTW's new-array interface, which requires the
// arrays to have the alignment the plan was made for: heap arrays are only
// guaranteed 8-byte alignment, so the alignment is part of the key, and a plan
// for arrays off FFTW's SIMD alignment is made with FFTW_UNALIGNED.
//
// Even FFTW_ESTIMATE searches FFTW's solvers for every sub-problem of a plan:
// for the start-up self-test's 105 plans, several hundred of them, which cost
// most of an empty job's time. qvx therefore starts with the wisdom of that
// test made when it is built, and the search's outcome is the same either way
// (fft.hpp).
#include "engine/xray/core/fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/xray/core/fft_params.hpp"

namespace qvx {

namespace {

unsigned plan_flags(int align) { return align == 0 ? FFTW_ESTIMATE : FFTW_ESTIMATE | FFTW_UNALIGNED; }

// Plans by their key, destroyed at the end of the process.
template <class Key, class Plan, void (*Destroy)(Plan)>
struct PlanCache {
  std::map<Key, Plan> plans;
  ~PlanCache() {
    for (auto& kv : plans) Destroy(kv.second);
  }
};

fftw_plan plan3c(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, C8* data) {
  static PlanCache<std::array<I8, 6>, fftw_plan, fftw_destroy_plan> cache;
  const int align = fftw_alignment_of(reinterpret_cast<double*>(data));
  const std::array<I8, 6> key{ld1, ld2, n1, n2, n3, align};
  auto it = cache.plans.find(key);
  if (it != cache.plans.end()) return it->second;
  // Row-major dimensions, slowest first: the third axis, the second, the first.
  const int n[3] = {static_cast<int>(n3), static_cast<int>(n2), static_cast<int>(n1)};
  const int embed[3] = {static_cast<int>(n3), static_cast<int>(ld2), static_cast<int>(ld1)};
  auto* a = reinterpret_cast<fftw_complex*>(data);
  fftw_plan p = fftw_plan_many_dft(3, n, 1, a, embed, 1, 0, a, embed, 1, 0, FFTW_BACKWARD,
                                   plan_flags(align));
  cache.plans.emplace(key, p);
  return p;
}

fftwf_plan plan1c(I8 n, R4* data) {
  static PlanCache<std::array<I8, 2>, fftwf_plan, fftwf_destroy_plan> cache;
  const int align = fftwf_alignment_of(data);
  const std::array<I8, 2> key{n, align};
  auto it = cache.plans.find(key);
  if (it != cache.plans.end()) return it->second;
  auto* a = reinterpret_cast<fftwf_complex*>(data);
  fftwf_plan p = fftwf_plan_dft_1d(static_cast<int>(n), a, a, FFTW_BACKWARD, plan_flags(align));
  cache.plans.emplace(key, p);
  return p;
}

fftwf_plan plan1cr(I8 n, R4* in, R4* out) {
  static PlanCache<std::array<I8, 3>, fftwf_plan, fftwf_destroy_plan> cache;
  const int ain = fftwf_alignment_of(in), aout = fftwf_alignment_of(out);
  const std::array<I8, 3> key{n, ain, aout};
  auto it = cache.plans.find(key);
  if (it != cache.plans.end()) return it->second;
  fftwf_plan p = fftwf_plan_r2r_1d(static_cast<int>(n), in, out, FFTW_HC2R, plan_flags(ain | aout));
  cache.plans.emplace(key, p);
  return p;
}

void debug_line(const char* text) {
  if (timer.wrnlev > 10) outln(text);
}

// Frees the caller's 1-D work array (wsize single reals at wptr).
void free_handle(I8& wsize, I8& wptr) {
  if (wsize > 0) frehp(wptr, ireal4(wsize));
  wsize = 0;
  wptr = 0;
}

// Makes the handle hold a work array of `size` single reals. A handle of
// another length is replaced, so a caller that changes the length without
// freeing first still gets a work array of the right size.
void hold_handle(I8& wsize, I8& wptr, I8 size) {
  if (wsize == size) return;
  free_handle(wsize, wptr);
  wptr = allhp(ireal4(size));
  wsize = size;
}

}  // namespace

bool import_fft_wisdom(const FftWisdom& wisdom) {
  const bool dp = fftw_import_wisdom_from_string(wisdom.double_precision) != 0;
  const bool sp = fftwf_import_wisdom_from_string(wisdom.single_precision) != 0;
  return dp && sp;
}

std::string fft_wisdom(bool single) {
  char* text = single ? fftwf_export_wisdom_to_string() : fftw_export_wisdom_to_string();
  std::string out = text != nullptr ? text : "";
  std::free(text);
  return out;
}

void fftprp(I8& base, I8& prime, I8& avoid) {
  base = 1;
  prime = 5;
  avoid = 2;
  ioxfft.gridbase = base;
}

void fft3c(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, C8* data, I8& ierr) {
  debug_line(" FFT3C: Using FFTPACK4.1");
  ierr = 0;
  if (std::max(n2, n3) > MAXSEQ) {
    wrndie(-5, "FFT3C", "MaxSeq too small --> recompile program");
    ierr = 1;
    return;
  }
  if (std::max(ld1, n1) > MAX_FFT_LENGTH) {
    wrndie(-5, "FFT3C", "first axis too long for the transform library");
    ierr = 1;
    return;
  }
  const I8 s1 = ireal8(4 * n1 + 15), s2 = ireal8(4 * n2 + 15), s3 = ireal8(4 * n3 + 15);
  I8 w1 = allhp(s1), w2 = allhp(s2), w3 = allhp(s3);
  if (n1 > 0 && n2 > 0 && n3 > 0) {
    auto* a = reinterpret_cast<fftw_complex*>(data);
    fftw_execute_dft(plan3c(ld1, ld2, n1, n2, n3, data), a, a);
  }
  frehp(w3, s3);
  frehp(w2, s2);
  frehp(w1, s1);
}

void sfft1c(I8 n, R4* data, I8& ierr, I8& wsize, I8& wptr) {
  debug_line(" SFFT1C: Using FFTPACK4.1");
  ierr = 0;
  if (n < 1) {
    free_handle(wsize, wptr);
    return;
  }
  hold_handle(wsize, wptr, 4 * n + 15);
  if (n == 1) return;
  auto* a = reinterpret_cast<fftwf_complex*>(data);
  fftwf_execute_dft(plan1c(n, data), a, a);
}

void sfft1cr(I8 n, R4* data, I8& ierr, I8& wsize, I8& wptr) {
  debug_line(" SFFT1CR: Using FFTPACK4.1");
  ierr = 0;
  if (n < 1) {
    free_handle(wsize, wptr);
    return;
  }
  // Dropping Im c(0) leaves FFTPACK's half-complex order in reals 1..n:
  // Re c0, Re c1, Im c1, Re c2, Im c2, ..., and Re c(n/2) last for even n.
  std::copy(data + 2, data + n + 2, data + 1);
  hold_handle(wsize, wptr, 2 * n + 15);
  if (n == 1) return;
  // FFTW's half-complex order: r0, r1, ..., r(n/2), then i((n+1)/2 - 1), ..., i1.
  R4* h = hp<R4>(wptr);
  h[0] = data[0];
  for (I8 k = 1; 2 * k < n; ++k) {
    h[k] = data[2 * k - 1];
    h[n - k] = data[2 * k];
  }
  if (n % 2 == 0) h[n / 2] = data[n - 1];
  fftwf_execute_r2r(plan1cr(n, h, data), h, data);
}

}  // namespace qvx
