/*
 * Ties eight statement words to their handlers and puts them, with a start-up and a reset hook,
 * into the one record through which the engine reaches this module.
 */
#include "engine/structure/module.hpp"

#include "engine/core/reset.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/coor.hpp"
#include "engine/structure/deltic.hpp"
#include "engine/structure/duplic.hpp"
#include "engine/structure/patch.hpp"
#include "engine/structure/rotations.hpp"
#include "engine/structure/rtf.hpp"
#include "engine/structure/segment.hpp"
#include "engine/structure/store.hpp"
#include "engine/structure/strfile.hpp"

namespace qvx {

namespace {

const Statement statements[] = {
    {"COOR", 4, "COORdinate", corman}, {"DELE", 4, "DELEte", deltic}, {"DUPL", 4, "DUPLicate", duplic},
    {"PATC", 4, "PATCh", patset},      {"ROTM", 4, "ROTMan", rotman}, {"SEGM", 4, "SEGMent", segmnt},
    {"STRU", 4, "STRUcture", mtfprs},  {"TOPO", 4, "TOPOlogy", rtfrdr},
};

void startup() {
  rtfini();
  mtfres();
}

// Clears the shared records first and then calls the reset functions for state kept elsewhere. A
// record added to this module has to be listed here, or its contents survive a reset.
void reset() {
  clear_record(imtf);
  clear_record(mtf);
  clear_record(cmtf);
  clear_record(qmtf);
  clear_record(coord);
  clear_record(coordc);
  clear_record(cnstd);
  clear_record(deriv);
  renew(scblck);
  clear_record(irtf);
  clear_record(rtf);
  clear_record(crtf);
  rtf_reset();
  reset_crystal_view();
}

}  // namespace

const Module structure_module{
    .name = "molecular structure and coordinates", .statements = statements, .startup = startup, .reset = reset};

}  // namespace qvx
