#pragma once
// A module record: everything one part of the engine offers the run as a
// whole. Its statements with their keys, its start-up, reset and end-of-run
// hooks, its stores for the erase on structure change, and its energy terms
// with their slots. Each folder defines its records beside its code; the top
// layer (engine/app) lists every record once, in the engine's fixed order,
// and installs the list here so that the core can walk it without knowing
// any module by name.
#include <span>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// A top-level statement, matched on the first `n` letters of its key. A null
// handler marks a statement this build recognises but does not provide: it
// stops the run with " %KEY-ERR: <keyword> is not available in this build".
struct Statement {
  std::string_view key;
  int n;
  std::string_view keyword;  // as the user reads it: "MINImize"
  void (*handler)();
};

// When a store's erase prints " SCRATC-warning: <store> erased.".
enum class EraseWarning { above_four, always };

// One store of the erase on structure change: if it holds data the warning
// is printed, then it is erased (whether or not it held anything).
struct EraseStep {
  bool (*holds_data)();  // null: never warns
  std::string_view store;
  EraseWarning when;
  void (*erase)();
};

// An energy term of the driver's table: the driver calls it for its slot, in
// the table's order, when the slot's flag is on. `evaluate` stores the term's
// energy and adds its gradient; a term computed per interaction-group pair
// (the nonbonded term, slot VDW) gives `evaluate_pair` instead, which adds to
// the pair's VDW, ELEC, PVDW and PELE values.
struct TermEntry {
  I8 slot = 0;
  void (*evaluate)(R8& energy) = nullptr;
  void (*evaluate_pair)(I8 pair, I8 lastpair) = nullptr;
};

struct Module {
  std::string_view name;
  std::span<const Statement> statements = {};
  void (*startup)() = nullptr;     // at start-up, in table order
  void (*reset)() = nullptr;       // every record back to its state before start-up
  std::span<const EraseStep> erase = {};
  void (*end_of_run)() = nullptr;  // releases what the module holds, in table order
  std::span<const TermEntry> terms = {};
};

// The engine's modules in their fixed order (installed by the top layer).
void install_modules(std::span<const Module* const> modules);
std::span<const Module* const> installed_modules();

// The stop for a statement, word or option this build does not provide: the
// line " %KEY-ERR: KEYWORD is not available in this build" (KEY: the first four
// letters of the keyword, upper case), then the fatal stop in a batch run; at
// a terminal the run goes on.
void not_available(std::string_view keyword);

}  // namespace qvx
