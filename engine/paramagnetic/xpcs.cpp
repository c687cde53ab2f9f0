/*
 * Supplies the pseudocontact-shift half of a pair of modules that share one implementation. The
 * code here is mostly data: one descriptor for the statement block and one for the tensor term,
 * both tied by reference to a single set of records. The functions at the end only hand those
 * descriptors to the shared initialiser, reader, energy and print routines, so behaviour is
 * changed through the fields and not through the functions.
 */
#include "engine/paramagnetic/xpcs.hpp"

#include "engine/core/reset.hpp"
#include "engine/paramagnetic/tensorfit_drivers.hpp"

namespace qvx {

// The dipolar-coupling module also points at the ferrore part of this object, so its address must
// hold for the whole run.
XTensorRecords xpcs_records;

namespace {

using sv = std::string_view;

// Same order as value columns 0 (observed) and 1 (error) in the tensor kernel.
constexpr sv value_prompts[] = {"Observed PCS =", "Error in PCS ="};

constexpr sv help[] = {
    " XPCS {<PCS-STATEMENT>} END ",
    " <PCS-STATEMENT>:== ",
    " ASSIgn <SEL> <SEL> <SEL> <SEL> <SEL>",
    " <REAL> <REAL>",
    " * Restraint: Metal Z X Y Nucleus PCS Err *",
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
    " * Prints violations larger than the threshold *",
    " RESEt",
    " * Erases the restraint table, but keeps NRES *",
    " SAVE",
    " * Filename to save PCS values *",
};

// The metal is read once and stored again in role M, so that the shift's
// vector v = N - M runs from the metal.
XMember member{.prompt = "XDIPO_PCS>",
               .name = "XDIPO_PCS",
               .reader = "READXPCS",
               .recompile = "Increase MAXXPCSCLASSES and recompile.",
               .print_error = "Print expects THREshold parameter.",
               .roles = "IJKLMN",
               .read = "IJKLN",
               .copy = "M",
               .value_prompts = value_prompts,
               .help = help,
               .help_tail = tensor_fit_help,
               .s = xpcs_records.x};

// With power 3 the calculated shift falls off as 1/r^3: twice the distance gives an eighth of the
// value.
XTensor tensor{.x = member,
               .power = 3,
               .routine = "EXPCS",
               .quantity = "PCS",
               .save_prompt = "FILENAME =",
               .table_file = "XDIPO_PCS.OUT",
               .heading = "The following pseudocontact shifts have",
               .separator = 62,
               .set_m = " Set-M-atoms",
               .set_n = " Set-N-atoms",
               .fviols = true,
               .s = xpcs_records,
               .settings_copy = nullptr,
               .fit = devizevo,
               .average = brixomedia};

}  // namespace

void xpcsinit() { x_init(member); }
void readxpcs() { x_tensor_reader(tensor); }
void expcs(R8& slot, std::string_view mode) { x_tensor_energy(tensor, slot, mode); }
// Values are recalculated before printing, so the stored energy is replaced too, and the violation
// count is left in viol.
void printxpcs(R8 threshold) { x_tensor_print(tensor, threshold); }
void xpcs_reset() { renew(xpcs_records); }

}  // namespace qvx
