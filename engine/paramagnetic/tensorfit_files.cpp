// Files of the tensor fits.
#include "engine/paramagnetic/tensorfit_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/core/errors.hpp"
#include "engine/core/units.hpp"

namespace qvx {

FitFile::FitFile(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  name_ = std::string(name);
  // Only a regular file is replaced; a device is written as it is and a
  // directory is refused by the open.
  struct stat st;
  if (::stat(name_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(name_.c_str()) != 0)
    io_abort("cannot replace " + name_ + ": " + std::strerror(errno));
  // A free unit of the table, opened quietly: the fits' output is their own.
  I8 unit = 1;
  while (unit <= MAXUNIT && iochan[unit] != 0) ++unit;
  if (unit > MAXUNIT) io_abort("no free unit for " + name_);
  I8 error = 0;
  vopen(unit, name_, "FORMATTED", "WRITE", error);
  if (error != 0) io_abort("cannot open " + name_ + " for writing");
  unit_ = unit;
}

FitFile::~FitFile() {
  if (unit_ != 0) close();
}

void FitFile::line(std::string_view text) {
  if (!uwrite_line(unit_, text)) io_abort("cannot write " + name_);
}

void FitFile::close() {
  I8 error = 0;
  const I8 unit = unit_;
  unit_ = 0;
  vclose(unit, "KEEP", error);
  if (error != 0) io_abort("cannot close " + name_);
}

void touch_fit_file(std::string_view name) {
  struct stat st;
  if (::stat(std::string(name).c_str(), &st) == 0) return;
  FitFile(name).close();
}

}  // namespace qvx
