#pragma once
// The DO statement over reflections and the reflection selection that the
// statements acting on a subset of reflections read after their keyword
// SELEction. Both evaluate in blocks of at most 10000 reflections, or in one
// block when a program uses a whole-set function, and publish the count of
// selected reflections as $SELECT.
#include <string_view>

#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"

namespace qvx {

// The XRAY sub-statement DO (object = expression) (selection).
void xdo();

// The reflection loop: over all reflections, the selection (unless bypass)
// keeps the reflections where it holds, the expression is evaluated over
// them and stored into target. depth covers both programs; whole_set gives
// one block of every reflection. Prints the count and declares $SELECT.
// An evaluation cut short by an error ends the loop before its block is
// stored, without the count: false.
bool xdosf(const RpnProgram& expr, const RpnProgram& sele, std::string_view target, bool bypass, I8 depth,
           bool whole_set, C8* store = nullptr);

// DO's loop over map points, given by the map module at start-up (a higher
// layer); until one is installed maps are no DO targets.
using XdoMapLoop = void (*)(const RpnProgram& expr, const RpnProgram& sele, std::string_view target, I8 depth,
                            bool whole_set);
void install_xdo_map_loop(XdoMapLoop loop);

// A checked DO whose expression (slot 1) holds one FT, its selection in slot
// 2: the transform moves data between reflections and a map, so the map
// module (a higher layer) runs it; until one is installed FT is not available.
struct XdoFtStatement {
  std::string_view target;
  bool map;  // the object is a map, the transform's argument reflection data
  Code2 type, domain;
  bool bypass;  // the selection is TRUE
  I8 depth;
  bool whole_set;
};
using XdoFtRun = void (*)(const XdoFtStatement& st);
void install_xdo_ft(XdoFtRun run);

// After the caller matched SELEction: an optional "=", then a parenthesised
// logical expression; flags (one per reflection in use) become 1 where it
// holds, 0 elsewhere. After an input error nothing is evaluated and all
// flags are 0, as after an evaluation cut short by an error. Prints the
// count and declares $SELECT.
void xfsele(I8* flags);

}  // namespace qvx
