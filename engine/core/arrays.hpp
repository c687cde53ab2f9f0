#pragma once
// Array utilities over 1-based arrays with explicit counts, the atom lookups
// of the structure store, and the engine's one random-number generator.
//
// Arrays are passed as a pointer to their first element (element k is
// a[k-1]), as the heap accessors hand them out; for a store array, whose
// index is the atom number, pass coord.X + 1. Index lists hold 1-based
// indices. A count of zero or less does nothing.
#include "engine/core/types.hpp"

namespace qvx {

// Gather and permute in place: w(i) = a(index(i)), then a(1..n) = w(1..n).
void aindr8(const I8* index, R8* a, I8 n, R8* w);
void aindc8(const I8* index, C8* a, I8 n, C8* w);
void aindx4(const I8* index, I8* a, I8 n, I8* w);
void aindl4(const I8* index, I8* a, I8 n, I8* w);
void aindc4(const I8* index, Name4* a, I8 n, Name4* w);

void fill4(I8* a, I8 n, I8 v);
void fillr8(R8* a, I8 n, R8 v);
void fillr4(R4* a, I8 n, R4 v);
void fillc8(C8* a, I8 n, C8 v);

void copyi4(const I8* s, I8* t, I8 n);
void copyr8(const R8* s, R8* t, I8 n);
void copyc8(const C8* s, C8* t, I8 n);

void copyco(I8 n, const R8* x, const R8* y, const R8* z, R8* x2, R8* y2, R8* z2);
void swapco(I8 n, R8* x, R8* y, R8* z, R8* x2, R8* y2, R8* z2);

// Maps atom references through a new numbering: b(i) > 0 -> a(b(i)),
// b(i) < 0 -> -a(-b(i)), 0 stays; entries equal to skip are left alone.
void avalue(const I8* a, I8* b, I8 n, I8 skip);

// First i in 1..n whose keys match k1..k5 as far as k asks (k = 1 compares
// the first list only; k outside 1..4 compares all five); else dflt.
I8 find52(const I8* l1, const I8* l2, const I8* l3, const I8* l4, const I8* l5, I8 k1, I8 k2, I8 k3,
          I8 k4, I8 k5, I8 n, I8 k, I8 dflt);
// First i in 1..n with list(i) = word, else 0.
I8 srchwd(const I8* list, I8 n, I8 word);
// First i in first..last with list(i) = key, else dflt (list(i) is list[i-1]).
I8 srchc4(const Name4& key, const Name4* list, I8 first, I8 last, I8 dflt);

// In place: the flags f(i) = 1 become the ascending list f(1..count).
void makind(I8* f, I8 n, I8& count);
// Ascending indices with f(i) = 0 into list (free atoms from FIXED).
void mkfrat(const I8* f, I8 n, I8* list, I8& count);

void vecadd(const R8* a, const R8* b, R8* c, I8 n);
void vecmul(const R8* a, const R8* b, R8* c, I8 n);

// ---- coordinates ------------------------------------------------------------------------
// Coordinates of atom i known (all below 9998.9); x[i] is atom i here, as in
// the store's coordinate sets.
bool initia(I8 i, const R8* x, const R8* y, const R8* z);

// ---- random numbers ---------------------------------------------------------------------
// Next uniform number in (0, 1) from the seed in ccseed (multiplicative
// congruential, 16807 modulo 2^31 - 1, in double precision).
void ggubfs(R8& r);
R8 ggubfs();

}  // namespace qvx
