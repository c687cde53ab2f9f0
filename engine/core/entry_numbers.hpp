#pragma once
// The numbers of one entry (a restraint entry, a grid point, a random-coil
// value, a reflection record, a rotation), read through the typed readers. A
// number that fails to read is reported by its reader; the entry remembers
// the failure, and its statement reads the entry to its end, so that the
// command stream stays in step, but stores nothing: a value put in place of
// the bad word would be a number nobody gave.
#include <algorithm>
#include <string_view>

#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/types.hpp"

namespace qvx {

class EntryNumbers {
 public:
  // Each reads one number into v and says whether it was read; v keeps its
  // value when it was not ("?" in its place counts as read).
  bool real(std::string_view prompt, R8& v) { return read(prompt, v, nextf); }
  bool integer(std::string_view prompt, I8& v) { return read(prompt, v, nexti); }
  // A vector ( x y z ) (nextvf), read to its closing parenthesis; v keeps
  // its value when a component failed.
  bool vector(std::string_view prompt, R8 v[3]) {
    R8 x[3] = {v[0], v[1], v[2]};
    nextvf(prompt, x, VectorEnd::close);  // it clears the flag itself
    if (lcomnd.qerror) {
      failed_ = true;
      return false;
    }
    std::copy(x, x + 3, v);
    return true;
  }
  // Whether any number of the entry failed to read.
  bool failed() const { return failed_; }

 private:
  template <class T>
  bool read(std::string_view prompt, T& v, void (*reader)(std::string_view, T&)) {
    lcomnd.qerror = false;  // "?" leaves the flag as it finds it
    T x = v;
    reader(prompt, x);
    if (lcomnd.qerror) {
      failed_ = true;
      return false;
    }
    v = x;
    return true;
  }
  bool failed_ = false;
};

}  // namespace qvx
