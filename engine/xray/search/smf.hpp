#pragma once
// The symmetry minimum function of a Patterson map: at each grid point the
// smallest weighted Patterson value at the Harker vectors an atom there would
// give, bounded by the origin peak over the group order. Computed at the
// independent points of the flag map, the rest filled from them.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/xray/maps/fmap_build.hpp"

namespace qvx {

inline constexpr I8 MAXHARKER = 34;
inline constexpr I8 HARKER_BASE = 12;  // Harker translations in 1/12

// One Harker operator: its weight and the 3x4 matrix column-major (rotation
// columns, then the translation in 1/12).
struct HarkerOp {
  I8 weight = 1;
  I8 m[12] = {};
};

// The SMF value at grid point p (a, b, c) of Patterson map pat; sets f.off
// for an axis where a Harker vector falls between grid points.
R4 smfatx(const I8 n[3], const I8 p[3], const R4* pat, I8 sgorder, const HarkerOp* ops, I8 nops, bool unit,
          ColFac& f);

// The SMF map at the points whose flag is 0 or less (all with chkindep).
void calcsmfmap(const I8 n[3], const I8* flags, const R4* pat, R4* out, I8 sgorder, const HarkerOp* ops, I8 nops,
                bool unit, bool chkindep);

// The crystal is P1 and the flag map fits its grid (each refusal reported
// under routine); a grid that disagrees with the map length is fatal.
bool patterson_grid_ready(std::string_view routine);

// After a Patterson search map is computed at the independent points: the
// dependent points filled, the two maps' statistics at high message levels
// and the CPU line under the timer, each under the statement's name.
void finish_patterson_map(std::string_view name, const R4* pat, R4* out, bool chkindep, bool bail, R8 t0);

// The SMF sub-statement of XRAY, its block up to END.
void smf();

}  // namespace qvx
