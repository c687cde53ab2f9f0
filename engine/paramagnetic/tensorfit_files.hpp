#pragma once
// A file written by the tensor fits: opened by the name the script gives on
// a unit of the engine's table, replacing an existing file of that name (the
// fits rewrite their files on every run, so no older versions are kept).
// A file that cannot be opened or written ends the run as an unhandled
// input/output error does.
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

class FitFile {
 public:
  explicit FitFile(std::string_view name);  // trailing blanks are not part of the name
  ~FitFile();
  FitFile(const FitFile&) = delete;
  FitFile& operator=(const FitFile&) = delete;
  void line(std::string_view text);
  void close();

 private:
  std::string name_;
  I8 unit_ = 0;
};

// Creates the file empty when it is missing and leaves an existing one as it is.
void touch_fit_file(std::string_view name);

}  // namespace qvx
