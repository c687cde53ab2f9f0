// Types (real DP, complex DC, logical LO) and domains (reflections SF, map
// points MP, blank for values that fit both) of the items of an expression.
// Reflection data and maps never mix, except through FT, which moves a value
// from one space to the other.
#include <string>

#include "engine/core/errors.hpp"
#include "engine/xray/reflections/xdo_vocab.hpp"

namespace qvx {

namespace {

const Code2 UNDEF("??");
const Code2 BLANK("  ");
const Code2 SF("SF");
const Code2 MP("MP");
const Code2 DP("DP");
const Code2 DC("DC");
const Code2 LO("LO");

using Dom = DoDomain;

// The operators and the words the compiler makes itself (CHS: the sign
// change; _VAR_: a loop variable), with the rules of the function rows.
struct OperatorRule {
  std::string_view names;  // item texts, blank separated
  DoRule rule;
};

constexpr OperatorRule OPERATORS[] = {
    {"CHS", {"N", '=', Dom::follow}},
    {"NOT", {"L", 'L', Dom::follow}},
    {"_VAR_", {"", 'R', Dom::fixed_blank}},
    {"+ - * / ^", {"NN", '^', Dom::pair}},
    {"AND OR", {"LL", 'L', Dom::pair}},
    {"= #", {"NN", 'L', Dom::pair}},
    {"> < >= <=", {"RR", 'L', Dom::pair}},
};

bool listed(std::string_view names, std::string_view text) {
  std::size_t at = 0;
  while (at < names.size()) {
    std::size_t end = names.find(' ', at);
    if (end == std::string_view::npos) end = names.size();
    if (names.substr(at, end - at) == text) return true;
    at = end + 1;
  }
  return false;
}

const DoRule* rule_of(std::string_view text) {
  if (const DoFunction* f = do_function_stored(text)) return &f->rule;
  for (const OperatorRule& r : OPERATORS)
    if (listed(r.names, text)) return &r.rule;
  return nullptr;
}

bool fits(char cls, const Code2& t) {
  switch (cls) {
    case 'R': return t == DP;
    case 'C': return t == DC;
    case 'N': return t == DP || t == DC;
    case 'L': return t == LO;
    case 'A': return t == LO || t == DP || t == DC;
    default: return true;
  }
}

// The domain of two values; "??" when they lie in different spaces.
Code2 pair_domain(const Code2& a, const Code2& b) {
  const auto known = [](const Code2& d) { return d == BLANK || d == SF || d == MP; };
  if (!known(a) || !known(b)) return UNDEF;
  if (a == BLANK) return b;
  if (b == BLANK || a == b) return a;
  return UNDEF;
}

bool sf_or_blank(const Code2& d) { return d == SF || d == BLANK; }

// The arguments of an item: the top entries of the stacks, in the order written.
struct Args {
  std::span<const Code2> typ, dom;
  const Code2& t(std::size_t i) const { return typ[i]; }
  const Code2& d(std::size_t i) const { return dom[i]; }
  std::size_t n() const { return typ.size(); }
};

Code2 result_type(const DoRule& r, const Args& a) {
  const bool repeated = r.args == "R+";
  for (std::size_t i = 0; i < a.n(); ++i)
    if (!fits(repeated ? 'R' : r.args[i], a.t(i))) return UNDEF;
  switch (r.result) {
    case 'R': return DP;
    case 'C': return DC;
    case 'L': return LO;
    case '=': return a.t(0);
    case '^': return a.t(0) == DC || a.t(1) == DC ? DC : DP;
    case 'a': return a.t(0) == a.t(1) ? DP : UNDEF;
    default: return UNDEF;
  }
}

Code2 result_domain(const DoRule& r, const Args& a) {
  switch (r.dom) {
    case Dom::follow: return a.d(0);
    case Dom::pair: return a.n() == 1 ? a.d(0) : pair_domain(a.d(a.n() - 2), a.d(a.n() - 1));
    case Dom::recip: return sf_or_blank(a.d(0)) ? a.d(0) : UNDEF;
    case Dom::recip_pair:
      if (!sf_or_blank(a.d(0)) || !sf_or_blank(a.d(1))) return UNDEF;
      return a.d(0) == BLANK && a.d(1) == BLANK ? BLANK : SF;
    case Dom::recip_all:
      for (int i = r.first; i <= r.last; ++i)
        if (!sf_or_blank(a.d(static_cast<std::size_t>(i - 1)))) return UNDEF;
      return SF;
    case Dom::sf_only: return a.d(0) == SF ? SF : UNDEF;
    case Dom::sf_or_blank: return sf_or_blank(a.d(0)) ? SF : UNDEF;
    case Dom::fixed_sf: return SF;
    case Dom::fixed_blank: return BLANK;
    case Dom::fixed_mp: return MP;
    case Dom::transform: return UNDEF;  // read by ft_rule instead
  }
  return UNDEF;
}

// A stack too shallow for the rule's arguments leaves both results undefined.
void apply_rule(const DoRule& r, I8 nargs, std::span<const Code2> typstk, std::span<const Code2> domstk,
                Code2& restyp, Code2& resdom) {
  const bool repeated = r.args == "R+";
  const std::size_t n = repeated ? static_cast<std::size_t>(nargs < 0 ? 0 : nargs) : r.args.size();
  if (typstk.size() < n || domstk.size() < n || (repeated && n == 0)) return;
  const Args a{typstk.last(n), domstk.last(n)};
  restyp = result_type(r, a);
  resdom = result_domain(r, a);
}

// FT: reflections to a map (real when the HERMitian flag is set) and back.
void ft_rule(std::span<const Code2> typstk, std::span<const Code2> domstk, bool hermitian, Code2& restyp,
             Code2& resdom) {
  if (typstk.empty() || domstk.empty()) return;
  const Code2 &t = typstk.back(), &d = domstk.back();
  if (d == MP && t == (hermitian ? DP : DC)) {
    restyp = DC;
    resdom = SF;
  } else if (d == SF && t == DC) {
    restyp = hermitian ? DP : DC;
    resdom = MP;
  }
}

// An item that is no function or operator names an object.
void object_rule(std::string_view name, const XdoTables& tables, bool& error, Code2& restyp, Code2& resdom) {
  for (std::size_t i = 0; i < tables.obj_name.size(); ++i) {
    if (tables.obj_name[i].trimmed() != name) continue;
    const Word4 type = i < tables.obj_type.size() ? tables.obj_type[i] : Word4();
    if (type.is("COMP")) restyp = DC;
    if (type.is("REAL") || type.is("INTE")) restyp = DP;
    if (!(restyp == UNDEF)) resdom = SF;
    return;
  }
  for (const ObjName& m : tables.map_name) {
    if (m.trimmed() != name) continue;
    restyp = tables.hermitian ? DP : DC;
    resdom = MP;
    return;
  }
  error = true;
  wrndie(-5, "XDOTYPE", "Internal error: function,operation,or operand type undefined.");
}

}  // namespace

void xdotype(bool& error, const RpnItem& item, I8 nargs, std::span<const Code2> typstk,
             std::span<const Code2> domstk, Code2& restyp, Code2& resdom, const XdoTables& tables) {
  restyp = UNDEF;
  resdom = UNDEF;
  const std::string_view text = item.rpn[0];
  const DoRule* r = rule_of(text);
  if (r != nullptr && r->dom == Dom::transform) {
    ft_rule(typstk, domstk, tables.hermitian, restyp, resdom);
  } else if (r != nullptr) {
    apply_rule(*r, nargs, typstk, domstk, restyp, resdom);
  } else {
    object_rule(text, tables, error, restyp, resdom);
  }
  if (restyp == UNDEF || resdom == UNDEF) {
    dsperr("XDOTYPE", "Variable/type mismatch");
    error = true;
  }
}

}  // namespace qvx
