#pragma once
#include <string>

namespace vorlane::restraints {

// The text between double quotes, with backslash escapes for quotes,
// backslashes and control characters.
std::string quote_text(const std::string& s);

// Fixed notation with one decimal, the nearest value, ties to even.
std::string format_one_decimal(double v);

// Reads the whole file; the operating system's description of the failure,
// or the empty text on success.
std::string read_whole_file(const std::string& path, std::string& content);

// Creates or truncates the file (mode 0666 before the umask) and writes the
// whole text; failures are unrecoverable errors.
void write_string_to_file(const std::string& content, const std::string& path);

}  // namespace vorlane::restraints
