// The expression parser: infix words from the command stream into the
// operation table, with the property and function name recognisers.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/selection/expr.hpp"

namespace qvx {

namespace {

// A row accepts each leading part of name that has at least min characters: "MAXW" is MAXWELL,
// while "MAX" is too short for that row and reaches MAXIMUM. The letter becomes the operator code
// that function() in expr_funcs.cpp dispatches on.
struct Frow {
  const char* name;
  std::size_t min;
  char letter;
};

// Under EVALuate the search starts at row 6 (index 5).
constexpr Frow FROWS[] = {
    {"MAXWELL", 4, 'W'},    {"S", 1, 'K'},         {"H", 1, 'U'},       {"K", 1, 'O'},
    {"L", 1, 'P'},          {"ABS", 3, 'A'},       {"HEAVY", 4, 'H'},   {"MINIMUM", 3, 'M'},
    {"MAXIMUM", 3, 'Z'},    {"LOG", 3, 'L'},       {"EXP", 3, 'E'},     {"GAUSSIAN", 4, 'G'},
    {"SINE", 3, 'S'},       {"COSINE", 3, 'C'},    {"ACOSINE", 4, 'J'}, {"TANGENT", 3, 'T'},
    {"ASINE", 4, 'F'},      {"SQRT", 4, 'Q'},      {"SIGN", 4, 'D'},    {"INTEGER", 3, 'I'},
    {"MOD", 3, 'R'},        {"LOG10", 5, 'B'},     {"ENCODE", 6, 'V'},  {"DECODE", 6, 'X'},
    {"RANDOM", 3, 'Y'},     {"STEP", 4, 'H'},      {"IMOD", 4, 'a'},    {"NINT", 4, 'b'},
    {"CAPITALIZE", 10, 'c'}, {"LEN", 3, 'l'},      {"SUBSTR", 6, 's'},  {"INDEX", 5, 'i'},
    {"RINDEX", 6, 'r'},     {"FORMAT", 6, 'f'},    {"ADJUSTL", 7, 'g'}, {"TRIM", 4, 't'},
    {"MATCH", 5, 'm'},
};
constexpr std::size_t NFROWS = sizeof(FROWS) / sizeof(FROWS[0]);

// The token's first 20 characters, trailing blanks dropped, against a row name
// blank-padded beyond its end.
bool name_matches(std::string_view token, std::string_view name, std::size_t min) {
  token = token.substr(0, std::min<std::size_t>(token.size(), 20));
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  const std::size_t l = token.size();
  // A token longer than the name is no match, so "LOG10" passes over the LOG row and finds its
  // own. An empty token matches nothing.
  if (l == 0 || l < min || l > name.size()) return false;
  return token == name.substr(0, l);
}

// These functions may leave their entry without a value, which operand_check() would otherwise
// report as a missing operand.
bool is_noarg(char teo) { return teo == 'K' || teo == 'O' || teo == 'P' || teo == 'U' || teo == 'Y'; }

// Each entry pairs an operator with the operand to its right. ( 2*(3+4) ) becomes '>' with 2 at
// priority 0, '*' with 3 at 3, '+' with 4 at 12, and a closing '<' at 0. Inner parentheses produce
// no entries; they only raise the priority by 10 per level.
class Parser {
 public:
  Parser(std::string_view mode, I8& err) : mode_(mode), err_(err) {}
  void run();

 private:
  bool fail(std::string_view prompt, std::string_view text) {
    dsperr(prompt, text);
    err_ = 1;
    return false;
  }
  // A new entry; refused when the table is full.
  bool newent(char teo, I8 vop);
  bool word();
  bool open();
  bool close();
  bool oper(char c);
  bool operand(const std::string& w);
  std::string joined(const std::string& w);
  bool symbol(const std::string& w, bool& resolved);
  void literal(const std::string& w);
  void unary_minus();
  bool operand_check();

  std::string_view mode_;
  I8& err_;
  // Number of the newest entry, counted from 1; 0 means that the opening parenthesis has not been
  // seen. Operands are stored into this entry.
  int n_ = 0;
  int depth_ = 0;
  // Added to the base priority of each operator. The step of 10 exceeds the highest base, 7, so
  // anything inside a parenthesis outranks what is outside it.
  I8 level_ = 0;
  // True once the current entry has taken an unquoted operand, so that a second one without an
  // operator between is refused.
  bool prev_operand_ = false;
  // Set by '='. Under EVAL a '$' name before it is the target, and one after it is replaced by its
  // value.
  bool right_ = false;
  bool ended_ = false;
};

bool Parser::newent(char teo, I8 vop) {
  // The test comes before the increment, so n_ never exceeds MXOPS. Only the operator and its
  // priority are written here; hier() calls vinit() before parsing starts.
  if (n_ >= MXOPS) return fail("Expression>", "Expression too long (more than 40 terms)");
  ++n_;
  exptab.TEO[n_] = teo;
  exptab.VOP[n_] = vop;
  return true;
}

bool Parser::open() {
  ++depth_;
  if (depth_ > 1) {
    level_ += 10;
    return true;
  }
  if (n_ > 0) return fail("Expression>", "Illegal character");
  newent('>', level_);
  // SHOW is handled as an assignment to a built-in target: entry 1 becomes the target and '='
  // opens entry 2, so the user's expression begins where xrequ() expects the value. The user
  // cannot add another '=', since n_ is already 2.
  if (mode_ == "SHOW") {
    exptab.VRNUM[1] = PSHOW;
    exptab.VRTYP[1] = Vt::VT;
    exptab.VAREQ[1] = "SHOW";
    newent('=', 1);
  }
  prev_operand_ = false;
  return true;
}

bool Parser::close() {
  --depth_;
  if (depth_ > 0) {
    level_ -= 10;
    return true;
  }
  if (!newent('<', level_)) return false;
  // The closing '<' is counted in NMOPS, so loops over operands stop one entry earlier.
  exptab.NMOPS = n_;
  ended_ = true;
  return true;
}

// The base priorities rise from 0 for a comma through 1 for '=', 2 for plus and minus, 3 for '*'
// and '/', and 5 for powers to 6 for '~'. Functions get 7 in operand().
bool Parser::oper(char c) {
  I8 base = 0;
  switch (c) {
    case ',': base = 0; break;
    case '=':
      if (n_ != 1) return fail("EXPRESSION PARSER", "TOO MANY TERMS TO LEFT OF EQUAL SIGN");
      base = 1;
      right_ = true;
      break;
    case '+':
    case '-': base = 2; break;
    case '/': base = 3; break;
    case '*':
      // Two asterisks mean a power, so the next word has to be read first. If it is not an
      // unquoted asterisk, savewd() hands it back for the main loop.
      nextsl("Expression=");
      if (!curwd().empty() && curwd()[0] == '*' && !wdquoted()) {
        c = '^';
        base = 5;
      } else {
        savewd();
        base = 3;
      }
      break;
    case '^': base = 5; break;
    case '~':
      if (prev_operand_) return fail("EXPRESSION-EVALUATOR", "Illegal use of unary minus");
      base = 6;
      break;
    default: break;
  }
  if (!newent(c, base + level_)) return false;
  prev_operand_ = false;
  return true;
}

// Symbols: a target under EVALuate, else substituted from the symbol table.
bool Parser::symbol(const std::string& w, bool& resolved) {
  Exptab& t = exptab;
  resolved = false;
  // A target may not exist yet, so it is not looked up; xrequ() later gives it the type of the
  // assigned value.
  if (mode_ == "EVAL" && !right_) {
    if (w.size() > static_cast<std::size_t>(SVMAX)) dsperr("HIER", "name of symbol too long.");
    t.VRTYP[n_] = Vt::VT;
    resolved = true;
    return true;
  }
  std::string s = w;
  bool found = false;
  char type[2];
  R8 rv = 0.0;
  C8 cv{};
  wdsub(s, found, type, rv, cv);
  // An unknown symbol is reported but does not end the parse: resolved stays false and operand()
  // goes on to try the name as a function, a number and finally a literal.
  if (!found) {
    dsperr("WDSUB", "symbol not found");
    return true;
  }
  t.VAREQ[n_] = s;
  // The two type characters have no terminator, so the length is given explicitly.
  const std::string_view ty(type, 2);
  if (ty == "DP") {
    t.VRTYP[n_] = Vt::DP;
    t.RVREQ[n_] = rv;
  } else if (ty == "DC") {
    t.VRTYP[n_] = Vt::DC;
    t.CVREQ[n_] = cv;
  } else {
    setsv(n_, s, ty == "LO" ? Vt::LO : Vt::ST);
  }
  resolved = true;
  return true;
}

void Parser::literal(const std::string& w) {
  setsv(n_, w, Vt::ST);
  if (timer.wrnlev > 1) outln(" Assuming literal string \"" + w + "\"");
}

// The interpretations are tried in a fixed order: symbol, property, function, number, logical
// word, literal string. A property name therefore wins over a function of the same name, and
// unrecognised text becomes a string instead of an error.
bool Parser::operand(const std::string& w) {
  Exptab& t = exptab;
  if (n_ == 0) return fail("Expression>", "Illegal character");
  t.VAREQ[n_] = w;
  bool resolved = false;
  bool try_property = mode_ != "EVAL";
  if (w[0] == '$') {
    if (!symbol(w, resolved)) return false;
    try_property = false;
  }
  if (!resolved && try_property) schvar(n_, resolved);
  if (!resolved) {
    bool isfun = false;
    xrchfx(mode_, n_, isfun);
    if (isfun) {
      if (prev_operand_) return fail("EXPRESSION-EVALUATOR", "Function follows symbol");
      // xrchfx() has left the letter in the entry that is not open yet. The current entry is
      // marked as the function name, and the new one will take the first argument.
      const char letter = t.TEO[n_ + 1];
      t.VRTYP[n_] = Vt::FX;
      if (!newent(letter, level_ + 7)) return false;
      prev_operand_ = false;
      return true;
    }
  }
  if (!resolved) {
    if (chknum(w)) {
      bool ok = false;
      const R8 v = decodf(w, ok);
      if (ok) {
        t.VRTYP[n_] = Vt::DP;
        t.RVREQ[n_] = v;
      } else {
        dsperr("EXPRESSION-EVALUATOR", "Error converting number");
      }
    } else if (w == "TRUE" || w == "FALSE") {
      setsv(n_, w, Vt::LO);
    } else {
      literal(w);
    }
  }
  // This test follows the store, so the earlier operand has already been overwritten; the error
  // ends the parse, and the entry must not be used.
  if (prev_operand_) return fail("EXPRESSION-EVALUATOR", "Illegal consecutive symbols");
  prev_operand_ = true;
  return true;
}

// A property name with a minus sign (NOE_LOWER-ERROR) reaches the parser as
// three words; written without blanks it is joined back into one operand,
// whose remaining words are consumed.
std::string Parser::joined(const std::string& w) {
  const Exptab& t = exptab;
  for (int r = 1; r <= t.NUMVAR; ++r) {
    const std::string_view name = t.VARNAM[r];
    // Only a full property name qualifies, and the word must be exactly the part before a minus
    // sign.
    if (name.size() <= w.size() + 1 || !name.starts_with(w) || name[w.size()] != '-') continue;
    const std::string_view suffix = name.substr(w.size()), rest = rest_of_line();
    if (rest.size() < suffix.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < suffix.size() && same; ++k)
      same = chartab.upper[static_cast<unsigned char>(rest[k])] == suffix[k];
    // The name must also end there, so that a longer word which merely starts with the same
    // letters is not cut apart.
    const bool ends = rest.size() == suffix.size() || rest[suffix.size()] == ' ' ||
                      chartab.cls[static_cast<unsigned char>(rest[suffix.size()])] <= 2;
    if (!same || !ends) continue;
    // Words are taken from the stream until the length of the name is reached: "NOE_LOWER", then
    // "-", then "ERROR". Otherwise the parser would meet the minus again as an operator.
    for (std::string read = w; read.size() < name.size();) {
      nextsl("Expression=");
      read += curwd();
    }
    return std::string(name);
  }
  return w;
}

// One word; false ends the parse (error or end marker).
bool Parser::word() {
  const std::string w(curwd());
  // Quoted text is stored as a string before any other test, so a quoted "(" or "+" does not act
  // as syntax.
  if (wdquoted()) {
    if (n_ == 0) return fail("Expression>", "Must begin with (");
    setsv(n_, w, Vt::ST);
    return true;
  }
  if (w == "(") return open();
  if (w == ")") return close();
  if (w.empty()) return fail("Expression>", "Illegal character");
  switch (w[0]) {
    case '<': {
      // This mark closes the whole expression at whatever depth it appears; setting the depth to 1
      // makes close() take its outermost branch.
      depth_ = 1;
      return close();
    }
    case '>': return fail("Expression>", "Illegal character");
    case '+':
    case '-':
    case '*':
    case '/':
    case '^':
    case '~':
    case '=':
    case ',': return oper(w[0]);
    default: return operand(mode_ == "EVAL" ? w : joined(w));
  }
}

void Parser::unary_minus() {
  Exptab& t = exptab;
  for (I8 k = 2; k <= t.NMOPS; ++k) {
    // A minus with no value to its left is unary. In 2*-3 it rises from 2 to 5 and is applied
    // before the '*'. The priority test keeps RANDOM()-0.5 binary: the function entry is empty as
    // well, but its 7 exceeds 2+4.
    if (t.TEO[k] == '-' && t.VRTYP[k - 1] == Vt::None && t.VOP[k] + 4 >= t.VOP[k - 1]) {
      t.TEO[k] = '~';
      t.VOP[k] += 3;
    }
  }
}

bool Parser::operand_check() {
  Exptab& t = exptab;
  for (I8 k = 1; k <= t.NMOPS - 1; ++k) {
    if (t.VRTYP[k] != Vt::None) continue;
    if (t.TEO[k + 1] == '~' || is_noarg(t.TEO[k])) continue;
    return fail("HIER>", "Illegal consecutive operators");
  }
  return true;
}

void Parser::run() {
  nextsl("Expression=");
  if (curwd() != "(" || wdquoted()) {
    fail("Expression>", "Must begin with (");
    return;
  }
  while (true) {
    if (!word() || err_ != 0) return;
    if (ended_) break;
    nextsl("Expression=");
    if (lcomnd.qeof) {
      fail("Expression>", "Expression not closed by )");
      return;
    }
  }
  if (exptab.NMOPS < 2) return;
  // The order matters: operand_check() accepts an empty entry in front of '~', and that code is
  // assigned to minus signs only by this step.
  unary_minus();
  operand_check();
}

}  // namespace

void schvar(int i, bool& found) {
  Exptab& t = exptab;
  found = false;
  for (int r = 1; r <= t.NUMVAR; ++r) {
    if (!name_matches(t.VAREQ[i], t.VARNAM[r], static_cast<std::size_t>(t.VARMIN[r]))) continue;
    // The abbreviation is replaced by the full name, and the first matching row decides.
    t.VAREQ[i] = t.VARNAM[r];
    t.VRTYP[i] = t.VARTYP[r];
    t.VRNUM[i] = t.VARCOD[r];
    found = true;
    return;
  }
}

void xrchfx(std::string_view mode, int i, bool& found) {
  Exptab& t = exptab;
  found = false;
  // Starting at index 5 leaves out MAXWELL and the one-letter names S, H, K and L, so under EVAL
  // these are not taken as functions.
  for (std::size_t r = mode == "EVAL" ? 5 : 0; r < NFROWS; ++r) {
    if (!name_matches(t.VAREQ[i], FROWS[r].name, FROWS[r].min)) continue;
    t.VAREQ[i] = FROWS[r].name;
    // The letter is written ahead into the next entry, and only if the table still has one;
    // newent() then reports a full table.
    if (i + 1 <= MXOPS) t.TEO[i + 1] = FROWS[r].letter;
    found = true;
    return;
  }
}

// Callers judge success by err, not by NMOPS: the count is already set when the outer parenthesis
// closes, before the final checks can still fail.
void hier(std::string_view mode, I8& err) {
  vinit();
  err = 0;
  exptab.NMOPS = 0;
  // This width is what the string subtraction and ENCODE in expr_funcs.cpp work with: the full
  // SVMAX under EVAL, four characters in other modes.
  exptab.MAXSLN = mode == "EVAL" ? SVMAX : 4;
  Parser p(mode, err);
  p.run();
}

}  // namespace qvx
