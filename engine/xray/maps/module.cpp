#include "engine/xray/maps/module.hpp"

#include "engine/core/reset.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/maps/lidens.hpp"
#include "engine/xray/maps/map_eval.hpp"
#include "engine/xray/maps/map_read.hpp"
#include "engine/xray/maps/mapyard.hpp"
#include "engine/xray/maps/show.hpp"
#include "engine/xray/reflections/xdo_stmt.hpp"

namespace qvx {

namespace {
// The dispatcher of the core builds the map asymmetric unit, reads its
// definition and runs SHOW through these; DO reaches its map loop. The map
// statements build the unit first; LIDens and MAPYard need it whole in P1.
void startup() {
  install_xray_dispatch_hooks({.asu = [] { asu_first(); },
                               .asymmetric = [] { xasymm(asu_program()); },
                               .show = xshow,
                               .read_map = xmread,
                               .mapyard = [] {
                                 if (asu_first()) mapyard(1);
                               },
                               .lidens = [] {
                                 if (asu_first()) lidens();
                               }});
  install_xdo_map_loop(xdomp);
  install_xray_stores({.map_store = mapyard});
  inimycommon(1);
}

void reset() { renew(mapyard_store); }
}  // namespace

const Module xray_maps_module{.name = "the electron-density maps", .startup = startup, .reset = reset};

}  // namespace qvx
