/*
 * Sorts points into grid cells by counting, so that visit can read the contents of a cell as one
 * contiguous run. The points of cell c are order_[start_[c]] up to, but not including,
 * order_[start_[c + 1]].
 */
#include "restraints/spatial.hpp"

#include <algorithm>
#include <limits>

namespace vorlane::restraints {

CellGrid::CellGrid(const std::vector<Point>& points, double cell_size) : points_(points) {
  if (points_.empty()) return;
  double lo[3], hi[3];
  for (int d = 0; d < 3; ++d) lo[d] = std::numeric_limits<double>::max(), hi[d] = std::numeric_limits<double>::lowest();
  for (const Point& p : points_) {
    const double c[3] = {p.x, p.y, p.z};
    for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], c[d]), hi[d] = std::max(hi[d], c[d]);
  }
  double extent = 0;
  for (int d = 0; d < 3; ++d) extent = std::max(extent, hi[d] - lo[d]);
  size_ = cell_size;
  // Never more cells along an axis than points allow, nor a cell that is not
  // a positive finite size.
  double max_cells = std::max(1.0, std::cbrt(static_cast<double>(points_.size())) * 2.0);
  // For 1000 points the limit is 20 cells, so an extent of 100 with cell size 2 would need 50 and
  // the size grows to 5.
  if (!(size_ > 0) || !std::isfinite(size_) || extent / size_ > max_cells) size_ = std::max(extent / max_cells, 1e-9);
  if (!std::isfinite(size_)) size_ = std::numeric_limits<double>::max();
  for (int d = 0; d < 3; ++d) {
    origin_[d] = lo[d];
    // The extra cell holds the highest coordinate and leaves one cell on a flat axis.
    dims_[d] = static_cast<std::size_t>(std::floor((hi[d] - lo[d]) / size_)) + 1;
  }
  std::size_t cells = dims_[0] * dims_[1] * dims_[2];
  start_.assign(cells + 1, 0);
  std::vector<std::size_t> cell_index(points_.size());
  for (std::size_t i = 0; i < points_.size(); ++i) {
    const Point& p = points_[i];
    // z varies fastest; visit relies on this same numbering.
    std::size_t c = (static_cast<std::size_t>(cell_of(p.x, 0)) * dims_[1] + static_cast<std::size_t>(cell_of(p.y, 1))) *
                        dims_[2] +
                    static_cast<std::size_t>(cell_of(p.z, 2));
    cell_index[i] = c;
    // Counting one place ahead lets the running sum yield start offsets: counts 2, 0, 3 become 0,
    // 2, 2, 5.
    ++start_[c + 1];
  }
  for (std::size_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];
  order_.resize(points_.size());
  std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
  for (std::size_t i = 0; i < points_.size(); ++i) order_[fill[cell_index[i]]++] = static_cast<std::uint32_t>(i);
}

}  // namespace vorlane::restraints
