/*
 * Describes metal-frame dipolar couplings to the shared tensor code, in the same shape as the
 * pseudocontact-shift module: texts and callbacks in two descriptors, state in one record object,
 * and thin functions that pass the descriptors on. It depends on the shift module in one place,
 * the settings_copy pointer, through which a Monte Carlo estimate made here also writes into the
 * shift module's settings.
 */
#include "engine/paramagnetic/xrdc.hpp"

#include "engine/core/reset.hpp"
#include "engine/paramagnetic/tensorfit_drivers.hpp"
#include "engine/paramagnetic/xpcs.hpp"

namespace qvx {

XTensorRecords xrdc_records;

namespace {

using sv = std::string_view;

constexpr sv value_prompts[] = {"Observed RDC =", "Error in RDC ="};

constexpr sv help[] = {
    " XRDC {<RDC-STATEMENT>} END ",
    " <RDC-STATEMENT>:== ",
    " ASSIgn <SEL> <SEL> <SEL> <SEL> <SEL> <SEL>",
    " <REAL> <REAL>",
    " * Restraint: Metal Z X Y Coupled_nucleus",
    " Detected_nucleus RDC Err *",
    " CLASsification <NAME>",
    " * Starts a new class *",
    " TOLL <1|0>",
    " * Switch tolerance in DEVIZEVO (1=Yes, 0=No)",
    " COEFficient <REAL> <REAL>",
    " * Tensor parameters: A1 A2 *",
    " FORCeconstant <REAL>",
    " * Force constant for the current class *",
    " NREStraints <INTEGER>",
    " * Number of slots for restraints to allocate *",
    " PRINt THREshold <REAL>",
    " * Prints violations larger than the THREshold *",
    " RESEt",
    " * Erases the restraint table, but keeps NRES *",
    " SAVE",
    " * Filename to save RDC values *",
};

// All six roles are read from the statement and none is copied, so M is a nucleus of its own here
// and not a second entry of the metal.
XMember member{.prompt = "XDIPO_RDC>",
               .name = "XDIPO_RDC",
               .reader = "READXRDC",
               .recompile = "Increase MAXXRDCCLASSES and recompile.",
               .roles = "IJKLMN",
               .read = "IJKLMN",
               .value_prompts = value_prompts,
               .help = help,
               .help_tail = tensor_fit_help,
               .s = xrdc_records.x};

// Only the direction of the internuclear vector counts: no distance factor.
XTensor tensor{.x = member,
               .power = 0,
               .routine = "EXRDC",
               .quantity = "RDC",
               .save_prompt = "Filename =",
               .table_file = "XDIPO_RDC.OUT",
               .heading = "The following RDC's have",
               .separator = 60,
               .set_m = "Set-M-atoms",
               .set_n = "Set-N-atoms",
               .fviols = false,
               .s = xrdc_records,
               .settings_copy = &xpcs_records.ferrore,
               .fit = brixodipo,
               .average = brixodipomedia};

}  // namespace

void xrdcinit() { x_init(member); }
void readxrdc() { x_tensor_reader(tensor); }
void exrdc(R8& slot, std::string_view mode) { x_tensor_energy(tensor, slot, mode); }
// With fviols false the count of violations is dropped, and viol in these records is not updated
// by a print.
void printxrdc(R8 threshold) { x_tensor_print(tensor, threshold); }
// Settings already copied into the shift module's records are not touched by this; they last until
// that module changes or resets them.
void xrdc_reset() { renew(xrdc_records); }

}  // namespace qvx
