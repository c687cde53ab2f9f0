// The trajectory file: binary records and the ASCII form as written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/units.hpp"
#include "engine/dynamics/kinetic.hpp"
#include "engine/dynamics/trajectory.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;

// One coordinate set with atom 1 at index 0. write() stores the same set at every step, so frames
// differ only in which atoms they hold.
struct Frames {
  std::vector<R8> x, y, z;
};

I8 open(const std::string& path, bool ascii) {
  I8 unit = 0, error = 0;
  assfil(path, unit, "WRITE", ascii ? "FORMATTED" : "UNFORMATTED", error);
  EXPECT_EQ(error, 0);
  return unit;
}

void close(I8 unit) {
  I8 error = 0;
  vclose(unit, "KEEP", error);
}

// Three frames of four atoms, atoms 2 and 4 stored in every frame.
std::string write(bool ascii, const Frames& f, std::vector<I8> free, const std::string& name) {
  const std::string path = qvx_test::scratch_dir() + "/" + name;
  TrajectoryFile t{.unit = open(path, ascii), .delta = 0.002 * PS_TO_INTERNAL, .nsavc = 5, .ascii = ascii};
  // writtc takes first by reference: it is true for the first frame, which brings the header, and
  // must come back false so that steps 10 and 15 append frames only.
  bool first = true;
  for (I8 step = 5; step <= 15; step += 5)
    writtc(t, 4, f.x.data(), f.y.data(), f.z.data(), static_cast<I8>(free.size()), free.data(), step, first);
  EXPECT_FALSE(first);
  close(t.unit);
  return qvx_test::slurp(path);
}

// Records of a file in 4-byte-marker framing.
std::vector<std::string> records(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // Each record is a 4-byte length, the payload and the same length again. A negative length, or
  // one that runs past the end, stops the loop early, and the check of at against the file size
  // then fails.
  while (at + 4 <= s.size()) {
    std::int32_t n = 0, m = 0;
    std::memcpy(&n, s.data() + at, 4);
    if (n < 0 || at + 8 + static_cast<std::size_t>(n) > s.size()) break;
    std::memcpy(&m, s.data() + at + 4 + n, 4);
    EXPECT_EQ(n, m);
    out.push_back(s.substr(at + 4, static_cast<std::size_t>(n)));
    at += 8 + static_cast<std::size_t>(n);
  }
  EXPECT_EQ(at, s.size());
  return out;
}

template <class T>
T at(const std::string& rec, std::size_t off) {
  // Offsets such as 12 and 76 need not suit the alignment of T, hence the copy. The caller keeps
  // off + sizeof(T) within the record.
  T v;
  std::memcpy(&v, rec.data() + off, sizeof v);
  return v;
}

const Frames FOUR{{0.0, 1.5, -2.25, 3.1}, {4.0, -5.5, 6.0, 7.3}, {-8.0, 9.5, 10.0, 0.1}};

TEST(Trajectory, BinaryRecords) {
  testing::internal::CaptureStdout();
  const std::string fixed = write(false, FOUR, {2, 4}, "fixed.dat");
  const std::string all = write(false, FOUR, {1, 2, 3, 4}, "all.dat");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" WRITEC: CORD sets starting from step        5 are written every     5  steps\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find(" WRITEC: where        2 atoms are \"free\"\n"), std::string::npos) << out;

  const auto r = records(fixed);
  // Header, titles, atom count and free-atom list, then x, y and z records for three frames: r[4]
  // to r[6] are frame one, r[7] to r[9] frame two, r[10] to r[12] frame three.
  ASSERT_EQ(r.size(), 4u + 9u);
  // The tag takes 4 bytes and 19 words of 8 bytes follow: 4 + 19 * 8 = 156.
  EXPECT_EQ(r[0].size(), 156u);
  EXPECT_EQ(r[0].substr(0, 4), "CORD");
  EXPECT_EQ(at<std::int64_t>(r[0], 12), 5);   // ISTART
  EXPECT_EQ(at<std::int64_t>(r[0], 20), 5);   // NSAVC
  EXPECT_EQ(at<std::int64_t>(r[0], 68), 2);   // nfixed
  EXPECT_EQ(at<double>(r[0], 76), 0.002 * PS_TO_INTERNAL);
  for (std::size_t off : {4u, 28u, 36u, 44u, 52u, 60u, 84u, 92u, 148u}) EXPECT_EQ(at<std::int64_t>(r[0], off), 0);
  const std::int64_t ntitle = at<std::int64_t>(r[1], 0);
  EXPECT_GE(ntitle, 3);
  EXPECT_EQ(r[1].size(), 8u + 80u * static_cast<std::size_t>(ntitle));
  EXPECT_EQ(at<std::int64_t>(r[2], 0), 4);
  ASSERT_EQ(r[3].size(), 16u);
  EXPECT_EQ(at<std::int64_t>(r[3], 0), 2);
  EXPECT_EQ(at<std::int64_t>(r[3], 8), 4);
  // First frame: all atoms; later frames: atoms 2 and 4, as single precision.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(at<float>(r[4], 4 * k), static_cast<float>(FOUR.x[k]));
  EXPECT_EQ(at<float>(r[6], 12), static_cast<float>(FOUR.z[3]));
  for (std::size_t k = 7; k < 13; ++k) EXPECT_EQ(r[k].size(), 8u);
  // r[7] holds x of atoms 2 and 4, r[8] their y and r[12] the z of frame three, so offset 0 is
  // atom 2 and offset 4 is atom 4.
  EXPECT_EQ(at<float>(r[7], 0), 1.5f);
  EXPECT_EQ(at<float>(r[8], 4), 7.3f);
  EXPECT_EQ(at<float>(r[12], 0), 9.5f);

  // No atom fixed: no free-atom record, every frame of all atoms.
  const auto s = records(all);
  ASSERT_EQ(s.size(), 3u + 9u);
  EXPECT_EQ(at<std::int64_t>(s[0], 68), 0);
  for (std::size_t k = 3; k < 12; ++k) EXPECT_EQ(s[k].size(), 16u);
  // Each term includes 8 bytes of markers: header 156 + 8, titles 8 + 80 each + 8, atom count 8 +
  // 8, and nine records of four floats.
  EXPECT_EQ(all.size(), 164u + (16u + 80u * static_cast<std::size_t>(ntitle)) + 16u + 9u * (16u + 8u));
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t b = 0;
  for (std::size_t e; (e = s.find('\n', b)) != std::string::npos; b = e + 1) out.push_back(s.substr(b, e - b));
  return out;
}

TEST(Trajectory, AsciiLinesAndScaledValues) {
  // 0 is 7A1200; -0.00005 is 7,999,999.5, truncated to 7A11FF; -800 is 0 and
  // 877.7215 the largest value FFFFFF; 900 needs a seventh digit and -900 is
  // negative, which Z cannot write in six digits: asterisks.
  const Frames f{{0.0, -0.00005, 900.0, 877.7215}, {-800.0, 1.0, -900.0, 0.0}, {0.0, 0.0, 0.0, 0.0}};
  testing::internal::CaptureStdout();
  const std::string text = write(true, f, {2, 3}, "t.asc");
  const std::string out = testing::internal::GetCapturedStdout();
  const auto l = lines(text);
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[0], "");
  const std::size_t ntitle = std::stoul(l[1].substr(0, 8));
  EXPECT_EQ(l[1].substr(8), " !NTITLE");
  // An empty line, the title count, the titles, four header lines ending in CORD, the values of
  // frame one, then a CORD line and a value line for each later frame.
  ASSERT_EQ(l.size(), 2 + ntitle + 4 + 1 + 2 * 2);
  for (std::size_t k = 0; k < ntitle; ++k) EXPECT_EQ(l[2 + k].size(), 264u);
  const auto* h = &l[2 + ntitle];
  EXPECT_EQ(h[0], " CORD       5      5      0      4  0.409097E-01");
  EXPECT_EQ(h[1], "   10000.0       800.000    12Z6      ");
  EXPECT_EQ(h[2], "      2      2      3");
  EXPECT_EQ(h[3], "CORD");
  // Values are (v + 800) * 10000 in six hexadecimal digits, x, y and z atom by atom, so 1.0 gives
  // 8,010,000 or 7A3910. The twelve asterisks are x and y of atom 3.
  EXPECT_EQ(h[4], "7A1200     07A12007A11FF7A39107A1200************7A1200FFFFFF7A12007A1200");
  EXPECT_EQ(h[5], "CORD");
  EXPECT_EQ(h[6], "7A11FF7A39107A1200************7A1200");
  EXPECT_EQ(h[7], "CORD");
  // One warning line per frame that lost values, with the step and the count.
  EXPECT_NE(out.find("step 5: values outside the frame format, written as asterisks: 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("step 10: values outside the frame format, written as asterisks: 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("step 15: values outside the frame format, written as asterisks: 2\n"), std::string::npos) << out;
}

TEST(Trajectory, FrameFormatsHoldIntegerFieldsOnly) {
  struct Case {
    const char* format;
    bool ok;
  } cases[] = {{"12Z6      ", true}, {"10I8", true}, {"3(O9,1X)", true}, {"6B20/", true}, {"12z6", true},
               {"3F10.3", false}, {"12Z0", false}, {"'x',Z6", false}, {"A6", false}, {"12Z6)", false},
               {"", false}, {"2X", false}, {"G12.4", false}};
  // Integer fields Z, I, O and B pass, with repeats, groups, skips and slashes. Refused are real,
  // character and literal fields, a zero width, an unbalanced parenthesis, and a format such as 2X
  // that has no field to take a value.
  for (const Case& c : cases) EXPECT_EQ(trajectory_format(c.format), c.ok) << c.format;
}

}  // namespace
