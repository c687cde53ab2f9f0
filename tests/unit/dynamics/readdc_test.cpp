// The trajectory reader: the step grid, several files, fixed atoms, the ASCII
// form, and damaged files, which must end the reading with an error.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/units.hpp"
#include "engine/dynamics/kinetic.hpp"
#include "engine/dynamics/trajectory.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;

// Writes small trajectories with the engine's own writer, reads them back with readdc and compares
// what comes out with what went in. Positions are computed from the step number, so a coordinate
// tells which frame it came from. write() produces a file and returns its path; read_all() opens
// one or several paths, calls readdc until the reading is done and gathers the delivered steps,
// the printed text and the last coordinates in a Result. The tests on damage load the bytes of a
// good file, alter them and read the altered copy.
constexpr I8 NAT = 4;

// The frame of a step: atom i at (step + 0.1234567 i, -i, 0.5 step); x[i] is
// atom i. Values stay inside what the default ASCII format holds.
struct Coords {
  // One slot more than there are atoms: slot 0 stays unused so that the index is the atom number.
  // Hence writtc is given data() + 1, while readdc, which counts from 1, is given data() itself.
  std::vector<R8> x = std::vector<R8>(NAT + 1), y = std::vector<R8>(NAT + 1), z = std::vector<R8>(NAT + 1);
};
// For step 20, atom 3 gets x = 20.3703701, y = -3 and z = 10. Since y is the same in each frame, x
// and z are what tell one frame from another.
Coords frame_of(I8 step) {
  Coords c;
  for (I8 i = 1; i <= NAT; ++i) {
    c.x[i] = static_cast<R8>(step) + 0.1234567 * static_cast<R8>(i);
    c.y[i] = -static_cast<R8>(i);
    c.z[i] = 0.5 * static_cast<R8>(step);
  }
  return c;
}

// The defaults give ten frames at steps 10 to 100 with four free atoms. Designated initializers
// have to follow the order of the members here, so moving a member breaks callers that name
// several.
struct Spec {
  I8 istart = 10, nsavc = 10, nframes = 10;
  std::vector<I8> free = {1, 2, 3, 4};
  std::string hdr = "CORD";
  R8 delta = 0.002 * PS_TO_INTERNAL;
  bool ascii = false;
};

// A trajectory written by the engine's writer: frames at istart, istart +
// nsavc, ...
std::string write(const std::string& name, const Spec& s) {
  const std::string path = qvx_test::scratch_dir() + "/" + name;
  I8 unit = 0, error = 0;
  assfil(path, unit, "WRITE", s.ascii ? "FORMATTED" : "UNFORMATTED", error);
  EXPECT_EQ(error, 0);
  TrajectoryFile t{.hdr = s.hdr, .unit = unit, .delta = s.delta, .nsavc = s.nsavc, .ascii = s.ascii};
  bool first = true;
  for (I8 k = 0; k < s.nframes; ++k) {
    const Coords c = frame_of(s.istart + k * s.nsavc);
    writtc(t, NAT, c.x.data() + 1, c.y.data() + 1, c.z.data() + 1, static_cast<I8>(s.free.size()), s.free.data(),
           s.istart, first);
  }
  vclose(unit, "KEEP", error);
  return path;
}

struct Result {
  std::vector<I8> steps;  // of the delivered frames
  std::string out;
  bool error = false;
  bool broken = false;  // the reading stopped inside a frame
  TrajectoryFiles files;
  // Reused for every call of one reading, so atoms that a frame does not touch keep what an
  // earlier frame stored.
  Coords last;
};

// Reads to the end as READ TRAJectory does, one delivered frame per call.
Result read_all(const std::vector<std::string>& paths, I8 begin = 1, I8 skip = 1, I8 stop = 999999,
                bool ascii = false, bool ensemble = false) {
  Result r;
  r.files.begin = begin;
  r.files.skip = skip;
  r.files.stop = stop;
  r.files.qform = ascii;
  for (const std::string& p : paths) {
    I8 unit = 0, error = 0;
    assfil(p, unit, "READ", ascii ? "FORMATTED" : "UNFORMATTED", error);
    EXPECT_EQ(error, 0) << p;
    r.files.flist[r.files.nunit++] = unit;
  }
  TrajectoryReading rd;
  testing::internal::CaptureStdout();
  // The limit of 1000 keeps a reader that fails to set done from hanging the test; the check of
  // rd.done below then reports it.
  for (int calls = 0; calls < 1000 && !rd.done; ++calls) {
    // The header word is set while start is still false, so that it is in place for the call that
    // begins the reading.
    if (ensemble && !rd.start) rd.hdr = "ENSE";
    readdc(NAT, r.last.x.data(), r.last.y.data(), r.last.z.data(), rd, r.error, r.files);
    EXPECT_EQ(rd.passed, !rd.eof && !r.error) << "a frame is passed exactly when the call met no end and no error";
    if (rd.passed) r.steps.push_back(rd.istep);
  }
  r.out = testing::internal::GetCapturedStdout();
  r.broken = rd.broken;
  for (I8 k = 0; k < r.files.nunit; ++k) {
    // A separate flag, so that closing the files cannot overwrite the error state of the reading
    // in r.error.
    I8 error = 0;
    vclose(r.files.flist[k], "KEEP", error);  // the reader leaves its files open
  }
  EXPECT_TRUE(rd.done);
  EXPECT_FALSE(reader_has_arrays()) << "the arrays are freed at the end";
  return r;
}

// Both ends are included: steps(20, 90, 10) has eight entries. by must be positive, otherwise the
// loop does not advance.
std::vector<I8> steps(I8 from, I8 to, I8 by) {
  std::vector<I8> v;
  for (I8 s = from; s <= to; s += by) v.push_back(s);
  return v;
}

// y is left out because it does not depend on the step. Neighbouring frames lie whole steps apart
// in x, so the tolerance of 1e-4 cannot hide a wrong frame.
void expect_frame(const Coords& c, I8 step, const char* what) {
  const Coords want = frame_of(step);
  for (I8 i = 1; i <= NAT; ++i) {
    EXPECT_NEAR(c.x[i], want.x[i], 1e-4) << what << " atom " << i;
    EXPECT_NEAR(c.z[i], want.z[i], 1e-4) << what << " atom " << i;
  }
}

TEST(TrajectoryReader, StepGridIsAdjustedToTheFile) {
  const std::string t10 = write("grid10.dat", {});
  const std::string t100 = write("grid100.dat", {.istart = 100, .nsavc = 100, .nframes = 4});
  struct Case {
    const char* name;
    std::string path;
    I8 begin, skip, stop;
    I8 want_begin, want_skip, want_stop;
    std::vector<I8> delivered;
    std::vector<const char*> lines;
  };
  // Values off the file's grid are moved down onto it: with frames 10 apart, 25, 15 and 95 become
  // 20, 10 and 90, which delivers (90 - 20) / 10 + 1 = 8 frames. A skip of 0 becomes the file
  // interval, and a stop below begin becomes begin, so one frame is left. In the last case begin
  // rises to the first step 100 and stop falls to 999900; the file ends after step 400, so the
  // report names the awaited step 500.
  const std::vector<Case> cases = {
      {"off the grid", t10, 25, 15, 95, 20, 10, 90, steps(20, 90, 10),
       {" READC: BEGIN not compatible. Modified", " READC: SKIP not compatible. Modified",
        " READC: STOP not compatible. Modified", " READC: BEGIn=      20  SKIP=      10  STOP=      90",
        " READC: complete.        8 coordinate sets were passed to calling routine"}},
      {"skip 0 and stop below begin", t10, 30, 0, 5, 30, 10, 30, {30},
       {" READC: SKIP not compatible. Modified", " READC: BEGIn=      30  SKIP=      10  STOP=      30"}},
      {"defaults, ended by the file", t100, 1, 1, 999999, 100, 100, 999900, steps(100, 400, 100),
       {" READC: BEGIn=     100  SKIP=     100  STOP=  999900", " %READC-EOF file    1 at step     500",
        " READC: complete.        4 coordinate sets were passed to calling routine"}},
  };
  for (const Case& c : cases) {
    const Result r = read_all({c.path}, c.begin, c.skip, c.stop);
    EXPECT_FALSE(r.error) << c.name;
    EXPECT_EQ(r.files.begin, c.want_begin) << c.name;
    EXPECT_EQ(r.files.skip, c.want_skip) << c.name;
    EXPECT_EQ(r.files.stop, c.want_stop) << c.name;
    EXPECT_EQ(r.steps, c.delivered) << c.name;
    for (const char* l : c.lines) EXPECT_TRUE(qvx_test::has_line(r.out, l)) << c.name << ": " << l << "\n" << r.out;
    expect_frame(r.last, c.delivered.back(), c.name);
  }
}

TEST(TrajectoryReader, SecondFileJoinsOverlapsOrLeavesAGap) {
  const std::string first = write("run1.dat", {});  // steps 10..100
  struct Case {
    const char* name;
    Spec second;
    std::vector<I8> delivered;
    std::vector<const char*> lines;
    bool error = false;
  };
  // Ten steps of the first file and five of the second. The overlapping file starts at 100 and
  // also ends at 150, so step 100 must come out once.
  std::vector<I8> joined = steps(10, 150, 10);
  std::vector<I8> gap = steps(10, 100, 10);
  for (I8 s : steps(120, 160, 10)) gap.push_back(s);
  // The first three second files differ from the first one in where they start. The last four
  // would join at step 110 but change one header value, so the reading ends in an error after the
  // ten frames of the first file.
  const std::vector<Case> cases = {
      {"continues", {.istart = 110, .nframes = 5}, joined, {}},
      {"overlaps by one frame", {.istart = 100, .nframes = 6}, joined,
       {" READC: mismatch correction; file-number=   2"}},
      {"leaves a gap", {.istart = 120, .nframes = 5}, gap,
       {" READC: mismatch error; file-number=   2",
        " READC: missing coordinate sets skipped.  Now at step     120"}},
      {"another interval", {.istart = 110, .nsavc = 5, .nframes = 2}, steps(10, 100, 10),
       {" READC: header mismatch on file   2", " %READC-ERROR file    2 at step     100"}, true},
      {"another fixed count", {.istart = 110, .nframes = 2, .free = {1, 2}}, steps(10, 100, 10),
       {" READC: header mismatch on file   2"}, true},
      {"another time step", {.istart = 110, .nframes = 2, .delta = 0.003 * PS_TO_INTERNAL}, steps(10, 100, 10),
       {" READC: header mismatch on file   2"}, true},
      {"another header word", {.istart = 110, .nframes = 2, .hdr = "VELD"}, steps(10, 100, 10),
       {" READC: header mismatch on file   2"}, true},
  };
  for (const Case& c : cases) {
    const std::string second = write("run2.dat", c.second);
    const Result r = read_all({first, second});
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.steps, c.delivered) << c.name << "\n" << r.out;
    for (const char* l : c.lines) EXPECT_TRUE(qvx_test::has_line(r.out, l)) << c.name << ": " << l << "\n" << r.out;
    // Counts the expected lines that contain the word, so the comparison below also catches a
    // mismatch message that the case does not list; for the file that simply continues the number
    // must be 0.
    int mismatches = 0;
    for (const char* l : c.lines) mismatches += std::string(l).find("mismatch") != std::string::npos;
    EXPECT_EQ(qvx_test::count(r.out, "mismatch"), mismatches) << c.name << "\n" << r.out;
  }
}

TEST(TrajectoryReader, EnsembleFilesRunOnWithoutChecks) {
  // The three files hold the same steps 10, 20 and 30, so the numbers up to 90 expected below come
  // from the reader's running count and not from the files.
  const Spec run{.nframes = 3, .hdr = "ENSE"};
  const std::string a = write("ens1.dat", run), b = write("ens2.dat", run), c = write("ens3.dat", run);
  const Result r = read_all({a, b, c}, 1, 1, 999999, false, true);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.steps, steps(10, 90, 10));
  EXPECT_EQ(qvx_test::count(r.out, "mismatch"), 0) << r.out;
  expect_frame(r.last, 30, "last frame of the third file");
}

TEST(TrajectoryReader, FixedAtomsKeepTheirFirstFramePositions) {
  for (bool ascii : {false, true}) {
    const std::string p = write(ascii ? "fixed.asc" : "fixed.dat", {.nframes = 4, .free = {2, 4}, .ascii = ascii});
    const Result r = read_all({p}, 1, 1, 999999, ascii);
    EXPECT_FALSE(r.error) << ascii;
    EXPECT_EQ(r.steps, steps(10, 40, 10)) << ascii;
    const Coords first = frame_of(10), last = frame_of(40);
    for (I8 i = 1; i <= NAT; ++i) {
      // Only the listed atoms 2 and 4 move on to step 40; atoms 1 and 3 keep the positions of step
      // 10, so x of atom 1 stays near 10.12.
      const Coords& want = (i == 2 || i == 4) ? last : first;
      EXPECT_NEAR(r.last.x[i], want.x[i], ascii ? 1e-4 : 1e-3) << ascii << " atom " << i;
      EXPECT_NEAR(r.last.z[i], want.z[i], 1e-4) << ascii << " atom " << i;
      // the ASCII form truncates: never above the value written
      if (ascii) {
        EXPECT_LE(r.last.x[i], want.x[i] + 1e-9) << " atom " << i;
      }
    }
    EXPECT_TRUE(qvx_test::has_line(r.out, " READC:        2 atoms were \"free\"")) << r.out;
  }
}

TEST(TrajectoryReader, NoFilesAndAnotherAtomCount) {
  Result none;
  TrajectoryReading rd;
  testing::internal::CaptureStdout();
  // With no unit listed, the call must both report the error and mark the reading as done, or a
  // caller looping on done would not stop.
  readdc(NAT, none.last.x.data(), none.last.y.data(), none.last.z.data(), rd, none.error, none.files);
  none.out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(none.error && rd.done);
  EXPECT_TRUE(qvx_test::has_line(none.out, " %READC-ERR: NUNIt=0")) << none.out;
  reader_release();

  // Written for four atoms, read for three: the free-atom list does not fit.
  const std::string p = write("four.dat", {.nframes = 2});
  I8 unit = 0, error = 0;
  assfil(p, unit, "READ", "UNFORMATTED", error);
  TrajectoryFiles f;
  f.flist[f.nunit++] = unit;
  Coords c;
  bool err = false;
  TrajectoryReading r3;
  testing::internal::CaptureStdout();
  readdc(3, c.x.data(), c.y.data(), c.z.data(), r3, err, f);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(err && r3.done) << out;
  // Step 0 in the message: the reading fails on the header, before a frame has given a step.
  EXPECT_TRUE(qvx_test::has_line(out, " %READC-ERROR file    1 at step       0")) << out;
}

// ---- damaged files ---------------------------------------------------------------------

struct Damage {
  const char* name;
  bool ascii;
  // Atoms free to move, in ascending order; an empty list stands for all four.
  std::vector<I8> free;
  std::function<void(std::string&)> harm;
};

// memcpy copes with offsets that are not aligned for the type and keeps the byte order of the
// running machine, which also wrote the file. Nothing checks the range, so at + 8 must lie inside
// the string.
void put8(std::string& s, std::size_t at, std::int64_t v) { std::memcpy(s.data() + at, &v, 8); }
void put4(std::string& s, std::size_t at, std::int32_t v) { std::memcpy(s.data() + at, &v, 4); }

// Offset of the data of binary record k (0-based).
std::size_t record_at(const std::string& s, int k) {
  // A record is a 4-byte length n, n bytes of data and the length again, so the next one begins 8
  // + n bytes further on. Record 0 has its data at offset 4, record 1 at n + 12. The walk relies
  // on the length words, so offsets have to be taken from intact bytes.
  std::size_t at = 0;
  for (int i = 0; i < k; ++i) {
    std::int32_t n = 0;
    std::memcpy(&n, s.data() + at, 4);
    at += 8 + static_cast<std::size_t>(n);
  }
  return at + 4;
}

// Replaces the first occurrence of `from` in the text of an ASCII file.
std::function<void(std::string&)> edit(std::string from, std::string to) {
  return [from, to](std::string& s) {
    const std::size_t at = s.find(from);
    // Leaves the lambda before replace, which would throw for npos. The text looked for must match
    // the writer's column layout to the blank.
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
  };
}

TEST(TrajectoryReader, DamagedFilesAreReadErrors) {
  const std::vector<I8> some = {2, 4};
  // In the binary cases the 4 skips the length word of the first record, and 12, 20 and 68 are
  // offsets of header values in its data. Counted from 0, record 3 holds the list of free atoms
  // and record 4 the x values of the first frame. Setting the first list entry to 4 turns 2, 4
  // into 4, 4, so equal neighbours count as not ascending. The damage lies in the header or the
  // first frame, which is why no frame may be passed.
  const std::vector<Damage> cases = {
      {"record 1 cut short", false, {}, [](std::string& s) { s.resize(100); }},
      {"record 1 length word", false, {}, [](std::string& s) { put4(s, 0, 150); }},
      {"NSAVC 0", false, {}, [](std::string& s) { put8(s, 4 + 20, 0); }},
      {"NSAVC -10", false, {}, [](std::string& s) { put8(s, 4 + 20, -10); }},
      {"ISTART beyond any run", false, {}, [](std::string& s) { put8(s, 4 + 12, INT64_MIN); }},
      {"fixed count -1", false, some, [](std::string& s) { put8(s, 4 + 68, -1); }},
      {"fixed count NATOM+1", false, some, [](std::string& s) { put8(s, 4 + 68, NAT + 1); }},
      {"list entry 0", false, some, [](std::string& s) { put8(s, record_at(s, 3), 0); }},
      {"list entry NATOM+1", false, some, [](std::string& s) { put8(s, record_at(s, 3) + 8, NAT + 1); }},
      {"list not ascending", false, some, [](std::string& s) { put8(s, record_at(s, 3), 4); }},
      {"frame cut short", false, {}, [](std::string& s) { s.resize(record_at(s, 4) + 6); }},
      {"frame length word", false, {}, [](std::string& s) { put4(s, record_at(s, 4) - 4, 12); }},
      {"ASCII NSAVC 0", true, {}, edit("     10     10      0", "     10      0      0")},
      {"ASCII free count -1", true, some, edit("\n      2      2      4", "\n     -1      2      4")},
      {"ASCII free count NATOM+1", true, some, edit("\n      2      2      4", "\n      5      2      4")},
      {"ASCII list entry 0", true, some, edit("\n      2      2      4", "\n      2      0      4")},
      {"ASCII frame format not integer", true, {}, edit("12Z6", "12F6")},
      {"ASCII frame not hexadecimal", true, {}, edit("\nCORD\n", "\nCORD\nQQQQQQ")},
  };
  for (const Damage& d : cases) {
    const std::string good = write("good", {.nframes = 3, .free = d.free.empty() ? std::vector<I8>{1, 2, 3, 4} : d.free,
                                            .ascii = d.ascii});
    std::string bytes = qvx_test::slurp(good);
    d.harm(bytes);
    const std::string bad = qvx_test::scratch_file(d.ascii ? "bad.asc" : "bad.dat", bytes);
    const Result r = read_all({bad}, 1, 1, 999999, d.ascii);
    EXPECT_TRUE(r.error) << d.name << "\n" << r.out;
    EXPECT_NE(r.out.find(" %READC-ERROR file    1 at step"), std::string::npos) << d.name << "\n" << r.out;
    EXPECT_TRUE(qvx_test::has_line(r.out, " READC: complete.        0 coordinate sets were passed to calling routine"))
        << d.name << "\n" << r.out;
  }
}

// A file cut inside its last frame, as a run stopped while writing leaves
// it: nothing of that frame is stored, the frame read whole before it stays
// (the atoms outside the list from the first frame), and the reading says
// it stopped inside a frame. A cut between frames is a plain end of file.
TEST(TrajectoryReader, AFrameCutShortLeavesTheLastWholeFrame) {
  // Records of the binary file with two free atoms: 0 to 3 the header, then
  // X, Y, Z of steps 10 (4-6), 20 (7-9) and 30 (10-12).
  const auto cut_binary = [](int rec, int by) {
    // by is counted from the first data byte of the record: 2 cuts inside the data, -4 cuts in
    // front of the length word and so between two records. The sum is formed in int because by can
    // be negative.
    return [rec, by](std::string& s) { s.resize(static_cast<std::size_t>(static_cast<int>(record_at(s, rec)) + by)); };
  };
  // The last frame of the ASCII file begins with a line holding the header word.
  const auto cut_ascii = [](std::size_t keep) {
    // Five characters are the header word and its line end, so keep = 5 leaves the frame begun and
    // keep = 0 removes it whole.
    return [keep](std::string& s) { s.resize(s.rfind("CORD\n") + keep); };
  };
  struct Cut {
    Damage d;
    // Two separate findings: error for a record or line that breaks off, broken for a reading that
    // ended after a frame had begun. A cut between two records of one frame gives broken without
    // error.
    bool error, broken;
    const char* report;
  };
  const std::vector<I8> some = {2, 4};
  const std::vector<Cut> cases = {
      {{"inside the X record", false, some, cut_binary(10, 2)}, true, true, " %READC-ERROR file    1 at step      30"},
      {{"inside the Z record", false, some, cut_binary(12, 6)}, true, true, " %READC-ERROR file    1 at step      30"},
      {{"after the Y record", false, some, cut_binary(12, -4)}, false, true, " %READC-EOF file    1 at step      30"},
      {{"before the frame", false, some, cut_binary(10, -4)}, false, false, " %READC-EOF file    1 at step      30"},
      {{"ASCII after the header word", true, some, cut_ascii(5)}, false, true, " %READC-EOF file    1 at step      30"},
      {{"ASCII before the frame", true, some, cut_ascii(0)}, false, false, " %READC-EOF file    1 at step      30"},
      {{"ASCII inside the last line", true, some, [](std::string& s) { s.resize(s.size() - 4); }}, true, true,
       " %READC-ERROR file    1 at step      30"},
  };
  const Coords first = frame_of(10), whole = frame_of(20);
  for (const Cut& c : cases) {
    const std::string good = write("good", {.nframes = 3, .free = c.d.free, .ascii = c.d.ascii});
    std::string bytes = qvx_test::slurp(good);
    c.d.harm(bytes);
    const std::string cut = qvx_test::scratch_file(c.d.ascii ? "cut.asc" : "cut.dat", bytes);
    const Result r = read_all({cut}, 1, 1, 999999, c.d.ascii);
    EXPECT_EQ(r.steps, steps(10, 20, 10)) << c.d.name;
    EXPECT_EQ(r.error, c.error) << c.d.name;
    EXPECT_EQ(r.broken, c.broken) << c.d.name;
    EXPECT_TRUE(qvx_test::has_line(r.out, c.report)) << c.d.name << "\n" << r.out;
    for (I8 i = 1; i <= NAT; ++i) {
      // If x were stored before the whole frame had been read, atom 2 would show 30.2469 here
      // instead of 20.2469.
      const Coords& want = (i == 2 || i == 4) ? whole : first;
      EXPECT_NEAR(r.last.x[i], want.x[i], 1e-4) << c.d.name << " atom " << i;
      EXPECT_NEAR(r.last.y[i], want.y[i], 1e-4) << c.d.name << " atom " << i;
      EXPECT_NEAR(r.last.z[i], want.z[i], 1e-4) << c.d.name << " atom " << i;
    }
  }
}

// A file whose last line lacks only its line end is read whole.
TEST(TrajectoryReader, AsciiFramesReadBackWithinTheScale) {
  const std::string p = write("round.asc", {.nframes = 3, .ascii = true});
  std::string bytes = qvx_test::slurp(p);
  // Removes the final line end, so the last number is ended by the end of the file.
  bytes.pop_back();
  const std::string unended = qvx_test::scratch_file("unended.asc", bytes);
  for (const std::string& file : {p, unended}) {
    const Result r = read_all({file}, 1, 1, 999999, true);
    EXPECT_FALSE(r.error) << file << "\n" << r.out;
    EXPECT_EQ(r.steps, steps(10, 30, 10)) << file;
    const Coords want = frame_of(30);
    for (I8 i = 1; i <= NAT; ++i) {
      // Kept signed to show the direction: cutting 30.1234567 to four decimals leaves an error of
      // 0.0000567, while rounding up would make e negative.
      const R8 e = want.x[i] - r.last.x[i];
      EXPECT_GE(e, -1e-9) << file << " atom " << i;
      EXPECT_LT(e, 1e-4) << file << " atom " << i;
    }
  }
}

}  // namespace
