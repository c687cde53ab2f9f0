#pragma once
// Definition records: one fixed pool shared by $-symbols, &-parameters,
// procedures and named buffers, the tree of dotted names, the nine nested
// scopes and the pending-line stacks of the command streams.
//
// Records are numbered 1..MXDEF; 0 stands for no record. A record's name is one
// component of a dotted name; A.B.C is A in a top-level list, B in A's child
// list, C in B's child list. Lists are singly linked through the sibling links
// and searched in their order, newest first.
//
// Beside the lists the store keeps a hash index (list owner, component) ->
// record so that a lookup does not walk a list of ten thousand indexed
// symbols. The lists stay the truth for order (listings walk them); the index
// only shortcuts the search. Hence the rule for callers: names and top-level or
// child lists are changed only through the routines of this file (definsrec,
// deffindrec with delete, deffreerec, defkilscope). Value chains
// (continuation links) and pending-line stacks are the callers' own.
#include <array>
#include <string_view>

#include "engine/core/records.hpp"
#include "engine/core/types.hpp"

namespace qvx {

inline constexpr I8 MXDEF = 65536;  // records of the pool
inline constexpr I8 MXSCOPE = 9;    // nested scope levels, 1 is global
inline constexpr I8 DEFKINDS = 4;   // 1 $-symbols, 2 &-parameters, 3 procedures, 4 buffers
inline constexpr I8 DEFSTACK = 50;  // explicit stack of the tree walks

// The five flag prefixes, in the order EXIST, STRIP, EXPAND, BLANK, QUOTE.
struct DefFlags {
  bool exist = false, strip = false, expand = false, blank = false, quote = false;
};

// The pool and the scope tables (part of the command-language state).
struct DefPool {
  // Per record, index 0 unused.
  I8 vallen[MXDEF + 1];    // value length; -1 for a parameter whose value is required
  I8 namlen[MXDEF + 1];    // name length, or a marker in line records
  I8 sib[MXDEF + 1];       // next record of the same list; free-list link
  I8 child[MXDEF + 1];     // first record of the dotted sub-names
  I8 cont[MXDEF + 1];      // next piece of the value
  char val[MXDEF + 1][LINMAX];  // a value (VARMAX) or a pending line with its closing blank
  char nam[MXDEF + 1][VARMAX];
  char typ[MXDEF + 1][2];  // symbols: "DP", "DC", "ST", "LO"
  C8 cval[MXDEF + 1];
  R8 rval[MXDEF + 1];
  I8 bufdir[MXDEF + 1];    // named buffers: output direction and unit
  I8 bufunit[MXDEF + 1];
  // Global values. Records are handed out from the top of the pool down and
  // need no free-list link until they are given back: MXDEF - handed + 1 ..
  // MXDEF have been handed out since the store was last started, the rest
  // hold their start state, so a restart costs what a run used.
  I8 handed;                                // records taken from the untouched part
  I8 freehead;                              // first record given back
  I8 depth;                                 // open scopes, 1..9
  I8 head[DEFKINDS + 1][MXSCOPE + 1];       // top-level list per kind and level
  I8 mark[MXSCOPE + 1];                     // 0 ordinary, 1 INLINE requested, 2 INLINE
  I8 setscope;                              // level the current statement defines into
  I8 tagscope;                              // level written into captured references
  I8 pending[MXSTRM + 1];                   // pending-line stack of each command stream
};
extern DefPool defpool;

// Views of a record's texts.
inline std::string_view defname(I8 r) {
  return std::string_view(defpool.nam[r], static_cast<std::size_t>(defpool.namlen[r] > 0 ? defpool.namlen[r] : 0));
}
inline std::string_view defvalue(I8 r) {
  return std::string_view(defpool.val[r], static_cast<std::size_t>(defpool.vallen[r] > 0 ? defpool.vallen[r] : 0));
}
// Set the texts of a record (cut to VARMAX). Only for records not linked into a
// name list: the index is keyed on the name.
void defsetname(I8 r, std::string_view name);
void defsetvalue(I8 r, std::string_view value);
// The text of a pending line: like a command line it holds 264 characters and
// the blank that ends them (cut to LINMAX), so that a line which waits there
// while it is substituted comes back whole.
void defsetline(I8 r, std::string_view line);

void defcinit();
void defnewrec(I8& rec);
void deffreerec(I8 rec, bool recursive);
// Looks the first `length` characters of name up (see the .cpp); on a match of
// a leading atomic part, length becomes the length of that part.
void deffindrec(std::string_view name, I8& length, I8& level, I8 kind, bool del, bool& found,
                I8& rec, bool& partial, bool onelevel);
void definsrec(I8 rec, I8 level, I8 kind);
void defchkblk(I8 rec, bool& blank);

// Scope prefixes _n_ (after the first character for symbols: $_n_X).
void defaddsco(char* name, I8& length, I8 level, bool issymbol);
void defremsco(char* name, I8& length);
void defgetsco(std::string_view name, I8& level, bool& present);
void defgetssc(I8& setscope, I8 level);
void defnewscope();
void defkilscope();

// Flag prefixes EXIST% STRIP% EXPAND% BLANK% QUOTE%.
void defgetflg(char* name, I8& length, bool remove, I8& removed, DefFlags& flags);
void defaddflg(char* name, I8& length, const DefFlags& flags);

// Listings.
void defcdump(I8 rec, bool listing, I8 level, I8 kind, std::string_view prefix);
void defvardump(std::string_view word, I8 start, I8 kind);

// Maintenance.
void deffindpart(std::string_view name, I8& rec, I8& previous);
// Walks every record reachable from the pending-line stacks, the scope lists and
// the free list; returns their number (MXDEF when nothing leaked).
I8 defcntrecs();
I8 defnfree();  // records on the free list (for tests and statistics)

}  // namespace qvx
