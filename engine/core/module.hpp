#pragma once
// A module record: everything one part of the engine offers the run as a
// whole. Its statements with their keys, its start-up, reset and end-of-run
// hooks, its stores for the erase on structure change, its slots of the
// energy term table with their terms, and its XRAY sub-statements. Each
// folder defines its records beside its code; the top layer (engine/app)
// lists every record once, in the engine's fixed order, and installs the list
// here so that the core and the energy driver can walk it without knowing any
// module by name.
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

// A sub-statement of the XRAY block, matched on the first `n` letters of its
// key (0: the whole word). The block reader walks the rows of every installed
// module lowest `at` first and runs the first that matches, so `at` keeps
// apart keywords that share their first letters. `needs` holds the steps
// the reader takes before the handler (the bits are the XRAY reader's own).
struct SubStatement {
  std::string_view key;
  int n;
  std::string_view keyword;  // as the user reads it: "REFLection"
  void (*handler)();
  unsigned needs = 0;
  int at = 0;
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

// A named slot of the energy term table and the routine that fills it. The
// slot number places the slot in the listing, in FLAGs, in the $<name>
// symbols and in the sum into ENER; `run` places its routine among the
// others of its kind, and so fixes the order in which the terms add into the
// shared gradient (another order changes its last digits). A routine runs
// either once per interaction-group pair (`evaluate_pair`: it decides from
// its flags and the pair's weights whether it runs, adds into the pair's
// values and tells whether it ran) or, after all pairs, once when the slot's
// flag is on (`evaluate`: it stores the term's energy and adds its gradient).
// A slot without a routine gets its value elsewhere (the nonbonded routine
// fills four slots; the driver and dynamics write results). After a routine
// ran the driver prints `cpu_label` with the processor time (timer level
// above 1).
struct TermEntry {
  I8 slot = 0;
  std::string_view name = {};       // four characters, blank-padded: "VDW "
  int run = 0;                      // lowest first among the routines of its kind
  std::string_view cpu_label = {};  // " ENERGY: after NOE constr. term"
  bool on_at_start = false;         // the slot's flag after start-up
  void (*evaluate)(R8& energy) = nullptr;
  bool (*evaluate_pair)(const I8* codes, I8 pair) = nullptr;  // codes[i-1]: atom i's code in the pair
};

struct Module {
  std::string_view name;
  std::span<const Statement> statements = {};
  void (*startup)() = nullptr;     // at start-up, in table order
  void (*reset)() = nullptr;       // every record back to its state before start-up
  std::span<const EraseStep> erase = {};
  void (*end_of_run)() = nullptr;  // releases what the module holds, in table order
  std::span<const TermEntry> terms = {};  // read by the energy driver at its start-up
  std::span<const SubStatement> xray_statements = {};  // read by the XRAY block reader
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
