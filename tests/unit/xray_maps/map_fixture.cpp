/*
 * Test helpers drive the engine through its global records: one fills coordinate and name arrays,
 * two run a command block and return what it printed. Both runners feed the block with an END
 * before calling XRAY, and capture output only around that call. The second also turns engine
 * stops into exceptions.
 */
#include "tests/unit/xray_maps/map_fixture.hpp"

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/xray.hpp"

namespace maps_test {

using namespace qvx;

void atoms(const std::vector<std::array<R8, 3>>& at) {
  mtfres();
  const I8 n = static_cast<I8>(at.size());
  for (I8 i = 1; i <= n; ++i) {
    cmtf.SEGID[i].set("A");
    cmtf.RESID[i].set(std::to_string(i));
    cmtf.RESNAME[i].set("RES");
    cmtf.NAME[i].set("C" + std::to_string(i));
  }
  imtf.NATOM = n;
  atmini(1, n);
  for (I8 i = 1; i <= n; ++i) {
    // Engine arrays count from 1, the vector from 0: atom 1 takes at[0].
    const auto& p = at[static_cast<std::size_t>(i - 1)];
    coord.X[i] = p[0], coord.Y[i] = p[1], coord.Z[i] = p[2];
  }
}

std::string xray(const std::string& block) {
  qvx_test::feed(block + "\nEND\n");
  testing::internal::CaptureStdout();
  qvx::xray();
  return testing::internal::GetCapturedStdout();
}

Stopped xray_at_normal_level(const std::string& block) {
  // Saved because MapsTest lowers the level for the whole test; later calls need it back.
  const I8 level = timer.bomlev;
  timer.bomlev = 0;
  qvx_test::feed(block + "\nEND\n");
  stop_by_exception(true);
  testing::internal::CaptureStdout();
  Stopped r;
  try {
    qvx::xray();
  } catch (const EngineStop& e) {
    r.status = e.status;
  }
  stop_by_exception(false);
  r.out = testing::internal::GetCapturedStdout();
  timer.bomlev = level;
  return r;
}

const R8* store(int k) { return hp<R8>(scblck.ptr[k]); }

}  // namespace maps_test
