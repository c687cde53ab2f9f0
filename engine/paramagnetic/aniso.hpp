#pragma once
// What the diffusion and the susceptibility anisotropy modules share beyond
// the frame: the statement with its sub-statements, the square-well or
// harmonic potential over the six-atom restraints, and the violation print.
// The two differ in their coefficients, their formula and their texts.
#include <functional>
#include <span>
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/paramagnetic/aniframe.hpp"
#include "engine/paramagnetic/metalframe.hpp"

namespace qvx {

// The calculated value of one restraint from its six positions and its
// class's coefficients, with the derivatives by each position when asked;
// false when it is undefined (an axis or the vector of zero length).
using AnisoKernel = std::function<bool(const Vec3 (&p)[6], const R8* coef, bool gradient, R8& calc, Vec3 (&grad)[6])>;

// The ASSIgn texts and value slots of both modules: six selections, the
// frame atoms' multiple selections reported, then the observed value and its
// error.
inline constexpr std::string_view aniso_more[] = {
    "more than 1 atom in sel for atom i. Using first", "more than 1 atom in sel for atom j. Using first",
    "more than 1 atom in sel for atom k. Using first", "more than 1 atom in sel for atom l. Using first", "", ""};
inline constexpr std::string_view aniso_value_prompts[] = {"observed Anis =", "error in Anis ="};
inline constexpr AniValueSlot aniso_value_slots[] = {{ANI_OBS, 0}, {ANI_ERR, 0}};

inline constexpr int ANISOMAXCOEF = 5;

// Every record of one of the two members: the frame's, the potential (1
// square well, 2 harmonic), the force constant and the coefficients per class.
struct AnisoRecords {
  AniRecords x;
  I8 type = 1;
  R4 force[MAXANICLASSES] = {};
  R4 coef[ANISOMAXCOEF][MAXANICLASSES] = {};
};

struct Aniso {
  AniMember& x;  // its records are s.x
  AnisoRecords& s;
  int ncoef;     // coefficients per class, at most ANISOMAXCOEF
  std::string_view help;  // "qvx-danisotropy"
  std::string_view routine;  // of the left-out line: "EDANI"
  std::string_view heading[3];
  std::string_view rms_symbol;  // "RMS" or "RESULT"
  AnisoKernel kernel;
  // COEFficients: false refuses the values (the input error is the member's).
  std::function<bool(const R8* c)> accept = nullptr;
};

void aniso_defaults(Aniso& a);
void aniso_reader(Aniso& a);
void aniso_energy(Aniso& a, R8& slot, std::string_view mode);
void aniso_print(Aniso& a, R8 threshold);
// The erase on structure change: the table and every setting go.
void aniso_erase(Aniso& a);

}  // namespace qvx
