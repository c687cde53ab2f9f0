/*
 * Passes the command line to the pairfit run_main and returns its result as exit status.
 */
#include "clustering/pairfit/entry.hpp"

int main(int argc, char** argv) { return vorlane::pairfit::run_main(argc, argv); }
