#include "clustering/ifacepairs/entry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "clustering/common/decimal.hpp"
#include "clustering/ifacepairs/contacts.hpp"

namespace vorlane::ifacepairs {
namespace {

int usage_error(const std::string& what) {
  std::fputs(what.c_str(), stderr);
  std::fprintf(stderr, "Usage: ifacepairs <pdb file> <cutoff>\n");
  return 1;
}

// A cut-off read from the longest number at its start would turn "four" or
// "nan" into 0 and "4abc" into 4, an empty list that looks like a result.
bool read_cutoff(const char* text, float& cutoff) {
  double v = 0;
  if (!clustering::parse_whole_decimal_real(text, v)) return false;
  cutoff = std::fabs(v) > 3.4028234663852886e38 ? (v > 0 ? INFINITY : -INFINITY) : static_cast<float>(v);
  return true;
}

// Segments come from column 73 alone. Segment ids that share it (PROA and
// PROB) read as one segment, and a file whose chains are told apart only by
// their chain identifiers reads as one segment: either way contacts go unlisted.
void note_segments(const char* file, const std::vector<Residue>& res, const std::vector<SharedSegment>& shared) {
  for (const SharedSegment& s : shared) {
    std::string ids;
    for (std::size_t k = 0; k < s.ids.size(); ++k)
      ids += (k == 0 ? "\"" : k + 1 < s.ids.size() ? ", \"" : " and \"") + s.ids[k] + "\"";
    std::fprintf(stderr,
                 "WARNING: segment ids %s of PDB file %s are read as one segment, segment %d: segments are told "
                 "apart by column 73 alone, so there are no contacts between them\n",
                 ids.c_str(), file, static_cast<int>(s.seg));
  }
  const bool single = std::all_of(res.begin(), res.end(), [&](const Residue& r) { return r.seg == res.front().seg; });
  if (single && shared.empty())
    std::fprintf(stderr,
                 "WARNING: every atom of PDB file %s is in one segment (column 73; chain identifiers do not "
                 "separate segments), so there are no contacts between segments\n",
                 file);
}

int run(int argc, char** argv) {
  if (argc < 3) return usage_error("ERROR: Too few arguments\n");
  float cutoff = 0;
  if (!read_cutoff(argv[2], cutoff))
    return usage_error("ERROR: Cutoff \"" + std::string(argv[2]) + "\" is not a finite decimal number\n");
  if (cutoff < 0.0f || cutoff > 100.0f) return usage_error("ERROR: Cutoff out of range\n");

  std::FILE* f = std::fopen(argv[1], "r");
  if (!f) {
    std::fprintf(stderr, "ERROR: PDB file %s does not exist\n", argv[1]);
    return 1;
  }
  std::vector<Residue> res;
  BadCoordinate bad;
  std::vector<SharedSegment> shared;
  const bool read_ok = read_pdb(f, res, &bad, &shared);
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
  note_segments(argv[1], res, shared);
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
