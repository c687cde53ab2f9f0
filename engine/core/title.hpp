#pragma once
// The title block that every output file begins with: the user's REMArks lines
// followed by three lines the engine keeps itself (FILENAME first, DATE and
// VERSION last). The title lives for the whole run; reading a structure file
// replaces it, writing a file refreshes the engine's lines.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

inline constexpr I8 MXTITL = 2000;     // lines of the title store
inline constexpr I8 MXREMARKS = 1995;  // of which REMArks statements fill at most this many

struct Title {
  I8 ntitle = 0;            // lines in use
  bool accumulate = false;  // SET REMArks_mode=ACCUmulate: a new run of remarks appends
};
extern Title title;

// Lines 1..MXTITL, blank padded to VARMAX characters (index 0 unused).
struct Ctitle {
  char line[MXTITL + 1][VARMAX];
};
extern Ctitle ctitle;

// Line i without trailing blanks.
std::string_view title_line(I8 i);
// Sets line i (cut to VARMAX, blank padded).
void set_title_line(I8 i, std::string_view text);

// Completes the title with the FILENAME, DATE and VERSION lines and writes it
// to the open unit: style 0 plain lines, 1 PDB REMARK records, 2 the counted
// block of structure and map files, 3 a STAR text field, -1 one unformatted
// record (count, then 80 characters per line).
void wrtitl(I8 unit, I8 style);
// Reads a title block ("FORMATTED": what style 2 writes; "BINARY": what
// style -1 writes) into the store and echoes it; any other form only echoes.
void rdtitb(I8 unit, std::string_view form);

}  // namespace qvx
