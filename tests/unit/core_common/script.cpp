/*
 * Resets the command state, runs a script through the statement loop and returns its output with
 * the words nobody took. start must come before loop, and symbols declared between the two are
 * there when the script runs.
 */
#include "script.hpp"

#include "engine/core/endstack.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/title.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace qvx_test {

using namespace qvx;

void start(const std::string& text) {
  fresh_parser();
  timer = Timer{};
  title = Title{};
  declar_st("QVX_VERSION", "1.3");  // declared by the main program's start-up
  open_stream(text);
  pusend("DURurure>");
}

Run loop() {
  Run r;
  r.out = statement_loop(nullptr, [&](const std::string& w) { r.unknown.push_back(w); }, 1000000);
  return r;
}

Run run(const std::string& text) {
  start(text);
  return loop();
}

}  // namespace qvx_test
