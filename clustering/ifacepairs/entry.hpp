/*
 * Declares the entry point of the contact lister, returning status 0 or 1.
 */
#pragma once

namespace vorlane::ifacepairs {
int run_main(int argc, char** argv);
}
