// The reciprocal-space evaluator: element lists, the attribute, comparison and
// logic routines, the evaluator's lookup order and error rule, assignment with
// storage on first use, the block loop of DO and the reflection selection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/core/exrpn.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"
#include "engine/xray/reflections/xdo_eval.hpp"
#include "engine/xray/reflections/xdo_stmt.hpp"
#include "engine/xray/reflections/xdo_vocab.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_reflections/object_value.hpp"
#include "tests/unit/xray_core/xray_block.hpp"
#include "tests/unit/xray_reflections/xdo_compile.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::L8;
using qvx::R8;

// Runs the block as input of the xray reader; the returned string is the printed output that tests
// search for report lines.
std::string xray(const std::string& block) { return qvx_test::xray_block(block); }

using xray_test::value;

// An item made by hand, with just its text and argument count set, so that xdo_logic can be called
// without compiling a program.
qvx::RpnItem word(const std::string& w, I8 nargs = 0) {
  qvx::RpnItem it;
  it.rpn[0] = w;
  it.rpnmlt = nargs;
  return it;
}

// The four reflections of a 10 A cube in P1 with amplitudes 10..40.
const char* FOUR =
    "A=10 B=10 C=10 REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END\n"
    "DECLare NAME=W DOMAin=RECI TYPE=REAL END DECLare NAME=NI DOMAin=RECI TYPE=INTE END\n"
    "INDE 1 0 0 FOBS 10 0 W 7 INDE 0 2 0 FOBS 20 90 W 7 INDE 0 0 3 FOBS 30 180 W 7 INDE 0 0 4 FOBS 40 0 W 7\n"
    "END\n";

using qvx_test::xdo_compile;

// The value stack and the flag stack of an evaluation, both zeroed at first. Levels count from 1
// and lie one after another: level p of n elements takes indices (p-1)*n to p*n-1, so level 2 of 3
// elements starts at index 3.
struct Stacks {
  std::vector<C8> v;
  std::vector<L8> lg;
  Stacks(I8 depth, I8 n) : v(static_cast<std::size_t>(depth * n)), lg(static_cast<std::size_t>(depth * n)) {}
};

struct Xdo : qvx_test::XrayBlockTest {};

TEST(XdoLists, MakeCompactAndSwap) {
  I8 list[5] = {};
  I8 n = -1;
  // A range whose end lies before its start is an empty list, and n is set to 0 rather than left
  // at -1.
  qvx::xdomakd(list, 5, 4, n);
  EXPECT_EQ(n, 0);
  qvx::xdomakd(list, 3, 7, n);
  EXPECT_EQ(std::vector<I8>(list, list + n), (std::vector<I8>{3, 4, 5, 6, 7}));

  I8 kept[3] = {10, 11, 12};
  const L8 flags[6] = {0, 0, 0, 1, 0, 1};  // level 2 of a stack of 3 elements
  n = 3;
  // Level 2 holds the flags 1, 0, 1, so the list is compacted in place to its first and third
  // entries and n drops from 3 to 2.
  qvx::xdomakv(2, 2, flags, n, kept);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(kept[0], 10);
  EXPECT_EQ(kept[1], 12);

  std::vector<C8> v = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
  std::vector<L8> lg = {1, 1, 0, 0};
  // Levels 1 and 2 trade places on the value stack and on the flag stack together, two elements
  // each.
  qvx::xdoswap(2, 2, v.data(), lg.data(), 2);
  EXPECT_EQ(v, (std::vector<C8>{{3, 3}, {4, 4}, {1, 1}, {2, 2}}));
  EXPECT_EQ(lg, (std::vector<L8>{0, 0, 1, 1}));
}

// A difference of 5e-9 counts as equal, so it satisfies <= and >= but neither < nor >. Equality
// looks at both parts, which is why 1+2i and 1+2.1i differ, while 1+2i < 1.5 holds on the real
// parts alone.
TEST(XdoLogic, ComparisonsUseTheToleranceAndOnlyRealPartsOrder) {
  struct Case {
    C8 a, b;
    const char* op;
    bool want;
  };
  const Case cases[] = {
      {{1, 0}, {1 + 5e-9, 0}, "=", true},  {{1, 0}, {1 + 5e-9, 0}, "<=", true},
      {{1, 0}, {1 + 5e-9, 0}, ">=", true}, {{1, 0}, {1 + 5e-9, 0}, "<", false},
      {{1, 0}, {1 + 5e-9, 0}, ">", false}, {{1, 0}, {1 + 5e-9, 0}, "#", false},
      {{1, 2}, {1, 2.1}, "=", false},      {{1, 2}, {1, 2.1}, "#", true},
      {{1, 2}, {1.5, 0}, "<", true},       {{2, 0}, {1, 0}, ">", true},
  };
  for (const Case& c : cases) {
    std::vector<C8> v = {c.a, c.b};
    // The flags start as 7, which reads as true, so a case that expects false fails unless the
    // comparison writes its result.
    std::vector<L8> lg = {7, 7};
    I8 sp = 2;
    ASSERT_TRUE(qvx::xdo_logic(word(c.op), sp, 2, v.data(), lg.data(), 1));
    EXPECT_EQ(sp, 1);
    EXPECT_EQ(lg[0] != 0, c.want) << c.a << " " << c.op << " " << c.b;
    EXPECT_EQ(v[0], c.a) << "the value stack keeps its level";
  }
}

// A comparison with a constant, of complex values or of a real or integer
// array read as a stretch or through a list, with its flags alone or joined
// to flags before them, flags what comparing the two levels (and AND or OR
// after it) would flag, at the tolerance's edges and for values of every kind.
TEST(XdoLogic, ComparisonsWithAConstantFlagAsTwoLevelsDo) {
  constexpr R8 INF = std::numeric_limits<R8>::infinity(), QNAN = std::numeric_limits<R8>::quiet_NaN();
  // The neighbours of 1 probe the tolerance from both sides, and NaN and the infinities probe
  // differences that are not finite. Pairing the 12 parts as real and imaginary gives 144
  // elements.
  const R8 parts[] = {1.0, 1 + 5e-9, 1 - 5e-9, 1 + 2e-8, 1 - 2e-8, 0.0, -0.0, 2.0, INF, -INF, QNAN, -1e300};
  std::vector<C8> a;
  for (R8 re : parts)
    for (R8 im : parts) a.emplace_back(re, im);
  const I8 n = static_cast<I8>(a.size());
  std::vector<R8> reals;
  std::vector<I8> integers, list;
  std::vector<L8> before;
  for (I8 i = 0; i < n; ++i) {
    // The integers cycle through -2 to 2, so the constant -2 meets equal elements. The list runs
    // backwards from n to 1, which makes a read that ignores it visible.
    reals.push_back(a[i].real()), integers.push_back(i % 5 - 2), list.push_back(n - i);
    // A flag before the join may be 0, 1 or 7, so the test also covers how a true flag other than
    // 1 is carried through AND and OR.
    before.push_back(i % 3 == 0 ? 0 : i % 3 == 1 ? 1 : 7);
  }
  const auto level_of = [&](auto array, bool listed) {
    std::vector<C8> v;
    // List entries are reflection numbers counted from 1, hence the -1. A real or integer array
    // becomes a level with imaginary parts of zero.
    for (I8 i = 0; i < n; ++i) v.emplace_back(static_cast<R8>(array[listed ? list[i] - 1 : i]), 0.0);
    return v;
  };
  struct Operand {
    qvx::XdoOperand operand;
    std::vector<C8> level;
  };
  // The same array appears as a stretch and through a list, next to the level it must act like. A
  // run of 1 starts at the first element, since the start of a stretch is also counted from 1.
  const Operand operands[] = {
      {{.values = a.data()}, a},
      {{.reals = reals.data(), .run = 1}, level_of(reals.data(), false)},
      {{.reals = reals.data(), .list = list.data()}, level_of(reals.data(), true)},
      {{.integers = integers.data(), .run = 1}, level_of(integers.data(), false)},
      {{.integers = integers.data(), .list = list.data()}, level_of(integers.data(), true)},
  };
  for (const char* w : {"<", "<=", ">", ">=", "=", "#"}) {
    qvx::XdoCompare c{};
    ASSERT_TRUE(qvx::xdo_compare_of(w, c));
    // The constant 1+i has an imaginary part that no real or integer array can match, so equality
    // with those operands must fail even where the real parts agree.
    for (const C8 constant : {C8(1.0, 0.0), C8(1.0, 1.0), C8(-2.0, 0.0)})
      for (const Operand& o : operands)
        for (const char* join : {"", "AND", "OR"}) {
          // The flags before at level 1, the operand at 2 and the constant at 3:
          // their comparison, joined to the flags before.
          std::vector<C8> v(static_cast<std::size_t>(n));
          v.insert(v.end(), o.level.begin(), o.level.end());
          v.resize(static_cast<std::size_t>(3 * n), constant);
          std::vector<L8> lg(before);
          lg.resize(static_cast<std::size_t>(3 * n));
          I8 sp = 3;
          // The comparison takes levels 2 and 3 and leaves its flags at level 2, which are the
          // elements n to 2n-1 copied below.
          qvx::xdo_logic(word(w), sp, 3, v.data(), lg.data(), n);
          std::vector<L8> want(lg.begin() + n, lg.begin() + 2 * n);
          if (*join != '\0') {
            // The join then combines level 2 with the earlier flags at level 1, so the expected
            // result moves to the first n flags.
            qvx::xdo_logic(word(join), sp, 3, v.data(), lg.data(), n);
            want.assign(lg.begin(), lg.begin() + n);
          }
          // Without a join the old flags must not matter, so they start as 9; with a join they are
          // an input and start as the same flags the stack had.
          std::vector<L8> flags = *join != '\0' ? before : std::vector<L8>(static_cast<std::size_t>(n), 9);
          const qvx::XdoJoin j = *join == '\0' ? qvx::XdoJoin::none : *join == 'A' ? qvx::XdoJoin::both : qvx::XdoJoin::either;
          qvx::xdo_compare_constant(c, j, o.operand, constant, flags.data(), n);
          EXPECT_EQ(flags, want) << w << " " << constant << " operand " << (&o - operands) << " " << join;
        }
  }
}

TEST(XdoLogic, TwoArgumentFunctionsAndExtremes) {
  // One element per level, so the number of values is both the stack depth and the starting
  // pointer. The result is read from the level the pointer ends at.
  const auto run = [](std::vector<C8> v, const std::string& w, I8 nargs) {
    std::vector<L8> lg(v.size());
    I8 sp = static_cast<I8>(v.size());
    EXPECT_TRUE(qvx::xdo_logic(word(w, nargs), sp, sp, v.data(), lg.data(), 1));
    // Several arguments collapse into one level: three arguments at pointer 3 end at 3 - 3 + 1 =
    // 1. A single argument leaves the pointer where it was.
    EXPECT_EQ(sp, nargs < 2 ? static_cast<I8>(v.size()) : static_cast<I8>(v.size()) - nargs + 1);
    return v[static_cast<std::size_t>(sp - 1)];
  };
  EXPECT_EQ(run({{3, 4}}, "MIN", 1), C8(3, 4)) << "one argument stays as it is";
  // The extremes are chosen by real part and the imaginary part is dropped: of 3+4i, -1+5i and 2
  // the smallest gives -1, not -1+5i.
  EXPECT_EQ(run({{3, 4}, {-1, 5}, {2, 0}}, "MIN", 3), C8(-1, 0));
  EXPECT_EQ(run({{3, 4}, {-1, 5}, {2, 0}}, "MAX", 3), C8(3, 0));
  // The arguments are an amplitude and a phase in degrees, so 2 at 90 degrees is 2i up to rounding
  // of the cosine.
  const C8 comb = run({{2, 0}, {90, 0}}, "COMBINE", 2);
  EXPECT_NEAR(comb.real(), 0.0, 1e-12);
  EXPECT_NEAR(comb.imag(), 2.0, 1e-12);
  // Just the real parts of the two arguments are used; the 9s must vanish.
  EXPECT_EQ(run({{3, 9}, {4, 9}}, "COMPLEX", 2), C8(3, 4));
  // The remainder takes the sign of the dividend: -7 = -2*3 - 1 gives -1, not 2.
  EXPECT_EQ(run({{-7, 0}, {3, 0}}, "MOD", 2), C8(-1, 0));
  EXPECT_TRUE(std::isnan(run({{1, 0}, {0, 0}}, "MOD", 2).real()));
}

TEST(XdoLogic, EmptyListsStillMoveTheStackPointer) {
  I8 sp = 0;
  // With no elements the null stack is never written, yet the two pushes raise the pointer to 2
  // and the AND lowers it to 1. Later items of a program rely on that count even when a block has
  // no reflections.
  qvx::xdolcon(sp, 2, nullptr, 0, true);
  qvx::xdolcon(sp, 2, nullptr, 0, false);
  qvx::xdoand(sp, 2, nullptr, 0);
  EXPECT_EQ(sp, 1);
  // A push beyond the stack moves the pointer but writes nothing.
  std::vector<L8> lg(2, 5);
  sp = 2;
  qvx::xdolcon(sp, 2, lg.data(), 1, true);
  EXPECT_EQ(sp, 3);
  EXPECT_EQ(lg, (std::vector<L8>{5, 5}));
}

TEST(XdoAttributes, RoutinesOnArrays) {
  const I8 h[3] = {0, 1, 0}, k[3] = {0, 0, 2}, l[3] = {0, 0, 0}, list[3] = {1, 2, 3};
  const R8 f[9] = {0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1};
  std::vector<C8> v(3);
  I8 sp = 0;
  // The reflections are 0 0 0, 1 0 0 and 0 2 0 with 0.1 on the diagonal of f. For the last, s^2 =
  // 0.2*0.2 = 0.04, so S is 0.2 and D is 5. The origin has no finite spacing and gets the fixed
  // value 5000000000.
  qvx::xdod(sp, 1, v.data(), 3, h, k, l, list, f);
  EXPECT_EQ(v[0].real(), 5000000000.0);
  EXPECT_DOUBLE_EQ(v[1].real(), 10.0);
  EXPECT_DOUBLE_EQ(v[2].real(), 5.0);
  sp = 0;
  qvx::xdos(sp, 1, v.data(), 3, h, k, l, list, f);
  EXPECT_EQ(v[0].real(), 0.0);
  EXPECT_DOUBLE_EQ(v[2].real(), 0.2);

  // Four operators, two with the identity rotation: the multiplicity halves.
  I8 ops[4][3][4] = {};
  for (int j = 0; j < 4; ++j)
    for (int r = 0; r < 3; ++r) ops[j][r][r] = j < 2 || r == 2 ? 1 : -1;
  // The second operator differs from the first by a translation and still counts as an identity
  // rotation, so multiplicities 8 and 4 become 4 and 2.
  ops[1][0][3] = 12;
  const I8 mult[3] = {8, 4, 0}, type[3] = {3, -2, 0};
  sp = 0;
  qvx::xdodimu(sp, 1, v.data(), 3, mult, list, 4, ops);
  EXPECT_EQ(v[0].real(), 4.0);
  EXPECT_EQ(v[1].real(), 2.0);

  // EPSILON: 2 NSYM / m for acentric Hermitian data, NSYM / m otherwise; a
  // multiplicity of 0 counts as 1.
  const auto eps = [&](bool hermitian) {
    I8 p = 0;
    qvx::xdodeps(p, 1, v.data(), 3, mult, type, hermitian, 4, list);
    return std::vector<R8>{v[0].real(), v[1].real(), v[2].real()};
  };
  // With four operators the acentric reflection gives 2*4/8 = 1 and the one of type -2 gives 4/4 =
  // 1. The third has type 0, which gets no factor of 2, and its multiplicity of 0 counts as 1,
  // giving 4.
  EXPECT_EQ(eps(true), (std::vector<R8>{1, 1, 4}));
  // The division is done in integers, so without the factor of 2 the first reflection gives 4/8 =
  // 0.
  EXPECT_EQ(eps(false), (std::vector<R8>{0, 1, 4}));

  // An index read as a stretch gives the values read through the list.
  const I8 index[7] = {5, -3, 0, I8{1} << 62, 7, -1, 2}, all[6] = {2, 3, 4, 5, 6, 7};
  std::vector<C8> through(6), stretch(6);
  sp = 0;
  qvx::xdo_push_index(sp, 1, through.data(), 6, index, all);
  sp = 0;
  // A null list with a start of 2 reads the elements numbered 2 to 7, the same six that the list
  // names.
  qvx::xdo_push_index(sp, 1, stretch.data(), 6, index, nullptr, 2);
  EXPECT_EQ(std::memcmp(through.data(), stretch.data(), sizeof(C8) * 6), 0);
  // The stretch starts at the second element, so its third value is the fourth index. A power of
  // two this large converts to a real without rounding, whereas a conversion by way of a narrower
  // integer would lose it.
  EXPECT_EQ(stretch[2], C8(static_cast<R8>(I8{1} << 62), 0.0));

  std::vector<L8> lg(3);
  sp = 0;
  qvx::xdodic(sp, 1, lg.data(), 3, type, -1, list);
  EXPECT_EQ(lg, (std::vector<L8>{0, 1, 0}));
  sp = 0;
  qvx::xdodic(sp, 1, lg.data(), 3, type, 1, list);
  EXPECT_EQ(lg, (std::vector<L8>{1, 0, 0})) << "a type code of 0 is neither";
}

// D and S take four reflections at a time; each is the value of its own s^2
// as s_squared sums it, bit for bit, the origin included.
TEST(XdoAttributes, SpacingsFourAtATimeAreThoseOfEachReflection) {
  std::vector<I8> h, k, l, list;
  // 1003 is 250 groups of four and a tail of three, so the code for the remainder is compared too.
  for (I8 i = 0; i < 1003; ++i) {
    h.push_back(i % 23 - 11), k.push_back(i % 17 - 8), l.push_back(i % 13);
    list.push_back(1003 - i);  // backwards: the values are read through the list
  }
  // The origin is reflection 501, which the backward list reaches at position 502, the third place
  // of a group of four. Its special value must therefore be set for one lane without touching the
  // neighbours.
  h[500] = k[500] = l[500] = 0;
  // Off-diagonal terms make s^2 depend on the order of summation in its last bits, which the exact
  // comparison below would show.
  const R8 f[9] = {0.031, 0.0, 0.0, 0.0071, 0.027, 0.0, -0.0043, 0.0019, 0.023};
  const I8 n = static_cast<I8>(list.size());
  std::vector<C8> d(static_cast<std::size_t>(n)), s(static_cast<std::size_t>(n));
  I8 sp = 0;
  qvx::xdod(sp, 1, d.data(), n, h.data(), k.data(), l.data(), list.data(), f);
  sp = 0;
  qvx::xdos(sp, 1, s.data(), n, h.data(), k.data(), l.data(), list.data(), f);
  // Mismatches are counted rather than checked one at a time, so a broken routine gives one
  // failure instead of up to 2006.
  I8 differ = 0;
  for (I8 i = 0; i < n; ++i) {
    const R8 s2 = qvx::s_squared(list[i], h.data(), k.data(), l.data(), f);
    differ += d[i] != C8(s2 < 1e-20 ? 5000000000.0 : 1.0 / std::sqrt(s2), 0.0);
    differ += s[i] != C8(std::sqrt(s2), 0.0);
  }
  EXPECT_EQ(differ, 0);
}

TEST_F(Xdo, FixedWordsHideObjectsAndStorageComesOnFirstAssignment) {
  xray(std::string(FOUR) + "DECLare NAME=H DOMAin=RECI TYPE=REAL END DECLare NAME=NEW DOMAin=RECI TYPE=INTE END\n"
       "DO (H = 99) (ALL) DO (W = H + 10*K) (ALL) DO (NEW = 5) (K = 2) END");
  // As the target of an assignment H names the declared object, which gets 99. Inside an
  // expression the same word is the Miller index, so W becomes 1 + 10*0 = 1 for the first
  // reflection and 0 + 10*2 = 20 for the second.
  EXPECT_EQ(value<R8>("H", 0), 99.0);
  EXPECT_EQ(value<R8>("W", 0), 1.0) << "H is the Miller index";
  EXPECT_EQ(value<R8>("W", 1), 20.0);
  EXPECT_EQ(value<I8>("NEW", 1), 5);
  // K = 2 selects one reflection; storage made on the first assignment is zeroed, so the others
  // read 0 and not leftover memory.
  for (I8 i : {0, 2, 3}) EXPECT_EQ(value<I8>("NEW", i), 0);
  EXPECT_EQ(qvx_test::symbol_value("SELECT"), 1.0);
}

TEST_F(Xdo, EvaluationErrorsLeaveZerosAtLevelOne) {
  // EMPTY is declared but gets no value, so it has no storage when the evaluator reaches it.
  xray(std::string(FOUR) + "DECLare NAME=EMPTY DOMAin=RECI TYPE=COMP END END");
  const I8 list[2] = {1, 2};
  struct Case {
    const char* text;
    const char* line;
  };
  // The second program's first item is renamed to a word that is no object.
  for (const Case& c : {Case{"AMPLITUDE(3 + EMPTY) * 2 > 1", " %XDOEVAL-ERR: reciprocal space object EMPTY undefined."},
                        Case{"AMPLITUDE(FOBS) + 1 > 0", " %XDOEVAL-ERR: Cannot interpret item NOSUCH"}}) {
    qvx::RpnProgram prog = xdo_compile(c.text);
    // The rename comes after compiling, so the unknown word is first met by the evaluator. The
    // first program does not begin with FOBS and stays as it is.
    if (prog.item[0].is("FOBS")) prog.item[0].rpn[0] = "NOSUCH";
    Stacks s(prog.depth, 2);
    // Nonzero values, true flags and a pointer of -3 make sure that the zeros and the pointer of 1
    // checked below come from the error path and not from the starting state.
    std::fill(s.v.begin(), s.v.end(), C8(9, 9));
    std::fill(s.lg.begin(), s.lg.end(), L8{1});
    I8 sp = -3;
    testing::internal::CaptureStdout();
    qvx::xdoeval(prog, sp, prog.depth, 2, s.v.data(), s.lg.data(), list);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(qvx_test::has_line(out, c.line)) << out;
    EXPECT_EQ(sp, 1);
    EXPECT_EQ(s.v[0], C8());
    EXPECT_EQ(s.lg[1], 0);
  }
  // A program of one constant and an empty program over no reflections.
  Stacks s(1, 0);
  // The constant still pushes its level with no elements to fill, ending at 1, while the empty
  // program ends at 0. Neither result depends on the 5 passed in.
  I8 sp = 5;
  qvx::xdoeval(xdo_compile("7"), sp, 1, 0, s.v.data(), s.lg.data(), list);
  EXPECT_EQ(sp, 1);
  qvx::xdoeval(qvx::RpnProgram(), sp, 1, 0, s.v.data(), s.lg.data(), list);
  EXPECT_EQ(sp, 0);
}

TEST_F(Xdo, AssignmentTargetsAndTheStoreArray) {
  xray(FOUR + std::string("END"));
  const I8 list[2] = {2, 4};
  std::vector<C8> v = {{2.7, 1}, {-2.7, 1}};
  // The list names reflections 2 and 4, which value reads at indices 1 and 3. Storing to an
  // integer object drops the fraction towards zero, so 2.7 gives 2 and -2.7 gives -2, and the
  // imaginary part is lost.
  qvx::xdoassn("NI", 1, 1, 2, v.data(), list);
  qvx::xdoassn("W", 1, 1, 2, v.data(), list);
  EXPECT_EQ(value<I8>("NI", 1), 2);
  EXPECT_EQ(value<I8>("NI", 3), -2);
  EXPECT_EQ(value<I8>("NI", 0), 0);
  EXPECT_EQ(value<R8>("W", 3), -2.7);
  // Reflections outside the list keep what they had.
  EXPECT_EQ(value<R8>("W", 0), 7.0);

  std::vector<C8> store(4);
  // The array is complex and indexed by reflection number, not by position in the list: the second
  // value lands at index 3 with its imaginary part intact.
  qvx::xdoassn("STORE", 1, 1, 2, v.data(), list, store.data());
  EXPECT_EQ(store[3], C8(-2.7, 1));
  qvx::xdoassn("STORE", 1, 1, 2, v.data(), list);  // no array: nothing happens
  testing::internal::CaptureStdout();
  qvx::xdoassn("NOSUCH", 1, 1, 2, v.data(), list);
  EXPECT_TRUE(qvx_test::has_line(testing::internal::GetCapturedStdout(), " %XDOASSN-ERR: Cannot interpret item NOSUCH"));

  // The item STORE reads the array, or zeros without one.
  qvx::RpnProgram prog = xdo_compile("1");
  // The program is compiled from a constant and its one item renamed, which gives a program that
  // pushes a single level read from the array.
  prog.item[0].rpn[0] = "STORE";
  Stacks s(1, 2);
  I8 sp = 0;
  qvx::xdoeval(prog, sp, 1, 2, s.v.data(), s.lg.data(), list, store.data());
  EXPECT_EQ(s.v[1], C8(-2.7, 1));
  qvx::xdoeval(prog, sp, 1, 2, s.v.data(), s.lg.data(), list);
  EXPECT_EQ(s.v[1], C8());
}

// A map target without MAPResolution has no unit (interactive: the run goes
// on), and a transform from that map then assigns nothing.
TEST_F(Xdo, TransformFromAMapWithoutAUnitAssignsNothing) {
  xray(std::string(FOUR) + "DECLare NAME=MAP1 DOMAin=REAL END DECLare NAME=FC DOMAin=RECI TYPE=COMP END END");
  qvx_test::feed("DO (MAP1 = 1) (ALL) DO (FC = FT(MAP1)) (ALL) END");
  // The flag must be set before the statements run, since the missing unit would otherwise end the
  // run, and it is cleared afterwards so that later tests do not inherit it.
  qvx::lcomnd.interactive = true;
  testing::internal::CaptureStdout();
  qvx::xray();
  const std::string out = testing::internal::GetCapturedStdout();
  qvx::lcomnd.interactive = false;
  EXPECT_NE(out.find("MAPResolution not specified."), std::string::npos) << out;
  // find_object counts from 1, and a heap entry of 0 means that the object has never received
  // storage.
  EXPECT_EQ(qvx::ixcryst.obj_heap[qvx::find_object("FC") - 1], 0) << "nothing assigned";
}

// 25000 reflections run in blocks of 10000; the result equals one evaluation
// over the whole list.
TEST_F(Xdo, BlocksGiveTheResultOfOneBlock) {
  // W starts at -1, which the expression below cannot produce: its MOD term is not negative and D
  // is positive. A reflection that still holds -1 was therefore not assigned.
  std::string text = "A=30 B=40 C=50 REFLection DECLare NAME=W DOMAin=RECI TYPE=REAL END\n";
  for (int h = 1; h <= 50; ++h)
    for (int k = 0; k < 50; ++k)
      for (int l = 0; l < 10; ++l)
        text += "INDE " + std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l) + " W -1\n";
  xray("NREFlection=25000 " + text + "END END");
  ASSERT_EQ(qvx::ixcryst.refl_count, 25000);
  const std::string expr = "MOD(H*7 + K*3 + L, 11) + D", sele = "K > 20 AND L # 3";
  xray("DO (W = " + expr + ") (" + sele + ") END");
  // 50 values of H, the 29 values of K from 21 to 49 and the 9 values of L other than 3 give
  // 13050. The count has to be summed over the blocks, not taken from the last one.
  EXPECT_EQ(qvx_test::symbol_value("SELECT"), 50.0 * 29 * 9);

  const I8 n = qvx::ixcryst.refl_count;
  std::vector<I8> list(static_cast<std::size_t>(n));
  I8 count = 0;
  qvx::xdomakd(list.data(), 1, n, count);
  const qvx::RpnProgram e = xdo_compile(expr), s = xdo_compile(sele);
  // These stacks hold all 25000 reflections at each level, so expression and selection are
  // evaluated here without any block boundary.
  Stacks es(e.depth, n), ss(s.depth, n);
  I8 sp = 0;
  qvx::xdoeval(e, sp, e.depth, n, es.v.data(), es.lg.data(), list.data());
  qvx::xdoeval(s, sp, s.depth, n, ss.v.data(), ss.lg.data(), list.data());
  I8 wrong = 0;
  // A selected reflection must equal the real part of the single evaluation exactly; the others
  // must still hold -1.
  for (I8 i = 0; i < n; ++i) wrong += value<R8>("W", i) != (ss.lg[i] ? es.v[i].real() : -1.0);
  EXPECT_EQ(wrong, 0);
}

// Runs of element-wise items go slice by slice; over values of every kind,
// and around the items that need the whole block, every program leaves the
// bits, the stack pointer and the reports of running item after item.
TEST_F(Xdo, FusedRunsGiveTheBitsOfItemAfterItem) {
  std::string text = "A=30 B=40 C=50 BINResolution 30 2 BINs=3 REFLection\n";
  for (const char* d : {"FOBS COMP", "FPART COMP", "V REAL", "NI INTE"}) {
    const std::string w(d);
    text += "DECLare NAME=" + w.substr(0, w.find(' ')) + " DOMAin=RECI TYPE=" + w.substr(w.find(' ') + 1) + " END\n";
  }
  for (int h = -5; h <= 5; ++h)
    for (int k = 0; k < 9; ++k)
      for (int l = 1; l <= 10; ++l)
        text += "INDE " + std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l) +
                " FOBS 1 0 FPART 1 0 V 1 NI 1\n";
  xray("NREFlection=990 " + text + "END END");
  const I8 n = qvx::ixcryst.refl_count;
  ASSERT_EQ(n, 990) << "3 slices of 256 and a tail that no lane width divides";
  // Ordinary values with zeros, signed zeros, NaN, infinities, subnormal and
  // huge parts between them.
  constexpr R8 INF = std::numeric_limits<R8>::infinity(), QNAN = std::numeric_limits<R8>::quiet_NaN();
  const R8 odd[] = {0.0, -0.0, QNAN, INF, -INF, 1e-310, 1e300, -1.0, 1.0};
  std::mt19937_64 g(11);
  std::uniform_real_distribution<R8> u(-20.0, 20.0);
  // The INDE lines above gave the objects their storage. The test values are then written straight
  // into it, since they include NaN and infinities.
  C8 *fobs = qvx::hp<C8>(qvx::ixcryst.obj_heap[qvx::find_object("FOBS") - 1]),
     *fpart = qvx::hp<C8>(qvx::ixcryst.obj_heap[qvx::find_object("FPART") - 1]);
  R8* v = qvx::hp<R8>(qvx::ixcryst.obj_heap[qvx::find_object("V") - 1]);
  I8* ni = qvx::hp<I8>(qvx::ixcryst.obj_heap[qvx::find_object("NI") - 1]);
  for (I8 i = 0; i < n; ++i) {
    // One element in so many takes the next odd value in turn and the rest are random: with a step
    // of 13, element 26 gets odd[2], a NaN. Different steps for the parts let the odd values meet
    // in many combinations.
    const auto pick = [&](int every) { return i % every == 0 ? odd[(i / every) % 9] : u(g); };
    fobs[i] = C8(pick(13), pick(17));
    // A seventh of FPART is zero in both parts, so FOBS/FPART also divides by a complex zero.
    fpart[i] = C8(i % 7 == 0 ? 0.0 : u(g), i % 7 == 0 ? 0.0 : pick(19));
    // Division by 10 brings the ordinary values to between -2 and 2, so ACOS(V) sees arguments
    // inside and outside its domain.
    v[i] = i % 11 == 0 ? 0.0 : pick(23) / 10.0;
    ni[i] = i % 29 == 0 ? 0 : static_cast<I8>(u(g));
  }
  std::vector<I8> list(static_cast<std::size_t>(n));
  I8 count = 0;
  qvx::xdomakd(list.data(), 1, n, count);
  const char* programs[] = {
      "AMPLITUDE(FOBS)*EXP(-0.5*S*S)",
      "FOBS*FPART - 2*FPART + FOBS*FOBS",
      "FOBS/(FPART + V) + FOBS/FPART",
      "LOG(AMPLITUDE(FPART)) + LOG10(V) + LOG(FOBS)",
      "ASIN(REAL(FOBS)/10) + ACOS(V)",
      "AMPLITUDE(FOBS)^2 + FOBS^0.5 + V^V",
      "COMBINE(AMPLITUDE(FOBS), PHASE(FPART)) + COMPLEX(REAL(FOBS), IMAG(FPART))",
      "MAX(AMPLITUDE(FOBS), AMPLITUDE(FPART), V) - MIN(H, K, L) + MOD(H, 3)",
      "D + S + MULT + EPSILON + TYPE + NI*2 + V/NI",
      "SIN(PHASE(FOBS))*COS(V) + TAN(PHASE(FPART)/4) + ATAN(V) + SQRT(FOBS) + EXP(FPART/10)",
      "SIGN(REAL(FOBS)) + STEP(V) + INT(V*3.7) + CONJUGATE(FOBS) + IMAG(FOBS) - FOBS",
      "FOBS + SAVE(AMPLITUDE(FOBS))*2",
      "INTEGRATE[_X, 0, 1, 0.25](_X*AMPLITUDE(FOBS) + 1)",
      "RANDOM() + AMPLITUDE(FOBS)*GAUSS(V)",
      "(AMPLITUDE(FPART) < 15) OR (L < 4)",
      "0 < H < 3",
      "0 < SAVE(AMPLITUDE(FOBS)) < 12",
      "NOT CENTRIC AND ACENTRIC OR FALSE",
      "(V = 1) AND (H >= K) AND (K <= 3) AND (FOBS # FPART)",
  };
  const auto run = [&](const qvx::RpnProgram& prog, bool fused, Stacks& s, I8& sp) {
    qvx::xdo_fuse_runs(fused);
    // Both runs must start from the same seed, or RANDOM and GAUSS would draw different numbers
    // and the comparison would mean nothing.
    qvx::ccseed.seed = 12345.0;
    testing::internal::CaptureStdout();
    qvx::xdoeval(prog, sp, prog.depth, n, s.v.data(), s.lg.data(), list.data());
    // The switch is global, so fusing is turned on again before the output is returned.
    qvx::xdo_fuse_runs(true);
    return testing::internal::GetCapturedStdout();
  };
  for (const char* p : programs) {
    const qvx::RpnProgram prog = xdo_compile(p);
    Stacks fused(prog.depth, n), plain(prog.depth, n);
    I8 sp_fused = 0, sp_plain = 0;
    const std::string out_fused = run(prog, true, fused, sp_fused), out_plain = run(prog, false, plain, sp_plain);
    EXPECT_EQ(out_fused, out_plain) << p;
    ASSERT_EQ(sp_fused, 1) << p;
    ASSERT_EQ(sp_plain, 1) << p;
    // A logical program leaves its result in the flags, so its value stack is not compared; a
    // length of 0 makes memcmp report equality for the stack that does not count.
    const bool logical = prog.type == "LO";
    // Comparing bytes treats equal NaNs as equal and tells -0.0 from 0.0, neither of which ==
    // would do.
    EXPECT_EQ(std::memcmp(fused.v.data(), plain.v.data(), logical ? 0 : sizeof(C8) * n), 0) << p;
    EXPECT_EQ(std::memcmp(fused.lg.data(), plain.lg.data(), logical ? sizeof(L8) * n : 0), 0) << p;
  }
}

// A DO statement whose programs fuse runs in one pass per block; over values
// of every kind in three blocks, into targets of every type that take their
// storage from the first block or hold it already, it stores the bits and
// prints the reports and count of the item-after-item path, for every form
// of copy, operation and selection that the pass treats on its own.
TEST_F(Xdo, StatementsInOnePassGiveTheBitsOfItemAfterItem) {
  std::string text = "A=30 B=40 C=50 REFLection\n";
  for (const char* d : {"FOBS COMP", "FPART COMP", "V REAL", "NI INTE"}) {
    const std::string w(d);
    text += "DECLare NAME=" + w.substr(0, w.find(' ')) + " DOMAin=RECI TYPE=" + w.substr(w.find(' ') + 1) + " END\n";
  }
  for (int h = 0; h <= 20; ++h)
    for (int k = 0; k < 25; ++k)
      for (int l = 1; l <= 39; ++l)
        text += "INDE " + std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l) +
                " FOBS 1 0 FPART 1 0 V 1 NI 1\n";
  xray("NREFlection=20475 " + text + "END END");
  const I8 n = qvx::ixcryst.refl_count;
  ASSERT_EQ(n, 20475) << "two blocks of 10000 and an odd one";
  // Zeros of both signs, NaN of both signs (so that a sum shows which operand
  // it took first), infinities, subnormal, huge and whole parts among
  // ordinary ones.
  constexpr R8 INF = std::numeric_limits<R8>::infinity(), QNAN = std::numeric_limits<R8>::quiet_NaN();
  const R8 odd[] = {0.0, -0.0, QNAN, -QNAN, INF, -INF, 1e-310, 1e300, -3.0, 1.0, 2.0};
  std::mt19937_64 g(17);
  std::uniform_real_distribution<R8> u(-20.0, 20.0);
  const auto object = [](const char* name) { return qvx::ixcryst.obj_heap[qvx::find_object(name) - 1]; };
  C8 *fobs = qvx::hp<C8>(object("FOBS")), *fpart = qvx::hp<C8>(object("FPART"));
  R8* v = qvx::hp<R8>(object("V"));
  I8* ni = qvx::hp<I8>(object("NI"));
  for (I8 i = 0; i < n; ++i) {
    const auto pick = [&](int every) { return i % every == 0 ? odd[(i / every) % 11] : u(g); };
    fobs[i] = C8(pick(13), pick(17));
    fpart[i] = C8(i % 7 == 0 ? 0.0 : pick(11), i % 7 == 0 ? 0.0 : pick(19));
    v[i] = i % 31 == 0 ? 0.0 : pick(23);
    // One element in 37 is scaled to as much as 2e18. That still fits the integer type but lies
    // beyond 2^53, where conversion to a real rounds, so both paths have to round alike.
    ni[i] = i % 29 == 0 ? 0 : static_cast<I8>(u(g) * (i % 37 == 0 ? 1e17 : 1.0));
  }
  struct Case {
    const char* type;
    const char* expr;
  };
  const Case cases[] = {
      {"COMP", "FOBS"},          {"REAL", "V"},           {"INTE", "NI"},          {"REAL", "NI"},
      {"COMP", "V"},             {"INTE", "V*3.7"},       {"REAL", "7"},           {"COMP", "FOBS + FPART"},
      {"COMP", "FOBS - 2*FPART"}, {"COMP", "FOBS*FPART"}, {"REAL", "REAL(FOBS + FPART)"},
      {"COMP", "CONJUGATE(FOBS)"}, {"COMP", "-FOBS + FOBS"}, {"REAL", "IMAG(FOBS)"}, {"REAL", "AMPLITUDE(FOBS)"},
      {"REAL", "H + K + L"},     {"INTE", "H - K*NI"},    {"COMP", "FOBS*V + NI"}, {"REAL", "V*V - NI"},
      {"REAL", "MOD(H, 3) + MOD(V, NI)"}, {"COMP", "FOBS/FPART"}, {"REAL", "LOG(V) + 1/(S*S)"},
      {"COMP", "T*FPART + FOBS"},
  };
  const char* selections[] = {
      "ALL", "(L > 20) AND (H < 3)", "0 < H < 3", "V > 1", "NI <= 2", "(V # 1) OR (K = 2)", "FOBS = FPART",
      "NOT (AMPLITUDE(FOBS) > 1) OR FALSE", "1/V > 0", "(NI > 0) AND (L < 10) AND (V < 0)", "FALSE", "CENTRIC",
      "H < 3 <= K",
  };
  // The target's values, the output and $SELECT of one statement.
  const auto run = [&](const Case& c, const char* sele, bool stored, bool fused) {
    // T is declared anew for each run. With stored set it holds 3 everywhere beforehand, so a
    // wrongly written reflection shows up; otherwise the statement under test has to create the
    // storage itself.
    xray("DECLare NAME=T DOMAin=RECI TYPE=" + std::string(c.type) + " END" + (stored ? " DO (T = 3) (ALL)" : "") +
         " END");
    // Just the statement under test runs with the chosen setting; the declaration and the first
    // assignment above use fused runs in both cases.
    qvx::xdo_fuse_runs(fused);
    const std::string out = xray("DO (T = " + std::string(c.expr) + ") (" + sele + ") END");
    qvx::xdo_fuse_runs(true);
    // The pointer is 0 if the statement stored nothing. The bytes then stay empty, so a path that
    // creates storage while the other does not is also found.
    const I8 p = object("T");
    std::string bytes;
    // A complex element takes 16 bytes, a real or an integer 8.
    if (p != 0) bytes.assign(qvx::hp<char>(p), static_cast<std::size_t>(n * (c.type[0] == 'C' ? 16 : 8)));
    const std::string select = std::to_string(qvx_test::symbol_value("SELECT"));
    // Removing T lets the next run declare it with another type and without storage.
    xray("UNDEclare DOMAin=RECI NAME=T END END");
    return std::make_pair(bytes + select, out);
  };
  for (const Case& c : cases)
    for (const char* sele : selections)
      for (const bool stored : {false, true}) {
        const auto fused = run(c, sele, stored, true), plain = run(c, sele, stored, false);
        // The strings are compared outside the macro so that a failure does not print as much as
        // 327600 raw bytes for a complex target.
        EXPECT_TRUE(fused.first == plain.first) << c.expr << " (" << sele << ") stored " << stored;
        EXPECT_EQ(fused.second, plain.second) << c.expr << " (" << sele << ") stored " << stored;
      }
}

TEST_F(Xdo, SelectionReadsAnOptionalEqualsAndClearsAfterErrors) {
  xray(FOUR + std::string("END"));
  // The flags start as 7, so the first selection has to write a 1 for each reflection rather than
  // leave what it finds.
  std::vector<I8> flags(4, 7);
  const auto select = [&](const std::string& text) {
    qvx_test::feed(text + "\n");
    testing::internal::CaptureStdout();
    qvx::xfsele(flags.data());
    return testing::internal::GetCapturedStdout();
  };
  select("=(all)");
  EXPECT_EQ(flags, (std::vector<I8>{1, 1, 1, 1}));
  // The first reflection fails both conditions, with amplitude 10 and h = 1; the other three have
  // h = 0 and amplitudes from 20. The lower-case words also show that case does not matter.
  select("(amplitude(fobs) > 15 and h = 0)");
  EXPECT_EQ(flags, (std::vector<I8>{0, 1, 1, 1}));
  EXPECT_EQ(qvx_test::symbol_value("SELECT"), 3.0);
  // The three texts fail in different ways: a complex value in place of a logical one, a missing
  // opening parenthesis and parentheses that do not match. The first finds flags left set by the
  // selection above, so the zeros show that an error clears them.
  for (const char* bad : {"=(FOBS)", "= H > 0)", "(H > 0 ("}) {
    const std::string out = select(bad);
    EXPECT_NE(out.find("-ERR: "), std::string::npos) << bad;
    EXPECT_EQ(flags, (std::vector<I8>{0, 0, 0, 0})) << bad;
    EXPECT_TRUE(qvx_test::has_line(out, " Total of         0 structure factor elements were selected.")) << out;
    EXPECT_EQ(qvx_test::symbol_value("SELECT"), 0.0);
  }
  EXPECT_TRUE(qvx_test::has_line(select("=(FOBS)"),
                                 " %SELEction-ERR: Data type mismatch.  Selection must be a logical expression.:"));
}

}  // namespace

// A row installed as a higher folder installs its table: the recogniser reads
// its name and arguments, the type checker its rule, the whole-set test its
// flag, and the evaluator runs its computation with the block's reflection
// numbers. Installing the table again adds nothing.
void scaled_by_number(const qvx::RpnItem&, I8& sp, I8 depth, C8* v, I8 n, const qvx::XdoReflContext& ctx) {
  // A level outside the stack is left alone, in the same way that a push beyond the stack writes
  // nothing.
  if (sp < 1 || sp > depth) return;
  // The list holds reflection numbers counted from 1 over the whole set, so the factor does not
  // start again at 1 in a later block.
  for (I8 i = 0; i < n; ++i) v[(sp - 1) * n + i] *= static_cast<R8>(ctx.list[i]);
}
// The table needs static storage: do_function hands back the address of this very row, so the
// installed function refers to the array and not to a copy.
constexpr qvx::DoFunction INSTALLED[] = {
    {"BY_NUMBER", "BY_NUMBER", 1, qvx::XdoBracket::none, true, 0, {"R", 'R', qvx::DoDomain::recip},
     qvx::DoSpace::reflections, nullptr, scaled_by_number, true},
};

TEST_F(Xdo, AnInstalledRowIsAFunctionOfTheLanguage) {
  qvx::install_do_functions(INSTALLED);
  qvx::install_do_functions(INSTALLED);
  EXPECT_EQ(qvx::do_function("BY_NUMBER"), &INSTALLED[0]);
  xray(std::string(FOUR) + "DO (W = BY_NUMBER(W + 1)) (ALL) END");
  // W is 7 in all four reflections, so the argument is 8 and the results are 8, 16, 24 and 32.
  for (I8 i = 0; i < 4; ++i) EXPECT_EQ(value<R8>("W", i), 8.0 * static_cast<R8>(i + 1)) << i;
  EXPECT_TRUE(qvx::xdospcl(xdo_compile("BY_NUMBER(W) > 1")));
  // The first statement passes two arguments to a function of one, and the second passes a complex
  // object where the row's rule asks for a real one. The reader goes on after the first error, so
  // both reports appear in one output.
  const std::string out = xray("DO (W = BY_NUMBER(W, W)) (ALL) DO (W = BY_NUMBER(FOBS)) (ALL) END");
  EXPECT_TRUE(qvx_test::has_line(out, " %DO-ERR: incorrect number of arguments for function BY_NUMBER:")) << out;
  EXPECT_TRUE(qvx_test::has_line(out, " %XDOTYPE-ERR: Variable/type mismatch:")) << out;
  EXPECT_EQ(value<R8>("W", 1), 16.0) << "neither faulty DO changed W";
}
