/*
 * Ties the selection statements, their reset and their cleanup into one module record, and holds
 * the hooks through which NCS images and scattering classes reach the selection code. Until a hook
 * is installed, its accessor falls back to a neutral answer: zero images, an empty class record,
 * or a copy of the coordinates. A STORE slot counts as held while its heap pointer is nonzero.
 */
#include "engine/selection/module.hpp"

#include "engine/selection/selection.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

const Statement statements[] = {
    {"DO", 4, "DO", scdo},
    {"IDEN", 4, "IDENtity", sciden},
    {"SHOW", 4, "SHOW", scshow},
};

NcsImages ncs_images;
ScatterClasses (*scatter_view)() = nullptr;

bool stores_held() {
  for (int k = 1; k <= 9; ++k)
    if (scblck.ptr[k] != 0) return true;
  return false;
}

const EraseStep erase[] = {
    {stores_held, "STORe selections", EraseWarning::above_four, release_store_slots},
};

}  // namespace

void install_ncs_images(const NcsImages& images) { ncs_images = images; }

void install_scatter_classes(ScatterClasses (*view)()) { scatter_view = view; }

ScatterClasses scatter_classes() { return scatter_view ? scatter_view() : ScatterClasses{}; }

I8 ncs_image_count() { return ncs_images.count ? ncs_images.count() : 0; }

void ncs_image(I8 natom, const R8* x, const R8* y, const R8* z, I8 op, R8* xn, R8* yn, R8* zn) {
  if (ncs_images.image) {
    ncs_images.image(natom, x, y, z, op, xn, yn, zn);
    return;
  }
  // The fallback ignores op and copies one-based arrays. One component at or above 9998.9 makes
  // all three 9999.0, so a partly known atom counts as wholly unknown.
  for (I8 i = 1; i <= natom; ++i) {
    const bool known = x[i] < 9998.9 && y[i] < 9998.9 && z[i] < 9998.9;
    xn[i] = known ? x[i] : 9999.0;
    yn[i] = known ? y[i] : 9999.0;
    zn[i] = known ? z[i] : 9999.0;
  }
}

const Module selection_module{.name = "atom selections and atom-property expressions",
                              .statements = statements,
                              .startup = [] { scblck = Scblck{}; },
                              .reset = reset_expressions,
                              .erase = erase,
                              .end_of_run = release_store_slots};

}  // namespace qvx
