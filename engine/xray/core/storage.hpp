#pragma once
// The heap arrays of the crystal database: per-reflection arrays and object
// values (grown together), maps, per-atom arrays, and their release. Every
// array is freed with the element count it was allocated with, which the
// database keeps beside its pointer.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// How a type word stores its values: "COMP" and "SF" complex, "REAL" and "HL"
// real, "INTE" integer; any other word has no storage.
enum class ObjKind { none, complex, real, integer };
ObjKind object_kind(std::string_view type);

// Room for n reflections. n above the capacity grows every per-reflection
// array and the storage of every object, keeping the values of the old
// capacity and zeroing the rest; a smaller nonzero n changes nothing; n = 0
// frees all of it (declarations stay, without storage).
void xraref(I8 n);

// A new zero-filled array of n values for an object of the given type word;
// nothing (p untouched) for a word without storage. Prints its XSFAL line
// above message level 4.
void xsfal(I8& p, I8 n, std::string_view type);

// Frees the storage of object i (1..obj_count), if any.
void free_object_storage(I8 i);

// One map of n 4-byte reals, zero-filled, and its imaginary part: 1 element
// (left unfilled) when real only, else n zero-filled; nimag receives that count.
void xmapal(I8& real, I8& imag, bool real_only, I8 n, I8& nimag);

// Frees every map part and the asymmetric-unit index map; the map names stay.
// Mode 0 reports it when an index map existed.
void xrmapr(I8 mode);

// Frees the per-atom arrays, the SCATter and ASSOciate tables and the
// ASELection; n > 0 allocates them again, zero-filled, for n atoms.
void xraatm(I8 n);

// Frees reflections and objects, then the flag map, the map store, the
// translation-search storage and the peak stores.
void xrafre();

// The stores of the map and search statements that xrafre frees and the
// crystal reset empties. Their modules (higher layers) install their routines
// at start-up; a routine not installed does nothing.
struct XrayStores {
  void (*flag_map)(I8 mode) = nullptr;   // 0 initialise, -1 free the flag map
  void (*map_store)(I8 mode) = nullptr;  // 0 or -1: free every stored map
  void (*tsearch_empty)() = nullptr;     // mark the translation-search storage empty
  void (*tsearch_free)() = nullptr;      // free it when allocated, then mark it empty
  void (*peak_stores)() = nullptr;       // free the peak stores' arrays and clear them
};
// Takes the routines that are given (not null); the others stay as they were.
void install_xray_stores(const XrayStores& s);
const XrayStores& xray_stores();
void reset_xray_stores();

}  // namespace qvx
