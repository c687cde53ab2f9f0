#include "engine/noe/module.hpp"

#include "engine/core/reset.hpp"
#include "engine/noe/energy.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro.hpp"

namespace qvx {

namespace {

const Statement statements[] = {
    {"NOE", 4, "NOE", noeset},
    {"QIRO", 4, "QIRO", qirset},
};

// Heap pointers included: the heap itself is released by the reset.
void reset() {
  renew(inoe);
  renew(noe);
  renew(cnoe);
  renew(lnoe);
  forget_noe_work();
}

const EraseStep erase[] = {
    {noe_has_restraints, "NOE restraints database", EraseWarning::above_four, noeres},
    // The QIRO per-atom arrays go with the atoms, silently, also without restraints.
    {nullptr, "QIRO per-atom arrays", EraseWarning::above_four, release_qiro_atom_arrays},
};

// Run after the harmonic restraints and before the distance-geometry term.
const TermEntry terms[] = {{.slot = NOE,
                            .name = "NOE ",
                            .run = 30,
                            .cpu_label = " ENERGY: after NOE constr. term",
                            .evaluate = [](R8& e) { enoe(e, "NOAN", 0); }}};

void end_of_run() {
  release_noe_work();
  noehp(0);
}

}  // namespace

const Module noe_module{.name = "the NOE and ambiguous distance restraints",
                        .statements = statements,
                        .startup = noeini,
                        .reset = reset,
                        .erase = erase,
                        .end_of_run = end_of_run,
                        .terms = terms};

}  // namespace qvx
