/*
 * Connects the energy code to the engine through tables of statements, energy terms and erase
 * steps, gathered in three module records. Statement words lead to their handlers, and the count
 * of energy cycles is kept here between ENERgy statements. Bonded terms are evaluated per
 * interaction pair through one common gate, while the restraint terms have a function of their
 * own. Start-up puts the stores into their initial state, end of run releases what they own, and
 * reset renews the records; the release needs the pointers and sizes that reset wipes out.
 */
#include "engine/energy/module.hpp"

#include <string_view>

#include "engine/core/reset.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/learn.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/energy/param.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/energy/records.hpp"
#include "engine/energy/restraints.hpp"
#include "engine/energy/terms.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// ENERgy accumulation count, kept across ENERgy statements.
I8 enecount = 0;

// The lambdas supply the arguments of handlers that take some, so that all entries have the same
// call form. ENERgy gets enecount by reference and so can advance or clear it.
const Statement statements[] = {
    {"ENER", 4, "ENERgy", [] { pgete(enecount); }},
    {"FIX", 3, "FIX", fix},
    {"FLAG", 4, "FLAGs", [] { eflags("PARSE"); }},
    {"IGRO", 4, "IGROup", pig},
    {"NCS", 3, "NCS", ncspar},
    {"PARA", 4, "PARAmeter", parrdr},
    {"REST", 4, "RESTraints", rstran},
};

using Bonded = void (*)(R8&, R8&, const I8*, std::string_view, R8, R8);

// A bonded term of one pair: it runs when its flag is on, its list is not
// empty and the pair weights it.
bool bonded(I8 slot, I8 count, Bonded term, const I8* codes, I8 pair) {
  // Any failed test returns false before the term function is called, which tells the caller that
  // nothing was evaluated for this pair.
  if (!qterm(slot) || count <= 0 || !pair_weighted(pair, slot)) return false;
  // The term gets the pair's two energy slots and a weight for each of them.
  term(dener.EPAIR[slot], dener.EPAIR2[slot], codes, "NOAN", pweight(pair, slot), pweight2(pair, slot));
  return true;
}

// The driver's results, the bonded terms per pair and the restraint terms
// run after the pairs; slots 1 to 5 are results, never switches of their own.
const TermEntry driver_terms[] = {
    {.slot = ENER, .name = "ENER"},
    {.slot = GRAD, .name = "GRAD"},
    {.slot = BOND, .name = "BOND", .run = 10, .cpu_label = " ENERGY: after BOND term ", .on_at_start = true,
     .evaluate_pair = [](const I8* c, I8 p) { return bonded(BOND, imtf.NBOND, ebond, c, p); }},
    {.slot = ANGL, .name = "ANGL", .run = 20, .cpu_label = " ENERGY: after ANGLE term ", .on_at_start = true,
     .evaluate_pair = [](const I8* c, I8 p) { return bonded(ANGL, imtf.NTHETA, eangle, c, p); }},
    {.slot = DIHE, .name = "DIHE", .run = 30, .cpu_label = " ENERGY: after DIHEdral term ", .on_at_start = true,
     .evaluate_pair = [](const I8* c, I8 p) { return bonded(DIHE, imtf.NPHI, edihe, c, p); }},
    {.slot = IMPR, .name = "IMPR", .run = 40, .cpu_label = " ENERGY: after IMPRoper term ", .on_at_start = true,
     .evaluate_pair = [](const I8* c, I8 p) { return bonded(IMPR, imtf.NIMPHI, eimpr, c, p); }},
    {.slot = HARM, .name = "HARM", .run = 10, .cpu_label = " ENERGY: after harm. CONStr. term ",
     .evaluate = harmonic_term},
    {.slot = ZHAR, .name = "ZHAR", .run = 20, .cpu_label = " ENERGY: after z-harm. CONStr. term",
     .evaluate = zharmonic_term},
    {.slot = CDIH, .name = "CDIH", .run = 50, .cpu_label = " ENERGY: after Cons-DIHEdral term ",
     .evaluate = dihedral_restraint_term},
};

// The run numbers 70 and 80 lie above the 10, 20 and 50 of the restraint terms in driver_terms.
const TermEntry ncs_plane_terms[] = {
    {.slot = NCS, .name = "NCS ", .run = 70, .cpu_label = " ENERGY: after non-crystallog. restraint term",
     .evaluate = enencs},
    {.slot = PLAN, .name = "PLAN", .run = 80, .cpu_label = " ENERGY: after planarity restraint term",
     .evaluate = enepln},
};

// prtini and ncsinr zero their heap pointers without freeing, so start-up expects that no flag
// array or NCS table is still allocated.
void startup() {
  // The count is given as a function, so a reader gets the current NCSNX, including changes made
  // by later NCS statements.
  install_ncs_images({[] { return ncs2.NCSNX; }, ncsxyz});
  pigrset("INIT");
  prtini();
  upcod = Upcod{};  // every kind looked up again
  cstres();
  cdiini();
  eneini();
  ncsinr();
  ncsins();
  plninr();
  enecount = 0;
  parini();
}

// Heap pointers included: the heap itself is released by the reset.
void reset() {
  renew(caenr);
  renew(enaccm);
  clear_record(dener);
  fenerg = 0.0;
  renew(qlearn);
  renew(ilearn);
  renew(ncs1);
  renew(ncs2);
  renew(ncs3);
  clear_record(ipara);
  clear_record(cpara);
  clear_record(para);
  renew(pickc);
  renew(cnstp);
  renew(cnsti);
  renew(cnstl);
  renew(upcod);
  renew(pln1);
  renew(pln2);
  // With the count at 0, the next ENERgy cycle starts new sums.
  enecount = 0;
}

// Must run while the records still hold their heap pointers and sizes: ncsfin and prtfre read both
// to free the storage.
void end_of_run() {
  cdihp(0);
  ncsfin();
  plnfin();
  pigrset("FREE");
  prtfre();
}

// These steps drop state tied to the old structure. Setting the UP flags makes the bonded kinds
// look up their values again.
const EraseStep driver_erase[] = {
    // Type-based values are copied again before their next use.
    {nullptr, "", EraseWarning::above_four, [] { upcod.UPBOND = upcod.UPANGL = upcod.UPDIHE = upcod.UPIMPR = 1; }},
    // Said whatever the message level: the user's interaction groups are gone.
    {[] { return cnstl.PIGDEF != 0; }, "Pairs of Interacting Groups", EraseWarning::always, [] { pigrset("RESE"); }},
    {[] { return cnsti.CDINUM > 0; }, "RESTraints DIHEdral database", EraseWarning::above_four, cdires},
};

// The flags have one entry per atom of the structure at INITialize and cannot follow a change of
// it, so the whole learning run is abandoned with them.
const EraseStep learn_erase[] = {
    {learn_has_storage, "PARAmeter LEARn selection", EraseWarning::above_four, prtfre},
};

const EraseStep ncs_plane_erase[] = {
    {ncs_has_groups, "NCS RESTraints database", EraseWarning::above_four,
     [] {
       // ncsfin frees the tables but leaves the pointers in NCSTAB; ncsinr must follow to zero
       // them and the group count. Otherwise ncs_has_groups would stay true and a later ncsfin
       // would free the same tables again.
       ncsfin();
       ncsinr();
     }},
    {pln_has_groups, "RESTraints PLANar database", EraseWarning::above_four,
     [] {
       plnfin();
       plninr();
     }},
};

}  // namespace

const Module energy_module{.name = "parameters, energy driver, bonded terms and basic restraints",
                           .statements = statements,
                           .startup = startup,
                           .reset = reset,
                           .erase = driver_erase,
                           .end_of_run = end_of_run,
                           .terms = driver_terms};
// Holds an erase step only; start-up and the release at end of run go through energy_module, which
// calls prtini and prtfre.
const Module learn_module{.name = "PARAmeter LEARn", .erase = learn_erase};
// The start-up and release of these groups are also done by energy_module, so a new store added
// here needs its calls there.
const Module ncs_plane_module{
    .name = "NCS and planarity restraints", .erase = ncs_plane_erase, .terms = ncs_plane_terms};

}  // namespace qvx
