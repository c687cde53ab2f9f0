#pragma once
// Statements of the structure subsystem run on a command text.
#include <string>

namespace qvx_test {

// Feeds text as the command stream and runs the statement handler (entered
// after its keyword, as the main loop does); returns what it printed.
std::string run_statement(void (*handler)(), const std::string& text);
// Occurrences of needle in hay.
int count_of(const std::string& hay, const std::string& needle);
// TOPOlogy with the store emptied first.
std::string topology(const std::string& text);

}  // namespace qvx_test
