#pragma once
// The object store of the crystal database: named reciprocal-space objects
// (arrays over the reflection list, complex, real or integer) and maps, and
// the XRAY sub-statements that declare, list, query, rename and undeclare them.
// Objects are indexed from 1 in declaration order; declaring never allocates
// storage (a writer does, through xsfal), undeclaring always frees it.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// The index (1..obj_count) of the reciprocal-space object of that name, 0 when
// none; names are compared blank padded and case-sensitive.
I8 find_object(std::string_view name);
// The same for maps (1..map_count).
I8 find_map(std::string_view name);

// True when object i (1..obj_count) has storage and one of its values over the
// reflections in use is nonzero: |F|^2 above 1e-20 for complex, |x| above 1e-10
// for real, x != 0 for integer; an object of any other type word never is.
bool xqtouch(I8 i);

// The sub-statements; each reads its block up to END and acts when it closes.
// DECLare: DOMAin=, NAME=, TYPE=, ? (lists every object); maps up to
// map_capacity (0 inside a reflection file: reciprocal objects only).
void xdeclare(I8 map_capacity);
void xudecla();   // UNDEclare: DOMAin=, NAME =|# pattern
void xquery();    // QUERy: DOMAin=, NAME=; publishes the $OBJECT_* symbols
void xrename();   // RENAme: DOMAin=, OLD=, NEW=

}  // namespace qvx
