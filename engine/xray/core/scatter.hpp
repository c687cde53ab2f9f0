#pragma once
// Atomic form factors by class: the SCATter sub-statement of XRAY, which
// makes one class of coefficients per statement and enters its atoms in the
// (atom, class) entry list that the structure-factor kernels walk.
#include "engine/core/types.hpp"

namespace qvx {

// The class table and entry list one SCATter statement works on: classes in
// use (count, capacity), the coefficients, class first, and the entry list
// with its room (one entry per atom).
struct ScatterTables {
  I8& count;
  I8 capacity;
  R8 (*a)[4];
  R8 (*b)[4];
  R8* c;
  R8* fp;
  R8* fdp;
  I8& entries;
  I8 room;
  I8* atoms;
  I8* classes;
};

// Parses one SCATter sub-statement from the next word on: RESEt, "?" (the
// listing, as statements that read back) or a selection with nine
// coefficients and optional FP and FDP. flags: one integer per atom of work.
// An atom that has a class already is reported as an overlap and keeps its
// class; with the table full the statement is reported and dropped.
void xrsctp(I8* flags, ScatterTables t);

// The XRAY row SCATter on the crystal database's target data.
void xray_scatter();

}  // namespace qvx
