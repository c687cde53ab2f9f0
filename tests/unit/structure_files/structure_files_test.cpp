// Structure files (PSF and the molecular topology file), the STRUcture
// statement and the erase on structure change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/scratc.hpp"
#include "engine/core/title.hpp"
#include "engine/energy/records.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/mtf.hpp"
#include "engine/structure/psf.hpp"
#include "engine/structure/store.hpp"
#include "fixture.hpp"

namespace qvx {
namespace {

using qvx_test::count;
using qvx_test::run;
using qvx_test::scratch_file;
using qvx_test::slurp;

// Reads and writes structures in both file formats and checks that faulty input leaves the global
// store as it was. TINY, with three atoms, two bonds, one angle and one group, is the source from
// which replaced() makes files with one change. Commands go through run(), which keeps the store
// between calls, so tests empty it with mtfres() and use snap() to compare it before and after.
// The Erase tests fill global records by hand and check what scratc() frees and prints.
const char* TINY =
    "PSF \n\n       1 !NTITLE\n REMARKS tiny test structure\n\n       3 !NATOM\n"
    "       1 PROT 1    ALA  N    NH1   -0.300000       14.0070           0\n"
    "       2 PROT 1    ALA  CA   CH1E   0.100000       13.0190           0\n"
    "       3 PROT 1    ALA  C    C      0.200000       12.0110           0\n\n"
    "       2 !NBOND: bonds\n       1       2       2       3\n\n"
    "       1 !NTHETA: angles\n       1       2       3\n\n"
    "       0 !NPHI: dihedrals\n\n\n       0 !NIMPHI: impropers\n\n\n"
    "       0 !NDON: donors\n\n\n       0 !NACC: acceptors\n\n\n"
    "       0 !NNB\n\n       0       0       0\n\n"
    "       1       0 !NGRP\n       0       0       0\n";

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const auto p = s.find(from);
  // A pattern that no longer occurs fails the test here; otherwise the case would go on with an
  // unchanged file. ASSERT_NE cannot be used, because it returns without a value and this function
  // returns a string.
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

// Everything a structure file carries, for comparing stores.
struct Snapshot {
  std::vector<I8> counts, ints;
  std::vector<std::string> names;
  std::vector<R8> reals;
  // The comparison is member by member and exact, also for the reals, so charges and masses used
  // in a round trip must survive being printed and read.
  bool operator==(const Snapshot&) const = default;
};

void PrintTo(const Snapshot& s, std::ostream* os) {
  *os << "counts";
  for (I8 v : s.counts) *os << ' ' << v;
  *os << " | ints";
  for (I8 v : s.ints) *os << ' ' << v;
  *os << " | names";
  for (const auto& n : s.names) *os << " [" << n << ']';
  *os << " | reals";
  for (R8 v : s.reals) *os << ' ' << v;
}

Snapshot snap() {
  Snapshot s;
  s.counts = {imtf.NATOM, imtf.NBOND, imtf.NTHETA, imtf.NPHI, imtf.NIMPHI, imtf.NNB, imtf.NGRP};
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    for (const Name4* f : {&cmtf.SEGID[i], &cmtf.RESID[i], &cmtf.RESNAME[i], &cmtf.NAME[i], &cmtf.CHEMICAL[i]})
      s.names.emplace_back(f->view());
    s.reals.push_back(mtf.CHARGE[i]);
    s.reals.push_back(mtf.MASS[i]);
    s.ints.push_back(imtf.iblo[i]);
    s.ints.push_back(qmtf.QCHEM[i]);
  }
  // Copies n rows column by column within each row. The store's lists start at index 1, so j runs
  // from 1 to n inclusive.
  auto add = [&](I8 n, std::initializer_list<const I8*> cols) {
    for (I8 j = 1; j <= n; ++j)
      for (const I8* c : cols) s.ints.push_back(c[j]);
  };
  add(imtf.NBOND, {imtf.BOND1, imtf.BOND2, qmtf.QBONDEQ, qmtf.QBONDFC});
  add(imtf.NTHETA, {imtf.ANGL1, imtf.ANGL2, imtf.ANGL3, qmtf.QANGLEQ, qmtf.QUBFC});
  add(imtf.NPHI, {imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4, qmtf.QDIHEPER});
  add(imtf.NIMPHI, {imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4, qmtf.QIMPRPH});
  add(imtf.NNB, {imtf.inb});
  // One entry more than there are groups, because the last one holds the end of the last group.
  add(imtf.NGRP + 1, {imtf.GROUPBASE});
  return s;
}

// Five atoms in two groups with every kind of list; names that need escaping
// in the topology file's quoted fields.
void build_store() {
  mtfres();
  // Four apostrophes are the longest case for escaping, since each becomes two characters. The
  // blank segment id checks that an empty-looking field keeps its place in a row.
  const char* rows[5][5] = {{"A", "1", "GLY", "N", "NH1"},
                            {"A", "1", "GLY", "O'", "O"},
                            {"A", "2A", "X\\Y", "C1", "C"},
                            {"A", "2A", "X\\Y", "''''", "CT"},
                            {"    ", "2A", "X\\Y", "H", "H"}};
  for (I8 i = 1; i <= 5; ++i) {
    cmtf.SEGID[i].set(rows[i - 1][0]);
    cmtf.RESID[i].set(rows[i - 1][1]);
    cmtf.RESNAME[i].set(rows[i - 1][2]);
    cmtf.NAME[i].set(rows[i - 1][3]);
    cmtf.CHEMICAL[i].set(rows[i - 1][4]);
    // Runs from -0.25 for atom 1 to 0.75 for atom 5 in quarters, which are exact both in binary
    // and in the printed digits.
    mtf.CHARGE[i] = -0.5 + 0.25 * static_cast<R8>(i);
    mtf.MASS[i] = 12.0 + 0.5 * static_cast<R8>(i);  // exact in 6 digits
    qmtf.QCHEM[i] = 1;
  }
  imtf.NATOM = 5;
  const I8 b[][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {1, 5}};
  for (I8 j = 1; j <= 5; ++j) {
    imtf.BOND1[j] = b[j - 1][0];
    imtf.BOND2[j] = b[j - 1][1];
    qmtf.QBONDEQ[j] = qmtf.QBONDFC[j] = 1;
  }
  imtf.NBOND = 5;
  imtf.ANGL1[1] = 1, imtf.ANGL2[1] = 2, imtf.ANGL3[1] = 3;
  qmtf.QANGLEQ[1] = qmtf.QUBFC[1] = 1;
  imtf.NTHETA = 1;
  imtf.DIHE1[1] = 1, imtf.DIHE2[1] = 2, imtf.DIHE3[1] = 3, imtf.DIHE4[1] = 4;
  qmtf.QDIHEPER[1] = 1;
  imtf.NPHI = 1;
  imtf.IMPR1[1] = 5, imtf.IMPR2[1] = 4, imtf.IMPR3[1] = 3, imtf.IMPR4[1] = 1;
  qmtf.QIMPRPH[1] = 1;
  imtf.NIMPHI = 1;
  const I8 inb[] = {3, 4, 4};
  for (I8 k = 1; k <= 3; ++k) imtf.inb[k] = inb[k - 1];
  imtf.NNB = 3;
  // Entry i is the index of the last exclusion of atom i. Atom 1 owns entries 1 and 2, which are
  // atoms 3 and 4; atom 2 owns entry 3, which is atom 4; the others repeat 3 and own none.
  const I8 iblo[] = {2, 3, 3, 3, 3};
  for (I8 i = 1; i <= 5; ++i) imtf.iblo[i] = iblo[i - 1];
  // Each entry is the number of atoms before a group, so group 1 holds atoms 1 and 2, group 2
  // holds atoms 3 to 5, and the final 5 closes the list.
  imtf.GROUPBASE[1] = 0, imtf.GROUPBASE[2] = 2, imtf.GROUPBASE[3] = 5;
  imtf.NGRP = 2;
}

// Written, emptied, read back: the same store; read twice: the second copy's
// numbers follow the first copy's atoms and its exclusion pointers continue.
class RoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(RoundTrip, ReadBackAndAppend) {
  const std::string qual = GetParam();
  const std::string file = qual == "PSF" ? "rt.psf" : "rt.mtf";
  build_store();
  const Snapshot built = snap();
  std::string out = run("WRITe " + qual + " OUTPut=" + file + " END\nSTOP\n");
  // Emptied first, so the comparison cannot succeed on data that was there before the read.
  mtfres();
  out = run("STRUcture @" + file + " END\nSTOP\n");
  EXPECT_EQ(count(out, "ERR"), 0) << out;
  EXPECT_EQ(snap(), built);
  const std::string first = slurp(file);

  out = run("STRUcture @" + file + " END\nSTOP\n");
  ASSERT_EQ(imtf.NATOM, 10);
  EXPECT_EQ(imtf.NBOND, 10);
  // Bond 10 is the second copy of bond 5, which joins atoms 1 and 5. With five atoms already held
  // it becomes 6 and 10.
  EXPECT_EQ(imtf.BOND1[10], 6);
  EXPECT_EQ(imtf.BOND2[10], 10);
  EXPECT_EQ(imtf.IMPR1[2], 10);
  // The first exclusion of the second copy was atom 3, now 3 + 5 = 8.
  EXPECT_EQ(imtf.inb[4], 8);
  // Exclusion pointers move by the number of exclusions and not of atoms: atom 6 gets 2 + 3 = 5,
  // and atom 10 gets 3 + 3 = 6.
  EXPECT_EQ(imtf.iblo[6], 5);
  EXPECT_EQ(imtf.iblo[10], 6);
  EXPECT_EQ(imtf.NNB, 6);
  // The entry that closed the first copy also starts the second one, so two groups twice need five
  // entries and not six. The next is 2 + 5 = 7.
  EXPECT_EQ(imtf.GROUPBASE[3], 5);
  EXPECT_EQ(imtf.GROUPBASE[4], 7);
  EXPECT_EQ(imtf.GROUPBASE[5], 10);
  EXPECT_EQ(cmtf.NAME[9].view(), "''''");
  // Names are kept blank-padded to four characters, so the view of this three-character name ends
  // in a blank.
  EXPECT_EQ(cmtf.RESNAME[8].view(), "X\\Y ");

  // Written again, the doubled store reads back as itself.
  const Snapshot doubled = snap();
  run("WRITe " + qual + " OUTPut=" + file + " END\nSTOP\n");
  mtfres();
  run("STRUcture @" + file + " END\nSTOP\n");
  EXPECT_EQ(snap(), doubled);
  // The text must differ from the first file, which shows that the second WRITe replaced it.
  EXPECT_NE(first, slurp(file));
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::Values("PSF", "STRUcture"));

TEST(Mtf, QuotedFieldsAndEndRows) {
  build_store();
  run("WRITe STRUcture OUTPut=q.mtf END\nSTOP\n");
  const std::string t = slurp("q.mtf");
  // Within quotes an apostrophe is written as \p and a backslash is doubled, so a quote mark can
  // only end the field. Atom 2 has charge -0.5 + 2 * 0.25 = 0 and mass 13.
  EXPECT_NE(t.find("\n2 'A' '1' 'GLY' 'O\\p' 'O' 0.00000 13.0000\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\n4 'A' '2A' 'X\\\\Y' '\\p\\p\\p\\p' 'CT' 0.500000 14.0000\n"), std::string::npos);
  EXPECT_NE(t.find("\n5 ' ' '2A'"), std::string::npos);
  // A row of -1 values ends a loop, with a quoted blank in each text column so that the row has as
  // many fields as a data row.
  EXPECT_NE(t.find("\n-1 ' ' ' ' ' ' ' ' ' ' -1.00000 -1.00000\n\n"), std::string::npos);
  EXPECT_NE(t.find("_qvx_mtf_improper.id[4]\n5 4 3 1\n-1 -1 -1 -1\n\n"), std::string::npos);
  // The rows hold only the starts 0 and 2. The closing 5 of the store's list is not written.
  EXPECT_NE(t.find("first_atom_id\n0\n2\n-1\n\n"), std::string::npos);
}

TEST(Mtf, Crunch) {
  // Outside quotes, leading blanks go and a run of blanks becomes one. Inside quotes, leading
  // blanks stay but trailing ones go, and a field of blanks keeps a single one, so it still
  // differs from the empty field ''. A line without text gives one blank, not length 0.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"   a   'b  '  c  ", "a 'b' c"},
      {"'    ' x", "' ' x"},
      {"''  y", "'' y"},
      {"", " "},
      {"      ", " "},
      {"  1 '  a b ' 2", "1 '  a b' 2"},
  };
  for (const auto& c : cases) {
    char buf[40];
    // The routine works on a fixed-width field of 40 characters, so the rest is blank-filled; the
    // length comes back in len.
    std::memset(buf, ' ', sizeof buf);
    std::memcpy(buf, c.in.data(), c.in.size());
    I8 len = 0;
    strcrunch(buf, 40, len);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(len)), c.out) << "[" << c.in << "]";
  }
}

TEST(Mtf, EscapeRoundTrip) {
  // The name with a backslash before a p is the delicate one: its backslash is doubled on writing,
  // so that reading does not take the pair for an apostrophe.
  for (std::string name : {"AB'C", "\\\\\\\\", "''''", "A\\pB", "    "}) {
    name.resize(4, ' ');
    // Twice the four characters of a name, enough when each of them has to be escaped.
    char esc[8], back[4];
    strprimesc(name, esc, 8);
    strprimunesc(std::string_view(esc, 8), back, 4);
    EXPECT_EQ(std::string(back, 4), name);
  }
  char back[4];
  strprimunesc("\\Pa\\b  ", back, 4);  // upper-case P too; a lone backslash is kept
  EXPECT_EQ(std::string(back, 4), "'a\\b");
}

// These two strings repeat the exclusion and group sections of TINY exactly, since replaced() has
// to find them there. Change them together with TINY.
const std::string NNB0 = "       0 !NNB\n\n       0       0       0\n";
const std::string GRP1 = "       1       0 !NGRP\n       0       0       0\n";

// Files that would put atom numbers outside their own atoms into the store
// are refused, and a store already holding a structure stays as it was.
TEST(BadFiles, RefusedAndStoreUnchanged) {
  // Pointers 2, 1, 2 fall at atom 2, and pointers 1, 1, 1 leave the second of two exclusions
  // without an owner. Group starts must begin at 0, and a group starting after atom 3 would have
  // no atoms in a file of three.
  struct Case {
    const char* what;
    std::string psf;
    const char* message;
  } cases[] = {
      {"bond atom", replaced(TINY, "       1       2       2       3\n", "       1       2       2       4\n"),
       "bond 2 names atom 4 outside the file's 3 atoms"},
      {"angle atom 0", replaced(TINY, "       1       2       3\n", "       1       0       3\n"), "angle 1"},
      {"exclusion atom", replaced(TINY, NNB0, "       1 !NNB\n       7\n       0       1       1\n"),
       "exclusion 1 names atom 7"},
      {"falling pointers", replaced(TINY, NNB0, "       2 !NNB\n       3       3\n       2       1       2\n"),
       "exclusion pointer of atom 2"},
      {"last pointer short", replaced(TINY, NNB0, "       2 !NNB\n       3       3\n       1       1       1\n"),
       "the last exclusion pointer is 1"},
      {"first group not at the first atom",
       replaced(TINY, GRP1, "       2       0 !NGRP\n       2       0       0       0       0       0\n"), "group 1"},
      {"group beyond atoms",
       replaced(TINY, GRP1, "       2       0 !NGRP\n       0       0       0       3       0       0\n"),
       "group 2 starts after atom 3"},
  };
  scratch_file("good.psf", TINY);
  for (const auto& c : cases) {
    mtfres();
    scratch_file("bad.psf", c.psf);
    // A good structure is loaded before the bad one, so the comparison below covers a filled store
    // and not just an empty one.
    run("STRUcture @good.psf END\nSTOP\n");
    const Snapshot held = snap();
    const std::string out = run("STRUcture @bad.psf END\nSTOP\n");
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << "\n" << out;
    EXPECT_EQ(count(out, " %PSFRDR-ERR: error during read"), 1) << c.what;
    EXPECT_EQ(snap(), held) << c.what;
  }
}

TEST(BadFiles, PsfReadErrorsAndEndOfFile) {
  const std::string tiny = TINY;
  // Two of the cases must be accepted: the serial number and the last column of an atom row may
  // hold other numbers, and donor pairs are read past without being kept. The cut file ends after
  // a complete line, so it is reported as an end of file and not as a bad field.
  struct Case {
    const char* what;
    std::string psf;
    const char* message;
  } cases[] = {
      {"letter in a count", replaced(tiny, "       2 !NBOND", "       x !NBOND"), " %PSFRDR-ERR: error during read"},
      {"letter in a list", replaced(tiny, "       1       2       3\n", "       1       b       3\n"),
       " %PSFRDR-ERR: error during read"},
      {"cut before the groups", tiny.substr(0, tiny.find("\n       1       0 !NGRP") + 1),
       " %PSFRDR-ERR: EOF during read"},
      {"other numbers in unused columns",
       replaced(replaced(tiny, "       1 PROT", "      99 PROT"), "           0\n       2", "          17\n       2"),
       ""},
      {"donor pairs dropped", replaced(tiny, "       0 !NDON: donors\n\n", "       2 !NDON: donors\n       1       2       2       3\n"), ""},
  };
  for (const auto& c : cases) {
    mtfres();
    scratch_file("e.psf", c.psf);
    const std::string out = run("STRUcture @e.psf END\nSTOP\n");
    if (*c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << c.what << "\n" << out;
      // In some cases the fault comes after three good atom rows, so 0 shows that the atoms
      // already read were not left in the store.
      EXPECT_EQ(imtf.NATOM, 0) << c.what;
    } else {
      EXPECT_EQ(count(out, "ERR"), 0) << c.what << "\n" << out;
      EXPECT_EQ(imtf.NATOM, 3) << c.what;
      EXPECT_EQ(imtf.NBOND, 2) << c.what;
    }
  }
}

// The topology file written from tiny.psf, with one fault put in.
TEST(BadFiles, MtfRefusedOrAccepted) {
  mtfres();
  scratch_file("t.psf", TINY);
  run("STRUcture @t.psf END\nWRITe STRUcture OUTPut=t.mtf END\nSTOP\n");
  // The base text comes from the program's own writer, so the patterns below depend on its layout.
  // If the writer changes, replaced() reports the pattern that is gone.
  const std::string mtf = slurp("t.mtf");
  // One pointer for each of the three atoms and then the closing -1. The cases below give two or
  // four pointers, or one that points to an exclusion the file does not have.
  const std::string iblo = "_qvx_mtf_explicit_nonbonded_exclusion.iblo\n0\n0\n0\n-1\n";
  // Layout is strict in some places and free in others: the last key of the bond loop may not be
  // indented, but the title key and the word loop_ may, and blank lines may precede them. A row's
  // values may be spread over several lines or separated by commas.
  struct Case {
    const char* what;
    std::string text;
    const char* message;  // "" when the file is accepted
  } cases[] = {
      {"bond atom", replaced(mtf, "\n2 3\n-1 -1\n", "\n2 9\n-1 -1\n"), "bond 2 names atom 9"},
      {"missing pointer row", replaced(mtf, iblo, "_qvx_mtf_explicit_nonbonded_exclusion.iblo\n0\n0\n-1\n"),
       " %MTFRDR-ERR: error during read"},
      {"extra pointer row", replaced(mtf, iblo, "_qvx_mtf_explicit_nonbonded_exclusion.iblo\n0\n0\n0\n0\n-1\n"),
       " %MTFRDR-ERR: error during read"},
      {"pointer beyond the exclusions", replaced(mtf, iblo, "_qvx_mtf_explicit_nonbonded_exclusion.iblo\n0\n0\n1\n-1\n"),
       "exclusion pointer of atom 3 is 1"},
      {"last key indented", replaced(mtf, "\n_qvx_mtf_bond.id[2]\n", "\n _qvx_mtf_bond.id[2]\n"),
       " %MTFRDR-ERR: error during read"},
      {"title without its semicolon", replaced(mtf, "\n; FILENAME", "\n FILENAME"), " %MTFRDR-ERR: error during read"},
      {"cut in the group loop", mtf.substr(0, mtf.rfind("0\n-1\n")), " %MTFRDR-ERR: EOF during read"},
      {"indented title key and loop word, blank lines before them",
       replaced(replaced(mtf, "\n_qvx_mtf.title\n", "\n\n   _qvx_mtf.title\n"), "\n\nloop_\n_qvx_mtf_bond",
                "\n\n\n  loop_\n_qvx_mtf_bond"),
       ""},
      {"rows split over lines and separated by commas", replaced(mtf, "\n1 2\n2 3\n", "\n1,2\n2\n3\n"), ""},
  };
  for (const auto& c : cases) {
    mtfres();
    scratch_file("c.mtf", c.text);
    const std::string out = run("STRUcture @c.mtf END\nSTOP\n");
    if (*c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << c.what << "\n" << out;
      EXPECT_EQ(imtf.NATOM, 0) << c.what;
      EXPECT_EQ(imtf.NBOND, 0) << c.what;
    } else {
      EXPECT_EQ(count(out, "ERR"), 0) << c.what << "\n" << out;
      EXPECT_EQ(imtf.NATOM, 3) << c.what;
      // For the case with split rows this shows that the values 1, 2, 2, 3 were grouped into the
      // bonds 1-2 and 2-3 again.
      EXPECT_EQ(imtf.BOND2[2], 3) << c.what;
    }
  }
}

// A number that is not finite is a bad field: the read is refused and a store
// already holding a structure keeps it as it was.
TEST(BadFiles, MtfNumbersThatAreNotFiniteAreRefused) {
  mtfres();
  scratch_file("t.psf", TINY);
  run("STRUcture @t.psf END\nWRITe STRUcture OUTPut=t.mtf END\nSTOP\n");
  const std::string mtf = slurp("t.mtf");
  // The row of atom 2, so one good atom row has been read before the fault appears. The first
  // variant uses an exponent too large for a double, the others spell out NaN and an infinity.
  const std::string row = "2 'PROT' '1' 'ALA' 'CA' 'CH1E' 0.100000 13.0190\n";
  const std::string bad[] = {
      replaced(mtf, row, "2 'PROT' '1' 'ALA' 'CA' 'CH1E' 1.0E+999 13.0190\n"),
      replaced(mtf, row, "2 'PROT' '1' 'ALA' 'CA' 'CH1E' 0.100000 NaN\n"),
      replaced(mtf, row, "2 'PROT' '1' 'ALA' 'CA' 'CH1E' -Infinity 13.0190\n"),
  };
  for (const std::string& text : bad) {
    // The held structure has five atoms and several lists, unlike the three-atom file, so anything
    // taken over from the refused file would show in the snapshot.
    build_store();
    const Snapshot held = snap();
    scratch_file("n.mtf", text);
    const std::string out = run("STRUcture @n.mtf END\nSTOP\n");
    EXPECT_EQ(count(out, " %MTFRDR-ERR: error during read"), 1) << out;
    EXPECT_EQ(snap(), held) << out;
  }
}

TEST(Mtf, TitleFieldKeepsAtMostTheTitleStore) {
  std::string t = "data_qvx_mtf\n\n_qvx_mtf.title\n; first\n";
  // Together with the first line this makes 2101 title lines, more than the store takes. The
  // surplus must be dropped without an error, and reading must go on behind the closing semicolon.
  for (int k = 0; k < 2100; ++k) t += "  line " + std::to_string(k) + "\n";
  t += ";\n";
  // Each loop holds nothing but its end row, so the file describes an empty structure. Placeholder
  // keys such as _a fill the places of columns whose names the reader does not insist on.
  for (const char* loop : {"_qvx_mtf_atom.id\n_a\n_b\n_c\n_d\n_e\n_f\n_qvx_mtf_atom.atom_mass\n-1 ' ' ' ' ' ' ' ' ' ' -1 -1\n",
                           "_x\n_qvx_mtf_bond.id[2]\n-1 -1\n", "_x\n_y\n_qvx_mtf_angle.id[3]\n-1 -1 -1\n",
                           "_x\n_y\n_z\n_qvx_mtf_dihedral.id[4]\n-1 -1 -1 -1\n",
                           "_x\n_y\n_z\n_qvx_mtf_improper.id[4]\n-1 -1 -1 -1\n",
                           "_qvx_mtf_explicit_nonbonded_exclusion.inb\n-1\n",
                           "_qvx_mtf_explicit_nonbonded_exclusion.iblo\n-1\n",
                           "_qvx_mtf_group_linked_list.first_atom_id\n-1\n"})
    t += std::string("loop_\n") + loop;
  mtfres();
  scratch_file("long.mtf", t);
  const std::string out = run("STRUcture @long.mtf END\nSTOP\n");
  EXPECT_EQ(count(out, "ERR"), 0) << out.substr(0, 2000);
  EXPECT_EQ(title.ntitle, MXTITL);
  EXPECT_EQ(title_line(1), " REMARKS first");
  EXPECT_EQ(title_line(2), " REMARKS line 0");
  EXPECT_EQ(title_line(MXTITL), " REMARKS line 1998");
}

// The rest of a structure file that failed is dropped, not read as commands;
// structure data written inline in a command file leaves the commands after it.
TEST(BadFiles, FailedFileIsNotRunAsCommands) {
  // A bad bond count stops the read in the middle, with several sections of numbers still to come
  // that would make no sense as commands.
  const std::string bad = replaced(TINY, "       2 !NBOND", "       x !NBOND");
  scratch_file("own.psf", bad);
  mtfres();
  std::string out = run("STRUcture @own.psf END\nDISPLAY after own\nSTOP\n");
  EXPECT_EQ(count(out, "unrecognized"), 0) << out;
  EXPECT_NE(out.find("after own"), std::string::npos);

  // Drops the first line of the file, because PSF is given as a word of the STRUcture statement
  // here. The data then sits in the same stream as the commands, so after the error the DISPLAY
  // behind it must still be reached.
  const std::string body = bad.substr(bad.find('\n') + 1);
  scratch_file("inline.inp", "STRUcture\nPSF\n" + body + "END\nDISPLAY after inline\n");
  out = run("@inline.inp\nSTOP\n");
  EXPECT_NE(out.find(" %PSFRDR-ERR: error during read"), std::string::npos) << out;
  EXPECT_NE(out.find("after inline"), std::string::npos) << out;
  EXPECT_EQ(imtf.NATOM, 0);
}

// A full store is fatal; should the run go on (ABORT=OFF), nothing is
// written past a capacity and the store keeps what it held.
TEST(Capacity, FullListsRefusedWhenTheRunGoesOn) {
  const std::string tiny = TINY;
  scratch_file("cap.psf", tiny);
  mtfres();
  run("STRUcture @cap.psf END\nWRITe STRUcture OUTPut=cap.mtf END\nSTOP\n");
  for (const char* file : {"cap.psf", "cap.mtf"}) {
    mtfres();
    // Only the count is raised and no atoms are written, which is enough to make the second atom
    // of the file exceed the capacity.
    imtf.NATOM = MAXA - 1;  // room for one more atom only
    // The pointers of added atoms continue from that of the last atom held, so this entry must
    // have a known value.
    imtf.iblo[MAXA - 1] = 0;
    const std::string out = run(std::string("SET ABORT=OFF END\nSTRUcture @") + file + " END\nSTOP\n");
    // Either wording of the message is accepted for both formats.
    EXPECT_TRUE(out.find("exceeded MAXA parameter --> recompile program") != std::string::npos ||
                out.find("MAXA parameter exceeded --> recompile program") != std::string::npos)
        << file << "\n" << out;
    EXPECT_NE(out.find("ERR: error during read"), std::string::npos) << file;
    EXPECT_EQ(imtf.NATOM, MAXA - 1) << file;
    EXPECT_EQ(imtf.NBOND, 0) << file;
  }
  // The count set above stands for atoms that do not exist, so the store is emptied before other
  // tests use it.
  mtfres();
}

TEST(Write, WithoutOutputGoesToStandardOutput) {
  mtfres();
  scratch_file("so.psf", TINY);
  const std::string out = run("STRUcture @so.psf END\nWRITe PSF END\nWRITe STRUcture END\nSTOP\n");
  // Without a file name the title shows OUTPUT in its place.
  EXPECT_NE(out.find("PSF \n\n       4 !NTITLE\n REMARKS FILENAME=\"OUTPUT\""), std::string::npos) << out;
  EXPECT_NE(out.find("       1       2       2       3\n"), std::string::npos);
  EXPECT_NE(out.find("data_qvx_mtf\n\n_qvx_mtf.title\n; FILENAME=\"OUTPUT\"\n"), std::string::npos);
  EXPECT_NE(out.find("\n3 'PROT' '1' 'ALA' 'C' 'C' 0.200000 12.0110\n"), std::string::npos);
}

class Erase : public ::testing::Test {
 protected:
  // An empty command run starts the heap, which the tests need before they call allhp, and gives
  // the message level its default value.
  void SetUp() override { run("STOP\n"); }
  std::string erase() {
    testing::internal::CaptureStdout();
    scratc();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Erase, StoreArraysFreedOnceWithOneLine) {
  const I8 before = heap_counter(2);  // the started engine holds arrays of its own
  scblck.len[3] = 10;
  // The array is allocated by hand, as a stored selection would leave it, with a size that matches
  // the length set above.
  scblck.ptr[3] = allhp(ireal8(10));
  EXPECT_EQ(erase(), " SCRATC-warning: STORe selections erased.\n");
  EXPECT_EQ(scblck.ptr[3], 0);
  EXPECT_EQ(scblck.len[3], 0);
  EXPECT_EQ(heap_counter(2), before);
  // The second call finds pointer and length at 0, so it neither frees the array again nor repeats
  // the message.
  EXPECT_EQ(erase(), "");
  EXPECT_EQ(upcod.UPIMPR, 1);
}

TEST_F(Erase, MessageLevelOffKeepsOnlyTheInteractionGroupLine) {
  // At level 0 the lines about the store and the dihedral restraints are left out although both
  // are set up here. The array is still freed, so the level affects the messages and not the work.
  timer.wrnlev = 0;
  cnstl.PIGDEF = 1;
  cnsti.CDINUM = 2;
  scblck.len[1] = 4;
  scblck.ptr[1] = allhp(ireal8(4));
  EXPECT_EQ(erase(), " SCRATC-warning: Pairs of Interacting Groups erased.\n");
  EXPECT_EQ(scblck.ptr[1], 0);
  timer.wrnlev = 5;
  cnstl.PIGDEF = 0;
  cnsti.CDINUM = 2;  // the dihedral restraints' own reset emptied them
  EXPECT_EQ(erase(), " SCRATC-warning: RESTraints DIHEdral database erased.\n");
  // These records are global and run() does not reset them, so the count goes back to 0 for later
  // tests.
  cnsti.CDINUM = 0;
}

// RESEt empties the store and runs the erase; the status lines follow.
TEST_F(Erase, ResetRunsTheErase) {
  scratch_file("r.psf", TINY);
  run("STRUcture @r.psf END\nSTOP\n");
  scblck.len[2] = 3;
  scblck.ptr[2] = allhp(ireal8(3));
  const std::string out = run("STRUcture RESEt END\nSTOP\n");
  // Searching for one string across the line breaks also checks the order: the status block must
  // follow directly after the erase message and already show 0 atoms.
  EXPECT_NE(out.find(" SCRATC-warning: STORe selections erased.\n Status of internal molecular topology database:\n"
                     " -> NATOM=          0"),
            std::string::npos)
      << out;
  EXPECT_EQ(imtf.NATOM, 0);
}

}  // namespace
}  // namespace qvx
