#pragma once
// Four reals side by side (one AVX register, or two SSE registers), read and
// written in place in the caller's arrays; a comparison gives all ones in the
// lanes where it holds. Each operation applies to every lane as it would to a
// single real, so a lane's bits are those of the scalar code.
#include "engine/core/types.hpp"

// g++ on x86-64 clones a lane loop for AVX2; other compilers get the baseline
// copy only. A loop that only adds, multiplies and compares (built without
// fused multiply-add where it multiplies) gives the same bits in both copies.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define LANE_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define LANE_CLONES
#endif

namespace qvx {

typedef R8 Lanes __attribute__((vector_size(32), aligned(8), may_alias));
typedef I8 LaneMask __attribute__((vector_size(32), aligned(8), may_alias));

inline Lanes& lanes(R8* p) { return *reinterpret_cast<Lanes*>(p); }
inline const Lanes& lanes(const R8* p) { return *reinterpret_cast<const Lanes*>(p); }
inline const LaneMask& lanes(const I8* p) { return *reinterpret_cast<const LaneMask*>(p); }

}  // namespace qvx
