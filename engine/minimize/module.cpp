#include "engine/minimize/module.hpp"

#include "engine/minimize/analysis.hpp"
#include "engine/minimize/distance.hpp"
#include "engine/minimize/lbfgs.hpp"
#include "engine/minimize/minimizers.hpp"

namespace qvx {

namespace {
// A null handler: recognised, not built yet; it stops the run as not available.
const Statement statements[] = {
    {"MIND", 4, "MINDistance", mindwr},
    {"CONN", 4, "CONNectivity", connec},
    {"DIST", 4, "DISTance", distan},
    {"MINI", 4, "MINImize", minimi},
    {"MMDG", 4, "MMDG", nullptr},
    {"MODE", 4, "MODEs", nullptr},
    {"PICK", 4, "PICK", pick},
    {"PRIN", 4, "PRINt", print},
    {"SURF", 4, "SURFace", nullptr},
};

void reset() { reset_line_search(); }
}  // namespace

const Module minimize_module{.name = "minimization, distance geometry and structure analysis", .statements = statements,
                                   .reset = reset};

}  // namespace qvx
