#include "engine/xray/refinement/module.hpp"

#include "engine/xray/refinement/likelihood.hpp"
#include "engine/xray/refinement/special.hpp"

namespace qvx {

namespace {
// The likelihood functions of DO run through the evaluator's hook; their
// tables are built once here.
void startup() {
  install_xdo_functions(xdo_refinement_function);
  cheini();
}
void reset() {
  install_xdo_functions(nullptr);
  chereset();
}
}  // namespace

const Module xray_refinement_module{.name = "crystallographic refinement", .startup = startup, .reset = reset};

}  // namespace qvx
