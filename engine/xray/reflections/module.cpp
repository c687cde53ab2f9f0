#include "engine/xray/reflections/module.hpp"

#include "engine/xray/core/xray.hpp"
#include "engine/xray/reflections/reduction.hpp"
#include "engine/xray/reflections/refl_ops.hpp"
#include "engine/xray/reflections/refl_stmt.hpp"
#include "engine/xray/reflections/xstats.hpp"
#include "engine/xray/reflections/xtarget.hpp"

namespace qvx {

namespace {
// The block reader reduces the data through this before the rows that ask for it.
void startup() { install_xray_preconditions({.reduce = xreduc}); }

// The XRAY sub-statements of the reflection data; `at` places each among the
// rows of the other modules.
const SubStatement xray_statements[] = {
    {"NREF", 4, "NREFlections", xray_nreflections, 0, 80},
    {"REFL", 4, "REFLection", xray_reflection, 0, 90},
    {"GENE", 4, "GENErate", xray_generate, 0, 100},
    {"DELE", 4, "DELEte", xray_delete, xray_reduce, 110},
    {"EXPA", 4, "EXPAnd", xray_expand, xray_reduce, 120},
    {"UNEX", 4, "UNEXpand", xray_unexpand, 0, 130},
    {"TARG", 4, "TARGet", [] { xtarget_word("TARG"); }, 0, 140},
    {"DTAR", 4, "DTARget", [] { xtarget_word("DTAR"); }, 0, 150},
    {"MONI", 4, "MONItor", [] { xtarget_word("MONI"); }, 0, 160},
    {"TSEL", 4, "TSELection", [] { xtarget_word("TSEL"); }, 0, 170},
    {"CVSE", 4, "CVSElection", [] { xtarget_word("CVSE"); }, 0, 180},
    {"ANOM", 4, "ANOMalous", [] { xray_friedel_flag(true); }, 0, 490},
    {"HERM", 4, "HERMitian", [] { xray_friedel_flag(false); }, 0, 500},
    {"FRIE", 4, "FRIEdel", xavefried, xray_reduce, 510},
    {"DO", 0, "DO", xray_do, xray_reduce, 520},
    {"STAT", 4, "STATistics", xstats2, xray_reduce, 650},
    {"PRIN", 4, "PRINt", xray_print, 0, 660},
};
}  // namespace

const Module xray_reflections_module{
    .name = "the reflection data", .startup = startup, .xray_statements = xray_statements};

}  // namespace qvx
