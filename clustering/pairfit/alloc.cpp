/*
 * Allocates the zero-filled tables and arrays of the pair fit with calloc; a failed request throws
 * a Fatal that names the allocator.
 */
#include <cstdlib>
#include <limits>

#include "clustering/pairfit/pairfit.hpp"

namespace vorlane::pairfit {
namespace {

[[noreturn]] void failed(const char* what) { throw Fatal{std::string("\n FAILED *** ") + what + " ***\n \n", {}}; }

// A count of 0 still asks for one element, so null means failure alone. Dividing the limit by size
// keeps the byte count from wrapping.
void* zeroed(std::int64_t count, std::size_t size) {
  if (count < 0 || static_cast<std::uint64_t>(count) > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  return std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1, size);
}

}  // namespace

Table::Table(std::int64_t rows, std::int64_t cols) : nrows_(rows), ncols_(cols) {
  rows_.reset(static_cast<double**>(zeroed(rows, sizeof(double*))));
  if (!rows_) failed("d2t: failed n1");
  // The product below is signed 64-bit, so one that would overflow is refused first.
  if (cols < 0 || (rows > 0 && cols > std::numeric_limits<std::int64_t>::max() / rows)) failed("d2t: failed n2");
  data_.reset(static_cast<double*>(zeroed(rows * cols, sizeof(double))));
  if (!data_) failed("d2t: failed n2");
  // With 6 columns, row 2 points at element 12.
  for (std::int64_t i = 0; i < rows; ++i) rows_.get()[i] = data_.get() + i * cols;
}

std::unique_ptr<double[], FreeDeleter> d1t(std::int64_t n) {
  std::unique_ptr<double[], FreeDeleter> p(static_cast<double*>(zeroed(n, sizeof(double))));
  if (!p) failed("d1t: failed n1 ");
  return p;
}

std::unique_ptr<std::int32_t[], FreeDeleter> i1t(std::int64_t n) {
  std::unique_ptr<std::int32_t[], FreeDeleter> p(static_cast<std::int32_t*>(zeroed(n, sizeof(std::int32_t))));
  if (!p) failed("i1t: failed");
  return p;
}

}  // namespace vorlane::pairfit
