#pragma once
// Restraint classes kept as runs of a restraint table: the restraints of a
// class lie together, classes in the order their blocks were opened, and
// class k holds the positions after class k-1's end index up to its own
// (positions from 1). A class opened again takes new entries inside its run;
// later runs move up.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// The bookkeeping of one module, over its own records.
struct ClassRuns {
  char (*names)[8];  // 8-character names, 4 read and four blanks
  I8* ends;          // end index of each class
  I8 max;            // capacity of the class tables
  I8& count;         // number of classes
  I8& current;       // current class, 0 = none yet
  I8& flag;          // 1: the current class was just created (or none given); 2: an earlier one selected again
};

enum class ClassPick { created, selected, full };

// CLASsification: the last class of that name becomes current, else a new
// class is appended (full when `max` classes exist). `stored` is the number of
// restraints in the table.
ClassPick pick_class(ClassRuns r, std::string_view name4, I8 stored);

// Class 1 becomes current when no class is.
void need_class(ClassRuns r);

// Makes room for one entry of the current class and returns its position
// (from 1): appended after `stored` for a class just created; inside an
// opened-again class `back` places before its last entry (0: after it), and
// later classes' end indices move up by one. The caller moves the entries from
// that position on up by one place before storing the new one.
I8 insert_position(ClassRuns r, I8 stored, I8 back);

// The class holding position `pos`, walking on from class `k` (positions
// taken in table order).
I8 class_of(const ClassRuns& r, I8 pos, I8 k);

// The class word of a PRINt: "ALL or CLASs>" (then "class name =" after
// CLASs) sets listed[k] of the first n classes to whether its name matches,
// or true for all; any other word is the input error under `prompt` and
// lists all. An END read in place of the word is given back, so that the
// block still closes there.
void read_listed_classes(const char (*names)[8], bool* listed, I8 n, std::string_view prompt);

// The name of class k as printed (8 characters).
std::string_view class_name(const ClassRuns& r, I8 k);

}  // namespace qvx
