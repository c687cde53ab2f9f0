#include "engine/xray/maps/module.hpp"

#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/maps/fmap.hpp"
#include "engine/xray/maps/map_eval.hpp"
#include "engine/xray/maps/show.hpp"
#include "engine/xray/maps/write_map.hpp"
#include "engine/xray/maps/xdo_ft.hpp"
#include "engine/xray/reflections/xdo_stmt.hpp"

namespace qvx {

namespace {
// The dispatcher of the core builds the map asymmetric unit, reads its
// definition and runs WRITe MAP, SHOW and FMAP through these; DO reaches its map loop and
// its transforms.
void startup() {
  install_xray_dispatch_hooks({.asu = [] { asu_first(); },
                               .asymmetric = [] { xasymm(asu_program()); },
                               .write_map = xmapx,
                               .show = xshow,
                               .fmap = fmap_row});
  install_xdo_map_loop([](const RpnProgram& expr, const RpnProgram& sele, std::string_view target, I8 depth,
                          bool whole_set) { xdomp(expr, sele, target, depth, whole_set); });
  install_xdo_ft(xdo_ft);
  // The crystal reset ran before this hook existed: the flag map starts here.
  install_xray_stores({.flag_map = [](I8 mode) { fmap(mode); }});
  fmap(0);
}
}  // namespace

const Module xray_maps_module{.name = "the electron-density maps", .startup = startup, .reset = reset_fmap_records};

}  // namespace qvx
