#pragma once
// The body of the map and mask file targets. The input is a whole file, read
// by one READ statement of the XRAY block into a real-space object of a P2
// crystal small enough that a file of its unit cell has a few hundred values;
// the sum over the object follows, so that every value stored is used. The
// seeds were written by the engine itself (make_seeds in this folder) on this
// crystal, and hand-written for the variants it does not write. The file must
// be refused with the reader's messages or read, never crash the engine.
//
// EZD map files are written only: the engine has no reader for them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_support.hpp"

namespace qvx_fuzz {

inline constexpr std::string_view MAP_CRYSTAL =
    "SET ABORT=OFF END\n"
    "XRAY\n"
    " A=4 B=6 C=4 BETA=100 SYMMetry=(-X,Y,-Z) MAPResolution=3\n"
    " ASYMmetric=(0<=X<=1/2 and 0<=Y<1 and 0<=Z<1)\n"
    " DECLare NAME=OBJ DOMAin=REAL END\n";

// statement: the READ statement's words up to the file name, e.g.
// "READ MAP FORMatted=FALSE".
inline int read_map_file(const std::uint8_t* data, std::size_t size, std::string_view statement) {
  const std::string path = scratch_file("input.map", std::string_view(reinterpret_cast<const char*>(data), size));
  run_script(std::string(MAP_CRYSTAL) + " " + std::string(statement) + " INPUt=\"" + path +
             "\" TO=OBJ END\n SHOW SUM (OBJ) (TRUE)\nEND\nSTOP\n");
  return 0;
}

}  // namespace qvx_fuzz
