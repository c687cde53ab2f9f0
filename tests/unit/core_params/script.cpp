/*
 * Runs a script through the statement loop from a fresh state, with the scratch directory as
 * working directory, and gathers the printed text and the untaken words.
 */
#include "script.hpp"

#include <filesystem>

#include "engine/core/paramsub.hpp"
#include "engine/core/records.hpp"
#include "engine/core/title.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace par_test {

using namespace qvx;

Run run(const std::string& text) {
  qvx_test::fresh_parser();
  // Global state from an earlier run would otherwise carry over into this one.
  parstate = ParState{};
  timer = Timer{};
  timer.bomlev = -6;  // errors are reported and the run goes on
  title = Title{};
  qvx_test::open_stream(text);
  std::filesystem::current_path(qvx_test::scratch_dir());
  Run r;
  r.out = qvx_test::statement_loop(nullptr, [&](const std::string& w) { r.unknown += w + "\n"; });
  return r;
}

std::string scratch(const std::string& name, const std::string& text) {
  return qvx_test::scratch_file(name, text);
}

}  // namespace par_test
