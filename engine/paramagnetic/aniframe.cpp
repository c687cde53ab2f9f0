// The anisotropy restraint frame: classes, the table on the heap and the
// common sub-statements.
#include "engine/paramagnetic/aniframe.hpp"

#include <algorithm>
#include <cstring>

#include "engine/core/entry_numbers.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/nmr/assign.hpp"
#include "engine/paramagnetic/xfamily.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// One entry of more per role, so its length sets how many atom lists the table has; it must not
// exceed ANIMAXROLES.
int nroles(const AniMember& m) { return static_cast<int>(m.more.size()); }

// The table's heap lists, with their words for n slots.
struct List {
  // Points at the heap pointer held in the member's AniRecords, so storing through it changes the
  // record itself.
  I8* ptr;
  I8 per_slot;  // 8-byte words per restraint
};

// Gathers the member's lists so that allocation, copying, shifting and release handle the same
// set. With six roles and partitions that makes 6 + 1 + 3 = 10 entries, the full room of out.
int lists(const AniMember& m, List (&out)[ANIMAXROLES + 4]) {
  int n = 0;
  for (int a = 0; a < nroles(m); ++a) out[n++] = {&m.s.atom[a], 1};
  if (m.partitions) out[n++] = {&m.s.part, 1};
  for (int r = 0; r < 3; ++r) out[n++] = {&m.s.real[r], m.width};
  return n;
}

// Integers and 8-byte reals take one heap word each.
I8 words(const List& l, I8 slots) { return integ4(words_for(slots, l.per_slot)); }

// Makes a gap at the 1-based position pos by moving the later restraints up one place. It needs
// count below slots, and count not yet raised. With width 1, count 5 and pos 3, words 2 to 4 move
// to 3 to 5, and word 2 keeps its old content until ani_assign overwrites it.
void open_slot(const AniMember& m, I8 pos) {
  List l[ANIMAXROLES + 4];
  const int n = lists(m, l);
  for (int k = 0; k < n; ++k) {
    I8* v = hp<I8>(*l[k].ptr);
    const I8 w = l[k].per_slot;
    // Source and target overlap, so the copy runs from the end; a forward copy would overwrite
    // words not yet moved.
    std::copy_backward(v + (pos - 1) * w, v + m.s.count * w, v + (m.s.count + 1) * w);
  }
}

// One atom number outside 1..NATOM is enough to leave the whole restraint out of both walks.
bool stale(const AniMember& m, const AniTable& tb, I8 t) {
  for (int a = 0; a < nroles(m); ++a)
    if (tb.atom[a][t] < 1 || tb.atom[a][t] > imtf.NATOM) return true;
  return false;
}

}  // namespace

ClassRuns ani_classes(const AniMember& m) {
  return {m.s.names, m.s.end, MAXANICLASSES, m.s.nclass, m.s.current, m.s.mode};
}

std::string ani_class_name(const AniMember& m, I8 k) { return std::string(m.s.names[k - 1], 8); }

// The slot count is overwritten here, so a table still on the heap must be freed first: ani_free
// works out the block sizes from it.
void ani_defaults(AniMember& m) {
  for (I8 k = 0; k < MAXANICLASSES; ++k) {
    std::memcpy(m.s.names[k], "DEFAULT ", 8);
    m.s.end[k] = 0;
  }
  m.s.slots = m.default_slots;
  m.s.count = m.s.current = m.s.nclass = 0;
  m.s.mode = 1;
}

// The first atom list stands for the whole table, since the lists are allocated and zeroed
// together.
bool ani_allocated(const AniMember& m) { return m.s.atom[0] != 0; }

void ani_alloc(AniMember& m) {
  if (ani_allocated(m)) return;
  List l[ANIMAXROLES + 4];
  const int n = lists(m, l);
  for (int k = 0; k < n; ++k) *l[k].ptr = allhp(words(l[k], m.s.slots));
}

void ani_free(AniMember& m) {
  List l[ANIMAXROLES + 4];
  const int n = lists(m, l);
  for (int k = 0; k < n; ++k) {
    if (*l[k].ptr != 0) frehp(*l[k].ptr, words(l[k], m.s.slots));
    *l[k].ptr = 0;
  }
}

// The pointers hold until the table is replaced, so take them again after ani_slots or ani_free.
AniTable ani_table(const AniMember& m) {
  AniTable tb{};
  for (int a = 0; a < nroles(m); ++a) tb.atom[a] = hp<I8>(m.s.atom[a]);
  if (m.partitions) tb.part = hp<I8>(m.s.part);
  for (int r = 0; r < 3; ++r) tb.real[r] = hp<R8>(m.s.real[r]);
  return tb;
}

void ani_classification(AniMember& m) {
  Name4 w;
  nexta4("class name =", w);
  if (pick_class(ani_classes(m), w.view(), m.s.count) != ClassPick::full) return;
  dsperr(m.name, "Too many classes.");
  dsperr(m.name, m.recompile);
  wrndie(-5, m.reader, m.too_many);
}

// With 7 restraints stored, 6 slots are refused and 7 accepted; with none stored, 1 is the
// smallest size.
bool ani_slots(AniMember& m, std::string_view prompt) {
  I8 n = m.s.slots;
  nexti(prompt, n);
  // Restraints beyond the new size would be lost, yet still counted.
  if (n < std::max<I8>(m.s.count, 1)) {
    dsperr(m.name, "NREStraints below the number of stored restraints or below 1; table kept.");
    return false;
  }
  List l[ANIMAXROLES + 4];
  const int nl = lists(m, l);
  I8 fresh[ANIMAXROLES + 4] = {};
  BlockGrowth blocks[ANIMAXROLES + 4];
  for (int k = 0; k < nl; ++k) blocks[k].newn = words(l[k], n);
  // The request covers complete new lists, not just the increase, because old and new lists exist
  // side by side during the copy.
  grant_growth(std::span(blocks, static_cast<std::size_t>(nl)), "ALLHP");
  for (int k = 0; k < nl; ++k) {
    fresh[k] = allhp(words(l[k], n));
    if (*l[k].ptr != 0) std::copy_n(hp<I8>(*l[k].ptr), m.s.count * l[k].per_slot, hp<I8>(fresh[k]));
  }
  // Releasing needs the old slot count and zeroes the pointers, so it comes after the copy and
  // before the pointers and m.s.slots take their new values.
  ani_free(m);
  for (int k = 0; k < nl; ++k) *l[k].ptr = fresh[k];
  m.s.slots = n;
  return true;
}

// Reads the whole statement before it touches the table. A full table or a failed selection is
// reported at once, but the remaining selections and numbers are still read, so that input stays
// in step.
void ani_assign(AniMember& m, I8* work) {
  const bool room = m.s.count < m.s.slots;
  if (!room) {
    dsperr(m.name, "Too many assignments.");
    dsperr(m.name, "Increase NREStraints and run again.");
    wrndie(-1, m.full_routine, m.full_text);
  }
  need_class(ani_classes(m));
  I8 atoms[ANIMAXROLES] = {};
  bool found = true;
  for (int a = 0; a < nroles(m); ++a) {
    atoms[a] = one_atom(work, m.name, m.more[static_cast<std::size_t>(a)]);
    if (atoms[a] == 0) {
      dsperr(m.name, "Error with atom selection");
      found = false;
    }
  }
  R8 values[4] = {};
  EntryNumbers numbers;
  for (std::size_t v = 0; v < m.value_prompts.size(); ++v) numbers.real(m.value_prompts[v], values[v]);
  // A full table keeps what it holds when a returned fatal error lets the run go on.
  if (!room || !found || numbers.failed()) return;

  const I8 pos = insert_position(ani_classes(m), m.s.count, 0);
  open_slot(m, pos);
  // The count rises after open_slot, which shifts by the old count.
  ++m.s.count;
  const AniTable tb = ani_table(m);
  const I8 t = pos - 1;
  for (int a = 0; a < nroles(m); ++a) tb.atom[a][t] = atoms[a];
  if (m.partitions) tb.part[t] = -1;
  // The gap still holds the words of the restraint that was moved up. Without this, entries that
  // value_slots does not name would keep that restraint's numbers.
  for (int r = 0; r < 3; ++r) std::fill_n(tb.real[r] + t * m.width, m.width, 0.0);
  for (std::size_t v = 0; v < m.value_slots.size(); ++v)
    tb.real[m.value_slots[v].list][t * m.width + m.value_slots[v].entry] = values[v];
}

bool ani_print_selection(AniMember& m, R8& threshold) {
  Name4 w;
  nexta4("PRINt>", w);
  if (w.view() != "THRE") {
    dsperr(m.print_name, "print expects THREshold parameter.");
    return false;
  }
  threshold = 0.0;
  nextf("THREshold =", threshold);
  // A negative cut-off is reported but still used, without its sign: -0.5 becomes 0.5.
  if (threshold < 0.0) {
    dsperr(m.print_name, "cutoff must be positive.");
    threshold = -threshold;
  }
  nexta4("ALL or CLASs>", w);
  const bool by_name = w.view() == "CLAS";
  if (m.strict_class_word && !by_name && w.view().substr(0, 3) != "ALL")
    dsperr(m.print_name, "not understood.  Printing all classes");
  char key[8] = {};
  if (by_name) {
    Name4 n;
    nexta4("class name =", n);
    // The four characters read are padded to the stored width of 8, so a match needs blanks in the
    // last four bytes of the class name.
    std::memset(key, ' ', 8);
    std::memcpy(key, n.c, 4);
  }
  for (I8 k = 0; k < m.s.nclass; ++k) m.s.selected[k] = !by_name || std::memcmp(m.s.names[k], key, 8) == 0;
  return true;
}

void ani_energy_walk(const AniMember& m, std::string_view routine,
                     const std::function<void(const AniTable& tb, I8 t, I8 k)>& visit) {
  I8 left_out = 0;
  if (m.s.count > 0 && ani_allocated(m)) {
    const AniTable tb = ani_table(m);
    const ClassRuns runs = ani_classes(m);
    I8 k = 1;
    for (I8 t = 0; t < m.s.count; ++t) {
      // t counts from 0 but class_of takes restraint numbers from 1. The class found last is
      // passed back in, as restraints lie in class order.
      k = class_of(runs, t + 1, k);
      if (stale(m, tb, t)) ++left_out;
      else visit(tb, t, k);
    }
  }
  x_report_stale(routine, left_out);
}

void ani_print_walk(const AniMember& m, const std::function<void(const AniTable& tb, I8 t, I8 k)>& visit) {
  const I8 unit = printunit();
  auto line = [&](I8 k) {
    if (m.s.selected[k - 1]) unitln(unit, "class " + ani_class_name(m, k));
  };
  if (m.s.nclass > 0) line(1);
  if (!ani_allocated(m)) return;
  const AniTable tb = ani_table(m);
  const ClassRuns runs = ani_classes(m);
  I8 k = 1;
  for (I8 t = 0; t < m.s.count; ++t) {
    // If the walk goes from class 1 straight to a restraint of class 3, the loop below handles 2
    // and 3. Empty classes after the last restraint's class are not reached.
    const I8 cls = class_of(runs, t + 1, k);
    // Empty classes passed over get their line too.
    for (I8 c = k + 1; c <= cls; ++c) line(c);
    k = cls;
    if (m.s.selected[k - 1] && !stale(m, tb, t)) visit(tb, t, k);
  }
}

std::string ani_atom_words(I8 i) {
  std::string_view w[4];
  atom_words(i, w);
  return ffmt("(4(1X,A4))", {w[0], w[1], w[2], w[3]});
}

}  // namespace qvx
