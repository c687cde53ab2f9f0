#include "engine/core/exrpn.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/defstore.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"

namespace qvx {

RpnProgram expre[4];

void RpnProgram::reset() {
  // Most items of a program are still blank: comparing costs less than
  // building a blank item for each.
  static const RpnItem blank{};
  for (RpnItem& it : item)
    if (!(it == blank)) it = blank;
  rpnn = 0;
  depth = 0;
  type = Code2();
  domain = Code2();
}

bool RpnProgram::uses(std::string_view w) const {
  const auto all = items();
  return std::any_of(all.begin(), all.end(), [&](const RpnItem& it) { return it.is(w); });
}

// ---- word reading -----------------------------------------------------------------

namespace {

// The word nextdo produced last, so that a pushed-back word is not quoted or
// substituted a second time when it is read again.
struct NextdoMemo {
  std::string word;
  I8 wdbeg = -1;
  I8 compos = -1;
};
NextdoMemo memo;

void set_word(std::string_view w) {
  const std::size_t n = std::min<std::size_t>(w.size(), static_cast<std::size_t>(WDMAX));
  std::memcpy(ccomnd.wd, w.data(), n);
  comand.wdlen = static_cast<I8>(n);
}

bool flag_prefixed(std::string_view w) {
  if (w.size() < 2 || w[0] != '$') return false;
  std::string name(w.substr(1));
  I8 len = static_cast<I8>(name.size()), removed = 0;
  DefFlags f;
  defgetflg(name.data(), len, false, removed, f);
  return f.exist || f.strip || f.expand || f.blank || f.quote;
}

// $$NAME and flag-prefixed words: a string value, upper-cased, becomes the word.
void substitute_indirect() {
  std::string w(curwd());
  if (!(w.starts_with("$$") || flag_prefixed(w))) return;
  bool found = false;
  char type[2];
  R8 rv = 0.0;
  C8 cv{};
  wdsub(w, found, type, rv, cv);
  if (!found || type[0] != 'S' || type[1] != 'T') return;
  for (char& c : w) c = chartab.upper[static_cast<unsigned char>(c)];
  set_word(w);
  lcomnd.quoted = false;
}

}  // namespace

void nextdo(std::string_view prompt) {
  const bool replay = lcomnd.pushed;
  const bool expr = lcomnd.exprmode, subst = lcomnd.subst;
  lcomnd.exprmode = true;
  lcomnd.subst = false;
  nextwd(prompt);
  lcomnd.exprmode = expr;
  lcomnd.subst = subst;
  if (replay && curwd() == memo.word && comand.wdbeg == memo.wdbeg && comand.compos == memo.compos) return;
  if (lcomnd.quoted) {
    set_word("\"" + std::string(curwd()) + "\"");
  } else {
    substitute_indirect();
  }
  memo = NextdoMemo{std::string(curwd()), comand.wdbeg, comand.compos};
}

// ---- the compiler -------------------------------------------------------------------

namespace {

constexpr I8 RETMAX = 99;       // pending grammar levels
constexpr I8 STKMAX = 100;      // evaluation-stack entries
constexpr I8 LEVELS_EXPR = 7;   // expression down to power
constexpr I8 LEVELS_NOT = 5;    // not-term down to power

const Code2 UNTYPED("??");
const Code2 NODOMAIN("  ");

bool is_relop(std::string_view w) { return w == "=" || w == "#" || w == ">" || w == "<"; }

class Compiler {
 public:
  Compiler(std::string_view prompt, RpnProgram& prog, ExprVocab& vocab, bool& error)
      : prompt_(prompt), p_(prog), v_(vocab), error_(error) {}

  void run() {
    if (p_.rpnx > VARMAX) wrndie(-5, "EXPRESSION", "RPNX is larger than WDMAX");
    advance();
    const bool debug = curwd() == "DEBUG";
    if (debug) advance();
    p_.reset();
    ret_ = LEVELS_EXPR;
    expression();
    finish();
    savewd();
    if (debug) listing();
  }

 private:
  std::string_view prompt_;
  RpnProgram& p_;
  ExprVocab& v_;
  bool& error_;
  std::vector<Code2> typ_, dom_;   // evaluation stack, top last
  I8 maxdepth_ = 0;
  I8 extra_ = 0;                   // extra depth declared by the functions
  I8 ret_ = 0;                     // pending grammar levels

  void advance() { nextdo(prompt_); }
  bool at(std::string_view w) const { return curwd() == w; }
  void fail(std::string_view text) {
    dsperr(prompt_, text);
    error_ = true;
  }
  I8 depth() const { return static_cast<I8>(typ_.size()); }

  // A nested grammar level of n entries; refused beyond RETMAX.
  bool enter(I8 n) {
    if (ret_ + n > RETMAX) {
      wrndie(-5, prompt_, "exceeded RETMAX -- level too deep.");
      error_ = true;
      return false;
    }
    ret_ += n;
    return true;
  }
  void leave(I8 n) { ret_ -= n; }

  // A level too deep to compile: its words are passed over up to the ")" or
  // "," that closes it, and it counts as one value.
  void skip_level() {
    I8 open = 0;
    while (!lcomnd.qeof && !at("END")) {
      if (open == 0 && (at(")") || at(","))) break;
      if (at("(")) ++open;
      if (at(")")) --open;
      advance();
    }
    push(UNTYPED, UNTYPED);
  }

  // ---- items and the evaluation stack --------------------------------------------

  // The next item; beyond the capacity the last place is taken again.
  RpnItem& store(std::string_view command) {
    p_.rpnn = std::min(p_.rpnn + 1, p_.rpnmx);
    RpnItem& it = p_.item[static_cast<std::size_t>(p_.rpnn - 1)];
    it = RpnItem{};
    set_text(it, 0, command);
    return it;
  }
  void set_text(RpnItem& it, int k, std::string_view s) const {
    const std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(std::min(p_.rpnx, VARMAX)));
    it.rpn[k] = n == 0 ? std::string(" ") : std::string(s.substr(0, n));
  }
  void push(Code2 t, Code2 d) {
    typ_.push_back(t);
    dom_.push_back(d);
    if (depth() == STKMAX + 1) fail("Expression is too complicated");
    maxdepth_ = std::max(maxdepth_, depth());
  }
  void pop(I8 n) {
    typ_.resize(static_cast<std::size_t>(depth() - n));
    dom_.resize(typ_.size());
  }
  void typecheck(RpnItem& it, I8 nargs) {
    Code2 rt = UNTYPED, rd = UNTYPED;
    v_.typc(error_, it, nargs, typ_, dom_, rt, rd);
    it.rpntyp = rt;
    it.rpndom = rd;
  }

  // Push an operand: constants, strings and literals have a fixed type, the
  // caller's operands are typed by the callback.
  void expush(RpnItem& it, const Code2* fixed_type) {
    if (fixed_type != nullptr) {
      it.rpntyp = *fixed_type;
      it.rpndom = NODOMAIN;
    } else {
      typecheck(it, 0);
    }
    push(it.rpntyp, it.rpndom);
    it.rpnlev = depth();
  }
  // Apply an operator or function that takes n stack entries and leaves one.
  void apply(RpnItem& it, I8 n, I8 nargs) {
    if (depth() < n) {
      fail("Expression incomplete");
      pop(depth());
    } else if (std::find(typ_.end() - n, typ_.end(), UNTYPED) != typ_.end()) {
      pop(n);  // an operand that failed was reported already
    } else {
      typecheck(it, nargs);
      pop(n);
    }
    push(it.rpntyp, it.rpndom);
    it.rpnlev = depth();
  }
  void exoper(std::string_view op) { apply(store(op), 2, 2); }
  void exunary(std::string_view op) { apply(store(op), 1, 0); }
  void exfnct(const RpnScratch& s, I8 count, I8 extra) {
    RpnItem& it = store(s.word[0]);
    for (int k = 1; k < 4; ++k) set_text(it, k, s.word[k]);
    for (int k = 0; k < 4; ++k) it.rpndb[k] = s.cons[k];
    it.rpnmlt = count;
    extra_ += extra;
    apply(it, count, count);
  }
  void constant(C8 value, const Code2& type) {
    RpnItem& it = store("CONS");
    it.rpndb[0] = value;
    expush(it, &type);
  }

  // ---- grammar ------------------------------------------------------------------
  // Each level starts at its first word and returns at the word after it.

  void expression() {
    and_term();
    while (at("OR")) {
      advance();
      and_term();
      exoper("OR");
    }
  }

  void and_term() {
    not_term();
    while (at("AND")) {
      advance();
      not_term();
      exoper("AND");
    }
  }

  void not_term() {
    if (at("ATTR")) advance();
    relation();
  }

  // The operator at a relop word, with a following "=" joined to it.
  std::string read_relop() {
    std::string op(curwd());
    advance();
    if (at("=")) {
      op += "=";
      advance();
    }
    return op;
  }

  // a op b, or the chain a op1 b op2 c as (a op1 b) AND (b op2 c).
  void relation() {
    sum();
    if (!is_relop(curwd())) return;
    const std::string op1 = read_relop();
    sum();
    const Code2 bt = depth() > 0 ? typ_.back() : UNTYPED;
    const Code2 bd = depth() > 0 ? dom_.back() : UNTYPED;
    exoper(op1);
    if (!is_relop(curwd())) return;
    const std::string op2 = read_relop();
    RpnItem& recall = store("RECALL");
    push(bt, bd);
    recall.rpntyp = bt;
    recall.rpndom = bd;
    recall.rpnlev = depth();
    sum();
    exoper(op2);
    exoper("AND");
  }

  void sum() {
    const bool minus = at("-"), plus = at("+");
    if (minus || plus) advance();
    term();
    if (minus) exunary("CHS");
    if (plus) unary_plus();
    while (at("+") || at("-")) {
      const std::string op(curwd());
      advance();
      term();
      exoper(op);
    }
  }

  // A leading "+" emits nothing, but its value is typed as a sign change would be.
  void unary_plus() {
    if (p_.rpnn == 0 || depth() == 0) return;
    RpnItem probe;
    set_text(probe, 0, "CHS");
    Code2 rt = UNTYPED, rd = UNTYPED;
    v_.typc(error_, probe, 0, typ_, dom_, rt, rd);
    RpnItem& last = p_.item[static_cast<std::size_t>(p_.rpnn - 1)];
    last.rpntyp = typ_.back() = rt;
    last.rpndom = dom_.back() = rd;
  }

  void term() {
    power();
    for (;;) {
      if (at("*") || at("/")) {
        const std::string op(curwd());
        advance();
        power();
        exoper(op);
      } else if (starts_operand()) {
        power();
        exoper("*");
      } else {
        return;
      }
    }
  }

  // Implicit multiplication: 2 x, 2(a+b), 3 $F.
  bool starts_operand() {
    const std::string_view w = curwd();
    if (w.empty() || lcomnd.qeof) return false;
    if (chknum(w) || w == "INFINITY" || w == "(" || w[0] == '$') return true;
    if (w[0] == '"') return false;
    RpnScratch s;
    I8 nargs = 0, extra = 0;
    if (v_.func(0, s, nargs, extra, error_)) return true;
    return v_.opnd(0, s, error_);
  }

  // Right-associative: a ^ b ^ c is a b c ^ ^; every further "^" of a chain
  // waits on one more grammar level.
  void power() {
    factor();
    I8 chain = 0, held = 0;
    while (at("^")) {
      ++chain;
      if (chain >= 2 && enter(1)) ++held;
      advance();
      factor();
    }
    for (I8 k = 0; k < chain; ++k) exoper("^");
    leave(held);
  }

  void factor() {
    const std::string w(curwd());
    if (w == "(") {
      group();
    } else if (w == "INFINITY") {
      constant(C8(1.0e10, 0.0), Code2("DP"));
      advance();
    } else if (w == "I") {
      constant(C8(0.0, 1.0), Code2("DC"));
      advance();
    } else if (chknum(w)) {
      number(w);
      advance();
    } else if (!w.empty() && w[0] == '$') {
      symbol(w);
      advance();
    } else if (!try_function() && !try_operand()) {
      literal(w);
    }
  }

  void group() {
    advance();
    if (enter(LEVELS_EXPR)) {
      expression();
      leave(LEVELS_EXPR);
    } else {
      skip_level();
    }
    if (at(")")) {
      advance();
    } else {
      fail("Expecting \")\".");
    }
  }

  void number(const std::string& w) {
    bool ok = false;
    const R8 v = decodf(w, ok);
    if (!ok) fail("Error converting constant.");
    constant(C8(ok ? v : 0.0, 0.0), Code2("DP"));
  }

  // $name by the symbol's type.
  void symbol(const std::string& w) {
    std::string value = w;
    bool found = false;
    char type[2];
    R8 rv = 0.0;
    C8 cv{};
    wdsub(value, found, type, rv, cv);
    const Code2 t(std::string_view(type, 2));
    if (!found) {
      dsperr("WDSUB", "symbol not found");
      error_ = true;
      push(UNTYPED, UNTYPED);
    } else if (t == "DP") {
      constant(C8(rv, 0.0), t);
    } else if (t == "DC") {
      constant(cv, t);
    } else if (t == "ST") {
      expush(store("\"" + value + "\""), &t);
    } else if (t == "LO") {
      expush(store(value), &t);
    } else {
      fail("Incorrect data type.");
      push(UNTYPED, UNTYPED);
    }
  }

  bool try_function() {
    const std::string name(curwd());
    RpnScratch s;
    I8 nargs = 0, extra = 0;
    if (!v_.func(1, s, nargs, extra, error_)) return false;
    if (nargs == 0) {
      exfnct(s, 0, extra);
      advance();
      return true;
    }
    advance();
    // Without "(" the word in its place is dropped and the list read as if it were there.
    if (!at("(")) fail("Missing \"(\".");
    advance();
    const I8 count = arguments();
    if (nargs != -1 && count != nargs) fail("incorrect number of arguments for function " + name);
    exfnct(s, count, extra);
    return true;
  }

  // Arguments up to the closing ")"; returns their number.
  I8 arguments() {
    I8 count = 0;
    for (;;) {
      if (enter(LEVELS_EXPR)) {
        expression();
        leave(LEVELS_EXPR);
      } else {
        skip_level();
      }
      ++count;
      if (at(",")) {
        advance();
      } else if (at(")")) {
        advance();
        return count;
      } else {
        fail("Expecting \")\".");
        return count;
      }
    }
  }

  bool try_operand() {
    RpnScratch s;
    if (!v_.opnd(1, s, error_)) return false;
    RpnItem& it = store(s.word[0]);
    for (int k = 1; k < 4; ++k) set_text(it, k, s.word[k]);
    expush(it, nullptr);
    advance();
    return true;
  }

  // Strings, NOT, the logical literals; anything else is no factor.
  void literal(const std::string& w) {
    static const Code2 st("ST"), lo("LO");
    if (!w.empty() && w[0] == '"') {
      expush(store(w), &st);
    } else if (w == "NOT") {
      advance();
      if (enter(LEVELS_NOT)) {
        not_term();
        leave(LEVELS_NOT);
      } else {
        skip_level();
      }
      exunary("NOT");
      return;
    } else if (w == "TRUE" || w == "ALL") {
      expush(store("TRUE"), &lo);
    } else if (w == "FALSE" || w == "NONE") {
      expush(store("FALSE"), &lo);
    } else if (w == ")" || w == ",") {
      // The expression ended where an operand was due; the word belongs to the
      // enclosing list or to the caller.
      fail("Expression incomplete");
      push(UNTYPED, UNTYPED);
      return;
    } else {
      fail("unrecognized statement or variable/type mismatch");
      push(UNTYPED, UNTYPED);
    }
    advance();
  }

  // ---- end ----------------------------------------------------------------------

  void finish() {
    if (depth() != 1) fail("Expression incomplete");
    if (depth() >= 1) {
      p_.type = typ_.back();
      p_.domain = dom_.back();
    }
    p_.depth = maxdepth_ + extra_;
    if (p_.rpnn >= p_.rpnmx) {
      wrndie(-5, "EXRPN", "exceeded RPNMX. Expression too complicated.");
      error_ = true;
    }
  }

  void listing() const {
    outln(" expression type=" + std::string(p_.type.view()));
    outln(" expression depth=" + fI(p_.depth, 10));
    outln(std::string(" level | command     |   type |  #args | ") + "             constants");
    for (const RpnItem& it : p_.items()) {
      std::string line = " " + fI(it.rpnlev, 3) + " [";
      for (int k = 0; k < 4; ++k) {
        std::string w4 = it.rpn[k].substr(0, 4);
        w4.resize(4, ' ');
        line += w4 + (k < 3 ? ";" : "] ");
      }
      line += std::string(it.rpntyp.view()) + " " + std::string(it.rpndom.view()) + " " + fI(it.rpnmlt, 2);
      for (int k = 0; k < 4; ++k) {
        line += (k == 0 ? " [" : " ;") + fF(it.rpndb[k].real(), 5, 1) + fF(it.rpndb[k].imag(), 5, 1);
      }
      outln(line + "]");
    }
  }
};

}  // namespace

void exrpn(std::string_view prompt, RpnProgram& prog, ExprVocab& vocab, bool& error) {
  Compiler(prompt, prog, vocab, error).run();
}

void reset_exrpn() {
  // Every item blank again in the arrays there are: nothing to allocate.
  for (RpnProgram& p : expre) p.reset();
  renew(memo);
}

}  // namespace qvx
