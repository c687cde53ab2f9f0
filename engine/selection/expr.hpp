#pragma once
// Atom-property expressions: a parenthesised infix expression is compiled into
// a flat operation table of at most MXOPS entries (one operator and the operand
// to its right per entry), which is reduced by priority once per atom.
//
// Entry 1 holds the start marker and the assignment target, the last entry the
// end marker. Reduction destroys the table, so the table is saved before the
// first atom and restored before each further one (tabmgt).
//
// All arrays are indexed from 1 (entries 1..MXOPS, property rows 1..NVROWS).
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

inline constexpr int MXOPS = 40;    // entries of the operation table
inline constexpr int NVROWS = 79;   // rows of the property table
inline constexpr int SVMAX = 264;   // string width of an entry

// Value type of an operand (the two-character codes "DP", "DC", "ST", "LO",
// "VT", "FX" and blank).
enum class Vt : char { None, DP, DC, ST, LO, VT, FX };
std::string_view vtcode(Vt t);  // "DP", ..., "  " for None

// Property codes with a meaning of their own.
inline constexpr I8 PSHOW = 29;
inline constexpr I8 PSTORE1 = 30;   // STORE1..STORE9 are 30..38
inline constexpr I8 PSTORE9 = 38;

// The operation table and the property table.
struct Exptab {
  // per entry
  R8 RVREQ[MXOPS + 1];
  C8 CVREQ[MXOPS + 1];
  I8 VRNUM[MXOPS + 1];
  I8 VOP[MXOPS + 1];
  I8 SVRLN[MXOPS + 1];
  char TEO[MXOPS + 1];
  Vt VRTYP[MXOPS + 1];
  char SVREQ[MXOPS + 1][SVMAX];
  std::string VAREQ[MXOPS + 1];
  I8 NMOPS;
  I8 MAXSLN;  // 264 under EVALuate, else 4
  // property rows
  I8 NUMVAR;
  I8 VARCOD[NVROWS + 1];
  I8 VARMIN[NVROWS + 1];
  Vt VARTYP[NVROWS + 1];
  std::string VARNAM[NVROWS + 1];
};
extern Exptab exptab;

// String value of entry i.
inline std::string_view svreq(int i) {
  return std::string_view(exptab.SVREQ[i], static_cast<std::size_t>(exptab.SVRLN[i]));
}
// Sets the string value of entry i (cut to SVMAX) and its type.
void setsv(int i, std::string_view s, Vt type);

// ---- tables ---------------------------------------------------------------------------
// Empties all entries and rebuilds the property table.
void vinit();
// count 1: prepares a STORE target and saves the table; otherwise restores it.
void tabmgt(I8 count, I8& err);

// ---- parser ---------------------------------------------------------------------------
// Reads "( ... )" from the command stream; mode "REAL", "SHOW" or "EVAL".
void hier(std::string_view mode, I8& err);
void schvar(int i, bool& found);
void xrchfx(std::string_view mode, int i, bool& found);

// ---- evaluation -----------------------------------------------------------------------
void sctbvl(I8 atom, I8& err);
void evaltb(std::string_view mode, I8 atom, I8& err);
void scassn(I8 atom, I8& err);
void tbpack(int k);
void getsto(R8& value, I8 atom, I8 n, I8& err);
void putsto(R8 value, I8 atom, I8 n, I8& err);
// Scattering coefficient name ("A1".."B4", "C", "FP", "FDP"), direction "GET" or "PUT".
void putsca(std::string_view name, std::string_view direction, R8& value, I8 atom, I8& err);

// ---- operations (one per operator character) ----------------------------------------------
// Applies the operation of entry i; j is the next entry that is not an argument entry.
void xrop(char teo, int i, int j, std::string_view mode, I8 atom, I8& err);

}  // namespace qvx
