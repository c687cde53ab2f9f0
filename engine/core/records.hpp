#pragma once
// The global records of the command language and of run control. Statement
// handlers read the flags (DONE, USED, end of file, interactive) and the output
// units; everything else changes only through the parser operations of
// tokenizer.hpp, endstack.hpp and errors.hpp.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

inline constexpr I8 WDMAX = VARMAX + 1;   // a word holds at most 265 characters
inline constexpr I8 LINMAX = VARMAX + 1;  // a line of 264 characters and its closing blank
inline constexpr I8 PRMLEN = 16;          // prompt field of an END-stack level

// Run control: timing trace, message level, abort level.
struct Timer {
  I8 timer = 0;
  I8 wrnlev = 5;
  I8 bomlev = 0;
};
extern Timer timer;

// Integer part of the command-language state. Positions are 1-based.
struct Comand {
  // current word and line
  I8 wdlen = 0;                 // length of the current word
  I8 wdbeg = 0;                 // line position where the current word began
  I8 wdend = 0;                 // line position just after the current word
  I8 comlen = 0;                // length of the current line
  I8 compos = 0;                // position of the next character to examine
  // stream stack
  I8 nstrm = 0;                 // levels 0..MXSTRM
  I8 istrm[MXSTRM + 1] = {};    // unit of each level
  I8 savlen[MXSTRM + 1] = {};   // length of the saved rest-of-line
  // END stack
  I8 nend = 0;                  // open levels 0..ENDMAX
  I8 endpos[ENDMAX + 1] = {};   // position from which the opening word is read again
  I8 endrd[ENDMAX + 1] = {};    // loop-buffer read count when the level opened
  I8 endint[ENDMAX + 1] = {};   // one integer per level for the loop statements
  // loop buffer (ring of BUFMAX lines)
  I8 bufrd = 0;                 // read count R
  I8 bufwr = 0;                 // write count W
  I8 bufslot = 0;               // 1-based slot of the current recorded line (0: none)
  // output units
  I8 dunit = 6;                 // display
  I8 punit = 6;                 // print
  I8 junit = -1;                // journal (-1: none)
  // input errors counted by dsperr
  I8 nerror = 0;
};
extern Comand comand;

// Character part of the command-language state.
struct Ccomnd {
  char wd[WDMAX + 1] = {};                 // current word (wdlen characters used)
  char comlyn[LINMAX + 1] = {};            // current line (comlen characters used)
  char curchr = ' ';                       // character last examined
  char savlin[MXSTRM + 1][VARMAX] = {};    // saved rest-of-line per stream level
  char endprm[ENDMAX + 1][PRMLEN] = {};    // prompt per END level, blank padded
  char endact[ENDMAX + 1][4] = {};         // "GO  ", "SKIP" or "SCAN"
  char endlab[ENDMAX + 1][4] = {};         // loop label, "MAIN" at start
  char tstart[8] = {};                     // start time hh:mm:ss
  char dstart[11] = {};                    // start date DD-Mon-YYYY
};
extern Ccomnd ccomnd;

// Lines of the loop buffer: slot k (1-based) holds recorded line number n with
// n modulo BUFMAX = k - 1.
struct LoopBuffer {
  char line[BUFMAX][VARMAX + 5];           // room for the " &%N " / " &%K" markers
  I8 len[BUFMAX];
};
extern LoopBuffer loopbuf;

// Logical part of the command-language state.
struct Lcomnd {
  bool done = false;             // a handler's block was closed by END
  bool used = false;             // miscom consumed the word
  bool qeof = false;             // end of file (or read error) on the current stream
  bool qerror = false;           // read error
  bool interactive = false;      // current stream is a terminal (or SET INTEractive)
  bool echo = true;              // echo input lines
  bool subst = true;             // $-substitution of finished words
  bool pushed = false;           // current word pushed back by savewd
  bool exprmode = false;         // expression splitting mode
  bool filemode = false;         // file-name splitting mode
  bool upcase = true;            // upper-case conversion outside quotes
  bool newline = false;          // a line was obtained since last cleared
  bool inline_pending = false;   // INLINE given, waiting for the next scope
  bool quoted = false;           // current word came from quotes or a string symbol
  bool recorded[MXSTRM + 1] = {};  // lines of this stream level go through the loop buffer
};
extern Lcomnd lcomnd;

// Real part: processor time at start-up.
struct Dcomnd {
  R8 cpu0 = 0.0;
};
extern Dcomnd dcomnd;

// Random seed (SET SEED=).
struct Ccseed {
  R8 seed = 314159.0;
};
extern Ccseed ccseed;

// Machine constants: (1) double-precision epsilon, (2) store slot of dpstor/dptrunc.
struct Machdp {
  R8 v[3] = {0.0, 0.0, 0.0};
};
extern Machdp machdp;

// Character tables of the tokenizer, indexed by character code (0..255).
struct Chartab {
  char upper[256];   // a..z -> A..Z; 32..126 themselves; others blank
  I8 cls[256];       // 0 "(" "="; 1 ")" ":" ";" "@"; 2 operators; 10 others
};
extern Chartab chartab;

inline I8 dispunit() { return comand.dunit; }
inline I8 printunit() { return comand.punit; }

}  // namespace qvx
