#pragma once
// What the engine asks the operating system: shell commands (SYSTem), user,
// host and system names, date and time as text, processor time, and the
// floating-point epsilon. Text results follow one convention: the caller
// passes a field of maxlen characters, receives the text blank padded and its
// length without trailing blanks.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Runs the rest of the current command line (symbols substituted) in the
// system shell; the line counts as consumed.
void sytask();
// Where the engine runs scripts it did not get from a user (the fuzz target of
// command streams), allow_shell(false) makes SYSTem read its line and run
// nothing.
void allow_shell(bool on);
void getnam(char* name, I8 maxlen, I8& len);      // USER, else "unknown"
void vhostname(char* name, I8 maxlen, I8& len);   // HOST, else "hostname unknown"
void getsys(char* name, I8 maxlen, I8& len);      // "x86_64/Linux"
void vdate(char* date, I8 maxlen, I8& len);       // DD-Mon-YYYY, len 11
void vtime(char* time, I8 maxlen, I8& len);       // hh:mm:ss.s cut to the field
void vcpu(R8& t);                                 // processor seconds since vintim
void vintim();                                    // start-up time, date and CPU
void setbsl(char& ch);
void setfpeps();                                  // machdp(1) and $FP_EPSILON
void dpstor(R8 x);
void dptrunc(R8 x);

// Range-checked conversion of a real to an integer, truncating toward zero:
// false (and out untouched) when x is not finite or outside the I8 range.
bool r8toi8(R8 x, I8& out);
// The same into [lo, hi]; false when outside.
bool r8toi8(R8 x, I8 lo, I8 hi, I8& out);

}  // namespace qvx
