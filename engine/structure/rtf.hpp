#pragma once
// The residue topology store: masses of chemical types and the residue and
// patch residue definitions from which segments are generated. Filled by the
// TOPOlogy statement, read by residue generation, patching and the writer.
//
// Arrays are indexed from 1. Entries of one definition are contiguous; each
// definition keeps cumulative end positions, so the entries of definition r
// run from the end of r-1 plus one (row 0 is all zeros) to its own end.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

inline constexpr I8 MAXAT2 = 1000;   // chemical types declared by MASS
inline constexpr I8 MXRTRS = 50000;  // residue and patch definitions
inline constexpr I8 MXRTA = 5000;    // atom entries
inline constexpr I8 MXRTB = 4000;    // bonds
inline constexpr I8 MXRTT = 8000;    // angles
inline constexpr I8 MXRTP = 20000;   // dihedrals
inline constexpr I8 MXRTI = 2000;    // impropers
inline constexpr I8 MXRTX = 2000;    // exclusion names

// A value of this size or more was not supplied.
inline constexpr R8 RT_UNDEF = 9999.0;
inline bool rt_defined(R8 v) { return v < 9998.0 && v > -9998.0; }

// Columns of RTRESEND.
enum RtEnd : int { RE_ATOM = 0, RE_BOND, RE_ANGL, RE_DIHE, RE_IMPR, RE_EXCL, RE_DONO, RE_ACCE, RE_NGRP };

// A 5-character atom reference: a one-character prefix may precede a
// 4-character atom name in a patch residue.
struct Name5 {
  char c[5] = {' ', ' ', ' ', ' ', ' '};
  Name5() = default;
  explicit Name5(std::string_view s) { set(s); }
  void set(std::string_view s) {
    for (int i = 0; i < 5; ++i) c[i] = i < static_cast<int>(s.size()) ? s[i] : ' ';
  }
  std::string_view view() const { return std::string_view(c, 5); }
  Name4 first4() const { return Name4(std::string_view(c, 4)); }
  Name4 last4() const { return Name4(std::string_view(c + 1, 4)); }
  friend bool operator==(const Name5& a, const Name5& b) { return std::memcmp(a.c, b.c, 5) == 0; }
};

struct Irtf {
  I8 NRTTYPE;
  I8 NRTRS;
  I8 RTRESEND[MXRTRS + 1][9];
  I8 RTRESKIND[MXRTRS + 1];  // 0 residue, 1 patch residue
  I8 RTEXCLEND[MXRTA + 1];
  I8 RTGROUP[MXRTA + 1];
};

struct Rtf {
  R8 RTTYPEMASS[MAXAT2 + 1];
  R8 RTMASS[MXRTA + 1];
  R8 RTCHARGE[MXRTA + 1];
};

struct Crtf {
  Name4 RTTYPENAME[MAXAT2 + 1];
  Name4 RTATOMACT[MXRTA + 1];
  Name5 RTATOMNAME[MXRTA + 1];
  Name4 RTRESNAME[MXRTRS + 1];
  Name4 RTATOMTYPE[MXRTA + 1];
  Name5 RTEXCLNAME[MXRTX + 1];
  Name4 RTBONDACT[MXRTB + 1];
  Name5 RTBONDI[MXRTB + 1], RTBONDJ[MXRTB + 1];
  Name4 RTANGLACT[MXRTT + 1];
  Name5 RTANGLI[MXRTT + 1], RTANGLJ[MXRTT + 1], RTANGLK[MXRTT + 1];
  Name4 RTDIHEACT[MXRTP + 1];
  Name5 RTDIHEI[MXRTP + 1], RTDIHEJ[MXRTP + 1], RTDIHEK[MXRTP + 1], RTDIHEL[MXRTP + 1];
  Name4 RTIMPRACT[MXRTI + 1];
  Name5 RTIMPRI[MXRTI + 1], RTIMPRJ[MXRTI + 1], RTIMPRK[MXRTI + 1], RTIMPRL[MXRTI + 1];
};

extern Irtf& irtf;
extern Rtf& rtf;
extern Crtf& crtf;

// First and last entry of definition r in list column k (an empty range when first > last).
inline I8 rt_first(I8 r, int k) { return irtf.RTRESEND[r - 1][k] + 1; }
inline I8 rt_last(I8 r, int k) { return irtf.RTRESEND[r][k]; }

// The lowest-numbered definition of this name and kind (0 residue, 1 patch
// residue), or 0.
I8 rt_find(const Name4& name, I8 kind);

// Angles (autoan) and dihedrals (autodi) from the bond list of the definition
// being read: nbond bonds after position bond0, count entries after position
// first0 in the list (in: given, out: after generation and OMIT removal).
void autoan(I8 nbond, I8 bond0, I8& count, I8 first0);
void autodi(I8 nbond, I8 bond0, I8& count, I8 first0);

// Start-up: empty residue topology store.
void rtfini();
// The AUTOgenerate settings back to off (an engine reset).
void rtf_reset();
// TOPOlogy statement.
void rtfrdr();

}  // namespace qvx
