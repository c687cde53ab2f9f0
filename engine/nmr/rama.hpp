#pragma once
// The conformational database: classes of one to four torsion angles, each
// with a tabulated energy surface over its torsions (a Ramachandran surface
// over phi and psi, for instance), phase corrections that map the torsions
// onto the surface's range, and assignments of atoms to the torsions. The
// RAMA term interpolates each assignment's surface multilinearly.
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

inline constexpr I8 MAXRAMACLASSES = 1000;
inline constexpr I8 RAMA_NAME = 50;   // characters of a class name
inline constexpr I8 RAMA_RECORD = 17;  // integers per assignment: class, 16 atoms
inline constexpr I8 RAMA_ANALYSIS = 5;  // reals per assignment: energy, 4 angles

// True while the module is not set up.
struct Lrama {
  bool unset = false;
};
struct Crama {
  char name[MAXRAMACLASSES][RAMA_NAME];
};
struct Irama {
  I8 dim[MAXRAMACLASSES];
  I8 grid[MAXRAMACLASSES];  // heap pointer of each class's grid
  I8 type;                  // 1 square well, 2 harmonic
  I8 analysis;              // heap pointer, RAMA_ANALYSIS reals per slot
  I8 capacity, count, current, nclass;
  I8 steps[4][MAXRAMACLASSES];  // phi, psi, chi and theta steps of each class
  I8 flag;                      // class selection: 1 created, 2 found
  I8 table;                     // heap pointer, RAMA_RECORD integers per slot
};
struct Drama {
  R8 force[MAXRAMACLASSES];
  R8 error[MAXRAMACLASSES];
  R8 phase[MAXRAMACLASSES][12];  // three per torsion: cut, addend, offset (radians)
  R8 scale;
};

extern Lrama lrama;
extern Crama crama;
extern Irama irama;
extern Drama drama;

void ramainit();
void readrama();
void scrrama();
void ramahp();
// Whether the module is set up (the erase warns then).
bool rama_allocated();
// Records back to their state before start-up.
void rama_reset();

// The name of class c without its trailing blanks.
std::string rama_class_name(I8 c);
// The grid size of class c (from 1): the product of its four step counts.
I8 rama_grid_size(I8 c);

// Energy of every assignment into e; "ANALYZE" fills the analysis array
// instead and adds neither energy nor gradient.
void erama(R8& e, std::string_view mode);
// The torsion i-j-k-l after the phase corrections p1 (cut), p2 (addend) and
// p3 (offset), wrapped once into [0, 2 pi].
R8 torposition(I8 i, I8 j, I8 k, I8 l, R8 p1, R8 p2, R8 p3);
// Adds g times the gradient of the torsion i-j-k-l into DX, DY, DZ.
void calctorsionderivs(I8 i, I8 j, I8 k, I8 l, R8 g);
// The width of one grid interval of a torsion of n steps.
R8 rama_step(I8 n, R8 p1, R8 p2);
// The interval b (1..n) with (b-1) w <= angle < b w, 0 when there is none.
I8 rama_interval(R8 angle, R8 w, I8 n);
// Violation listing of class `cls` (0: all) above threshold.
void printramas(R8 threshold, I8 cls);

}  // namespace qvx
