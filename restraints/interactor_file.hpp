#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "restraints/interactor.hpp"

namespace vorlane::restraints {

struct InteractorList {
  std::vector<Interactor> interactors;
  std::string error;  // empty on success
};

// Maps the JSON text of an interactor file to records; structures are not loaded.
InteractorList parse_interactors(std::string_view text);

// Reads the file, maps it and loads every named structure relative to the
// file's directory. A structure that cannot be loaded ends the run (status 1).
InteractorList read_json_file(const std::string& path);

}  // namespace vorlane::restraints
