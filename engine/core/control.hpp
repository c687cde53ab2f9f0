#pragma once
// Conditionals and loops of the command language. None of them runs anything
// itself: they open levels on the END stack and set each level's action (GO,
// SKIP, SCAN), and every statement loop obeys the action because miscom
// consumes the words of a level that is not GO. Loops repeat by re-reading
// their lines from the loop buffer: END LOOP of a GO level sends the reading
// position back to the loop statement, which decides anew.
//
//   IF ( condition ) THEN ... ELSEIF ( condition ) THEN ... ELSE ... END IF
//   LOOP label ... END LOOP label
//   WHILE ( condition ) LOOP label ... END LOOP label
//   FOR $name IN ( value ... ) LOOP label ... END LOOP label
//   FOR $name IN ID ( selection ) LOOP label ... END LOOP label
//   EXIT label
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Reads "( left operator right )" and evaluates it; result is false unless the
// condition was evaluated without error. Outside GO and SCAN levels the words
// are only consumed.
void nextcd(std::string_view prompt, bool& result);

// Declares the symbol `name` as the atom number list[counter - 1] (a real).
void forpus(const I8* list, I8 counter, std::string_view name);

// The statements, entered with the current word being their keyword; prompt
// is the caller's prompt, used for the input errors they report.
void stmt_if(std::string_view prompt);
void stmt_elseif(std::string_view prompt);
void stmt_else(std::string_view prompt);
void stmt_loop(std::string_view prompt);
void stmt_while(std::string_view prompt);
void stmt_for(std::string_view prompt);
void stmt_exit(std::string_view prompt);

}  // namespace qvx
