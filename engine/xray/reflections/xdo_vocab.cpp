// The function and operand recognisers of the expression language with their
// bracketed options, and the whole-set test.
#include "engine/xray/reflections/xdo_vocab.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/tokenizer.hpp"

namespace qvx {

namespace {

using B = XdoBracket;

// ---- optional brackets -------------------------------------------------------------

enum class ParamKind { real, logical, overall, binwise };

// A keyword of an optional bracket. Keywords are matched by their leading
// letters; OVERALL and BINWISE must be written in full.
struct Param {
  std::string_view key;
  ParamKind kind;
  int cons;                // constant 0..3 that receives the value
  bool negative = false;   // a separate "-" before the number negates it
};

// Both words write constant 1, as -1 or 1, so the one written last wins.
constexpr Param OVERALL{"OVERALL", ParamKind::overall, 1};
constexpr Param BINWISE{"BINWISE", ParamKind::binwise, 1};
constexpr Param P_SDEV[] = {{"RADI", ParamKind::real, 0}, {"MEAN", ParamKind::real, 1}};
constexpr Param P_BINWISE[] = {OVERALL, BINWISE};
constexpr Param P_SIGM[] = {{"SIGM", ParamKind::real, 0, true}};
constexpr Param P_CORR[] = {{"MULT", ParamKind::logical, 0}, OVERALL, BINWISE};
// MULT goes to constant 2 here, not 0 as in the other lists, because K and the averaging choice
// take 0 and 1.
constexpr Param P_RVALUE[] = {{"K", ParamKind::real, 0, true}, OVERALL, BINWISE, {"MULT", ParamKind::logical, 2}};
constexpr Param P_PHI[] = {{"PHI", ParamKind::real, 0}};
constexpr Param P_MULT[] = {{"MULT", ParamKind::logical, 0}};
constexpr Param P_K[] = {{"K", ParamKind::real, 0}};
constexpr Param P_GET[] = {{"PHI", ParamKind::real, 0}, {"CEN3", ParamKind::logical, 1}};

std::span<const Param> params_of(XdoBracket b) {
  switch (b) {
    case B::sdev: return P_SDEV;
    case B::binwise: return P_BINWISE;
    case B::sigm: return P_SIGM;
    case B::corr: return P_CORR;
    case B::rvalue: return P_RVALUE;
    case B::phi: return P_PHI;
    case B::mult: return P_MULT;
    case B::k: return P_K;
    case B::get: return P_GET;
    // The remaining kinds have no keywords; read_bracket sends them to readers of their own.
    default: return {};
  }
}

const Param* param_of(std::span<const Param> params, std::string_view w) {
  for (const Param& p : params) {
    const bool full = p.kind == ParamKind::overall || p.kind == ParamKind::binwise;
    // The word must begin with the whole key: MULTI matches MULT, MUL does not. The first matching
    // row wins.
    if (full ? w == p.key : w.starts_with(p.key)) return &p;
  }
  return nullptr;
}

void report(std::string_view text) { dsperr("XDOFUNC", text); }

// The value word of a keyword: "=" is optional; with negative allowed a
// separate "-" negates the number after it. Returns the sign.
R8 read_value(std::string_view prompt, bool negative) {
  // On return the current word is the value itself, still to be decoded by the caller.
  nextdx(prompt);
  if (curwd() == "=") nextdx(prompt);
  if (negative && curwd() == "-") {
    nextdx(prompt);
    return -1.0;
  }
  return 1.0;
}

void read_param(const Param& p, std::string_view prompt, RpnScratch& item) {
  C8& c = item.cons[p.cons];
  // These two words carry no value, so they must return before read_value takes another word.
  if (p.kind == ParamKind::overall || p.kind == ParamKind::binwise) {
    c = C8(p.kind == ParamKind::overall ? -1.0 : 1.0, 0.0);
    return;
  }
  // This moves on to the value word and so has to come before curwd. K = - 2 gives the sign -1 and
  // the word 2, stored as -2.
  const R8 sign = read_value(prompt, p.negative);
  const std::string_view w = curwd();
  if (p.kind == ParamKind::logical) {
    if (w == "TRUE" || w == "FALSE") {
      c = C8(w == "TRUE" ? 1.0 : 0.0, 0.0);
    } else {
      report("TRUE or FALSE expected. ");
    }
    return;
  }
  bool ok = false;
  const R8 v = decodf(w, ok);
  if (ok) {
    c = C8(sign * v, 0.0);
  } else {
    // The constant keeps its default after a word that is no number.
    report("Real number expected. ");
  }
}

// The defaults of a bracket that the compiled item needs (constants not named
// here stay 0).
void bracket_defaults(XdoBracket b, RpnScratch& item) {
  switch (b) {
    case B::corr: item.cons[1] = C8(1.0, 0.0); break;
    case B::rvalue:
      item.cons[0] = C8(-1.0, 0.0);
      item.cons[1] = C8(1.0, 0.0);
      break;
    case B::remap:
      // Without a bracket the new indices are the codes of H, K and L in their own order.
      for (int k = 0; k < 3; ++k) item.cons[k] = C8(k + 1.0, 0.0);
      break;
    default: break;
  }
}

// "[" opens the bracket; any other word is put back for the compiler.
bool bracket_opens(std::string_view prompt) {
  nextdo(prompt);
  if (curwd() == "[") return true;
  savewd();
  return false;
}

void read_options(const DoFunction& f, RpnScratch& item) {
  const std::string prompt = std::string(f.written) + ">";
  if (!bracket_opens(prompt)) return;
  const std::span<const Param> params = params_of(f.bracket);
  for (;;) {
    nextdo(prompt);
    const std::string w(curwd());
    // The end of the input must also leave the loop, which otherwise waits for a closing bracket.
    if (w == "]" || lcomnd.qeof) return;
    // Separators are passed over, so commas between options are optional.
    if (w.empty() || w[0] == ']' || w[0] == ',') continue;
    if (const Param* p = param_of(params, w)) {
      read_param(*p, prompt, item);
    } else {
      report("Unknown parameter. ");
    }
  }
}

// REMAP[...]: each of the new indices as up to two signed codes (H 1, K 2,
// L 3), the first in the real part, the second in the imaginary part, -9999
// for an absent term.
void read_remap(RpnScratch& item) {
  constexpr R8 ABSENT = -9999.0;
  if (!bracket_opens("REMAP>")) return;
  int entry = 1;
  // Entry, sign and terms live outside the loop over words, so an expression reads the same
  // whether it arrives as one word or several. [-H-K,H,L] stores (-1,-2), (1,-9999) and (3,-9999).
  R8 sign = 1.0, term[2] = {ABSENT, ABSENT};
  auto store = [&] {
    // An item has four constants; entries beyond them are dropped, and the count is judged at the
    // closing bracket.
    if (entry <= 4) item.cons[entry - 1] = C8(term[0], term[1]);
    term[0] = term[1] = ABSENT;
  };
  for (;;) {
    nextdo("REMAP>");
    if (lcomnd.qeof) return;
    const std::string w(curwd());
    for (const char c : w) {
      if (c == '-' || c == '+') {
        sign = c == '-' ? -1.0 : 1.0;
      } else if (c == 'H' || c == 'K' || c == 'L') {
        const R8 code = sign * (c == 'H' ? 1.0 : c == 'K' ? 2.0 : 3.0);
        if (term[0] == ABSENT) {
          term[0] = code;
        } else if (term[1] == ABSENT) {
          term[1] = code;
        }
        // A sign holds for one letter only; the next one is positive unless it has its own.
        sign = 1.0;
      } else if (c == ',') {
        store();
        ++entry;
      } else if (c == ']') {
        store();
        // Two commas must have gone by, which makes three entries.
        if (entry != 3) wrndie(-5, "XDOFUNC", "Incomplete remapping expression");
      } else {
        report("Unknown parameter. ");
      }
    }
    if (w == "]") return;
  }
}

// A loop bound or step read with nextdx into constant k; false after the report.
bool read_bound(std::string_view prompt, std::string_view failure, RpnScratch& item, int k) {
  nextdx(prompt);
  bool ok = false;
  const R8 v = decodf(curwd(), ok);
  if (!ok) {
    report(failure);
    return false;
  }
  item.cons[k] = C8(v, 0.0);
  return true;
}

bool read_comma() {
  nextdo("int/add/mult=");
  if (curwd() == ",") return true;
  report("Expecting \",\".");
  return false;
}

bool read_closing() {
  nextdo("int/add/mult=");
  if (curwd() == "]") return true;
  report("Expecting \"]\".");
  return false;
}

// [_name, lower, upper, step]: reading stops at the first fault.
bool read_loop_steps(RpnScratch& item) {
  // Unlike the option brackets this one is required, so the word is not put back when it is
  // missing.
  nextdo("int/add/mult=");
  if (curwd() != "[") {
    report("Expecting \"[\".");
    return false;
  }
  nextdo("Variable=");
  const std::string name(curwd());
  if (name.empty() || name[0] != '_') {
    report("Variable name has to begin with \"_\"");
    return false;
  }
  if (name.size() == 1) {
    report("Incorrect variable name.");
    return false;
  }
  // The name keeps its underscore, the form in which xdofunc stores a use of the variable in the
  // same word of a _VAR_ item.
  item.word[1] = name;
  // The order of these calls is the syntax itself, since each takes the next word and a failure
  // stops the rest. [_I, 1, 10, 2] leaves the constants 1, 10 and 2.
  if (!read_comma() || !read_bound("Lower-bound=", "Error converting lower bound.", item, 0)) return false;
  if (!read_comma() || !read_bound("Upper-bound=", "Error converting upper bound.", item, 1)) return false;
  if (!read_comma() || !read_bound("Step=", "Error converting step.", item, 2)) return false;
  if (item.cons[2].real() <= 0.0) {
    report("step has to be positive.");
    // The closing bracket is still consumed, so that compilation resumes behind the definition.
    read_closing();
    return false;
  }
  return read_closing();
}

void read_loop(RpnScratch& item) {
  // This general message follows the specific one already given for the fault.
  if (!read_loop_steps(item)) report("Incorrect definition.  Must be [<name>,<real>,<real>,<real>]");
}

// RANDOM may be written with an empty pair of parentheses.
void read_random() {
  nextdo("XDO>");
  if (curwd() == "(") {
    nextdo("XDO>");
  } else {
    // The word belongs to whatever follows RANDOM and goes back to the compiler.
    savewd();
  }
}

void read_bracket(const DoFunction& f, RpnScratch& item) {
  switch (f.bracket) {
    case B::none: return;
    case B::loop: read_loop(item); return;
    case B::random: read_random(); return;
    case B::remap: read_remap(item); return;
    default: read_options(f, item); return;
  }
}

// Words are cut to VARMAX characters before any lookup, so longer ones are told apart only by that
// many.
std::string word_of(std::string_view w) { return std::string(w.substr(0, static_cast<std::size_t>(VARMAX))); }

bool named(std::span<const ObjName> names, std::string_view w) {
  return std::any_of(names.begin(), names.end(), [&](const ObjName& n) { return n.trimmed() == w; });
}

}  // namespace

// With a commit other than 1 the current word is only recognised and no further word is read, so a
// probe can be followed by the committing call on the same word. The item is reset in both cases,
// which keeps options of an earlier item out of it.
bool xdofunc(I8 commit, RpnScratch& item, I8& nargs, I8& extra) {
  const std::string w = word_of(curwd());
  item.word[0] = w;
  for (int k = 1; k < 4; ++k) item.word[k] = " ";
  for (C8& c : item.cons) c = C8{};
  extra = 0;
  if (const DoFunction* f = do_function(w)) {
    // The stored text replaces the written word because the type rules and xdospcl look functions
    // up by it.
    item.word[0] = std::string(f->stored);
    nargs = f->nargs;
    extra = f->extra;
    // The probing call already sees the averaging default of SAVE, AVE and SUM.
    if (f->bracket == B::binwise) item.cons[1] = C8(1.0, 0.0);
    if (commit == 1) {
      // Defaults go in first, since the options read next overwrite them.
      bracket_defaults(f->bracket, item);
      read_bracket(*f, item);
    }
    return true;
  }
  // A lone underscore is no variable name, the same rule as in read_loop_steps.
  if (w.size() > 1 && w[0] == '_') {
    nargs = 0;
    if (commit == 1) {
      item.word[0] = "_VAR_";
      item.word[1] = w;
    }
    return true;
  }
  return false;
}

// Fills the item even when the word names neither an object nor a map; only the result tells
// whether it may be used.
bool xdooper(RpnScratch& item, const XdoTables& tables) {
  const std::string w = word_of(curwd());
  item.word[0] = w;
  for (int k = 1; k < 4; ++k) item.word[k] = " ";
  return named(tables.obj_name, w) || named(tables.map_name, w);
}

bool xdospcl(const RpnProgram& prog) {
  for (const RpnItem& it : prog.items()) {
    // Operators and object names are no functions and give null here. One whole-set function is
    // enough to decide for the program.
    const DoFunction* f = do_function_stored(it.rpn[0]);
    if (f != nullptr && f->whole_set) return true;
  }
  return false;
}

void nextdx(std::string_view prompt) {
  // The caller's mode is put back right after the read, so words read later by other routines are
  // not affected.
  const bool expr = lcomnd.exprmode;
  lcomnd.exprmode = true;
  nextwd(prompt);
  lcomnd.exprmode = expr;
  const std::string_view w = curwd();
  // A quoted word gets its quotes back unless it still has them, so that the item text shows it
  // was quoted: abc of length 3 becomes "abc" of length 5.
  if (!lcomnd.quoted || (w.size() >= 2 && w.front() == '"' && w.back() == '"')) return;
  // The text is built apart from the word buffer because that buffer is overwritten next.
  const std::string q = "\"" + std::string(w) + "\"";
  const std::size_t n = std::min<std::size_t>(q.size(), static_cast<std::size_t>(WDMAX));
  std::memcpy(ccomnd.wd, q.data(), n);
  comand.wdlen = static_cast<I8>(n);
}

XdoTables xdo_database_tables() {
  XdoTables t;
  // The counts are held within the array sizes, so the spans cannot reach past the tables. They
  // view the database and copy nothing: after an object or map is declared the tables must be
  // taken again.
  const auto nobj = static_cast<std::size_t>(std::clamp<I8>(ixcryst.obj_count, 0, XSFMX));
  const auto nmap = static_cast<std::size_t>(std::clamp<I8>(ixcryst.map_count, 0, XRHOMX));
  t.obj_name = std::span<const ObjName>(cxcryst.obj_name, nobj);
  t.obj_type = std::span<const Word4>(cxcryst.obj_type, nobj);
  t.map_name = std::span<const ObjName>(cxcryst.map_name, nmap);
  t.hermitian = lxcryst.hermitian != 0;
  return t;
}

// The error flag is left alone: bracket faults are reported while reading, and the result says
// only whether the word is a function or variable.
bool XdoVocab::func(I8 mode, RpnScratch& item, I8& nargs, I8& extra, bool& /*error*/) {
  return xdofunc(mode, item, nargs, extra);
}

bool XdoVocab::opnd(I8 /*mode*/, RpnScratch& item, bool& /*error*/) { return xdooper(item, tables_); }

void XdoVocab::typc(bool& error, const RpnItem& item, I8 nargs, std::span<const Code2> typstk,
                    std::span<const Code2> domstk, Code2& restyp, Code2& resdom) {
  // Types are judged against the same tables that opnd searched, so an accepted operand is found
  // again by its name.
  xdotype(error, item, nargs, typstk, domstk, restyp, resdom, tables_);
}

}  // namespace qvx
