#pragma once
// Parameter reduction: the values of the selected interactions of the
// structure store become type-based entries of the parameter store, one entry
// per key of chemical types (created when missing), holding the mean of the
// values mapped to it and a force constant that is either their mean or
// derived from the spread of the equilibrium values.
#include "engine/core/types.hpp"

namespace qvx {

struct ReduceOptions {
  bool stat = true;       // force constants from the variance (else averaged)
  bool overwrite = true;  // existing entries that receive interactions are recomputed
};

// The reduction itself over per-atom selection flags (one per atom), as run
// at the END of a REDUce block.
void redrun(const I8* flags, const ReduceOptions& opt);

}  // namespace qvx
