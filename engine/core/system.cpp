#include "engine/core/system.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"

namespace qvx {

namespace {

// Blank-pads field[0..maxlen) with text cut to the field; returns the length
// of what was copied without trailing blanks.
I8 put_text(char* field, I8 maxlen, std::string_view text) {
  if (maxlen <= 0) return 0;
  std::memset(field, ' ', static_cast<std::size_t>(maxlen));
  const I8 n = std::min<I8>(maxlen, static_cast<I8>(text.size()));
  std::memcpy(field, text.data(), static_cast<std::size_t>(n));
  I8 len = n;
  while (len > 0 && field[len - 1] == ' ') --len;
  return len;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

R8 process_cpu() {
  timespec ts{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0.0;
  return static_cast<R8>(ts.tv_sec) + 1e-9 * static_cast<R8>(ts.tv_nsec);
}

std::tm local_now(long& tenths) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tenths = ts.tv_nsec / 100000000L;
  std::tm tm{};
  const time_t secs = ts.tv_sec;
  localtime_r(&secs, &tm);
  return tm;
}

constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Room for the substituted command: a 264-character line of $-words each
// replaced by a 264-character value stays below it, so the command is never
// cut (a cut command line may run something other than what was written).
constexpr I8 MAXCMD = 65536;

}  // namespace

namespace {
bool shell_allowed = true;
}  // namespace

void allow_shell(bool on) { shell_allowed = on; }

void sytask() {
  std::string command(static_cast<std::size_t>(MAXCMD), ' ');
  I8 len = 0;
  linsub(command.data(), MAXCMD, len, "", 1);
  skip_rest_of_line();
  command.resize(static_cast<std::size_t>(std::clamp<I8>(len, 0, MAXCMD)));
  if (!shell_allowed) return;
  std::fflush(stdout);
  const int status = std::system(command.c_str());
  std::fflush(stdout);
  if (status == -1) {
    outln(" Can't execute shell; error=-1");
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    outln(" Can't execute shell; error=127");
  }
}

void getnam(char* name, I8 maxlen, I8& len) {
  const std::string user = env("USER").substr(0, 16);
  if (!blank(user)) {
    len = put_text(name, maxlen, user);
  } else {
    put_text(name, maxlen, "unknown");
    len = std::min<I8>(maxlen, 7);
  }
}

void vhostname(char* name, I8 maxlen, I8& len) {
  const std::string host = env("HOST").substr(0, 256);
  if (blank(host)) {
    put_text(name, maxlen, "hostname unknown");
    len = std::min<I8>(maxlen, 16);
  } else {
    len = put_text(name, maxlen, host);
  }
}

void getsys(char* name, I8 maxlen, I8& len) { len = put_text(name, maxlen, "x86_64/Linux"); }

void vdate(char* date, I8 maxlen, I8& len) {
  if (maxlen < 10) {
    outln(" %VDATE-ERR: string to small");
    return;
  }
  long tenths = 0;
  const std::tm tm = local_now(tenths);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d", tm.tm_mday, MONTHS[tm.tm_mon % 12], tm.tm_year + 1900);
  put_text(date, maxlen, buf);
  // The date has 11 characters; a shorter field holds only what fits, and the
  // length says so, so that no caller reads past the field.
  len = std::min<I8>(maxlen, 11);
}

void vtime(char* time, I8 maxlen, I8& len) {
  if (maxlen <= 7) {
    outln(" %VTIME-ERR: string to small");
    return;
  }
  long tenths = 0;
  const std::tm tm = local_now(tenths);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%01ld", tm.tm_hour, tm.tm_min, tm.tm_sec, tenths);
  len = put_text(time, maxlen, buf);
}

void vcpu(R8& t) { t = process_cpu() - dcomnd.cpu0; }

void vintim() {
  dcomnd.cpu0 = static_cast<R8>(static_cast<float>(process_cpu()));
  I8 len = 0;
  vtime(ccomnd.tstart, 8, len);
  vdate(ccomnd.dstart, 11, len);
}

void setbsl(char& ch) { ch = '\\'; }

void setfpeps() {
  machdp.v[1] = std::numeric_limits<R8>::epsilon();
  declar("FP_EPSILON", "DP", "", C8{}, machdp.v[1]);
}

void dpstor(R8 x) { machdp.v[2] = x; }
void dptrunc(R8 x) { machdp.v[2] = x; }

bool r8toi8(R8 x, I8& out) {
  // 2^63 is exactly representable; every double below it converts safely.
  constexpr R8 lim = 9223372036854775808.0;
  if (!std::isfinite(x) || x >= lim || x < -lim) return false;
  out = static_cast<I8>(x);
  return true;
}

bool r8toi8(R8 x, I8 lo, I8 hi, I8& out) {
  I8 v = 0;
  if (!r8toi8(x, v) || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace qvx
