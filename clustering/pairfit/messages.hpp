/*
 * Holds the printf formats from which the trajectory reader builds its errors. Arguments are
 * matched by position, so a text can change the order of its numbers only together with its
 * caller. Names ending in Out and File are two wordings of one error, for standard output and for
 * error.dat, and differ in spacing and punctuation.
 */
#pragma once

// The reader's messages, word for word as the toolkit's driver knows them.
// The integer conversions are %lld: the callers pass 64-bit row and frame counts.

namespace vorlane::pairfit::msg {

// Raised when a one-column row is not where a frame starts. A frame has two rows more than atoms:
// with 5 atoms, frame 2 must start at row 8.
inline constexpr const char* kRowsPerFrame =
    "Error. The %lldth frame contains a different number of rows. Each frame must have %lld rows\n";
inline constexpr const char* kTooManyFrames =
    "Error. The number of trajectory frames is higher than the declared one in parameter file (%lld).\nAborting\n";
inline constexpr const char* kAtomCount =
    "Error. The number of atoms at %lldth row has length (%lld) different from atomnum(%lld). Aborting\n";
// Raised when a four-column row stands where the next atom count belongs. The number is that of
// the last frame started, or 0 if none was.
inline constexpr const char* kFourColumns =
    "Error. Each row of the frame (except the 1st row containing the number of atoms and the 2nd row containing the title),\n                    must contain 4 columns corresponding to at_name, x, y, and z coodinates. Check also if there is one extra row in %lldth frame\n";
inline constexpr const char* kTwoColumnsOut =
    "Error. Each row must not contain 2 columns (except the title in the 2nd row of each frame that can contain N columns)\n                            ONLY 1 or 4 columns are allowed in Trajectory (%lldth row has 2 columns.\n";
inline constexpr const char* kTwoColumnsFile =
    "Error. Each row must not contain 2 columns (except the title in the 2nd row of each frame that can contain N columns).\n                      \t        ONLY 1 or 4 columns are allowed in Trajectory (%lldth row has 2 columns)\n";
inline constexpr const char* kThreeColumnsOut =
    "Error. Each row must not contain 3 columns (except the title in the 2nd row of each frame that can contain N columns)                             ONLY 1 or 4 columns are allowed in Trajectory (%lldth row has 3 columns.\n";
inline constexpr const char* kThreeColumnsFile =
    "Error. Each row must not contain 3 columns (except the title in the 2nd row of each frame that can contain N columns).                                 ONLY 1 or 4 columns are allowed in Trajectory (%lldth row has 3 columns)\n";
inline constexpr const char* kTooManyColumns =
    "Error. The maximum number of columns allowed is 4. The %lldth row of your file contains %lld columns\n";
// Surplus frames are refused as they start, so at the end of the file this means too few.
inline constexpr const char* kFramesCompleted =
    "Error. Frames completed: %lld, while declared frames in parameter file are %lld. Trajectory incomplete.\nAborting\n";
inline constexpr const char* kTotalRows =
    "Error. Total number of rows: %lld, while expected number of rows are %lld. Trajectory incomplete.\nAborting\n";

}  // namespace vorlane::pairfit::msg
