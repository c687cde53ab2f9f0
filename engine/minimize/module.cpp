#include "engine/minimize/module.hpp"

namespace qvx {

namespace {
// Recognised, not built yet: each stops the run as not available.
const Statement statements[] = {
    {"MIND", 4, "MINDistance", nullptr},
    {"CONN", 4, "CONNectivity", nullptr},
    {"DIST", 4, "DISTance", nullptr},
    {"MINI", 4, "MINImize", nullptr},
    {"MMDG", 4, "MMDG", nullptr},
    {"MODE", 4, "MODEs", nullptr},
    {"PICK", 4, "PICK", nullptr},
    {"PRIN", 4, "PRINt", nullptr},
    {"SURF", 4, "SURFace", nullptr},
};
}  // namespace

const Module minimize_module{.name = "minimization, distance geometry and structure analysis", .statements = statements};

}  // namespace qvx
