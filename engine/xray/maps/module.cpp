#include "engine/xray/maps/module.hpp"

#include "engine/core/reset.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/maps/average.hpp"
#include "engine/xray/maps/fmap.hpp"
#include "engine/xray/maps/hist.hpp"
#include "engine/xray/maps/lidens.hpp"
#include "engine/xray/maps/map_eval.hpp"
#include "engine/xray/maps/map_read.hpp"
#include "engine/xray/maps/mapyard.hpp"
#include "engine/xray/maps/mask_file.hpp"
#include "engine/xray/maps/mask_stmt.hpp"
#include "engine/xray/maps/peakpik.hpp"
#include "engine/xray/maps/show.hpp"
#include "engine/xray/maps/skeleton.hpp"
#include "engine/xray/maps/write_map.hpp"
#include "engine/xray/maps/xdo_ft.hpp"
#include "engine/xray/reflections/xdo_stmt.hpp"

namespace qvx {

namespace {
// The dispatcher of the core builds the map asymmetric unit, reads its
// definition and runs WRITe MAP, SHOW, READ MAP, MAPYard, LIDens and FMAP
// through these; DO reaches its map loop and its transforms. The map
// statements build the unit first; LIDens and MAPYard need it whole in P1.
void startup() {
  install_xray_dispatch_hooks({.asu = [] { asu_first(); },
                               .asymmetric = [] { xasymm(asu_program()); },
                               .write_map = xmapx,
                               .show = xshow,
                               .read_map = xmread,
                               .mapyard = [] {
                                 if (asu_first()) mapyard(1);
                               },
                               .lidens = [] {
                                 if (asu_first()) lidens();
                               },
                               .fmap = fmap_row,
                               .histogram = [] {
                                 if (asu_first()) xmhisto();
                               },
                               .skeleton = skeleton,
                               .mask = xmask,
                               .peakpik = xpeakpik,
                               .proximity = xprox,
                               .average = xmaver,
                               .read_mask = xmskrd,
                               .write_mask = xmskwr});
  install_xdo_map_loop([](const RpnProgram& expr, const RpnProgram& sele, std::string_view target, I8 depth,
                          bool whole_set) { xdomp(expr, sele, target, depth, whole_set); });
  install_xdo_ft(xdo_ft);
  // The crystal reset ran before these hooks existed: the flag map and the
  // map store start here.
  install_xray_stores({.flag_map = [](I8 mode) { fmap(mode); }, .map_store = mapyard});
  fmap(0);
  inimycommon(1);
}

void reset() {
  reset_fmap_records();
  renew(mapyard_store);
}
}  // namespace

const Module xray_maps_module{.name = "the electron-density maps", .startup = startup, .reset = reset};

}  // namespace qvx
