#pragma once
// Help texts: one plain-text file per topic ("qvx", "qvx-noe", "atom-selection",
// ...) in the directory named by QVX_HELPLIB, copied to standard output.
#include <string_view>

namespace qvx {

// Prints the help file of a topic framed by two lines of one blank. Missing
// library or file is reported and the statement goes on.
void qvxhelp(std::string_view topic);

}  // namespace qvx
