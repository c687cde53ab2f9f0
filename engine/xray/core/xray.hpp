#pragma once
// The XRAY statement: the per-atom set-up after a structure change, the block
// reader with its keyword table, and the "?" summary.
#include <string_view>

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

// The steps the dispatcher runs before handlers that read reflections or maps,
// provided by the reflection and map modules (higher layers) at start-up: the
// reduction to the standard asymmetric unit (it clears needs_reduction), the
// map asymmetric-unit build (it clears asu_stale) and the expansion to P1.
// Until one is installed its step is left pending: its flag stays set. The
// reflection module also gives the reflection reader and WRITe REFLection,
// which the dispatcher calls with the data reduced, the DO statement and the
// words of the targets (keyword's first four letters; "PRIN" for PRINt
// TARGet, with the data reduced) and STATistics; the map module the ASYMmetric
// definition, WRITe MAP, SHOW, READ MAP, MAPYard and LIDens (each of the last
// three run after the asymmetric-unit build) and FMAP; the refinement module
// MULTiscale (SCALe).
struct XrayDispatchHooks {
  void (*reduce)() = nullptr;
  void (*asu)() = nullptr;
  void (*expand)() = nullptr;
  void (*reflection)() = nullptr;
  void (*write_reflection)() = nullptr;
  void (*xdo)() = nullptr;
  void (*targets)(std::string_view word) = nullptr;
  // DELEte, GENErate (high and low 1/d limits; false when it refused the
  // limits and changed nothing), FRIEdel averaging and the Friedel expansion
  // that makes Hermitian data anomalous.
  void (*delete_reflections)() = nullptr;
  bool (*generate)(R8 smax, R8 smin) = nullptr;
  void (*friedel_average)() = nullptr;
  void (*friedel_expand)() = nullptr;
  void (*statistics)() = nullptr;
  void (*search_cluster)() = nullptr;
  void (*search_rotation)() = nullptr;
  void (*search_tsmap)() = nullptr;
  void (*asymmetric)() = nullptr;
  // WRITe MAP, given by the map module.
  void (*write_map)() = nullptr;
  void (*show)() = nullptr;
  void (*read_map)() = nullptr;
  void (*mapyard)() = nullptr;
  void (*lidens)() = nullptr;
  void (*multiscale)() = nullptr;
  // FMAP, after EXPAnd: the map module builds the asymmetric unit of the
  // saved group for it.
  void (*fmap)() = nullptr;
  void (*histogram)() = nullptr;
  void (*psearch)() = nullptr;
  void (*skeleton)() = nullptr;
  void (*mask)() = nullptr;
  // PEAKpik and PROXimity, given by the map module.
  void (*peakpik)() = nullptr;
  void (*proximity)() = nullptr;
  void (*average)() = nullptr;
  // PREDict and SPECial, given by the refinement module.
  void (*predict)() = nullptr;
  void (*special)() = nullptr;
  // READ MASK and WRITe MASK, given by the map module.
  void (*read_mask)() = nullptr;
  void (*write_mask)() = nullptr;
  // SMF and IMF, given by the search module.
  void (*smf)() = nullptr;
  void (*imf)() = nullptr;
  // OPTImize BFACtor, given by the refinement module.
  void (*optimize_bfactor)() = nullptr;
  // OPTImize GROUp, given by the refinement module.
  void (*optimize_group)() = nullptr;
  // OPTImize OVERall, given by the refinement module.
  void (*optimize_overall)() = nullptr;
  // SEARch DIREct, given by the search module.
  void (*search_direct)() = nullptr;
};
void install_xray_dispatch_hooks(const XrayDispatchHooks& h);
void reset_xray_dispatch_hooks();

}  // namespace qvx
