#include "engine/xray/maps/module.hpp"

#include "engine/xray/core/xray.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/maps/map_eval.hpp"
#include "engine/xray/maps/show.hpp"
#include "engine/xray/maps/write_map.hpp"
#include "engine/xray/reflections/xdo_stmt.hpp"

namespace qvx {

namespace {
// The dispatcher of the core builds the map asymmetric unit, reads its
// definition and runs SHOW through these; DO reaches its map loop.
void startup() {
  // WRITe MAP reaches its handler through the dispatcher's WRITe.
  install_xray_dispatch_hooks({.write_map = xmapx});
  install_xray_dispatch_hooks({.asu = [] { asu_first(); },
                               .asymmetric = [] { xasymm(asu_program()); },
                               .show = xshow});
  install_xdo_map_loop(xdomp);
}
}  // namespace

const Module xray_maps_module{.name = "the electron-density maps", .startup = startup};

}  // namespace qvx
