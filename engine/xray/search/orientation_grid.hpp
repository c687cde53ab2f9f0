#pragma once
// The orientations a rotation search evaluates: every combination of three
// angles between their limits, sampled with a nominal step, in sections of
// equal second angle. "SCAN" only counts (so that the caller can size its
// arrays), "STOR" also stores; "LATT" is the quasi-orthogonal Eulerian
// sampling, any other mode the equidistant one.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// action, mode: compared on their first four characters. The limit pairs are
// put in order in the caller's variables. In the "STOR" pass theta1..3 receive
// the orientations (capacity maxnr, degrees; within a section the first angle
// changes fastest) and n1sec, n3sec the per-section counts (n2 entries); in
// the "SCAN" pass the arrays may be null. self is accepted and not used.
// The orientations are counted section by section; false, after an input
// error, when the grid holds more orientations than the heap could hold.
bool makthe(std::string_view action, I8& nr, I8 maxnr, std::string_view mode, bool self,
            R8& t1min, R8& t1max, R8& t2min, R8& t2max, R8& t3min, R8& t3max, R8 delta,
            R8* theta1, R8* theta2, R8* theta3, I8* n1sec, I8& n2, I8* n3sec);

}  // namespace qvx
