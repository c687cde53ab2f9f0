#pragma once
// The loop functions of the expression language (INTEGRATE, ADD, MULTIPLY,
// MAXIMIZE, IMAXIMIZE) and their loop variables. An evaluator runs a program
// item by item with a 1-based current item index; a loop item whose pass is
// not the last sets that index back, so that the evaluator's next item is
// the first of the loop's argument again. Value stacks as in xdo_math.hpp.
#include <array>
#include <string>

#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"

namespace qvx {

// The loop variables of one evaluation call (emptied at its start).
struct LoopTable {
  static constexpr I8 MCOUNT = 10;
  struct Entry {
    std::string name;
    R8 value = 0.0;
    I8 owner = 0;  // index of the loop item that steps it; 0 when freed
  };
  std::array<Entry, MCOUNT> entry;
  I8 count = 0;
};

// Empties the table.
void xcount(LoopTable& table);
// Item index e is a variable reference: pushes its current value, creating
// the variable (at the lower bound of its loop) first. False after a fatal
// report (too many variables, no loop defines the name).
bool xcfind(LoopTable& table, const RpnProgram& prog, I8 e, I8& sp, I8 depth, C8* v, I8 n);
// Item index p is a loop item whose argument's value of this pass is on top:
// combines the pass and may set p back to the item before the argument.
// False after a fatal report (too many variables, duplicate definition).
bool xintsp(LoopTable& table, const RpnProgram& prog, I8& p, I8& sp, I8 depth, C8* v, I8 n);

// True for the words of the five loop functions.
bool xdo_loop_word(std::string_view w);

enum class LoopStep { other, done, failed };
// Item index is a loop-variable reference or a loop item whose word `takes`
// accepts: runs it as `xcfind` or `xintsp` do. `other` for any other item.
LoopStep xdo_loop_step(LoopTable& table, const RpnProgram& prog, I8& index, I8& sp, I8 depth, C8* v, I8 n,
                       bool (*takes)(std::string_view));

}  // namespace qvx
