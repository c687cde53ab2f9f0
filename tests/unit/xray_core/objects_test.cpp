// The object store: the in-use test behind QUERy and the listing, what
// UNDEclare moves and frees, RENAme, and the groups with their list.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/groups.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xray.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R8;

// Drives the reciprocal-space object store through XRAY command blocks and then reads the shared
// records ixcryst and cxcryst directly. Those records are parallel arrays: one place holds an
// object's name, type, heap handle, group number and order within the group, so an operation that
// moves or drops an object has to treat them together. Objects are numbered from 1 in calls and
// group lists but from 0 in the arrays. Storage comes separately from declaration, so tests that
// need values declare first, then allocate, then write.
std::string xray(const std::string& block) { return qvx_test::xray_block(block); }

struct Objects : qvx_test::XrayBlockTest {};

// Storage for object i (from 1) over n reflections in use.
template <class T>
T* storage(I8 i, I8 n) {
  // This overwrites the count shared by the whole store, so calls within one test pass the same n;
  // a smaller n later would put values already written out of use.
  qvx::ixcryst.refl_count = n;
  testing::internal::CaptureStdout();
  // The block is requested for refl_capacity, not for n, and its element type follows the declared
  // type. T has to match that type: R8 for REAL, C8 for COMP, I8 for INTE.
  qvx::xsfal(qvx::ixcryst.obj_heap[i - 1], qvx::ixcryst.refl_capacity, qvx::cxcryst.obj_type[i - 1].view());
  testing::internal::GetCapturedStdout();
  return qvx::hp<T>(qvx::ixcryst.obj_heap[i - 1]);
}

TEST_F(Objects, InUseMeansAValueAboveTheThresholdAmongTheReflectionsInUse) {
  xray("DECLare DOMAin=RECI NAME=F TYPE=COMP END DECLare DOMAin=RECI NAME=W TYPE=REAL END "
       "DECLare DOMAin=RECI NAME=N TYPE=INTE END END");
  EXPECT_FALSE(qvx::xqtouch(1)) << "never written: no storage";
  C8* f = storage<C8>(1, 3);
  R8* w = storage<R8>(2, 3);
  I8* n = storage<I8>(3, 3);
  struct Case {
    const char* what;
    C8 f;
    R8 w;
    I8 n;
    bool used;
  };
  // Both signs and both complex parts are covered: -1.1e-10 counts as used, and so does a purely
  // imaginary 1.1e-10, while exactly 1e-10 does not. The used case has to stay last, because the
  // QUERy on W further down relies on the value it leaves behind.
  const Case cases[] = {
      {"all zero", {}, 0.0, 0, false},
      {"at or just below the thresholds", C8(0.99e-10, 0.0), 1e-10, 0, false},
      {"just above", C8(0.0, 1.1e-10), -1.1e-10, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With three reflections in use the valid indices are 0 to 2, so this probes the last one,
    // which a scan stopping one short would miss.
    f[2] = c.f;
    w[1] = c.w;
    n[2] = c.n;
    EXPECT_EQ(qvx::xqtouch(1), c.used);
    EXPECT_EQ(qvx::xqtouch(2), c.used);
    EXPECT_EQ(qvx::xqtouch(3), c.used);
  }
  // Values beyond the reflections in use do not count.
  f[2] = C8();
  // Index 3 is the fourth reflection while refl_count is 3, so even a large value there must leave
  // F unused.
  f[3] = C8(5.0, 0.0);
  EXPECT_FALSE(qvx::xqtouch(1));

  // W still holds -1.1e-10 at index 1 from the last case, hence TRUE here, whereas F was cleared
  // within its range and reports FALSE although it has storage.
  const std::string out = xray("QUERy DOMAin=RECI NAME=W END END");
  EXPECT_TRUE(qvx_test::has_line(out, " Reciprocal space object W exists, is used, and has type REAL   ")) << out;
  EXPECT_TRUE(qvx_test::has_line(out, " Object does not belong to any group.")) << out;
  EXPECT_EQ(qvx_test::symbol_text("OBJECT_USED"), "TRUE");
  xray("QUERy DOMAin=RECI NAME=F END END");
  EXPECT_EQ(qvx_test::symbol_text("OBJECT_USED"), "FALSE");
  EXPECT_EQ(qvx_test::symbol_text("OBJECT_TYPE"), "COMPLEX");
  xray("QUERy DOMAin=RECI NAME=NONE END END");
  EXPECT_EQ(qvx_test::symbol_text("OBJECT_EXIST"), "FALSE");
}

TEST_F(Objects, UndeclaringMovesTheLaterEntriesWithTheirStorageAndFreesTheRemovedOne) {
  xray("DECLare DOMAin=RECI NAME=A TYPE=REAL END DECLare DOMAin=RECI NAME=B TYPE=COMP END "
       "DECLare DOMAin=RECI NAME=C TYPE=INTE END END");
  // A and B get storage and C gets none, so the move is checked both for a real handle and for a
  // zero one.
  storage<R8>(1, 2);
  storage<C8>(2, 2)[1] = C8(2.0, 3.0);
  const I8 b_heap = qvx::ixcryst.obj_heap[1];
  // Taken after both allocations, so a lower counter after UNDEclare can be put down to the
  // release of A's block.
  const I8 words = qvx::heap_counter(2);
  const std::string out = xray("UNDEclare DOMAin=RECI NAME=A END END");
  EXPECT_TRUE(qvx_test::has_line(out, " Object A                    has been undeclared.")) << out;
  EXPECT_LT(qvx::heap_counter(2), words) << "the storage of A is freed";
  ASSERT_EQ(qvx::ixcryst.obj_count, 2);
  EXPECT_TRUE(qvx::cxcryst.obj_name[0].is("B"));
  EXPECT_TRUE(qvx::cxcryst.obj_type[0].is("COMP"));
  // An unchanged handle shows that B's block stayed where it was and just its entry moved from
  // place 1 to place 0.
  EXPECT_EQ(qvx::ixcryst.obj_heap[0], b_heap);
  EXPECT_EQ(qvx::hp<C8>(qvx::ixcryst.obj_heap[0])[1], C8(2.0, 3.0));
  EXPECT_TRUE(qvx::cxcryst.obj_name[1].is("C"));
  // C brings its own zero handle down. If B's old handle were left here, two entries would refer
  // to one block, and freeing either would invalidate the other.
  EXPECT_EQ(qvx::ixcryst.obj_heap[1], 0);
  EXPECT_TRUE(qvx::cxcryst.obj_name[2].is("")) << "the freed last place is blank";
}

TEST_F(Objects, RenameKeepsTypeGroupAndStorage) {
  xray("DECLare DOMAin=RECI NAME=P1 TYPE=REAL END DECLare DOMAin=RECI NAME=P2 TYPE=REAL END "
       "DECLare DOMAin=RECI NAME=P3 TYPE=REAL END DECLare DOMAin=RECI NAME=P4 TYPE=REAL END "
       "GROUp TYPE=HL OBJEct=P1 OBJEct=P2 OBJEct=P3 OBJEct=P4 END END");
  // P2 is given storage so that the handle compared after the rename is a real one.
  storage<R8>(2, 1)[0] = 1.0;
  const I8 heap = qvx::ixcryst.obj_heap[1];
  std::string out = xray("RENAme DOMAin=RECI OLD=P2 NEW=Q END END");
  EXPECT_TRUE(qvx_test::has_line(out, " XDECLARE: User object P2 has been renamed to user object Q")) << out;
  EXPECT_TRUE(qvx::cxcryst.obj_name[1].is("Q"));
  EXPECT_EQ(qvx::ixcryst.obj_heap[1], heap);
  EXPECT_EQ(qvx::ixcryst.obj_group[1], 1);
  EXPECT_EQ(qvx::cxcryst.obj_group_order[1], 2);

  out = xray("RENAme DOMAin=RECI OLD=P1 NEW=Q END END");
  EXPECT_TRUE(qvx_test::has_line(out, " %XRENAME-ERR: new object name Q already used.")) << out;
  EXPECT_TRUE(qvx::cxcryst.obj_name[0].is("P1"));
  // P1 exists, but in the RECI domain, so the lookup must match the domain as well as the name. R
  // is unused, which leaves the domain as the reason for the refusal.
  out = xray("RENAme DOMAin=REAL OLD=P1 NEW=R END END");
  EXPECT_TRUE(qvx_test::has_line(out, " %XRENAME-ERR: object P1 not found")) << out;
}

// Objects A..D declared REAL, with the given group numbers and orders.
void grouped(std::initializer_list<std::pair<I8, I8>> groups) {
  // Group numbers and orders are then written straight into the records instead of through GROUp,
  // which makes gaps and arbitrary numbers possible. The store must be empty beforehand, so that A
  // to D take places 0 to 3, and at most four pairs may be given; with fewer, the remaining
  // objects keep what DECLare set.
  xray("DECLare DOMAin=RECI NAME=A TYPE=REAL END DECLare DOMAin=RECI NAME=B TYPE=REAL END "
       "DECLare DOMAin=RECI NAME=C TYPE=REAL END DECLare DOMAin=RECI NAME=D TYPE=REAL END END");
  I8 i = 0;
  for (auto [g, order] : groups) {
    qvx::ixcryst.obj_group[i] = g;
    qvx::cxcryst.obj_group_order[i++] = order;
  }
}

TEST_F(Objects, TheGroupListFollowsTheOrdersUpToTheFirstGap) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<I8, I8>> groups;
    I8 count;
    std::vector<I8> members;
    std::vector<I8> end;
  };
  // Members of the i-th listed group, from 0, lie between end[i] and end[i+1], so end has count +
  // 1 entries. In the first case B (order 1) and C (order 2) are listed, and A (order 4) is
  // dropped because order 3 is missing. In the second, group 2 comes first because object 1
  // belongs to it, giving 3, 1 and then 2, 4. A group without order 1 is still counted but has an
  // empty range.
  const Case cases[] = {
      {"orders 1, 2, 4", {{5, 4}, {5, 1}, {5, 2}, {0, 0}}, 1, {2, 3}, {0, 2}},
      {"two groups, listed by first member", {{2, 2}, {1, 1}, {2, 1}, {1, 2}}, 2, {3, 1, 2, 4}, {0, 2, 4}},
      {"no order 1", {{3, 2}, {3, 3}, {0, 0}, {0, 0}}, 1, {}, {0, 0}},
      {"nothing grouped", {}, 0, {}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The wildcard removes the objects of the previous case; otherwise A to D would already be
    // declared when grouped runs again.
    xray("UNDEclare DOMAin=RECI NAME=* END END");
    grouped(c.groups);
    const qvx::GroupList g = qvx::xglist();
    EXPECT_EQ(g.count, c.count);
    EXPECT_EQ(g.members, c.members);
    EXPECT_EQ(g.end, c.end);
  }
}

TEST_F(Objects, AnHlGroupTakesFourRealObjectsAndTheSmallestFreeNumber) {
  grouped({});
  xray("DECLare DOMAin=RECI NAME=E TYPE=REAL END DECLare DOMAin=RECI NAME=F TYPE=REAL END "
       "DECLare DOMAin=RECI NAME=G TYPE=REAL END DECLare DOMAin=RECI NAME=H TYPE=REAL END "
       "DECLare DOMAin=RECI NAME=Z TYPE=COMP END END");
  // Places 4 to 8 hold E, F, G, H and Z. The second group names its members backwards, so H at
  // place 7 must get order 1, which separates the OBJEct= sequence from the declaration sequence.
  xray("GROUp TYPE=HL OBJEct=A OBJEct=B OBJEct=C OBJEct=D END "
       "GROUp TYPE=HL OBJEct=H OBJEct=G OBJEct=F OBJEct=E END END");
  EXPECT_EQ(qvx::ixcryst.obj_group[7], 2);
  EXPECT_EQ(qvx::cxcryst.obj_group_order[7], 1) << "orders follow the OBJEct= sequence";
  EXPECT_TRUE(qvx::cxcryst.obj_group_type[4].is("HL"));

  // Z is complex and is refused, but A, named before it, has already joined and keeps number 1.
  std::string out = xray("UNGRoup NAME=A END GROUp TYPE=HL OBJEct=A OBJEct=B OBJEct=C OBJEct=Z END END");
  EXPECT_TRUE(qvx_test::has_line(out, "%XDECGROUP-ERR: Object Z must be of type real for group type HL")) << out;
  EXPECT_EQ(qvx::ixcryst.obj_group[0], 1) << "the freed number 1 is taken again";
  EXPECT_EQ(qvx::ixcryst.obj_group[4], 2) << "UNGRoup dissolves only the group it reaches";
  EXPECT_EQ(qvx::ixcryst.obj_group[8], 0);

  out = xray("GROUp TYPE=HL OBJEct=E OBJEct=F OBJEct=G END END");
  EXPECT_TRUE(qvx_test::has_line(out, "%XDECGROUP-ERR: four objects need to be specified for type HL.")) << out;
  out = xray("GROUp TYPE=XY OBJEct=E END END");
  EXPECT_TRUE(qvx_test::has_line(out, "%XDECGROUP-ERR: Object E                    already belongs to a group "))
      << out;
  // Eleven OBJEct= words must draw the overflow message exactly once. Numbers 1 and 2 are still
  // held by A and by E to H, so the new group gets 3.
  out = xray("GROUp TYPE=XY OBJEct=Z OBJEct=Z OBJEct=Z OBJEct=Z OBJEct=Z OBJEct=Z OBJEct=Z OBJEct=Z OBJEct=Z "
             "OBJEct=Z OBJEct=Z END END");
  EXPECT_EQ(qvx_test::count(out, "Max. number of objects exceeded."), 1) << out;
  EXPECT_EQ(qvx::ixcryst.obj_group[8], 3) << "Z joins the new group once; its repeats are refused";
}

TEST_F(Objects, UndeclaringAGroupMemberDissolvesItsGroup) {
  grouped({{2, 1}, {2, 2}, {2, 3}, {2, 4}});
  const std::string out = xray("UNDEclare DOMAin=RECI NAME=C END END");
  EXPECT_TRUE(qvx_test::has_line(out, "XUDECLA-info Object belongs to group    2.  The group definition is removed!"))
      << out;
  ASSERT_EQ(qvx::ixcryst.obj_count, 3);
  // After the removal these places hold A, B and D, the last having moved down from place 3, so
  // the reset is checked on members from both sides of C.
  for (I8 i = 0; i < 3; ++i) {
    EXPECT_EQ(qvx::ixcryst.obj_group[i], 0);
    EXPECT_EQ(qvx::cxcryst.obj_group_order[i], 0);
    EXPECT_TRUE(qvx::cxcryst.obj_group_type[i].is(""));
  }
}

}  // namespace
