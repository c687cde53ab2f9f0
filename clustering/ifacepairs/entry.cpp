#include "clustering/ifacepairs/entry.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include "clustering/common/decimal.hpp"
#include "clustering/ifacepairs/contacts.hpp"

namespace vorlane::ifacepairs {
namespace {

int usage_error(const char* what) {
  std::fprintf(stderr, "%s", what);
  std::fprintf(stderr, "Usage: contact <pdb file> <cutoff>\n");
  return 1;
}

float read_cutoff(const char* text) {
  const double v = clustering::parse_decimal_real(text);
  if (std::fabs(v) > 3.4028234663852886e38) return v > 0 ? INFINITY : -INFINITY;
  return static_cast<float>(v);
}

int run(int argc, char** argv) {
  if (argc < 3) return usage_error("ERROR: Too few arguments\n");
  const float cutoff = read_cutoff(argv[2]);
  if (cutoff < 0.0f || cutoff > 100.0f) return usage_error("ERROR: Cutoff out of range\n");

  std::FILE* f = std::fopen(argv[1], "r");
  if (!f) {
    std::fprintf(stderr, "ERROR: PDB file %s does not exist\n", argv[1]);
    return 1;
  }
  std::vector<Residue> res;
  BadCoordinate bad;
  const bool read_ok = read_pdb(f, res, &bad);
  std::fclose(f);
  if (bad.line > 0) {
    std::fprintf(stderr, "ERROR: PDB file %s line %lld: coordinate \"%s\" is not a finite single-precision number\n",
                 argv[1], bad.line, bad.field.c_str());
    return 1;
  }
  if (!read_ok) {
    std::fprintf(stderr, "ERROR: PDB file %s could not be read\n", argv[1]);
    return 1;
  }
  if (res.empty()) {
    std::fprintf(stderr, "ERROR: PDB file %s contains no residues\n", argv[1]);
    return 1;
  }
  sort_by_segment(res);
  list_contacts(res, cutoff, [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); });
  // A list cut short (a full disk, a closed pipe) must not pass for a complete one.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "ERROR: the contact list could not be written\n");
    return 1;
  }
  return 0;
}

}  // namespace

int run_main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: out of memory\n");
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: %s\n", e.what());
  }
  return 1;
}

}  // namespace vorlane::ifacepairs
