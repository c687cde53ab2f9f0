#pragma once
// The XT1D statement: T1 relaxation data of atom pairs turned into distance
// restraints in the NOE list form by the sixth-root law d = (K / T1)^(1/6),
// with K given (KINPut) or calibrated as the largest r^6 T1 over the data on
// a PDB coordinate file (STRUcture). It reads and writes files only.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

void xt1dist();
// KINPut: d = (K / T1)^(1/6) + 1 for every datum of the data file.
void kt1typecalc(std::string_view data, R8 k, std::string_view output);
// STRUcture: KMAX from the PDB file, then d = (KMAX / T1)^(1/6).
void kt1pdb(std::string_view data, std::string_view pdb, std::string_view output);

}  // namespace qvx
