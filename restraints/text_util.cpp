/*
 * Text and file helpers: quoting for messages, number formatting, and whole-file reading and
 * writing on POSIX descriptors. The two file functions report failure differently: read_whole_file
 * returns the error text, empty on success, while write_string_to_file calls fail_unrecoverable.
 */
#include "restraints/text_util.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "restraints/errors.hpp"

namespace vorlane::restraints {

std::string quote_text(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    auto u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", u);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string format_one_decimal(double v) {
  // glibc's printf rounds the exact binary value, ties to even.
  char buf[512];
  // The largest double needs 309 digits before the point, well within buf. The tie 0.25 gives 0.2.
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string read_whole_file(const std::string& path, std::string& content) {
  content.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::strerror(err);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

void write_string_to_file(const std::string& content, const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail_unrecoverable("Could not create " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  // write may accept only part of the data, so the loop continues from done.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so EIO stands in for it.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      fail_unrecoverable("Could not write file " + path + ": " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) fail_unrecoverable("Could not write file " + path + ": " + std::strerror(errno));
}

}  // namespace vorlane::restraints
