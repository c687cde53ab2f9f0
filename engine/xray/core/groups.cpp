/*
 * Forms, lists and dissolves groups of reciprocal-space objects. There is no table of groups: a
 * group exists only as an equal nonzero number in obj_group of its members, with their order and
 * type beside it, and xglist rebuilds the list from these fields on each call. Both statements
 * first read their whole block and change the database afterwards, xdecgroup through form_group
 * and xdecungr from a set of marks.
 */
#include "engine/xray/core/groups.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/object_words.hpp"
#include "engine/xray/core/objects.hpp"

namespace qvx {

namespace {

// An eleventh name is reported and dropped; the ten before it stay.
inline constexpr std::size_t MAX_GROUP_OBJECTS = 10;

void list_groups() {
  const GroupList g = xglist();
  for (I8 n = 1; n <= g.count; ++n) {
    // The number printed is the place in the list from xglist, not the number stored in obj_group:
    // once group 1 is dissolved, group 2 is listed as 1.
    const I8 first = g.end[n - 1], last = g.end[n];
    // The first member speaks for the group, since form_group writes the same type into all of
    // them.
    outln(" XDECGROUP: group " + fI(n, 6) + " type=" +
          std::string(cxcryst.obj_group_type[g.members[first] - 1].view()));
    outln("        object name     domain        type     group-order");
    for (I8 m = first; m < last; ++m) {
      const I8 i = g.members[m] - 1;
      outln(std::string(11, ' ') + std::string(cxcryst.obj_name[i].view()) + "   RECIprocal    " +
            std::string(cxcryst.obj_type[i].view()) + " " + fI(m - first + 1, 6));
    }
    outln(" ");
  }
}

// The smallest positive number that no object carries.
I8 free_group_number() {
  // Starts at 1 because 0 marks an object without a group. With 1 and 3 in use it returns 2. The
  // search ends because obj_count objects can occupy at most obj_count numbers.
  for (I8 g = 1;; ++g) {
    bool taken = false;
    for (I8 i = 0; i < ixcryst.obj_count && !taken; ++i) taken = ixcryst.obj_group[i] == g;
    if (!taken) return g;
  }
}

// Members that fail are reported and left out; in interactive use the others
// still form the group.
void form_group(const Word4& type, const std::vector<TypedName>& names) {
  const bool hl = type.view() == "HL  ";
  // Taken once, before any member is written, so that all members share it. If every name fails,
  // nothing carries the number and it stays free.
  const I8 g = free_group_number();
  I8 order = 0;
  for (const TypedName& name : names) {
    const I8 i = find_object(name.typed());
    if (i == 0) {
      outln(" %XDECGROUP-ERR: reciprocal space object not found " + std::string(name.name.view()));
      wrndie(-5, "XDECGROUP", "reciprocal space object not found.");
      continue;
    }
    // This also catches a name given twice in the same statement, because its first appearance has
    // already set obj_group.
    if (ixcryst.obj_group[i - 1] != 0) {
      outln("%XDECGROUP-ERR: Object " + std::string(cxcryst.obj_name[i - 1].view()) + " already belongs to a group ");
      wrndie(-5, "XDECGROUP", "Object already belongs to group.");
      continue;
    }
    if (hl && cxcryst.obj_type[i - 1].view() != "REAL") {
      outln("%XDECGROUP-ERR: Object " + std::string(name.typed()) + " must be of type real for group type HL");
      wrndie(-5, "XDECGROUP", "Object has the wrong type.");
      continue;
    }
    ixcryst.obj_group[i - 1] = g;
    cxcryst.obj_group_type[i - 1] = type;
    // The order advances only for accepted members, so a failed name leaves no gap: of three names
    // with the second unknown, the others get 1 and 2. xglist depends on this, as it stops at the
    // first missing order.
    cxcryst.obj_group_order[i - 1] = ++order;
  }
}

void read_group_type(Word4& type) {
  Name4 w(type.view());
  nexta4("TYPE=", w);
  // After "?" the type read earlier stands.
  if (curwd() == "?") return;
  type.set(w.view());
  if (type.view() != "HL  ") dsperr("XDECGROUP>", "unknown type.");
}

void read_member(std::vector<TypedName>& names) {
  TypedName name;
  read_object_name("OBJEct=", name);
  if (curwd() == "?") return;
  if (names.size() >= MAX_GROUP_OBJECTS) return wrndie(-5, "XDECGROUP", "Max. number of objects exceeded.");
  names.push_back(name);
}

// Marks every object of each group that the pattern reaches.
void mark_groups(const NamePattern& p, std::vector<bool>& marked) {
  bool any = false;
  for (I8 i = 0; i < ixcryst.obj_count; ++i) {
    if (!p.selects(cxcryst.obj_name[i])) continue;
    any = true;
    // Groups are only marked here. xdecungr clears them after its block, so a later NAME in the
    // same block still finds every group whole.
    const I8 g = ixcryst.obj_group[i];
    if (g == 0) {
      outln(" %XDECUNGR-ERR: reciprocal space object " + p.pattern + " does not belong to any group");
      continue;
    }
    for (I8 j = 0; j < ixcryst.obj_count; ++j)
      if (ixcryst.obj_group[j] == g) marked[static_cast<std::size_t>(j)] = true;
  }
  if (!any) outln(" XDECUNGR-INFO: no reciprocal space object(s) found matching" + p.pattern);
}

}  // namespace

GroupList xglist() {
  GroupList list;
  std::vector<I8> first_group;  // the group number of each group found
  for (I8 i = 0; i < ixcryst.obj_count; ++i) {
    const I8 g = ixcryst.obj_group[i];
    // Skips ungrouped objects and groups already collected, so the groups come out in the order of
    // their first object in the table, whatever their numbers.
    if (g == 0 || std::find(first_group.begin(), first_group.end(), g) != first_group.end()) continue;
    first_group.push_back(g);
    ++list.count;
    // Searches the whole table for order 1, then 2, and so on, because members may be declared in
    // another order than they are grouped. If object 1 has order 2 and object 3 has order 1, the
    // members are 3, 1.
    for (I8 k = 1;; ++k) {
      bool found = false;
      for (I8 j = 0; j < ixcryst.obj_count; ++j) {
        if (ixcryst.obj_group[j] != g || cxcryst.obj_group_order[j] != k) continue;
        list.members.push_back(j + 1);
        found = true;
      }
      if (!found) break;
    }
    // The list starts with end[0] = 0, so this entry closes the present group and opens the next:
    // groups of 4 and 2 members give 0, 4, 6.
    list.end.push_back(static_cast<I8>(list.members.size()));
  }
  return list;
}

void xdecgroup() {
  Word4 type;
  std::vector<TypedName> names;
  run_block("GROUp>", [&] {
    if (wd4("HELP")) qvxhelp("qvx-xray-group");
    else if (wd4("TYPE")) read_group_type(type);
    else if (wd4("OBJE")) read_member(names);
    else if (wdis("?")) list_groups();
    else return false;
    return true;
  });
  // A block that named neither type nor object, for instance one that only asked for the list,
  // ends without an error.
  if (type.len() == 0 && names.empty()) return;
  if (type.len() == 0) {
    outln("%XDECGROUP-ERR: Group type not specified.");
    return wrndie(-5, "XDECGROUP", "Group type not specified.");
  }
  if (names.empty()) {
    outln("%XDECGROUP-ERR: no objects specified.");
    return wrndie(-5, "XDECGROUP", "no objects specified.");
  }
  if (type.view() == "HL  " && names.size() != 4) {
    outln("%XDECGROUP-ERR: four objects need to be specified for type HL.");
    return wrndie(-5, "XDECGROUP", "four objects need to be specified.");
  }
  form_group(type, names);
}

void xdecungr() {
  // Indexed like the object table, which declare_object keeps within XSFMX entries. The marks
  // gather over all NAME words of the block.
  std::vector<bool> marked(static_cast<std::size_t>(XSFMX), false);
  pusend("UNGRoup>");
  while (!lcomnd.done) {
    nextql("UNGRoup>");
    bool used = false;
    miscom("UNGRoup>", used);
    if (used) continue;
    if (wd4("HELP")) {
      qvxhelp("qvx-xray-ungroup");
    } else if (wd4("NAME")) {
      NamePattern p;
      read_pattern("UNGRoup>", "UNGRoup", p);
      mark_groups(p, marked);
    } else {
      chkend("UNGRoup>", lcomnd.done);
    }
  }
  // chkend has set this shared flag to leave the loop; left true, the next loop that tests it
  // would end before reading a word.
  lcomnd.done = false;
  // mark_groups marks whole groups, so clearing the marked objects leaves no group with some of
  // its members missing.
  for (I8 i = 0; i < ixcryst.obj_count; ++i) {
    if (!marked[static_cast<std::size_t>(i)]) continue;
    ixcryst.obj_group[i] = cxcryst.obj_group_order[i] = 0;
    cxcryst.obj_group_type[i].blank();
  }
}

}  // namespace qvx
