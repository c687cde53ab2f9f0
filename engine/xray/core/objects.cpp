/*
 * Keeps the tables of reciprocal-space objects and real-space maps: declaring, removing, querying
 * and renaming entries, plus the word readers the group statements share. Each statement collects
 * its words in any order and acts only when its block has ended, so an incomplete request is
 * reported with the tables unchanged. The tables are packed arrays in ixcryst and cxcryst; lookups
 * return an index from 1, with 0 for not found, while the arrays count from 0. A heap pointer of 0
 * means that an entry has no storage yet.
 */
#include "engine/xray/core/objects.hpp"

#include <complex>
#include <string>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/object_words.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xutils.hpp"

namespace qvx {

namespace {

// An end-of-block error: its own line, then the fatal report. The caller
// returns without acting (wrndie only returns in interactive use).
void block_error(std::string_view line, std::string_view routine, std::string_view text) {
  outln(line);
  wrndie(-5, routine, text);
}

// ---- DECLare ---------------------------------------------------------------------------

void list_objects() {
  if (ixcryst.obj_count == 0) {
    outln(" XDECLARE: no reciprocal space objects declared.");
  } else {
    outln(" XDECLARE: list of declared reciprocal space objects.");
    outln(std::string(" XDECLARE: object name      type ") + "   allocated       in use (<>0) ");
    for (I8 i = 1; i <= ixcryst.obj_count; ++i) {
      // Storage and use are separate: an object whose storage holds only zeros is listed as
      // allocated but not in use.
      const char* state = ixcryst.obj_heap[i - 1] == 0 ? "       no             no"
                          : xqtouch(i)                 ? "       yes            yes"
                                                       : "       yes            no";
      outln(std::string(11, ' ') + std::string(cxcryst.obj_name[i - 1].view()) + std::string(7, ' ') +
            std::string(cxcryst.obj_type[i - 1].view()) + state);
    }
  }
  if (ixcryst.map_count == 0) {
    outln(" XDECLARE: no real space objects declared.");
    return;
  }
  outln(" XDECLARE: list of declared real space objects.");
  outln(std::string(" XDECLARE: object name      ") + "   allocated  ");
  for (I8 i = 0; i < ixcryst.map_count; ++i)
    outln(std::string(11, ' ') + std::string(cxcryst.map_name[i].view()) + std::string(7, ' ') +
          (ixcryst.map_real_heap[i] != 0 ? "      yes" : "      no"));
}

void declare_object(const TypedName& name, const Word4& type) {
  if (type.len() == 0)
    return block_error(" %XDECLARE-ERR: Object type not specified.", "XDECLARE", "Type needs to be specified.");
  if (name.empty())
    return block_error(" %XDECLARE-ERR: Object name not specified.", "XDECLARE", "Name needs to be specified.");
  if (find_object(name.typed()) != 0)
    return block_error(" %XDECLARE-ERR: Object " + std::string(name.typed()) + " already exists -- cannot be re-declared.",
                       "XDECLARE", "Object cannot be re-declared.");
  // The last check before the table is touched; every refusal above it leaves obj_count as it was.
  if (ixcryst.obj_count >= XSFMX) return wrndie(-5, "XDECLARE", "exceeded XSFMX parameter --> recompile program");
  // With 3 objects declared the new one gets place 3 here, is index 4 for find_object and xqtouch,
  // and obj_count becomes 4.
  const I8 i = ixcryst.obj_count++;
  cxcryst.obj_name[i] = name.name;
  cxcryst.obj_type[i] = type;
  cxcryst.obj_group_type[i].blank();
  cxcryst.obj_group_order[i] = 0;
  ixcryst.obj_group[i] = 0;
  // Declaring reserves no storage for reflection data. The 0 is what xqtouch and list_objects
  // test, so an old pointer must not remain here.
  ixcryst.obj_heap[i] = 0;
  if (wrn_above(4)) outln(" XDECLARE: Object " + std::string(name.typed()) + " has been declared.");
}

void declare_map(const TypedName& name, const Word4& type, I8 capacity) {
  if (name.empty())
    return block_error(" %XDECLARE-ERR: Object name not specified.", "XDECLARE", "Object name not specified.");
  // Real-space objects have no type field, so a TYPE word in the block is refused rather than
  // ignored.
  if (type.len() != 0)
    return block_error(" %XDECLARE-ERR: Type cannot be specified for real space obj.", "XDECLARE",
                       "Type cannot be specified for real space obj.");
  if (find_map(name.typed()) != 0)
    return block_error(" %XDECLARE-ERR: Object " + std::string(name.typed()) + " already exists. ", "XDECLARE",
                       "Object cannot be re-declared.");
  // The limit comes from the caller of xdeclare, unlike the fixed XSFMX of the reciprocal-space
  // table.
  if (ixcryst.map_count >= capacity) return wrndie(-5, "XDECLARE", "exceeded XRHOMX parameter --> recompile program");
  const I8 i = ixcryst.map_count++;
  cxcryst.map_name[i] = name.name;
  // A map has two separate pointers, for its real and its imaginary part; either may stay 0 while
  // the other is set.
  ixcryst.map_real_heap[i] = ixcryst.map_imag_heap[i] = 0;
}

void read_type(Word4& type) {
  Name4 w(type.view());
  nexta4("TYPE=", w);
  if (curwd() == "?") return;
  type.set(w.view());
  // The word is stored before it is checked, so an unknown type is reported but still replaces the
  // previous one.
  if (!(w.view() == "COMP" || w.view() == "REAL" || w.view() == "INTE")) dsperr("XDECLARE>", "unknown type.");
}

// ---- UNDEclare ---------------------------------------------------------------------------

// Every later entry moves down one place over entry i (from 0).
void remove_object_entry(I8 i) {
  // All six fields must move together, or a name would end up with the type, group or storage of
  // its neighbour. The pointer at place i is overwritten, so its storage has to be freed
  // beforehand. With 4 entries and i = 1, places 2 and 3 move to 1 and 2, and place 3 is cleared.
  for (I8 j = i; j + 1 < ixcryst.obj_count; ++j) {
    cxcryst.obj_name[j] = cxcryst.obj_name[j + 1];
    cxcryst.obj_type[j] = cxcryst.obj_type[j + 1];
    cxcryst.obj_group_type[j] = cxcryst.obj_group_type[j + 1];
    cxcryst.obj_group_order[j] = cxcryst.obj_group_order[j + 1];
    ixcryst.obj_group[j] = ixcryst.obj_group[j + 1];
    ixcryst.obj_heap[j] = ixcryst.obj_heap[j + 1];
  }
  const I8 last = --ixcryst.obj_count;
  cxcryst.obj_name[last].blank();
  cxcryst.obj_type[last].blank();
  cxcryst.obj_group_type[last].blank();
  cxcryst.obj_group_order[last] = ixcryst.obj_group[last] = ixcryst.obj_heap[last] = 0;
}

void undeclared_line(const ObjName& name) {
  if (wrn_above(4)) outln(" Object " + std::string(name.view()) + " has been undeclared.");
}

// A removed member takes its whole group with it: the others stay, ungrouped.
bool undeclare_objects(const NamePattern& p) {
  bool any = false;
  I8 i = 0;
  // i advances only past entries that stay. After a removal the next entry has moved into place i
  // and must be tested there; stepping on would skip it.
  while (i < ixcryst.obj_count) {
    if (!p.selects(cxcryst.obj_name[i])) {
      ++i;
      continue;
    }
    any = true;
    // The name is passed by reference into the table, so the line must be printed before the
    // removal puts the next object's name in this place.
    undeclared_line(cxcryst.obj_name[i]);
    // Read before the entry goes, since place i then holds the group of another object.
    const I8 g = ixcryst.obj_group[i];
    // Takes the index counted from 1, whereas remove_object_entry counts from 0. It has to come
    // first, while the entry still holds its storage pointer.
    free_object_storage(i + 1);
    remove_object_entry(i);
    if (g == 0) continue;
    outln("XUDECLA-info Object belongs to group " + fI(g, 4) + ".  The group definition is removed!");
    // Without this the remaining orders would have a gap: if order 2 of 1, 2, 3 is removed, xglist
    // would stop after order 1. The removed entry has already left the table, so the loop meets
    // only the other members.
    for (I8 j = 0; j < ixcryst.obj_count; ++j) {
      if (ixcryst.obj_group[j] != g) continue;
      ixcryst.obj_group[j] = cxcryst.obj_group_order[j] = 0;
      cxcryst.obj_group_type[j].blank();
    }
  }
  return any;
}

bool undeclare_maps(const NamePattern& p) {
  bool any = false;
  I8 i = 0;
  // As with the objects, i stands still after a removal because the next map has moved into its
  // place.
  while (i < ixcryst.map_count) {
    if (!p.selects(cxcryst.map_name[i])) {
      ++i;
      continue;
    }
    any = true;
    undeclared_line(cxcryst.map_name[i]);
    // frehp needs the size as well as the pointer. The sizes are not kept with each map but follow
    // from brick_points and, for the imaginary part, map_imag_points, so these counts must still
    // be the ones the maps were allocated with.
    if (ixcryst.map_real_heap[i] != 0) frehp(ixcryst.map_real_heap[i], ireal4(ixcryst.brick_points));
    if (ixcryst.map_imag_heap[i] != 0) frehp(ixcryst.map_imag_heap[i], ireal4(ixcryst.map_imag_points));
    // Both pointers move with the name; the vacated last place is then cleared so that it does not
    // keep a second copy of a pointer now owned by the place before it.
    for (I8 j = i; j + 1 < ixcryst.map_count; ++j) {
      cxcryst.map_name[j] = cxcryst.map_name[j + 1];
      ixcryst.map_real_heap[j] = ixcryst.map_real_heap[j + 1];
      ixcryst.map_imag_heap[j] = ixcryst.map_imag_heap[j + 1];
    }
    const I8 last = --ixcryst.map_count;
    cxcryst.map_name[last].blank();
    ixcryst.map_real_heap[last] = ixcryst.map_imag_heap[last] = 0;
  }
  return any;
}

// ---- QUERy -------------------------------------------------------------------------------

std::string long_type(const Word4& type) {
  // Every result is 7 characters wide for a four-character type: "REAL" is padded with three
  // blanks, as is a type not listed here.
  if (type.view() == "COMP") return "COMPLEX";
  if (type.view() == "REAL") return "REAL   ";
  if (type.view() == "INTE") return "INTEGER";
  return std::string(type.view()) + "   ";
}

void query_object(const TypedName& name) {
  const I8 i = find_object(name.typed());
  const std::string head = " Reciprocal space object " + std::string(name.typed());
  // Set in either case, so that a script can test it. For a missing object it is the only symbol
  // written, and the other OBJECT_ symbols are left as they were.
  declar_lo("OBJECT_EXIST", i != 0);
  if (i == 0) {
    if (wrn_above(4)) outln(head + " does not exist.");
    return;
  }
  const std::string type = long_type(cxcryst.obj_type[i - 1]);
  // Scans the reflection data, possibly to the end, so the answer is kept for both the symbol and
  // the message.
  const bool used = xqtouch(i);
  const I8 g = ixcryst.obj_group[i - 1];
  const I8 order = cxcryst.obj_group_order[i - 1];
  declar_st("OBJECT_TYPE", type);
  declar_lo("OBJECT_USED", used);
  // Group and order go out as real numbers; 0 in both means that the object is in no group.
  declar_dp("OBJECT_GROUP", static_cast<R8>(g));
  declar_st("OBJECT_GTYPE", cxcryst.obj_group_type[i - 1].view());
  declar_dp("OBJECT_GORD", static_cast<R8>(order));
  // The symbols above are set whatever the message level; only the printed lines depend on it.
  if (!wrn_above(4)) return;
  // An unused object gets no line about its group, although OBJECT_GROUP and OBJECT_GORD already
  // hold it.
  if (!used) return outln(head + " exists, is unused, and has type " + type);
  outln(head + " exists, is used, and has type " + type);
  if (g == 0) return outln(" Object does not belong to any group.");
  outln(" Object belongs to group " + fI(g, 4) + " of group-type " + std::string(cxcryst.obj_group_type[i - 1].view()) +
        " order=" + fI(order, 4));
}

void query_map(const TypedName& name) {
  const bool exists = find_map(name.typed()) != 0;
  declar_lo("OBJECT_EXIST", exists);
  outln(" Real space object " + std::string(name.typed()) + (exists ? " exists." : " does not exist."));
}

// ---- RENAme ------------------------------------------------------------------------------

void rename_object(const Name4& domain, const TypedName& from, const TypedName& to) {
  const bool reci = domain.view() == "RECI", real = domain.view() == "REAL";
  // A domain other than RECI or REAL gives 0 and is reported as object not found. Past that
  // return, a false reci therefore means REAL, which the choices below rely on.
  const I8 i = reci ? find_object(from.typed()) : real ? find_map(from.typed()) : 0;
  if (i == 0)
    return block_error(" %XRENAME-ERR: object " + std::string(from.typed()) + " not found", "XRENAME",
                       "object not found.");
  // The new name must be free only within its own domain; a map and a reciprocal-space object may
  // share a name. After this check the name alone is replaced, so storage, type and group
  // membership carry over.
  if ((reci ? find_object(to.typed()) : find_map(to.typed())) != 0)
    return block_error(" %XRENAME-ERR: new object name " + std::string(to.typed()) + " already used.", "XRENAME",
                       "new object name already used.");
  (reci ? cxcryst.obj_name : cxcryst.map_name)[i - 1] = to.name;
  if (!wrn_above(4)) return;
  if (reci)
    outln(" XDECLARE: User object " + std::string(from.typed()) + " has been renamed to user object " +
          std::string(to.typed()));
  else
    outln(" XDECLARE: Real space object " + std::string(from.typed()) + " has been renamed to " +
          std::string(to.typed()));
}

}  // namespace

// ---- shared word readers -----------------------------------------------------------------

void read_domain(Name4& domain) {
  nexta4("DOMAin=", domain);
  // "?" leaves the domain as it was, without the translation and check below.
  if (curwd() == "?") return;
  if (domain.view() == "STRU") domain.set("RECI");
  else if (domain.view() == "MAP ") domain.set("REAL");
  else if (!(domain.view() == "RECI" || domain.view() == "REAL")) dsperr("XDECLARE>", "unknown domain.");
}

void read_object_name(std::string_view prompt, TypedName& name) {
  std::string s(name.typed());
  nextst(prompt, s, VARMAX);
  if (curwd() == "?") return;
  char buf[OBJNAME];
  // copyst reports the typed length in name.len, while the name takes the whole buffer: "fobs" has
  // length 4 and a 20-character name. Lookups use typed(), which drops the padding.
  copyst(buf, OBJNAME, name.len, s);
  name.name.set(std::string_view(buf, OBJNAME));
}

void read_pattern(std::string_view prompt, std::string_view error_prompt, NamePattern& p) {
  nextql(prompt);
  // Set on every call, so a "#" from an earlier NAME does not carry over to the next pattern.
  p.negate = wdis("#");
  if (!p.negate && !wdis("=")) {
    dsperr(error_prompt, "operator missing (= or #).");
    // With "NAME FP" the word FP is reported as a missing operator and put back; nextwd then
    // delivers it again as the pattern, with negate false.
    savewd();  // the word stands where the pattern belongs
  }
  nextwd(prompt);
  p.pattern = curwd();
}

// The inequality flips the match when negate is set: under "#" a matching name gives true != true,
// so it is not selected.
bool NamePattern::selects(const ObjName& name) const { return eqstwc(name.view(), pattern) != negate; }

// Index from 1 in the object table, or 0 when no declared object has the name.
I8 find_object(std::string_view name) { return fndiobj(ixcryst.obj_count, cxcryst.obj_name, name); }

I8 find_map(std::string_view name) { return fndiobj(ixcryst.map_count, cxcryst.map_name, name); }

// Tells whether object i, counted from 1, has storage with at least one nonzero value. It stops at
// the first one found, so only an object full of zeros costs a pass over all refl_count
// reflections. With no reflections the answer is false.
bool xqtouch(I8 i) {
  const I8 p = ixcryst.obj_heap[i - 1];
  if (p == 0) return false;
  const I8 n = ixcryst.refl_count;
  switch (object_kind(cxcryst.obj_type[i - 1].view())) {
    case ObjKind::complex:
      // std::norm is the squared modulus, so 1e-20 here is the same threshold as 1e-10 on the
      // absolute value of a real object.
      for (I8 r = 0; r < n; ++r)
        if (std::norm(hp<C8>(p)[r]) > 1e-20) return true;
      return false;
    case ObjKind::real:
      for (I8 r = 0; r < n; ++r)
        if (std::abs(hp<R8>(p)[r]) > 1e-10) return true;
      return false;
    case ObjKind::integer:
      for (I8 r = 0; r < n; ++r)
        if (hp<I8>(p)[r] != 0) return true;
      return false;
    case ObjKind::none: break;
  }
  return false;
}

void xdeclare(I8 map_capacity) {
  Name4 domain;
  Word4 type;
  TypedName name;
  // The block only gathers words; a later NAME or TYPE replaces the earlier one, and one block
  // declares at most one object.
  run_block("DECLare>", [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-xray-declare");
    } else if (wd4("DOMA")) {
      read_domain(domain);
    } else if (wd4("NAME")) {
      read_object_name("NAME=", name);
      // Two cases need no check: "?" gave no new name, and an empty name has already been refused
      // as too long and is reported as missing at the end of the block.
      if (curwd() != "?" && !name.empty() && !chkwrd(name.typed()))
        dsperr("XDECLARE>", "Invalid name: must start with letter and no special chars.");
    } else if (wd4("TYPE")) {
      read_type(type);
    } else if (wdis("?")) {
      list_objects();
    } else {
      return false;
    }
    return true;
  });
  // A block used only for help or for the listing declares nothing and is not an error.
  if (domain.len() == 0 && type.len() == 0 && name.empty()) return;
  if (domain.view() == "RECI") return declare_object(name, type);
  if (domain.view() == "REAL") return declare_map(name, type, map_capacity);
  // Reached with no domain at all, or with a word that read_domain reported but kept.
  block_error(" %XDECLARE-ERR: domain name \"" + std::string(domain.view()) + "\" missing or unknown.", "XDECLARE",
              "domain name missing or unknown.");
}

void xudecla() {
  Name4 domain;
  NamePattern pattern;
  pusend("UNDEclare>");
  while (!lcomnd.done) {
    nextql("UNDEclare>");
    bool used = false;
    miscom("UNDEclare>", used);
    if (used) continue;
    if (wd4("HELP")) qvxhelp("qvx-xray-undeclare");
    else if (wd4("DOMA")) read_domain(domain);
    else if (wd4("NAME")) read_pattern("UNDEclare>", "XUDECLA", pattern);
    else chkend("UNDEclare>", lcomnd.done);
  }
  lcomnd.done = false;
  if (domain.len() == 0)
    return block_error(" %XUDECLA-ERR: Domain not specified.", "XUDECLA", "Domain not specified.");
  if (pattern.pattern.empty())
    return block_error("%XUDECLA-ERR Object name not specified.", "XUDECLA", "Object name not specified.");
  // The removal itself happens inside the condition: undeclare_objects runs only for the domain
  // RECI, and its result decides whether the message is printed.
  if (domain.view() == "RECI" && !undeclare_objects(pattern))
    outln(" XUDELCA-info: no reciprocal space objects found matching " + pattern.pattern);
  if (domain.view() == "REAL" && !undeclare_maps(pattern))
    outln(" XUDELCA-INFO: no real space object(s) found matching" + pattern.pattern);
}

void xquery() {
  Name4 domain;
  TypedName name;
  run_block("QUERy>", [&] {
    if (wd4("HELP")) qvxhelp("qvx-xray-query");
    else if (wd4("DOMA")) read_domain(domain);
    else if (wd4("NAME")) read_object_name("NAME=", name);
    else return false;
    return true;
  });
  // An empty block is accepted quietly; one that gives only a domain or only a name is an error.
  if (domain.len() == 0 && name.empty()) return;
  if (domain.len() == 0)
    return block_error(" %XQUERY-ERR: Domain not specified.", "XQUERY", "Domain not specified.");
  if (name.empty()) return block_error("%XQUERY-ERR Object name not specified.", "XQUERY", "Object name not specified.");
  if (domain.view() == "RECI") query_object(name);
  else if (domain.view() == "REAL") query_map(name);
}

void xrename() {
  Name4 domain;
  TypedName from, to;
  run_block("RENAme>", [&] {
    if (wd4("HELP")) qvxhelp("qvx-xray-rename");
    else if (wd4("DOMA")) read_domain(domain);
    else if (wd4("OLD")) read_object_name("OLD=", from);
    else if (wd4("NEW")) read_object_name("NEW=", to);
    else return false;
    return true;
  });
  // Comes before the other checks, so renaming an object to its own name, or a block with neither
  // name, ends without a message even when the domain is missing.
  if (from.name.view() == to.name.view()) return;
  if (from.empty())
    return block_error(" %XRENAME-ERR: old object name missing.", "XRENAME", "old object name missing.");
  if (domain.len() == 0)
    return block_error(" %XRENAME-ERR: domain specification missing.", "XRENAME", "domain spec. missing.");
  if (to.empty()) return block_error(" %XRENAME-ERR: new object name missing.", "XRENAME", "new object name missing.");
  rename_object(domain, from, to);
}

}  // namespace qvx
