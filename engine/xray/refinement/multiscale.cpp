/*
 * Runs one least-squares scaling of several data sets and writes the refined K and B values back
 * to the caller. xscalit allocates the heap work arrays, lets xscparm pack K and B into one vector
 * p with fixed flags, and hands both to xsclsq. On success it derives one overall scale and the
 * final statistics before xscparu writes back; after a failure recover decides what is written.
 * Every list position owns nps consecutive slots of p, K first, while the caller's arrays go by
 * set number, so set_number translates between the two.
 */
#include "engine/xray/refinement/multiscale.hpp"

#include <algorithm>
#include <cmath>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"

namespace qvx {

namespace {

// Reals per selected reflection in the amplitudes array.
constexpr I8 AMP_WORDS = sizeof(ScaleAmplitudes) / sizeof(R8);

// The engine's heap work arrays, freed in reverse order of allocation.
struct EngineWork {
  I8 np = 0, nsets = 0, nsel = 0;
  I8 vals = 0, p = 0, delta = 0, saved = 0, fixed = 0, freel = 0, a = 0, m = 0, scal = 0, amps = 0;
  // nsel is raised to at least 1 so that an empty selection still gets an amplitudes block. The
  // destructor computes the sizes to free from the stored counts, so they must not change.
  EngineWork(I8 nsets_, I8 np_, I8 nsel_) : np(np_), nsets(nsets_), nsel(std::max<I8>(nsel_, 1)) {
    vals = allhp(icplx8(nsets));
    p = allhp(ireal8(np));
    delta = allhp(ireal8(np + 1));
    saved = allhp(ireal8(np));
    fixed = allhp(integ4(np));
    freel = allhp(integ4(np + 1));
    a = allhp(ireal8(np * (np + 1)));
    m = allhp(ireal8(np * (np + 1)));
    scal = allhp(ireal8(np + 1));
    amps = allhp(ireal8(AMP_WORDS * nsel));
  }
  ~EngineWork() {
    frehp(amps, ireal8(AMP_WORDS * nsel));
    frehp(scal, ireal8(np + 1));
    frehp(m, ireal8(np * (np + 1)));
    frehp(a, ireal8(np * (np + 1)));
    frehp(freel, integ4(np + 1));
    frehp(fixed, integ4(np));
    frehp(saved, ireal8(np));
    frehp(delta, ireal8(np + 1));
    frehp(p, ireal8(np));
    frehp(vals, icplx8(nsets));
  }
  // A copy would hold the same heap handles and free them a second time.
  EngineWork(const EngineWork&) = delete;
  EngineWork& operator=(const EngineWork&) = delete;
  LsqWork lsq() const {
    return {hp<R8>(delta), hp<R8>(saved), hp<I8>(freel), hp<R8>(a), hp<R8>(m), hp<R8>(scal),
            hp<ScaleAmplitudes>(amps)};
  }
};

// Position of B component j (1..nps-1) of set number n in the caller's B array.
R8& bslot(const ScaleSets& s, const ScaleRun& r, I8 n, I8 j) { return r.bval[(n - 1) * (s.nps - 1) + j - 1]; }

bool restricted(std::string_view w) { return w == "ALL " || w == "OFFD"; }

void final_report(const ScaleRun& r, I8 stop) {
  outln(" XSCALE: ---------------------- Final -------------"
        "-----------------------");
  outln(" XSCALE: Target=" + fF(r.target, 8, 4) + "  Scale= " + fF(r.f.ffk, 8, 3) + "  R-factor= " +
        fF(r.rfactor, 8, 4));
  outln(stop == XSC_CYCLES ? " XSCALE: stop by the limited number of cycles."
                           : " XSCALE: normal termination - convergence.");
}

// After a failed cycle loop: the message of the stop code and what is written back.
void recover(const ScaleSets& s, ScaleRun& r, R8* p, const I8* fixed, const R8* saved, I8 stop) {
  outln(" %XSCALE: aborting termination - errors.");
  const I8 np = s.nps * s.nsets;
  // The codes are tested from the highest threshold down, so each branch takes what the ones
  // before it left. An ill matrix or missing data resets the free values; divergence puts the
  // saved parameters back first.
  if (stop >= XSC_ILL) {
    outln(" %%%%XSCALE-err: ill matrix - no solution.");
    xscparu(s, r, p, fixed, true, 0);
  } else if (stop >= XSC_DIVERGE) {
    outln(" %%%XSCALE-err: diverging from solution.");
    for (I8 i = 0; i < np; ++i) p[i] = saved[i];
    xscparu(s, r, p, fixed, false, 0);
  } else if (stop >= XSC_FIXED) {
    // Nothing is free here, so there is no write-back, and K is not multiplied by ffk either.
    outln(" %%XSCALE-err: all parameters are fixed.");
  } else {
    outln(" %XSCALE-err: no data selected.");
    xscparu(s, r, p, fixed, true, 0);
  }
}

}  // namespace

// A value exactly equal to r.unset becomes free and starts from kini or bini; any other value is
// fixed as given. With nps 2, the second list position has its K in p[2] and its B in p[3].
void xscparm(const ScaleSets& s, const ScaleRun& r, R8* p, I8* fixed) {
  for (I8 i = 0; i < s.nsets; ++i) {
    const I8 n = s.set_number[i];
    R8* pi = p + i * s.nps;
    I8* fi = fixed + i * s.nps;
    auto pack = [&](I8 j, R8 v, R8 start) {
      fi[j] = v == r.unset ? 0 : 1;
      pi[j] = fi[j] ? v : start;
    };
    pack(0, r.kval[n - 1], r.kini);
    for (I8 j = 1; j < s.nps; ++j) pack(j, bslot(s, r, n, j), r.bini);
    if (!s.aniso || !restricted(s.restriction)) continue;
    // A right reciprocal angle forbids the matching cross term: B23, B13, B12.
    const I8 cross[3] = {6, 5, 4};
    for (int a = 0; a < 3; ++a) {
      // The zero also goes into the caller's array because xscparu skips fixed slots and would
      // otherwise leave an unset sentinel there.
      if (std::abs(s.rcos[a]) >= 0.001) continue;
      const I8 j = cross[a];
      fi[j] = 1;
      pi[j] = 0.0;
      bslot(s, r, n, j) = 0.0;
    }
  }
}

// Fixed entries are not overwritten, but with update on the overall scale multiplies K of fixed
// and free sets alike. A refined K of 1.2 with ffk 0.5 ends as 0.6.
void xscparu(const ScaleSets& s, ScaleRun& r, const R8* p, const I8* fixed, bool reset, I8 threshold) {
  for (I8 i = 0; i < s.nsets; ++i) {
    const I8 n = s.set_number[i];
    const R8* pi = p + i * s.nps;
    const I8* fi = fixed + i * s.nps;
    if (fi[0] == 0) r.kval[n - 1] = reset ? 1.0 : pi[0];
    for (I8 j = 1; j < s.nps; ++j)
      if (fi[j] == 0) bslot(s, r, n, j) = reset ? 0.0 : pi[j];
  }
  if (!r.update) return;
  if (timer.wrnlev >= threshold)
    outln(" XSCALE: K<i> has been multiplied by the overall scale ($XSCFFK)" + fF(r.f.ffk, 8, 3));
  for (I8 i = 1; i <= s.nsets; ++i)
    if (i != s.target) r.kval[s.set_number[i - 1] - 1] *= r.f.ffk;
}

void xscalit(ScaleSets& s, ScaleRun& r) {
  s.nps = s.aniso ? 7 : 2;
  if (s.aniso) xrabcs(s.rlen, s.rcos, r.cell, *r.volume);
  const I8 np = s.nps * s.nsets;
  EngineWork w(s.nsets, np, r.nsel);
  s.vals = hp<C8>(w.vals);
  R8* p = hp<R8>(w.p);
  I8* fixed = hp<I8>(w.fixed);
  xscparm(s, r, p, fixed);
  if (r.mode != "TARG" && r.mode != "TLOW") {
    outln(" %XSCALE-err: no such target: " + std::string(r.mode));
    outln(" %XSCALE: aborting termination - errors.");
    return;
  }
  LsqWork lw = w.lsq();
  I8 err = 0, stop = 0;
  xsclsq(s, r.ctl, r.nsel, r.sel, p, fixed, r.f, lw, err, stop);
  if (err != 0) return recover(s, r, p, fixed, lw.saved, stop);
  // The final statistics use one overall scale over every selected reflection.
  ScaleFactors whole = r.f;
  // Working on a copy with resk 0 leaves ffk1, ffk2 and resk of r.f as they came out of the
  // cycles; only ffk is taken over.
  whole.resk = 0;
  ScaleSums sums;
  I8 ferr = 0;
  xscamps(s, p, r.nsel, r.sel, lw.amps);
  xscffko(lw.amps, r.nsel, whole, sums, ferr);
  r.f.ffk = whole.ffk;
  const ScaleStats st = xsctarg(lw.amps, r.nsel, whole, sums);
  r.target = st.t;
  r.rfactor = st.r;
  if (timer.wrnlev >= r.ctl.report) final_report(r, stop);
  xscparu(s, r, p, fixed, false, r.ctl.report);
}

}  // namespace qvx
