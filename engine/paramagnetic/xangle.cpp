/*
 * Turns each stored atom pair and its two angles into a squared cosine, then charges the part of
 * the squared sine that exceeds the error in proportion to the class's force constant. The
 * statement block, the table and the class records come from the shared frame, which works through
 * the one description object bound to this module's records. The energy pass either adds gradients
 * or, in ANALYZE mode, stores the squared cosine. The print runs that ANALYZE pass first and then
 * reads the stored values back.
 */
#include "engine/paramagnetic/xangle.hpp"

#include <cmath>

#include "engine/core/reset.hpp"

namespace qvx {

XRecords xangle_records;

namespace {

using sv = std::string_view;

constexpr int J = 0, K = 1;
// The first three follow the order of value_prompts, and CALC is the list the frame adds after
// them, so a changed prompt order needs these changed too.
constexpr int THETA = 0, PHI = 1, ERR = 2, CALC = 3;
constexpr R8 DEGREE = 0.017453292519943334;

constexpr sv value_prompts[] = {"Observed THETA =", "Observed PHI =", "Error on sine square ="};

constexpr sv help[] = {
    " XANGLE {<ANGLE-STATEMENT>} END ",
    " <ANGLE-STATEMENT>:== ",
    " ASSIGN <SEL> <SEL> <REAL> <REAL> <REAL>",
    " * Restraint: Detected_nucleus Coupled_nucleus",
    " Theta Phi Err *",
    " CLASsification <NAME>",
    " * Starts a new class *",
    " FORCeconstant <REAL>",
    " * Force constant for the current class *",
    " NREStraints <INTEGER>",
    " * Number of slots for restraints to allocate *",
    " PRINt THREshold <REAL>",
    " * Prints violations larger than the THREshold *",
    " RESEt",
    " * Erases the restraint table, but keeps NRES *",
};

XMember member{.prompt = "XANGLE>",
               .name = "XANGLE",
               .reader = "READXANGLES",
               .recompile = "Increase MAXXANGLESCLASSES and recompile.",
               .too_many = "Too many RDC-angles classes.",
               .roles = "JK",
               .read = "JK",
               .value_prompts = value_prompts,
               .help = help,
               .s = xangle_records};

bool cosine(const XTable& tb, I8 t, bool gradient, AxisCosine& a) {
  return axis_cosine(main_position(tb.atom[J][t]), main_position(tb.atom[K][t]), tb.value[THETA][t],
                     tb.value[PHI][t], gradient, a);
}

}  // namespace

bool axis_cosine(const Vec3& j, const Vec3& k, R8 theta, R8 phi, bool gradient, AxisCosine& out) {
  const Vec3 v = j - k;
  const R8 r = norm(v);
  if (r == 0.0) return false;
  const R8 t = theta * DEGREE, p = phi * DEGREE;
  const Vec3 u = {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
  const R8 s = dot(v, u);
  // Squaring drops the sense of v. With theta 0 and J - K = (1, 0, 1), s = 1 and r^2 = 2, so c =
  // 0.5.
  out.c = (s / r) * (s / r);
  // The bracket is perpendicular to v, so the gradient turns the vector and does not stretch it.
  if (gradient) out.dj = (2.0 * s / (r * r * r)) * (r * u + (-s / r) * v);
  return true;
}

R8 axis_excess(R8 c, R8 err) {
  const R8 sin2 = 1.0 - c;
  // Rounding can lift c just above 1; the second test then gives 0 even for a negative err. With c
  // = 0.5 and err = 0.1 the excess is 0.4, an energy of 2 at force constant 5.
  return sin2 > err && sin2 > 0.0 ? sin2 - err : 0.0;
}

void xanglesinit() { x_init(member); }
void readxangles() {
  // No words of its own: the hook declines each one, which leaves it to the shared sub-statements.
  x_block(member, [](I8*) { return false; }, printxangles);
}

void exangles(R8& slot, std::string_view mode) {
  const bool analyze = mode.substr(0, 7) == "ANALYZE";
  R8 e = 0.0;
  x_energy_walk(member, "EXANGLES", [&](const XTable& tb, I8 t, I8 k) {
    AxisCosine a;
    // J on K: no direction, no energy, no gradient, 0 stored, and the walk
    // reports them.
    const bool defined = cosine(tb, t, !analyze, a);
    if (analyze) tb.value[CALC][t] = defined ? a.c : 0.0;
    if (!defined) return false;
    const R8 force = xangle_records.r.force[k - 1];
    const R8 d = axis_excess(a.c, tb.value[ERR][t]);
    e += force * d;
    if (analyze || d == 0.0) return true;
    // E = k (1 - c) - k err: dE/dJ = -k dc/dJ.
    add_derivative(tb.atom[J][t], -force, a.dj);
    add_derivative(tb.atom[K][t], force, a.dj);
    return true;
  });
  slot = e;
}

void printxangles(R8 threshold) {
  R8 local = 0.0;
  // Fills the CALC list that the row callback below reads; the total itself is not used.
  exangles(local, "ANALYZE");
  static constexpr XPrintRole roles[] = {{J, " Set-J-atoms"}, {K, " Set-K-atoms"}};
  const XPrintLayout layout{
      {"The following RDC-angles have", "deviation of cosine square from 1", "larger than or equal to the cutoff:"},
      60,
      roles};
  // The observed cos^2 is always 1: the vector on the axis.
  x_violation_print(member, layout, threshold, [](const XTable& tb, I8 t, I8, XPrintRow& row) {
    AxisCosine a;
    // Evaluated again only to leave out coinciding pairs, whose stored 0 would otherwise count as
    // a full violation.
    if (!cosine(tb, t, false, a)) return false;
    row = {tb.value[CALC][t], 1.0, tb.value[ERR][t], axis_excess(tb.value[CALC][t], tb.value[ERR][t])};
    return true;
  });
}

void xangles_reset() { renew(xangle_records); }

}  // namespace qvx
