#pragma once
// Working state of one atom selection while it is parsed and evaluated, shared
// by the parser (selcta.cpp), the name, number, store and topology words
// (words.cpp) and the property and geometric words (geometric.cpp).
//
// The expression is evaluated as it is read: every primitive pushes one flag
// vector of NATOM 8-byte flags onto the flag stack, operators combine the top
// vectors. The flag stack lives on the engine heap for one call; its first
// NATOM places are never used, so at most nine vectors fit.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx::sel {

inline constexpr I8 RETMAX = 100;

struct Selctx {
  I8 natom = 0;
  // return stack: ret[0..rp-1] are the open constructs, the innermost last
  I8* ret = nullptr;
  I8 rp = 0;
  // flag stack: positions 1..fsz, top vector starting at position top
  I8* fs = nullptr;
  I8 fsz = 0;
  I8 top = 1;
  I8 nvec = 0;
  // the caller's incoming flags (atom i at prev[i-1]) and coordinates
  const I8* prev = nullptr;
  const R8* x = nullptr;
  const R8* y = nullptr;
  const R8* z = nullptr;
  bool qcoor = true;
};

// Next word of a selection; HELP shows the selection help and is skipped.
void senext();

// A new vector on top of the flag stack; false (after the fatal report) when
// the stack is full. The vector's contents are undefined until filled.
bool sepush(Selctx& c);
// Drops the top vector; false (after the fatal report) on underflow.
bool seback(Selctx& c);
// Flag of atom i (1-based) of the top vector is topv(c)[i-1].
inline I8* topv(Selctx& c) { return c.fs + (c.top - 1); }
inline I8* belowv(Selctx& c) { return c.fs + (c.top - 1 - c.natom); }

// Primitives of names, numbers, stores and simple facts. Each is called with
// its keyword as the current word, pushes and fills one vector and reads the
// word after its arguments. false: the selection ends as a failure.
enum class Ident { Segid, Altid, Resname, Resid, Name, Chemical };
bool selident(Selctx& c, Ident field);
bool selatom(Selctx& c);
bool selbynu(Selctx& c);
bool selstore(Selctx& c);
// A stored array as flags: 1 where the value exceeds 1e-10 in magnitude.
void selrcl(I8* flags, const R8* values, I8 n);
enum class Simple { All, None, Previous, Known, Hydrogen, Tag };
bool selsimple(Selctx& c, Simple what);

// Topology operators applied to the complete factor on top (replace it).
enum class Topo { Byresidue, Bygroup, Bonded };
bool seltopo(Selctx& c, Topo what);

// The listing of the incoming selection printed for "?".
void sellist(const I8* flags, I8 natom);

// Property and geometric words: ATTRibute, POINt, FBOX, SFBOX as primitives
// (current word is the keyword) and AROUnd, SAROund applied to the top vector.
bool selgeom(Selctx& c);
bool selarou(Selctx& c);

}  // namespace qvx::sel
