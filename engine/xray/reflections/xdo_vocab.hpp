#pragma once
// The vocabulary of the crystallographic expression language: which words are
// functions (the rows of xdo_function.hpp), which are objects, the type and
// domain of every item, and the test for functions that need all elements of
// a set at once. The expression compiler (exrpn) reaches
// them through XdoVocab; DO, SHOW, the selections of reflections and map
// points, the targets and the asymmetric-unit definition all compile with it.
#include <span>
#include <string_view>

#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/reflections/xdo_function.hpp"

namespace qvx {

// The objects an expression may name: reciprocal-space objects with their
// type words, and maps. Callers without maps (or without objects) leave the
// spans empty.
struct XdoTables {
  std::span<const ObjName> obj_name;
  std::span<const Word4> obj_type;  // one per object name
  std::span<const ObjName> map_name;
  bool hermitian = true;            // maps are real when set, complex when cleared
};
// The objects and maps declared in the crystal database, with its HERMitian flag.
XdoTables xdo_database_tables();

// ---- the callbacks --------------------------------------------------------------------

// Recognises the current word as a function or a loop-variable reference
// (_name) and fills the item. With commit 1 the word is being compiled and the
// bracket that follows it is read; with commit 0 the compiler only probes the
// word and nothing further is read.
bool xdofunc(I8 commit, RpnScratch& item, I8& nargs, I8& extra);
// Recognises the current word as an object: reciprocal-space objects first,
// then maps.
bool xdooper(RpnScratch& item, const XdoTables& tables);
// Result type and domain of an item (see xdo_type.cpp); sets error, never
// clears it. typstk and domstk hold the stack as it stands, top last.
void xdotype(bool& error, const RpnItem& item, I8 nargs, std::span<const Code2> typstk,
             std::span<const Code2> domstk, Code2& restyp, Code2& resdom, const XdoTables& tables);
// True when an item of the program uses a whole-set function: such a program
// must be evaluated over all its elements in one block.
bool xdospcl(const RpnProgram& prog);

// Next word with the expression splitting on; a word written in double
// quotes comes back inside its quotes. Bracketed option values are read with it.
void nextdx(std::string_view prompt);

// The three callbacks over one set of object tables, as exrpn takes them.
class XdoVocab : public ExprVocab {
 public:
  explicit XdoVocab(const XdoTables& tables) : tables_(tables) {}
  bool func(I8 mode, RpnScratch& item, I8& nargs, I8& extra, bool& error) override;
  bool opnd(I8 mode, RpnScratch& item, bool& error) override;
  void typc(bool& error, const RpnItem& item, I8 nargs, std::span<const Code2> typstk,
            std::span<const Code2> domstk, Code2& restyp, Code2& resdom) override;

 private:
  XdoTables tables_;
};

}  // namespace qvx
