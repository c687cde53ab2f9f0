#pragma once
// MASK inside XRAY: envelope masks around selected atoms (VDW, SIGMa, PROBe)
// or a fractional box (FBOX), written into a declared real-space object,
// with the volume report and the symbols $AVERADIUS, $INSIDE, $OUTSIDE.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/xray/maps/mask_build.hpp"

namespace qvx {

void xmask();

// The shell report of a mask with more than one partition over the brick:
// prints the shells and both volume lines and returns the fractions that
// replace those of the mask computation.
MaskVolume xmaskvol(const R4* mask, R8 radius, R8 shrink, R8 thickness, I8 partitions, std::string_view name);

}  // namespace qvx
