#pragma once
// OPTImize OVERall: an overall scale K and an isotropic or anisotropic
// overall B of one complex reciprocal-space object refined against the
// crystallographic target. The object keeps its values; the results become
// $KSCALE and $BSCALE (or $B_11 .. $B_23) with the DO recipe that applies
// them.

namespace qvx {

// The XRAY sub-statement, after the word OVERall (reflections reduced).
void xoverb();

// The record of the last run back to its state before start-up.
void reset_xoverall();

}  // namespace qvx
