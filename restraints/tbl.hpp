#pragma once
#include <iosfwd>
#include <optional>
#include <string>

namespace vorlane::restraints {

// The tbl command: interactor file in, restraint text out.
void gen_tbl(const std::string& input, const std::optional<std::string>& pml, std::ostream& out);

}  // namespace vorlane::restraints
