#pragma once
// The test driver of the expression language: an expression is compiled from
// text with the crystallographic vocabulary over a few named objects and
// maps, then evaluated over arrays of complex values, item by item, with the
// element-wise operations and the objects' arrays as operands.
#include <string>
#include <vector>

#include "engine/core/exrpn.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/reflections/xdo_vocab.hpp"

namespace xdo_test {

using qvx::C8;
using qvx::I8;

struct Compiled {
  qvx::RpnProgram prog;
  bool error = false;
  std::string out;   // what compiling printed
  std::string next;  // the word after the expression
  std::string rpn() const;  // the items' texts, blank separated
};

struct Evaluated {
  std::vector<C8> top;   // the top level after the program
  I8 sp = 0;             // the final stack pointer
  std::string out;       // what evaluating printed
  std::string unknown;   // the first item the driver could not run
};

class Driver {
 public:
  // An object of type word type ("COMP", "REAL", "INTE" or another word)
  // whose elements are values.
  Driver& object(const std::string& name, const std::string& type, std::vector<C8> values = {});
  Driver& map(const std::string& name);
  Driver& hermitian(bool on);

  // Compiles text followed by a line END (raw: the text alone, up to the end of input).
  Compiled compile(const std::string& text) const { return compile_raw(text + "\nEND\n"); }
  Compiled compile_raw(const std::string& text) const;
  // Runs the program over n elements with what the evaluator of that space computes.
  Evaluated evaluate(const qvx::RpnProgram& prog, I8 n,
                     qvx::XdoSpace space = qvx::XdoSpace::reflections) const;
  Evaluated run(const std::string& text, I8 n) const { return evaluate(compile(text).prog, n); }

  qvx::XdoTables tables() const;

 private:
  std::vector<qvx::ObjName> obj_name_;
  std::vector<qvx::Word4> obj_type_;
  std::vector<std::vector<C8>> values_;
  std::vector<qvx::ObjName> map_name_;
  bool hermitian_ = true;
};

}  // namespace xdo_test
