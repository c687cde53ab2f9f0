// Restraint tables sized by one count (NREStraints, NASSign, the steps of a
// shift grid) whose lists the memory holds one at a time but not together:
// the table is refused as a whole, with the heap's stop, before any of its
// lists is made. Every heap operation is traced from just before the size is
// read, so the refusal must be the first allocation printed after it (a
// table set anew gives its old lists back first).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/sizes.hpp"
#include "engine/core/tokenizer.hpp"
#include "tests/unit/noe/dispatch.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using qvx::I8;

// The memory left beside what the heap holds: the first list of every table
// below fits in it, the whole table does not.
constexpr I8 ROOM = I8{20} << 20;

TEST(Tables, ASizeTheMemoryCannotHoldIsRefusedBeforeAnyListIsMade) {
  const std::string untraced_or_freed = " [^@\n][^\n]*\n| @DM 'I' +0 'FREHP'[^\n]*\n|\n";
  const struct {
    const char* statement;
    const char* size;
  } cases[] = {
      {"NOE", "NREStraints=524288"},         {"COUPling", "NREStraints=524288"},
      {"ONEBond", "NREStraints=524288"},     {"CARBon", "NREStraints=524288"},
      {"CARBon", "PHIStep=4096"},            {"RAMA", "NREStraints=131072"},
      {"ANGLedb", "NREStraints=524288"},     {"DANIsotropy", "NREStraints=524288"},
      {"SANIsotropy", "NREStraints=524288"}, {"VEAN", "NREStraints=524288"},
      {"XPCS", "NREStraints=524288"},        {"XRDC", "NREStraints=524288"},
      {"XCCR", "NREStraints=524288"},        {"XANGle", "NREStraints=524288"},
      {"RESTraints DIHEdral", "NASSign=524288"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.statement) + " " + c.size);
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          qvx::limit_heap_bytes(qvx::heap_held_bytes() + ROOM);
          qvx_test::feed(std::string(c.statement) + " SET MESSage=DEBUg END " + c.size + " END\n");
          qvx::nextwd("TEST>");
          qvx_test::module_statement();
        },
        testing::ExitedWithCode(1), "^(" + untraced_or_freed + ")* ALLHP: request for +[0-9]+ bytes\n -+\n There is not");
  }
}

}  // namespace
