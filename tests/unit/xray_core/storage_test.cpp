// The heap arrays of the crystal database: growth and release of the
// reflection arrays with every object's storage, object and map allocation,
// the map drop, the per-atom arrays, the release at the end of the run and
// on a structure change, and the stores of the higher layers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/module.hpp"
#include "engine/core/records.hpp"
#include "engine/core/scratc.hpp"
#include "engine/core/sizes.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/defaults.hpp"
#include "engine/xray/core/module.hpp"
#include "engine/xray/core/storage.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R4;
using qvx::R8;

// The tests read this counter before and after a sequence; equal readings mean that what was
// allocated in between has been freed again.
I8 heap_in_use() { return qvx::heap_counter(2); }

// Appends at obj_count and writes only name and type, so the new object has no heap array until
// something allocates one.
void declare(const char* name, const char* type) {
  const I8 i = qvx::ixcryst.obj_count++;
  qvx::cxcryst.obj_name[i].set(name);
  qvx::cxcryst.obj_type[i].set(type);
}

// Takes a plain function pointer, so only functions and lambdas without captures fit. Googletest
// allows one stdout capture at a time, so f must not start its own; Filled does, and therefore
// cannot be built in here.
std::string captured(void (*f)()) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// Objects of every kind with storage (HL holds reals, as XSFAL gives it),
// one without storage, and reflections 1..200 filled.
struct Filled {
  // The objects are addressed below by fixed index, FC at 0 to EMPTY at 4, so the object table
  // must be empty when this runs.
  Filled() {
    declare("FC", "COMP");
    declare("W", "REAL");
    declare("N", "INTE");
    declare("PA", "HL");
    declare("EMPTY", "COMP");
    testing::internal::CaptureStdout();
    // Growth gives nothing to an object whose heap pointer is 0, so the first four get their
    // arrays from xsfal afterwards, at the same length of 200. The loop stops before EMPTY.
    qvx::xraref(200);
    for (I8 i = 0; i < 4; ++i)
      qvx::xsfal(qvx::ixcryst.obj_heap[i], 200, qvx::cxcryst.obj_type[i].view());
    testing::internal::GetCapturedStdout();
    // Each array gets its own function of r, so that swapped or shifted arrays show up. For r = 3:
    // h 4, k -3, l 6, flag -1, FC (3,-3), W 1.5, N 21, PA -0.75.
    for (I8 r = 0; r < 200; ++r) {
      qvx::hp<I8>(qvx::ixcryst.refl_h_heap)[r] = r + 1;
      qvx::hp<I8>(qvx::ixcryst.refl_k_heap)[r] = -r;
      qvx::hp<I8>(qvx::ixcryst.refl_l_heap)[r] = 2 * r;
      qvx::hp<I8>(qvx::ixtarg.tsel_flag_heap)[r] = r % 2 ? -1 : 1;
      qvx::hp<C8>(qvx::ixcryst.obj_heap[0])[r] = C8(r, -r);
      qvx::hp<R8>(qvx::ixcryst.obj_heap[1])[r] = 0.5 * r;
      qvx::hp<I8>(qvx::ixcryst.obj_heap[2])[r] = 7 * r;
      qvx::hp<R8>(qvx::ixcryst.obj_heap[3])[r] = -0.25 * r;
    }
    // The values went straight into the heap, so the number in use has to be set by hand; growth
    // must carry over this many.
    qvx::ixcryst.refl_count = 200;
  }
};

TEST(CrystalStorage, GrowthKeepsTheValuesInUseAndZeroesTheRest) {
  Filled f;
  qvx::xraref(1000);
  ASSERT_EQ(qvx::ixcryst.refl_capacity, 1000);
  EXPECT_EQ(qvx::ixcryst.refl_count, 200);
  // The pointers are looked up after the growth, because a grown array may lie elsewhere on the
  // heap.
  const I8* h = qvx::hp<I8>(qvx::ixcryst.refl_h_heap);
  const I8* k = qvx::hp<I8>(qvx::ixcryst.refl_k_heap);
  const I8* l = qvx::hp<I8>(qvx::ixcryst.refl_l_heap);
  const I8* t = qvx::hp<I8>(qvx::ixtarg.tsel_flag_heap);
  const C8* fc = qvx::hp<C8>(qvx::ixcryst.obj_heap[0]);
  const R8* w = qvx::hp<R8>(qvx::ixcryst.obj_heap[1]);
  const I8* n = qvx::hp<I8>(qvx::ixcryst.obj_heap[2]);
  const R8* pa = qvx::hp<R8>(qvx::ixcryst.obj_heap[3]);
  for (I8 r = 0; r < 200; ++r) {
    ASSERT_EQ(h[r], r + 1);
    ASSERT_EQ(k[r], -r);
    ASSERT_EQ(l[r], 2 * r);
    ASSERT_EQ(t[r], r % 2 ? -1 : 1);
    ASSERT_EQ(fc[r], C8(r, -r));
    ASSERT_EQ(w[r], 0.5 * r);
    ASSERT_EQ(n[r], 7 * r);
    ASSERT_EQ(pa[r], -0.25 * r);
  }
  for (I8 r = 200; r < 1000; ++r) {
    // The OR of the integers is 0 only if each of them is, so one check covers five arrays.
    ASSERT_EQ(h[r] | k[r] | l[r] | t[r] | n[r], 0) << r;
    ASSERT_EQ(qvx::hp<I8>(qvx::ixcryst.refl_mult_heap)[r] | qvx::hp<I8>(qvx::ixcryst.refl_centric_heap)[r], 0);
    ASSERT_EQ(fc[r], C8());
    ASSERT_EQ(w[r], 0.0);
    ASSERT_EQ(pa[r], 0.0);
  }
  EXPECT_EQ(qvx::ixcryst.obj_heap[4], 0) << "an object without storage gets none";
}

// A capacity whose arrays the memory holds one at a time but not together is
// refused before any of them grows: with every allocation traced, the
// refusal is the first line. It asks 15 words a reflection: the six index
// arrays, the complex object (4), the two real ones (2 each) and the integer one.
TEST(CrystalStorage, GrowthBeyondTheMemoryIsRefusedBeforeAnyArrayGrows) {
  Filled f;
  constexpr I8 n = I8{1} << 17;  // a mebibyte for each index array
  // Leaves room for 4 words of 8 bytes a reflection: enough for the complex object alone, far less
  // than the 15 words wanted together.
  qvx::limit_heap_bytes(qvx::heap_held_bytes() + 4 * 8 * n);
  // The statement runs in a child process, so this heap stays as it was. The pattern is matched
  // against stderr, hence the dup2 that sends stdout there, and its ^ demands that no traced
  // allocation comes first. The size is that of the 131072 - 200 = 130872 added reflections: 15 *
  // 8 * 130872 = 15704640 bytes.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        qvx::timer.wrnlev = 15;
        qvx::xraref(n);
      },
      testing::ExitedWithCode(1), "^ ALLHP: request for    15704640 bytes\n -+\n There is not enough memory");
  // The limit holds for the whole process and would otherwise stay in force for the tests that
  // follow.
  qvx::limit_heap_bytes(INT64_MAX);
}

TEST(CrystalStorage, SmallerRequestChangesNothingAndZeroFreesEverything) {
  const I8 before = heap_in_use();
  {
    // Filled has no destructor: leaving the block frees nothing, and the arrays stay until
    // xraref(0) below.
    Filled f;
    const I8 h = qvx::ixcryst.refl_h_heap, w = qvx::ixcryst.obj_heap[1], used = heap_in_use();
    // One request below the capacity and one equal to it; neither may move an array, change the
    // capacity or allocate.
    qvx::xraref(150);
    qvx::xraref(200);
    EXPECT_EQ(qvx::ixcryst.refl_capacity, 200);
    EXPECT_EQ(qvx::ixcryst.refl_h_heap, h);
    EXPECT_EQ(qvx::ixcryst.obj_heap[1], w);
    EXPECT_EQ(heap_in_use(), used);
  }
  // Zero is the release request, not just a smaller size: it frees the arrays, clears their
  // pointers and resets capacity and count.
  qvx::xraref(0);
  EXPECT_EQ(heap_in_use(), before);
  EXPECT_EQ(qvx::ixcryst.refl_capacity, 0);
  EXPECT_EQ(qvx::ixcryst.refl_count, 0);
  for (I8 p : {qvx::ixcryst.refl_h_heap, qvx::ixcryst.refl_k_heap, qvx::ixcryst.refl_l_heap,
               qvx::ixcryst.refl_mult_heap, qvx::ixcryst.refl_centric_heap, qvx::ixtarg.tsel_flag_heap})
    EXPECT_EQ(p, 0);
  EXPECT_EQ(qvx::ixcryst.obj_count, 5) << "declarations stay";
  for (I8 i = 0; i < 5; ++i) EXPECT_EQ(qvx::ixcryst.obj_heap[i], 0);
  EXPECT_TRUE(qvx::cxcryst.obj_name[3].is("PA"));
}

TEST(CrystalStorage, ObjectStorageByTypeWord) {
  struct Case {
    const char* type;
    const char* line;  // "" : no storage
  };
  const Case cases[] = {
      {"COMP", " XSFAL: allocating space for complex reciprocal space object.\n"},
      {"SF", " XSFAL: allocating space for complex reciprocal space object.\n"},
      {"REAL", " XSFAL: allocating space for real reciprocal space object.\n"},
      {"HL", " XSFAL: allocating space for real reciprocal space object.\n"},
      {"INTE", " XSFAL: allocating space for integer reciprocal space object.\n"},
      {"FOO", ""},
  };
  for (const Case& c : cases) {
    // A value that is neither 0 nor a plausible heap pointer, so that a type without storage can
    // be seen to leave it alone.
    I8 p = -7;
    const I8 before = heap_in_use();
    testing::internal::CaptureStdout();
    qvx::xsfal(p, 10, c.type);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.type;
    if (*c.line == '\0') {
      EXPECT_EQ(p, -7) << "pointer untouched";
      EXPECT_EQ(heap_in_use(), before);
      continue;
    }
    const qvx::ObjKind k = qvx::object_kind(c.type);
    // The heap counts in words, so the number of elements is converted by kind; frehp below must
    // be given the size that xsfal allocated.
    const I8 words = k == qvx::ObjKind::complex ? qvx::icplx8(10) : k == qvx::ObjKind::real ? qvx::ireal8(10) : 10;
    // Looks at raw bytes whatever the type: 10 complex values of two 8-byte reals make 160 bytes,
    // 10 reals or integers make 80.
    for (int b = 0; b < (k == qvx::ObjKind::complex ? 160 : 80); ++b) ASSERT_EQ(qvx::hp<char>(p)[b], 0) << c.type;
    qvx::frehp(p, words);  // a wrong size would be fatal
  }
  qvx::timer.wrnlev = 4;
  I8 p = 0;
  testing::internal::CaptureStdout();
  // Only the message depends on the level; the array is still allocated and has to be freed.
  qvx::xsfal(p, 10, "COMP");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "messages off";
  qvx::frehp(p, qvx::icplx8(10));
}

// Two maps on a 6-point brick with an index map, then the drop.
void make_maps() {
  // Only RHO gets storage here, MASK is just a name. The index map is allocated by the callers
  // that want one.
  qvx::cxcryst.map_name[0].set("RHO");
  qvx::cxcryst.map_name[1].set("MASK");
  qvx::ixcryst.map_count = 2;
  qvx::ixcryst.brick_points = 6;
  I8 nimag = 0;
  // The flag true asks for a real map, whose imaginary part is a single point; xmapal returns that
  // length in nimag.
  qvx::xmapal(qvx::ixcryst.map_real_heap[0], qvx::ixcryst.map_imag_heap[0], true, 6, nimag);
  qvx::ixcryst.map_imag_points = nimag;
}

TEST(CrystalStorage, MapsAreDroppedWithTheirNamesKept) {
  const I8 before = heap_in_use();
  EXPECT_EQ(captured(make_maps), " XMAPAL: allocating space for real space object.\n");
  EXPECT_EQ(qvx::ixcryst.map_imag_points, 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(qvx::hp<R4>(qvx::ixcryst.map_real_heap[0])[i], 0.0f);
  EXPECT_EQ(qvx::hp<R4>(qvx::ixcryst.map_imag_heap[0])[0], 0.0f);
  // no grid set up: the drop is silent
  qvx::lxcryst.asu_stale = 0;
  // Without an index map xrmapr still has to free the map and mark the asymmetric unit stale, but
  // prints nothing.
  EXPECT_EQ(captured([] { qvx::xrmapr(0); }), "");
  EXPECT_EQ(heap_in_use(), before);
  EXPECT_EQ(qvx::ixcryst.map_real_heap[0], 0);
  EXPECT_TRUE(qvx::lxcryst.asu_stale);

  // with an index map the notice comes once, and only in mode 0
  for (I8 mode : {0, -1}) {
    // The drop before has freed the map, so each round allocates it anew; the capture here only
    // swallows the XMAPAL line.
    captured(make_maps);
    qvx::ixcryst.asu_index_heap = qvx::allhp(qvx::integ4(6));
    qvx::ixcryst.asu_points = 4;
    // The unary plus turns both lambdas into function pointers, which gives the conditional a
    // common type. The mode is written out in each because captured takes no lambda with captures.
    const std::string out = captured(mode == 0 ? +[] { qvx::xrmapr(0); } : +[] { qvx::xrmapr(-1); });
    EXPECT_EQ(out, mode == 0 ? " XRMAPR: symmetry or unitcell changed. Real space obj. deleted.\n" : "") << mode;
    EXPECT_EQ(heap_in_use(), before);
    EXPECT_EQ(qvx::ixcryst.asu_index_heap | qvx::ixcryst.brick_points | qvx::ixcryst.asu_points, 0);
  }
  // The drop removes the storage but not the declarations: both maps remain counted and named.
  EXPECT_EQ(qvx::ixcryst.map_count, 2);
  EXPECT_TRUE(qvx::cxcryst.map_name[1].is("MASK"));
  // a complex map has a full imaginary part
  I8 re = 0, im = 0, nimag = 0;
  testing::internal::CaptureStdout();
  qvx::xmapal(re, im, false, 6, nimag);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(nimag, 6);
  qvx::frehp(re, qvx::ireal4(6));
  qvx::frehp(im, qvx::ireal4(6));
}

TEST(CrystalStorage, PerAtomArraysAreZeroFilledAndFreedWithTheirTables) {
  const I8 before = heap_in_use();
  // Sets the atom count and allocates the selection, scatterer, reference and gradient arrays
  // together, filled with zeros.
  qvx::xraatm(5);
  EXPECT_EQ(qvx::ixtarg.atom_count, 5);
  for (I8 p : {qvx::ixtarg.asel_heap, qvx::ixtarg.scat_atom_heap, qvx::ixtarg.scat_class_heap})
    for (int i = 0; i < 5; ++i) ASSERT_EQ(qvx::hp<I8>(p)[i], 0);
  for (I8 p : {qvx::ixtarg.ref_x, qvx::ixtarg.ref_y, qvx::ixtarg.ref_z, qvx::ixtarg.grad_x, qvx::ixtarg.grad_y,
               qvx::ixtarg.grad_z, qvx::ixtarg.grad_b, qvx::ixtarg.grad_q})
    for (int i = 0; i < 5; ++i) ASSERT_EQ(qvx::hp<R8>(p)[i], 0.0);
  // what the XRAY statement adds on top: the FCALC entry and SCATter classes
  qvx::ixtarg.asso_heap[0] = qvx::allhp(qvx::integ4(5));
  qvx::sxtarg.asso_name[0].set("FCALC");
  qvx::ixtarg.asso_count = 1;
  qvx::ixtarg.scat_class_count = 3;
  qvx::ixtarg.scat_atom_count = 5;

  // Has to free the hand-made FCALC entry as well, not only what xraatm(5) allocated; otherwise
  // the counter would not return to its first value.
  qvx::xraatm(0);
  EXPECT_EQ(heap_in_use(), before);
  EXPECT_EQ(qvx::ixtarg.atom_count | qvx::ixtarg.asso_count | qvx::ixtarg.scat_class_count |
                qvx::ixtarg.scat_atom_count,
            0);
  EXPECT_TRUE(qvx::sxtarg.asso_name[0].is(""));
  for (I8 p : {qvx::ixtarg.asso_heap[0], qvx::ixtarg.asel_heap, qvx::ixtarg.scat_atom_heap,
               qvx::ixtarg.scat_class_heap, qvx::ixtarg.ref_x, qvx::ixtarg.grad_q})
    EXPECT_EQ(p, 0);
}

// The RESEt sequence over and over, then the end of the run: nothing left.
TEST(CrystalStorage, RepeatedResetsAndTheEndOfRunLeaveNothingAllocated) {
  const I8 before = heap_in_use();
  for (int cycle = 0; cycle < 3; ++cycle) {
    // The resets come first in the cycle, so that they meet the full database of the cycle before,
    // and the last cycle's data is left for the end of the run. Filled counts on finding the
    // object table empty again.
    qvx::xrafre();
    qvx::xraatm(0);
    qvx::xrmapr(-1);
    qvx::xreres();
    qvx::xraatm(4);
    qvx::ixtarg.asso_heap[0] = qvx::allhp(qvx::integ4(4));
    qvx::ixtarg.asso_count = 1;
    Filled f;
    captured(make_maps);
    qvx::ixcryst.asu_index_heap = qvx::allhp(qvx::integ4(6));
    // Grows past the 200 of Filled, so that the release has to work with the new capacity.
    qvx::xraref(700);
  }
  // Nothing is reset after the last cycle: this one call must free reflections, objects, maps and
  // per-atom arrays.
  captured(qvx::xray_core_module.end_of_run);
  EXPECT_EQ(heap_in_use(), before);
}

// The handlers below are lambdas without captures, so they record their calls in a variable at
// namespace scope.
std::vector<std::string> calls;

TEST(CrystalStorage, ReleaseAndResetReachTheHigherStoresInOrder) {
  calls.clear();
  qvx::install_xray_stores({.flag_map = [](I8 m) { calls.push_back("flag " + std::to_string(m)); },
                            .map_store = [](I8 m) { calls.push_back("maps " + std::to_string(m)); }});
  // The second call fills other members than the first; handlers installed earlier must survive
  // it, as the expected lists hold calls from both.
  qvx::install_xray_stores({.tsearch_empty = [] { calls.push_back("tsl empty"); },
                            .tsearch_free = [] { calls.push_back("tsl free"); },
                            .peak_stores = [] { calls.push_back("peaks"); }});
  // Release passes -1 and frees the search tables, while xreres below passes 0 and only empties
  // them; the order of the stores is the same.
  qvx::xrafre();
  EXPECT_EQ(calls, (std::vector<std::string>{"flag -1", "maps -1", "tsl free", "peaks"}));
  calls.clear();
  qvx::xreres();
  EXPECT_EQ(calls, (std::vector<std::string>{"flag 0", "maps 0", "tsl empty", "peaks"}));
}

TEST(CrystalStorage, StructureChangeInvalidatesThePerAtomData) {
  // Both flags start cleared, so that finding them set shows that scratc did it.
  qvx::lxtarg.atoms_changed = qvx::lxtarg.recompute = 0;
  EXPECT_EQ(captured(qvx::scratc), "") << "no SCATter classes: nothing to say";
  EXPECT_TRUE(qvx::lxtarg.atoms_changed && qvx::lxtarg.recompute);
  qvx::ixtarg.scat_class_count = 2;
  EXPECT_NE(captured(qvx::scratc).find(" SCRATC-warning: XRAY SCATter database erased.\n"), std::string::npos);
  qvx::timer.wrnlev = 4;
  EXPECT_EQ(captured(qvx::scratc).find("XRAY SCATter"), std::string::npos) << "messages off";
}

}  // namespace
