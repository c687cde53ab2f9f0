#pragma once

namespace qvx {
// The engine's main program: start-up, statement loop, shut-down.
int qvx_main(int argc, char** argv);

// Every record of the engine back to its start-up state, inside one process
// (no banner, no self-tests): used between unit tests and by the fuzz target
// of command streams.
void engine_reset();
// The top-level statement loop over the current command stream, up to STOP or
// its end (for an engine already reset; the caller reads the output).
void run_statements();
}  // namespace qvx
