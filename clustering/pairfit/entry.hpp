/*
 * Declares the entry point of the pairwise RMSD program, returning status 0 or 1.
 */
#pragma once

namespace vorlane::pairfit {
int run_main(int argc, char** argv);
}
