/*
 * Holds the list of installed module records and reports statements that the build does not
 * provide.
 */
#include "engine/core/module.hpp"

#include <cctype>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/records.hpp"

namespace qvx {

namespace {
std::vector<const Module*> table;
}  // namespace

// Only the pointers are copied, so the Module records must outlive the table. Another call
// replaces the list and can invalidate spans handed out earlier.
void install_modules(std::span<const Module* const> modules) { table.assign(modules.begin(), modules.end()); }

std::span<const Module* const> installed_modules() { return table; }

void not_available(std::string_view keyword) {
  std::string key(keyword.substr(0, 4));
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  outln(" %" + key + "-ERR: " + std::string(keyword) + " is not available in this build");
  if (!lcomnd.interactive) die();
}

}  // namespace qvx
