// Walks over the rings of equivalent atoms, the group swap in the restraints'
// atom lists, and the energy check that decides whether a swap stays.
#include <vector>

#include "engine/noe/energy.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro.hpp"

namespace qvx {

namespace {

I8 successor(const I8* equivalent, I8 atom) { return equivalent[atom - 1]; }

// The members of the group whose representative is list[0], in walking
// order; returns their number. Successors fall strictly along the walk, so
// it ends and visits each member once.
I8 members(I8* list, const I8* equivalent) {
  I8 n = 1;
  I8 x = list[0];
  bool more = false;
  for (nexthy(x, equivalent, more); more; nexthy(x, equivalent, more)) list[n++] = x;
  return n;
}

void swap_entries(std::span<I8> atoms, const I8* list1, const I8* list2, I8 n) {
  for (I8& a : atoms)
    for (I8 m = 0; m < n; ++m) {
      if (a == list1[m]) {
        a = list2[m];
        break;
      }
      if (a == list2[m]) {
        a = list1[m];
        break;
      }
    }
}

}  // namespace

void nexthy(I8& atom, const I8* equivalent, bool& more) {
  atom = successor(equivalent, atom);
  // An atom outside the equivalence system ends the walk where it is.
  more = atom > 0 && successor(equivalent, atom) < atom;
}

bool frstel(I8 atom, const I8* equivalent) {
  const I8 s = successor(equivalent, atom);
  return s >= atom && s > 0;
}

void qirfli(I8* list1, I8* list2, std::span<I8> i_atoms, std::span<I8> j_atoms, const I8* equivalent) {
  const I8 n1 = members(list1, equivalent);
  const I8 n2 = members(list2, equivalent);
  if (n1 != n2) return;
  swap_entries(i_atoms, list1, list2, n1);
  swap_entries(j_atoms, list1, list2, n1);
}

R8 qiro_noe_energy() {
  if (inoe.noenum == 0) return 0.0;
  // The term advances the averages it reads; here it reads copies.
  NoeTable t = noe_table();
  const auto count = static_cast<std::size_t>(t.count);
  std::vector<R8> time(t.noetav, t.noetav + count), running(t.noerav, t.noerav + count);
  std::vector<I8> steps(t.noenav, t.noenav + count);
  t.noetav = time.data();
  t.noerav = running.data();
  t.noenav = steps.data();
  const auto work = static_cast<std::size_t>(noe_work_size(t));
  std::vector<R8> wx(work), wy(work), wz(work);
  R8 e = 0.0;
  enoe2(e, "NOAN", 0, wx.data(), wy.data(), wz.data(), t);
  return e;
}

}  // namespace qvx
