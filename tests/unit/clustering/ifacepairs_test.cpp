#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "clustering/ifacepairs/contacts.hpp"

namespace vorlane::ifacepairs {
namespace {

// An ATOM record in the engine's columns, segment id in 73-76.
std::string atom_line(const char* rec, int serial, const char* name, int resi, double x, double y, double z,
                      const char* seg) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%-6s%5d %-4s ALA A%4d    %8.3f%8.3f%8.3f  1.00  0.00      %-4s\n", rec, serial,
                name, resi, x, y, z, seg);
  return buf;
}

std::vector<Residue> read_lines(const std::vector<std::string>& lines) {
  std::vector<Residue> res;
  ReadState state;
  for (const auto& l : lines) read_line(l, state, res);
  return res;
}

TEST(ContactReader, KeepsHeavyAtomRecordsOnly) {
  const struct {
    std::string line;
    bool kept;
  } cases[] = {
      {atom_line("ATOM", 1, " CA", 5, 1, 2, 3, "A"), true},
      {atom_line("ATOM", 2, " NH1", 5, 1, 2, 3, "A"), true},
      {atom_line("ATOM", 3, " CH3", 5, 1, 2, 3, "A"), true},
      {atom_line("ATOM", 4, " HA", 5, 1, 2, 3, "A"), false},
      {atom_line("ATOM", 5, "1HB", 5, 1, 2, 3, "A"), false},
      {atom_line("HETATM", 6, " O", 5, 1, 2, 3, "A"), false},
      {"REMARK 350 ATOM 7 CA\n", false},
      {"TER       8      ALA A   5\n", false},
      {"\n", false},
      // Serial past the integer field: the name is still the third token.
      {"ATOM  A0000  HA  ALA A   5       1.000   2.000   3.000  1.00  0.00      A\n", false},
      // Short line: no segment column, no coordinates; read as blanks.
      {"ATOM      9  CA  ALA A   5\n", true},
  };
  for (const auto& c : cases) {
    const auto res = read_lines({c.line});
    EXPECT_EQ(res.size(), c.kept ? 1u : 0u) << c.line;
  }
}

TEST(ContactReader, ReadsFieldsSegmentsAndEntries) {
  const auto res = read_lines({
      atom_line("ATOM", 1, " N", 5, 1.5, -2.25, 3, "A"),
      atom_line("ATOM", 2, " CA", 5, 0, 0, 0, "B"),
      // Residue number 10005 in columns 23-27 equals the previous entry's nr: joins it.
      "ATOM      3  CB  ALA A10005   " + atom_line("ATOM", 3, " CB", 5, 0, 0, 0, "B").substr(30),
      atom_line("ATOM", 4, " C", 6, 0, 0, 0, "A"),
      // Coordinates of 1000 and more fill their fields with no blank between.
      "ATOM      5  O   ALA A   7    1000.0001000.000-999.999  1.00  0.00      A   \r\n",
  });
  ASSERT_EQ(res.size(), 4u);
  EXPECT_EQ(res[0].nr, 10005);
  EXPECT_EQ(res[0].seg, 1);
  EXPECT_FLOAT_EQ(res[0].coor[0].x, 1.5f);
  EXPECT_FLOAT_EQ(res[0].coor[0].y, -2.25f);
  EXPECT_FLOAT_EQ(res[0].coor[0].z, 3.0f);
  EXPECT_EQ(res[1].nr, 10005);  // residue 5 again, but the entry test compares with 10005
  EXPECT_EQ(res[1].seg, 2);
  EXPECT_EQ(res[1].coor.size(), 2u);
  EXPECT_EQ(res[1].atom[1], "CB");
  EXPECT_EQ(res[2].seg, 3);  // A, B, A: three segments
  EXPECT_EQ(res[3].seg, 3);
  EXPECT_FLOAT_EQ(res[3].coor[0].x, 1000.0f);
  EXPECT_FLOAT_EQ(res[3].coor[0].y, 1000.0f);
  EXPECT_FLOAT_EQ(res[3].coor[0].z, -999.999f);
}

// Segments go by column 73 alone; the ids of columns 73-76 that one segment
// holds are collected from its accepted records, a short line read as blanks.
TEST(ContactReader, SegmentIdsSharingColumn73) {
  const std::string short_p = atom_line("ATOM", 8, " CA", 9, 0, 0, 0, "P").substr(0, 73) + "\n";
  std::vector<Residue> res;
  ReadState state;
  for (const std::string& l : {
           atom_line("ATOM", 1, " CA", 1, 0, 0, 0, "PROA"),
           atom_line("ATOM", 2, " HA", 1, 0, 0, 0, "PROX"),    // a hydrogen is not read
           atom_line("HETATM", 3, " O", 1, 0, 0, 0, "PROY"),  // nor a hetero atom
           atom_line("ATOM", 4, " CA", 2, 0, 0, 0, "PROB"),
           atom_line("ATOM", 5, " CA", 3, 0, 0, 0, "PROA"),
           atom_line("ATOM", 6, " CA", 4, 0, 0, 0, "PROC"),
           atom_line("ATOM", 7, " OW", 5, 0, 0, 0, "SOLV"),
           short_p,
           atom_line("ATOM", 9, " CA", 10, 0, 0, 0, "P"),
           atom_line("ATOM", 10, " CA", 11, 0, 0, 0, "SOLV"),
           atom_line("ATOM", 11, " CA", 12, 0, 0, 0, "SEG2"),
       })
    read_line(l, state, res);
  ASSERT_EQ(state.shared.size(), 2u);
  EXPECT_EQ(state.shared[0].seg, 1);
  EXPECT_EQ(state.shared[0].ids, (std::vector<std::string>{"PROA", "PROB", "PROC"}));
  EXPECT_EQ(state.shared[1].seg, 4);  // SOLV and SEG2; the P of segment 3 is one id, however written
  EXPECT_EQ(state.shared[1].ids, (std::vector<std::string>{"SOLV", "SEG2"}));
  EXPECT_EQ(res.back().seg, 4);
}

TEST(ContactReader, LongLinesArePiecesOfAtMost1999Characters) {
  std::string path = ::testing::TempDir() + "long.pdb";
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    // The second piece of the long REMARK starts like an ATOM record.
    std::string remark = "REMARK" + std::string(1993, ' ');
    std::string atom = atom_line("ATOM", 1, " CA", 5, 1, 2, 3, "A");
    std::fputs((remark + atom).c_str(), f);
    std::fputs(atom_line("ATOM", 2, " CB", 6, 1, 2, 3, "B").c_str(), f);
    std::fclose(f);
  }
  std::FILE* f = std::fopen(path.c_str(), "r");
  std::vector<Residue> res;
  EXPECT_TRUE(read_pdb(f, res));
  std::fclose(f);
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0].nr, 10005);
  EXPECT_EQ(res[1].seg, 2);
}

TEST(ContactReader, RefusesCoordinatesThatAreNotFinite) {
  const std::string good = atom_line("ATOM", 1, " CA", 5, 1, 2, 3, "A");
  auto with = [&](std::size_t col, const char* field) { return std::string(good).replace(col - 1, 8, field); };
  const struct {
    std::string line;
    const char* field;  // nullptr: accepted
  } cases[] = {
      {with(31, "     nan"), "nan"},      {with(39, "    -NaN"), "-NaN"},     {with(47, "     inf"), "inf"},
      {with(39, "INFINITY"), "INFINITY"}, {with(47, "  1e400 "), "1e400"},     {with(31, "   1e39 "), "1e39"},
      {with(47, "  -1e39 "), "-1e39"},    {with(47, " 3.4e38 "), nullptr},    {with(31, "     abc"), nullptr},
      {with(31, "        "), nullptr},    {with(39, "  1e-50 "), nullptr},
  };
  for (const auto& c : cases) {
    std::vector<Residue> res;
    ReadState state;
    std::string bad = "none";
    const bool ok = read_line(c.line, state, res, &bad);
    EXPECT_EQ(ok, c.field == nullptr) << c.line;
    EXPECT_EQ(res.size(), ok ? 1u : 0u) << c.line;
    if (c.field) {
      EXPECT_EQ(bad, c.field) << c.line;
    }
  }

  // The line named counts the lines of the file, not the pieces of a long one.
  std::string path = ::testing::TempDir() + "bad_coordinate.pdb";
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(("REMARK" + std::string(2500, ' ') + "\n").c_str(), f);
    std::fputs(good.c_str(), f);
    std::fputs(with(39, "     nan").c_str(), f);
    std::fclose(f);
  }
  std::FILE* f = std::fopen(path.c_str(), "r");
  std::vector<Residue> res;
  BadCoordinate bad;
  EXPECT_FALSE(read_pdb(f, res, &bad));
  std::fclose(f);
  EXPECT_EQ(bad.line, 3);
  EXPECT_EQ(bad.field, "nan");
}

// The all-pairs loop over entries, as the contact list is defined.
std::string all_pairs(const std::vector<Residue>& res, float cutoff) {
  const float c2 = cutoff * cutoff;
  std::string out;
  for (std::size_t i = 0; i < res.size(); ++i)
    for (std::size_t j = i + 1; j < res.size(); ++j) {
      if (res[i].seg == res[j].seg) continue;
      for (const Coor3f& a : res[i].coor)
        for (const Coor3f& b : res[j].coor) {
          const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
          if (dx * dx + dy * dy + dz * dz < c2) append_contact_line(out, res[i], res[j]);
        }
    }
  return out;
}

std::string grid(const std::vector<Residue>& res, float cutoff) {
  std::string out;
  list_contacts(res, cutoff, [&](std::string_view s) { out.append(s); });
  return out;
}

TEST(ContactSearch, GridGivesTheAllPairsLines) {
  std::mt19937 gen(5);
  for (int trial = 0; trial < 30; ++trial) {
    // Points on a 0.5 grid hit the cut-off exactly; multi-atom entries and
    // four segments check the loop order.
    std::uniform_int_distribution<int> cell(-12, 12);
    std::uniform_int_distribution<int> segs(1, 4);
    std::vector<Residue> res;
    for (int e = 0; e < 150; ++e) {
      Residue r;
      r.nr = 10000 + e;
      r.seg = segs(gen);
      for (int k = 0; k <= e % 3; ++k) {
        r.coor.push_back({cell(gen) * 0.5f, cell(gen) * 0.5f, cell(gen) * 0.5f});
        r.atom.push_back("C");
      }
      res.push_back(r);
    }
    sort_by_segment(res);
    for (float cutoff : {0.0f, 0.5f, 1.0f, 2.5f, 4.0f, 100.0f}) {
      const std::string want = all_pairs(res, cutoff);
      EXPECT_EQ(grid(res, cutoff), want) << "trial " << trial << " cutoff " << cutoff;
    }
  }
}

TEST(ContactSearch, FarApartAndInfiniteAtoms) {
  std::vector<Residue> res(4);
  const Coor3f at[] = {{0, 0, 0}, {3e6f, 0, 0}, {1, 0, 0}, {INFINITY, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    res[i].nr = 10001 + i;
    res[i].seg = i < 2 ? 1 : 2;
    res[i].coor = {at[i]};
    res[i].atom = {"C"};
  }
  res.push_back({10009, {{3e6f + 1.5f, 0, 0}}, {"C"}, 3});
  EXPECT_EQ(grid(res, 2.0f), all_pairs(res, 2.0f));
  EXPECT_EQ(grid(res, 2.0f), "100011100032\n100021100093\n");
}

}  // namespace
}  // namespace vorlane::ifacepairs
