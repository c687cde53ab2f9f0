#pragma once
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorlane::restraints {

using ResidueGroup = std::vector<std::int64_t>;

// The parsed command line: exactly one subcommand with its values.
struct Cli {
  enum class Command { Tbl, Ti, UnambigTi, Restraint, Interface, Z };
  Command command = Command::Tbl;
  std::string input;
  std::optional<std::string> pml;
  double cutoff = 0;
  std::string output;
  std::vector<ResidueGroup> residues;
  double grid_spacing = 0;
  std::uint64_t grid_size = 0;
};

// Either the parsed command line, or the status to end with after help,
// version or an error has been printed on `out` or `err`.
std::variant<Cli, int> parse_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// One value of --residues: the group, or the error text.
std::variant<ResidueGroup, std::string> parse_residue_group(const std::string& value);

bool parse_real(const std::string& text, double& value);
bool parse_unsigned(const std::string& text, std::uint64_t& value);

}  // namespace vorlane::restraints
