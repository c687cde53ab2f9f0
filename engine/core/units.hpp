#pragma once
// File units 1..99: every file the engine reads or writes is opened on a
// numbered unit. Unit 5 is standard input ("INPUT"), unit 6 standard output
// ("OUTPUT"); both are open from the start and are never closed.
//
// Writing an existing file first keeps it as the newest of up to 99 numbered
// older versions (name_1 newest). A file is recognised as already open by its
// device and inode, not by the spelling of its name.
//
// Besides the unit operations this file is the engine's I/O layer on units:
// formatted records (lines) and unformatted sequential records framed by
// 4-byte little-endian length markers, as Fortran-written tools expect.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/types.hpp"

namespace qvx {

// Unit table: 0 free, 1 formatted write, 10 formatted read, -1 unformatted
// write, -10 unformatted read. Index 0 unused.
extern I8 iochan[MAXUNIT + 1];

// ---- opening and closing ----------------------------------------------------------------
// form "FORMATTED" / "UNFORMATTED", access "READ" / "WRITE" / "APPEND".
// name "$$INITIAL$$" initialises the table (once, before anything else).
void vopen(I8 unit, std::string_view name, std::string_view form, std::string_view access, I8& error);
// disp beginning with "DELE" deletes the file; anything else keeps it.
void vclose(I8 unit, std::string_view disp, I8& error);
// mode "FILE": about the file `name` (unit out, -1 when not connected);
// mode "UNIT": about `unit` (name out, a field of maxlen characters, directory
// removed; namelen its length).
void vinqre(std::string_view mode, char* name, I8 maxlen, I8& namelen, bool& opened, bool& formatted,
            bool& write, I8& unit);
// Opens `name` on the first free unit, or reuses the unit on which it is open
// already when that fits the request.
void assfil(std::string_view name, I8& unit, std::string_view access, std::string_view form, I8& error);
// The open-file part of the "?" listing.
void list_open_units();

// ---- command streams and the terminal --------------------------------------------------
// One record of `unit` into line[0..maxlen]: at most maxlen characters of
// text, blank padded, and line must have room for one more, the blank that
// ends the text; len = text length without trailing blanks plus that blank,
// so a text of maxlen characters keeps every one of them (readers of text
// lines take the last character of a line for that blank). At end of file:
// all blank, len = 1, eof = true. Returns true when the record was cut: it
// held text other than blanks beyond maxlen characters; that text is then
// left in cut, when given.
bool getlin(I8 unit, char* line, I8 maxlen, I8& len, bool& eof, bool& error, std::string* cut = nullptr);
void vpromp(I8 unit, std::string_view prompt);   // prompt to standard output, no line end
void vchktt(I8 unit, bool& isterm);               // unit is standard input and a terminal
int csatty(int fd);                               // 1 when fd is a terminal
void outbuf();                                    // standard output unbuffered

// ---- file names -----------------------------------------------------------------------
// VAR:rest -> value-of-VAR/rest (len in and out, at most maxlen characters).
void xxnxtfi(char* name, I8& len, I8 maxlen);
// run -> run_1, run_9 -> run_10, run_007 -> run_8.
void nextversion(std::string& name);
// In a blank-padded field of maxlen characters; false (name unchanged) when
// the next name does not fit.
bool nextversion(char* name, I8 maxlen);

// ---- I/O on units -----------------------------------------------------------------------
// The stream behind an open unit (stdin for 5, stdout for 6), nullptr if closed.
std::FILE* ufile(I8 unit);
// One formatted record (the line end is added); false on error.
bool uwrite_line(I8 unit, std::string_view line);
// Formatted records already joined: text is whole lines, each with its line
// end (large writers fill a block and hand it over at once); false on error.
bool uwrite_lines(I8 unit, std::string_view text);
// One formatted record without its line end; false on a read error; eof set
// (and false returned) at end of file.
bool uread_line(I8 unit, std::string& line, bool& eof);
// The same, with ended false when the record is the file's last and has no
// line end (a file cut while it was written ends so).
bool uread_line(I8 unit, std::string& line, bool& eof, bool& ended);
// One unformatted sequential record.
bool uwrite_rec(I8 unit, const void* data, std::size_t nbytes);
bool uread_rec(I8 unit, std::vector<char>& rec, bool& eof);
// One unformatted sequential record read straight into its place: its first
// cap bytes (or all, when shorter) into `into`, the rest skipped; len is the
// record's length. For large records that a reader places itself.
bool uread_rec(I8 unit, void* into, std::size_t cap, std::size_t& len, bool& eof);
bool urewind(I8 unit);
bool uflush(I8 unit);

// Name under which a unit was opened (full path as given), "" when closed.
std::string_view unit_name(I8 unit);

}  // namespace qvx
