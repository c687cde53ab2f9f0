#pragma once
// Statements that change which reflections the set holds: DELEte by a
// reflection selection, the expansion to P1, GENErate of a complete set between
// two resolution limits, and the Friedel expansion and averaging that switch
// between Hermitian and anomalous data. Appended reflections go after the
// existing ones; sorting and merging wait for the next reduction.
#include "engine/core/types.hpp"

namespace qvx {

// The DELEte block (SELEction=, END): removes the selected reflections from the
// set and every object, the others keeping their order.
void xrefdel();

// Every symmetry mate not yet present appended, phases shifted by the
// operator's translation; nothing for an empty set.
void xexpan();

// Every missing, not systematically absent representative with
// smin < 1/d < smax appended with zero values; false when the index box was
// refused and nothing changed.
bool xgener(R8 smax, R8 smin);
// The same by reducing every point of the index box within the limits: the
// plain reference that xgener must equal, set and order.
bool xgener_every_point(R8 smax, R8 smin);

// The mate (-h,-k,-l) of every reflection whose mate (or an equivalent of it)
// is missing, with conjugated values; nothing for an empty set.
void xexpfried();

// With the Hermitian flag clear: every object averaged over each Friedel pair
// that the last reduction's pair codes name.
void xavefried();

// The HL coefficients (a, b, c, d) of one reflection shifted by psi; s1 = s2 = 1
// is F e^(i psi), s1 = 1 and s2 = -1 is conj(F e^(i psi)).
void xmaphl(R8& a, R8& b, R8& c, R8& d, R8 psi, R8 s1, R8 s2);

}  // namespace qvx
