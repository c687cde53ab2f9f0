/*
 * Collects the options of WRITe REFLection and writes the chosen reflections to a file in one of
 * two forms. xwrit gathers a file name, a selection, and either object names or STAR items, and
 * opens the file only after the whole block is read. The ordinary form goes through write_file,
 * which puts the count, the Friedel setting, declarations and groups ahead of the records that
 * depend on them; STAR items go through write_star to xwrstar. Object numbers in the lists count
 * from 1, reflection positions from 0, and an empty selection means all reflections.
 */
#include "engine/xray/reflections/refl_write.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/groups.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/reflections/refl_star.hpp"
#include "engine/xray/reflections/xdo_stmt.hpp"

namespace qvx {

namespace {

constexpr R8 RADIAN = 57.295779513082195;
constexpr std::size_t LINE = 80;
constexpr std::size_t CONTINUATION = 18;

// Larger values would outgrow the 10-column layout with three decimals: 99999.5 is written as
// 99999.500, but 250000 goes to the 16-column exponent form.
bool wide(R8 v) { return std::abs(v) > 100000.0; }

// One item of a record: " NAME=" and the value in its layout; empty for an
// object whose type word has no values.
std::string item(I8 j, I8 i) {
  // Here j counts from 0, one less than the object number in the callers' lists.
  const I8 p = ixcryst.obj_heap[j];
  std::string s = " " + std::string(cxcryst.obj_name[j].trimmed()) + "=";
  const Word4& type = cxcryst.obj_type[j];
  if (type.is("COMP")) {
    R8 a = 0.0, phi = 0.0;
    xphase(hp<C8>(p)[i], a, phi);
    phi *= RADIAN;
    // One wide number switches both, so amplitude and phase share a layout.
    return s + (wide(a) || wide(phi) ? fE(a, 16, 6) + fE(phi, 16, 6) : fF(a, 10, 3) + fF(phi, 10, 3));
  }
  if (type.is("REAL")) {
    const R8 v = hp<R8>(p)[i];
    return s + (wide(v) ? fE(v, 16, 6) : fF(v, 10, 3));
  }
  if (type.is("INTE")) return s + fI(hp<I8>(p)[i], 10);
  return {};
}

// Items go on while they end by column 80, then on continuation lines that
// begin with 18 blanks; no item is split.
void write_record(I8 unit, const std::vector<I8>& objects, I8 i) {
  std::string line = " INDE " + fI(hp<I8>(ixcryst.refl_h_heap)[i], 5) + fI(hp<I8>(ixcryst.refl_k_heap)[i], 5) +
                     fI(hp<I8>(ixcryst.refl_l_heap)[i], 5);
  for (I8 j : objects) {
    const std::string s = item(j - 1, i);
    if (s.empty()) continue;
    // The index part takes 21 columns. With items of 16 columns, such as " FOBS=" and a 10-column
    // number, three end at column 69; the fourth would reach 85, so it starts a continuation line
    // and ends at column 34.
    if (line.size() + s.size() > LINE) {
      unitln(unit, line);
      line.assign(CONTINUATION, ' ');
    }
    line += s;
  }
  unitln(unit, line);
}

// Every group with a member in the list, whole; a member left out is an error.
void write_groups(I8 unit, const std::vector<I8>& objects) {
  const GroupList g = xglist();
  const auto listed = [&](I8 j) { return std::find(objects.begin(), objects.end(), j) != objects.end(); };
  for (I8 n = 1; n <= g.count; ++n) {
    // The members of all groups lie in one array, with end[n - 1] and end[n] bounding group n:
    // ends 0, 2, 5 give group 2 the positions 2 to 4.
    const auto first = g.members.begin() + g.end[n - 1], last = g.members.begin() + g.end[n];
    // This also skips an empty group, so reading *first below is valid.
    if (std::none_of(first, last, listed)) continue;
    unitln(unit, " GROUp  TYPE=" + std::string(cxcryst.obj_group_type[*first - 1].view()));
    for (auto m = first; m != last; ++m) {
      if (listed(*m)) {
        unitln(unit, "     OBJEct=" + std::string(cxcryst.obj_name[*m - 1].view()));
        continue;
      }
      outln(" %XWRITE-ERR: must write whole group for object " + std::string(cxcryst.obj_name[*m - 1].view()));
      wrndie(-5, "XWRITE", "specify all objects of group.");
    }
    unitln(unit, " END");
  }
}

// selected: one flag per reflection in use, or empty for all of them.
void write_file(const std::string& name, const std::vector<I8>& objects, const std::vector<I8>& selected) {
  I8 unit = 0, err = 0;
  assfil(name, unit, "WRITE", "FORMATTED", err);
  if (err != 0) return;
  const auto chosen = [&](I8 i) { return selected.empty() || selected[static_cast<std::size_t>(i)] != 0; };
  I8 count = 0;
  // Counted ahead because the total stands at the top of the file, where xray_reflection takes
  // NREF as its first word and makes room before the records are read.
  for (I8 i = 0; i < ixcryst.refl_count; ++i) count += chosen(i) ? 1 : 0;
  unitln(unit, " NREFlection=" + fI(count, 10));
  unitln(unit, lxcryst.hermitian ? " ANOMalous=FALSe { equiv. to HERMitian=TRUE}"
                                 : " ANOMalous=TRUE { equiv. to HERMitian=FALSe}");
  // Declarations come before the groups, which refer to the objects by name.
  for (I8 j : objects)
    unitln(unit, " DECLare NAME=" + std::string(cxcryst.obj_name[j - 1].view()) + "   DOMAin=RECIprocal   TYPE=" +
                     std::string(cxcryst.obj_type[j - 1].view()) + " END");
  write_groups(unit, objects);
  for (I8 i = 0; i < ixcryst.refl_count; ++i)
    if (chosen(i)) write_record(unit, objects, i);
  vclose(unit, "KEEP", err);
}

// With nothing selected the file is still opened and closed, but xwrstar writes no line to it.
void write_star(const std::string& name, const std::vector<StarItem>& items, const std::vector<I8>& selected) {
  I8 unit = 0, err = 0;
  assfil(name, unit, "WRITE", "FORMATTED", err);
  if (err != 0) return;
  xwrstar(unit, items, selected);
  vclose(unit, "KEEP", err);
}

// An object word: allocated objects join the list.
void add_object(I8 j, std::vector<I8>& objects) {
  if (ixcryst.obj_heap[j - 1] == 0) {
    outln(" %XRWRIT-ERR: reciprocal space object " + std::string(curwd()) + " undefined.");
    return wrndie(-5, "XRWRIT", " object undefined.");
  }
  // Repeats are not looked for; only the total is limited. With three objects in the database, a
  // fourth name is refused even if it repeats an earlier one.
  if (static_cast<I8>(objects.size()) >= ixcryst.obj_count)
    return wrndie(-5, "XRWRIT", "Exceeded number of objects to be written.");
  objects.push_back(j);
}

}  // namespace

void xwrit() {
  std::string name = "OUTPUT";
  std::vector<I8> objects, selected;
  std::vector<StarItem> star;
  pusend("WRITE>");
  while (!lcomnd.done) {
    nextwd("WRITE>");
    bool used = false;
    miscom("WRITE>", used);
    if (used) continue;
    if (wd4("HELP")) {
      qvxhelp("qvx-xray-write-reflection");
    } else if (wd4("OUTP")) {
      nextfi("OUTPut=", name);
    } else if (wd4("SELE")) {
      // Sized for the present reflections and zeroed, so a second SELEct replaces the first.
      // Without one the vector stays empty, which the writers read as all.
      selected.assign(static_cast<std::size_t>(ixcryst.refl_count), 0);
      xfsele(selected.data());
    } else if (wd4("STAR")) {
      // An incomplete sub-block adds nothing to star, and so does not by itself choose the STAR
      // form below.
      xwrstarp(star);
    } else if (const I8 j = find_object(curwd()); j != 0) {
      // Object names are tried after the keywords, so a word that matches both is taken as the
      // keyword.
      add_object(j, objects);
    } else {
      chkend("WRITE>", lcomnd.done);
    }
  }
  // The flag is shared; left set, it would also end a calling loop that tests it.
  lcomnd.done = false;
  if (!star.empty()) {
    // Refused before a file is opened, so nothing is written.
    if (!objects.empty()) return wrndie(-5, "XRWRIT", "STAR and non-STAR output cannot be mixed.");
    return write_star(name, star, selected);
  }
  if (objects.empty())
    for (I8 j = 1; j <= ixcryst.obj_count; ++j)
      if (ixcryst.obj_heap[j - 1] != 0) objects.push_back(j);
  // With no allocated object the list is still empty here, and no file is made.
  if (!objects.empty()) write_file(name, objects, selected);
}

}  // namespace qvx
