#include "engine/app/main_program.hpp"

int main(int argc, char** argv) { return qvx::qvx_main(argc, argv); }
