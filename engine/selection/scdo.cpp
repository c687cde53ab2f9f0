// The DO, IDENtity, SHOW and EVALuate statements.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/selection/expr.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// The statement's first word (read like the expression's words, without
// symbol substitution): HELP prints the topics and ends the statement.
bool help_or_push(std::string_view prompt, std::initializer_list<std::string_view> topics) {
  // A word other than HELP is pushed back, because it already belongs to the expression that
  // hier() parses next.
  nextsl(prompt);
  if (wd4("HELP")) {
    for (std::string_view t : topics) qvxhelp(t);
    return true;
  }
  savewd();
  return false;
}

// The selection flags of one statement, on the heap for its duration.
class Flags {
 public:
  // At least one element is allocated even with no atoms. The destructor must compute the same
  // size, which is why the atom count is kept here and not read again from imtf.
  Flags() : n_(std::max<I8>(imtf.NATOM, 0)), p_(allhp(integ4(std::max<I8>(n_, 1)))) {}
  ~Flags() { frehp(p_, integ4(std::max<I8>(n_, 1))); }
  Flags(const Flags&) = delete;
  Flags& operator=(const Flags&) = delete;
  I8* get() { return hp<I8>(p_); }
  // The coordinate arrays are indexed from 1, so + 1 hands selcta() the first atom at index 0,
  // matching the flags.
  void select() {
    I8 count = 0;
    std::fill(get(), get() + n_, I8{0});
    selcta(get(), count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  }
  bool on(I8 atom) { return get()[atom - 1] != 0; }
  I8 n() const { return n_; }

 private:
  // Must stay declared before p_: members are initialised in declaration order, and the allocation
  // size is computed from n_.
  I8 n_;
  I8 p_;
};

void abort_at(std::string_view prompt, std::string_view text, I8 atom) {
  dsperr(prompt, text);
  outln(" Starting with array index: " + std::to_string(atom));
}

// One item: restore, fetch and reduce; false on an error.
bool run_item(std::string_view mode, I8 atom, I8 count, I8& err) {
  // count is the running number of evaluated items, not the atom number. At 1 tabmgt() saves the
  // freshly parsed table, and at later values it restores that copy, because evaluation overwrites
  // the entries. The reduced value ends up in entry 1, where the callers read it.
  tabmgt(count, err);
  if (err == 0) sctbvl(atom, err);
  if (err == 0) evaltb(mode, atom, err);
  return err == 0;
}

void declare_entry1(std::string_view name) {
  const Exptab& t = exptab;
  declar(name, vtcode(t.VRTYP[1]), svreq(1), t.CVREQ[1], t.RVREQ[1]);
}

enum class Qual { Elem, Sum, Max, Min, Ave, Norm, Rms };

bool read_qualifier(Qual& q, std::string& text) {
  nextwd("Show Qualifier=");
  text = std::string(curwd().substr(0, 4));
  text.resize(4, ' ');
  // An unquoted parenthesis means that no qualifier was given. It is pushed back as the start of
  // the expression, and each element is shown.
  if (wdis("(") && !wdquoted()) {
    savewd();
    q = Qual::Elem;
    return true;
  }
  if (wd4("HELP")) {
    for (std::string_view t : {"qvx-show", "atom-object", "atom-expression", "atom-selection"}) qvxhelp(t);
    return false;
  }
  struct {
    const char* key;
    int n;
    Qual q;
  } const rows[] = {{"SUM", 3, Qual::Sum}, {"MAX", 3, Qual::Max}, {"MIN", 3, Qual::Min}, {"AVE", 3, Qual::Ave},
                    {"RMS", 3, Qual::Rms}, {"ELEM", 4, Qual::Elem}, {"NORM", 4, Qual::Norm}};
  for (const auto& r : rows) {
    if (wdn(r.key, r.n)) {
      q = r.q;
      return true;
    }
  }
  dsperr("SHOW>", "Illegal Qualifier.");
  return false;
}

void show_elem_line(I8 atom) {
  if (timer.wrnlev < 5) return;
  const Exptab& t = exptab;
  const std::string_view id[4] = {cmtf.SEGID[atom].view(), cmtf.RESNAME[atom].view(), cmtf.RESID[atom].view(),
                                  cmtf.NAME[atom].view()};
  if (t.VRTYP[1] == Vt::ST) {
    // Only the value's own characters: the slot may still hold a longer earlier value.
    std::string s(t.SVREQ[1], static_cast<std::size_t>(std::clamp<I8>(t.SVRLN[1], 0, 4)));
    s.resize(4, ' ');
    outln(ffmt("(' ( ',4(A,1X),')  ',A)", {id[0], id[1], id[2], id[3], std::string_view(s)}));
  } else {
    outln(ffmt("(' ( ',4(A,1X),')  ',G12.5)", {id[0], id[1], id[2], id[3], t.RVREQ[1]}));
  }
}

// SUM, MAX and MIN use acc; the averages use sum and sumsq. In ELEM mode just n is advanced, by
// scsho2() itself.
struct Stats {
  R8 acc = 0.0, sum = 0.0, sumsq = 0.0;
  I8 n = 0;
  void add(Qual q, R8 v) {
    const bool first = n == 0;
    ++n;
    switch (q) {
      case Qual::Sum: acc = first ? v : acc + v; break;
      // Extremes start from the first value, so any range of values is exact.
      case Qual::Max: acc = (first || v > acc) ? v : acc; break;
      case Qual::Min: acc = (first || v < acc) ? v : acc; break;
      default:
        sum += v;
        sumsq += v * v;
        break;
    }
  }
  // Needs n > 0, which the caller checks first, as the averages divide by it. For the values 1 and
  // 3, sum is 4 and sumsq is 10: the average is 2, the norm is the root of 5, and the rms
  // deviation is the root of 5 - 4, which is 1.
  R8 result(Qual q) const {
    const R8 dn = static_cast<R8>(n);
    switch (q) {
      case Qual::Ave: return sum / dn;
      case Qual::Norm: return std::sqrt(sumsq / dn);
      // Rounding can make the variance of equal values slightly negative.
      case Qual::Rms: return std::sqrt(std::max(0.0, sumsq / dn - (sum / dn) * (sum / dn)));
      default: return acc;
    }
  }
};

void print_result(Qual q, R8 r) {
  if (timer.wrnlev < 5) return;
  const char* label = "";
  switch (q) {
    case Qual::Sum: label = " SHOW: sum over selected elements = "; break;
    case Qual::Max: label = " SHOW: maximum of selected elements = "; break;
    case Qual::Min: label = " SHOW: minimum of selected elements = "; break;
    case Qual::Ave: label = " SHOW: average of selected elements = "; break;
    case Qual::Norm: label = " SHOW: norm of selected elements = "; break;
    case Qual::Rms: label = " SHOW: rms deviation from aver of selected elements = "; break;
    case Qual::Elem: return;
  }
  outln(std::string(label) + fF(r, 14, 6));
}

void scsho2(Qual q, const std::string& qtext) {
  I8 err = 0;
  hier("SHOW", err);
  if (err != 0) {
    dsperr("SHOW>", "Expression error, Show not performed.");
    return;
  }
  Flags flags;
  flags.select();
  Stats st;
  for (I8 atom = 1; atom <= flags.n(); ++atom) {
    if (!flags.on(atom)) continue;
    // st.n + 1 is 1 for the first selected atom whatever its number, which makes tabmgt() save the
    // table at that point.
    if (!run_item("SHOW", atom, st.n + 1, err)) {
      abort_at("SHOW>", "Assignment aborted", atom);
      return;
    }
    // The type of the result is known only once an item has been reduced, so the test waits for
    // the first one. Changing q here lets that same atom go through the ELEM branch below instead
    // of being lost.
    if (st.n == 0 && exptab.VRTYP[1] == Vt::ST && q != Qual::Elem) {
      outln(" SHOW: " + qtext + " not valid for strings. Mode set to ELEM.");
      q = Qual::Elem;
    }
    if (q == Qual::Elem) {
      ++st.n;
      show_elem_line(atom);
      // Each atom declares RESULT anew, so the last one shown remains. That is why ELEM mode
      // returns below without the final declaration, which would replace it with 0.
      declare_entry1("RESULT");
    } else {
      st.add(q, exptab.RVREQ[1]);
    }
  }
  R8 r = 0.0;
  // With no atom selected RESULT becomes 0.0 in every mode, ELEM included.
  if (st.n == 0) {
    if (timer.wrnlev >= 5) outln(" SHOW: zero atoms selected");
  } else if (q == Qual::Elem) {
    return;
  } else {
    r = st.result(q);
    print_result(q, r);
  }
  declar_dp("RESULT", r);
}

}  // namespace

// The expression is parsed once, before the selection is read, and then evaluated for each
// selected atom. An error stops the loop, but values already assigned to earlier atoms stay.
void scdo() {
  if (help_or_push("DO>", {"qvx-do", "atom-expression", "atom-object", "atom-selection"})) return;
  I8 err = 0;
  hier("REAL", err);
  if (err != 0) {
    dsperr("DO>", "Expression error, Calculation not performed.");
    return;
  }
  Flags flags;
  flags.select();
  I8 count = 0;
  for (I8 atom = 1; atom <= flags.n(); ++atom) {
    if (!flags.on(atom)) continue;
    // Counts selected atoms only: if atom 7 is the first one selected it gets count 1, so the
    // table is saved before it is first restored.
    ++count;
    // The comma operator runs scassn() only after a successful evaluation, then tests the error it
    // may have set.
    if (!run_item("REAL", atom, count, err) || (scassn(atom, err), err != 0)) {
      abort_at("SCPARS>", "Assignment aborted.", atom);
      return;
    }
  }
}

void sciden() {
  if (help_or_push("IDENt>", {"qvx-identity", "atom-object", "atom-selection"})) return;
  I8 err = 0;
  hier("REAL", err);
  // Atom numbers go into real properties only: a text field would be
  // overwritten with blanks for every atom.
  if (err == 0 && exptab.VRTYP[1] == Vt::ST && exptab.VRNUM[1] != 0) err = 1;
  if (err != 0) {
    dsperr("IDENTIFY>", "Expression error, IDEN not performed.");
    return;
  }
  Flags flags;
  flags.select();
  // Unselected atoms are not skipped but set to zero: with atoms 2 and 4 of 4 selected the
  // property becomes 0, 2, 0, 4. As each atom is visited, its number also serves as the count for
  // tabmgt(). The value goes straight into entry 1, without fetching or evaluating anything.
  for (I8 atom = 1; atom <= flags.n(); ++atom) {
    tabmgt(atom, err);
    exptab.RVREQ[1] = flags.on(atom) ? static_cast<R8>(atom) : 0.0;
    scassn(atom, err);
    if (err != 0) {
      abort_at("IDENTIFY>", "Assignment aborted.", atom);
      return;
    }
  }
}

void scshow() {
  // Blanked first, so that a SHOW that fails before producing a value does not leave the RESULT of
  // an earlier statement.
  declar_st("RESULT", " ");
  Qual q = Qual::Elem;
  std::string qtext;
  if (!read_qualifier(q, qtext)) return;
  scsho2(q, qtext);
}

void eval() {
  if (help_or_push("EVALUATE>", {"qvx-evaluate"})) return;
  I8 err = 0;
  hier("EVAL", err);
  if (err != 0) {
    dsperr("EVALUATE>", "Expression error, EVALUATE not performed.");
    return;
  }
  // Evaluated a single time, so the table needs no saving or restoring, and no per-atom values are
  // fetched beforehand.
  evaltb("EVAL", 1, err);
  const Exptab& t = exptab;
  const std::string& target = t.VAREQ[1];
  // Without a symbol target, or without a value, there is nothing to declare.
  const Vt type = t.VRTYP[1];
  const bool valued = type == Vt::DP || type == Vt::DC || type == Vt::ST || type == Vt::LO;
  if (err != 0 || target.empty() || target[0] != '$' || !valued) {
    dsperr("EVALUATE>", "EVALUATE assignment aborted.");
    return;
  }
  // Drops the leading "$" and keeps at most 263 characters of the name; the message below prints
  // the name with its "$".
  const std::string name = target.substr(1, 263);
  ldeclar(name, vtcode(t.VRTYP[1]), svreq(1), t.CVREQ[1], t.RVREQ[1]);
  // The symbol is already declared here; a low message level suppresses just the printed line.
  if (timer.wrnlev < 5) return;
  std::string_view shown(target);
  while (!shown.empty() && shown.back() == ' ') shown.remove_suffix(1);
  const std::string head = " EVALUATE: symbol " + std::string(shown);
  switch (t.VRTYP[1]) {
    case Vt::DP: outln(head + " set to " + fG(t.RVREQ[1], 14, 6) + " (real)"); break;
    case Vt::DC:
      outln(head + " set to (" + fG(t.CVREQ[1].real(), 14, 6) + "," + fG(t.CVREQ[1].imag(), 14, 6) + ") (complex)");
      break;
    case Vt::ST: outln(head + " set to \"" + std::string(svreq(1)) + "\" (string)"); break;
    case Vt::LO: outln(head + " set to " + std::string(svreq(1)) + " (logical)"); break;
    default: break;
  }
}

}  // namespace qvx
