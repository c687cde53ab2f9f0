#include "engine/xray/maps/module.hpp"

#include "engine/core/errors.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"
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
#include "engine/xray/reflections/refl_write.hpp"
#include "engine/xray/reflections/xdo_stmt.hpp"

namespace qvx {

namespace {
// The block reader builds the map asymmetric unit through this before the
// rows that ask for it; DO reaches its map loop and its transforms.
void startup() {
  install_xray_preconditions({.asu = asu_first});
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

// A new definition, good or failed, invalidates every map.
void asymmetric() {
  lxcryst.unexpand_possible = 0;
  xasymm(asu_program());
  xrmapr(0);
}

// FMAP builds the flag map of the group saved by EXPAnd.
void flag_map() {
  if (!lxcryst.unexpand_possible) return dsperr("fmap", "no previous expand");
  fmap_row();
}

void read() {
  Name4 w;
  nexta4("read-object=", w);
  if (curwd() == "?") return;
  if (w.view() == "MAP ") return xmread();
  if (w.view() == "MASK") return xmskrd();
  xray_unknown_qualifier("read-object=", "read-object", "unknown object");
}

// WRITe REFLection writes reduced data.
void write() {
  Name4 w;
  nexta4("write-object=", w);
  if (curwd() == "?") return;
  if (w.view() == "REFL") {
    xray_reduce_first();
    return xwrit();
  }
  if (w.view() == "MAP ") return xmapx();
  if (w.view() == "MASK") return xmskwr();
  xray_unknown_qualifier("write-object=", "write-object", "unknown object");
}

// The XRAY sub-statements of the maps; `at` places each among the rows of
// the other modules. LIDens, MAPYard and HISTogram need the whole unit.
const SubStatement xray_statements[] = {
    {"LIDE", 4, "LIDens", lidens, xray_asu, 230},
    {"FMAP", 4, "FMAP", flag_map, 0, 250},
    {"MAPY", 4, "MAPYard", [] { mapyard(1); }, xray_asu, 260},
    {"HIST", 4, "HISTogram", xmhisto, xray_asu, 290},
    {"AVER", 4, "AVERage", xmaver, 0, 300},
    {"SKEL", 4, "SKELeton", skeleton, 0, 310},
    {"PROX", 4, "PROXimity", xprox, 0, 380},
    {"MASK", 4, "MASK", xmask, 0, 390},
    {"SHOW", 4, "SHOW", xshow, xray_reduce, 530},
    {"ASYM", 4, "ASYMmetric", asymmetric, 0, 540},
    {"PEAK", 4, "PEAKpik", xpeakpik, 0, 670},
    {"READ", 4, "READ", read, 0, 680},
    {"WRIT", 4, "WRITe", write, 0, 690},
};
}  // namespace

const Module xray_maps_module{
    .name = "the electron-density maps", .startup = startup, .reset = reset, .xray_statements = xray_statements};

}  // namespace qvx
