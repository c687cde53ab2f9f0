#pragma once
// OPTImize BFACtor: individual and grouped B-factors refined against the
// crystallographic target, with bond, angle and NCS similarity restraints.

namespace qvx {

// The XRAY sub-statement, after the word BFACtor (or B-FActor).
void xropti();

}  // namespace qvx
