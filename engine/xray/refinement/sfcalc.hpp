#pragma once
// Calculated structure factors of the ASSOciate objects and the X-ray energy
// term: which atoms scatter (with their classes, anomalous flags and
// special-position weights), the structure factors by FFT or direct
// summation, the targets and, on request, the atomic target derivatives.
#include <string_view>
#include <vector>

#include "engine/core/types.hpp"
#include "engine/xray/core/sf_kernels.hpp"

namespace qvx {

// The scatterer list of one object. atoms and classes hold the listed atoms
// (non-anomalous first) and weight, by atom number, 1 / the operators that map
// each onto itself.
struct Association {
  std::vector<I8> atoms, classes;
  std::vector<R8> weight;
  I8 total = 0, normal = 0;
  SfAtoms list(I8 first, I8 last) const { return {first, last, atoms.data(), classes.data(), weight.data()}; }
};

// Associates the selected atoms (sel: one flag per atom from 0, restored on
// return) with their SCATter classes and prints the summary line under name.
// keep_anomalous leaves the anomalous flags as they are instead of deriving
// them from f''.
void xrassoc(I8* sel, I8* anomalous, bool keep_anomalous, std::string_view name, Association& as);

// The crystal, the form-factor classes and the reflection list of the
// database for the kernels; flags: one per reflection (null: the test-set flags).
SfCrystal sf_crystal();
SfClasses sf_classes();
SfReflections sf_reflections(const I8* flags);

// Declares a new COMPLEX reciprocal object without storage; 0 (reported
// under routine) when the object table is full.
I8 declare_complex(std::string_view name, std::string_view routine);

// Structure factors of as into f (added) at the flagged reflections, by the
// database's METHod; the f'' part of anomalous scatterers always directly.
// False when the FFT refused the calculation (reported).
bool sf_compute(const SfReflections& r, const Association& as, C8* f);

// Structure factors of every ASSOciate object and the working-set target into
// target; with qdxyz (coordinates) or qdb (B, Q, f', f'') the atomic target
// derivatives into the database's five per-atom arrays. False when the
// calculation was refused (reported): the objects, target and derivatives
// are then as they were.
bool xcalcs(bool qdxyz, bool qdb, R8& target);

// The X-ray energy term: a full calculation when an atom moved by TOLErance
// or the setup changed, else first order from the last one.
void xrener(R8& e);

}  // namespace qvx
