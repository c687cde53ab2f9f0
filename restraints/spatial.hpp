#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

namespace vorlane::restraints {

struct Point {
  double x, y, z;
};

inline double squared_distance(const Point& a, const Point& b) {
  double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}
inline double distance(const Point& a, const Point& b) { return std::sqrt(squared_distance(a, b)); }

// A uniform grid of cubic cells over a point set. visit() calls f(index) for
// every point in the cells that a sphere touches, a superset of the points
// within the radius, in no particular order: callers apply their own strict
// distance test and restore any order they need.
class CellGrid {
 public:
  CellGrid(const std::vector<Point>& points, double cell_size);

  template <class F>
  void visit(const Point& p, double radius, F&& f) const {
    if (points_.empty() || !(radius >= 0)) return;
    long lo[3], hi[3];
    const double c[3] = {p.x, p.y, p.z};
    for (int d = 0; d < 3; ++d) {
      lo[d] = cell_of(c[d] - radius, d);
      hi[d] = cell_of(c[d] + radius, d);
    }
    for (long i = lo[0]; i <= hi[0]; ++i)
      for (long j = lo[1]; j <= hi[1]; ++j) {
        std::size_t row = (static_cast<std::size_t>(i) * dims_[1] + static_cast<std::size_t>(j)) * dims_[2];
        for (std::size_t cell = row + static_cast<std::size_t>(lo[2]); cell <= row + static_cast<std::size_t>(hi[2]); ++cell)
          for (std::uint32_t k = start_[cell]; k < start_[cell + 1]; ++k) f(order_[k]);
      }
  }

 private:
  long cell_of(double v, int d) const {
    double t = std::floor((v - origin_[d]) / size_);
    if (!(t >= 0)) return 0;  // also for NaN
    if (t >= static_cast<double>(dims_[d] - 1)) return static_cast<long>(dims_[d] - 1);
    return static_cast<long>(t);
  }

  std::vector<Point> points_;
  double origin_[3] = {0, 0, 0};
  double size_ = 1;
  std::size_t dims_[3] = {1, 1, 1};
  std::vector<std::uint32_t> start_;
  std::vector<std::uint32_t> order_;
};

}  // namespace vorlane::restraints
