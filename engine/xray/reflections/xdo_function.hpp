#pragma once
// One row per function of the crystallographic expression language: the name
// the user writes, the item text the compiler stores, its arguments and
// bracketed options, whether it combines the elements of a whole set, its type
// and domain rule, where it is computed and how. The recogniser, the type
// checker, the whole-set test and both evaluators read the same rows.
//
// The language's own rows live in this folder. A higher folder that computes
// functions over reflections keeps their rows beside its code and installs
// the table once from its start-up hook (install_do_functions).
#include <span>
#include <string_view>

#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"

namespace qvx {

// The bracketed options a function reads after its name.
enum class XdoBracket {
  none,
  loop,     // required: [_name, lower, upper, step]
  random,   // an optional empty "( )"
  sdev,     // [RADIus=r, MEAN=m]
  binwise,  // [OVERALL or BINWISE]
  sigm,     // [SIGMa=v]
  corr,     // [MULT=TRUE|FALSE, OVERALL or BINWISE]
  rvalue,   // [K=v, OVERALL or BINWISE, MULT=TRUE|FALSE]
  phi,      // [PHI=v]
  mult,     // [MULT=TRUE|FALSE]
  k,        // [K=v]
  get,      // [PHI=v, CEN3=TRUE|FALSE]
  remap,    // [new h, new k, new l] as signed combinations of H, K, L
};

// The domain of a result: reflections SF, map points MP, blank for values
// that fit both, "??" for a mismatch.
enum class DoDomain {
  follow,       // the domain of the only argument
  pair,         // two values: blank with anything, SF with SF, MP with MP
  recip,        // one argument, SF or blank, kept
  recip_pair,   // two arguments, SF or blank: SF unless both blank
  recip_all,    // SF when arguments first..last are each SF or blank
  sf_only,      // SF when the argument is SF
  sf_or_blank,  // SF when the argument is SF or blank
  fixed_sf,
  fixed_blank,
  fixed_mp,
  transform,    // FT: reflections to map points (real when HERMitian) and back
};

// A type and domain rule. Argument classes, in the order written: R real, C
// complex, N real or complex, L logical, A logical, real or complex, *
// anything; "R+" is any number of reals (MIN, MAX); "" checks none. Results:
// R, C, L; = the type of the argument; ^ complex when an argument is complex,
// else real; a: real when both arguments have the same type.
struct DoRule {
  std::string_view args;
  char result;
  DoDomain dom;
  int first = 0, last = 0;  // recip_all: the arguments checked, from 1
};

// Where a function is computed: both evaluators, or only one of them.
enum class DoSpace { both, reflections, maps };

// What a function over reflections needs besides the stack: the reflection
// type and multiplicity arrays, the symmetry count and the Friedel flag, and
// the block's reflection numbers (from 1).
struct XdoReflContext {
  const I8* type;
  const I8* mult;
  I8 nsym;
  bool hermitian;
  const I8* list;
};

// An element-wise computation on the top level or levels of the stack (see
// xdo_math.hpp), and one over reflections that reads their records.
using DoOp = void (*)(I8& sp, I8 depth, C8* v, I8 n);
using DoEval = void (*)(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx);

struct DoFunction {
  std::string_view written;  // the name as the user writes it (whole word)
  std::string_view stored;   // the item text the compiler stores
  I8 nargs;                  // 0 written without parentheses, -1 any number
  XdoBracket bracket;
  bool whole_set;            // combines values of different elements
  I8 extra;                  // stack levels the function needs beyond its arguments
  DoRule rule;
  DoSpace space;             // where it is computed
  DoOp op = nullptr;         // element by element, wherever it is computed
  DoEval eval = nullptr;     // over reflections; with neither, the evaluators' own steps compute it
  // Reached by the evaluator that does not compute it, the run stops with
  // its "not available" report (otherwise that evaluator reads the word as
  // an object name).
  bool stops_elsewhere = false;
};

// Adds a table of rows after those already known; a table installed before
// is not added again, so that the start-up after an engine reset leaves the
// rows as the first one did. The rows must outlive the run.
void install_do_functions(std::span<const DoFunction> rows);
// The row of a written name, nullptr when the word is no function. The
// language's own rows are tried first, then the installed tables in order.
const DoFunction* do_function(std::string_view written);
// The first row that stores that item text, nullptr when none does (rows
// that store the same text agree on everything but the written name).
const DoFunction* do_function_stored(std::string_view stored);

// ---- the evaluators' dispatch ----------------------------------------------------

// Which evaluator runs an item: the map evaluator lacks TANH and the Bessel
// functions.
enum class XdoSpace { reflections, map };
// True for a loop function (INTEGRATE, ADD, ...) that the space's evaluator
// runs, by the item text stored for it.
bool xdo_loop_function(std::string_view stored, XdoSpace space);
// Runs item it when it is "CONS", an operator or an element-wise function
// computed in that space; false (nothing done) otherwise.
bool xdo_elementwise(const RpnItem& it, XdoSpace space, I8& sp, I8 depth, C8* v, I8 n);

// What xdo_elementwise runs for an item, looked up once for an evaluator
// that runs it over slices of a block: the constant of "CONS" (op null), or
// the operation with its operand count (two for the binary operators). Each
// element of the result depends on the same element of the operands alone,
// except where `ordered` is set: RANDOM and GAUSSIAN draw their deviates in
// element order, so they must run over the whole block at once.
struct XdoElementOp {
  DoOp op = nullptr;
  I8 operands = 0;
  C8 value{};
  bool ordered = false;
};
// False (e untouched) when xdo_elementwise would not run the item.
bool xdo_element_op(const RpnItem& it, XdoSpace space, XdoElementOp& e);
// True for a function that the other space computes and whose row says it
// stops here (the likelihood, phase-probability and sigmaA functions, SCALE,
// SHAPE and REMAP over map points, SDEV over reflections), after stopping the
// run with its "not available" report.
bool xdo_unavailable(const RpnItem& it, XdoSpace space);
// Whether xdo_unavailable would stop the run for item it, without stopping it.
bool xdo_stops(const RpnItem& it, XdoSpace space);
// Runs item it when its row computes it over reflections from their records
// (DoFunction::eval); false (nothing done) otherwise.
bool xdo_reflection_function(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx);

}  // namespace qvx
