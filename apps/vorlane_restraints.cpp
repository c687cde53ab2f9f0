/*
 * Passes the command line to the restraints run_main and returns its result as exit status.
 */
#include "restraints/entry.hpp"

int main(int argc, char** argv) { return vorlane::restraints::run_main(argc, argv); }
