#pragma once
// The XRAY statement: the per-atom set-up after a structure change, the block
// reader over the sub-statement rows the modules contribute, and the "?"
// summary.
#include <span>
#include <string_view>

#include "engine/core/module.hpp"
#include "engine/core/types.hpp"

namespace qvx {

// The statement: rebuilds the per-atom arrays (FCALC over every atom that is
// not a hydrogen) when the atoms changed, then reads the block.
void xray();
// The block reader and dispatcher, up to the block's END.
void xrefi2();

// ASELection flags 0; ASSOciate flags 1 for every atom that is not a
// hydrogen, 0 for hydrogens; n atoms.
void xrinat(I8* asso, I8* asel, I8 n);

// The per-atom arrays rebuilt for the current atoms at once, as the
// statement's first entry after a structure change does.
void xray_atoms_init();

// The summary of the "?" sub-statement.
void xrquer();

// The steps a sub-statement row can ask for in its `needs`, taken in this
// order before its handler: the reduction to the standard asymmetric unit
// (only while the data need it), then the map asymmetric-unit build (the
// handler does not run when no unit could be built).
inline constexpr unsigned xray_reduce = 1;
inline constexpr unsigned xray_asu = 2;

// The two steps belong to the reflection and map modules (higher layers),
// which install them at start-up. Until one is installed its step is left
// pending: its flag (needs_reduction, asu_stale) stays set.
struct XrayPreconditions {
  void (*reduce)() = nullptr;  // clears needs_reduction
  bool (*asu)() = nullptr;     // clears asu_stale; false without a unit
};
void install_xray_preconditions(const XrayPreconditions& p);
void reset_xray_preconditions();

// The reduction step for handlers that reduce part-way (after reading their
// options, or only for one qualifier).
void xray_reduce_first();

// The end of a qualified statement (OPTImize, SEARch, PRINt, READ, WRITe)
// whose word named none of its qualifiers: the word goes back and is read
// again under `prompt`; unless it is "?", `error` (if given) is reported.
void xray_unknown_qualifier(std::string_view prompt, std::string_view error_prompt, std::string_view error);

// The core's own rows: the crystal words, the declarations and the per-atom
// selections.
extern const std::span<const SubStatement> xray_core_statements;

// The sub-statement rows of the installed modules in the order the block
// reader tries them.
std::span<const SubStatement* const> xray_rows();

}  // namespace qvx
