// The FLAGs and ENERgy statements and the energy listing.
#include <cmath>
#include <string>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/energy.hpp"

namespace qvx {

namespace {

const std::string closing_line = " " + std::string(79, '-');

// Slots 1..5 (the last is GRAD) hold results, never switches of their own.
void clear_result_flags() {
  for (I8 k = 1; k <= GRAD; ++k) enaccm.QETERM[k] = 0;
}

void list_flags() {
  outln(" EFLAGS: the following energy flags are set");
  std::string line = " EFLAGS:";
  int on_line = 0;
  for (I8 k = 1; k <= NTERM; ++k) {
    if (caenr.ANER[k].len() == 0 || !qterm(k)) continue;
    // Fourteen names of up to four characters, each after a blank, fill at most 70 columns, or 78
    // with the heading.
    if (on_line == 14) {
      outln(line);
      line.clear();
      on_line = 0;
    }
    line.append(" ").append(caenr.ANER[k].view());
    ++on_line;
  }
  outln(line);
}

// Switches every slot whose name matches the word's first four characters;
// false when none matches.
bool switch_terms(bool include) {
  // The names are matched against the word as a pattern, so one word can switch several slots.
  const std::string pattern(curwd().substr(0, 4));
  bool any = false;
  for (I8 k = 1; k <= NTERM; ++k) {
    if (!eqstwc(caenr.ANER[k].view(), pattern)) continue;
    enaccm.QETERM[k] = include ? 1 : 0;
    any = true;
  }
  return any;
}

// F10.3 inside [-99999, 999999], else E10.2 (also for a value that is not a
// number), leading blanks removed.
std::string listed_value(R8 v) {
  // Both limits fill the ten columns exactly, as in -99999.000 and 999999.000. A NaN fails both
  // comparisons and so takes the exponent form.
  const bool fixed = v >= -99999.0 && v <= 999999.0;
  std::string s = fixed ? fF(v, 10, 3) : fE(v, 10, 2);
  const auto b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

void print_block(std::string_view header, I8 count, int width, std::string_view tail) {
  outln(std::string(header) + fI(count, width) + std::string(tail));
  printe(dener.ETERM);
  outln(closing_line);
}

// The first cycle clears the sums before adding to them, so a count of 0 is enough to start a new
// average.
void evaluate(I8& count) {
  energy();
  ++count;
  print_block(" --------------- cycle=", count, 6, " --------------------------------------------------");
  if (count == 1) {
    for (I8 k = 1; k <= NTERM; ++k) dener.ESUM[k] = dener.ESUM2[k] = 0.0;
  }
  for (I8 k = 1; k <= NTERM; ++k) {
    dener.ESUM[k] += dener.ETERM[k];
    dener.ESUM2[k] += dener.ETERM[k] * dener.ETERM[k];
  }
}

void reset_sums(I8& count) {
  count = 0;
  for (I8 k = 1; k <= NTERM; ++k) dener.ESUM[k] = dener.ESUM2[k] = 0.0;
}

void print_averages(I8 count) {
  // Averages over no cycles would divide by zero.
  if (count < 1) {
    outln(" ENERGY: no cycles accumulated, no averages to print");
    return;
  }
  // print_block prints ETERM, so that array is borrowed for the averages and then the
  // fluctuations; ESAVE keeps the current energies until the last loop puts them back.
  R8* e = dener.ETERM;
  const R8 n = static_cast<R8>(count);
  for (I8 k = 1; k <= NTERM; ++k) {
    dener.ESAVE[k] = e[k];
    e[k] = dener.ESUM[k] / n;
  }
  print_block(" --------------- averages for last ", count, 8, "  steps -----------------------------");
  for (I8 k = 1; k <= NTERM; ++k) {
    // e[k] still holds the mean here. Energies 10 and 14 give the sums 24 and 296, so d = 148 - 12
    // * 12 = 4 and the fluctuation is 2. A difference that rounding leaves at or below 1e-10 is
    // shown as 0, which keeps a negative value out of the square root.
    const R8 d = dener.ESUM2[k] / n - e[k] * e[k];
    e[k] = d > 1e-10 ? std::sqrt(d) : 0.0;
  }
  print_block(" --------------- rms fluctations for last ", count, 8, " steps -----------------------");
  for (I8 k = 1; k <= NTERM; ++k) e[k] = dener.ESAVE[k];
}

}  // namespace

void eflags(std::string_view /*mode*/) {
  // Exclusion is the starting mode: a term named before any INCLude is switched off. Each mode
  // holds until the other word is given.
  bool include = false;
  pusend("FLAGS>");
  while (!lcomnd.done) {
    nextwd("FLAGS>");
    bool used = false;
    miscom("FLAGS>", used);
    if (used) continue;
    if (wd4("HELP")) qvxhelp("qvx-flags");
    else if (wdis("?")) list_flags();
    else if (wd4("INCL")) include = true;
    else if (wd4("EXCL")) include = false;
    else if (!switch_terms(include)) chkend("FLAGS>", lcomnd.done);
    // A pattern may also have matched a result slot, so these are cleared again after each word
    // handled here.
    clear_result_flags();
  }
  // The end mark is shared state; it is cleared so that the end of this block is not taken for the
  // end of an enclosing one.
  lcomnd.done = false;
  eflagsymbols();
}

// The block only chooses the action, which runs once after the block has ended; ENER is the
// preset.
void pgete(I8& count) {
  Name4 action("ENER");
  run_block("ENERGY>", [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-energy");
      // An empty action matches none of the branches below, so asking for help evaluates no
      // energy.
      action.set("");
    } else if (wd4("ACCU")) {
      nexta4("ACCUmulate=", action);
    } else {
      return false;
    }
    return true;
  });
  if (action == Name4("ENER")) evaluate(count);
  else if (action == Name4("RESE")) reset_sums(count);
  else if (action == Name4("PRIN")) print_averages(count);
}

void print2(bool totals, const R8* values) {
  std::string line;
  int fields = 0;
  auto add = [&](std::string field) {
    // Each field is padded or cut to 19 characters; four make 76, and the borders bring the row to
    // 80, the length of the closing line.
    field.resize(19, ' ');
    line += field;
    if (++fields == 4) {
      outln(" |" + line + " |");
      line.clear();
      fields = 0;
    }
  };
  if (totals) {
    add(" Etotal =" + listed_value(values[ENER]));
    add(" grad(E)=" + listed_value(values[GRAD]));
  }
  for (I8 k = 1; k <= NTERM; ++k) {
    if (!qterm(k) || caenr.ANER[k].len() == 0) continue;
    add(" E(" + std::string(caenr.ANER[k].view()) + ")=" + listed_value(values[k]));
  }
  if (fields > 0) {
    // A last row with fewer than four fields is filled up so that its right border lines up.
    line.resize(76, ' ');
    outln(" |" + line + " |");
  }
}

void printe(const R8* values) { print2(true, values); }

}  // namespace qvx
