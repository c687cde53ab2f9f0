#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vorlane::ifacepairs {

struct Coor3f {
  float x = 0, y = 0, z = 0;
};

// One run of atoms read as one residue entry.
struct Residue {
  std::int32_t nr = 0;  // residue number + 10000
  std::vector<Coor3f> coor;
  std::vector<std::string> atom;  // parallel to coor
  std::int32_t seg = 0;           // segment index, from 1
};

// A segment that holds records of several segment ids (columns 73-76):
// segments are told apart by column 73 alone, so PROA and PROB make one.
struct SharedSegment {
  std::int32_t seg = 0;
  std::vector<std::string> ids;  // four columns each, blank-padded, in the order first read
};

// Reading state carried from one record to the next.
struct ReadState {
  std::int32_t currnr = -99999;
  int currseg = -1;  // no segment character seen yet
  std::int32_t segid = 0;
  std::uint32_t segname = 0;                    // columns 73-76 of the last accepted record
  std::unordered_set<std::uint32_t> segnames;  // those of the current segment
  std::vector<SharedSegment> shared;
};

// Adds the atom of one line (a piece of at most 1999 characters, possibly
// ending in a line feed) to res when it is a non-hydrogen ATOM record. A
// record with a coordinate that is not a finite number in single precision
// (nan, inf, or beyond the range) is not added: false, with that field's
// text in bad_field.
bool read_line(std::string_view line, ReadState& state, std::vector<Residue>& res, std::string* bad_field = nullptr);

// A record that read_pdb refused: its 1-based line and the coordinate's text.
struct BadCoordinate {
  long long line = 0;
  std::string field;
};

// Reads every line of f; false on a read error or at the first record whose
// coordinate is refused, which then fills *bad (line 0 for a read error).
// *shared receives the segments that hold several segment ids.
bool read_pdb(std::FILE* f, std::vector<Residue>& res, BadCoordinate* bad = nullptr,
              std::vector<SharedSegment>* shared = nullptr);

bool seg_sorter(const Residue& a, const Residue& b);

// Stable sort by segment, so that the order within a segment is that of the file.
void sort_by_segment(std::vector<Residue>& res);

// Emits, for entries i < j of different segments and atoms a of i and b of j
// (in that loop order), the line nr(i) seg(i) nr(j) seg(j) whenever the squared
// single-precision distance is below the squared cut-off. A cell grid finds
// the candidate pairs; the lines are those of the all-pairs loop, in its order.
// sink receives the text in pieces.
void list_contacts(const std::vector<Residue>& res, float cutoff,
                   const std::function<void(std::string_view)>& sink);

// The contact line of two entries.
void append_contact_line(std::string& out, const Residue& a, const Residue& b);

}  // namespace vorlane::ifacepairs
