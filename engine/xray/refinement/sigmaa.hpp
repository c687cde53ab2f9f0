#pragma once
// SigmaA per resolution bin from normalised amplitudes (E1 observed, E2
// calculated), as the DO functions SIGA and SIGACV. SIGA refines each bin
// alone by Newton steps from the correlation of the squared arguments; SIGACV
// minimises the likelihood of all bins at once with a line restraint that
// pulls every bin towards the value its usable neighbour bins give, so thin
// bins borrow strength from their neighbours. Both return the sigmaA of each
// reflection's bin and publish $STATUS "COMPLETE" or "INCOMPLETE"; when a fatal
// report returns (interactive use or a low abort level), the function ends
// there with (0, 0) in every element and $STATUS "INCOMPLETE".
#include <vector>

#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/reflections/xdo_bins.hpp"
#include "engine/xray/reflections/xdo_eval.hpp"

namespace qvx {

// Both take E1 at level sp-1 and E2 at sp, write the result into sp-1 and
// lower sp by one (also for an empty list, which does nothing else). centric
// holds the centric flags by reflection number (above 0 acentric). SIGA keeps
// E1 at reflections outside every bin, SIGACV writes 0 there. sigma is the
// restraint's sigma (0: no restraint).
void xdosigma(I8& sp, I8 depth, C8* v, I8 n, const I8* list, const I8* centric, const BinFrame& fr);
void xdosigmacv(I8& sp, I8 depth, C8* v, I8 n, const I8* list, const I8* centric, const BinFrame& fr, R8 sigma);

// The state the minimiser's callback reads: the minimiser hands it only the
// parameters, so SIGACV fills these before minimising. The arrays belong to
// the running SIGACV call; between calls the records mean nothing.
struct SigmaaIntRecord {
  I8 nref = 0;                                      // selected reflections
  I8 counter = 0;                                   // evaluations; -1 before an unnumbered one
  const R8 *e1 = nullptr, *e2 = nullptr;            // arguments per selected reflection
  const I8 *refl = nullptr, *bins = nullptr;        // reflection number and bin (0 outside)
  const R8 *s = nullptr, *count = nullptr;          // per bin: mean s^2/4 and reflections
  I8 best_cycle = 0;                                // counter value at the best target
  R8* best_sigma = nullptr;                         // per bin, at the best target
  const I8* centric = nullptr;                      // by reflection number
  const std::vector<bool>* usable = nullptr;        // per bin: may serve as a neighbour
  bool failed = false;                              // the neighbour search failed and returned
};
struct SigmaaRealRecord {
  R8 weight = 0.0;        // current restraint weight
  R8 w0 = 0.0;            // the weight from the restraint's sigma
  R8 best_target = 0.0;   // lowest target met so far
};
extern SigmaaIntRecord xsigi;
extern SigmaaRealRecord xsigr;

// Lower and upper bound of every bin's sigmaA during the minimisation.
inline constexpr R8 SIGMAA_LOW = 0.001, SIGMAA_HIGH = 0.999;

// The minimiser's callback: the restrained minus log likelihood f and its
// gradient g over the nbin sigmaA values. It clamps sigma into the bounds and
// sets bins without reflections to their neighbour estimate, both in place,
// and keeps the best-point record. After a failed neighbour search it gives
// f = 0 and g = 0 without further work, so the minimiser stops at once.
void xsfunc(I8 nbin, R8* sigma, R8& f, R8* g, void* context);

}  // namespace qvx
