#pragma once
// The FRUN and FMED of the tensor members: gathering a class's restraints
// into fit entries, the fit, Monte-Carlo errors by refits with part of the
// data left out, the write-back of the fitted tensor into the class, the
// saved runs and their averaging.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/paramagnetic/xtensor.hpp"

namespace qvx {

inline constexpr I8 MAXSAVECLASSES = 20;
inline constexpr I8 MAXSAVERUNS = 2000;
inline constexpr I8 MAXCYCLES = 10000;

// Saved runs of a module, per class and run: total energy, A2, A1 and the
// module's own energy at the moment of the save; the run count per class.
struct Fmedia {
  R8 total[MAXSAVECLASSES][MAXSAVERUNS];
  R8 a2[MAXSAVECLASSES][MAXSAVERUNS];
  R8 a1[MAXSAVECLASSES][MAXSAVERUNS];
  R8 module[MAXSAVECLASSES][MAXSAVERUNS];
  I8 contsave[MAXSAVECLASSES];
};
extern Fmedia fmedia;   // XPCS
extern Fmedia fdmedia;  // XRDC

// FRUN on class k (1..number of classes) with the block's table file.
void devizevo(XTensor& t, I8 k, std::string_view file);
void brixodipo(XTensor& t, I8 k, std::string_view file);
// Monte-Carlo errors of A1 and A2 on n entries (arrays from 0) with the
// fitting member's settings.
void brixoerrore(const R8* nx, const R8* ny, const R8* nz, const R8* px, const R8* py, const R8* pz, I8 n,
                 const R8* obs, const R8* err, I8 mdipo, I8 toll, const Ferrore& settings);
// FMED on class k (0: the saved runs of every class are dropped).
void brixomedia(I8 k, R8 percent);
void brixodipomedia(I8 k, R8 percent);

void tensorfit_reset();

}  // namespace qvx
