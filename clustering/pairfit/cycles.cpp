#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "clustering/common/superpose.hpp"
#include "clustering/pairfit/pairfit.hpp"

namespace vorlane::pairfit {

using clustering::format;
using clustering::Mat3;
using clustering::Vec3;
using ll = long long;

void enumerate_pairs(std::int32_t frames, std::int32_t ref0, std::int32_t mod0, std::int32_t pairs,
                     std::int32_t* ref_structs, std::int32_t* mod_structs) {
  if (pairs <= 0) return;
  if (ref0 < 0 || mod0 <= ref0 || mod0 >= frames)
    throw Fatal{format("Error. The starting pair %d-%d is not a pair of models 0 to %lld with the first below the "
                       "second\n",
                       ref0, mod0, ll{frames} - 1),
                {}};
  // Pairs left from (ref0, mod0) on: the rest of its row, then the rows below.
  const ll rows_below = ll{frames} - 2 - ref0;
  const ll remain = (ll{frames} - mod0) + rows_below * (rows_below + 1) / 2;
  if (pairs > remain)
    throw Fatal{format("Error. Only %lld pairs remain from the starting pair %d-%d, but %d were asked for\n", remain,
                       ref0, mod0, pairs),
                {}};
  std::int32_t r = ref0, m = mod0;
  for (std::int32_t i = 0; i < pairs; ++i) {
    ref_structs[i] = r + 1;
    mod_structs[i] = m + 1;
    if (m == frames - 1) {
      ++r;
      m = r + 1;
    } else {
      ++m;
    }
  }
}

namespace {

// The mean of n atoms, accumulated as the sum of each coordinate divided by n.
Vec3 centroid(const double* xyz, std::int32_t n) {
  Vec3 c{};
  for (std::int32_t i = 0; i < n; ++i)
    for (int d = 0; d < 3; ++d) c[d] += xyz[3 * i + d] / n;
  return c;
}

void shift(double* xyz, std::int32_t n, const Vec3& c) {
  for (std::int32_t i = 0; i < n; ++i)
    for (int d = 0; d < 3; ++d) xyz[3 * i + d] -= c[d];
}

// Every model is centred once, from its coordinates as read, so a pair's value
// depends on its two models alone: not on the pairs computed before it, on the
// thread that computes it, or on how the driver splits the matrix into runs.
std::vector<double> centre_models(Traj& rec, Traj* lig) {
  std::vector<double> sum_sq(static_cast<std::size_t>(rec.frames));
  for (std::int32_t f = 0; f < rec.frames; ++f) {
    const Vec3 c = centroid(rec.traj_coords.row(f), rec.n_at);
    shift(rec.traj_coords.row(f), rec.n_at, c);
    if (lig) shift(lig->traj_coords.row(f), lig->n_at, c);
    sum_sq[f] = clustering::sum_squared_lengths(rec.traj_coords.row(f), rec.n_at);
  }
  return sum_sq;
}

// Root-mean-square distance of the model ligand, rotated into the reference
// frame by u (row vector times u), from the reference ligand.
double ligand_rmsd(const double* ref, const double* mod, std::int32_t n, const Mat3& u) {
  double sum = 0.0;
  for (std::int32_t a = 0; a < n; ++a) {
    const double* l = mod + 3 * a;
    double d2 = 0.0;
    for (int j = 0; j < 3; ++j) {
      const double rot = l[0] * u[0][j] + l[1] * u[1][j] + l[2] * u[2][j];
      const double diff = rot - ref[3 * a + j];
      d2 += diff * diff;
    }
    sum += d2;
  }
  return std::sqrt(sum / n);
}

struct BlockOut {
  std::vector<std::pair<std::int32_t, std::string>> logs;
  ll fatal = -1;
  double v = 0.0;
};

unsigned thread_count(unsigned asked, ll pairs, ll atoms, ll blocks) {
  if (asked == 0) {
    // Thread start-up costs more than a small run.
    if (pairs * atoms < (ll{1} << 20)) return 1;
    asked = std::max(1u, std::thread::hardware_concurrency());
  }
  return static_cast<unsigned>(std::clamp<ll>(asked, 1, std::max<ll>(blocks, 1)));
}

}  // namespace

CycleResult cycle_pairs(Traj& rec, Traj* lig, std::int32_t pairs, const std::int32_t* ref_structs,
                        const std::int32_t* mod_structs, double* rmsd_mat, unsigned threads) {
  const std::vector<double> sum_sq = centre_models(rec, lig);
  constexpr ll kBlock = 256;
  const ll nblocks = (ll{pairs} + kBlock - 1) / kBlock;
  std::vector<BlockOut> outs(static_cast<std::size_t>(nblocks));
  std::atomic<ll> next{0};
  std::atomic<ll> first_fatal{std::numeric_limits<ll>::max()};

  auto compute = [&](ll idx, std::string& log) -> clustering::Alignment {
    const std::int32_t r = ref_structs[idx] - 1, m = mod_structs[idx] - 1;
    const clustering::PointSet x{rec.traj_coords.row(r), rec.n_at, sum_sq[r]};
    const clustering::PointSet y{rec.traj_coords.row(m), rec.n_at, sum_sq[m]};
    Mat3 u{};
    clustering::Alignment a = clustering::optimal_alignment(x, y, u, log);
    if (a.negative_e) return a;
    rmsd_mat[idx] = lig ? ligand_rmsd(lig->traj_coords.row(r), lig->traj_coords.row(m), lig->n_at, u) : a.rmsd;
    return a;
  };

  // An exception cannot leave a thread without ending the process: the first
  // one is kept, the other workers stop taking blocks, and it is rethrown here.
  std::mutex failed_mu;
  std::exception_ptr failed;
  auto work = [&] {
    std::string log;
    for (ll b; (b = next.fetch_add(1)) < nblocks;) {
      const ll start = b * kBlock, end = std::min<ll>(start + kBlock, pairs);
      // A block wholly after a fatal pair would never have run in order.
      if (start > first_fatal.load()) continue;
      for (ll idx = start; idx < end; ++idx) {
        log.clear();
        const clustering::Alignment a = compute(idx, log);
        if (!log.empty()) outs[b].logs.emplace_back(static_cast<std::int32_t>(idx), log);
        if (a.negative_e) {
          outs[b].fatal = idx;
          outs[b].v = a.v;
          for (ll seen = first_fatal.load(); idx < seen && !first_fatal.compare_exchange_weak(seen, idx);) {
          }
          break;
        }
      }
    }
  };
  auto worker = [&] {
    try {
      work();
    } catch (...) {
      std::lock_guard<std::mutex> lock(failed_mu);
      if (!failed) failed = std::current_exception();
      next.store(nblocks);
    }
  };

  const unsigned n = thread_count(threads, pairs, rec.n_at, nblocks);
  if (n <= 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(n);
    try {
      for (unsigned i = 0; i < n; ++i) pool.emplace_back(worker);
    } catch (...) {
      // A thread that cannot be started: the ones running must be joined
      // before the error leaves, or the process ends.
      next.store(nblocks);
      for (auto& t : pool) t.join();
      throw;
    }
    for (auto& t : pool) t.join();
  }
  if (failed) std::rethrow_exception(failed);

  CycleResult result;
  for (const BlockOut& b : outs) {
    for (const auto& entry : b.logs) result.log += entry.second;
    if (b.fatal >= 0) {
      result.negative_e = true;
      result.v = b.v;
      break;
    }
  }
  return result;
}

}  // namespace vorlane::pairfit
