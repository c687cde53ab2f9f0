#pragma once
// What the rotation searches over a whole orientation grid (SEARch ROTAtion
// and SEARch DIREct) share: the angle options and their listing, the grid
// with one value per orientation, the files they write, their heap arrays
// and their timing lines.
#include <string>

#include "engine/core/heap.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/search/rotation_cluster.hpp"
#include "engine/xray/search/rotation_file.hpp"

namespace qvx {

// A heap array of a search, released however the run ends.
struct HeapArray {
  I8 p = 0, words = 0;
  HeapArray() = default;
  explicit HeapArray(I8 w) : p(w > 0 ? allhp(w) : 0), words(w > 0 ? w : 0) {}
  HeapArray(const HeapArray&) = delete;
  HeapArray& operator=(const HeapArray&) = delete;
  ~HeapArray() { release(); }
  void release() {
    if (p != 0) frehp(p, words);
  }
  void make(I8 w) {
    release();
    if (w > 0) p = allhp(w), words = w;
  }
  template <class T>
  T* at() const { return p != 0 ? hp<T>(p) : nullptr; }
};

// The angle options: the three limit pairs, the step and the sampling mode
// (EULE, LATT or SPHE) that the last angle keyword chose.
struct RotationAngles {
  R8 lim[6] = {};  // first min, first max, second min, second max, third min, third max
  Name4 mode{"EULE"};
  R8 delta = 0.0;
  RotationLimits limits() const { return {lim[0], lim[1], lim[2], lim[3], lim[4], lim[5]}; }
};
// Reads the current word's value when it is an angle keyword (T1MIn= to
// KAPPAMAx=); false when the word is none of them.
bool rotation_angle_option(RotationAngles& a);
// The listing's head line and the lines of the mode's limits.
void show_rotation_angles(const RotationAngles& a);

// Every orientation of the grid with a slot for its value; count() only
// counts them, make() also allocates and stores them; both put the limit
// pairs in order and give false, with nothing allocated, when the grid cannot
// be held (reported).
struct RotationGrid {
  I8 nr = 0, n2 = 0;
  HeapArray t1, t2, t3, rf, n1sec, n3sec;
  bool count(RotationAngles& a, bool self);
  bool make(RotationAngles& a, bool self);
  RotationPeaks peaks() const { return {nr, t1.at<R8>(), t2.at<R8>(), t3.at<R8>(), rf.at<R8>()}; }
  GridSections sections() const { return {n2, n1sec.at<I8>(), n3sec.at<I8>()}; }
};

// The operators a rotation search clusters under, the statement's own so
// that the crystal's table is never touched; the identity alone at first.
struct ClusterOperators {
  I8 count = 0;
  I8 op[XRMSYM][3][4];
  I8 inverse_rot[XRMSYM][3][3];
  ClusterOperators();
  void read();        // SYMMetry=: one more operator
  void show();  // one " | SYMMetry=" line each
  RotationSymmetry symmetry() const;  // with the crystal's cell
};

// The timing lines " <routine>: CPU-Time:  <what><seconds>", when the
// engine's timer is on.
struct SearchClock {
  const char* routine;
  R8 start = 0;
  explicit SearchClock(const char* r) : routine(r) {}
  void begin();
  void report(const char* what) const;
};

// A file named by the statement, complete and closed when the statement ends.
struct OutputFile {
  I8 unit = 0;
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A blank name opens nothing; false when the open failed (reported).
  bool open(const std::string& name);
  ~OutputFile();
};

}  // namespace qvx
