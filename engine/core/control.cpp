/*
 * Runs IF, ELSEIF, ELSE, LOOP, WHILE, FOR and EXIT on the END stack. A block opener pushes a level
 * and gives it an action: GO runs its statements, SCAN means an IF still looks for a true branch,
 * SKIP passes over the rest. nextcd reads and judges the conditions. A loop statement is read
 * again from the loop buffer on each pass; push_loop recognises the repeat and keeps the counter
 * in endint. FOR keeps its value list or selected atoms in loops, one state per stack level, until
 * the list is used up or EXIT ends the loop.
 */
#include "engine/core/control.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/defstore.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/services.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"

namespace qvx {

namespace {

// The tolerance is absolute, not relative: 0.1 + 0.2 equals 0.3 under it, but 1e-11 also equals
// 2e-11.
constexpr R8 EQTOL = 1e-10;

std::string_view cur_act() {
  // Outside the valid stack range the answer is GO, so a condition is evaluated there and not
  // skipped.
  if (comand.nend < 1 || comand.nend > ENDMAX) return "GO  ";
  return std::string_view(ccomnd.endact[comand.nend], 4);
}

std::string_view level_prompt(I8 lev) {
  std::string_view p(ccomnd.endprm[lev], PRMLEN);
  while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
  return p;
}

bool is_close(std::string_view w, bool quoted) { return w == ")" && !quoted; }

// ---- conditions ----------------------------------------------------------------------

struct Operand {
  std::string text;
  std::string type = "??";
  R8 r = 0.0;
  C8 c{};
};

// Reads one operand; sets error when a symbol is missing.
Operand read_operand(bool left, bool& error) {
  const char* prompt = left ? "CONDITION=" : "COMPARISON=";
  Operand o;
  nextsl(prompt);
  o.text = std::string(curwd());
  bool quoted = wdquoted();
  // A quoted right operand is settled here, so "12" or "TRUE" in quotes stays a string on that
  // side.
  if (!left && quoted) {
    o.type = "ST";
    return o;
  }
  if (!quoted) {
    // A sign can come as a word of its own; "-" followed by 5 gives the real -5.
    R8 sign = 1.0;
    if (o.text == "+" || o.text == "-") {
      sign = o.text == "-" ? -1.0 : 1.0;
      nextsl(prompt);
      o.text = std::string(curwd());
      quoted = wdquoted();
    }
    if (!quoted && o.text.starts_with('$')) {
      bool found = false;
      char t[2] = {'S', 'T'};
      wdsub(o.text, found, t, o.r, o.c);
      if (found) {
        o.type = std::string(t, 2);
      } else {
        dsperr("NEXTCD", "Symbol not found");
        error = true;
      }
    }
    if (!quoted && o.type == "??" && chknum(o.text)) {
      // Nothing is stored from a comparison: a number beyond the real range
      // compares as the infinity the read gives it.
      bool ok = false;
      const R8 v = decodf_with_infinities(o.text, ok);
      if (ok) {
        o.r = v * sign;
        o.type = "DP";
      }
    }
  }
  // This overrides a type found earlier: a left operand that reads TRUE or FALSE is a logical even
  // when quoted.
  if (!(quoted && !left) && (o.text == "TRUE" || o.text == "FALSE")) o.type = "LO";
  if (o.type == "??") o.type = "ST";
  return o;
}

std::string read_operator(bool& error) {
  nextsl("CONDITION=");
  std::string op(curwd().substr(0, std::min<std::size_t>(2, curwd().size())));
  op.resize(2, ' ');
  // An operator such as >= may arrive as two words. The following word is read to see whether it
  // begins with "=", and is put back if it does not.
  if (op == "< " || op == "> " || op == "= ") {
    nextsl("CONDITION=");
    if (curwd().starts_with('=')) op[1] = '=';
    else savewd();
  }
  // Letter forms are folded into the signs so that compare knows one spelling. EQ becomes "= " and
  // not "==", which matters for strings, where the two match by different functions.
  if (op == "EQ") op = "= ";
  else if (op == "NE") op = "# ";
  else if (op == "GT") op = "> ";
  else if (op == "GE") op = ">=";
  else if (op == "LT") op = "< ";
  else if (op == "LE") op = "<=";
  static constexpr std::string_view valid[] = {"= ", "# ", "> ", "==", ">=", "< ", "<="};
  if (std::find(std::begin(valid), std::end(valid), op) == std::end(valid)) {
    dsperr("NEXTCD", "Illegal relational operator, only = # < > <= >= == allowed");
    error = true;
  }
  return op;
}

bool compare(const Operand& a, const std::string& op, const Operand& b) {
  const bool ne = op == "# ";
  if (a.type != b.type) return ne;  // only = and # reach here
  if (a.type == "DP") {
    // Two equal infinities are equal, though their difference is not a number.
    const R8 d = a.r == b.r ? 0.0 : std::fabs(a.r - b.r);
    // Only the equality tests use the tolerance; the order tests compare raw values, so
    // 1.00000000001 is both = and > against 1.
    if (op == "= " || op == "==") return d < EQTOL;
    if (ne) return d > EQTOL;
    if (op == "> ") return a.r > b.r;
    if (op == ">=") return a.r >= b.r;
    if (op == "< ") return a.r < b.r;
    return a.r <= b.r;
  }
  if (a.type == "DC") {
    const bool same = std::fabs(a.c.real() - b.c.real()) <= EQTOL && std::fabs(a.c.imag() - b.c.imag()) <= EQTOL;
    return ne ? !same : same;
  }
  if (a.type == "LO") {
    const bool m = eqstwc(a.text, b.text);
    return ne ? !m : m;
  }
  if (op == "= ") return eqstwc(a.text, b.text);
  if (ne) return !eqstwc(a.text, b.text);
  if (op == "==") return eqpad(a.text, b.text);
  // "Greater" is asked as "less" with the operands exchanged; the last argument tells whether
  // equality counts.
  if (op == "> ") return ltsteq(b.text, a.text, false);
  if (op == ">=") return ltsteq(b.text, a.text, true);
  if (op == "< ") return ltsteq(a.text, b.text, false);
  return ltsteq(a.text, b.text, true);
}

// The checks before evaluation; false when the comparison must not be made.
bool types_allow(const Operand& a, const std::string& op, const Operand& b, bool& error) {
  if (a.type == b.type && op != "= " && op != "# ") {
    if (a.type == "DC" && op != "==") {
      dsperr("NEXTCD", "Illegal relat. operator for complex type, only = # allowed");
      return false;
    }
    if (a.type == "LO" && op != "==") {
      dsperr("NEXTCD", "Illegal relat. operator for logical type, only = # allowed");
      return false;
    }
  }
  // Operands of different types may meet only under = and #, and a logical not even then: "A" = 1
  // is simply false, while TRUE = 1 and "A" == 1 are errors.
  if (a.type != b.type && (a.type == "LO" || b.type == "LO" || (op != "= " && op != "# "))) {
    dsperr("NEXTCD", "Mismatched data types");
    error = true;
    return false;
  }
  return true;
}

void expect_paren(char paren, bool& error) {
  nextwd("CONDITION=");
  if (!curwd().starts_with(paren)) {
    dsperr("CONDITION", std::string("\"") + paren + "\" expected");
    error = true;
  }
}

void skip_condition() {
  // The words are read without looking up symbols or checking types, so a condition in a skipped
  // branch may name a symbol that does not exist. End of input also stops the loop, as the ")"
  // might never come.
  do {
    nextsl("CONDITION=");
  } while (!is_close(curwd(), wdquoted()) && !lcomnd.qeof);
}

void then_word(std::string_view wprompt, std::string_view prompt) {
  nextwd(wprompt);
  if (!wdis("THEN")) dsperr(prompt, "THEN expected");
}

// ---- loop levels ---------------------------------------------------------------------

// One word of a FOR value list as read, and the command line it stood on.
struct ListWord {
  std::string text;
  bool quoted = false;
  // Index into LoopState::lines, where neighbouring words from one command line share an entry.
  std::size_t line = 0;
};

// What a loop level keeps between its passes besides the END-stack slots.
struct LoopState {
  // FOR value list: the words read on the first pass, and where the list
  // began and ended in the loop buffer, so that later passes jump over it
  // instead of reading it again (a long list would cost its length per pass).
  std::vector<ListWord> words;
  std::vector<std::string> lines;
  bool cached = false;
  // True when the list was read from one recorded stream, so that the closing position can be
  // restored without reading.
  bool canjump = false;
  // rd_ values are line counts of the loop buffer and pos_ values are positions in that line, both
  // taken just after the parenthesis was read; nstrm is the input stream they belong to.
  I8 rd_open = 0, pos_open = 0, nstrm = 0;
  I8 rd_close = 0, pos_close = 0;
  // FOR ... IN ID: heap list of selected atoms.
  I8 idptr = 0, idsize = 0, idnatom = 0, idcount = 0;
};
// Indexed by END-stack level, so nested loops do not share state; entry 0 is not a loop level.
LoopState loops[ENDMAX + 1];

void free_atoms(LoopState& st) {
  // The block is returned with the size it was allocated with, so idsize must not change while the
  // list is held. Clearing idptr makes a repeated call do nothing.
  if (st.idptr != 0) frehp(st.idptr, integ4(st.idsize));
  st.idptr = 0;
  st.idcount = 0;
}

void end_loop_state(I8 lev) {
  // The counter has to go to zero: an inner loop that an outer loop reaches again stands at the
  // same place of the loop buffer, and push_loop would otherwise carry on from its old count.
  comand.endint[lev] = 0;
  loops[lev].cached = false;
  loops[lev].words.clear();
  loops[lev].lines.clear();
  free_atoms(loops[lev]);
}

// Opens the loop level. The iteration counter survives when the loop statement
// is read again from the same place of the loop buffer (END LOOP's jump back);
// a loop opened anywhere else starts afresh.
I8 push_loop() {
  // The slot above the top still holds what the last block on that level left there. It must be
  // read before pusend claims the slot.
  const I8 lev = comand.nend + 1;
  I8 count = 0, rd = -1, pos = -1;
  if (lev >= 1 && lev <= ENDMAX) {
    count = comand.endint[lev];
    rd = comand.endrd[lev];
    pos = comand.endpos[lev];
  }
  pusend("LOOP");
  // The same line and position mean a further pass of the same loop, so the saved counter is put
  // back.
  if (comand.nend == lev && comand.endrd[lev] == rd && comand.endpos[lev] == pos) comand.endint[lev] = count;
  return comand.nend;
}

void read_label(I8 lev) {
  Name4 label(std::string_view(ccomnd.endlab[lev], 4));
  nexta4("LOOP-LABEL=", label);
  std::memcpy(ccomnd.endlab[lev], label.c, 4);
}

void loop_word(std::string_view prompt) {
  nextwd("FOR-clause=");
  if (!wd4("LOOP")) dsperr(prompt, "LOOP expected");
}

// Reads the words of a value list up to its first unquoted ")". A word that
// begins with an at-sign is read through nextwd, so that the words of a
// command file continue the list.
void read_list_words(LoopState& st, bool keep, bool& streams_changed) {
  st.words.clear();
  st.lines.clear();
  const I8 ns = comand.nstrm;
  streams_changed = false;
  while (!lcomnd.qeof) {
    // The word is first looked at with substitution off and then put back. Both switches must be
    // restored before the real read, which follows the ordinary rules.
    lcomnd.exprmode = true;
    lcomnd.subst = false;
    nextw2("FOR-clause=");
    lcomnd.subst = true;
    lcomnd.exprmode = false;
    if (lcomnd.qeof) break;
    const bool at = curwd().starts_with('@') && !wdquoted();
    savewd();
    if (at) {
      nextwd("FOR-clause=");
      // Words from another file have no place in this stream's loop buffer, so such a list cannot
      // be jumped over later.
      streams_changed = true;
    } else {
      nextsl("FOR-clause=");
    }
    if (comand.nstrm != ns) streams_changed = true;
    if (lcomnd.qeof || is_close(curwd(), wdquoted())) break;
    // In a skipped block the words are read only to find the closing parenthesis.
    if (!keep) continue;
    std::string_view line = comlyn();
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    // Comparing with the last entry is enough, because words arrive in line order; two equal lines
    // in a row share an entry, and FOR_LINE reads the same either way.
    if (st.lines.empty() || st.lines.back() != line) st.lines.emplace_back(line);
    st.words.push_back({std::string(curwd()), wdquoted(), st.lines.size() - 1});
  }
}

// Later passes: the reading position goes straight to the list's closing ")".
// The lines passed over are echoed as a second reading would echo them.
void jump_over_list(const LoopState& st) {
  for (I8 r = st.rd_open + 1; r <= st.rd_close && lcomnd.echo; ++r) {
    // The loop buffer is a ring: line r lies in slot (r - 1) % BUFMAX, so line BUFMAX + 1 reuses
    // slot 0.
    const I8 k = (r - 1) % BUFMAX;
    doecho("FOR-clause=", std::string_view(loopbuf.line[k], static_cast<std::size_t>(std::clamp<I8>(loopbuf.len[k], 0, LINMAX))),
           true, false);
  }
  // When the list closes on a later line, that line has to become the current one, since LOOP and
  // the label are read from what follows the parenthesis. bufslot counts from 1, hence k + 1.
  if (st.rd_close != comand.bufrd) {
    const I8 k = (st.rd_close - 1) % BUFMAX;
    const I8 n = std::clamp<I8>(loopbuf.len[k], 0, LINMAX);
    std::memcpy(ccomnd.comlyn, loopbuf.line[k], static_cast<std::size_t>(n));
    comand.comlen = n;
    comand.bufrd = st.rd_close;
    comand.bufslot = k + 1;
  }
  comand.compos = st.pos_close;
  // The word state is left as if the ")" had just been read; a word still marked as pushed back
  // would be delivered in place of LOOP.
  ccomnd.wd[0] = ')';
  comand.wdlen = 1;
  comand.wdbeg = st.pos_close - 1;
  comand.wdend = st.pos_close;
  lcomnd.quoted = false;
  lcomnd.pushed = false;
}

bool can_replay(const LoopState& st) {
  // Jumping needs the same opening place on the same recorded stream, nothing pending on it, and
  // fewer than BUFMAX lines written since the opening; beyond that the ring has overwritten the
  // list's first line.
  return st.cached && st.canjump && st.rd_open == comand.bufrd && st.pos_open == comand.compos &&
         st.nstrm == comand.nstrm && lcomnd.recorded[comand.nstrm] && comand.bufwr - st.rd_open < BUFMAX &&
         defpool.pending[comand.nstrm] == 0;
}

void show_element(std::string_view name, const std::string& type, const std::string& text, R8 r, C8 c) {
  if (!wrn_above(4)) return;
  const std::string head = " FOR LOOP: symbol " + std::string(name);
  if (type == "ST") outln(head + " set to \"" + text + "\" (string)");
  else if (type == "DP") outln(head + " set to " + fG(r, 14, 6) + " (real)");
  else if (type == "DC") outln(head + " set to (" + fG(c.real(), 14, 6) + "," + fG(c.imag(), 14, 6) + ") (complex)");
}

// Element c of the list (counter of the level) becomes the loop symbol.
void take_element(I8 lev, std::string_view prompt, const std::string& name) {
  LoopState& st = loops[lev];
  std::size_t idx = static_cast<std::size_t>(comand.endint[lev] - 1);
  // Past the last element the level is skipped and its state cleared, so that the loop begins with
  // element 1 when it is reached again.
  if (idx >= st.words.size()) {
    pusact("SKIP");
    end_loop_state(lev);
    return;
  }
  ListWord w = st.words[idx];
  R8 sign = 1.0;
  if (!w.quoted && (w.text == "+" || w.text == "-") && idx + 1 < st.words.size()) {
    // A sign and its number are two words but one element, so the counter moves once more. For the
    // words - 5 7, pass one goes from 1 to 2 and gives -5, and pass two starts at 3 and gives 7.
    ++comand.endint[lev];
    sign = w.text == "-" ? -1.0 : 1.0;
    w = st.words[idx + 1];
  }
  std::string type = "ST", text = w.text;
  R8 r = 0.0;
  C8 c{};
  if (!w.quoted && text.starts_with('$')) {
    bool found = false;
    char t[2] = {'S', 'T'};
    wdsub(text, found, t, r, c);
    if (found) type = std::string(t, 2);
    else dsperr("WDSUB", "symbol not found");
  } else if (!w.quoted && chknum(text)) {
    bool ok = false;
    r = decodf(text, ok) * sign;
    type = "DP";
    // Unlike in a comparison, the value is stored in a symbol, so a number decodf refuses becomes
    // 0 with an error and not an infinity.
    if (!ok) {
      r = 0.0;
      dsperr(prompt, "Error converting number");
    }
  } else if (!w.quoted && wrn_above(9)) {
    outln(" Assuming literal string \"" + text + "\"");
  }
  show_element(name, type, text, r, c);
  // Numbers are passed through r or c with an empty text. Two companion symbols follow: the name
  // with _TYPE added, holding the type code, and FOR_LINE, holding the command line the element
  // stood on.
  ldeclar(name, type, type == "DP" || type == "DC" ? std::string_view() : std::string_view(text), c, r);
  ldeclar(name + "_TYPE", "ST", type, C8{}, 0.0);
  ldeclar("FOR_LINE", "ST", st.lines[w.line], C8{}, 0.0);
}

void for_list(I8 lev, std::string_view prompt, const std::string& name, bool go) {
  LoopState& st = loops[lev];
  const I8 count = comand.endint[lev];
  // The first pass reads the list and stores the words; later ones jump when can_replay agrees and
  // otherwise read it again, which gives the same position at a higher cost.
  if (go && count > 1 && can_replay(st)) {
    jump_over_list(st);
  } else {
    // Taken before the list is read, so these mark the place just after the opening parenthesis,
    // which can_replay compares on later passes.
    const I8 rd = comand.bufrd, pos = comand.compos, ns = comand.nstrm;
    const bool quiet_stack = defpool.pending[ns] == 0;
    bool changed = false;
    read_list_words(st, go, changed);
    st.cached = go;
    // Pending definitions are checked before and after the list, because words that came from one
    // would not be found at the recorded positions.
    st.canjump = !changed && quiet_stack && defpool.pending[ns] == 0 && comand.nstrm == ns && lcomnd.recorded[ns] &&
                 !lcomnd.qeof && comand.bufslot > 0;
    st.rd_open = rd;
    st.pos_open = pos;
    st.nstrm = ns;
    st.rd_close = comand.bufrd;
    st.pos_close = comand.compos;
  }
  if (go) take_element(lev, prompt, name);
}

// Skips an atom selection: the words up to the ")" that closes its first "(".
void skip_selection() {
  I8 depth = 0;
  // Substitution is off because the words are only counted through, and must be switched on again
  // before returning.
  lcomnd.subst = false;
  while (!lcomnd.qeof) {
    nextwd("FOR-clause=");
    // Without an opening parenthesis nothing is skipped and the word is put back for the caller.
    // For ( a ( b ) ) the depth runs 1, 2, 1, 0 and the loop stops at the last parenthesis.
    if (depth == 0 && !(curwd() == "(" && !wdquoted())) {
      savewd();
      break;
    }
    if (!wdquoted() && curwd() == "(") ++depth;
    else if (!wdquoted() && curwd() == ")") --depth;
    if (depth <= 0) break;
  }
  lcomnd.subst = true;
}

// The selection is evaluated once, on the first pass; later passes walk the list.
void for_atoms(I8 lev, const std::string& name, bool go) {
  LoopState& st = loops[lev];
  const I8 count = comand.endint[lev];
  if (!go) {
    skip_selection();
    return;
  }
  if (count == 1) {
    // A list may remain on this level from a loop that was left early, so it is released before a
    // new one is allocated.
    free_atoms(st);
    st.idnatom = atom_services().natom();
    // At least one element is requested, so that an empty structure does not ask for an allocation
    // of size zero.
    st.idsize = std::max<I8>(st.idnatom, 1);
    st.idptr = allhp(integ4(st.idsize));
    I8* flags = hp<I8>(st.idptr);
    std::fill(flags, flags + st.idsize, 0);
    I8 selected = 0;
    atom_services().select_main(flags, selected);
    // The flags turn into the list of atom numbers in the same storage, and selected becomes its
    // length. On this pass the parser has already read the selection text, so skip_selection is
    // not called.
    makind(flags, st.idnatom, selected);
    st.idcount = selected;
    if (selected <= 0) {
      pusact("SKIP");
      end_loop_state(lev);
      return;
    }
    forpus(flags, 1, name);
    return;
  }
  // The selection text still has to be passed over after the last atom, since stmt_for goes on to
  // read LOOP and the label.
  if (st.idptr == 0 || count > st.idcount) {
    pusact("SKIP");
    end_loop_state(lev);
    skip_selection();
    return;
  }
  // The list holds atom numbers from the first pass, which may mean other atoms once the structure
  // has changed.
  if (atom_services().natom() != st.idnatom)
    wrndie(-1, "MISCOM", "Number of atoms has changed within FOR IN ID loop. Not allowed");
  forpus(hp<I8>(st.idptr), count, name);
  skip_selection();
}

}  // namespace

void nextcd(std::string_view prompt, bool& result) {
  (void)prompt;
  result = false;
  // SCAN counts as active here because an ELSEIF needs its condition to choose a branch. In any
  // other state the condition is passed over and stays false.
  if (cur_act() != "GO  " && cur_act() != "SCAN") {
    skip_condition();
    return;
  }
  bool error = false;
  expect_paren('(', error);
  const Operand a = read_operand(true, error);
  const std::string op = read_operator(error);
  const Operand b = read_operand(false, error);
  bool value = false;
  if (types_allow(a, op, b, error) && !error) value = compare(a, op, b);
  expect_paren(')', error);
  if (error) lcomnd.qerror = true;
  // The closing parenthesis is checked after the comparison, so an error found there still turns a
  // true value into false.
  result = value && !error;
  if (wrn_above(4)) outln(result ? " NEXTCD: condition evaluated as true" : " NEXTCD: condition evaluated as false");
}

void forpus(const I8* list, I8 counter, std::string_view name) {
  // counter runs from 1 and must not exceed the length of the list; the atom number is stored as a
  // real.
  const R8 v = static_cast<R8>(list[counter - 1]);
  I8 scope = 1;
  defgetssc(scope, defpool.depth);
  decsym(name, "DP", "", C8{}, v, scope);
  if (wrn_above(4)) outln(" FOR ID LOOP: symbol " + std::string(name) + " set to " + fG(v, 14, 6) + " (real)");
}

void stmt_if(std::string_view prompt) {
  // The level is pushed before the condition is read, because nextcd looks at the action of the
  // top level.
  pusend("IF");
  bool r = false;
  nextcd(prompt, r);
  // A false condition gives SCAN and not SKIP, so that a later ELSEIF or ELSE can still run.
  pusact(r ? "GO  " : "SCAN");
  then_word("IF-statement=", prompt);
}

void stmt_elseif(std::string_view prompt) {
  // A stray ELSEIF must not touch the enclosing block: setting it to SKIP
  // would silently skip the rest of that block.
  const bool in_if = end_prompt() == "IF";
  // The branch that ended here has run. Setting SKIP first makes nextcd pass over the new
  // condition instead of evaluating it.
  if (in_if && cur_act() == "GO  ") pusact("SKIP");
  bool r = false;
  nextcd(prompt, r);
  then_word("ELSEIF-statement=", prompt);
  if (!in_if) {
    dsperr(prompt, "no IF ?");
    return;
  }
  const bool scan = cur_act() == "SCAN";
  // Only a level still in SCAN can change to GO, so the first true branch wins: IF false, ELSEIF
  // true, ELSEIF true gives SCAN, GO, SKIP.
  pusact(r ? (scan ? "GO  " : "SKIP") : (scan ? "SCAN" : "SKIP"));
}

void stmt_else(std::string_view prompt) {
  if (end_prompt() != "IF") {
    dsperr(prompt, "no IF ?");
    return;
  }
  // SCAN here means that no earlier condition was true; after a branch has run, the ELSE part is
  // skipped.
  pusact(cur_act() == "SCAN" ? "GO  " : "SKIP");
}

void stmt_loop(std::string_view) {
  const I8 lev = push_loop();
  // There is no condition to test, so each pass sets GO and the way out is EXIT.
  pusact("GO  ");
  read_label(lev);
}

void stmt_while(std::string_view prompt) {
  const I8 lev = push_loop();
  bool r = false;
  nextcd(prompt, r);
  // SKIP and not SCAN, as a loop has no other branch to look for.
  pusact(r ? "GO  " : "SKIP");
  nextwd("WHILE-clause=");
  if (!wd4("LOOP")) dsperr(prompt, "LOOP expected");
  read_label(lev);
}

void stmt_for(std::string_view prompt) {
  const I8 lev = push_loop();
  pusact("GO  ");
  const bool go = block_go();
  // The counter moves only when the block really runs, so a FOR in a skipped part keeps no count;
  // the first active pass sees 1.
  if (go) ++comand.endint[lev];
  nextsl("FOR-symbol=");
  std::string name(curwd());
  if (name.starts_with('$')) name.erase(0, 1);
  else dsperr("NEXTCD", "Symbol expected");
  nextwd("FOR-clause=");
  if (!wdis("IN")) dsperr(prompt, "IN expected");
  nextsl("FOR-clause=");
  // A quoted "(" does not open a value list. The words of the clause are consumed even when go is
  // false, so that LOOP and the label are found after it.
  if (curwd() == "(" && !wdquoted()) for_list(lev, prompt, name, go);
  else if (wdis("ID")) for_atoms(lev, name, go);
  loop_word(prompt);
  read_label(lev);
}

void stmt_exit(std::string_view) {
  Name4 label;
  // The label is read before block_go is asked, so that it does not remain in the input of a
  // skipped block.
  nexta4("LOOP-LABEL=", label);
  if (!block_go()) return;
  // Works from the innermost level outward and stops after the loop with the given label. With an
  // IF on level 3 inside that loop on level 2, both are set to SKIP. Level 1 is not touched, and
  // clearing each loop state lets the loops start afresh if they are reached again.
  for (I8 lev = comand.nend; lev >= 2; --lev) {
    std::memcpy(ccomnd.endact[lev], "SKIP", 4);
    end_loop_state(lev);
    if (level_prompt(lev) == "LOOP" && std::memcmp(ccomnd.endlab[lev], label.c, 4) == 0) break;
  }
}

void reset_loops() {
  for (LoopState& st : loops) renew(st);
}

}  // namespace qvx
