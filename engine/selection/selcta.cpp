// The atom-selection entry: reads a parenthesised selection from the command
// stream and evaluates it while it is parsed. The grammar is driven by an
// explicit return stack (one entry per open construct) so that the evaluation
// order, the priorities (postfix, prefix, AND, OR) and the overflow reports
// stay those of the language; flag vectors are combined on the flag stack.
#include <algorithm>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/selection/selection.hpp"
#include "engine/selection/selrpn.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace sel {

// Loops because the word after HELP may be HELP again; the qeof test ends the loop once input has
// run out.
void senext() {
  nextwd("SELRPN>");
  while (wd4("HELP") && !lcomnd.qeof) {
    qvxhelp("atom-selection");
    nextwd("SELRPN>");
  }
}

// After k pushes top is 1 + k*natom, so the test asks whether the last place of the next vector
// still lies within fsz. With 100 atoms fsz is 1000: the ninth push ends exactly at place 1000,
// while a tenth would need 1100 and is refused. top and nvec are unchanged on refusal.
bool sepush(Selctx& c) {
  if (c.top + c.natom + c.natom - 1 > c.fsz) {
    wrndie(-5, "SELRPN>", "max. depth of selection expression exceeded");
    return false;
  }
  c.top += c.natom;
  ++c.nvec;
  return true;
}

// Only moves top down; the dropped flags stay in memory, so an operator must store its result in
// the vector below before calling this.
bool seback(Selctx& c) {
  if (c.nvec <= 0 || c.top - c.natom <= 0) {
    wrndie(-5, "SELRPN>", "fatal stack underflow, check code");
    return false;
  }
  --c.nvec;
  c.top -= c.natom;
  return true;
}

}  // namespace sel

namespace {

using namespace sel;

// Return entries: what resumes when the inner construct is complete.
enum : I8 {
  // FIRST means no left operand is waiting at that level. MORE means the left operand's vector
  // lies directly below the top one and must be combined when the right operand is complete.
  R_SELECTION = 1,
  R_GROUP = 2,
  R_OR_FIRST = 3,
  R_OR_MORE = 4,
  R_AND_FIRST = 5,
  R_AND_MORE = 6,
  R_NOT = 7,
  R_BYRES = 8,
  R_BYGROUP = 9,
  R_BONDED = 10
};

// A prefix test, so BYRE also accepts BYRES and BYRESIDUE, but the shorter BYR does not match.
bool begins(std::string_view key) { return curwd().starts_with(key); }

bool sedown(Selctx& c, I8 entry) {
  if (c.rp >= RETMAX) {
    outln(" %SELRPN-ERR: Return address overflow (RETMAX)");
    return false;
  }
  c.ret[c.rp++] = entry;
  return true;
}

// The entry's value stays readable at ret[rp] until the next sedown overwrites it. On underflow rp
// returns to 0 so that it can't index before the stack.
bool seup(Selctx& c) {
  if (--c.rp < 0) {
    outln(" %SELRPN-ERR: Return address underflow. Check");
    c.rp = 0;
    return false;
  }
  return true;
}

// Reached when the innermost entry does not fit the current parse step, or when the stack is
// empty; being noreturn, it lets callers go on without a return value.
[[noreturn]] void unknown_return(bool after_expression) {
  outln(after_expression ? " %SELRPN-ERR: Return address unknown. Fatal coding error"
                         : " %SELRPN-ERR: Return address unknown. Fatal coding error.");
  die();
}

void parsing_error() { wrndie(-5, "SELRPN", "parsing error"); }

// Prefix operator of the current word (0: none).
I8 prefix_entry() {
  if (begins("NOT")) return R_NOT;
  if (begins("BYRE")) return R_BYRES;
  if (begins("BYGR")) return R_BYGROUP;
  if (begins("BOND")) return R_BONDED;
  return 0;
}

// Primitive of the current word, tested in the language's fixed order.
// matched is false when no word of the table begins the current word.
bool primitive(Selctx& c, bool& matched) {
  // Set before the tests so that a word that is recognised but fails inside its handler still
  // counts as matched; parse then adds no "Unrecognized word" report.
  matched = true;
  if (begins("ALL")) return selsimple(c, Simple::All);
  if (begins("NONE")) return selsimple(c, Simple::None);
  if (begins("PREV")) return selsimple(c, Simple::Previous);
  if (begins("RECA") || begins("STOR")) return selstore(c);
  if (begins("BYNU") || begins("ID")) return selbynu(c);
  if (begins("SEGI")) return selident(c, Ident::Segid);
  if (begins("ALTI")) return selident(c, Ident::Altid);
  if (begins("RESN")) return selident(c, Ident::Resname);
  if (begins("RESI")) return selident(c, Ident::Resid);
  if (begins("TYPE") || begins("NAME")) return selident(c, Ident::Name);
  if (begins("CHEM")) return selident(c, Ident::Chemical);
  if (begins("ATOM")) return selatom(c);
  if (begins("POIN") || begins("ATTR")) return selgeom(c);
  if (begins("INIT") || begins("KNOW")) return selsimple(c, Simple::Known);
  if (begins("HYDR")) return selsimple(c, Simple::Hydrogen);
  if (wdis("TAG")) return selsimple(c, Simple::Tag);
  if (begins("FBOX") || begins("SFBOX")) return selgeom(c);
  matched = false;
  return false;
}

// Needs two vectors on the stack. The result goes into the lower one, and the caller drops the
// upper with seback.
void and_below(Selctx& c) {
  const I8* t = topv(c);
  I8* b = belowv(c);
  for (I8 i = 0; i < c.natom; ++i) b[i] = (b[i] != 0 && t[i] != 0) ? 1 : 0;
}

void or_below(Selctx& c) {
  const I8* t = topv(c);
  I8* b = belowv(c);
  for (I8 i = 0; i < c.natom; ++i) b[i] |= t[i] != 0 ? 1 : 0;
}

void invert_top(Selctx& c) {
  I8* t = topv(c);
  for (I8 i = 0; i < c.natom; ++i) t[i] = t[i] != 0 ? 0 : 1;
}

// Parses and evaluates the selection after its opening "(" has been read.
// true: the top vector holds the result; false: the failure end.
bool parse(Selctx& c) {
  // Factor reads an operand, Complete applies what binds to it and handles AND, TermDone handles
  // OR, and ExprDone closes a parenthesis. For A OR B AND C, A waits as the first vector, B and C
  // become the second and third, C is ANDed into B, and that result is then ORed into A.
  enum class Step { Factor, Complete, TermDone, ExprDone };
  Step step = Step::Factor;
  for (;;) {
    switch (step) {
      case Step::Factor: {
        // The operator is only remembered here and runs in Complete once its operand exists. In
        // NOT BYRES x, BYRES is the innermost entry and so is applied first.
        if (I8 e = prefix_entry()) {
          if (!sedown(c, e)) return false;
          senext();
          continue;
        }
        if (wdis("(")) {
          // Each group takes three entries, giving the inner expression its own OR and AND levels.
          // With the three opened by selct2, 32 nested groups use 99 of the 100 entries, so a 33rd
          // overflows.
          if (!sedown(c, R_GROUP) || !sedown(c, R_OR_FIRST) || !sedown(c, R_AND_FIRST)) return false;
          senext();
          continue;
        }
        bool matched = false;
        if (!primitive(c, matched)) {
          if (!matched) {
            outln(" %SELRPN-ERR: Unrecognized word " + std::string(curwd()));
            parsing_error();
          }
          return false;
        }
        step = Step::Complete;
        continue;
      }
      case Step::Complete: {
        // Postfix words come before the pending prefix entry is examined, so NOT A AROUND 5
        // inverts the result of the AROUND. Several postfix words apply from left to right.
        while (begins("AROU") || begins("SARO")) {
          if (!selarou(c)) return false;
        }
        if (c.rp < 1) unknown_return(false);
        const I8 e = c.ret[c.rp - 1];
        if (e == R_NOT || e == R_BYRES || e == R_BYGROUP || e == R_BONDED) {
          if (e == R_NOT) {
            invert_top(c);
          } else if (!seltopo(c, e == R_BYRES ? Topo::Byresidue : e == R_BYGROUP ? Topo::Bygroup : Topo::Bonded)) {
            return false;
          }
          if (!seup(c)) return false;
          continue;
        }
        // Combining as soon as the right operand is complete makes AND chains run from left to
        // right, with at most one operand waiting per level.
        if (e == R_AND_MORE) {
          and_below(c);
          if (!seback(c)) return false;
          c.ret[c.rp - 1] = R_AND_FIRST;
        } else if (e != R_AND_FIRST) {
          unknown_return(false);
        }
        if (begins("AND")) {
          c.ret[c.rp - 1] = R_AND_MORE;
          senext();
          step = Step::Factor;
          continue;
        }
        if (!seup(c)) return false;
        step = Step::TermDone;
        continue;
      }
      case Step::TermDone: {
        if (c.rp < 1) unknown_return(false);
        // A reference into the stack, so assigning e rewrites the entry in place; sedown below
        // then writes the next slot and leaves it intact.
        I8& e = c.ret[c.rp - 1];
        if (e == R_OR_MORE) {
          or_below(c);
          if (!seback(c)) return false;
        } else if (e != R_OR_FIRST) {
          unknown_return(false);
        }
        if (begins("OR")) {
          e = R_OR_MORE;
          senext();
          if (!sedown(c, R_AND_FIRST)) return false;
          step = Step::Factor;
          continue;
        }
        e = R_OR_FIRST;
        if (!seup(c)) return false;
        step = Step::ExprDone;
        continue;
      }
      case Step::ExprDone: {
        if (c.rp < 1) unknown_return(true);
        const I8 e = c.ret[c.rp - 1];
        if (e == R_GROUP) {
          if (!wdis(")")) {
            outln(" %SELRPN-ERR: unbalanced parentheses.");
            parsing_error();
            return false;
          }
          // The group's entry must go before Complete runs, so that the prefix or AND entry
          // beneath it sees the whole group as one factor.
          if (!seup(c)) return false;
          senext();
          step = Step::Complete;
          continue;
        }
        if (e != R_SELECTION) unknown_return(true);
        // Unlike in a group, a missing parenthesis here does not lead to a false return. When it
        // is present, it stays the current word, as no further word is read.
        if (!wdis(")")) {
          dsperr("SELRPN", "selection has to end with a \")\"");
          savewd();
        }
        seup(c);
        return true;
      }
    }
  }
}

// Counts only flags equal to 1, the same test that PREVIOUS and the "?" listing use.
I8 count_ones(const I8* flags, I8 n) {
  I8 k = 0;
  for (I8 i = 0; i < n; ++i) k += flags[i] == 1 ? 1 : 0;
  return k;
}

// Both ends: the report line and $SELECT.
void publish(I8 count, I8 natom) {
  if (timer.wrnlev >= 5) outln(" SELRPN:" + fI(count, 7) + " atoms have been selected out of" + fI(natom, 7));
  // The symbol is set whatever the message level, so it also holds the count after a failed
  // selection.
  declar_dp("SELECT", static_cast<R8>(count));
}

// Reads and evaluates one selection; false takes the failure end.
bool selct2(Selctx& c, I8* flags, I8& count) {
  senext();
  if (wdis("=")) senext();
  if (wdis("?")) {
    // Returning false after the listing leaves the flags as they were and makes the caller count
    // the incoming selection.
    sellist(flags, c.natom);
    return false;
  }
  if (!begins("(")) {
    dsperr("SELRPN", "selection has to begin with a \"(\"");
    parsing_error();
    return false;
  }
  if (!sedown(c, R_SELECTION) || !sedown(c, R_OR_FIRST) || !sedown(c, R_AND_FIRST)) return false;
  senext();
  if (!parse(c)) return false;
  lcomnd.done = false;
  const I8* t = topv(c);
  count = 0;
  for (I8 i = 0; i < c.natom; ++i) {
    // The caller's flags are written only after the whole parse has succeeded, because c.prev
    // points to the same array and PREVIOUS may read it at any point. Reducing to 0 or 1 also
    // makes the sum below a count.
    flags[i] = t[i] != 0 ? 1 : 0;
    count += flags[i];
  }
  return true;
}

}  // namespace

void sel::selcta(I8* flags, I8& count, const R8* x, const R8* y, const R8* z, bool qcoor) {
  Selctx c;
  c.natom = std::max<I8>(imtf.NATOM, 0);
  c.prev = flags;
  c.x = x;
  c.y = y;
  c.z = z;
  c.qcoor = qcoor;
  const I8 retsize = integ4(RETMAX);
  // Room for ten vectors, of which the first is never used; the minimum of 10 keeps the request
  // above zero when there are no atoms.
  c.fsz = std::max<I8>(10, 10 * c.natom);
  const I8 fssize = ilogic(c.fsz);
  I8 pret = allhp(retsize);
  I8 pfs = allhp(fssize);
  c.ret = hp<I8>(pret);
  c.fs = hp<I8>(pfs);
  // On failure flags still hold the incoming selection, so the count is taken from them.
  if (!selct2(c, flags, count)) count = count_ones(flags, c.natom);
  publish(count, c.natom);
  // Both the success and the failure return of selct2 arrive here; the blocks are released in
  // reverse order with the sizes they were requested with.
  frehp(pfs, fssize);
  frehp(pret, retsize);
}

}  // namespace qvx
