#pragma once
// Procedures: PROCedure stores a named command text with a declared parameter
// list; CALL feeds it back into the current command stream inside a new scope.
#include <string_view>

namespace qvx {

// Reads a definition, with the procedure name as the current word and the set
// scope set; error on failure.
void defprocset(bool& error);
// Calls the procedure named by the current word (set and tagging scope set to
// the current depth). A name that is no procedure is left alone.
void defprocinv(bool& abort, bool& error);

// The PROCedure and CALL statements, entered with their keyword as the current word.
void defprocstmt();
void defcallstmt();

}  // namespace qvx
