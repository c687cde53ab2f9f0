// The metal-frame restraint frame: records, the table on the heap, classes
// and the common sub-statements.
#include "engine/paramagnetic/xfamily.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/entry_numbers.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/nmr/assign.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// The length of the roles string decides how many atom lists are in use; later entries of the
// fixed arrays stay unused.
int nroles(const XMember& m) { return static_cast<int>(m.roles.size()); }
// The read numbers and the calculated values after them.
int nvalues(const XMember& m) { return static_cast<int>(m.value_prompts.size()) + 1; }
// Role letters are fixed by each member's description and always found.
int role_index(const XMember& m, char letter) {
  const std::size_t i = m.roles.find(letter);
  // A failed find gives npos, far above XMAXROLES, so the result stays inside the atom arrays.
  return i < XMAXROLES ? static_cast<int>(i) : 0;
}

// The lists of a table of n slots, or none.
struct Lists {
  I8 atom[XMAXROLES] = {};
  I8 value[XMAXVALUES] = {};
};

// Copies the heap pointers, not the restraints, so a caller can still reach the old lists after
// the records change.
Lists current_lists(const XMember& m) {
  Lists l;
  std::copy_n(m.s.i2.atom, XMAXROLES, l.atom);
  std::copy_n(m.s.i2.value, XMAXVALUES, l.value);
  return l;
}

// n must be the slot count the lists were allocated with, because the size handed to frehp is
// computed from it. Entries of 0 hold no list and are skipped.
void free_lists(const XMember& m, Lists& l, I8 n) {
  for (int a = 0; a < nroles(m); ++a)
    if (l.atom[a] != 0) frehp(l.atom[a], integ4(n));
  for (int v = 0; v < nvalues(m); ++v)
    if (l.value[v] != 0) frehp(l.value[v], ireal8(n));
}

void install(XMember& m, const Lists& l) {
  std::copy_n(l.atom, XMAXROLES, m.s.i2.atom);
  std::copy_n(l.value, XMAXVALUES, m.s.i2.value);
}

// Moves restraints pos..count (from 1) up by one place in every list.
void open_slot(const XMember& m, I8 pos) {
  // Needs one free slot after the last restraint, which x_assign secures beforehand. With count 5
  // and pos 3, indices 2 to 4 move to 3 to 5. For pos = count + 1 the range is empty and nothing
  // moves.
  const XTable tb = x_table(m);
  const I8 n = m.s.i1.count;
  for (int a = 0; a < nroles(m); ++a) {
    I8* v = tb.atom[a];
    // Source and target overlap with the target higher, so the copy runs from the end; a forward
    // copy would overwrite entries before they were moved.
    std::copy_backward(v + pos - 1, v + n, v + n + 1);
  }
  for (int k = 0; k < nvalues(m); ++k) std::copy_backward(tb.value[k] + pos - 1, tb.value[k] + n, tb.value[k] + n + 1);
}

void need_class(XMember& m) { qvx::need_class(x_classes(m)); }

}  // namespace

ClassRuns x_classes(const XMember& m) {
  // XMember holds its records by reference, so even a const member gives access to records that
  // can be written.
  return {m.s.c.name, m.s.i1.end, MAXXCLASSES, m.s.i1.nclass, m.s.i1.current, m.s.i2.mode};
}

// Names fill exactly 8 characters with no terminating zero, hence the explicit length. k counts
// from 1.
std::string x_class_name(const XMember& m, I8 k) { return std::string(m.s.c.name[k - 1], 8); }

namespace {

// Defaults of every record but the table and the PRINt selection.
void x_defaults(XMember& m) {
  for (I8 k = 0; k < MAXXCLASSES; ++k) {
    std::memcpy(m.s.c.name[k], "DEFAULT ", 8);
    m.s.r.force[k] = 5.0f;
    m.s.r.coef[0][k] = m.s.r.coef[1][k] = 1.0f;
    m.s.i1.end[k] = 0;
  }
  // Sets only the number, not the lists, so a caller that already has a table must allocate it
  // anew to keep the two in step.
  m.s.i1.slots = XSLOTS;
  m.s.i1.count = m.s.i1.current = m.s.i1.nclass = m.s.i1.coincident = 0;
  m.s.w = 0;
  m.s.i2.mode = 1;
}

// Re-sizes the table from `old` slots to `slots` (old 0: allocation only),
// keeping the stored restraints.
void x_alloc(XMember& m, I8 old, I8 slots) {
  BlockGrowth blocks[XMAXROLES + XMAXVALUES];
  const int nr = nroles(m), nb = nr + nvalues(m);
  // Integer lists for the roles come first, then the real lists. Three roles and two prompts make
  // 3 + 3 = 6 blocks, all announced in one call before the first allocation.
  for (int k = 0; k < nb; ++k) blocks[k].newn = k < nr ? integ4(slots) : ireal8(slots);
  grant_growth(std::span(blocks, static_cast<std::size_t>(nb)), "ALLHP");
  Lists fresh;
  for (int a = 0; a < nroles(m); ++a) fresh.atom[a] = allhp(integ4(slots));
  for (int v = 0; v < nvalues(m); ++v) fresh.value[v] = allhp(ireal8(slots));
  if (old != 0) {
    // Has to be read before install below replaces the pointers; otherwise the old lists could be
    // neither copied nor freed.
    Lists stale = current_lists(m);
    // Only the filled part is copied, and never more than the new lists can hold. Slots past the
    // count keep whatever the heap held.
    const auto n = static_cast<std::size_t>(std::min(m.s.i1.count, slots));
    for (int a = 0; a < nroles(m); ++a) std::copy_n(hp<I8>(stale.atom[a]), n, hp<I8>(fresh.atom[a]));
    for (int v = 0; v < nvalues(m); ++v) std::copy_n(hp<R8>(stale.value[v]), n, hp<R8>(fresh.value[v]));
    free_lists(m, stale, old);
  }
  install(m, fresh);
  m.s.i1.slots = slots;
}

}  // namespace

// The lists are allocated and installed together, so the first role's pointer answers for the
// whole table.
bool x_allocated(const XMember& m) { return m.s.i2.atom[0] != 0; }

void x_init(XMember& m) { x_defaults(m); }

namespace {

void x_ensure_table(XMember& m) {
  if (!x_allocated(m)) x_alloc(m, 0, m.s.i1.slots);
}

}  // namespace

XTable x_table(const XMember& m) {
  // Entries beyond the member's own lists stay null. The pointers go out of date once x_alloc
  // replaces the lists, so take a new XTable after any call that may resize.
  XTable tb{};
  for (int a = 0; a < nroles(m); ++a) tb.atom[a] = hp<I8>(m.s.i2.atom[a]);
  for (int v = 0; v < nvalues(m); ++v) tb.value[v] = hp<R8>(m.s.i2.value[v]);
  return tb;
}

void x_help(const XMember& m) {
  const std::string pad(10, ' ');
  for (std::string_view line : m.help) unitln(dispunit(), pad + std::string(line));
  for (std::string_view line : m.help_tail) unitln(dispunit(), pad + std::string(line));
}

void x_classification(XMember& m) {
  Name4 w;
  nexta4("Class name =", w);
  switch (pick_class(x_classes(m), w.view(), m.s.i1.count)) {
    case ClassPick::created:
      // A new class's run is empty and lies at the end of the table.
      m.s.i1.end[m.s.i1.nclass - 1] = m.s.i1.count;
      return;
    case ClassPick::selected:
      return;
    case ClassPick::full:
      dsperr(m.name, "Too many classes.");
      dsperr(m.name, m.recompile);
      wrndie(-5, m.reader, m.too_many);
      return;
  }
}

void x_force(XMember& m) {
  // Without a current class, k - 1 below would index in front of the arrays.
  need_class(m);
  const I8 k = m.s.i1.current;
  R8 v = m.s.r.force[k - 1];
  nextf("Force constant =", v);
  unitln(dispunit(), ffmt("(A,A,A,F8.3)", {m.force_text,
                                           std::string_view(x_class_name(m, k)), std::string_view(" to "), v}));
  // Stored as a 4-byte real, so the value may be rounded against the one just printed.
  m.s.r.force[k - 1] = static_cast<R4>(v);
}

// The new size must hold what is stored and be at least 1. With 120 restraints, 100 is refused and
// 120 accepted; a refusal leaves the table and the slot count as they were.
void x_slots(XMember& m) {
  I8 n = m.s.i1.slots;
  nexti("Number of slots =", n);
  // Restraints beyond the new size would be lost, yet still counted.
  if (n < std::max<I8>(m.s.i1.count, 1)) {
    dsperr(m.name, "NREStraints below the number of stored restraints or below 1; table kept.");
    return;
  }
  x_alloc(m, m.s.i1.slots, n);
  unitln(dispunit(), ffmt("(A,A,I8,A)", {m.name, std::string_view(": Allocating space for"), n,
                                         std::string_view("number of restraints.")}));
}

void x_reset(XMember& m) {
  Lists old = current_lists(m);
  // Must come before x_defaults, which overwrites the slot count. A table grown to 300 slots has
  // to be freed with 300, not with the default 200.
  free_lists(m, old, m.s.i1.slots);
  install(m, old);
  x_defaults(m);
  // An old size of 0 means nothing is copied or freed. The member ends with an empty table of
  // XSLOTS slots.
  x_alloc(m, 0, XSLOTS);
}

void x_assign(XMember& m, I8* work) {
  // Growing first guarantees the free slot that open_slot relies on. A full table of 200 becomes
  // 300, with its restraints kept.
  if (m.s.i1.count >= m.s.i1.slots) {
    dsperr(m.name, "Too many assignments.");
    dsperr(m.name, "Increasing NREStraints by 100.");
    x_alloc(m, m.s.i1.slots, m.s.i1.slots + XGROW);
  }
  need_class(m);
  I8 atoms[XMAXROLES] = {};
  bool found = true;
  for (char role : m.read) {
    const std::string more = std::string("More than 1 atom in SEL for atom ") + role + ". Using first";
    const I8 a = one_atom(work, m.name, more);
    if (a == 0) {
      dsperr(m.name, "Error with atom selection");
      // The loop goes on after a bad selection so that the rest of the statement is still read and
      // its words are not taken for new sub-statements.
      found = false;
    }
    atoms[role_index(m, role)] = a;
  }
  // These roles have no selection of their own in the input and share the atom of the first one
  // read.
  for (char role : m.copy) atoms[role_index(m, role)] = atoms[role_index(m, m.read[0])];
  R8 values[XMAXVALUES] = {};
  EntryNumbers numbers;
  for (std::size_t v = 0; v < m.value_prompts.size(); ++v) numbers.real(m.value_prompts[v], values[v]);
  // Nothing has been stored up to here, so a failed statement leaves the restraints and their
  // count unchanged.
  if (!found || numbers.failed()) return;

  const I8 pos = insert_position(x_classes(m), m.s.i1.count, 0);
  open_slot(m, pos);
  // Taken only now because the growth at the top may have replaced the lists.
  const XTable tb = x_table(m);
  for (int a = 0; a < nroles(m); ++a) tb.atom[a][pos - 1] = atoms[a];
  // The last list, the calculated value, has no prompt and so starts at 0.
  for (int v = 0; v < nvalues(m); ++v) tb.value[v][pos - 1] = values[v];
  // Raised last, since both insert_position and open_slot work with the count before the new
  // restraint.
  ++m.s.i1.count;
}

bool x_print_selection(XMember& m, R8& threshold) {
  Name4 w;
  nexta4("PRINT>", w);
  if (w.view() != "THRE") {
    dsperr(m.name, m.print_error);
    return false;
  }
  threshold = 0.0;
  nextf("THREshold =", threshold);
  if (threshold < 0.0) {
    dsperr(m.name, "Cutoff must be positive.");
    // A negative cut-off is reported and then used by its size: -0.5 acts as 0.5.
    threshold = -threshold;
  }
  // Any word other than CLASs selects every class, END included.
  nexta4("ALL OR CLASs>", w);
  bool all = true;
  char key[8] = {};
  if (w.view() == "CLAS") {
    Name4 n;
    nexta4(m.class_prompt, n);
    // Padded with blanks because the comparison below covers all 8 characters of a name.
    std::memset(key, ' ', 8);
    std::memcpy(key, n.c, 4);
    all = false;
  }
  // Each class whose name matches is selected, and flags from an earlier PRINt are overwritten for
  // all existing classes.
  for (I8 k = 0; k < m.s.i1.nclass; ++k) m.s.l.selected[k] = all || std::memcmp(m.s.c.name[k], key, 8) == 0;
  return true;
}

bool x_stale(const XMember& m, const XTable& tb, I8 t) {
  for (int a = 0; a < nroles(m); ++a)
    if (tb.atom[a][t] < 1 || tb.atom[a][t] > imtf.NATOM) return true;
  return false;
}

void x_report_stale(std::string_view routine, I8 n) {
  if (n == 0) return;
  outln(" %" + std::string(routine) + "-ERR: " + std::to_string(n) +
        " restraints name atoms that no longer exist and are left out");
}

void x_block(XMember& m, const std::function<bool(I8* work)>& own, const std::function<void(R8 threshold)>& print) {
  // At least one element even without atoms. The size is kept so that the release at the end
  // matches the allocation, even if NATOM changes in between.
  const I8 nwork = integ4(std::max<I8>(imtf.NATOM, 1));
  I8 work = allhp(nwork);
  // Runs before any word is read, so the sub-statements can rely on the table being there.
  x_ensure_table(m);
  run_block(m.prompt, [&] {
    R8 threshold = 0.0;
    if (wd4("HELP")) x_help(m);
    else if (own(hp<I8>(work))) return true;
    else if (wd4("CLAS")) x_classification(m);
    else if (wd4("FORC")) x_force(m);
    else if (wd4("RESE")) x_reset(m);
    else if (wd4("NRES")) x_slots(m);
    else if (wd4("ASSI")) x_assign(m, hp<I8>(work));
    else if (wd4("PRIN")) {
      if (x_print_selection(m, threshold)) print(threshold);
    } else return false;
    // True tells the loop that the word was handled; only an unknown word returns false.
    return true;
  });
  frehp(work, nwork);
}

void x_no_such_class() { outln(ffree({std::string_view("%FRUN-ERR: This class does not exist...")})); }

void x_atom_line(I8 i) {
  std::string_view w[4];
  atom_words(i, w);
  unitln(printunit(), ffmt("(9X,4(1X,A))", {w[0], w[1], w[2], w[3]}));
}

I8 x_violation_print(const XMember& m, const XPrintLayout& layout, R8 threshold,
                     const std::function<bool(const XTable& tb, I8 t, I8 k, XPrintRow& row)>& row) {
  using sv = std::string_view;
  const I8 unit = printunit();
  for (sv line : layout.heading) unitln(unit, line);
  I8 violations = 0, counted = 0;
  R8 sumsq = 0.0;
  if (x_allocated(m)) {
    const XTable tb = x_table(m);
    const std::string separator(static_cast<std::size_t>(layout.separator), '=');
    x_print_walk(m, tb, [&](I8 t, I8 k) {
      XPrintRow r;
      if (!row(tb, t, k, r)) return;
      ++counted;
      // Summed before the threshold test, so the RMS covers restraints that are not printed.
      // Deltas 0, 0.3 and 0.4 with threshold 0.35 give one violation and an RMS of about 0.289.
      sumsq += r.delta * r.delta;
      // A delta equal to the threshold is printed, so threshold 0 lists each counted restraint,
      // even those with delta 0.
      if (std::fabs(r.delta) < threshold) return;
      unitln(unit, separator);
      for (const XPrintRole& role : layout.roles) {
        unitln(unit, role.heading);
        x_atom_line(tb.atom[role.role][t]);
      }
      unitln(unit, ffmt("(2X,A,1X,F8.3,2X,A,1X,F8.3)", {sv("Calc: "), r.calc, sv("Obs: "), r.obs}));
      unitln(unit, ffmt("(2X,A,1X,F8.3,2X,A,1X,F8.3)", {sv("Error: "), r.err, sv("Delta: "), r.delta}));
      ++violations;
    });
  }
  declar_dp("RESULT", counted > 0 ? std::sqrt(sumsq / static_cast<R8>(counted)) : 0.0);
  declar_dp("VIOLATIONS", static_cast<R8>(violations));
  return violations;
}

namespace {

// " %<routine>-ERR: <n> restraints have coincident atoms and are left out",
// when n differs from the count last reported for the member (RESEt forgets
// it): an evaluation repeated thousands of times in a minimisation tells it
// once.
void x_report_coincident(XMember& m, std::string_view routine, I8 n) {
  if (n == m.s.i1.coincident) return;
  // A count of 0 is stored as well, so trouble that goes away and returns is told again: counts 2,
  // 2, 0, 2 print on the first and the last.
  m.s.i1.coincident = n;
  if (n == 0) return;
  outln(" %" + std::string(routine) + "-ERR: " + std::to_string(n) +
        " restraints have coincident atoms and are left out");
}

}  // namespace

void x_energy_walk(XMember& m, std::string_view routine,
                   const std::function<bool(const XTable& tb, I8 t, I8 k)>& visit) {
  I8 stale = 0, coincident = 0;
  if (m.s.i1.count > 0 && x_allocated(m)) {
    const XTable tb = x_table(m);
    const ClassRuns runs = x_classes(m);
    I8 k = 1;
    for (I8 t = 0; t < m.s.i1.count; ++t) {
      // Table positions count from 1 while t counts from 0. The class found last is passed along
      // as the walk moves through the table.
      k = class_of(runs, t + 1, k);
      // Tested before visit, because the members look up positions by these atom numbers.
      if (x_stale(m, tb, t)) ++stale;
      else if (!visit(tb, t, k)) ++coincident;
    }
  }
  // Stale atoms are reported at each evaluation that finds them, unlike coincident ones, which are
  // told only when their number changes.
  x_report_stale(routine, stale);
  x_report_coincident(m, routine, coincident);
}

void x_class_line(const XMember& m, I8 k) { unitln(printunit(), "Class " + x_class_name(m, k)); }

void x_print_walk(const XMember& m, const XTable& tb, const std::function<void(I8 t, I8 k)>& visit) {
  const ClassRuns runs = x_classes(m);
  // The walk starts with k = 1 and sees no change on entering class 1, so its line has to be
  // printed here.
  if (m.s.l.selected[0]) x_class_line(m, 1);
  I8 k = 1;
  for (I8 t = 0; t < m.s.i1.count; ++t) {
    const I8 cls = class_of(runs, t + 1, k);
    // Comes before the stale test, so a class gets its line even when its restraints are all left
    // out.
    if (cls != k && m.s.l.selected[cls - 1]) x_class_line(m, cls);
    k = cls;
    if (m.s.l.selected[k - 1] && !x_stale(m, tb, t)) visit(t, k);
  }
}

}  // namespace qvx
