// The trajectory reader: frames of a list of trajectory files, chosen by step
// number, one per call. One reading at a time in the whole engine.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/title.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/dynamics/trajectory.hpp"

namespace qvx {

namespace {

// The reader's state between calls. The free-atom list is a heap array of
// `len` atoms (its existence marks a reading in progress); the record and
// value buffers keep their capacity from frame to frame.
struct Reader {
  I8 istart = 0, nsavc = 1, nfixed = 0, natfile = 0, nfreat = 0;
  I8 nsavcx = 0, nfixex = 0;
  R8 deltax = 0;
  std::string hdrx;
  I8 passed = 0;
  bool qfirst = false, ensemb = false;
  std::string form;
  R8 scale = 1, offset = 0;
  std::string format;  // "(" form ")"
  I8 list = 0, len = 0;
  std::vector<char> rec;  // one binary record
  // One binary frame, its X, Y and Z records one after the other; it is
  // copied out only once all three were read.
  std::vector<float> stage;
  std::vector<I8> values;  // one ASCII frame, x, y, z per atom
  std::string line;
  bool partial = false;  // the last frame read was begun but not read whole
  // Why the file being read is not in this engine's layout (empty: it is
  // not known to be foreign), said after the error report.
  std::string foreign;
};
Reader rd;

// Step numbers of a header beyond these are damage, not a run: they would
// overflow the step arithmetic.
constexpr I8 MAX_START = 1'000'000'000'000'000;
constexpr I8 MAX_INTERVAL = 1'000'000'000;
bool good_steps() {
  return rd.nsavc >= 1 && rd.nsavc <= MAX_INTERVAL && rd.istart >= -MAX_START && rd.istart <= MAX_START;
}

// A call's view of its arguments.
struct Call {
  I8 natom;
  R8 *x, *y, *z;
  TrajectoryReading& r;
  TrajectoryFiles& o;
  bool& error;
  I8 unit() const { return o.flist[r.file - 1]; }
};

void allocate(I8 natom) {
  reader_release();
  const I8 n = std::max<I8>(natom, 1);
  rd.list = allhp(integ4(n));
  rd.len = n;
}

I8 get8(const std::vector<char>& rec, std::size_t at) {
  std::int64_t v;
  std::memcpy(&v, rec.data() + at, 8);
  return v;
}

// One binary record of exactly `bytes` bytes into `into`; anything else is
// a read error. `len` is the length of the record read, npos when what
// followed was no record.
bool record(Call& c, void* into, std::size_t bytes, std::size_t& len) {
  bool eof = false;
  if (!uread_rec(c.unit(), into, bytes, len, eof)) {
    len = std::string::npos;
    if (eof) c.r.eof = true;
    else c.error = true;
    return false;
  }
  if (len != bytes) {
    c.error = true;
    return false;
  }
  return true;
}

bool record(Call& c, void* into, std::size_t bytes) {
  std::size_t len = 0;
  return record(c, into, bytes, len);
}

bool record(Call& c, std::size_t bytes) {
  rd.rec.resize(bytes);
  return record(c, rd.rec.data(), bytes);
}

bool text(Call& c) {
  bool eof = false;
  if (uread_line(c.unit(), rd.line, eof)) return true;
  if (eof) c.r.eof = true;
  else c.error = true;
  return false;
}

std::string_view cols(std::string_view s, std::size_t from, std::size_t n) {
  return from < s.size() ? s.substr(from, n) : std::string_view{};
}

// Reads the title through rdtitb, whose end-of-file flag is the command
// stream's: it is kept apart.
bool title_block(Call& c, std::string_view form) {
  const bool qeof = lcomnd.qeof;
  lcomnd.qeof = false;
  rdtitb(c.unit(), form);
  if (lcomnd.qeof) c.r.eof = true;
  lcomnd.qeof = qeof;
  return !c.r.eof && !c.error;
}

// Entries of the free-atom list: atom numbers 1..natom, ascending.
bool good_list(const I8* list, I8 n, I8 natom) {
  for (I8 k = 0; k < n; ++k)
    if (list[k] < 1 || list[k] > natom || (k > 0 && list[k] <= list[k - 1])) return false;
  return true;
}

// A first record that is none, or of another length, is a file of another
// layout (another program's trajectory, an ASCII one read as binary): the
// error report says so, not only where it stopped.
void foreign_layout(Call& c, std::size_t len) {
  const std::string found = len == std::string::npos ? "the file does not begin with a binary record"
                                                     : "the first record holds " + std::to_string(len) + " bytes";
  rd.foreign = ffmt("(A,I4,A)", {std::string_view(" READC: file"), c.r.file,
                                 " is not a trajectory of this engine: a header record of " +
                                     std::to_string(TRAJ_HEADER_BYTES) + " bytes was expected, " + found});
}

bool binary_header(Call& c) {
  std::size_t len = 0;
  rd.rec.resize(TRAJ_HEADER_BYTES);
  if (!record(c, rd.rec.data(), TRAJ_HEADER_BYTES, len)) {
    if (c.error) foreign_layout(c, len);
    return false;
  }
  c.r.hdr.assign(rd.rec.data(), 4);
  rd.istart = get8(rd.rec, 12);
  rd.nsavc = get8(rd.rec, 20);
  rd.nfixed = get8(rd.rec, 68);
  std::memcpy(&c.r.delta, rd.rec.data() + 76, 8);
  // The interval divides step numbers, and the fixed count sizes the list.
  if (!good_steps() || rd.nfixed < 0 || rd.nfixed > c.natom) {
    c.error = true;
    return false;
  }
  if (!title_block(c, "BINARY")) return false;
  if (!record(c, 8)) return false;
  rd.natfile = get8(rd.rec, 0);
  rd.nfreat = c.natom - rd.nfixed;
  I8* list = hp<I8>(rd.list);
  if (rd.nfreat == rd.natfile) {
    for (I8 k = 0; k < rd.nfreat; ++k) list[k] = k + 1;
    return true;
  }
  if (!record(c, list, static_cast<std::size_t>(8 * rd.nfreat))) return false;
  if (!good_list(list, rd.nfreat, c.natom)) c.error = true;
  return !c.error;
}

bool ascii_header(Call& c) {
  if (!title_block(c, "FORMATTED")) return false;
  if (!text(c)) return false;
  const std::string_view l = rd.line;
  c.r.hdr = std::string(cols(l, 1, 4));
  c.r.hdr.resize(4, ' ');
  bool ok = true, good = true;
  rd.istart = readI(cols(l, 6, 7), ok);
  good &= ok;
  rd.nsavc = readI(cols(l, 13, 7), ok);
  good &= ok;
  rd.natfile = readI(cols(l, 27, 7), ok);
  good &= ok;
  c.r.delta = readF(cols(l, 34, 14), 6, ok);
  good &= ok;
  if (!good || !good_steps()) {
    c.error = true;
    return false;
  }
  if (!text(c)) return false;
  rd.scale = readF(cols(rd.line, 0, 14), 6, ok);
  good &= ok;
  rd.offset = readF(cols(rd.line, 14, 14), 6, ok);
  good &= ok;
  rd.form = std::string(cols(rd.line, 28, 10));
  rd.form.resize(10, ' ');
  rd.format = "(" + rd.form + ")";
  if (!good || !trajectory_format(rd.form)) {
    c.error = true;
    return false;
  }
  if (!text(c)) return false;
  rd.nfreat = readI(cols(rd.line, 0, 7), ok);
  rd.nfixed = rd.natfile - rd.nfreat;
  if (!ok || rd.nfreat < 0 || rd.nfreat > c.natom || rd.nfixed < 0 || rd.nfixed > c.natom) {
    c.error = true;
    return false;
  }
  // The list follows the count on the same record.
  std::vector<I8> all(static_cast<std::size_t>(rd.nfreat + 1));
  bool first = true;
  const ReadStatus s = readints("(10I7)", all.data(), all.size(), [&](std::string& out) {
    if (first) {
      first = false;
      out = rd.line;
      return ReadStatus::ok;
    }
    bool eof = false;
    if (uread_line(c.unit(), out, eof)) return ReadStatus::ok;
    return eof ? ReadStatus::eof : ReadStatus::error;
  });
  if (s != ReadStatus::ok) {
    (s == ReadStatus::eof ? c.r.eof : c.error) = true;
    return false;
  }
  I8* list = hp<I8>(rd.list);
  std::copy(all.begin() + 1, all.end(), list);
  if (!good_list(list, rd.nfreat, c.natom)) {
    c.error = true;
    return false;
  }
  if (!text(c)) return false;
  c.r.hdr = std::string(cols(rd.line, 0, 4));
  c.r.hdr.resize(4, ' ');
  return true;
}

// readch: the header of the file at the current index.
void header(Call& c, bool later) {
  rd.qfirst = true;
  rd.partial = false;  // a frame cut short in the file before was reported there
  rd.foreign.clear();
  const bool ok = c.o.qform ? ascii_header(c) : binary_header(c);
  if (!ok) return;
  if (rd.natfile != c.natom) {
    outln(" READC: number of atoms do not match");
    outln(fI(c.natom, 21) + fI(rd.natfile, 21));
    c.error = true;
  }
  outln(ffmt("(A,I4,A,I8)", {std::string_view(" READC: reading file="), c.r.file, std::string_view("   ISTART="),
                             rd.istart}));
  if (later && (rd.nsavc != rd.nsavcx || rd.nfixed != rd.nfixex || std::abs(c.r.delta - rd.deltax) > 0.0001 ||
                c.r.hdr != rd.hdrx)) {
    outln(ffmt("(A,I4)", {std::string_view(" READC: header mismatch on file"), c.r.file}));
    c.error = true;
  }
  rd.nsavcx = rd.nsavc;
  rd.nfixex = rd.nfixed;
  rd.hdrx = c.r.hdr;
  rd.deltax = c.r.delta;
  outln(ffmt("(A,I8,A)", {std::string_view(" READC: "), rd.nfreat, std::string_view(" atoms were \"free\"")}));
}

// The values of one ASCII frame into rd.values; `lines` counts the lines
// taken, so that a frame cut short can be told from the end of the file.
// A last line without its line end was cut while the file was written: its
// fields past the cut must fail, where the format's reading would take the
// missing characters as blanks (so as zeros or shortened numbers).
constexpr std::size_t CUT_MARKS = 65536;

ReadStatus ascii_values(Call& c, I8 n, I8& lines) {
  rd.values.resize(static_cast<std::size_t>(3 * n));
  return readints(rd.format, rd.values.data(), rd.values.size(), [&](std::string& out) {
    bool eof = false, ended = true;
    if (!uread_line(c.unit(), out, eof, ended)) return eof ? ReadStatus::eof : ReadStatus::error;
    if (!ended) out.append(CUT_MARKS, '?');
    ++lines;
    return ReadStatus::ok;
  });
}

// An ASCII frame read whole into rd.values; a later frame follows a line
// with a header word.
bool ascii_frame(Call& c, I8 n, bool full) {
  // text() raises the end-of-file or error flag of the header word's line itself.
  if (!full && !text(c)) {
    rd.partial = c.error;
    return false;
  }
  I8 lines = full ? 0 : 1;
  const ReadStatus s = ascii_values(c, n, lines);
  if (s == ReadStatus::ok) return true;
  (s == ReadStatus::eof ? c.r.eof : c.error) = true;
  rd.partial = c.error || lines > 0;
  return false;
}

// A binary frame read whole into rd.stage: the X, Y and Z records of n values.
bool binary_frame(Call& c, I8 n) {
  const auto len = static_cast<std::size_t>(n);
  rd.stage.resize(3 * len);
  for (std::size_t a = 0; a < 3; ++a)
    if (!record(c, rd.stage.data() + a * len, 4 * len)) {
      rd.partial = c.error || a > 0;
      return false;
    }
  return true;
}

// readcn: one frame, of all atoms after a header, else of the free atoms.
// Nothing is stored before the whole frame was read, so that a frame cut
// short leaves x, y, z with the last frame read whole.
void frame(Call& c) {
  const bool full = rd.qfirst;
  rd.qfirst = false;
  rd.partial = false;
  const I8 n = full ? c.natom : rd.nfreat;
  const I8* list = hp<I8>(rd.list);
  auto atom = [&](I8 k) { return full ? k + 1 : list[k]; };
  if (c.o.qform) {
    if (ascii_frame(c, n, full)) {
      const R8 inv = 1.0 / rd.scale;
      const I8* v = rd.values.data();
      for (I8 k = 0; k < n; ++k) {
        const I8 i = atom(k);
        c.x[i] = static_cast<R8>(v[3 * k]) * inv - rd.offset;
        c.y[i] = static_cast<R8>(v[3 * k + 1]) * inv - rd.offset;
        c.z[i] = static_cast<R8>(v[3 * k + 2]) * inv - rd.offset;
      }
    }
  } else if (binary_frame(c, n)) {
    const float* v = rd.stage.data();
    for (I8 k = 0; k < n; ++k) {
      const I8 i = atom(k);
      c.x[i] = v[k];
      c.y[i] = v[n + k];
      c.z[i] = v[2 * n + k];
    }
  }
  if (c.r.eof)
    outln(ffmt("(A,I4,A,I8)", {std::string_view(" READC: EOF on file="), c.r.file,
                               std::string_view("  while trying to read step="), c.r.istep}));
}

void adjust(Call& c) {
  TrajectoryFiles& o = c.o;
  for (I8* v : {&o.begin, &o.skip, &o.stop}) *v = std::clamp(*v, -MAX_START, MAX_START);
  if ((o.begin - rd.istart) % rd.nsavc != 0 || o.begin < rd.istart) {
    o.begin = rd.istart + rd.nsavc * ((std::max(o.begin, rd.istart) - rd.istart) / rd.nsavc);
    outln(" READC: BEGIN not compatible. Modified");
  }
  if (o.skip % rd.nsavc != 0 || o.skip < 1) {
    o.skip = rd.nsavc * (std::max(o.skip, rd.nsavc) / rd.nsavc);
    outln(" READC: SKIP not compatible. Modified");
  }
  if ((o.stop - o.begin) % o.skip != 0 || o.stop < o.begin) {
    o.stop = o.begin + o.skip * ((std::max(o.stop, o.begin) - o.begin) / o.skip);
    outln(" READC: STOP not compatible. Modified");
  }
  outln(ffmt("(A,I4,/,A,I8,A,I8,A,I8,/,A,F12.8,A,A)",
             {std::string_view(" READC: NUNIt="), o.nunit, std::string_view(" READC: BEGIn="), o.begin,
              std::string_view("  SKIP="), o.skip, std::string_view("  STOP="), o.stop,
              std::string_view(" READC: TIMEstep="), c.r.delta * 0.04888821, std::string_view(" ps    header= "),
              std::string_view(c.r.hdr)}));
}

// Moves to the next file that has a header; false when there is none (the
// reading ends) or its header is bad.
bool next_file(Call& c) {
  bool back = true;
  for (;;) {
    if (c.error || c.r.file >= c.o.nunit) return false;
    c.r.eof = false;
    // The step that could not be read is taken back once: not again for a
    // file without a header, nor after discarded frames of an overlap.
    if (back) c.r.istep -= rd.nsavc;
    back = false;
    ++c.r.file;
    urewind(c.unit());
    header(c, true);
    if (c.r.eof) continue;
    if (c.error) return false;
    const I8 d = rd.istart - c.r.istep;
    if (d == rd.nsavc || rd.ensemb) return true;
    bool gap = d > rd.nsavc;
    if (!gap) {
      outln(ffmt("(A,I4)", {std::string_view(" READC: mismatch correction; file-number="), c.r.file}));
      while (rd.istart - rd.nsavc < c.r.istep && !c.r.eof && !c.error) {
        rd.istart += rd.nsavc;
        frame(c);
      }
      if (c.error) return false;
      gap = rd.istart - c.r.istep != rd.nsavc;
    }
    if (gap) {
      outln(ffmt("(A,I4)", {std::string_view(" READC: mismatch error; file-number="), c.r.file}));
      outln(ffmt("(A,I8)", {std::string_view(" READC: missing coordinate sets skipped.  Now at step"), rd.istart}));
      c.r.istep = rd.istart - rd.nsavc;
    }
    if (!c.r.eof) return true;
  }
}

void reports(Call& c) {
  if (c.r.eof)
    outln(ffmt("(A,I4,A,I8)", {std::string_view(" %READC-EOF file "), c.r.file, std::string_view(" at step"),
                               c.r.istep}));
  if (!c.error) return;
  outln(ffmt("(A,I4,A,I8)", {std::string_view(" %READC-ERROR file "), c.r.file, std::string_view(" at step"),
                             c.r.istep}));
  if (!rd.foreign.empty()) outln(rd.foreign);
}

void finish(Call& c, bool delivered) {
  if (delivered && c.r.istep < c.o.stop && !c.r.eof && !c.error) {
    c.r.done = false;
    return;
  }
  c.r.done = true;
  outln(ffmt("(A,I8,A)", {std::string_view(" READC: complete. "), rd.passed,
                          std::string_view(" coordinate sets were passed to calling routine")}));
}

// readc2: the stepping over frames and files.
void stepping(Call& c) {
  TrajectoryReading& r = c.r;
  r.broken = false;
  r.passed = false;
  if (c.o.nunit < 1) {
    outln(" %READC-ERR: NUNIt=0");
    c.error = true;
    r.done = true;
    return;
  }
  if (r.start) {
    r.eof = false;
    c.error = false;
    rd.istart = 0;  // a header that fails early names step 0, not the last reading's
    rd.nsavc = 1;
    rd.passed = 0;
    rd.qfirst = false;
    r.done = false;
    rd.ensemb = false;
    r.file = 1;
    urewind(c.unit());
    header(c, false);
    r.start = false;
    r.istep = good_steps() ? rd.istart - rd.nsavc : 0;  // a damaged header names step 0
    if (r.eof || c.error) {
      reports(c);
      finish(c, false);
      return;
    }
    adjust(c);
  } else {
    rd.ensemb = r.hdr == "ENSE";
  }
  for (;;) {
    while (!r.eof && !c.error) {
      r.istep += rd.nsavc;
      frame(c);
      if (r.eof || c.error) break;
      if (r.istep >= c.o.begin && (r.istep - c.o.begin) % c.o.skip == 0) {
        ++rd.passed;
        r.passed = true;
        finish(c, true);
        return;
      }
    }
    if (c.error || !next_file(c)) break;
  }
  r.broken = rd.partial;
  reports(c);
  finish(c, false);
}

}  // namespace

void dynset(std::string_view mode, bool& used, TrajectoryFiles& o, I8 mxlist) {
  if (mode == "INIT") {
    o = TrajectoryFiles{};
    return;
  }
  if (mode != "PARSE") return;
  used = true;
  if (wd4("BEGI")) nexti("BEGIn=", o.begin);
  else if (wd4("SKIP")) nexti("SKIP=", o.skip);
  else if (wd4("STOP")) nexti("STOP=", o.stop);
  else if (wd4("ASCI")) nextlo("ASCIi=", o.qform);
  else if (wd4("INPU")) {
    std::string name;
    nextfi("INPUt=", name, VARMAX);
    I8 unit = 0;
    I8 error = 0;
    assfil(name, unit, "READ", o.qform ? "FORMATTED" : "UNFORMATTED", error);
    if (error != 0) {
      lcomnd.qerror = true;
      return;
    }
    const I8 cap = std::min<I8>(mxlist, MXTRAJFILES);
    if (o.nunit >= cap) {
      outln(" %DYNSET-ERR: MXLIST=(maximum number of trajectory files) exceeded.");
      o.flist[cap - 1] = unit;
    } else {
      o.flist[o.nunit++] = unit;
    }
  } else {
    used = false;
  }
}

void readdc(I8 natom, R8* x, R8* y, R8* z, TrajectoryReading& r, bool& error, TrajectoryFiles& o) {
  if (r.start) allocate(natom);
  Call c{natom, x, y, z, r, o, error};
  stepping(c);
  if (r.done) reader_release();
}

bool reader_has_arrays() { return rd.list != 0; }

void reader_release() {
  if (rd.list != 0) frehp(rd.list, integ4(rd.len));
  rd.len = 0;
  std::vector<char>().swap(rd.rec);
  std::vector<float>().swap(rd.stage);
  std::vector<I8>().swap(rd.values);
}

void reader_reset() { rd = Reader{}; }

}  // namespace qvx
