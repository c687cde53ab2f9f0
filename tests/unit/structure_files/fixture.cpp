/*
 * Runs a command text through the real statement loop, with STRU and WRIT sent to their handlers.
 * Parser, message and title records start afresh on each call, but the structure store does not,
 * so one call can add to what an earlier one read.
 */
#include "fixture.hpp"

#include <filesystem>

#include "engine/app/rwt.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/title.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/store.hpp"
#include "engine/structure/strfile.hpp"

namespace qvx_test {

using namespace qvx;

std::string run(const std::string& text) {
  static const bool heap = (inithp(), true);  // once per process, as the program's start-up
  (void)heap;
  fresh_parser();
  timer = Timer{};
  title = Title{};
  // Plain file names in the command text then refer to the scratch directory.
  std::filesystem::current_path(scratch_dir());
  open_stream(text);
  pusend("DURurure>");
  const auto own = [] {
    if (wd4("STRU")) mtfprs();
    else if (wd4("WRIT")) writt();
    else return false;
    return true;
  };
  return statement_loop(own, nullptr);
}

}  // namespace qvx_test
