#pragma once
// SEARch ROTAtion: the Patterson rotation search. The strongest vectors of a
// first Patterson map in a shell around the origin are rotated by every
// orientation of a grid and scored against a second Patterson map; the
// values go to a rotation-function file and are clustered into the rotation
// peak list with its symbols. Every execution starts from the defaults.
namespace qvx {

void rsearc();  // the statement, after SEARch ROTAtion, up to END

}  // namespace qvx
