#pragma once
// The STAR reflection loop that WRITe REFLection writes instead of a
// reflection file when it is given STAR sub-blocks: one labelled column per
// sub-block (an index, or an object with, for complex objects, the number of
// the value shown, and for integer objects an optional table of words), then
// one group of value lines per selected reflection. Nothing reads it back.
#include <string>
#include <utility>
#include <vector>

#include "engine/core/types.hpp"

namespace qvx {

struct StarItem {
  std::string label;  // empty: not given
  I8 object = 0;      // object number from 1; -1, -2, -3 for h, k, l; 0 not given
  std::string kind;   // of a complex value: empty (amplitude), "AMPL", "PHAS", "REAL" or "IMAG"
  std::vector<std::pair<I8, std::string>> words;  // integer code and its text, in input order
};

// One STAR sub-block from the command stream; appends its item unless it is
// incomplete (reported).
void xwrstarp(std::vector<StarItem>& items);

// The text of an integer through an item's table: the text of the first
// equal code, else the number.
std::string dostartr(I8 code, const StarItem& item);

// The loop over the reflections whose flag is set (selected empty: all of
// them) to an open unit; nothing at all when none is selected.
void xwrstar(I8 unit, const std::vector<StarItem>& items, const std::vector<I8>& selected);

}  // namespace qvx
