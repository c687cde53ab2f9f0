#pragma once
// Set-up shared by the fuzz targets that drive the engine. The engine reads
// files through its units only, so each input becomes a scratch file: either
// the command stream itself or a data file that a fixed stream names.
//
// Two ways to run: the file-reader targets call one reader directly on a
// stream opened by open_stream (engine_once, no statement loop); the
// statement targets run a whole command stream from the engine's start-up
// state with run_script.
//
// Standard output goes to /dev/null, as the engine's listing would drown the
// fuzzer's report; with QVX_FUZZ_LISTING set in the environment it is kept,
// so that the listing of a reproducer can be read.
#include <string>
#include <string_view>

namespace qvx_fuzz {

// Once per process: output unit, heap and standard output.
void engine_once();
// A fresh parser with the run-control record reset so that every fatal
// report returns (ABORT=OFF below the fatal level) and nothing ends the
// process; then text becomes stream level 1, echo off, not interactive.
void open_stream(std::string_view text);
// Closes the stream opened above and every unit the input opened.
void close_stream();

// The file `name` in this process's scratch folder (under TMPDIR, removed at
// exit), now holding bytes; its path.
std::string scratch_file(std::string_view name, std::string_view bytes);

// From the engine's start-up state, with the shell closed: prepare (when
// given), then text as command stream level 1 through the statement loop
// until STOP, the end of the text, a fatal stop or the end of a budget of
// words (so a script's endless loop ends too); then the engine is reset to
// its start-up state. Whatever the text, it must end in the engine's own
// errors, never in a crash, undefined behaviour or a leak.
void run_script(std::string_view text, void (*prepare)() = nullptr);

// Prepare step of run_script: two residues P 1 ALA and P 2 GLY (N HN CA HA,
// N HN CA HA1) and a zinc ion Z 3 ZN ZN, a group each, with coordinates, for
// the selections of restraint lists.
void small_structure();

}  // namespace qvx_fuzz
