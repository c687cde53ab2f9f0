#pragma once
// The entry of the multi-set scaling engine and the MULTiscale (SCALe)
// sub-statement of XRAY that drives it. The engine packs the caller's K and B
// values (a value equal to the unset sentinel is free), runs the damped
// least-squares cycles, reports and writes the refined values back.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/xray/refinement/scaling.hpp"

namespace qvx {

// The caller's side of one engine run. kval[n-1] is the K of set number n;
// bval holds NPS-1 values per set number (B, or B11 B22 B33 B12 B13 B23).
struct ScaleRun {
  R8* kval = nullptr;
  R8* bval = nullptr;
  I8 nsel = 0;
  const I8* sel = nullptr;      // reflection numbers from 1
  R8 unset = -9999.0;
  std::string_view mode = "TARG";  // "TARG" or "TLOW"
  LsqControl ctl;
  R8 kini = 1.0, bini = 0.0;
  bool update = true;           // multiply non-target K by the overall scale
  ScaleFactors f;               // in/out; resk as 1/d^2
  R8 rfactor = 0, target = 0;   // out
  const R8* cell = nullptr;     // a, b, c, alpha, beta, gamma (anisotropic only)
  R8* volume = nullptr;         // receives the cell volume (anisotropic only)
};

// Packs the parameter vector p and fixed flags (1 fixed) of every list
// position; with restriction "ALL " or "OFFD" an off-diagonal tensor term
// whose reciprocal angle is right is fixed at 0, in the caller's array too.
void xscparm(const ScaleSets& s, const ScaleRun& r, R8* p, I8* fixed);
// Writes free parameters back (reset: K 1.0, B 0.0); with update, the K of
// every set but the target is multiplied by ffk.
void xscparu(const ScaleSets& s, ScaleRun& r, const R8* p, const I8* fixed, bool reset, I8 threshold);
// One engine run; s.aniso selects the tensor model. Errors are reported by
// printed messages only.
void xscalit(ScaleSets& s, ScaleRun& r);

// The XRAY sub-statement; the reflections are already reduced.
void xscale();

}  // namespace qvx
