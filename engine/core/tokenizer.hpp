#pragma once
// Command streams and words. nextwd is the entry of every statement handler:
// it returns the next word of the command stream (after @-file inclusion and
// symbol substitution) in the current-word fields of comand/ccomnd/lcomnd.
//
// Words are upper-cased unless quoted; a quoted word keeps its case. The
// prompt is written only when the stream is a terminal and appears in echo
// lines; it does not change the word.
#include <string_view>

#include "engine/core/records.hpp"
#include "engine/core/types.hpp"

namespace qvx {

// Next word with @ / @@ files and MACRo/MODUle files handled.
void nextwd(std::string_view prompt);
// With n > 0 the run ends (through qvx_exit, status 0) at the n-th word read
// from now on; 0 lifts the limit. For runs that must end by themselves.
void limit_words(I8 n);
// The tokenizer proper: next word of the current stream, with $-substitution.
void nextw2(std::string_view prompt);
// The next nextw2 returns the current word again.
void savewd();
// Pushes an opened, rewound unit as a new stream level.
void instrm(I8 unit);
// Echo of one input line (journal flag J, plain flag P).
void doecho(std::string_view prompt, std::string_view line, bool journal, bool plain);

// Resets the command-language state and pushes standard input (unit 5) as
// stream level 1; fills the character tables.
void inicmd();
// Start-up of the whole command language: inicmd, then the definition store
// and the built-in symbols (defined with the symbols).
void iniprs();

// ---- the current word ------------------------------------------------------------
inline std::string_view curwd() { return std::string_view(ccomnd.wd, static_cast<std::size_t>(comand.wdlen)); }
inline bool wdquoted() { return lcomnd.quoted; }
// The first n characters of the word, blank padded, equal key blank padded to n.
bool wdn(std::string_view key, int n);
// The first four characters: wd4("STOP") matches STOP and STOPPED; a shorter key
// is padded, so wd4("NOE") matches NOE but not NOES.
inline bool wd4(std::string_view key) { return wdn(key, 4); }
// The whole word equals key.
inline bool wdis(std::string_view key) { return curwd() == key; }
// A keyword table's test: the whole word when letters is 0, else wdn(key, letters).
inline bool wdkey(std::string_view key, int letters) { return letters == 0 ? wdis(key) : wdn(key, letters); }

// ---- the current line ------------------------------------------------------------
inline std::string_view comlyn() { return std::string_view(ccomnd.comlyn, static_cast<std::size_t>(comand.comlen)); }
// Unit of the innermost stream (readers that take records straight from it).
I8 cur_stream_unit();
// Rest of the current line, from the position after the current word.
std::string_view rest_of_line();
// The rest of the current line counts as consumed: the next word comes from the next line.
void skip_rest_of_line();
// A statement takes the current line's text as it stands, comments included
// (DISPLAY, REMARKS, BUFFER, SYSTem): a cut that the word scanner would have
// skipped as a comment is warned about now.
void line_taken_as_text();

// ---- the loop buffer -----------------------------------------------------------------
// Every line a recording stream level reads goes into the loop buffer, so
// that a loop or a CALL can replay it. A statement that makes a line current
// itself (the including stream's rest after a module file's lists) records
// it; where a statement takes the rest of the line away (a module or
// procedure call list), it cuts the recorded copy at the reading position:
// what follows is recorded again where it is read next.
void record_current_line();
void cut_recorded_line();

}  // namespace qvx
