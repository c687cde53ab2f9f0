#include <cstdio>
#include <string>
#include <string_view>

#include "clustering/common/decimal.hpp"
#include "clustering/common/superpose.hpp"
#include "clustering/pairfit/messages.hpp"
#include "clustering/pairfit/pairfit.hpp"

namespace vorlane::pairfit {
namespace {

using clustering::format;
using ll = long long;

// Rows are copied into a buffer of this size for splitting; a longer row is
// refused rather than cut.
constexpr std::size_t kMaxRow = 200;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Splits a file into rows at line feeds: every terminated row, plus a last
// unterminated one when characters follow the last line feed.
class RowReader {
 public:
  explicit RowReader(std::FILE* f) : f_(f) {}

  // False at the end of the file. `too_long` is set for a row over kMaxRow.
  bool next(std::string_view& row, bool& too_long) {
    std::size_t len = 0;
    too_long = false;
    for (;;) {
      if (pos_ == end_ && !fill()) {
        if (len == 0 && !too_long) return false;
        break;  // a last row without a line feed
      }
      const char c = buf_[pos_++];
      if (c == '\n') break;
      if (len < kMaxRow) row_[len++] = c;
      else too_long = true;
    }
    row = std::string_view(row_, len);
    return true;
  }

  bool failed() const { return std::ferror(f_) != 0; }

 private:
  bool fill() {
    end_ = std::fread(buf_, 1, sizeof buf_, f_);
    pos_ = 0;
    return end_ > 0;
  }

  std::FILE* f_;
  char buf_[1 << 16];
  std::size_t pos_ = 0, end_ = 0;
  char row_[kMaxRow];
};

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\r' || c == '\n'; }

// Splits a row into columns; stores the first four and returns the count.
int split_columns(std::string_view row, std::string_view cols[4]) {
  int count = 0;
  std::size_t i = 0;
  while (i < row.size()) {
    while (i < row.size() && is_separator(row[i])) ++i;
    if (i == row.size()) break;
    const std::size_t start = i;
    while (i < row.size() && !is_separator(row[i])) ++i;
    if (count < 4) cols[count] = row.substr(start, i - start);
    ++count;
  }
  return count;
}

[[noreturn]] void fail_both(const std::string& text) { throw Fatal{text, text}; }

// Parsing state of one coordinate file.
struct Reader {
  Traj& t;
  ll k = 0;            // frames started
  ll p = 0;            // write position within the current model
  ll frame_atoms = 0;  // atom rows read in the current frame

  ll frame_rows() const { return ll{t.n_at} + 2; }

  // An empty row stands in the place of an atom: the rows add up, but the
  // frame would silently lose an atom and shift the next frame's atoms.
  void check_frame_complete(ll frame) const {
    if (frame >= 1 && frame_atoms != t.n_at)
      fail_both(format("Error. The %lldth frame contains an empty row: it holds %lld atoms instead of %lld\n", frame,
                       frame_atoms, ll{t.n_at}));
  }

  void atom_count_row(ll r, std::string_view col) {
    ++k;
    if (r != (k - 1) * frame_rows()) throw Fatal{format(msg::kRowsPerFrame, k, frame_rows()), {}};
    if (k > t.frames) fail_both(format(msg::kTooManyFrames, ll{t.frames}));
    const ll number = clustering::parse_decimal_int(col);
    if (number != t.n_at) fail_both(format(msg::kAtomCount, r + 1, number, ll{t.n_at}));
    check_frame_complete(k - 1);
    frame_atoms = 0;
    p = 0;
  }

  void atom_row(ll r, const std::string_view cols[4]) {
    if (r == k * frame_rows()) throw Fatal{format(msg::kFourColumns, k), {}};
    if (k == 0)
      fail_both(format("Error. The %lldth row holds coordinates before the first row with the number of atoms\n",
                       r + 1));
    double* model = t.traj_coords.row(k - 1);
    for (int c = 0; c < 3; ++c)
      if (!clustering::parse_finite_real(cols[c + 1], model[p + c]))
        fail_both(format("Error. The %lldth row holds a coordinate that is not a finite decimal number (%s)\n", r + 1,
                         std::string(cols[c + 1]).c_str()));
    p += 3;
    if (p == 3 * ll{t.n_at}) p = 0;
    ++frame_atoms;
  }

  void row(ll r, std::string_view text) {
    if (r == (k - 1) * frame_rows() + 1) return;  // the title row, whatever it holds
    std::string_view cols[4];
    const int n = split_columns(text, cols);
    switch (n) {
      case 0:
        return;
      case 1:
        return atom_count_row(r, cols[0]);
      case 2:
        throw Fatal{format(msg::kTwoColumnsOut, r + 1), format(msg::kTwoColumnsFile, r + 1)};
      case 3:
        throw Fatal{format(msg::kThreeColumnsOut, r + 1), format(msg::kThreeColumnsFile, r + 1)};
      case 4:
        return atom_row(r, cols);
      default:
        fail_both(format(msg::kTooManyColumns, r + 1, ll{n}));
    }
  }

  void finish(ll rows) const {
    if (k != t.frames) fail_both(format(msg::kFramesCompleted, k, ll{t.frames}));
    if (rows != frame_rows() * t.frames) fail_both(format(msg::kTotalRows, rows, frame_rows() * t.frames));
    check_frame_complete(k);
  }
};

}  // namespace

void read_TrajectoryFile(const std::string& path, Traj& t) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "r"));
  if (!f) fail_both(format("Error. The trajectory file %s cannot be opened\n", path.c_str()));
  std::printf("Reading Trajectory FILE %s\n", path.c_str());

  auto reader = std::make_unique<RowReader>(f.get());
  Reader state{t};
  std::string_view text;
  bool too_long = false;
  ll r = 0;
  for (; reader->next(text, too_long); ++r) {
    if (too_long)
      fail_both(format("Error. The %lldth row is longer than %zu characters\n", r + 1, kMaxRow));
    state.row(r, text);
  }
  if (reader->failed()) fail_both(format("Error. The trajectory file %s cannot be read\n", path.c_str()));
  state.finish(r);
}

}  // namespace vorlane::pairfit
