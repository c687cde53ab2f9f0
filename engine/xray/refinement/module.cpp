#include "engine/xray/refinement/module.hpp"

#include "engine/xray/core/xray.hpp"
#include "engine/xray/refinement/multiscale.hpp"

namespace qvx {

namespace {
// The dispatcher of the core runs MULTiscale (SCALe) through this.
void startup() { install_xray_dispatch_hooks({.multiscale = xscale}); }
}  // namespace

const Module xray_refinement_module{.name = "crystallographic refinement", .startup = startup};

}  // namespace qvx
