/*
 * Restrains the angle between two interatomic vectors to either of two observed values by an
 * energy with two flat wells and a barrier between them. readvean fills the restraint table
 * through the shared ani_ routines. evean walks that table: evaluate turns the stored values into
 * four borders, and vean_angle computes the angle, its energy and, on request, the gradients of
 * the four atoms. printveans runs evean in ANALYZE mode first, since it lists the angles which
 * that pass leaves in the table. The first readvean makes the table, and evean does nothing
 * without it.
 */
#include "engine/paramagnetic/vean.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/nmr/partition.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

VeanRecords vean_records;

namespace {

using sv = std::string_view;

constexpr sv PROMPT = "VEANORANGLES>";
constexpr I8 SLOTS = 1000;
// The angle constants of the term ($PI and its multiples as written).
constexpr R8 PI = 3.1415926535898, TWO_PI = 6.2831853071796, RIGHT = 1.5707963267949;
constexpr R8 DEGREE = 0.017453292519943334, TO_DEGREES = 57.295779513082195;
// Floors of a squared vector length and of the sine in the gradient.
constexpr R8 MIN_LENGTH2 = 1e-4, MIN_SINE = 1e-4;

constexpr sv more[] = {"more than 1 atom in selection for atom i. Using first",
                       "more than 1 atom in selection for atom j. Using first",
                       "more than 1 atom in selection for atom k. Using first",
                       "more than 1 atom in selection for atom l. Using first"};
// The prompts and value_slots run in parallel: value and error of the first well, then of the
// second, hence two columns per restraint and the index 2 * t below.
constexpr sv value_prompts[] = {"observed vectorangle =", "error in vectorangle =", "observed vectorangle =",
                                "error in vectorangle ="};
constexpr AniValueSlot value_slots[] = {{ANI_OBS, 0}, {ANI_ERR, 0}, {ANI_OBS, 1}, {ANI_ERR, 1}};

AniMember member{.prompt = PROMPT,
                 .name = "VEAN",
                 .print_name = "VEANORANGLES",
                 .reader = "READVEAN",
                 .recompile = "Increase MAXVEANCLASSES and recompile.",
                 .too_many = "Too many vectorangle classes.",
                 .full_routine = "VEAN>",
                 .full_text = "exceeded allocation for vectorangle restr.",
                 .more = more,
                 .value_prompts = value_prompts,
                 .value_slots = value_slots,
                 .width = 2,
                 .partitions = true,
                 .strict_class_word = true,
                 .default_slots = SLOTS,
                 .s = vean_records.x};

void force() {
  need_class(ani_classes(member));
  const I8 k = vean_records.x.current;
  R8 kb = vean_records.force[k - 1][0], kc = vean_records.force[k - 1][1];
  nextf("border force constant =", kb);
  nextf("center force constant =", kc);
  unitln(dispunit(), ffmt("(A,A,A,F8.3,F8.3)",
                          {sv("Setting force consts for class "), sv(ani_class_name(member, k)), sv(" to "), kb, kc}));
  vean_records.force[k - 1][0] = kb;
  vean_records.force[k - 1][1] = kc;
}

// Every setting but the table and the PRINt selection.
void defaults() {
  ani_defaults(member);
  for (auto& f : vean_records.force) {
    f[0] = 200.0;
    f[1] = 50.0;
  }
  vean_records.test = 0;
}

void fresh_table() {
  ani_free(member);
  defaults();
  ani_alloc(member);
}

void partition() {
  I8 n = 0;
  nexti("number of PARTitions:", n);
  n = std::max<I8>(n, 0);
  vcvs(vean_records.x.count, ani_table(member).part, n);
  // Without partitions there is no test set to hold out, so the CV choice goes back to 0 and print
  // gives one list.
  if (n == 0) vean_records.test = 0;
}

void print() {
  R8 threshold = 0.0;
  if (!ani_print_selection(member, threshold)) return;
  printveans(threshold, 0);
  if (vean_records.test > 0) printveans(threshold, 1);
}

// The borders A, B, C, D of restraint t in degrees.
void borders(const AniTable& tb, I8 t, R8 (&deg)[4]) {
  // Values 60 and 120 with errors of 10 give A 50, B 70, C 110 and D 130.
  const R8* obs = tb.real[ANI_OBS] + 2 * t;
  const R8* err = tb.real[ANI_ERR] + 2 * t;
  deg[0] = obs[0] - err[0];
  deg[1] = obs[0] + err[0];
  deg[2] = obs[1] - err[1];
  deg[3] = obs[1] + err[1];
}

// Wells at 80 and 100 with errors of 20 overlap, B 100 lying above C 80: both inner borders become
// 90 degrees, the barrier vanishes and 60 to 120 is flat. Returns false, with v not set, when the
// angle is undefined.
bool evaluate(const AniTable& tb, I8 t, I8 k, bool gradient, VeanValue& v) {
  R8 deg[4], rad[4];
  borders(tb, t, deg);
  for (int j = 0; j < 4; ++j) rad[j] = deg[j] * DEGREE;
  // Overlapping wells make one flat well from A to D.
  if (rad[1] > rad[2]) rad[1] = rad[2] = RIGHT;
  Vec3 p[4];
  for (int r = 0; r < 4; ++r) p[r] = main_position(tb.atom[r][t]);
  return vean_angle(p, rad, vean_records.force[k - 1][0], vean_records.force[k - 1][1], gradient, v);
}

// The deviation in degrees from the borders as given.
R8 deviation(R8 calc, const R8 (&b)[4]) {
  // With borders 50, 70, 110, 130: 40 gives 10, 60 gives 0, and 95 lies between the wells and
  // gives 15, the distance to the nearer one. Overlapping wells skip the middle case.
  if (calc < b[0]) return b[0] - calc;
  if (calc < b[1]) return 0.0;
  if (calc < b[2] && b[1] < b[2]) return std::min(calc - b[1], b[2] - calc);
  if (calc < b[3]) return 0.0;
  return calc - b[3];
}

// Energy e and dE/dtheta g in the region of theta, tested in order: wall,
// first well, barrier, second well, wall; a border belongs to its well.
void well_energy(R8 theta, const R8 (&border)[4], R8 kb, R8 kc, R8& e, R8& g) {
  // e and g must be 0 on entry, because inside a well the function returns without writing them.
  // Angles are in radians: 0.1 below A with kb 200 costs 2.
  const R8 a = border[0], b = border[1], c = border[2], d = border[3];
  if (theta < a) {
    e = kb * (theta - a) * (theta - a);
    g = 2.0 * kb * (theta - a);
    return;
  }
  if (theta < b) return;
  if (theta < c && b < c) {
    // q runs from -PI at B to PI at C, so the energy is 0 at both borders and kc midway; with B
    // 70, C 110 and kc 50, 80 degrees gives q = -PI / 2 and energy 25. The slope also vanishes at
    // the borders, so the force joins the wells without a jump.
    const R8 q = (theta - b) * TWO_PI / (c - b) - PI;
    e = 0.5 * kc * (1.0 + std::cos(q));
    g = PI * kc * std::sin(q) / (b - c);
    return;
  }
  if (theta < d) return;
  e = kb * (theta - d) * (theta - d);
  g = 2.0 * kb * (theta - d);
}

}  // namespace

bool vean_angle(const Vec3 (&p)[4], const R8 (&border)[4], R8 kb, R8 kc, bool gradient, VeanValue& out) {
  const Vec3 v1 = p[0] - p[1], v2 = p[2] - p[3];
  const R8 s1 = dot(v1, v1), s2 = dot(v2, v2);
  // A zero vector has no direction, and out is left untouched. Vectors shorter than 0.01 pass but
  // are divided by 0.01, which bounds the 1 / l factors of the gradient.
  if (s1 == 0.0 || s2 == 0.0) return false;
  const R8 l1 = std::sqrt(std::max(s1, MIN_LENGTH2)), l2 = std::sqrt(std::max(s2, MIN_LENGTH2));
  const Vec3 u1 = (1.0 / l1) * v1, u2 = (1.0 / l2) * v2;
  const R8 cosine = dot(u1, u2);
  // Rounding can push the cosine of parallel vectors just past 1, where acos gives NaN.
  const R8 theta = std::acos(std::clamp(cosine, -1.0, 1.0));
  R8 e = 0.0, g = 0.0;
  well_energy(theta, border, kb, kc, e, g);
  out.theta = theta;
  out.energy = e;
  if (!gradient) return true;
  // The derivative of theta by the cosine is -1 / sine, which grows without limit as the vectors
  // become parallel or opposite; the floor bounds it.
  const R8 sine = std::max(std::sqrt(std::max(1.0 - cosine * cosine, 0.0)), MIN_SINE);
  const R8 h = g / sine;
  out.grad[0] = (h / l1) * (cosine * u1 + (-1.0) * u2);
  // The two atoms of a vector get opposite gradients, so a restraint exerts no net force.
  out.grad[1] = -1.0 * out.grad[0];
  out.grad[2] = (h / l2) * (cosine * u2 + (-1.0) * u1);
  out.grad[3] = -1.0 * out.grad[2];
  return true;
}

// The table is set up by the first VEAN statement, so that a run which
// never uses the module holds nothing on the heap.
void veaninit() { defaults(); }

void readvean() {
  // Scratch space for ASSIgn, one element per atom and at least one; nwork is kept so that the
  // same size is freed at the end.
  const I8 nwork = integ4(std::max<I8>(imtf.NATOM, 1));
  I8 work = allhp(nwork);
  if (!ani_allocated(member)) fresh_table();
  run_block(PROMPT, "VEANANGL>", [&] {
    if (wd4("HELP")) qvxhelp("qvx-vectangle");
    else if (wd4("CLAS")) ani_classification(member);
    else if (wd4("FORC")) force();
    else if (wd4("RESE")) fresh_table();
    else if (wd4("NRES")) ani_slots(member, "number of slots =");
    else if (wd4("ASSI")) ani_assign(member, hp<I8>(work));
    else if (wd4("PRIN")) print();
    else if (wdn("CV", 2)) nexti("CV excluded partition number:", vean_records.test);
    else if (wd4("PART")) partition();
    else return false;
    return true;
  });
  frehp(work, nwork);
}

void evean(R8& slot, std::string_view mode) {
  // Without a table slot keeps its old value; otherwise it is overwritten at the end, not added
  // to.
  if (!ani_allocated(member)) return;
  const bool analyze = mode.substr(0, 7) == "ANALYZE";
  R8 e = 0.0;
  ani_energy_walk(member, "EVEAN", [&](const AniTable& tb, I8 t, I8 k) {
    VeanValue v;
    // The test set adds its energy but no forces.
    const bool forces = !analyze && tb.part[t] != vean_records.test;
    const bool defined = evaluate(tb, t, k, forces, v);
    if (analyze) tb.real[ANI_CALC][2 * t] = defined ? v.theta : 0.0;
    if (!defined) return;
    e += v.energy;
    if (!forces) return;
    for (int r = 0; r < 4; ++r) add_derivative(tb.atom[r][t], 1.0, v.grad[r]);
  });
  slot = e;
}

void printveans(R8 threshold, I8 set) {
  R8 local = 0.0;
  evean(local, "ANALYZE");
  const I8 unit = printunit();
  if (vean_records.test > 0) {
    if (set == 0) unitln(unit, " $$$$$$$$$$$$$$$$$$ working set $$$$$$$$$$$$$$$$$$$$$");
    else
      unitln(unit, ffmt("(A,I5,A)", {sv(" $$$$$$$$$$$$$$$$$$$$ test set (TEST="), vean_records.test,
                                     sv(")  $$$$$$$$$$$$$$$$$$$$$$")}));
  }
  unitln(unit, "The following vectorangles have delta");
  unitln(unit, "greater than the cutoff:");
  unitln(unit, "(calculated)(observed borderA borderB borderC borderD)(delta)");
  I8 counted = 0, violations = 0;
  R8 sumsq = 0.0;
  ani_print_walk(member, [&](const AniTable& tb, I8 t, I8 k) {
    if ((tb.part[t] == vean_records.test) != (set == 1)) return;
    VeanValue v;
    // Evaluated again only to skip undefined angles, whose stored 0 would pass for a real angle.
    if (!evaluate(tb, t, k, false, v)) return;
    R8 b[4];
    borders(tb, t, b);
    const R8 calc = tb.real[ANI_CALC][2 * t] * TO_DEGREES;
    const R8 delta = deviation(calc, b);
    ++counted;
    sumsq += delta * delta;
    // The RMS difference covers the restraints within the threshold as well; only the listing and
    // the violation count stop here.
    if (delta <= threshold) return;
    std::string line(9, ' ');
    for (int r = 0; r < 4; ++r) line += ani_atom_words(tb.atom[r][t]);
    unitln(unit, line + ffmt("(6F8.3)", {calc, b[0], b[1], b[2], b[3], delta}));
    ++violations;
  });
  const R8 rms = counted > 0 ? std::sqrt(sumsq / static_cast<R8>(counted)) : 0.0;
  unitln(unit, ffmt("(A,F8.3,A,F5.2,A,F6.0,A,I6,A)",
                    {sv("  RMS diff. ="), rms, sv(", #(violat.>"), threshold, sv(")="),
                     static_cast<R8>(violations), sv(" of "), counted, sv(" vectorangles")}));
  declar_dp("RESULT", rms);
  // Separate names let the working set's values survive the test set listing that follows.
  declar_dp(set == 0 ? "RMS" : "TEST_RMS", rms);
  declar_dp(set == 0 ? "VIOLATIONS" : "TEST_VIOLATIONS", static_cast<R8>(violations));
}

void vcvs(I8 n, I8* part, I8 parts) {
  draw_partitions(n, part, parts,
                  {" vectorangle restraints.", "VCVS", "Unable to partition the vectorangle data in ten trials"});
}

void veanhp() { ani_free(member); }

void vean_reset() { renew(vean_records); }

}  // namespace qvx
