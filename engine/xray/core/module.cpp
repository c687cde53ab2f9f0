#include "engine/xray/core/module.hpp"

#include "engine/core/heap.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/cell.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/defaults.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/symmetry.hpp"
#include "engine/xray/core/xray.hpp"

namespace qvx {

namespace {
const Statement statements[] = {
    {"XRAY", 4, "XRAY", xray},
};

// The structure and selection code read the cell and the operators through
// this view; the records never move, so it is installed once per start.
void startup() {
  install_crystal_view({&ixcryst.sym_count, ixcryst.sym_op, dxcryst.xrtr, dxcryst.xrintr, parse_single_operator});
  install_scatter_classes([] {
    const bool any = ixtarg.scat_atom_count > 0 && ixtarg.scat_atom_heap != 0;
    return ScatterClasses{.entries = any ? ixtarg.scat_atom_count : 0,
                          .atoms = any ? hp<I8>(ixtarg.scat_atom_heap) : nullptr,
                          .classes = any ? hp<I8>(ixtarg.scat_class_heap) : nullptr,
                          .count = ixtarg.scat_class_count,
                          .a = dxtarg.scat_a,
                          .b = dxtarg.scat_b,
                          .c = dxtarg.scat_c,
                          .fp = dxtarg.scat_fp,
                          .fdp = dxtarg.scat_fdp};
  });
  xreres();
}

void reset() {
  clear_crystal_database();
  reset_xray_stores();
  reset_xray_preconditions();
}

void end_of_run() {
  xrafre();
  xraatm(0);
  xrmapr(-1);
}

// The per-atom data are rebuilt at the next XRAY statement; until then the
// X-ray term refuses to run.
void atoms_changed() {
  lxtarg.atoms_changed = 1;
  lxtarg.recompute = 1;
}

const EraseStep erase[] = {
    {[] { return ixtarg.scat_class_count > 0; }, "XRAY SCATter database", EraseWarning::above_four, atoms_changed},
};
}  // namespace

const Module xray_core_module{.name = "the crystallographic core",
                              .statements = statements,
                              .startup = startup,
                              .reset = reset,
                              .erase = erase,
                              .end_of_run = end_of_run,
                              .xray_statements = xray_core_statements};

}  // namespace qvx
