#pragma once

namespace qvx {
// The engine's main program: start-up, statement loop, shut-down.
int qvx_main(int argc, char** argv);
}  // namespace qvx
