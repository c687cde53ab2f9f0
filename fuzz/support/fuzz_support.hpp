#pragma once
// Set-up shared by the fuzz targets that drive the engine's readers. The
// engine reads files through its units only, so each input becomes a scratch
// file that is opened as command stream level 1.
#include <string_view>

namespace qvx_fuzz {

// Once per process: output unit, heap, and standard output sent to
// /dev/null (the engine's listing would drown the fuzzer's own report).
void engine_once();
// A fresh parser with the run-control record reset so that every fatal
// report returns (ABORT=OFF below the fatal level) and nothing ends the
// process; then text becomes stream level 1, echo off, not interactive.
void open_stream(std::string_view text);
// Closes the stream opened above and every unit the input opened.
void close_stream();

}  // namespace qvx_fuzz
