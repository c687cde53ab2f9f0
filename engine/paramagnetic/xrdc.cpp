#include "engine/paramagnetic/xrdc.hpp"

#include "engine/core/reset.hpp"
#include "engine/paramagnetic/tensorfit_drivers.hpp"

namespace qvx {

Ixfam1 ixrdc1;
Ixfam2 ixrdc2;
Cxfam cxrdc;
Rxfam rxrdc;
Lxfam lxrdc;
I8 wxrdc = 0;
Fparam fdparam;
Ferrore fderrore;
R8 dipoenergy = 0.0;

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

XMember member{.prompt = "XDIPO_RDC>",
               .name = "XDIPO_RDC",
               .reader = "READXRDC",
               .recompile = "Increase MAXXRDCCLASSES and recompile.",
               .too_many = "Too many anisotropy classes.",
               .print_error = "PRINt expects THREshold parameter.",
               .roles = "IJKLMN",
               .read = "IJKLMN",
               .copy = "",
               .value_prompts = value_prompts,
               .nvalue = 3,
               .help = help,
               .help_tail = tensor_fit_help,
               .i1 = ixrdc1,
               .i2 = ixrdc2,
               .c = cxrdc,
               .r = rxrdc,
               .l = lxrdc,
               .w = wxrdc};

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
               .fparam = fdparam,
               .ferrore = fderrore,
               .energy = dipoenergy,
               .viol = nullptr,
               .fit = brixodipo,
               .average = brixodipomedia};

}  // namespace

void xrdcinit() { x_init(member); }
void xrdcdefaults() { x_defaults(member); }
void allocxrdc(I8 old, I8 slots) { x_alloc(member, old, slots); }
void readxrdc() { x_tensor_reader(tensor); }
void exrdc(R8& slot, std::string_view mode) { x_tensor_energy(tensor, slot, mode); }
void printxrdc(R8 threshold) { x_tensor_print(tensor, threshold); }

void xrdc_reset() {
  renew(ixrdc1);
  renew(ixrdc2);
  renew(cxrdc);
  renew(rxrdc);
  renew(lxrdc);
  wxrdc = 0;
  renew(fdparam);
  renew(fderrore);
  dipoenergy = 0.0;
}

}  // namespace qvx
