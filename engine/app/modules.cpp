/*
 * Joins the separate modules into one engine: a single constant table of module records drives the
 * installation, the start-up hooks and the end-of-run hooks, walked from first to last. It also
 * fills the record of atom services through which core code reaches atom selection and the atom
 * count without including the layers above it. start_modules installs the table and the services
 * before it runs a hook, so a hook finds both in place.
 */
#include "engine/app/modules.hpp"

#include <algorithm>

#include "engine/app/rwt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/services.hpp"
#include "engine/core/units.hpp"
#include "engine/dynamics/module.hpp"
#include "engine/energy/module.hpp"
#include "engine/minimize/module.hpp"
#include "engine/nmr/module.hpp"
#include "engine/noe/module.hpp"
#include "engine/nonbonded/module.hpp"
#include "engine/paramagnetic/module.hpp"
#include "engine/selection/module.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/module.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/module.hpp"
#include "engine/xray/maps/module.hpp"
#include "engine/xray/refinement/module.hpp"
#include "engine/xray/reflections/module.hpp"
#include "engine/xray/search/module.hpp"

namespace qvx {

namespace {

const Statement app_statements[] = {
    {"HELP", 4, "HELP", [] { qvxhelp("qvx"); }},
    {"READ", 4, "READ", readd},
    {"TEST", 4, "TEST", testqvx},
    {"WRIT", 4, "WRITe", writt},
    {"?", 4, "?", showal},
};
const Module app_module{.name = "the engine's own statements", .statements = app_statements};

// The erase warnings come in this order: crystallographic scattering data,
// interaction groups and dihedral restraints, NOE restraints, the
// distance-geometry bounds, the LEARn selection, the trajectory selection,
// NCS and planarity groups, STORE arrays, then the NMR and anisotropy stores.
const Module* const table[] = {
    &app_module,           &structure_module,     &nonbonded_module,       &xray_core_module,
    &energy_module,        &noe_module,           &minimize_module,        &learn_module,
    &dynamics_module,      &ncs_plane_module,     &selection_module,       &nmr_module,
    &paramagnetic_module,  &xray_reflections_module, &xray_maps_module,    &xray_refinement_module,
    &xray_search_module,
};

// The store's arrays are indexed by atom number, so X + 1 points at atom 1, while flags keeps atom
// i at flags[i - 1].
void select_main(I8* flags, I8& count) { selcta(flags, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true); }

// Atoms without mass still have a centre: the plain mean, rather than 0/0.
void add_centre(R8 v[3], R8 sign, const I8* flags) {
  // Weighted sums (c) and plain sums (g) are taken in one pass, because only the end of the loop
  // tells whether the total mass is zero.
  R8 c[3] = {0, 0, 0}, g[3] = {0, 0, 0}, wsum = 0;
  I8 n = 0;
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (flags[i - 1] != 1) continue;
    const R8 m = mtf.MASS[i];
    c[0] += m * coord.X[i];
    c[1] += m * coord.Y[i];
    c[2] += m * coord.Z[i];
    g[0] += coord.X[i];
    g[1] += coord.Y[i];
    g[2] += coord.Z[i];
    wsum += m;
    ++n;
  }
  // With no atom flagged v stays as it was, and the plain mean below cannot divide by zero.
  if (n == 0) return;
  // Adding to v with a sign lets two calls build a difference: from zero, +1 with centre (3,0,0)
  // and -1 with (1,0,0) leave (2,0,0).
  for (int k = 0; k < 3; ++k) v[k] += sign * (wsum != 0 ? c[k] / wsum : g[k] / static_cast<R8>(n));
}

void install_services() {
  AtomServices s;
  s.select = sel::selcta;
  s.select_main = select_main;
  s.natom = [] { return imtf.NATOM; };
  s.add_centre = add_centre;
  s.evaluate = eval;
  install_atom_services(s);
}

}  // namespace

std::span<const Module* const> engine_modules() { return table; }

void install_engine() {
  install_modules(table);
  install_services();
}

void start_modules() {
  install_engine();
  // Hooks are optional; a record without one is passed over.
  for (const Module* m : table)
    if (m->startup) m->startup();
}

void end_modules() {
  for (const Module* m : table)
    if (m->end_of_run) m->end_of_run();
}

void showal() {
  show();
  list_open_units();
}

}  // namespace qvx
