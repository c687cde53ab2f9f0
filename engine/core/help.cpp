/*
 * Turns a topic into a path under the help directory, checks that the path exists, opens it on a
 * formatted read unit and copies it out line by line behind a leading blank. An empty directory
 * name, a missing file or a failed open ends the routine early with a message. The path and each
 * line are cut at VARMAX characters.
 */
#include "engine/core/help.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/units.hpp"

namespace qvx {

namespace {

std::string rtrimmed(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

void qvxhelp(std::string_view topic) {
  const char* env = std::getenv("QVX_HELPLIB");
  const std::string dir = rtrimmed(std::string_view(env ? env : "").substr(0, VARMAX));
  if (dir.empty()) {
    outln(" %QVX-HELP-ERR: QVX_HELPLIB undefined");
    return;
  }
  if (wrn_above(9)) outln(" QVX-HELP: Help library is " + dir);
  std::string file = dir;
  if (file.back() != '/') file += '/';
  file += rtrimmed(topic);
  if (file.size() > static_cast<std::size_t>(VARMAX)) file.resize(VARMAX);
  const std::string check = " %QVX-HELP-ERR: check " + file;
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    outln(" %QVX-HELP-ERR: Help library file does not exist");
    outln(check);
    return;
  }
  I8 unit = 0, error = 0;
  assfil(file, unit, "READ", "FORMATTED", error);
  if (error != 0) {
    outln(" %QVX-HELP-ERR: Error opening help library file");
    outln(check);
    return;
  }
  outln(" ");
  std::string line;
  bool eof = false;
  while (uread_line(unit, line, eof)) {
    if (line.size() > static_cast<std::size_t>(VARMAX)) line.resize(VARMAX);
    outln(" " + rtrimmed(line));
  }
  // uread_line also returns false on a read error, and eof still being false tells the two apart;
  // the unit is closed either way.
  if (!eof) {
    outln(" %QVX-HELP-ERR: Error reading from help library file");
    outln(check);
  }
  vclose(unit, "KEEP", error);
  outln(" ");
}

}  // namespace qvx
