// The rows of the language's own functions, the tables higher folders
// install, and the element-wise dispatch of the evaluators.
#include "engine/xray/reflections/xdo_function.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "engine/core/module.hpp"
#include "engine/xray/reflections/xdo_bins.hpp"
#include "engine/xray/reflections/xdo_math.hpp"
#include "engine/xray/reflections/xdo_remap.hpp"
#include "engine/xray/reflections/xdo_targets.hpp"

namespace qvx {

namespace {

using B = XdoBracket;
using D = DoDomain;
using S = DoSpace;

// A whole-set function over the block's reflections.
using OverList = void (*)(const RpnItem&, I8&, I8, C8*, I8, const I8*);
// Gives a whole-set function the DoEval signature, so that a table row can hold it as a plain
// function pointer. F is a template argument, so each instance is a separate function without
// stored state; of the context only the reflection list is passed on.
template <OverList F>
void over_list(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  F(it, sp, depth, v, n, ctx.list);
}

// The same adapter for the target functions, which share one entry point: the enumerator T is
// fixed at compile time, so each row's pointer already carries its choice of target.
template <XdoTarget T>
void target(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  xdo_target(T, it, sp, depth, v, n, ctx.list);
}

constexpr DoRule SAME{"N", '=', D::follow};       // a real or complex value of the same type
constexpr DoRule REAL_OF_REAL{"R", 'R', D::follow};
// Accepts a complex argument but yields a real, as REAL, IMAG, ABS and PHASE need; REAL_OF_REAL
// turns a complex argument away in the type check.
constexpr DoRule REAL_OF_ANY{"N", 'R', D::follow};
constexpr DoRule INDEX{"", 'R', D::fixed_sf};     // a number of each reflection
constexpr DoRule MAP_WORD{"", 'R', D::fixed_mp};  // arguments are not checked
// Unlike SAME, this admits only reflection or blank arguments, because the rows using it combine
// values across the reflection list.
constexpr DoRule RECIP_SAME{"N", '=', D::recip};
// The first argument must be real and the second complex. The trailing 1, 2 is the range of
// arguments whose domain is checked, here both of them.
constexpr DoRule CORRELATION{"RC", 'R', D::recip_all, 1, 2};
// Takes the same arguments as CORRELATION but gives a complex result, so a target and its
// derivative differ only in the result type.
constexpr DoRule CORRELATION_GRADIENT{"RC", 'C', D::recip_all, 1, 2};

// The language's own rows, tried in this order before the installed tables;
// a word matches a row only as a whole word.
constexpr DoFunction FUNCTIONS[] = {
    {"EXP", "EXP", 1, B::none, false, 0, SAME, S::both, xdoexp},
    {"LOG", "LOG", 1, B::none, false, 0, SAME, S::both, xdolog},
    {"LOG10", "LOG10", 1, B::none, false, 0, SAME, S::both, xdolog10},
    {"SIN", "SIN", 1, B::none, false, 0, REAL_OF_REAL, S::both, xdosin},
    {"COS", "COS", 1, B::none, false, 0, REAL_OF_REAL, S::both, xdocos},
    {"TAN", "TAN", 1, B::none, false, 0, REAL_OF_REAL, S::both, xdotan},
    {"TANH", "TANH", 1, B::none, false, 0, REAL_OF_REAL, S::reflections, xdotanh},
    {"ASIN", "ASIN", 1, B::none, false, 0, REAL_OF_REAL, S::both, xdoasin},
    {"ACOS", "ACOS", 1, B::none, false, 0, REAL_OF_REAL, S::both, xdoacos},
    {"ATAN", "ATAN", 1, B::none, false, 0, REAL_OF_REAL, S::both, xdoatan},
    {"I0", "I0", 1, B::none, false, 0, REAL_OF_REAL, S::reflections, xdoi0},
    {"I1", "I1", 1, B::none, false, 0, REAL_OF_REAL, S::reflections, xdoi1},
    {"I1OVERI0", "I1OVERI0", 1, B::none, false, 0, REAL_OF_REAL, S::reflections, xdoi1i0},
    {"I1OVERI0INV", "I1OVERI0INV", 1, B::none, false, 0, REAL_OF_REAL, S::reflections, xdoi1i0inv},
    {"SQRT", "SQRT", 1, B::none, false, 0, SAME, S::both, xdosqrt},
    {"SIGN", "SIGN", 1, B::none, false, 0, REAL_OF_REAL, S::both, xdosignf},
    {"STEP", "STEP", 1, B::none, false, 0, REAL_OF_REAL, S::both, xdostep},
    {"HEAVY", "STEP", 1, B::none, false, 0, REAL_OF_REAL, S::both, xdostep},
    {"INT", "INTEGER", 1, B::none, false, 0, REAL_OF_REAL, S::both, xdoint},
    {"REAL", "REAL", 1, B::none, false, 0, REAL_OF_ANY, S::both, xdoreal},
    {"IMAG", "IMAG", 1, B::none, false, 0, REAL_OF_ANY, S::both, xdoimag},
    {"ABS", "ABS", 1, B::none, false, 0, REAL_OF_ANY, S::both, xdoabs},
    {"AMPLITUDE", "AMPLITUDE", 1, B::none, false, 0, REAL_OF_ANY, S::both, xdoabs},
    {"PHASE", "PHASE", 1, B::none, false, 0, REAL_OF_ANY, S::both, xdophas},
    {"CONJUGATE", "CONJUGATE", 1, B::none, false, 0, SAME, S::both, xdoconj},
    {"GAUSS", "GAUSSIAN", 1, B::none, false, 0, REAL_OF_REAL, S::both, xdogaus},
    {"DISTRIBUTE", "DISTRIBUTE", 1, B::none, true, 0, {"N", '=', D::sf_only}, S::reflections, nullptr,
     over_list<xdo_distribute>},
    {"MOD", "MOD", 2, B::none, false, 0, {"RR", 'R', D::pair}, S::both},
    {"COMPLEX", "COMPLEX", 2, B::none, false, 0, {"RR", 'C', D::pair}, S::both},
    {"COMBINE", "COMBINE", 2, B::none, false, 0, {"RR", 'C', D::pair}, S::both},
    {"MIN", "MIN", -1, B::none, false, 0, {"R+", 'R', D::pair}, S::both},
    {"MAX", "MAX", -1, B::none, false, 0, {"R+", 'R', D::pair}, S::both},
    {"INTEGRATE", "INTEGRATE", 1, B::loop, false, 1, SAME, S::both},
    {"MAXIMIZE", "MAXIMIZE", 1, B::loop, false, 1, REAL_OF_REAL, S::reflections},
    {"IMAXIMIZE", "IMAXIMIZE", 1, B::loop, false, 2, REAL_OF_REAL, S::reflections},
    {"ADD", "ADD", 1, B::loop, false, 1, SAME, S::both},
    {"MULTIPLY", "MULTIPLY", 1, B::loop, false, 1, SAME, S::both},
    {"RANDOM", "RANDOM", 0, B::random, false, 0, {"", 'R', D::fixed_blank}, S::both, xdorand},
    {"I", "I", 0, B::none, false, 0, {"", 'C', D::fixed_blank}, S::both},
    {"CENTRIC_PHASE", "CENTRIC_P", 0, B::none, false, 0, INDEX, S::reflections},
    {"S", "S", 0, B::none, false, 0, INDEX, S::reflections},
    {"H", "H", 0, B::none, false, 0, INDEX, S::reflections},
    {"K", "K", 0, B::none, false, 0, INDEX, S::reflections},
    {"L", "L", 0, B::none, false, 0, INDEX, S::reflections},
    {"D", "D", 0, B::none, false, 0, INDEX, S::reflections},
    {"CENTRIC", "CENTRIC", 0, B::none, false, 0, {"", 'L', D::fixed_sf}, S::reflections},
    {"ACENTRIC", "ACENTRIC", 0, B::none, false, 0, {"", 'L', D::fixed_sf}, S::reflections},
    {"FRIEDEL_PAIR", "FRIEDEL_PA", 1, B::none, true, 0, {"L", 'L', D::recip}, S::reflections},
    {"MULT", "MULT", 0, B::none, false, 0, {"", 'R', D::fixed_blank}, S::both},
    {"EPSILON", "EPSI", 0, B::none, false, 0, INDEX, S::reflections},
    {"TYPE", "TYPE", 0, B::none, false, 0, INDEX, S::reflections},
    {"X", "X", 0, B::none, false, 0, MAP_WORD, S::maps},
    {"Y", "Y", 0, B::none, false, 0, MAP_WORD, S::maps},
    {"Z", "Z", 0, B::none, false, 0, MAP_WORD, S::maps},
    {"A", "A", 0, B::none, false, 0, MAP_WORD, S::maps},
    {"B", "B", 0, B::none, false, 0, MAP_WORD, S::maps},
    {"C", "C", 0, B::none, false, 0, MAP_WORD, S::maps},
    // The map evaluator computes the local deviation itself, from the block's points.
    {"SDEV", "SDEV", 1, B::sdev, true, 0, MAP_WORD, S::maps, nullptr, nullptr, true},
    {"GAVE", "GAVE", 2, B::none, true, 0, MAP_WORD, S::maps},
    {"FT", "FT", 1, B::none, false, 0, {"", 'C', D::transform}, S::both},
    {"SAVE", "SAVE", 1, B::binwise, true, 0, RECIP_SAME, S::reflections, nullptr, over_list<xdo_save>},
    {"AVE", "AVE", 1, B::binwise, true, 0, RECIP_SAME, S::reflections, nullptr, over_list<xdo_ave>},
    {"SUM", "SUM", 1, B::binwise, true, 0, RECIP_SAME, S::reflections, nullptr, over_list<xdo_sum>},
    {"NORM", "NORM", 1, B::none, true, 0, {"R", 'R', D::recip}, S::reflections, nullptr, over_list<xdo_norm>},
    {"FRIEDEL", "FRIEDEL", 1, B::none, true, 0, RECIP_SAME, S::reflections},
    {"CORR", "CORR", 2, B::corr, true, 0, {"RR", 'R', D::recip_pair}, S::reflections, nullptr, over_list<xdo_corr>},
    {"RVALUE", "RVALUE", 2, B::rvalue, true, 0, {"NN", 'R', D::recip_pair}, S::reflections, nullptr,
     over_list<xdo_rvalue>},
    {"E2E2", "E2E2", 2, B::none, true, 0, CORRELATION, S::reflections, nullptr, target<XdoTarget::e2e2>},
    {"DE2E2", "DE2E2", 2, B::none, true, 0, CORRELATION_GRADIENT, S::reflections, nullptr, target<XdoTarget::de2e2>},
    {"E1E1", "E1E1", 2, B::none, true, 0, CORRELATION, S::reflections, nullptr, target<XdoTarget::e1e1>},
    {"DE1E1", "DE1E1", 2, B::none, true, 0, CORRELATION_GRADIENT, S::reflections, nullptr, target<XdoTarget::de1e1>},
    {"F2F2", "F2F2", 2, B::mult, true, 0, CORRELATION, S::reflections, nullptr, target<XdoTarget::f2f2>},
    {"DF2F2", "DF2F2", 2, B::mult, true, 0, CORRELATION_GRADIENT, S::reflections, nullptr, target<XdoTarget::df2f2>},
    {"F1F1", "F1F1", 2, B::mult, true, 0, CORRELATION, S::reflections, nullptr, target<XdoTarget::f1f1>},
    {"DF1F1", "DF1F1", 2, B::mult, true, 0, CORRELATION_GRADIENT, S::reflections, nullptr, target<XdoTarget::df1f1>},
    {"RESI", "RESI", 3, B::k, true, 0, {"RCR", 'R', D::recip_all, 1, 3}, S::reflections, nullptr,
     target<XdoTarget::resi>},
    {"DRESI", "DRESI", 3, B::k, true, 0, {"RCR", 'C', D::recip_all, 1, 3}, S::reflections, nullptr,
     target<XdoTarget::dresi>},
    {"VECTOR", "VECTOR", 3, B::k, true, 0, {"CCR", 'R', D::recip_all, 1, 3}, S::reflections, nullptr,
     target<XdoTarget::vector>},
    {"DVECTOR", "DVECTOR", 3, B::k, true, 0, {"CCR", 'C', D::recip_all, 1, 3}, S::reflections, nullptr,
     target<XdoTarget::dvector>},
    // Over map points the remapping of indices stops the run as not available.
    {"REMAP", "REMAP", 1, B::remap, true, 0, {"A", '=', D::sf_or_blank}, S::reflections, nullptr,
     over_list<xdo_remap>, true},
};

// Every row by its written name and by its stored text, the first row of
// each kept: the evaluators look an item up once per block, so the look-up
// must not grow with the number of rows.
struct Index {
  // Kept only to recognise a table that is installed a second time; look-ups go through the two
  // maps.
  std::vector<std::span<const DoFunction>> tables;  // the installed tables, in the order they came
  // Keys and values both point into the rows, names included, so a table must stay in place and
  // unchanged for as long as look-ups are made.
  std::unordered_map<std::string_view, const DoFunction*> written, stored;
  void add(std::span<const DoFunction> rows) {
    for (const DoFunction& f : rows) {
      // emplace leaves an existing key alone, which is what makes the first row win. STEP and
      // HEAVY both store "STEP": the written map holds both names, while the stored map answers
      // with the STEP row.
      written.emplace(f.written, &f);
      stored.emplace(f.stored, &f);
    }
  }
};

// Built on the first call, so a table may be installed at any point of start-up without depending
// on the initialisation order of other source files. The language's own rows go in before anything
// else can be added, and therefore take precedence over installed rows of the same name.
Index& index() {
  static Index i = [] {
    Index own;
    own.add(FUNCTIONS);
    return own;
  }();
  return i;
}

const DoFunction* find(const std::unordered_map<std::string_view, const DoFunction*>& rows, std::string_view key) {
  const auto at = rows.find(key);
  return at == rows.end() ? nullptr : at->second;
}

// The operators, which every evaluator offers; the functions come from their rows.
struct Operator {
  std::string_view word;
  void (*op)(I8&, I8, C8*, I8);
};

// All of these take two operands except "CHS", which changes the sign of one; xdo_element_op
// derives the operand count from that word, so another unary operator would need a change there
// too.
constexpr Operator OPERATORS[] = {
    {"+", xdoplus}, {"-", xdominus}, {"*", xdomult}, {"/", xdodivi}, {"^", xdoexpo}, {"CHS", xdosign},
};

bool computed_in(DoSpace where, XdoSpace space) {
  // For a row tied to one space the two comparisons must agree. A reflections row asked about the
  // map space gives false == true, so it is refused; asked about reflections it gives false ==
  // false, so it is accepted.
  return where == DoSpace::both || (where == DoSpace::maps) == (space == XdoSpace::map);
}

}  // namespace

void install_do_functions(std::span<const DoFunction> rows) {
  Index& i = index();
  // Tables are compared by the address of their first row, not by content: a copy of a table at
  // another address counts as new, though its names already known would change nothing in the
  // maps.
  const auto same = [&](std::span<const DoFunction> t) { return t.data() == rows.data(); };
  if (std::any_of(i.tables.begin(), i.tables.end(), same)) return;
  // The table is recorded and indexed together; recording it is what turns a later call with the
  // same rows into a no-op.
  i.tables.push_back(rows);
  i.add(rows);
}

const DoFunction* do_function(std::string_view written) { return find(index().written, written); }

const DoFunction* do_function_stored(std::string_view stored) { return find(index().stored, stored); }

bool xdo_loop_function(std::string_view stored, XdoSpace space) {
  const DoFunction* f = do_function_stored(stored);
  // The bracket kind decides what is a loop function, and the space narrows it: INTEGRATE
  // qualifies in both spaces, MAXIMIZE only over reflections. An unknown text gives false.
  return f != nullptr && f->bracket == XdoBracket::loop && computed_in(f->space, space);
}

// The order of the tests matters: the constant first, then the operators, and only then the
// function rows, so a row storing the text of an operator would never be reached here. e is
// assigned only on the paths that return true.
bool xdo_element_op(const RpnItem& it, XdoSpace space, XdoElementOp& e) {
  const std::string_view w = it.rpn[0];
  if (w == "CONS") {
    // A null op is the signal for a constant; callers must test it before calling through the
    // pointer.
    e = {.op = nullptr, .operands = 0, .value = it.rpndb[0]};
    return true;
  }
  for (const Operator& o : OPERATORS) {
    if (o.word != w) continue;
    // Assigning a whole new value also resets the fields not named, so nothing is left of an item
    // looked up earlier into the same e.
    e = {.op = o.op, .operands = w == "CHS" ? 1 : 2};
    return true;
  }
  const DoFunction* f = do_function_stored(w);
  // Rows without an op, such as MOD or MAX, are refused although they are known functions; the
  // evaluator has to compute those in its own steps.
  if (f == nullptr || f->op == nullptr || !computed_in(f->space, space)) return false;
  // The ordered mark comes from comparing the function pointer, not the name. A new function that
  // draws random deviates must be added to this test, or it could be run over slices and give its
  // deviates to different elements.
  e = {.op = f->op, .operands = f->nargs, .ordered = f->op == xdorand || f->op == xdogaus};
  return true;
}

bool xdo_elementwise(const RpnItem& it, XdoSpace space, I8& sp, I8 depth, C8* v, I8 n) {
  XdoElementOp e;
  if (!xdo_element_op(it, space, e)) return false;
  // A constant has no operation to call, so its real and imaginary parts are handed to xdocons,
  // whereas the other items work on the levels already on the stack.
  if (e.op == nullptr) xdocons(sp, depth, v, n, e.value.real(), e.value.imag());
  else e.op(sp, depth, v, n);
  return true;
}

bool xdo_reflection_function(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  const DoFunction* f = do_function_stored(it.rpn[0]);
  // No space is checked here, unlike in xdo_element_op: the context holds reflection records, so
  // the call belongs to the reflection evaluator. False leaves the stack untouched and lets the
  // caller try other ways to run the item.
  if (f == nullptr || f->eval == nullptr) return false;
  f->eval(it, sp, depth, v, n, ctx);
  return true;
}

bool xdo_stops(const RpnItem& it, XdoSpace space) {
  const DoFunction* f = do_function_stored(it.rpn[0]);
  // Both conditions are needed. SDEV over reflections stops because its row is marked and computed
  // over maps only; TANH over maps does not, since its row lacks the mark and the word is then
  // read as an object name.
  return f != nullptr && f->stops_elsewhere && !computed_in(f->space, space);
}

bool xdo_unavailable(const RpnItem& it, XdoSpace space) {
  if (!xdo_stops(it, space)) return false;
  // The second look-up needs no null test, because xdo_stops answers true only when the row
  // exists. The report uses the stored text, not the name as the user wrote it.
  not_available(do_function_stored(it.rpn[0])->stored);
  return true;
}

}  // namespace qvx
