#pragma once
// OPTImize GROUp: one shift per group of atoms refined against the
// crystallographic target, applied to the B-factors or occupancies of the
// group's atoms or to the f' or f'' of the scattering class they make up.

namespace qvx {

// The XRAY sub-statement, after the word GROUp.
void xgroup();

}  // namespace qvx
