/*
 * Declares the program's entry point, which returns the exit status.
 */
#pragma once

namespace vorlane::restraints {
int run_main(int argc, char** argv);
}
