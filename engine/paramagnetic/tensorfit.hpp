#pragma once
// The DEVIZEVO fit: the traceless symmetric susceptibility tensor (five
// parameters C1..C5) that best reproduces observed shifts or couplings on the
// current coordinates, found by a downhill simplex from a random start and
// reduced to an axial part A1 and a rhombic part A2.
//
// The fit works on fixed records that live for the whole run; each fit
// rewrites the entries, writes "DEVIZEVO.LOG" (the entries as received) and a
// table file named by the caller, and prints its progress on standard output.
// Its random generator is its own: SET SEED does not touch it and its draws
// continue from fit to fit.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

inline constexpr I8 MAXFIT = 1000;  // entries of one fit

// The fit's work record. Only data set 1 and parameter set 1 are used; the
// second rows are kept so that the record has its documented shape.
struct Simplex {
  R8 nx[2][MAXFIT], ny[2][MAXFIT], nz[2][MAXFIT];  // observed nucleus
  R8 px[2][MAXFIT], py[2][MAXFIT], pz[2][MAXFIT];  // partner: metal or coupled atom
  R8 tolerance[MAXFIT];
  R8 weight[MAXFIT];
  R8 calculated[MAXFIT];
  R8 observed[MAXFIT];
  R8 equivalent[MAXFIT];
  R8 last_best[2][5];
  R8 best[2][5];
  R8 run_residual;
  R8 fit_residual;
  I8 best_violations;
  I8 violations;
  I8 count;
  I8 parameter_sets;
  I8 data_sets;
  I8 entries;
  I8 runs;
  char file[132];
  I8 mdipo;
  R8 axial;
  R8 rhombic;
};

// Residue name, atom name and residue id of each entry's observed nucleus.
struct Fitlabel {
  char resname[MAXFIT][4];
  char atom[MAXFIT][4];
  char resid[MAXFIT][4];
};

// The result of the last completed fit.
struct Frun {
  R8 a2 = 0.0;
  R8 a1 = 0.0;
};

extern Simplex simplex;
extern Fitlabel fitlabel;
extern Frun frun;

// The fit's Lehmer generator: state 1 at start, never reset by the fits.
struct FitRandom {
  I8 state = 1;
};
extern FitRandom fitrandom;
// state = 16807 state mod (2^31 - 1); the result is (state - 1) with its nine
// lowest bits cleared, times 2^-31: a 4-byte real in [0, 1).
R4 fit_draw();

// Stores one entry's names into fitlabel (index from 0).
void fit_label(I8 entry, std::string_view resname, std::string_view atom, std::string_view resid);

// The fit on `ihp` entries (arrays indexed from 0). mdipo 1: one partner
// position, the last entry's, for every entry. weights are used only when
// errore is nonzero; toll nonzero takes the errors as tolerances. The table
// file's name is `file` without trailing blanks. Result in frun.
void brixolinexe(const R8* nx, const R8* ny, const R8* nz, const R8* px, const R8* py, const R8* pz, I8 ihp,
                 const R8* obs, const R8* err, I8 mdipo, std::string_view file, const R8* weights, I8 errore,
                 I8 toll);

// The residual of the stored entries at parameters c[10] (only c[0..4] enter
// the model); sets the calculated values and the violation count. `angular`
// selects the evaluation from the angular factors precomputed by
// fit_prepare (true) or from the positions (false); both give the same bits.
R8 cash(const R8* c, bool angular = true);
// Precomputes the angular factors of the stored entries.
void fit_prepare();
// The random start and the simplex run of one fit; leaves the adopted
// solution in simplex.best.
void simplexrun();
// Eigenvalues of the best tensor, the reduction to axial and rhombic parts
// and their lines on standard output and in the table (when given).
class FitFile;
void diag(FitFile* table);

// The rows of observed against calculated values (names from fitlabel) and
// the mean and spread of the weighted squared excesses e^2 num / den of the
// entries outside their tolerance; `blank` is the line standard output gets
// before the two summary lines, which go to both.
struct FitRows {
  I8 n;
  const R8 *observed, *calculated, *tolerance, *numerator, *denominator;
};
void fit_table(FitFile& table, const FitRows& rows, std::string_view blank);

// The three eigenvalues, ascending, of the symmetric 3x3 matrix a (row
// major). A failure stops the run: its line goes to standard error after
// standard output is flushed, and the status is the fatal one.
void eigen3(const R8 (&a)[3][3], R8 (&e)[3]);

}  // namespace qvx
