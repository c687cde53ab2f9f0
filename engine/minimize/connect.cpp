// The CONNectivity statement: the covalently connected sets of the selected
// atoms, joined by bonds between selected atoms only.
#include <algorithm>
#include <string>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/minimize/analysis.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// More partners than this are reported; they are all used when the run goes on.
constexpr I8 IATBMX = 12;

// Heap work arrays of one statement, freed in reverse order.
class Work {
 public:
  I8* ints(I8 n) { return hp<I8>(take(integ4(std::max<I8>(n, 1)))); }
  R8* reals(I8 n) { return hp<R8>(take(ireal8(std::max<I8>(n, 1)))); }
  ~Work() {
    for (int k = count_ - 1; k >= 0; --k) frehp(ptr_[k], size_[k]);
  }

 private:
  I8 take(I8 size) {
    ptr_[count_] = allhp(size);
    size_[count_] = size;
    return ptr_[count_++];
  }
  I8 ptr_[8] = {};
  I8 size_[8] = {};
  int count_ = 0;
};

struct Options {
  bool print = false;
  std::string setid, nset;  // property names, empty when not given
};

// Partner lists of every atom in bond order: atom i's partners are
// partner[start[i-1] .. start[i]-1] (start has NATOM+1 entries).
void partners(I8* start, I8* partner) {
  const I8 natom = imtf.NATOM;
  const I8 nbond = imtf.NBOND;
  std::fill(start, start + natom + 1, I8{0});
  for (I8 b = 1; b <= nbond; ++b) {
    for (const I8 a : {imtf.BOND1[b], imtf.BOND2[b]})
      if (++start[a] == IATBMX + 1) wrndie(-1, "<CONNEC>", "IATBMX exceeded");
  }
  // Counts become row ends; filling backwards moves each to its row's beginning.
  for (I8 a = 1; a <= natom; ++a) start[a] += start[a - 1];
  for (I8 b = nbond; b >= 1; --b) {
    const I8 i = imtf.BOND1[b], j = imtf.BOND2[b];
    partner[--start[j]] = i;
    partner[--start[i]] = j;
  }
  // start[a] is the beginning of atom a's row: shift by one atom.
  for (I8 a = 0; a < natom; ++a) start[a] = start[a + 1];
  start[natom] = 2 * nbond;
}

// Set numbers 1, 2, ... in order of the sets' lowest atoms; -1 outside the
// selection. Returns the number of sets.
I8 number_sets(const I8* start, const I8* partner, const I8* selected, I8* set, I8* stack) {
  const I8 natom = imtf.NATOM;
  std::fill(set, set + natom, I8{-1});
  I8 nsets = 0;
  for (I8 a = 1; a <= natom; ++a) {
    if (selected[a - 1] != 1 || set[a - 1] != -1) continue;
    ++nsets;
    I8 top = 0;
    stack[top++] = a;
    set[a - 1] = nsets;
    while (top > 0) {
      const I8 i = stack[--top];
      for (I8 p = start[i - 1]; p < start[i]; ++p) {
        const I8 j = partner[p];
        if (selected[j - 1] != 1 || set[j - 1] == nsets) continue;
        if (set[j - 1] != -1) {
          wrndie(0, "<CONNE2>", "check algorithm");
          continue;
        }
        set[j - 1] = nsets;
        stack[top++] = j;
      }
    }
  }
  return nsets;
}

// The atoms of each set in ascending order; end: nsets + 1 entries, order: NATOM.
void list_sets(const I8* set, I8 nsets, I8* end, I8* order) {
  const I8 natom = imtf.NATOM;
  std::fill(end, end + nsets + 1, I8{0});
  for (I8 a = 0; a < natom; ++a)
    if (set[a] > 0) ++end[set[a]];
  for (I8 k = 1, first = 0; k <= nsets; ++k) std::swap(first, end[k]), first += end[k];
  // end[k] is set k's beginning; appending moves it to its end, which is set k+1's beginning.
  for (I8 a = 1; a <= natom; ++a)
    if (set[a - 1] > 0) order[end[set[a - 1]]++] = a;
  for (I8 k = 1; k <= nsets; ++k) {
    outln("");
    outln(" CONNECt: list of all atoms in set " + fI(k, 6));
    for (I8 p = end[k - 1]; p < end[k]; ++p) {
      const I8 i = order[p];
      std::string line(14, ' ');
      line.append("(").append(cmtf.SEGID[i].view()).append(" ").append(cmtf.RESID[i].view()).append(" ");
      line.append(cmtf.RESNAME[i].view()).append(" ").append(cmtf.NAME[i].view()).append(")");
      outln(line);
    }
  }
}

void store_sets(const Options& o, const I8* set, I8 nsets, I8* count, R8* number, R8* size) {
  const I8 natom = imtf.NATOM;
  std::fill(count, count + nsets + 1, I8{0});
  for (I8 a = 0; a < natom; ++a)
    if (set[a] > 0) ++count[set[a]];
  for (I8 a = 0; a < natom; ++a) {
    number[a] = set[a] > 0 ? static_cast<R8>(set[a]) : 0.0;
    size[a] = set[a] > 0 ? static_cast<R8>(count[set[a]]) : 0.0;
  }
  if (!o.setid.empty()) cpatpr(o.setid, number);
  if (!o.nset.empty()) cpatpr(o.nset, size);
}

void read_block(Options& o, I8* selected) {
  constexpr std::string_view P = "CONNECT>";
  run_bare_block(P, [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-connectivity");
    } else if (wd4("SELE")) {
      I8 count = 0;
      selcta(selected, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    } else if (wd4("PRIN")) {
      nextlo("PRINT=", o.print);
    } else if (wdis("SETIDTO")) {
      nextst("SETIDTO=", o.setid, VARMAX);
    } else if (wdis("NSETTO")) {
      nextst("NSETTO=", o.nset, VARMAX);
    } else {
      return false;
    }
    return true;
  });
}

void conne2(I8* start, I8* partner, I8* selected, I8* set, I8* stack, I8* scratch, R8* number, R8* size) {
  Options o;
  read_block(o, selected);
  partners(start, partner);
  const I8 nsets = number_sets(start, partner, selected, set, stack);
  if (wrn_above(4)) outln(" CONNECt: selected atoms form " + fI(nsets, 6) + " covalently disconnected set(s)");
  declar_dp("MSET", static_cast<R8>(nsets));
  if (o.print) list_sets(set, nsets, scratch, stack);
  if (!o.setid.empty() || !o.nset.empty()) store_sets(o, set, nsets, scratch, number, size);
}

}  // namespace

void connec() {
  const I8 natom = imtf.NATOM;
  Work w;
  I8* start = w.ints(natom + 1);
  I8* partner = w.ints(2 * imtf.NBOND);
  I8* selected = w.ints(natom);
  std::fill(selected, selected + natom, I8{1});
  I8* set = w.ints(natom);
  I8* stack = w.ints(natom);
  I8* scratch = w.ints(natom + 1);
  R8* number = w.reals(natom);
  R8* size = w.reals(natom);
  conne2(start, partner, selected, set, stack, scratch, number, size);
}

}  // namespace qvx
