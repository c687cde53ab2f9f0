#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vorlane::pairfit {

// An error that ends the run with status 1: `out` goes to standard output and,
// when not empty, `error_dat` to the file "error.dat".
struct Fatal {
  std::string out;
  std::string error_dat;
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Zero-filled rows x cols doubles in one block, with a table of row pointers.
class Table {
 public:
  Table() = default;
  Table(std::int64_t rows, std::int64_t cols);
  double* row(std::int64_t i) const { return rows_.get()[i]; }
  std::int64_t rows() const { return nrows_; }
  std::int64_t cols() const { return ncols_; }

 private:
  std::unique_ptr<double*[], FreeDeleter> rows_;
  std::unique_ptr<double[], FreeDeleter> data_;
  std::int64_t nrows_ = 0, ncols_ = 0;
};

// Zero-filled arrays; on failure the run ends with the allocator's message.
std::unique_ptr<double[], FreeDeleter> d1t(std::int64_t n);
std::unique_ptr<std::int32_t[], FreeDeleter> i1t(std::int64_t n);

struct Traj {
  std::int32_t frames = 0;
  std::int32_t n_at = 0;
  std::int32_t pairs = 0;
  Table traj_coords;  // per model x y z of atom 1, then atom 2 ...
};

// Reads the multi-model coordinate text into t.traj_coords (already sized
// frames x 3 n_at). Prints "Reading Trajectory FILE"; throws Fatal.
void read_TrajectoryFile(const std::string& path, Traj& t);

// The 1-based reference and model numbers of `pairs` pairs of the upper
// triangle, from the 0-based pair (ref0, mod0) on in row order. Throws Fatal
// when the start is not a pair of models or fewer pairs remain than asked.
void enumerate_pairs(std::int32_t frames, std::int32_t ref0, std::int32_t mod0, std::int32_t pairs,
                     std::int32_t* ref_structs, std::int32_t* mod_structs);

struct CycleResult {
  std::string log;  // diagnostics of the pairs computed, in pair order
  bool negative_e = false;  // the run must stop: log ends with the fatal pair's lines
  double v = 0.0;
};

// Computes rmsd_mat for every pair (RMSD mode when lig is null, else the
// interface-ligand RMSD). Pairs run on `threads` threads (0: all cores);
// results, diagnostics and the first fatal pair are those of a run in order.
CycleResult cycle_pairs(Traj& rec, Traj* lig, std::int32_t pairs, const std::int32_t* ref_structs,
                        const std::int32_t* mod_structs, double* rmsd_mat, unsigned threads = 0);

}  // namespace vorlane::pairfit
