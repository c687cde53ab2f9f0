#pragma once
// What the pseudocontact-shift and the metal-frame dipolar-coupling modules
// share beyond the frame: the tensor classes (A1, A2), the switches of the
// tensor fit, the block reader, the energy kernel and the violation print.
// The two differ in the distance factor of the calculated value, their
// texts and the records they own (one XTensorRecords each).
#include <span>
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/paramagnetic/xfamily.hpp"

namespace qvx {

// Monte-Carlo settings of the fit: the fraction of the data to discard in each
// cycle and the number of cycles.
struct Ferrore {
  R8 fraction = 0.0;
  I8 cycles = 0;
};

// The fit's switches: 1 tensor auto-update, 2 saving mode, 3 Monte-Carlo errors.
struct Fparam {
  I8 s[3] = {};
};

// Every record of a tensor member: the frame's, then the fit's.
struct XTensorRecords {
  XRecords x;  // force constant, A1, A2 per class; TOLL of the fit
  Fparam fparam;
  Ferrore ferrore;
  R8 energy = 0.0;  // the total of the last evaluation
  I8 viol = 0;      // the violation count of the last print
};

struct XTensor {
  XMember& x;  // its records are s.x
  int power;                      // of 1/r in the calculated value
  std::string_view routine;       // of the energy term, in its error lines: "EXPCS"
  std::string_view quantity;      // "PCS" in the SAVE echo
  std::string_view save_prompt;   // "FILENAME ="
  std::string_view table_file;    // the fit's table file at the start of each block
  std::string_view heading;       // the first heading line of the print
  int separator;                  // '=' characters of a printed block
  std::string_view set_m, set_n;  // the role headings of a printed block
  bool fviols;                    // the print reports its violation count
  XTensorRecords& s;
  // Where a Monte-Carlo estimate leaves a copy of the settings it used
  // (XRDC's go to XPCS's, which then keeps them); null: nowhere.
  Ferrore* settings_copy;
  void (*fit)(XTensor& t, I8 k, std::string_view file);  // FRUN on class k
  void (*average)(I8 k, R8 percent);                     // FMED on class k (0: reset)
};

// The help lines of the fit switches, the same for every tensor module.
extern const std::span<const std::string_view> tensor_fit_help;

void x_tensor_reader(XTensor& t);
// The energy term: slot set to the total; "ANALYZE" stores the calculated
// values and adds no gradient, any other mode adds the gradient to DX, DY, DZ.
void x_tensor_energy(XTensor& t, R8& slot, std::string_view mode);
void x_tensor_print(XTensor& t, R8 threshold);

}  // namespace qvx
