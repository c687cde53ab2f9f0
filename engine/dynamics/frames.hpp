#pragma once
// The trajectory reader offered to the normal-mode analysis of the layer
// below: one reading at a time, its files and position kept here.
namespace qvx {

void install_frames();
// The reading forgotten and the offer withdrawn.
void frames_reset();

}  // namespace qvx
