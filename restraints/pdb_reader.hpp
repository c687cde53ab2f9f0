#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "restraints/structure.hpp"

namespace vorlane::restraints {

struct ReaderError {
  std::string level;
  std::string short_desc;
  std::string long_desc;
  std::string context;
};

struct LoadResult {
  Structure structure;
  std::vector<ReaderError> errors;  // empty on success
  bool ok() const { return errors.empty(); }
};

std::string render_errors(const std::vector<ReaderError>& errors);

// Reads the file and hands it to process_pdb_contents.
LoadResult load_pdb(const std::string& path);

// Drops REMARK records, pads every line to 80 columns and reads the text as
// PDB, as leniently as possible.
LoadResult process_pdb_contents(std::string_view text);

// The lenient reader itself, on text already cleaned. Never throws on bad input.
LoadResult parse_pdb_loose(std::string_view text);

bool is_valid_utf8(std::string_view s);

}  // namespace vorlane::restraints
