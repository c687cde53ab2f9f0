#pragma once
// Susceptibility anisotropy restraints: the SANIsotropy statement and the
// SANI term, on the frame of the diffusion anisotropy module. A restraint
// holds v = N - M in the frame of four atoms against an observed
// C0 + C1 (3 cos^2 theta - 1) + 1.5 C1 C2 sin^2 theta cos 2 phi (C0 an
// offset, C1 the axial component, C2 the rhombicity).
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/paramagnetic/aniso.hpp"

namespace qvx {

// The potential, force constants and C0..C2 per class, and the frame's
// records.
extern AnisoRecords sani_records;

void saniinit();
void readsani();
void esani(R8& slot, std::string_view mode);
void printsani(R8 threshold);
bool sani_allocated();
void scrasani();
void sanihp();
void sani_reset();

}  // namespace qvx
