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

bool stores_held() {
  for (int k = 1; k <= 9; ++k)
    if (scblck.ptr[k] != 0) return true;
  return false;
}

const EraseStep erase[] = {
    {stores_held, "STORe selections", EraseWarning::above_four, release_store_slots},
};

}  // namespace

const Module selection_module{.name = "atom selections and atom-property expressions",
                              .statements = statements,
                              .startup = [] { scblck = Scblck{}; },
                              .reset = reset_expressions,
                              .erase = erase,
                              .end_of_run = release_store_slots};

}  // namespace qvx
