/*
 * Formats one-line notes for the user; note_left_out builds its sentence and passes it to note for
 * the prefix and line end.
 */
#include "restraints/notes.hpp"

#include <ostream>

#include "restraints/text_util.hpp"

namespace vorlane::restraints {

void note(std::ostream& err, std::string_view text) { err << "Note: " << text << '\n'; }

void note_left_out(std::ostream& err, std::size_t n, std::string_view what, const std::string& file,
                   std::string_view why, const std::vector<std::string>& names) {
  if (n == 0) return;
  std::string text = "left out " + std::to_string(n) + " " + std::string(what) + (n == 1 ? "" : "s") + " of " + file;
  if (!why.empty()) text += " " + std::string(why);
  text += " (names ";
  const char* separator = "";
  // The separator starts empty and becomes a comma after the first name, so HEM and ZN give "HEM,
  // ZN".
  for (const std::string& name : names) text += separator + (name.empty() ? quote_text(name) : name), separator = ", ";
  note(err, text + ")");
}

}  // namespace vorlane::restraints
