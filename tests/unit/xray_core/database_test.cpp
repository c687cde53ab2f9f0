// The crystal database after start-up, what its reset sets and leaves, the
// default target programs item by item, and the view through which the
// structure code reads the cell and the operators.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/symbols.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/images.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/defaults.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R8;

// Looks a symbol up by its name without the dollar sign and returns its numeric value. An unknown
// name is reported as a failure but does not stop the test; the type and the complex value are
// ignored.
R8 symbol(const std::string& name) {
  std::string word = "$" + name;
  bool found = false;
  char type[2];
  R8 r = 0.0;
  C8 c;
  qvx::wdsub(word, found, type, r, c);
  EXPECT_TRUE(found) << name;
  return r;
}

// Depends on the records as start-up leaves them. The reset test further down overwrites them with
// patterns that xreres does not fully remove, so this test and the one for the default programs
// have to run before it.
TEST(CrystalDatabase, StartsEmptyInP1WithTheDefaults) {
  EXPECT_EQ(qvx::ixcryst.obj_count, 0);
  EXPECT_EQ(qvx::ixcryst.map_count, 0);
  EXPECT_EQ(qvx::ixcryst.refl_capacity, 0);
  EXPECT_EQ(qvx::ixcryst.sym_count, 1);
  // The first three columns are the rotation and the fourth is the translation, so the identity
  // has ones only where row and column agree.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(qvx::ixcryst.sym_op[0][r][c], r == c ? 1 : 0) << r << c;
  const R8 cell[9] = {1, 1, 1, 90, 90, 90, 1, 1, 1};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(qvx::dxcryst.cell[k], cell[k], 1e-12) << k;
  for (int k = 0; k < 9; ++k) {
    // In a 3 x 3 matrix stored as nine values, the indices 0, 4 and 8 are the diagonal.
    EXPECT_NEAR(qvx::dxcryst.xrtr[k], k % 4 == 0 ? 1.0 : 0.0, 1e-12) << k;
    EXPECT_NEAR(qvx::dxcryst.xrintr[k], k % 4 == 0 ? 1.0 : 0.0, 1e-12) << k;
  }
  EXPECT_NEAR(qvx::dxcryst.cell_volume, 1.0, 1e-12);
  EXPECT_EQ(qvx::ixcryst.bin_count, 8);
  EXPECT_EQ(qvx::ixcryst.bin_mode, 1);
  // The same settings are also published as symbols, which must agree with the fields checked
  // above.
  EXPECT_EQ(symbol("BIN_NUMBER"), 8.0);
  EXPECT_NEAR(symbol("VOLUME"), 1.0, 1e-12);
  EXPECT_EQ(symbol("SYMMETRY"), 1.0);
  EXPECT_EQ(qvx::dxtarg.tolerance, 0.5);
  EXPECT_EQ(qvx::dxtarg.wa, 1.0);
  EXPECT_TRUE(qvx::lxcryst.method_fft && qvx::lxcryst.lookup && qvx::lxcryst.hermitian);
  EXPECT_TRUE(qvx::lxcryst.asu_stale && qvx::lxcryst.needs_reduction);
  EXPECT_FALSE(qvx::lxcryst.binres_set || qvx::lxcryst.unexpand_possible || qvx::lxcryst.expanded);
  EXPECT_TRUE(qvx::lxtarg.atoms_changed && qvx::lxtarg.recompute && qvx::lxtarg.tsel_stale);
  EXPECT_FALSE(qvx::lxtarg.asel_changed || qvx::lxtarg.test_set_present);
  EXPECT_EQ(qvx::ixtarg.tselect_count, 0);
  EXPECT_EQ(qvx::ixtarg.cvselect_count, 0);
  EXPECT_EQ(qvx::ixcryst.asu_count, 0);
  EXPECT_TRUE(qvx::cxcryst.obj_name[0].is("") && qvx::sxtarg.asso_name[8].is(""));
  // untouched by the reset, blank from the start
  EXPECT_EQ(qvx::ixtarg.dtarget_count[1], 0);
  // The very last word of the table, so the whole of it is expected to be blank and not only its
  // beginning.
  EXPECT_TRUE(qvx::sxtarg.dtarget_word[8][799][3].is(""));
}

// The expected content of one program step. Items without constants leave c0 and c1 at zero, and
// the comparison then requires zeros in the program too.
struct Item {
  const char* word;
  const char* type;
  I8 args;
  // The stack position that holds the result of the step. In the target program FCALC goes to 2
  // and FPART to 3, + combines them at 2, CONS goes to 3, and RESI takes its three arguments and
  // leaves its result at 1.
  I8 level;
  C8 c0 = {}, c1 = {};
};

// Compares a stored program with the list, step by step. The fatal assertion on the count ends
// only this helper, not the calling test, and keeps the loop from reading steps that were never
// written.
void expect_program(const qvx::ProgramSlot& s, std::initializer_list<Item> items, const char* what) {
  ASSERT_EQ(*s.count, static_cast<I8>(items.size())) << what;
  // The highest level that any of the three default programs reaches.
  EXPECT_EQ(*s.depth, 3) << what;
  std::size_t i = 0;
  for (const Item& it : items) {
    SCOPED_TRACE(std::string(what) + " item " + std::to_string(i + 1));
    EXPECT_EQ(s.word[i][0].trimmed(), it.word);
    EXPECT_EQ(s.length[i][0], static_cast<I8>(std::strlen(it.word)));
    // A step has room for four words, but the default programs use the first alone; the rest must
    // be blank with length zero.
    for (int k = 1; k < 4; ++k) {
      EXPECT_TRUE(s.word[i][k].is(""));
      EXPECT_EQ(s.length[i][k], 0);
    }
    EXPECT_EQ(s.type[i].view(), it.type);
    EXPECT_EQ(s.domain[i].view(), "SF");
    EXPECT_EQ(s.args[i], it.args);
    EXPECT_EQ(s.level[i], it.level);
    EXPECT_EQ(s.cons[i][0], it.c0);
    EXPECT_EQ(s.cons[i][1], it.c1);
    // Only the first two of the four constants can differ from zero here.
    EXPECT_EQ(s.cons[i][2], C8());
    EXPECT_EQ(s.cons[i][3], C8());
    ++i;
  }
}

TEST(CrystalDatabase, DefaultTargetProgramsItemByItem) {
  const C8 one(1.0, 0.0), minus(-1.0, 0.0);
  expect_program(qvx::target_program(),
                 {{"FOBS", "DC", 0, 1}, {"AMPLITUDE", "DP", 1, 1}, {"FCALC", "DC", 0, 2}, {"FPART", "DC", 0, 3},
                  {"+", "DC", 0, 2}, {"CONS", "DP", 0, 3, one}, {"RESI", "DP", 3, 1}},
                 "TARGet");
  // Derivative programs are numbered from one, while the arrays in the record start at zero;
  // number 1 is therefore element 0. It differs from the target program only in its last step.
  expect_program(qvx::dtarget_program(1),
                 {{"FOBS", "DC", 0, 1}, {"AMPLITUDE", "DP", 1, 1}, {"FCALC", "DC", 0, 2}, {"FPART", "DC", 0, 3},
                  {"+", "DC", 0, 2}, {"CONS", "DP", 0, 3, one}, {"DRESI", "DP", 3, 1}},
                 "DTARget 1");
  // Works on the structure factors without taking the amplitude first, so its function has two
  // arguments and the program has five steps.
  expect_program(qvx::monitor_program(),
                 {{"FOBS", "DC", 0, 1}, {"FCALC", "DC", 0, 2}, {"FPART", "DC", 0, 3}, {"+", "DC", 0, 2},
                  {"RVALUE", "DP", 2, 1, minus, minus}},
                 "MONItor");
}

// Every record filled with a pattern; the reset must set the fields of its
// steps and leave every other field as it found it.
TEST(CrystalDatabase, ResetSetsItsFieldsAndLeavesTheOthers) {
  // Each numeric record gets its own byte, so an untouched field can be recognised by its value.
  // No pattern is zero or one, which are the values most of the reset steps write.
  std::memset(static_cast<void*>(&qvx::ixcryst), 0x11, sizeof qvx::ixcryst);
  std::memset(static_cast<void*>(&qvx::dxcryst), 0x22, sizeof qvx::dxcryst);
  std::memset(static_cast<void*>(&qvx::lxcryst), 0x33, sizeof qvx::lxcryst);
  std::memset(static_cast<void*>(&qvx::ixtarg), 0x44, sizeof qvx::ixtarg);
  std::memset(static_cast<void*>(&qvx::dxtarg), 0x55, sizeof qvx::dxtarg);
  std::memset(static_cast<void*>(&qvx::lxtarg), 0x66, sizeof qvx::lxtarg);
  std::memset(static_cast<void*>(&qvx::cxcryst), 'Q', sizeof qvx::cxcryst);
  std::memset(static_cast<void*>(&qvx::sxtarg), 'Q', sizeof qvx::sxtarg);
  // The same bytes read as an integer and as a real, to serve as expected values for fields that
  // must survive.
  I8 ip;
  R8 rp;
  std::memset(&ip, 0x11, 8);
  std::memset(&rp, 0x22, 8);
  const I8 it = [] { I8 v; std::memset(&v, 0x44, 8); return v; }();
  const R8 rt = [] { R8 v; std::memset(&v, 0x55, 8); return v; }();
  const I8 lt = [] { I8 v; std::memset(&v, 0x66, 8); return v; }();
  // A value unlike the default, so that 500000 after the reset proves the FFT settings were
  // written again.
  qvx::ioxfft.memory = 7;

  qvx::xreres();

  // set by the steps
  EXPECT_EQ(qvx::ixcryst.obj_count, 0);
  // The last element of an array is checked in several places, because a loop that stopped early
  // would leave the pattern there.
  EXPECT_EQ(qvx::ixcryst.obj_heap[299], 0);
  EXPECT_EQ(qvx::ixcryst.obj_group[299], 0);
  EXPECT_EQ(qvx::cxcryst.obj_group_order[299], 0);
  EXPECT_TRUE(qvx::cxcryst.obj_name[299].is("") && qvx::cxcryst.obj_type[0].is("") &&
              qvx::cxcryst.obj_group_type[7].is("") && qvx::cxcryst.map_name[99].is(""));
  EXPECT_EQ(qvx::ixcryst.map_real_heap[99], 0);
  EXPECT_EQ(qvx::ixcryst.map_imag_heap[0], 0);
  EXPECT_EQ(qvx::ixcryst.map_count, 0);
  EXPECT_EQ(qvx::ixcryst.refl_capacity, 0);
  EXPECT_EQ(qvx::ixcryst.refl_count, 0);
  // These fields held patterns and not real heap handles, so the test works only while the reset
  // sets them to zero without trying to free anything.
  for (I8 p : {qvx::ixcryst.refl_h_heap, qvx::ixcryst.refl_k_heap, qvx::ixcryst.refl_l_heap,
               qvx::ixcryst.refl_mult_heap, qvx::ixcryst.refl_centric_heap, qvx::ixtarg.tsel_flag_heap,
               qvx::ixtarg.asel_heap, qvx::ixtarg.asso_heap[8], qvx::ixtarg.scat_atom_heap,
               qvx::ixtarg.scat_class_heap, qvx::ixtarg.grad_x, qvx::ixtarg.grad_q, qvx::ixtarg.ref_z,
               qvx::ixcryst.asu_index_heap})
    EXPECT_EQ(p, 0);
  EXPECT_EQ(qvx::ixcryst.brick_points, 0);
  EXPECT_EQ(qvx::ixcryst.asu_points, 0);
  EXPECT_EQ(qvx::ixtarg.asso_count, 0);
  EXPECT_EQ(qvx::ixtarg.scat_class_count, 0);
  EXPECT_EQ(qvx::ixtarg.scat_atom_count, 0);
  EXPECT_EQ(qvx::ixcryst.sym_count, 1);
  EXPECT_EQ(qvx::ixcryst.sym_op[0][1][1], 1);
  EXPECT_EQ(qvx::ixcryst.sym_op[0][1][3], 0);
  EXPECT_EQ(qvx::ixcryst.sym_inverse_rot[0][2][2], 1);
  EXPECT_EQ(qvx::ixcryst.sym_inverse_rot[0][2][1], 0);
  EXPECT_EQ(qvx::ixcryst.bin_count, 8);
  EXPECT_NEAR(qvx::dxcryst.cell_volume, 1.0, 1e-12);
  EXPECT_EQ(qvx::dxcryst.map_resolution, 0.0);
  EXPECT_EQ(qvx::dxcryst.binres_high, 0.0);
  // Compared with exactly 1, since the pattern is nonzero as well and would pass a plain truth
  // test.
  EXPECT_EQ(qvx::lxcryst.hermitian, 1);
  EXPECT_EQ(qvx::lxcryst.expanded, 0);
  EXPECT_EQ(qvx::lxtarg.asel_changed, 0);
  EXPECT_EQ(qvx::lxtarg.atoms_changed, 1);
  EXPECT_EQ(qvx::ixtarg.tselect_count, 0);
  // The five steps of the default monitor program.
  EXPECT_EQ(qvx::ixtarg.monitor_count, 5);
  EXPECT_EQ(qvx::ioxfft.memory, 500000) << "FFT defaults";

  // left as they were
  EXPECT_EQ(qvx::ixcryst.NA, ip);
  EXPECT_EQ(qvx::ixcryst.sublattice[2], ip);
  EXPECT_EQ(qvx::ixcryst.brick_high[2], ip);
  EXPECT_EQ(qvx::ixcryst.sym_product[5][7], ip);
  EXPECT_EQ(qvx::ixcryst.sym_inverse[3], ip);
  // Only the count limits the operators in use, so old entries above it may remain.
  EXPECT_EQ(qvx::ixcryst.sym_op[1][0][0], ip) << "operators beyond the first stay";
  EXPECT_EQ(qvx::ixcryst.saved_sym_count, ip);
  // Reals are compared byte by byte, which shows that the field was not touched at all and not
  // merely that its value is close.
  EXPECT_EQ(std::memcmp(&qvx::dxcryst.bin_shell[500], &rp, 8), 0);
  EXPECT_EQ(qvx::ixtarg.atom_count, it);
  // Only the first derivative program gets a default; element 1 and those after it keep their
  // content.
  EXPECT_EQ(qvx::ixtarg.dtarget_count[1], it);
  EXPECT_EQ(qvx::ixtarg.dtarget_args[8][0], it);
  EXPECT_EQ(std::memcmp(&qvx::dxtarg.target_value, &rt, 8), 0);
  EXPECT_EQ(std::memcmp(&qvx::dxtarg.scat_a[399][3], &rt, 8), 0);
  EXPECT_EQ(std::memcmp(&qvx::dxtarg.scat_fdp[0], &rt, 8), 0);
  EXPECT_EQ(std::memcmp(&qvx::dxtarg.dtarget_const[1][0][0], &rt, 8), 0);
  EXPECT_EQ(qvx::lxtarg.test_set_present, lt);
  EXPECT_EQ(qvx::sxtarg.dtarget_word[1][0][0].view(), std::string(20, 'Q'));
  EXPECT_EQ(qvx::sxtarg.tselect_word[0][0].view(), std::string(20, 'Q')) << "only the count is cleared";
  // xtarmoin writes its items only
  EXPECT_EQ(qvx::sxtarg.target_word[7][0].view(), std::string(20, 'Q'));
  // The default target program has seven steps, elements 0 to 6, so element 7 is the first that
  // must keep its pattern.
  EXPECT_EQ(qvx::ixtarg.target_level[7], it);
}

// Cell and operators in the database are what the symmetry images see.
TEST(CrystalDatabase, StructureCodeSeesTheDatabaseCellAndOperators) {
  // Only the lengths and angles are given; the remaining three elements start at zero.
  R8 cell[9] = {10, 20, 30, 90, 90, 90};
  // The matrices and the volume go straight into the database, replacing whatever an earlier test
  // left there.
  ASSERT_TRUE(qvx::xrfrac_calc(cell, qvx::dxcryst.xrtr, qvx::dxcryst.xrintr, qvx::dxcryst.cell_volume));
  // operator 2: (-X, Y+1/2, -Z)
  const I8 op[3][4] = {{-1, 0, 0, 0}, {0, 1, 0, 12}, {0, 0, -1, 0}};
  // Element 1 is operator number 2. It has to be filled before the count is raised, because the
  // count makes it visible to the structure code.
  std::memcpy(qvx::ixcryst.sym_op[1], op, sizeof op);
  qvx::ixcryst.sym_count = 2;
  EXPECT_EQ(qvx::xtal_nsym(), 2);
  const R8 x[1] = {1}, y[1] = {2}, z[1] = {3};
  R8 fx[1], fy[1], fz[1];
  // Takes Cartesian coordinates and returns fractional ones: (1, 2, 3) in a 10 x 20 x 30 cell is
  // (0.1, 0.1, 0.1), and the operator turns it into (-0.1, 0.6, -0.1), where 12 / 24 is the half
  // translation.
  qvx::xpsymo(1, x, y, z, 2, fx, fy, fz);
  EXPECT_NEAR(fx[0], -0.1, 1e-12);
  EXPECT_NEAR(fy[0], 0.1 + 0.5, 1e-12);
  EXPECT_NEAR(fz[0], -0.1, 1e-12);
  R8 r[9];
  // All cell angles are 90 degrees, so the rotation has the same diagonal in Cartesian axes as in
  // fractional ones.
  qvx::xtal_cartesian_rotation(2, r);
  EXPECT_NEAR(r[0], -1.0, 1e-12);
  EXPECT_NEAR(r[4], 1.0, 1e-12);
  EXPECT_NEAR(r[8], -1.0, 1e-12);
}

}  // namespace
