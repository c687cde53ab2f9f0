/*
 * Supplies the DO evaluator with its table of scaling, sigmaA, likelihood and phase probability
 * functions over reflections. Each row ties a name, an argument count and a type rule to a
 * computation in one common signature. The small adapters above the table translate that signature
 * into what each computation takes, drawing on the parsed item for options and on the context for
 * the reflection list and flags. The stack level sp passes through by reference, so the
 * computation itself moves it.
 */
#include "engine/xray/refinement/xdo_functions.hpp"

#include "engine/xray/reflections/xdo_bins.hpp"
#include "engine/xray/reflections/xdo_friedel.hpp"
#include "engine/xray/refinement/likelihood.hpp"
#include "engine/xray/refinement/ml_targets.hpp"
#include "engine/xray/refinement/phase_circle.hpp"
#include "engine/xray/refinement/sigmaa.hpp"
#include "engine/xray/refinement/xdo_scale.hpp"

namespace qvx {

namespace {

using B = XdoBracket;
using D = DoDomain;
using S = DoSpace;

// The computations in the evaluator's form: the item carries the options, the
// context the reflections' records.
using Amplitude = void (*)(I8&, I8, C8*, I8, const XdoReflContext&);
// The computation is a template argument, so every instance is a plain function whose address fits
// a table row. The item is unused: these functions take no bracket options.
template <Amplitude F>
void amplitude(const RpnItem&, I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  F(sp, depth, v, n, ctx);
}

using WithPhases = void (*)(I8&, I8, C8*, I8, const C8*, const XdoReflContext&);
// Passes on the item's whole rpndb array, so the computation picks the bracket values it needs;
// MLHL and DMLHL go this way.
template <WithPhases F>
void with_phases(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  F(sp, depth, v, n, it.rpndb, ctx);
}

// The Friedel frame is fetched at each call rather than kept, so the computation gets what
// xdo_friedel_frame returns at that moment. Of the context only the reflection list is handed on.
template <PhaseEntry F>
void phase_probability(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  F(sp, depth, v, n, it.rpndb, xdo_friedel_frame(), ctx.list);
}

// ctx.type serves as the centric flags, which xdosigma reads by reflection number with values
// above 0 meaning acentric.
void siga(const RpnItem&, I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  xdosigma(sp, depth, v, n, ctx.list, ctx.type, xdo_bin_frame());
}

// The restraint's sigma is the real part of the first bracket value; 0 there switches the
// restraint off.
void sigacv(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  xdosigmacv(sp, depth, v, n, ctx.list, ctx.type, xdo_bin_frame(), it.rpndb[0].real());
}

// Serves both SCALE and SHAPE. The item's rpn[0] goes along as the first argument, as the two rows
// otherwise name the same computation and the same type rule.
void scale(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const XdoReflContext& ctx) {
  xdoscale(it.rpn[0], sp, depth, v, n, ctx.list);
}

// The string has one letter per argument, five here to agree with the count in the rows that use
// it; the third argument differs in type from the others.
constexpr DoRule TARGET{"RRCRR", 'R', D::recip_all, 1, 5};
// Same arguments as TARGET but a complex result, so a change to the argument list of a target and
// its derivative has to be made in both rules.
constexpr DoRule TARGET_GRADIENT{"RRCRR", 'C', D::recip_all, 1, 5};
// Shared by GET_ML and GET_AML, while the four derivative rows use GET_GRADIENT with the same nine
// arguments.
constexpr DoRule GET{"NCNRRRRRR", 'R', D::recip_all, 1, 9};
constexpr DoRule GET_GRADIENT{"NCNRRRRRR", 'C', D::recip_all, 1, 9};

// Over map points each of them stops the run as not available.
constexpr DoFunction FUNCTIONS[] = {
    {"SIGA", "SIGA", 2, B::none, true, 0, {"RR", 'R', D::recip_pair}, S::reflections, nullptr, siga, true},
    {"SCALE", "SCALE", 2, B::none, true, 0, {"NN", 'a', D::recip_pair}, S::reflections, nullptr, scale, true},
    {"SHAPE", "SHAPE", 2, B::none, true, 0, {"NN", 'a', D::recip_pair}, S::reflections, nullptr, scale, true},
    {"SIGACV", "SIGACV", 2, B::sigm, true, 0, {"RR", 'R', D::recip_pair}, S::reflections, nullptr, sigacv, true},
    {"MLF", "MLF", 5, B::none, false, 0, TARGET, S::reflections, nullptr, amplitude<xdomlf>, true},
    {"DMLF", "DMLF", 5, B::none, false, 0, TARGET_GRADIENT, S::reflections, nullptr, amplitude<xdodmlf>, true},
    {"MLFF", "MLFF", 5, B::none, false, 0, TARGET, S::reflections, nullptr, amplitude<xdomlff>, true},
    {"MLVF", "MLVF", 5, B::none, false, 0, TARGET, S::reflections, nullptr, amplitude<xdomlvf>, true},
    {"MLI", "MLI", 5, B::none, false, 0, TARGET, S::reflections, nullptr, amplitude<xdomli>, true},
    {"DMLI", "DMLI", 5, B::none, false, 0, TARGET_GRADIENT, S::reflections, nullptr, amplitude<xdodmli>, true},
    {"MLHL", "MLHL", 10, B::phi, false, 0, {"*RRCRRRRRR", 'R', D::recip_all, 2, 10}, S::reflections, nullptr,
     with_phases<xdomlhl>, true},
    {"DMLHL", "DMLHL", 10, B::phi, false, 0, {"*RRCRRRRRR", 'C', D::recip_all, 2, 10}, S::reflections, nullptr,
     with_phases<xdodmlhl>, true},
    {"GET_FOM", "GET_FOM", 4, B::get, false, 0, {"RRRR", 'C', D::recip_all, 1, 4}, S::reflections, nullptr,
     phase_probability<xdogetfom>, true},
    {"GET_NORM", "GET_NORM", 4, B::get, false, 0, {"RRRR", 'R', D::recip_all, 1, 4}, S::reflections, nullptr,
     phase_probability<xdogetnrm>, true},
    {"GET_ML", "GET_ML", 9, B::get, false, 0, GET, S::reflections, nullptr, phase_probability<xdogetml>, true},
    {"GET_DML", "GET_DML", 9, B::get, false, 0, GET_GRADIENT, S::reflections, nullptr, phase_probability<xdogetdml>,
     true},
    {"GET_AML", "GET_AML", 9, B::get, true, 0, GET, S::reflections, nullptr, phase_probability<xdogetaml>, true},
    {"GET_DAML", "GET_DAML", 9, B::get, true, 0, GET_GRADIENT, S::reflections, nullptr,
     phase_probability<xdogetdaml>, true},
    {"GET_DSML", "GET_DSML", 9, B::get, false, 0, GET_GRADIENT, S::reflections, nullptr,
     phase_probability<xdogetdsml>, true},
    {"GET_DSAML", "GET_DSAML", 9, B::get, true, 0, GET_GRADIENT, S::reflections, nullptr,
     phase_probability<xdogetdsaml>, true},
};

}  // namespace

// The span refers to a constant array with static lifetime, so it stays valid for the whole run
// and needs no copy.
std::span<const DoFunction> refinement_do_functions() { return FUNCTIONS; }

}  // namespace qvx
