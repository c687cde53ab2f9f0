/*
 * Passes the command line to the ifacepairs run_main and returns its result as exit status.
 */
#include "clustering/ifacepairs/entry.hpp"

int main(int argc, char** argv) { return vorlane::ifacepairs::run_main(argc, argv); }
