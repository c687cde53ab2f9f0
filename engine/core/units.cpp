#include "engine/core/units.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/strings.hpp"

namespace qvx {

I8 iochan[MAXUNIT + 1];

namespace {

// What the table entry does not say: the stream, the name as given and the
// identity of the file, so that "is this file open" does not depend on how
// its name is spelt.
//
// A file read unformatted has a stream without a buffer and a block of its
// own in front of it: the block serves the length markers and small records,
// and a large record body goes from the system straight into its place, where
// a stream's buffer would take it in and copy it out again. The stream's
// position is the block's end; `settled` gives it back the reader's position.
struct Unit {
  std::FILE* f = nullptr;
  std::unique_ptr<char[]> buf;  // the stream's buffer or the record block, when not the default one
  std::size_t pos = 0, end = 0;  // the unread part of the record block: buf[pos..end)
  bool block = false;            // buf is the record block
  bool straight = false;         // the last body read went straight into place
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
};
Unit units[MAXUNIT + 1];
constexpr std::size_t READ_BUFFER = std::size_t{1} << 18;

// Read buffers of closed units, kept for the next open: a run opens and
// closes files by the hundred, and a buffer this large costs more to get
// afresh each time (a memory checker maps and poisons it anew) than to keep.
constexpr std::size_t SPARE_BUFFERS = 4;
std::vector<std::unique_ptr<char[]>>& spare_buffers() {
  static auto* spare = new std::vector<std::unique_ptr<char[]>>;  // never destroyed: units close at exit
  return *spare;
}

std::unique_ptr<char[]> take_buffer() {
  auto& spare = spare_buffers();
  if (spare.empty()) return std::unique_ptr<char[]>(new char[READ_BUFFER]);
  std::unique_ptr<char[]> b = std::move(spare.back());
  spare.pop_back();
  return b;
}

void give_back(std::unique_ptr<char[]>& b) {
  if (b && spare_buffers().size() < SPARE_BUFFERS) spare_buffers().push_back(std::move(b));
  b.reset();
}

bool valid_unit(I8 u) { return u >= 1 && u <= MAXUNIT; }

std::string_view rtrim(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 || ::lstat(path.c_str(), &st) == 0;
}

// Keeps the existing file `name` as version 1, shifting older versions up to
// the first free number. Stops at the first rename that fails, so an older
// version is never overwritten by a newer one.
bool keep_versions(const std::string& name) {
  int free_version = 0;
  for (int i = 1; i <= 99; ++i) {
    if (!exists(name + "_" + std::to_string(i))) {
      free_version = i;
      break;
    }
  }
  if (free_version == 0) {
    outln(" %VOPEN-ERR: > 99 versions present");
    return false;
  }
  for (int j = free_version - 1; j >= 0; --j) {
    const std::string from = j == 0 ? name : name + "_" + std::to_string(j);
    const std::string to = name + "_" + std::to_string(j + 1);
    if (::rename(from.c_str(), to.c_str()) != 0) {
      outln(" %VOPEN-ERR: cannot rename " + from + " to " + to + ": " + std::strerror(errno));
      return false;
    }
  }
  return true;
}

// Opens the file for the given access; nullptr when the system refuses.
std::FILE* open_stream(const std::string& name, bool write, bool append) {
  int fd = -1;
  const char* mode = "r";
  if (!write) {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } else if (append) {
    fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    mode = "a";
  } else {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    mode = "w";
  }
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) ::close(fd);
  return f;
}

void put_le32(unsigned char* b, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
}
std::int32_t get_le32(const unsigned char* b) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(b[i]) << (8 * i);
  return static_cast<std::int32_t>(u);
}

// One record of f without its line end: 1 read, 0 end of file, -1 error.
// The text stays valid until the next call; ended says whether the record
// had its line end.
int read_record(std::FILE* f, std::string_view& rec, bool* ended = nullptr) {
  static char* buf = nullptr;
  static std::size_t cap = 0;
  const ssize_t n = ::getline(&buf, &cap, f);
  if (n < 0) {
    const bool failed = std::ferror(f) != 0;
    std::clearerr(f);
    return failed ? -1 : 0;
  }
  std::size_t len = static_cast<std::size_t>(n);
  const bool had_end = len > 0 && buf[len - 1] == '\n';
  if (had_end) --len;
  if (ended) *ended = had_end;
  rec = std::string_view(buf, len);
  return 1;
}

// Bytes after the reader's position in a file (unbounded for pipes): the
// stream's position less what the record block holds unread.
std::size_t bytes_left(const Unit& u) {
  struct stat st;
  const long at = std::ftell(u.f);
  if (at < 0 || ::fstat(::fileno(u.f), &st) != 0 || !S_ISREG(st.st_mode)) return SIZE_MAX;
  const long pos = at - static_cast<long>(u.end - u.pos);
  return st.st_size > pos ? static_cast<std::size_t>(st.st_size - pos) : 0;
}

}  // namespace

// ---- opening and closing ----------------------------------------------------------------

void outbuf() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

void vopen(I8 unit, std::string_view name, std::string_view form, std::string_view access, I8& error) {
  error = 0;
  if (rtrim(name) == "$$INITIAL$$") {
    outbuf();
    for (I8 u = 0; u <= MAXUNIT; ++u) iochan[u] = 0;
    iochan[5] = 10;
    iochan[6] = 1;
    units[5].f = stdin;
    units[5].name = "INPUT";
    units[6].f = stdout;
    units[6].name = "OUTPUT";
    return;
  }
  // Words compare as blank-padded fields; a message shows the field as given.
  const bool formatted = rtrim(form) == "FORMATTED";
  if (!formatted && rtrim(form) != "UNFORMATTED") {
    outln(" %VOPEN-ERR: unknown format qualifier \"" + std::string(form) + "\"");
    error = 1;
    return;
  }
  const std::string_view acc = rtrim(access);
  if (acc != "READ" && acc != "WRITE" && acc != "APPEND") {
    outln(" %VOPEN-ERR: unknown access qualilifer \"" + std::string(access) + "\"");
    error = 1;
    return;
  }
  if (!valid_unit(unit) || unit == 5 || unit == 6) {
    error = 1;
    return;
  }
  const std::string path(rtrim(name));
  const bool write = acc != "READ";
  const bool append = acc == "APPEND";
  // Only files are kept as versions: a device such as /dev/null is written
  // as it is, and a directory is neither renamed nor written.
  bool device = false;
  if (write && !append && exists(path)) {
    struct stat st;
    const bool known = ::stat(path.c_str(), &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      error = 1;
      return;
    }
    device = known && !S_ISREG(st.st_mode);
    if (!device && !keep_versions(path)) {
      error = 1;
      return;
    }
  }
  std::FILE* f = open_stream(path, write, append || device);
  if (!f) {
    error = 1;
    return;
  }
  Unit& u = units[unit];
  if (u.f) std::fclose(u.f);
  give_back(u.buf);
  u.pos = u.end = 0;
  u.straight = false;
  struct stat st;
  const bool regular = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  // Files are read in large blocks (one system call per block); a written
  // file keeps the default buffer, so what it shows while open is unchanged.
  // A file read unformatted is read through its unit's record block; a pipe
  // or device keeps the stream's buffer, which never waits for a whole block.
  u.block = !write && !formatted && regular;
  if (!write) u.buf = take_buffer();
  if (u.block) std::setvbuf(f, nullptr, _IONBF, 0);
  else if (!write) std::setvbuf(f, u.buf.get(), _IOFBF, READ_BUFFER);
  u.f = f;
  u.name = path;
  u.dev = st.st_dev;
  u.ino = st.st_ino;
  iochan[unit] = (write ? 1 : 10) * (formatted ? 1 : -1);
}

void vclose(I8 unit, std::string_view disp, I8& error) {
  error = 0;
  if (unit == 5 || unit == 6 || !valid_unit(unit)) return;
  Unit& u = units[unit];
  if (u.f) {
    const bool failed = std::fclose(u.f) != 0;
    u.f = nullptr;
    give_back(u.buf);
    u.block = false;
    u.pos = u.end = 0;
    if (disp.substr(0, 4) == "DELE") ::unlink(u.name.c_str());
    if (failed) {
      outln(" %VCLOSE-ERR: error during close ");
      error = 1;
      return;
    }
  }
  u.name.clear();
  if (unit == comand.dunit) {
    comand.dunit = 6;
    if (wrn_above(4)) outln(" VCLOSE: Display file reset to OUTPUT.");
  }
  if (unit == comand.punit) {
    comand.punit = 6;
    if (wrn_above(4)) outln(" VCLOSE: Print file reset to OUTPUT.");
  }
  iochan[unit] = 0;
}

void vinqre(std::string_view mode, char* name, I8 maxlen, I8& namelen, bool& opened, bool& formatted,
            bool& write, I8& unit) {
  auto from_table = [&](I8 u) {
    formatted = iochan[u] > 0;
    write = iochan[u] == 1 || iochan[u] == -1;
  };
  if (mode == "FILE") {
    opened = true;
    const std::string path(rtrim(std::string_view(name, static_cast<std::size_t>(maxlen))));
    if (path == "INPUT" || path == "OUTPUT") {
      unit = path == "INPUT" ? 5 : 6;
      from_table(unit);
      return;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      opened = false;
      unit = -1;
      return;
    }
    unit = -1;
    for (I8 u = 1; u <= MAXUNIT; ++u) {
      if (u == 5 || u == 6 || !units[u].f) continue;
      if (units[u].dev == st.st_dev && units[u].ino == st.st_ino) {
        unit = u;
        break;
      }
    }
    opened = unit > 0;
    if (opened) from_table(unit);
    return;
  }
  // mode "UNIT"
  if (!valid_unit(unit) || iochan[unit] == 0) {
    opened = false;
    return;
  }
  std::string_view full = units[unit].name;
  opened = units[unit].f != nullptr;
  const auto slash = full.rfind('/');
  std::string_view own = slash == std::string_view::npos ? full : full.substr(slash + 1);
  if (rtrim(own).empty()) own = "?";
  const std::size_t n = std::min<std::size_t>(own.size(), static_cast<std::size_t>(maxlen));
  std::memset(name, ' ', static_cast<std::size_t>(maxlen));
  std::memcpy(name, own.data(), n);
  namelen = static_cast<I8>(rtrim(std::string_view(name, n)).size());
  if (namelen == 0) {
    name[0] = '?';
    namelen = 1;
  }
  if (opened) from_table(unit);
}

namespace {
// Name of an open unit as vinqre reports it (without directory).
std::string own_name(I8 unit) {
  char name[VARMAX];
  I8 namelen = 0, u = unit;
  bool opened = false, formatted = false, write = false;
  vinqre("UNIT", name, VARMAX, namelen, opened, formatted, write, u);
  return opened ? std::string(name, static_cast<std::size_t>(namelen)) : std::string();
}
bool unit_open(I8 unit) {
  char name[VARMAX];
  I8 namelen = 0, u = unit;
  bool opened = false, formatted = false, write = false;
  vinqre("UNIT", name, VARMAX, namelen, opened, formatted, write, u);
  return opened;
}

// Whether the file open on `unit` begins with the two bytes that mark gzip
// data. Read as text, such a file gives lines of binary noise: as commands
// they run as a stream of errors and a name cut from the bytes. The bytes are
// read at the start of the file without moving the stream; a pipe, which
// cannot be read that way, is taken as it comes.
bool gzip_marked(I8 unit) {
  unsigned char mark[2] = {0, 0};
  return ::pread(::fileno(units[unit].f), mark, 2, 0) == 2 && mark[0] == 0x1f && mark[1] == 0x8b;
}
}  // namespace

void assfil(std::string_view name, I8& unit, std::string_view access, std::string_view form, I8& error) {
  error = 0;
  const std::string path(rtrim(name));
  std::string field = path;
  I8 namelen = 0, found = -1;
  bool opened = false, formatted = false, write = false;
  vinqre("FILE", field.data(), static_cast<I8>(field.size()), namelen, opened, formatted, write, found);
  if (opened) {
    const std::string_view f = rtrim(form), a = rtrim(access);
    const char* conflict = nullptr;
    if (f == "FORMATTED" && !formatted) conflict = "already open but not formatted as requested";
    else if (f == "UNFORMATTED" && formatted) conflict = "already open but not unformatted as requested";
    else if ((a == "WRITE" || a == "APPEND") && !write)
      conflict = "already open but not for write access as requested";
    else if (a == "READ" && write) conflict = "already open but not for read access as requested";
    if (conflict) {
      outln(std::string(" %ASSFIL-ERR: file ") + conflict);
      error = 1;
    } else {
      unit = found;
    }
  } else {
    I8 u = 1;
    while (u <= MAXUNIT && unit_open(u)) ++u;
    if (u > MAXUNIT) {
      outln(" %ASSFIL-ERR: no free unit available");
      error = 1;
    } else {
      unit = u;
      vopen(unit, path, form, access, error);
      if (error == 0 && rtrim(access) == "READ" && rtrim(form) == "FORMATTED" && gzip_marked(unit)) {
        I8 ignored = 0;
        vclose(unit, "KEEP", ignored);
        error = 1;
        if (block_go()) outln(" %ASSFIL-ERR: file " + path + " is compressed; it must be decompressed first");
      } else if (error != 0) {
        if (block_go()) outln(" %ASSFIL-ERR: error opening file " + path);
      } else if (wrn_above(4)) {
        outln(" ASSFIL: file " + own_name(unit) + " opened.");
      }
    }
  }
  if (error == 1 && block_go()) wrndie(-1, "ASSFIL", "Error accessing file");
}

void list_open_units() {
  outln(" Files currently open:");
  for (I8 u = 1; u <= MAXUNIT; ++u) {
    if (!unit_open(u)) continue;
    const bool write = iochan[u] == 1 || iochan[u] == -1;
    outln(" -> " + own_name(u) + (write ? " write" : " read ") +
          (iochan[u] > 0 ? std::string(12, ' ') : std::string(" unformatted")));
  }
}

// ---- command streams and the terminal --------------------------------------------------

bool getlin(I8 unit, char* line, I8 maxlen, I8& len, bool& eof, bool& error, std::string* cut) {
  std::memset(line, ' ', static_cast<std::size_t>(maxlen + 1));
  std::FILE* f = ufile(unit);
  if (!f) {
    error = true;
    return false;
  }
  std::string_view rec;
  const int got = read_record(f, rec);
  if (got < 0) {
    error = true;
    outln(" %GETLIN-ERR: ERROR reading stream file");
    outln(" UNIT=" + fI(unit, 21));  // list-directed 8-byte integer
    outln(" COMLYN=" + std::string(line, static_cast<std::size_t>(std::min<I8>(maxlen, 80))));
    return false;
  }
  if (got == 0) {
    len = 1;
    eof = true;
    return false;
  }
  // A line end written on another system ends in a carriage return.
  if (!rec.empty() && rec.back() == '\r') rec.remove_suffix(1);
  const I8 n = std::min<I8>(static_cast<I8>(rec.size()), maxlen);
  std::memcpy(line, rec.data(), static_cast<std::size_t>(n));
  I8 t = n;
  while (t > 0 && line[t - 1] == ' ') --t;
  len = t + 1;
  const std::string_view dropped = rec.substr(static_cast<std::size_t>(n));
  if (dropped.find_first_not_of(' ') == std::string_view::npos) return false;
  if (cut) cut->assign(dropped);
  return true;
}

void vpromp(I8, std::string_view prompt) {
  std::fwrite(prompt.data(), 1, prompt.size(), stdout);
  std::fflush(stdout);
}

int csatty(int fd) { return ::isatty(fd) ? 1 : 0; }

void vchktt(I8 unit, bool& isterm) {
  char name[100];
  I8 namelen = 0, u = unit;
  bool opened = false, formatted = false, write = false;
  vinqre("UNIT", name, 100, namelen, opened, formatted, write, u);
  isterm = opened && std::string_view(name, 5) == "INPUT" && csatty(0) == 1;
}

// ---- file names -----------------------------------------------------------------------

void xxnxtfi(char* name, I8& len, I8 maxlen) {
  if (len <= 1) return;
  const std::string_view text(name, static_cast<std::size_t>(len));
  const auto colon = text.find(':', 1);
  if (colon == std::string_view::npos) return;
  const std::string var(text.substr(0, colon));
  const char* value = std::getenv(var.c_str());
  const std::string_view val = value ? rtrim(std::string_view(value).substr(0, VARMAX)) : std::string_view();
  if (val.empty()) {
    dsperr("XXNXTFI", "invalid or unknown path-name: \"" + var + "\"");
    return;
  }
  char work[VARMAX];
  I8 wlen = 0;
  copyst(work, VARMAX, wlen, val);
  addst(work, VARMAX, wlen, "/");
  addst(work, VARMAX, wlen, text.substr(colon + 1));
  copyst(name, maxlen, len, std::string_view(work, static_cast<std::size_t>(wlen)));
}

void nextversion(std::string& name) {
  std::string_view s = rtrim(name);
  std::size_t d = s.size();
  while (d > 1 && s[d - 1] >= '0' && s[d - 1] <= '9') --d;
  if (d < s.size() && d >= 1 && s[d - 1] == '_' && d - 1 >= 1) {
    unsigned long long v = 0;
    bool big = false;
    for (std::size_t i = d; i < s.size(); ++i) {
      if (v > (~0ull - 9) / 10) big = true;
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    if (!big) {
      name = std::string(s.substr(0, d)) + std::to_string(v + 1);
      return;
    }
  }
  name = std::string(s) + "_1";
}

bool nextversion(char* name, I8 maxlen) {
  std::string s(name, static_cast<std::size_t>(maxlen));
  nextversion(s);
  if (static_cast<I8>(s.size()) > maxlen) return false;
  std::memset(name, ' ', static_cast<std::size_t>(maxlen));
  std::memcpy(name, s.data(), s.size());
  return true;
}

// ---- I/O on units -----------------------------------------------------------------------

namespace {

// The stream of a unit at the position its reader has reached: what the
// record block holds unread is given back to the stream, so that whatever
// reads or positions the stream next starts where the records left off.
std::FILE* settled(Unit& u) {
  if (u.block && u.pos < u.end) std::fseek(u.f, -static_cast<long>(u.end - u.pos), SEEK_CUR);
  u.pos = u.end = 0;
  return u.f;
}

}  // namespace

std::FILE* ufile(I8 unit) { return valid_unit(unit) && units[unit].f ? settled(units[unit]) : nullptr; }

std::string_view unit_name(I8 unit) {
  return valid_unit(unit) && units[unit].f ? std::string_view(units[unit].name) : std::string_view();
}

bool uwrite_line(I8 unit, std::string_view line) {
  std::FILE* f = ufile(unit);
  if (!f && unit == 6) f = stdout;  // before initialisation
  if (!f) return false;
  if (f != stdout) {
    return std::fwrite(line.data(), 1, line.size(), f) == line.size() && std::fputc('\n', f) != EOF;
  }
  // Standard output is unbuffered: one write per line keeps lines whole.
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  return std::fwrite(buf.data(), 1, buf.size(), f) == buf.size();
}

bool uwrite_lines(I8 unit, std::string_view text) {
  std::FILE* f = ufile(unit);
  if (!f && unit == 6) f = stdout;
  if (!f) return false;
  return std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

bool uread_line(I8 unit, std::string& line, bool& eof) {
  bool ended = true;
  return uread_line(unit, line, eof, ended);
}

bool uread_line(I8 unit, std::string& line, bool& eof, bool& ended) {
  line.clear();
  eof = false;
  ended = true;
  std::FILE* f = ufile(unit);
  if (!f) return false;
  std::string_view rec;
  const int got = read_record(f, rec, &ended);
  if (got == 0) eof = true;
  if (got <= 0) return false;
  line.assign(rec);
  return true;
}

// Records longer than a 4-byte marker can hold are written as subrecords: a
// negative leading marker says another subrecord follows, a negative trailing
// marker that one came before.
namespace {
constexpr std::size_t MAXSUBREC = 2147483639;
}

bool uwrite_rec(I8 unit, const void* data, std::size_t nbytes) {
  std::FILE* f = ufile(unit);
  if (!f) return false;
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t left = nbytes;
  bool first = true;
  do {
    const std::size_t n = std::min(left, MAXSUBREC);
    const bool more = left > n;
    unsigned char head[4], tail[4];
    put_le32(head, more ? -static_cast<std::int32_t>(n) : static_cast<std::int32_t>(n));
    put_le32(tail, first ? static_cast<std::int32_t>(n) : -static_cast<std::int32_t>(n));
    if (std::fwrite(head, 1, 4, f) != 4) return false;
    if (n && std::fwrite(p, 1, n, f) != n) return false;
    if (std::fwrite(tail, 1, 4, f) != 4) return false;
    p += n;
    left -= n;
    first = false;
  } while (left > 0);
  return true;
}

namespace {

// A body of at least this many bytes is read straight into its place, past
// what of it the record block holds: one more system call costs less than
// copying it. After such a body the block is refilled with a short read
// only, since what follows a large record is, as a rule, its trailing marker,
// the next record's head and its body, which a full block would take in only
// to copy it out again.
constexpr std::size_t STRAIGHT_BODY = std::size_t{1} << 16;
constexpr std::size_t SHORT_FILL = std::size_t{1} << 12;

// n bytes of the unit's records into `into`; the count delivered, short only
// at the end of the file or on a read error, which the stream tells.
std::size_t take(Unit& u, void* into, std::size_t n) {
  if (!u.block) return std::fread(into, 1, n, u.f);
  char* const to = static_cast<char*>(into);
  std::size_t got = std::min(n, u.end - u.pos);
  if (got) std::memcpy(to, u.buf.get() + u.pos, got);
  u.pos += got;
  if (got < n && n >= STRAIGHT_BODY) {
    u.straight = true;
    return got + std::fread(to + got, 1, n - got, u.f);
  }
  while (got < n) {
    u.pos = 0;
    u.end = std::fread(u.buf.get(), 1, u.straight ? SHORT_FILL : READ_BUFFER, u.f);
    u.straight = false;
    if (u.end == 0) break;
    const std::size_t k = std::min(n - got, u.end);
    std::memcpy(to + got, u.buf.get(), k);
    u.pos = k;
    got += k;
  }
  return got;
}

// Walks the subrecords of one record: place(at, n) gives where the n bytes
// from byte `at` of the record are read to, and placed(at, n, to) follows
// each read. False on a damaged or cut record; eof when the file ends before
// it.
template <class Place, class Placed>
bool read_subrecords(Unit& u, bool& eof, Place place, Placed placed) {
  std::size_t at = 0;
  for (bool first = true;; first = false) {
    unsigned char head[4], tail[4];
    const std::size_t got = take(u, head, 4);
    if (got == 0 && first && std::feof(u.f)) {
      eof = true;
      return false;
    }
    if (got != 4) return false;
    const std::int32_t m = get_le32(head);
    const std::size_t n = static_cast<std::size_t>(m < 0 ? -static_cast<std::int64_t>(m) : m);
    // A damaged marker, not a record; a body the block holds is there.
    if (n > u.end - u.pos && n > bytes_left(u)) return false;
    char* to = place(at, n);
    if (n && take(u, to, n) != n) return false;
    placed(at, n, to);
    at += n;
    if (take(u, tail, 4) != 4) return false;
    const std::int32_t t = get_le32(tail);
    if (static_cast<std::size_t>(t < 0 ? -static_cast<std::int64_t>(t) : t) != n) return false;
    if (m >= 0) return true;
  }
}

// The unit a record is read from, nullptr when closed. Its record block is
// kept: ufile would give it back to the stream.
Unit* record_unit(I8 unit) { return valid_unit(unit) && units[unit].f ? &units[unit] : nullptr; }

}  // namespace

bool uread_rec(I8 unit, std::vector<char>& rec, bool& eof) {
  rec.clear();
  eof = false;
  Unit* u = record_unit(unit);
  if (!u) return false;
  const auto place = [&rec](std::size_t at, std::size_t n) {
    rec.resize(at + n);
    return rec.data() + at;
  };
  return read_subrecords(*u, eof, place, [](std::size_t, std::size_t, char*) {});
}

bool uread_rec(I8 unit, void* into, std::size_t cap, std::size_t& len, bool& eof) {
  len = 0;
  eof = false;
  Unit* u = record_unit(unit);
  if (!u) return false;
  char* const out = static_cast<char*>(into);
  // Bytes beyond cap go to a scratch block (read, not sought past, so that
  // pipes work too); the part of a subrecord below cap is copied out of it.
  std::vector<char> spill;
  const auto place = [&](std::size_t at, std::size_t n) -> char* {
    len = at + n;
    if (at + n <= cap) return out + at;
    spill.resize(n);
    return spill.data();
  };
  const auto placed = [&](std::size_t at, std::size_t n, char* to) {
    if (to == spill.data() && at < cap) std::memcpy(out + at, to, std::min(n, cap - at));
  };
  return read_subrecords(*u, eof, place, placed);
}

bool urewind(I8 unit) {
  std::FILE* f = ufile(unit);
  if (!f) return false;
  std::clearerr(f);
  return std::fseek(f, 0, SEEK_SET) == 0;
}

bool uflush(I8 unit) {
  std::FILE* f = ufile(unit);
  return f && std::fflush(f) == 0;
}

void reset_units() {
  for (I8 u = 1; u <= MAXUNIT; ++u) {
    std::FILE* f = units[u].f;
    if (f && f != stdin && f != stdout && f != stderr) std::fclose(f);
    give_back(units[u].buf);
    renew(units[u]);
  }
  for (I8& c : iochan) c = 0;
}

}  // namespace qvx
