#include "engine/xray/core/module.hpp"

namespace qvx {

namespace {
// Recognised, not built yet: each stops the run as not available.
const Statement statements[] = {
    {"XRAY", 4, "XRAY", nullptr},
};
}  // namespace

const Module xray_core_module{.name = "the crystallographic core", .statements = statements};

}  // namespace qvx
