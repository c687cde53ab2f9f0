// Parses operator texts. Input: lines "rotbase transbase text"; output per
// line: the status and the twelve entries of the matrix.
#include <iostream>
#include <sstream>
#include <string>

#include "engine/xray/search/xyzparse.hpp"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    qvx::I8 rb = 0, tb = 0;
    std::string text;
    in >> rb >> tb >> text;
    qvx::I8 m[12];
    std::cout << qvx::xyzparse(text, m, rb, tb);
    for (qvx::I8 v : m) std::cout << ' ' << v;
    std::cout << '\n';
  }
}
