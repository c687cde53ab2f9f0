#include "engine/dynamics/module.hpp"

#include "engine/dynamics/dynamics.hpp"

namespace qvx {

namespace {
const Statement statements[] = {
    {"DYNA", 4, "DYNAmics", dynmcs},
};

const EraseStep erase[] = {
    {trt_has_selection, "WRITe TRAJectory selection", EraseWarning::above_four, trtfre},
};
}  // namespace

const Module dynamics_module{.name = "molecular dynamics and trajectories",
                             .statements = statements,
                             .startup = trtini,
                             .reset = trt_reset,
                             .erase = erase,
                             .end_of_run = trtfre};

}  // namespace qvx
