#include "engine/xray/reflections/module.hpp"

#include "engine/xray/core/xray.hpp"
#include "engine/xray/reflections/reduction.hpp"
#include "engine/xray/reflections/refl_ops.hpp"
#include "engine/xray/reflections/refl_read.hpp"
#include "engine/xray/reflections/refl_write.hpp"
#include "engine/xray/reflections/xdo_stmt.hpp"
#include "engine/xray/reflections/xstats.hpp"
#include "engine/xray/reflections/xtarget.hpp"

namespace qvx {

namespace {
// The dispatcher of the core reduces, reads and writes reflections and runs DO through these.
void startup() {
  install_xray_dispatch_hooks({.reduce = xreduc,
                               .expand = xexpan,
                               .reflection = xrrrr,
                               .write_reflection = xwrit,
                               .xdo = xdo,
                               .targets = xtarget_word,
                               .delete_reflections = xrefdel,
                               .generate = xgener,
                               .friedel_average = xavefried,
                               .friedel_expand = xexpfried,
                               .statistics = xstats2});
}
}  // namespace

const Module xray_reflections_module{.name = "the reflection data", .startup = startup};

}  // namespace qvx
