#pragma once
// The SEGMent statement: segments from molecule counts, residue sequences or
// coordinate records, with first, link and last patches per chain.
#include <vector>

#include "engine/core/types.hpp"

namespace qvx {

struct SegRule {
  Name4 patch;
  Name4 href{"-"}, hres{"*"};  // HEAD reference and residues (LINK, LAST)
  Name4 tref{"+"}, tres{"*"};  // TAIL reference and residues (LINK, FIRST)
};

// State of one SEGMent statement (rules: of the current CHAIn).
struct SegState {
  Name4 segid;
  bool named = false;
  I8 counter = 0;
  Name4 curname, curid;    // residue just built
  Name4 prevname, previd;  // residue before it
  I8 before = 0;           // structure atoms before the current residue
  bool first = true;
  bool link = true;
  I8 chain_start = 0;
  bool separate = false;
  bool convert = false;
  std::vector<SegRule> links, firsts, lasts;
};

// Rules per CHAIn, atoms per patch list, and the atoms a patch may add.
inline constexpr std::size_t SEG_MAXRULE = 6000;
inline constexpr I8 SEG_DIM = 100;
inline constexpr I8 SEG_GROWTH = 50;

void segfir(SegState& s, const Name4& resname, const Name4& resid);
void seglnk(SegState& s, const Name4& resname, const Name4& resid);
void seglas(SegState& s);
// One ATOM or HETATM record's residue: builds a new residue when it changes.
void segatm(SegState& s, const Name4& resid, const Name4& segid, const Name4& resname);

// SEGMent statement.
void segmnt();

}  // namespace qvx
