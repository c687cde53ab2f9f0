#pragma once
// Helpers of the property and geometric selection words, shared by the word
// routines and usable on their own (tests, benchmarks).
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/selection/selrpn.hpp"

namespace qvx::sel {

// Reads the relational operator and the comparison value from the command
// stream and writes flags[i] for the values 0..n-1 (abs: |p| is compared).
void selatt(const R8* values, I8 n, I8* flags, bool abs);

// One scattering coefficient ("A1".."A4", "B1".."B4", "C", "FP", "FDP") per
// atom into values[0..natom-1]; error set (and all values 0) when the crystal
// database holds no atom classes.
void xscafil(std::string_view name, I8 natom, R8* values, bool& error);
// The lookup itself: per atom the last list entry naming it gives its class
// (1-based place in the tables); atoms not in the list get 0.
void xscafil2(std::string_view name, I8 natom, R8* values, bool& error, I8 nlist, const I8* atoms,
              const I8* classes, I8 dim, const R8* a, const R8* b, const R8* c, const R8* fp, const R8* fdp);

// Reads "(" up to three numbers ")" into v (missing components 0).
void seltvf(std::string_view prompt, R8 v[3]);

// For the n atoms whose flag at flags[pos-1..] is still 0: 1 when the
// squared difference is not above cut2; pos then advances by n.
void selmmm(I8 n, const R8* dx, const R8* dy, const R8* dz, I8* flags, I8& pos, R8 cut2);

// AROUnd core over caller coordinates x, y, z (atom i at index i-1): every
// atom within sqrt(cut2) of a flagged atom whose main coordinates are set is
// flagged in out; skipped is set when a flagged atom had unset coordinates.
// A spatial grid keeps it linear; the result equals the all-pairs test.
void around(I8 natom, const I8* in, I8* out, const R8* x, const R8* y, const R8* z, R8 cut2, bool& skipped);
// The plain all-pairs definition of the same, for comparison.
void around_all_pairs(I8 natom, const I8* in, I8* out, const R8* x, const R8* y, const R8* z, R8 cut2,
                      bool& skipped);

bool selattr(Selctx& c);
bool selpoint(Selctx& c);
bool selfbox(Selctx& c, bool symmetric);
bool selaround(Selctx& c);
bool selsaround(Selctx& c);

}  // namespace qvx::sel
