#pragma once
// The DOZODODEZU fit: the one proportionality constant K of the
// cross-correlation-rate model, calc = K (3 cos^2 theta - 1) / (r rho)^3,
// fitted to one class's observed rates on the current coordinates by a
// three-vertex simplex. K is only reported, with a table of observed and
// calculated rates; nothing of the restraints or classes changes.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/paramagnetic/tensorfit.hpp"
#include "engine/paramagnetic/xfamily.hpp"

namespace qvx {

// The rate fit's fields of the fit work record.
struct Csimplex {
  R8 tolerance[MAXFIT];
  R8 numerator[MAXFIT];
  R8 calculated[MAXFIT];
  R8 observed[MAXFIT];
  R8 denominator[MAXFIT];
  R8 angular[MAXFIT];  // 3 cos^2 theta - 1
  R8 metal[MAXFIT];    // r, coupled nucleus to metal
  R8 bond[MAXFIT];     // rho, coupled to detected nucleus
  R8 result[2];
  R8 best[2];
  R8 current;
  R8 best_residual;
  I8 best_violations;
  I8 violations;
  I8 count;
  I8 parameters;
  I8 data_sets;
  I8 runs;
  char file[132];
};
extern Csimplex csimplex;

// FRUN of the rate module on class k of its member m (roles metal, coupled,
// detected; values observed, error).
void brixoccr(const XMember& m, I8 k, std::string_view file);
// The fit on n rows (arrays from 0).
void brixolinccr(const R8* metal, const R8* bond, const R8* angular, I8 n, const R8* obs, std::string_view file);
// The objective at K; sets the calculated rates and the violation count.
R8 ccash(R8 k);

void ccrfit_reset();

}  // namespace qvx
