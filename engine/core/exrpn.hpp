#pragma once
// The expression compiler: reads an infix expression word by word from the
// command stream and compiles it into a reverse-Polish program. The compiler
// owns the syntax (numbers, $-symbols, strings, logical literals, parentheses,
// signs, sums, products, powers, comparisons, AND, OR, NOT); the vocabulary
// (function names, operand names, the type and domain of every result) comes
// from the caller through an ExprVocab, so one compiler serves every
// expression language of the engine.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/types.hpp"

namespace qvx {

// A 2-character type or domain code ("DP", "DC", "LO", "ST", "SF", "MP", "  ", "??").
struct Code2 {
  char c[2] = {'?', '?'};
  Code2() = default;
  explicit Code2(std::string_view s) { set(s); }
  void set(std::string_view s) {
    c[0] = s.size() > 0 ? s[0] : ' ';
    c[1] = s.size() > 1 ? s[1] : ' ';
  }
  std::string_view view() const { return std::string_view(c, 2); }
  friend bool operator==(const Code2& a, const Code2& b) { return a.c[0] == b.c[0] && a.c[1] == b.c[1]; }
  friend bool operator==(const Code2& a, std::string_view s) { return a == Code2(s); }
};

// One item of a compiled program. rpn[0] is the command: an operator ("+",
// "-", "*", "/", "^", "CHS", "=", "#", ">", "<", ">=", "<=", "==", "#=",
// "AND", "OR", "NOT", "RECALL"), a function or operand name, "CONS" for a
// numeric constant, "TRUE"/"FALSE", or a string in double quotes; rpn[1..3]
// are further words the callbacks stored. An unused word is one blank, so
// rpn[k].size() is the word's used length.
struct RpnItem {
  std::string rpn[4] = {" ", " ", " ", " "};
  C8 rpndb[4] = {};    // rpndb[0]: value of a CONS item; a function's four constants
  I8 rpnmlt = 0;       // arguments of a function item, otherwise 0
  Code2 rpntyp;        // type of the value the item leaves on the stack
  Code2 rpndom;        // its domain
  I8 rpnlev = 0;       // evaluation-stack depth after the item
  I8 rpnl(int k) const { return static_cast<I8>(rpn[k].size()); }
  bool is(std::string_view command) const { return rpn[0] == command; }
  bool operator==(const RpnItem&) const = default;
};

// A compiled program with its capacities: at most rpnmx - 1 items are kept,
// each word cut to rpnx characters.
struct RpnProgram {
  I8 rpnmx = 200;
  I8 rpnx = 20;
  I8 rpnn = 0;                 // number of items
  std::vector<RpnItem> item;   // rpnmx items, the first rpnn in evaluation order
  Code2 type;                  // type and domain of the whole expression
  Code2 domain;
  I8 depth = 0;                // evaluation-stack size the program needs

  explicit RpnProgram(I8 mx = 200, I8 x = 20) : rpnmx(mx), rpnx(x), item(static_cast<std::size_t>(mx > 0 ? mx : 1)) {}
  std::span<const RpnItem> items() const { return {item.data(), static_cast<std::size_t>(rpnn)}; }
  // Whether an item of the program is the word w (FT, a function name, ...).
  bool uses(std::string_view w) const;
  // Every item blank, RPNN and DEPTH 0, types "??".
  void reset();
};

// What the function and operand recognisers hand back: up to four words
// (at most 264 characters each) and four constants. exrpn blanks it before
// every call.
struct RpnScratch {
  std::string word[4] = {" ", " ", " ", " "};
  C8 cons[4] = {};
};

// The caller's vocabulary. The recognisers look at the current word of the
// command language (curwd()); mode 1 means the word is being compiled, mode 0
// that exrpn only asks whether the word can start an operand (implicit
// multiplication), in which case no word may be read. A recogniser that
// reports an error of its own sets error, so the program is not evaluated.
// The caller's own data (object tables, options) live in the derived object.
class ExprVocab {
 public:
  virtual ~ExprVocab() = default;
  // True when the current word names a function. nargs: declared arguments
  // (-1 any number, 0 no argument list); extra: additional stack depth the
  // function needs at evaluation.
  virtual bool func(I8 mode, RpnScratch& item, I8& nargs, I8& extra, bool& error) = 0;
  // True when the current word names an operand.
  virtual bool opnd(I8 mode, RpnScratch& item, bool& error) = 0;
  // Result type and domain of the item just stored. typstk and domstk hold the
  // current evaluation stack (top last); nargs is 2 for binary operators, 0 for
  // unary ones and operands, the counted arguments for functions. Sets error
  // (with its own report) when the operands do not fit.
  virtual void typc(bool& error, const RpnItem& item, I8 nargs, std::span<const Code2> typstk,
                    std::span<const Code2> domstk, Code2& restyp, Code2& resdom) = 0;
};

// Compiles the expression that begins with the next word of the command
// stream into prog. The word that ends the expression is pushed back
// (savewd) for the caller. error is set by every error and never cleared, so
// the caller clears it first; a program compiled with error set must not be
// evaluated. An expression beginning with the word DEBUG is listed after it
// is compiled.
void exrpn(std::string_view prompt, RpnProgram& prog, ExprVocab& vocab, bool& error);

// Next word of an expression: operator characters split words and $-words
// arrive unsubstituted, except $$NAME and flag-prefixed words whose string
// value (upper-cased) replaces the word. A quoted word comes back inside its
// double quotes.
void nextdo(std::string_view prompt);

// The shared compiled-program slots (index 0 unused): 1 the expression of DO,
// SHOW and STATistics, 2 the selections of DO and SHOW and of reflections and
// map points, 3 the asymmetric-unit definition. 200 items of 20 characters.
inline constexpr int EXPR_SLOT_EXPR = 1;
inline constexpr int EXPR_SLOT_SELE = 2;
inline constexpr int EXPR_SLOT_ASYM = 3;
extern RpnProgram expre[4];

}  // namespace qvx
