/*
 * Allocates, grows and frees the heap arrays behind reflections, reciprocal space objects, maps
 * and per-atom data. The arrays are reached through heap indices in shared state, where 0 means no
 * storage. A block's size is not kept with it but worked out again from its kind and the current
 * count, so a count may change only after the blocks sized by it are freed or regrown. Other
 * stores take part in the full release through a table of optional hooks, which has to be filled
 * before that release reaches them.
 */
#include "engine/xray/core/storage.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

namespace {

XrayStores stores;

I8 element_bytes(ObjKind k) { return k == ObjKind::complex ? static_cast<I8>(sizeof(C8)) : 8; }

I8 heap_words(ObjKind k, I8 n) {
  switch (k) {
    case ObjKind::complex: return icplx8(n);
    case ObjKind::real: return ireal8(n);
    case ObjKind::integer: return integ4(n);
    case ObjKind::none: break;
  }
  return 0;
}

// The kind must not be none: it gives 0 heap words, yet the clear would still cover 8 n bytes.
// Callers screen it out first.
I8 alloc_zero(ObjKind k, I8 n) {
  const I8 p = allhp(heap_words(k, n));
  std::memset(hp<char>(p), 0, static_cast<std::size_t>(n * element_bytes(k)));
  return p;
}

// n must be the count the block was allocated with. Zeroing the index makes a second call
// harmless.
void free_kind(I8& p, ObjKind k, I8 n) {
  if (p != 0) frehp(p, heap_words(k, n));
  p = 0;
}

// The new array is made before the old one goes, so the peak is old + new.
void grow(I8& p, ObjKind k, I8 m, I8 n) {
  // Entries m to n-1 stay zero. Growing an integer array from 100 to 150 copies 800 bytes and
  // leaves 50 zero entries.
  const I8 q = alloc_zero(k, n);
  if (p != 0) {
    std::memcpy(hp<char>(q), hp<char>(p), static_cast<std::size_t>(m * element_bytes(k)));
    frehp(p, heap_words(k, m));
  }
  p = q;
}

ObjKind kind_of(I8 i) { return object_kind(cxcryst.obj_type[i - 1].view()); }

// A per-reflection heap array and the kind of its values.
struct ReflArray {
  I8* p;
  ObjKind k;
};

// What grows with the capacity: the six index arrays, then the storage of
// every object that has some. Every kind grows by its own element size, so
// no object is left shorter than the capacity the readers index by.
std::vector<ReflArray> reflection_arrays() {
  // The list holds addresses of the heap indices, so growing an array updates its owner. Index
  // arrays are listed even when still 0, which is how they are first created; an object without
  // storage is skipped and stays without.
  std::vector<ReflArray> a;
  for (I8* p : {&ixcryst.refl_h_heap, &ixcryst.refl_k_heap, &ixcryst.refl_l_heap, &ixcryst.refl_mult_heap,
                &ixcryst.refl_centric_heap, &ixtarg.tsel_flag_heap})
    a.push_back({p, ObjKind::integer});
  for (I8 i = 1; i <= ixcryst.obj_count; ++i) {
    const ObjKind k = kind_of(i);
    if (ixcryst.obj_heap[i - 1] != 0 && k != ObjKind::none) a.push_back({&ixcryst.obj_heap[i - 1], k});
  }
  return a;
}

void free_reflections() {
  const I8 m = ixcryst.refl_capacity;
  for (I8* p : {&ixcryst.refl_l_heap, &ixcryst.refl_k_heap, &ixcryst.refl_h_heap, &ixcryst.refl_mult_heap,
                &ixcryst.refl_centric_heap, &ixtarg.tsel_flag_heap})
    free_kind(*p, ObjKind::integer, m);
  // Objects are sized by the capacity, so they must go before it is reset. The loop after this one
  // also clears the slots past obj_count.
  for (I8 i = 1; i <= ixcryst.obj_count; ++i) free_object_storage(i);
  for (I8& p : ixcryst.obj_heap) p = 0;
  ixcryst.refl_capacity = 0;
  ixcryst.refl_count = 0;
}

}  // namespace

// Trailing blanks are ignored, so a blank-padded "SF" is still complex. The rest must match
// exactly, case included; other types give none and get no storage.
ObjKind object_kind(std::string_view type) {
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  if (type == "COMP" || type == "SF") return ObjKind::complex;
  if (type == "REAL" || type == "HL") return ObjKind::real;
  if (type == "INTE") return ObjKind::integer;
  return ObjKind::none;
}

// Sets the capacity, not the number of reflections in use. It never shrinks: with a capacity of
// 1000, a request for 800 returns at once and only 0 releases the arrays.
void xraref(I8 n) {
  if (n == 0) {
    free_reflections();
    return;
  }
  const I8 m = ixcryst.refl_capacity;
  if (n <= m) return;
  // The whole growth is granted before any array grows: a count the memory
  // cannot hold leaves every array as it was.
  const std::vector<ReflArray> arrays = reflection_arrays();
  std::vector<BlockGrowth> blocks;
  // An old size of -1 marks an array that has no block yet.
  for (const ReflArray& a : arrays) blocks.push_back({*a.p != 0 ? heap_words(a.k, m) : -1, heap_words(a.k, n)});
  grant_growth(blocks, "ALLHP");
  for (const ReflArray& a : arrays) grow(*a.p, a.k, m, n);
  ixcryst.refl_capacity = n;
}

// Leaves p as it was for a type without storage, and does not free a block p already holds. For an
// object's own index, n must be the reflection capacity, because that is the size it is later
// freed with.
void xsfal(I8& p, I8 n, std::string_view type) {
  const ObjKind k = object_kind(type);
  if (k == ObjKind::none) return;
  if (wrn_above(4)) {
    const char* what = k == ObjKind::complex ? "complex" : k == ObjKind::real ? "real" : "integer";
    outln(std::string(" XSFAL: allocating space for ") + what + " reciprocal space object.");
  }
  p = alloc_zero(k, n);
}

// i counts from 1. Call it while the object still has the type and the capacity it was allocated
// under, since both set the size freed.
void free_object_storage(I8 i) {
  I8& p = ixcryst.obj_heap[i - 1];
  const ObjKind k = kind_of(i);
  if (p != 0 && k != ObjKind::none) free_kind(p, k, ixcryst.refl_capacity);
}

// nimag returns the length of the imaginary part, 1 for a real-only map, and is needed again to
// free it. Both parts are requested in one grant before either is allocated.
void xmapal(I8& real, I8& imag, bool real_only, I8 n, I8& nimag) {
  if (wrn_above(4)) outln(" XMAPAL: allocating space for real space object.");
  nimag = real_only ? 1 : n;
  const BlockGrowth parts[] = {{-1, ireal4(n)}, {-1, ireal4(nimag)}};
  grant_growth(parts, "ALLHP");
  real = allhp(ireal4(n));
  imag = allhp(ireal4(nimag));
  std::memset(hp<R4>(real), 0, static_cast<std::size_t>(n) * sizeof(R4));
  // The one element of a real-only map is zeroed too: nothing reads stale words.
  std::memset(hp<R4>(imag), 0, static_cast<std::size_t>(nimag) * sizeof(R4));
}

// Drops the maps and the asymmetric unit index together. The mode only decides whether a message
// is printed; the release is the same for any value.
void xrmapr(I8 mode) {
  if (mode == 0 && ixcryst.asu_index_heap != 0)
    outln(" XRMAPR: symmetry or unitcell changed. Real space obj. deleted.");
  if (ixcryst.asu_index_heap != 0) frehp(ixcryst.asu_index_heap, integ4(ixcryst.brick_points));
  for (I8 i = 0; i < ixcryst.map_count; ++i) {
    if (ixcryst.map_real_heap[i] != 0) frehp(ixcryst.map_real_heap[i], ireal4(ixcryst.brick_points));
    if (ixcryst.map_imag_heap[i] != 0) frehp(ixcryst.map_imag_heap[i], ireal4(ixcryst.map_imag_points));
  }
  for (I8 i = 0; i < XRHOMX; ++i) ixcryst.map_real_heap[i] = ixcryst.map_imag_heap[i] = 0;
  // Reset only now, because the frees above take their sizes from brick_points.
  ixcryst.brick_points = 0;
  ixcryst.asu_index_heap = 0;
  ixcryst.asu_points = 0;
  lxcryst.asu_stale = 1;
}

// Old contents are never carried over, even when n equals the present count. With n zero or
// negative the arrays are only released. The asso_heap arrays are freed but not made again here.
void xraatm(I8 n) {
  const I8 m = ixtarg.atom_count;
  for (I8* p : {&ixtarg.grad_q, &ixtarg.grad_b, &ixtarg.grad_z, &ixtarg.grad_y, &ixtarg.grad_x, &ixtarg.ref_z,
                &ixtarg.ref_y, &ixtarg.ref_x})
    free_kind(*p, ObjKind::real, m);
  free_kind(ixtarg.scat_class_heap, ObjKind::integer, m);
  free_kind(ixtarg.scat_atom_heap, ObjKind::integer, m);
  for (I8& p : ixtarg.asso_heap) free_kind(p, ObjKind::integer, m);
  free_kind(ixtarg.asel_heap, ObjKind::integer, m);
  ixtarg.scat_class_count = 0;
  ixtarg.atom_count = 0;
  ixtarg.scat_atom_count = 0;
  ixtarg.asso_count = 0;
  for (ObjName& a : sxtarg.asso_name) a.blank();
  if (n <= 0) return;
  ixtarg.atom_count = n;
  // Zero-filled, where the callers would otherwise meet stale heap words.
  for (I8* p : {&ixtarg.asel_heap, &ixtarg.scat_atom_heap, &ixtarg.scat_class_heap})
    *p = alloc_zero(ObjKind::integer, n);
  for (I8* p : {&ixtarg.ref_x, &ixtarg.ref_y, &ixtarg.ref_z, &ixtarg.grad_x, &ixtarg.grad_y, &ixtarg.grad_z,
                &ixtarg.grad_b, &ixtarg.grad_q})
    *p = alloc_zero(ObjKind::real, n);
}

// Each hook is optional, so a store that was not installed is passed over.
void xrafre() {
  xraref(0);
  if (stores.flag_map) stores.flag_map(-1);
  if (stores.map_store) stores.map_store(-1);
  if (stores.tsearch_free) stores.tsearch_free();
  if (stores.peak_stores) stores.peak_stores();
}

// Merges instead of replacing: a null member keeps the hook already set, so stores can be
// installed in separate calls. Removing hooks takes reset_xray_stores.
void install_xray_stores(const XrayStores& s) {
  if (s.flag_map) stores.flag_map = s.flag_map;
  if (s.map_store) stores.map_store = s.map_store;
  if (s.tsearch_empty) stores.tsearch_empty = s.tsearch_empty;
  if (s.tsearch_free) stores.tsearch_free = s.tsearch_free;
  if (s.peak_stores) stores.peak_stores = s.peak_stores;
}

const XrayStores& xray_stores() { return stores; }

void reset_xray_stores() { stores = XrayStores{}; }

}  // namespace qvx
