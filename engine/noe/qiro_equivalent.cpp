// Groups of equivalent atoms: the "EQUIvalent>" block, the grouping of a
// selection (`newgrp`) and of the hydrogens on each centre atom (`allgrp`).
#include <algorithm>
#include <string_view>
#include <vector>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/help.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/noe/qiro.hpp"
#include "engine/structure/lookup.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr std::string_view P = "EQUIvalent>";
constexpr I8 PARTNERS = 4;  // width of the partner table

// The ascending atoms of list[0..n) become one ring; without force a list
// holding a member of a larger group is refused whole.
void group_list(const I8* list, I8 n, bool force, I8* eq) {
  if (n == 0) return;
  for (I8 k = 0; k < n; ++k) {
    const I8 x = eq[list[k] - 1];
    if (eq[x - 1] == x) continue;
    if (!force) return;
    eq[x - 1] = x;  // x leaves its old group; the others keep their successors
  }
  eq[list[0] - 1] = list[n - 1];
  for (I8 j = 1; j < n; ++j) eq[list[j] - 1] = list[j - 1];
}

// Members of the equivalence system bonded to each atom, at most four kept.
void partner_table(const I8* eq, I8* count, I8* table) {
  const I8 natom = std::max<I8>(imtf.NATOM, 0);
  std::fill_n(count, natom, I8{0});
  const auto add = [&](I8 centre, I8 partner) {
    if (eq[partner - 1] <= 0 || count[centre - 1] >= PARTNERS) return;
    table[(centre - 1) * PARTNERS + count[centre - 1]++] = partner;
  };
  for (I8 b = 1; b <= imtf.NBOND; ++b) {
    const I8 i = imtf.BOND1[b], j = imtf.BOND2[b];
    if (i <= 0 || j <= 0 || i > natom || j > natom) continue;
    add(i, j);
    add(j, i);
  }
}

void initialise(I8* eq) {
  for (I8 a = 1; a <= imtf.NATOM; ++a) eq[a - 1] = hydrog(a) ? a : 0;
}

void select_group(I8* eq, I8* flags, I8* list) {
  std::fill_n(flags, std::max<I8>(imtf.NATOM, 0), I8{0});
  I8 count = 0;
  selcta(flags, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  newgrp(flags, count, true, eq, list);
}

}  // namespace

void newgrp(I8* flags, I8 count, bool force, I8* eq, I8* list) {
  (void)count;
  I8 n = 0;
  for (I8 a = 1; a <= imtf.NATOM; ++a) {
    if (flags[a - 1] != 0 && eq[a - 1] <= 0) flags[a - 1] = 0;
    if (flags[a - 1] != 0) list[n++] = a;
  }
  group_list(list, n, force, eq);
}

void allgrp(I8 minimum, bool force, I8* eq, I8* count, I8* table) {
  partner_table(eq, count, table);
  for (I8 c = 1; c <= imtf.NATOM; ++c) {
    const I8 n = count[c - 1];
    if (eq[c - 1] != 0 || n == 0) continue;
    I8* partners = table + (c - 1) * PARTNERS;
    std::sort(partners, partners + n);
    if (n >= minimum) {
      I8 kept[PARTNERS], m = 0;
      for (I8 k = 0; k < n; ++k)
        if (eq[partners[k] - 1] > 0) kept[m++] = partners[k];
      group_list(kept, m, force, eq);
      continue;
    }
    for (I8 k = 0; k < n; ++k)
      if (eq[partners[k] - 1] > 0) group_list(partners + k, 1, force, eq);
  }
}

void eqvgrp(I8* eq) {
  const I8 n = std::max<I8>(imtf.NATOM, 1);
  std::vector<I8> flags(static_cast<std::size_t>(n)), list(static_cast<std::size_t>(n));
  std::vector<I8> count(static_cast<std::size_t>(n)), table(static_cast<std::size_t>(PARTNERS * n));
  run_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-qiro-equivalent");
    else if (wd4("METH")) allgrp(3, false, eq, count.data(), table.data());
    else if (wd4("1-2")) allgrp(2, false, eq, count.data(), table.data());
    else if (wd4("NONE") || wd4("INIT")) initialise(eq);
    else if (wd4("SELE")) select_group(eq, flags.data(), list.data());
    else return false;
    return true;
  });
}

}  // namespace qvx
