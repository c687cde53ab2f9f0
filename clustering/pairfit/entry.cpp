/*
 * Runs the pairwise RMSD program from its command line. run_main turns the arguments into an Args
 * and converts whatever run throws into a message and status 1. run checks the arguments, lists
 * the pairs, reads one or two coordinate files, has cycle_pairs compute the values and writes them
 * to the matrix file last, so an earlier failure leaves no new matrix behind.
 */
#include "clustering/pairfit/entry.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <new>
#include <string>

#include "clustering/common/decimal.hpp"
#include "clustering/common/superpose.hpp"
#include "clustering/pairfit/pairfit.hpp"

namespace vorlane::pairfit {
namespace {

using clustering::format;
using clustering::parse_decimal_int;

// The name buffer of the matrix file holds this many characters and its end mark.
constexpr std::size_t kMaxName = 99;

// ref0 and mod0 count models from 0, while the matrix file counts from 1: a start of 0-1 is
// written as 1 2. lig_file and lig_n_at are filled in only when ligand is true.
struct Args {
  char** argv;  // as given, for the echo of the opening lines
  const char* file;
  const char* core;
  std::int32_t pairs, ref0, mod0, frames, n_at;
  bool ligand;
  const char* lig_file = nullptr;
  std::int32_t lig_n_at = 0;
};

void print_start() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char when[64];
  std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &local);
  std::printf("Starting program at %s\n\n", when);
}

// Zero pairs and zero models pass. The ligand RMSD divides by its atom count, so that one must be
// at least 1.
void check_counts(const Args& a) {
  if (a.pairs < 0) throw Fatal{format("Error. The number of pairs must not be negative (%d)\n", a.pairs), {}};
  if (a.frames < 0) throw Fatal{format("Error. The number of models must not be negative (%d)\n", a.frames), {}};
  if (a.n_at < 1) throw Fatal{format("Error. The number of atoms per model must be at least 1 (%d)\n", a.n_at), {}};
  if (a.ligand && a.lig_n_at < 1)
    throw Fatal{format("Error. The number of ligand atoms per model must be at least 1 (%d)\n", a.lig_n_at), {}};
}

// The core label becomes part of a file name in the working directory.
std::string matrix_name(const Args& a) {
  const std::string core = a.core;
  if (core.find('/') != std::string::npos)
    throw Fatal{format("Error. The core label %s must not contain '/'\n", a.core), {}};
  // The fixed parts take 14 characters in ligand mode and 12 otherwise, so the limit of 99 leaves
  // 85 or 87 for the label.
  std::string name = (a.ligand ? "ilrmsd_" : "rmsd_") + core + ".matrix";
  if (name.size() > kMaxName)
    throw Fatal{format("Error. The core label %s is too long: the matrix file name can have at most %zu characters\n",
                       a.core, kMaxName),
                {}};
  return name;
}

void write_matrix(const std::string& name, std::int32_t pairs, const std::int32_t* ref, const std::int32_t* mod,
                  const double* rmsd) {
  struct stat st;
  // An existing file is only reported: the "w" mode below empties it.
  if (stat(name.c_str(), &st) == 0) std::printf("Warning: file %s already exists.\n", name.c_str());
  std::FILE* f = std::fopen(name.c_str(), "w");
  if (!f) throw Fatal{format("Error. The matrix file %s cannot be created\n", name.c_str()), {}};
  for (std::int32_t i = 0; i < pairs; ++i) std::fprintf(f, "%d %d %.3lf\n", ref[i], mod[i], rmsd[i]);
  // The error flag is read before fclose, after which f may not be used. fclose writes out the
  // last buffered lines, so it can be the first call to meet a full disk, and its result counts
  // too.
  const bool ok = !std::ferror(f);
  if (std::fclose(f) != 0 || !ok) {
    // A cut-short matrix must not be taken for a whole one.
    std::remove(name.c_str());
    throw Fatal{format("Error. The matrix file %s could not be written\n", name.c_str()), {}};
  }
}

void run(const Args& a) {
  std::printf("input trajectory %s\n", a.file);
  std::printf("core index is %s\n", a.core);
  // The arguments are echoed as typed and before any check, so the output shows what was given
  // even when the run is then refused.
  std::printf("number of pairs is %s\n", a.argv[3]);
  std::printf("starting pair is %s-%s\n", a.argv[4], a.argv[5]);
  check_counts(a);
  const std::string name = matrix_name(a);
  Traj rec;
  rec.frames = a.frames;
  rec.n_at = a.n_at;
  rec.pairs = a.pairs;
  // Widened before multiplying: three times an atom count above 715827882 does not fit in 32 bits.
  rec.traj_coords = Table(rec.frames, 3 * std::int64_t{rec.n_at});
  std::printf("frames = %d\n", rec.frames);
  std::printf("overall pairs = %d\n", rec.pairs);
  auto ref_structs = i1t(rec.pairs);
  auto mod_structs = i1t(rec.pairs);
  // Comes before the file is read, so a bad starting pair is refused without waiting for a long
  // trajectory.
  enumerate_pairs(rec.frames, a.ref0, a.mod0, rec.pairs, ref_structs.get(), mod_structs.get());
  read_TrajectoryFile(a.file, rec);
  auto rmsd_mat = d1t(rec.pairs);

  Traj lig;
  if (a.ligand) {
    // Both progress texts end without a line feed: the next output goes on
    // after them on the same line.
    std::fputs("loading ligand data", stdout);
    // The ligand file must hold as many models as the first one, because cycle_pairs shifts ligand
    // model f by the centre of model f there.
    lig.frames = rec.frames;
    lig.n_at = a.lig_n_at;
    lig.pairs = rec.pairs;
    lig.traj_coords = Table(lig.frames, 3 * std::int64_t{lig.n_at});
    read_TrajectoryFile(a.lig_file, lig);
  } else {
    std::fputs("calculating rotation matrices..", stdout);
  }
  // The progress text has no line feed, so without a flush it could stay in the buffer during the
  // whole computation.
  std::fflush(stdout);
  const CycleResult cycle = cycle_pairs(rec, a.ligand ? &lig : nullptr, rec.pairs, ref_structs.get(),
                                        mod_structs.get(), rmsd_mat.get());
  std::fputs(cycle.log.c_str(), stdout);
  // A fatal pair stops the run before write_matrix, even when earlier pairs have values. The same
  // text goes to standard output and to error.dat.
  if (cycle.negative_e) {
    const std::string text = clustering::negative_e_message(cycle.v);
    throw Fatal{text, text};
  }
  write_matrix(name, rec.pairs, ref_structs.get(), mod_structs.get(), rmsd_mat.get());
}

void write_error_dat(const std::string& text) {
  if (std::FILE* f = std::fopen("error.dat", "w")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

}  // namespace

int run_main(int argc, char** argv) {
  const std::time_t start = std::time(nullptr);
  if (argc < 8) {
    std::printf("Error. Too few arguments\n");
    std::printf("Usage: pairfit <coordinate file> <core label> <pairs> <first reference> <first model> <frames> "
                "<atoms> [<ligand file> <ligand atoms>]\n");
    return 1;
  }
  // Ligand mode needs both the ligand file and its atom count, which with the program name makes
  // argc 10.
  Args a{argv, argv[1], argv[2], parse_decimal_int(argv[3]), parse_decimal_int(argv[4]), parse_decimal_int(argv[5]),
         parse_decimal_int(argv[6]), parse_decimal_int(argv[7]), argc == 10};
  if (a.ligand) {
    a.lig_file = argv[8];
    a.lig_n_at = parse_decimal_int(argv[9]);
  }
  print_start();
  int status = 0;
  // Fatal does not derive from std::exception and needs its own handler; bad_alloc does, so it has
  // to be caught ahead of it.
  try {
    run(a);
    std::printf("\nOverall execution time: %ld seconds\n", static_cast<long>(std::time(nullptr) - start));
  } catch (const Fatal& e) {
    std::fputs(e.out.c_str(), stdout);
    if (!e.error_dat.empty()) write_error_dat(e.error_dat);
    status = 1;
  } catch (const std::bad_alloc&) {
    std::printf("Error. Out of memory\n");
    status = 1;
  } catch (const std::exception& e) {
    std::printf("Error. %s\n", e.what());
    status = 1;
  }
  std::fflush(stdout);
  return status;
}

}  // namespace vorlane::pairfit
