/*
 * Holds symbols, parameters, procedures and named buffers as numbered records from one fixed pool,
 * with a list for each kind in each scope. A dotted name is a path through child lists, and a long
 * value is a chain of continuation records. A hash index beside the lists finds a name within one
 * list without walking it, so linking, renaming and freeing have to keep list, index and owner
 * fields in step. Lookups start at a given scope and go down towards scope 1. Opening a scope
 * raises the depth, and closing it frees its lists.
 */
#include "engine/core/defstore.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/symbols.hpp"

namespace qvx {

DefPool defpool;

namespace {

// ---- hash index beside the lists --------------------------------------------------------
// A list is identified by its owner: a parent record (> 0) for a child list, or
// -(level * 5 + kind) for a top-level list. Owners carry a generation that grows
// whenever the list's owner goes away (record freed, scope closed), so that an
// entry left behind by an incomplete free (stack blown) can never be matched in a
// list that reuses the owner's number.
constexpr std::size_t HBITS = 17;  // 131072 slots for 65536 records: load <= 0.5
constexpr std::size_t HSIZE = std::size_t{1} << HBITS;
constexpr std::size_t HMASK = HSIZE - 1;
// Records handed out beyond which a restart clears the whole index instead of
// deleting their entries one by one (a deletion probes a few slots; clearing
// writes all of them).
constexpr I8 INDEX_SWEEP = static_cast<I8>(HSIZE / 64);

struct DefIndex {
  I8 owner[MXDEF + 1];  // list the record is linked in (0: none)
  I8 ogen[MXDEF + 1];   // owner's generation when linked
  I8 prev[MXDEF + 1];   // predecessor in its list (0: first)
  I8 gen[MXDEF + 1];    // generation of the record as an owner
  I8 topgen[DEFKINDS + 1][MXSCOPE + 1];
};
DefIndex dix;
// Record number or 0 per slot; kept apart from dix so that a restart empties
// the slots a run filled one by one and their pages stay in place.
std::int32_t slots[HSIZE];

// With kinds 1 to 4, level 3 and kind 2 give -(3 * 5 + 2) = -17; ownergen and listhead get them
// back as 17 % 5 = 2 and 17 / 5 = 3. Levels start at 1, so the result is never 0, which stands for
// "in no list".
I8 topowner(I8 level, I8 kind) { return -(level * (DEFKINDS + 1) + kind); }

I8 ownergen(I8 o) {
  if (o > 0) return dix.gen[o];
  I8 code = -o;
  return dix.topgen[code % (DEFKINDS + 1)][code / (DEFKINDS + 1)];
}

I8& listhead(I8 o) {
  if (o > 0) return defpool.child[o];
  I8 code = -o;
  return defpool.head[code % (DEFKINDS + 1)][code / (DEFKINDS + 1)];
}

std::size_t hashkey(I8 o, std::string_view s) {
  // The owner goes into the starting value, so that equal names in different lists spread over
  // different slots. The shift at the end brings high bits down into the part that the mask keeps.
  std::uint64_t h = 1469598103934665603ull ^ (static_cast<std::uint64_t>(o) * 0x9E3779B97F4A7C15ull);
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  h ^= h >> 29;
  return static_cast<std::size_t>(h) & HMASK;
}

// The slot is worked out from the record's present owner and name. A record therefore has to leave
// the index before either of them changes, or idxdel would search from the wrong place.
std::size_t home(I8 r) { return hashkey(dix.owner[r], defname(r)); }

void idxadd(I8 r) {
  // Probing ends because there are twice as many slots as records, so an empty slot is always met.
  std::size_t i = home(r);
  while (slots[i] != 0) i = (i + 1) & HMASK;
  slots[i] = static_cast<std::int32_t>(r);
}

void idxdel(I8 r) {
  std::size_t i = home(r);
  while (slots[i] != 0 && slots[i] != r) i = (i + 1) & HMASK;
  if (slots[i] == 0) return;
  // Backward-shift deletion keeps every probe chain unbroken without tombstones.
  std::size_t j = i;
  for (;;) {
    j = (j + 1) & HMASK;
    if (slots[j] == 0) break;
    std::size_t k = home(slots[j]);
    // An entry at j may fill the hole at i only if its home k does not lie after i and up to j,
    // going round the table. With i = 5 and j = 7, home 6 stays, as a probe from 6 never passes 5,
    // while home 4 moves. The second form covers a j that has wrapped past the end.
    bool movable = (j > i) ? (k <= i || k > j) : (k <= i && k > j);
    if (movable) {
      slots[i] = slots[j];
      i = j;
    }
  }
  slots[i] = 0;
}

// The record named comp in the list of owner o, or 0.
I8 listfind(I8 o, std::string_view comp) {
  I8 g = ownergen(o);
  for (std::size_t i = hashkey(o, comp); slots[i] != 0; i = (i + 1) & HMASK) {
    I8 r = slots[i];
    // The name alone is not enough: entries of other lists share the probe chain, and an entry
    // with an old generation belongs to a list that is gone, even if its owner number is in use
    // again.
    if (dix.owner[r] == o && dix.ogen[r] == g && defname(r) == comp) return r;
  }
  return 0;
}

// Push r at the head of the list of owner o.
void linkhead(I8 r, I8 o) {
  // New records go to the front, so a list runs from newest to oldest. The record needs its final
  // name by now, because idxadd hashes it.
  I8& h = listhead(o);
  defpool.sib[r] = h;
  if (h != 0) dix.prev[h] = r;
  dix.prev[r] = 0;
  h = r;
  dix.owner[r] = o;
  dix.ogen[r] = ownergen(o);
  idxadd(r);
}

// Take r out of its list and out of the index; its sibling link is cleared.
void unlink(I8 r) {
  I8 o = dix.owner[r];
  if (o == 0) return;
  I8 p = dix.prev[r], s = defpool.sib[r];
  if (p != 0) defpool.sib[p] = s;
  else listhead(o) = s;
  if (s != 0) dix.prev[s] = p;
  // Comes before the owner is cleared, since the slot is computed from it. The record itself stays
  // allocated, with its children and continuations.
  idxdel(r);
  dix.owner[r] = 0;
  dix.prev[r] = 0;
  defpool.sib[r] = 0;
}

// r takes the place of old in old's list; old leaves the list and the index.
void replacein(I8 old, I8 r) {
  // The new record takes over the old one's position, so the order of the list does not change.
  // The old one ends with no sibling, which lets the caller free it recursively without touching
  // its neighbours.
  I8 o = dix.owner[old];
  I8 p = dix.prev[old], s = defpool.sib[old];
  idxdel(old);
  dix.owner[old] = 0;
  dix.prev[old] = 0;
  defpool.sib[old] = 0;
  defpool.sib[r] = s;
  if (s != 0) dix.prev[s] = r;
  dix.prev[r] = p;
  if (p != 0) defpool.sib[p] = r;
  else listhead(o) = r;
  dix.owner[r] = o;
  dix.ogen[r] = ownergen(o);
  idxadd(r);
}

// Return one record to the free list (links already taken care of).
void release(I8 r) {
  if (dix.owner[r] != 0) {
    idxdel(r);
    dix.owner[r] = 0;
    dix.prev[r] = 0;
  }
  // Raising the generation makes index entries of former children unmatchable once this number is
  // handed out again.
  ++dix.gen[r];
  defpool.child[r] = 0;
  defpool.cont[r] = 0;
  // The sibling link now threads the free list, so a caller walking a list has to read it before
  // releasing. The neighbours' links are not mended here.
  defpool.sib[r] = defpool.freehead;
  defpool.freehead = r;
}

// Empties the index: only the records handed out since the store was last
// started can be in it.
void forget_handed() {
  if (defpool.handed > INDEX_SWEEP) {
    std::fill(std::begin(slots), std::end(slots), 0);
    return;
  }
  // Records are handed out from MXDEF downwards: after three of them the range is MXDEF - 2 to
  // MXDEF. The owner fields stay set, as idxdel needs them to place the entries that remain.
  for (I8 i = MXDEF - defpool.handed + 1; i <= MXDEF; ++i)
    if (dix.owner[i] != 0) idxdel(i);
}

void settext(char* dst, I8& len, std::string_view s, I8 room = VARMAX) {
  std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(room));
  std::memcpy(dst, s.data(), n);
  len = static_cast<I8>(n);
}

bool isdig(char c) { return c >= '0' && c <= '9'; }

// Length of the scope prefix at the front of name (3), or 0; the digit in level.
I8 scopeprefix(std::string_view name, I8& level) {
  std::size_t off = (!name.empty() && name[0] == '$') ? 1 : 0;
  // At least one character has to follow the prefix: "_2_X" and "$_2_X" qualify, "_2_" does not.
  // The level is a single digit and is written only on success.
  if (name.size() < off + 4) return 0;
  if (name[off] != '_' || !isdig(name[off + 1]) || name[off + 2] != '_') return 0;
  level = name[off + 1] - '0';
  return 3;
}

}  // namespace

// ---- records -------------------------------------------------------------------------------

void defsetname(I8 r, std::string_view name) {
  // The hash depends on the name, so a linked record is taken out of the index under its old name
  // and entered again under the new one.
  bool indexed = dix.owner[r] != 0;
  if (indexed) idxdel(r);
  settext(defpool.nam[r], defpool.namlen[r], name);
  if (indexed) idxadd(r);
}

void defsetvalue(I8 r, std::string_view value) { settext(defpool.val[r], defpool.vallen[r], value); }

// Shares the value field with defsetvalue but cuts at LINMAX, not at VARMAX.
void defsetline(I8 r, std::string_view line) { settext(defpool.val[r], defpool.vallen[r], line, LINMAX); }

I8 defnfree() {
  I8 n = MXDEF - defpool.handed;
  // Adds the free list to the records never handed out. The bound on n ends the loop even if the
  // list should run in a circle.
  for (I8 r = defpool.freehead; r != 0 && n <= MXDEF; r = defpool.sib[r]) ++n;
  return n;
}

void defcinit() {
  for (auto& k : defpool.head)
    for (auto& h : k) h = 0;
  for (auto& m : defpool.mark) m = 0;
  for (auto& p : defpool.pending) p = 0;
  // Has to precede the clearing of the owners below, because index entries are located through
  // them.
  forget_handed();
  for (I8 i = MXDEF - defpool.handed + 1; i <= MXDEF; ++i) {
    dix.owner[i] = 0;
    dix.prev[i] = 0;
  }
  for (auto& k : dix.topgen)
    for (auto& g : k) ++g;
  defpool.handed = 0;
  defpool.freehead = 0;
  defpool.depth = 1;
  defpool.setscope = 1;
  defpool.tagscope = 1;
}

void defnewrec(I8& rec) {
  if (defpool.freehead != 0) {
    rec = defpool.freehead;
    defpool.freehead = defpool.sib[rec];
  } else if (defpool.handed < MXDEF) {
    // The first record is MXDEF and the last one 1, so 0 is never handed out and can mean "none".
    // Released records are used up before new ones.
    rec = MXDEF - defpool.handed++;
  } else {
    rec = 0;
    wrndie(-5, "DEFNEWREC", "define buffer exhausted.");
    return;
  }
  defpool.vallen[rec] = 0;
  defpool.namlen[rec] = 0;
  defpool.sib[rec] = 0;
  defpool.child[rec] = 0;
  defpool.cont[rec] = 0;
}

// The recursive form frees the record, its children and continuations, and also the siblings that
// follow it. To free just one entry of a list, unlink it first so that its sibling link is 0. The
// plain form releases the single record and leaves its children and continuations allocated.
void deffreerec(I8 rec, bool recursive) {
  if (rec <= 0) return;
  if (!recursive) {
    release(rec);
    return;
  }
  I8 stack[DEFSTACK];
  int top = 0;
  auto push = [&](I8 r) {
    if (top >= DEFSTACK) {
      wrndie(-5, "DEFFREEREC", "Stack blown -- too many parameters.");
      stack[DEFSTACK - 1] = r;  // the branch it replaces stays allocated
      return;
    }
    stack[top++] = r;
  };
  I8 r = rec;
  for (;;) {
    while (r != 0) {
      // The three links are read before release, which clears child and continuation and reuses
      // the sibling link for the free list.
      I8 next = defpool.sib[r];
      if (defpool.child[r] != 0) push(defpool.child[r]);
      if (defpool.cont[r] != 0) push(defpool.cont[r]);
      release(r);
      r = next;
    }
    if (top == 0) break;
    r = stack[--top];
  }
}

// ---- lookup and insertion ----------------------------------------------------------------

void deffindrec(std::string_view name, I8& length, I8& level, I8 kind, bool del, bool& found,
                I8& rec, bool& partial, bool onelevel) {
  // Three outcomes: found with partial false is a plain entry, found with partial true a compound
  // one, and partial alone means that a leading part of the name is an entry without children. In
  // that last case rec is this entry and length the part it covers. On a full miss rec is 0 and
  // length and level keep their values.
  found = false;
  partial = false;
  rec = 0;
  std::string_view nm = name.substr(0, static_cast<std::size_t>(std::clamp<I8>(length, 0, static_cast<I8>(name.size()))));
  I8 lev = level < 1 ? 1 : level;
  I8 plev = 0;
  I8 pre = scopeprefix(nm, plev);
  if (pre && nm[0] == '$' && nm.size() <= 4) pre = 0;
  // A number outside the open scopes is no prefix; the characters then count as part of the name.
  if (pre && (plev < 1 || plev > defpool.depth)) pre = 0;
  // The first component loses the prefix: $_2_X is looked up as $X, _2_X as X.
  std::string first;
  std::size_t skip = 0;
  if (pre) {
    // The prefix sets where the search starts. Unless onelevel is given, lower scopes are still
    // tried after it.
    lev = plev;
    if (nm[0] == '$') {
      first = "$";
    }
    skip = (nm[0] == '$') ? 4 : 3;
  }
  for (;;) {
    I8 o = topowner(lev, kind);
    I8 prevrec = 0;
    std::size_t pos = pre ? skip : 0;
    bool firstcomp = true;
    bool matched = true;
    while (true) {
      std::size_t dot = nm.find('.', pos);
      if (dot == nm.size() - 1) dot = std::string_view::npos;  // a final "." belongs to the name
      std::size_t end = dot == std::string_view::npos ? nm.size() : dot;
      std::string comp;
      std::string_view cv = nm.substr(pos, end - pos);
      if (firstcomp && pre && !first.empty()) {
        comp = first;
        comp.append(cv);
        cv = comp;
      }
      I8 r = listfind(o, cv);
      if (r == 0) {
        // For "A.B" with A a plain entry, pos is 2 when B is looked up, so length becomes 1 and
        // the rest, ".B", is left to the caller. If A has children but no B, this level does not
        // match and the next lower one is tried.
        if (prevrec != 0 && defpool.child[prevrec] == 0) {
          partial = true;
          rec = prevrec;
          length = static_cast<I8>(pos - 1);
          level = lev;
          return;
        }
        matched = false;
        break;
      }
      prevrec = r;
      // The matched record becomes the owner, so the next component is looked up among its
      // children.
      o = r;
      firstcomp = false;
      if (dot == std::string_view::npos) break;
      pos = dot + 1;
    }
    if (matched) {
      found = true;
      rec = prevrec;
      partial = defpool.child[rec] != 0;
      level = lev;
      if (del) {
        if (partial) wrndie(-5, "DEFFINDREC", "parameter already defined as compound.");
        // Unlinking clears the sibling link, so the recursive free stops at this entry and its own
        // parts.
        unlink(rec);
        deffreerec(rec, true);
        rec = 0;
      }
      return;
    }
    if (onelevel || lev <= 1) return;
    --lev;
  }
}

// Takes over the record and files it under its dotted name. For "A.B.C" the entries A and B are
// found or created as compounds, and the record itself is stored under B with the name "C". An
// entry of the same name at that place is replaced and freed.
void definsrec(I8 rec, I8 level, I8 kind) {
  std::string name(defname(rec));
  I8 lev = level < 1 ? 1 : level;
  I8 plev = 0;
  if (scopeprefix(name, plev) && plev >= 1 && plev <= defpool.depth && !(name[0] == '$' && name.size() <= 4)) {
    lev = plev;
    I8 n = static_cast<I8>(name.size());
    std::string tmp = name;
    defremsco(tmp.data(), n);
    name.assign(tmp.data(), static_cast<std::size_t>(n));
  }
  // A level given by a prefix also passes through here, so a scope marked 2 hands the entry on to
  // the scope below.
  defgetssc(lev, lev);
  if (!name.empty() && name.back() == '.') name.pop_back();
  I8 o = topowner(lev, kind);
  std::size_t pos = 0;
  for (;;) {
    std::size_t dot = name.find('.', pos);
    if (dot == std::string::npos) break;
    std::string_view comp = std::string_view(name).substr(pos, dot - pos);
    I8 r = listfind(o, comp);
    if (r == 0) {
      defnewrec(r);
      if (r == 0) {
        // The caller has handed the record over, so it is freed here when no record is left for a
        // component.
        deffreerec(rec, true);
        return;
      }
      settext(defpool.nam[r], defpool.namlen[r], comp);
      // Compounds have a value length of 0, as defnewrec sets it. Any other length, including the
      // -1 of a required parameter, marks the entry as atomic.
      linkhead(r, o);
    } else if (defpool.vallen[r] != 0) {
      wrndie(-5, "DEFINSREC", "parameter already defined as atomic.");
    }
    o = r;
    pos = dot + 1;
  }
  std::string_view last = std::string_view(name).substr(pos);
  // Writes the name directly, since the record is not yet in the index; it is entered under this
  // last component by replacein or linkhead.
  settext(defpool.nam[rec], defpool.namlen[rec], last);
  I8 old = listfind(o, last);
  if (old != 0 && old != rec) {
    replacein(old, rec);
    deffreerec(old, true);
  } else if (old == 0) {
    linkhead(rec, o);
  }
}

void defchkblk(I8 rec, bool& blank) {
  // Quotes count as blanks, so a value of "" is blank, and so is an empty chain (rec = 0). The
  // first other character in any piece settles it.
  blank = true;
  for (I8 r = rec; r != 0; r = defpool.cont[r]) {
    for (char c : defvalue(r))
      if (c != ' ' && c != '"') {
        blank = false;
        return;
      }
  }
}

// ---- scope prefixes and scopes ---------------------------------------------------------------

void defaddsco(char* name, I8& length, I8 level, bool issymbol) {
  // "$X" with level 3 becomes "$_3_X" and the length goes from 2 to 5. The shift runs from the end
  // because source and target overlap. The buffer has to hold VARMAX characters; what would pass
  // that is lost, and a level above 9 is written as 9.
  I8 at = issymbol ? 1 : 0;
  if (at > length) at = length;
  I8 n = std::min<I8>(length + 3, VARMAX);
  for (I8 i = n - 1; i >= at + 3; --i) name[i] = name[i - 3];
  name[at] = '_';
  name[at + 1] = static_cast<char>('0' + std::clamp<I8>(level, 0, 9));
  name[at + 2] = '_';
  length = n;
}

void defremsco(char* name, I8& length) {
  I8 at;
  // "$_3_X" becomes "$X" with length 2, and the three freed places are filled with blanks. A
  // prefix with nothing behind it is left as it is.
  if (length >= 5 && name[0] == '$' && name[1] == '_' && isdig(name[2]) && name[3] == '_') at = 1;
  else if (length >= 4 && name[0] == '_' && isdig(name[1]) && name[2] == '_') at = 0;
  else return;
  for (I8 i = at; i + 3 < length; ++i) name[i] = name[i + 3];
  for (I8 i = length - 3; i < length; ++i) name[i] = ' ';
  length -= 3;
}

void defgetsco(std::string_view name, I8& level, bool& present) {
  I8 lev = 0;
  // The number has to be that of an open scope. Without a valid prefix level keeps the caller's
  // value.
  present = scopeprefix(name, lev) != 0 && lev >= 1 && lev <= defpool.depth;
  if (present) level = lev;
}

void defgetssc(I8& setscope, I8 level) {
  I8 l = level < 1 ? 1 : std::min(level, MXSCOPE);
  while (l > 1 && defpool.mark[l] == 2) --l;
  setscope = l;
}

void defnewscope() {
  if (defpool.depth >= MXSCOPE) {
    wrndie(-5, "DEFNEWSCOPE", "No more scopes available");
  } else {
    defpool.mark[defpool.depth + 1] = 0;
    ++defpool.depth;
  }
  // The request holds for one scope only: it is cleared as it is used, so the next scope starts
  // unmarked.
  if (lcomnd.inline_pending) {
    lcomnd.inline_pending = false;
    defpool.mark[defpool.depth] = 2;
  }
}

void defkilscope() {
  // Scope 1 is never closed.
  if (defpool.depth <= 1) return;
  I8 d = defpool.depth;
  for (I8 k = 1; k <= DEFKINDS; ++k) {
    I8 h = defpool.head[k][d];
    // The head is cleared and the generation raised first, so entries left in the index by an
    // incomplete free cannot match when this level is opened again.
    defpool.head[k][d] = 0;
    ++dix.topgen[k][d];
    deffreerec(h, true);
  }
  --defpool.depth;
}

// ---- flag prefixes -------------------------------------------------------------------------

void defgetflg(char* name, I8& length, bool remove, I8& removed, DefFlags& flags) {
  flags = DefFlags{};
  std::string_view s(name, static_cast<std::size_t>(std::max<I8>(length, 0)));
  std::size_t pos = 0;
  for (;;) {
    std::size_t rem = s.size() - pos;
    std::string_view t = s.substr(pos);
    // A "$" or "&" in front of a flag or name is skipped and counted in removed, so removing the
    // flags takes it away too. A single character that is left over is kept as the name.
    if (rem > 1 && (t[0] == '$' || t[0] == '&')) {
      ++pos;
      continue;
    }
    // A flag of six characters counts only with at least one more behind it. "&EXIST%STRIP%A"
    // moves pos to 1, 7 and 13, and "A" remains.
    if (rem < 7) break;
    if (t.starts_with("EXIST%") || t.starts_with("EXIST_")) {
      flags.exist = true;
      pos += 6;
    } else if (t.starts_with("STRIP%")) {
      flags.strip = true;
      pos += 6;
    } else if (rem >= 8 && t.starts_with("EXPAND%")) {
      flags.expand = true;
      pos += 7;
    } else if (t.starts_with("BLANK%")) {
      flags.blank = true;
      pos += 6;
    } else if (t.starts_with("QUOTE%")) {
      flags.quote = true;
      pos += 6;
    } else {
      break;
    }
  }
  removed = static_cast<I8>(pos);
  if (remove && pos > 0) {
    std::memmove(name, name + pos, static_cast<std::size_t>(length) - pos);
    std::memset(name + (length - static_cast<I8>(pos)), ' ', pos);
    length -= static_cast<I8>(pos);
  }
}

void defaddflg(char* name, I8& length, const DefFlags& flags) {
  struct P {
    bool on;
    std::string_view text;
  };
  // Each flag is put in front of the text so far, so the last one in this order ends up first:
  // exist and quote on "X" give "QUOTE%EXIST%X".
  const P order[] = {{flags.exist, "EXIST%"}, {flags.strip, "STRIP%"}, {flags.expand, "EXPAND%"},
                     {flags.blank, "BLANK%"}, {flags.quote, "QUOTE%"}};
  bool skipped = false;
  for (const P& p : order) {
    if (!p.on) continue;
    I8 n = static_cast<I8>(p.text.size());
    if (length + n > VARMAX) {
      skipped = true;
      if (p.text == "BLANK%") break;  // QUOTE is not tried after BLANK failed
      continue;
    }
    std::memmove(name + n, name, static_cast<std::size_t>(length));
    std::memcpy(name, p.text.data(), p.text.size());
    length += n;
  }
  if (skipped) wrndie(-5, "DEFADDFLG", "string too short - some flags skipped");
}

// ---- listings ------------------------------------------------------------------------------

namespace {

void dumpleaf(I8 r, bool listing, I8 level, I8 kind, std::string_view fullname) {
  char nm[VARMAX + 8];
  std::string base = kind == 1 ? "$" : kind == 2 ? "&" : "";
  base.append(fullname);
  I8 n = static_cast<I8>(std::min<std::size_t>(base.size(), VARMAX));
  std::memcpy(nm, base.data(), static_cast<std::size_t>(n));
  // Symbols and parameters get the scope number after their "$" or "&"; a procedure name has no
  // such sign and gets it in front.
  defaddsco(nm, n, level, kind == 1 || kind == 2);
  std::string name(nm, static_cast<std::size_t>(n));
  std::string line;
  if (kind == 1) {
    std::string_view t(defpool.typ[r], 2);
    if (t == "ST" || t == "LO") {
      line = " " + name + "=\"" + std::string(defvalue(r)) + (t == "ST" ? "\" (string) " : "\" (logical) ");
    } else if (t == "DP") {
      line = " " + name + "=" + fG(defpool.rval[r], 14, 6) + " (real)";
    } else if (t == "DC") {
      line = " " + name + "=" + " (" + fG(defpool.cval[r].real(), 14, 6) + "," +
             fG(defpool.cval[r].imag(), 14, 6) + ")  (complex)";
    } else {
      dsperr("WDSUB", "Corrupt variable tables");
      return;
    }
  } else {
    std::string_view sep = listing ? "= " : " set to ";
    // A length of -1 is the mark for a required parameter and not a length, so it is tested before
    // the value is read.
    std::string first = defpool.vallen[r] == -1 ? std::string("<value required>") : std::string(defvalue(r));
    line = (kind == 2 ? " " : " PROCEDURE ") + name + std::string(sep) + first;
  }
  outln(line);
  for (I8 c = defpool.cont[r]; c != 0; c = defpool.cont[c]) outln(" " + std::string(defvalue(c)));
}

}  // namespace

// Prints the record and the siblings after it, going down into compounds. The path holds the
// compounds above the current record, and a leaf's full name is built from prefix, path and its
// own name: A, B and C below each other print as "A.B.C".
void defcdump(I8 rec, bool listing, I8 level, I8 kind, std::string_view prefix) {
  if (kind == 4) return;  // named buffers have no listing form
  I8 path[DEFSTACK];
  int top = 0;
  auto fullname = [&](I8 leaf) {
    std::string s(prefix);
    for (int i = 0; i < top; ++i) {
      if (!s.empty()) s += '.';
      s.append(defname(path[i]));
    }
    if (!s.empty()) s += '.';
    s.append(defname(leaf));
    return s;
  };
  I8 r = rec;
  while (r != 0) {
    if (defpool.child[r] != 0) {
      if (top >= DEFSTACK) {
        // The branch that does not fit is left out of the listing, and the walk goes on with the
        // next sibling.
        wrndie(-5, "DEFCDUMP", "Stack blown -- too many parameters.");
      } else {
        path[top++] = r;
        r = defpool.child[r];
        continue;
      }
    } else {
      dumpleaf(r, listing, level, kind, fullname(r));
    }
    // When a list ends, the walk climbs until it finds a compound with a further sibling. An empty
    // path with no sibling ends it.
    r = defpool.sib[r];
    while (r == 0 && top > 0) r = defpool.sib[path[--top]];
  }
}

void defvardump(std::string_view word, I8 start, I8 kind) {
  // start is the position, counted from 1, at which the name begins in the word. A word that ends
  // before it names nothing and asks for the whole table, innermost scope first.
  if (static_cast<I8>(word.size()) < start) {
    if (kind == 1) {
      outln(" Current Symbol Table");
      outln(" NOTE: The scope number (#) of $<name> is shown as $_#_<name> ");
    } else if (kind == 2) {
      outln(" Current Define Parameters");
      outln(" NOTE: The scope number (#) of &<name> is shown as &_#_<name> ");
    } else if (kind == 3) {
      outln(" Current Procedures");
      outln(" NOTE: The scope number (#) of the procedure is shown as _#_<name> ");
    }
    for (I8 l = defpool.depth; l >= 1; --l)
      if (defpool.head[kind][l] != 0) defcdump(defpool.head[kind][l], true, l, kind, "");
    return;
  }
  std::string name = symnorm(word.substr(static_cast<std::size_t>(start - 1)));
  I8 plev = 0;
  bool present = false;
  defgetsco(name, plev, present);
  // A scope prefix limits the search to that scope; otherwise the name is shown from every open
  // scope that has it.
  I8 hi = present ? plev : defpool.depth, lo = present ? plev : 1;
  std::string bare = name;
  if (present) {
    I8 n = static_cast<I8>(bare.size());
    defremsco(bare.data(), n);
    bare.resize(static_cast<std::size_t>(n));
  }
  bool any = false;
  for (I8 l = hi; l >= lo; --l) {
    I8 len = static_cast<I8>(bare.size()), lev = l, r = 0;
    bool found = false, partial = false;
    deffindrec(bare, len, lev, kind, false, found, r, partial, true);
    // The test is on the record and not on found, so asking for "A.B" where A is a plain entry
    // shows A; len then covers only that part.
    if (r == 0) continue;
    any = true;
    std::string_view part = std::string_view(bare).substr(0, static_cast<std::size_t>(len));
    std::size_t dot = part.rfind('.');
    // A final "." belongs to the last component, so the split is made at the dot before it.
    if (dot == part.size() - 1 && part.size() > 0) dot = part.substr(0, part.size() - 1).rfind('.');
    std::string_view prefix = dot == std::string_view::npos ? std::string_view() : part.substr(0, dot);
    I8 save = defpool.sib[r];
    // defcdump would go on to the following siblings, so the link is cut for the call and must be
    // put back, or the rest of the list would be lost.
    defpool.sib[r] = 0;
    defcdump(r, true, l, kind, prefix);
    defpool.sib[r] = save;
  }
  if (!any) dsperr("DEFVARDUMP", "variable not found");
}

// ---- maintenance ---------------------------------------------------------------------------

void deffindpart(std::string_view name, I8& rec, I8& previous) {
  previous = 0;
  // rec comes in as the first record of a list and goes out as the match or 0. previous is 0 if
  // the match is first in the list; without a match it is the last record walked.
  for (I8 r = rec; r != 0; previous = r, r = defpool.sib[r]) {
    if (defname(r) == name) {
      rec = r;
      return;
    }
  }
  rec = 0;
}

// Counts the records reachable from the pending lists and the open scopes and adds the free ones.
// Without a blown stack, a sum below MXDEF means that some records are neither reachable there nor
// free.
I8 defcntrecs() {
  I8 count = 0;
  I8 stack[DEFSTACK];
  int top = 0;
  bool blown = false;
  auto walk = [&](I8 start) {
    I8 r = start;
    for (;;) {
      while (r != 0) {
        ++count;
        if (defpool.child[r] != 0 || defpool.cont[r] != 0) {
          if (defpool.child[r] != 0 && defpool.cont[r] != 0) {
            if (top >= DEFSTACK - 1) blown = true;
            else stack[top++] = defpool.cont[r];
          }
          I8 next = defpool.sib[r];
          if (next != 0) {
            if (top >= DEFSTACK - 1) blown = true;
            else stack[top++] = next;
          }
          // The walk follows one link itself, the child before the continuation, and leaves the
          // others on the stack for later.
          r = defpool.child[r] != 0 ? defpool.child[r] : defpool.cont[r];
        } else {
          r = defpool.sib[r];
        }
      }
      if (top == 0) break;
      r = stack[--top];
    }
  };
  for (I8 s = 1; s <= MXSTRM; ++s) walk(defpool.pending[s]);
  for (I8 l = 1; l <= defpool.depth; ++l)
    for (I8 k = 1; k <= DEFKINDS; ++k) walk(defpool.head[k][l]);
  count += defnfree();
  if (blown) wrndie(-5, "DEFCNTRECS", "Stack blown -- too many parameters.");
  return count;
}

void reset_defstore() {
  // Comes first, because it needs the handed count and the owners held in the two records cleared
  // below. The slots lie outside both and are emptied only here.
  forget_handed();
  clear_record(defpool);
  clear_record(dix);
}

}  // namespace qvx
