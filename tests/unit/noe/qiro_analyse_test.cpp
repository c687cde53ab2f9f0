// Equivalence groups, the distance slots and their accumulation, partial
// assignments and the listings of ANALyse_restraints, on small hand-made
// structures whose distances, contributions and shifts are worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro.hpp"
#include "engine/noe/qiro_slots.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/noe/qiro_fixture.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::count;
using qvx_test::has_line;

using qvx_test::Atom;

// Checks the restraint analysis by feeding command scripts to the engine and comparing its global
// records and printed lines with values worked by hand. A test builds a structure, assigns
// restraints, forms equivalence groups where it needs them, and lets an accumulation such as ACCU
// make and fill the distance slots that later listings read. That order matters, because
// restraints assigned after the slots exist make a listing fail until RESE. Atoms, restraints and
// slots live in engine-wide state, so the scripted case tables rebuild or reset before a case
// runs. PartialAssignment needs no script and calls the selection and sorting routines on literal
// pairs.
class Analyse : public qvx_test::QiroFixture {
 protected:
  // Copies the successor table out of the heap: element i - 1 names the atom that follows atom i
  // in its group. An atom naming itself stands alone and 0 puts it outside the equivalence system.
  // A group is normally a closed ring, so 2 to 4, 4 to 3 and 3 to 2 is one methyl.
  static std::vector<I8> rings() {
    const I8* eq = hp<I8>(inoe.qiro_equivalent);
    return {eq, eq + imtf.NATOM};
  }
};

// A methyl carbon (1) with HB1-3 (2-4), a methylene carbon (5) with HG1-2
// (6-7), and an amide nitrogen (8) with HN (9).
const std::vector<Atom> SIDE = {{"1", "CB", 0}, {"1", "HB1", 1}, {"1", "HB2", 2}, {"1", "HB3", 3},
                                {"1", "CG", 4}, {"1", "HG1", 5}, {"1", "HG2", 6}, {"1", "N", 7},
                                {"1", "HN", 8}};
const std::vector<std::pair<I8, I8>> SIDE_BONDS = {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {5, 6}, {5, 7}, {5, 8}, {8, 9}};

TEST_F(Analyse, EquivalenceGroups) {
  std::vector<Atom> side = SIDE;
  // Indices 0, 4 and 7 are atoms 1, 5 and 8. SIDE leaves all atoms at the default proton mass, so
  // until this step nothing but the names marks these three as heavy.
  for (const I8 c : {0, 4, 7}) side[static_cast<std::size_t>(c)].mass = 12.0;
  build(side, SIDE_BONDS);
  // Before INIT each atom, heavy or not, is its own successor, and METH must leave that unchanged.
  const std::vector<I8> own = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    const char* what;
    const char* words;
    std::vector<I8> rings;
  };
  // In the last case METH has made the ring 2, 4, 3. Joining atoms 3 and 9 makes them name each
  // other; atom 2, which 3 used to name, falls back to itself, while atom 4 still points at 3
  // although nothing points at 4 any more. Selecting C* changes nothing, because INIT has already
  // put those atoms at 0.
  const Case cases[] = {
      {"METH before INIT: no centre", "meth 1-2", own},
      {"INIT", "init", {0, 2, 3, 4, 0, 6, 7, 0, 9}},
      {"METH: the methyl", "init meth", {0, 4, 2, 3, 0, 6, 7, 0, 9}},
      {"1-2: the methylene too", "init 1-2 meth", {0, 4, 2, 3, 0, 7, 6, 0, 9}},
      {"SELE of heavy atoms after INIT", "init sele (name C*)", {0, 2, 3, 4, 0, 6, 7, 0, 9}},
      {"SELE of two protons", "init sele (name HG1 or name HN)", {0, 2, 3, 4, 0, 9, 7, 0, 6}},
      {"SELE with force detaches one successor", "init meth sele (name HB2 or name HN)",
       {0, 2, 9, 3, 0, 6, 7, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run("noe reset end qiro analyse_restraints equivalent " + std::string(c.words) + " end end end");
    EXPECT_EQ(rings(), c.rings);
  }
}

// A fifth bonded partner inside the equivalence system is left out.
TEST_F(Analyse, PartnerTableHoldsFour) {
  std::vector<Atom> atoms = {{"1", "C", 0, 0, 0, 12.0}};
  for (int k = 1; k <= 5; ++k) atoms.push_back({"1", "H", static_cast<R8>(k)});
  build(atoms, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}});
  run("qiro analyse_restraints equivalent init meth end end end");
  // Protons 2 to 5 close the ring 2, 5, 4, 3, while proton 6, the fifth partner, still names
  // itself.
  EXPECT_EQ(rings(), (std::vector<I8>{0, 5, 2, 3, 4, 6}));
}

// HA of residue 1 at the origin, HN of residue 2 at 3 A, later at 5 A.
TEST_F(Analyse, AccumulationModes) {
  struct Case {
    const char* what;
    const char* first;
    const char* second;
    const char* word;
    R8 sum;
  };
  // Terms are r^-6, so 3 A gives about 1.37E-3 and 5 A gives 6.4E-5. AVER averages the distances
  // first, (3 + 5) / 2 = 4, and stores 4^-6 or about 2.44E-4; ACCU averages the terms to about
  // 7.18E-4. The results lie far enough apart that no mode can pass for another.
  const R8 t3 = std::pow(3.0, -6), t5 = std::pow(5.0, -6);
  const Case cases[] = {
      {"AVER: mean distance", "aver", "aver", "AVER", std::pow(4.0, -6)},
      {"ACCU: mean term", "accu", "accu", "ACCU", (t3 + t5) / 2},
      {"MINI after AVER: this structure", "aver", "mini", "MINI", t5},
      {"SING", "accu", "sing", "SING", t5},
      {"FREQ", "accu", "freq", "FREQ", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case left HN at 5 A, so the atoms are built afresh to make the first statement
    // see 3 A again.
    build({{"1", "HA", 0}, {"2", "HN", 3}});
    run("noe reset end noe assign (resid 1) (resid 2) 4.0 1.0 1.0 end");
    std::string out = run(std::string("qiro analyse_restraints ") + c.first + " end end");
    EXPECT_TRUE(has_line(out, " ALLDSP: making space for     1 distances")) << out;
    EXPECT_TRUE(has_line(out, " ALLDSP: maximum number of selections     1")) << out;
    // Coordinates are indexed by atom number from 1, so this moves HN between the two statements
    // and gives them different structures to combine.
    coord.X[2] = 5.0;
    out = run(std::string("qiro analyse_restraints ") + c.second + " end end");
    EXPECT_TRUE(has_line(out, " AMBACC: read in     1 distances in mode " + std::string(c.word))) << out;
    // The tolerance scales with the expected value, since an absolute one suited to the 1.0 of
    // FREQ would be loose for terms near 1E-4.
    EXPECT_NEAR(slot(1), c.sum, 1e-12 * c.sum);
  }
}

// One slot per pair of group representatives: the methyl gives one slot
// whose term sums its three protons, or uses their centroid under CENTer;
// heavy atoms outside the equivalence system give none.
TEST_F(Analyse, SlotsOfGroups) {
  // The three HB protons lie at (y, z) = (1, 0), (-1, 0) and (0, 1) around x = 4, so each has a
  // squared distance of 16 + 1 = 17 from HA and a term of 17^-3.
  std::vector<Atom> atoms = {{"1", "HA", 0}, {"2", "HB1", 4, 1}, {"2", "HB2", 4, -1}, {"2", "HB3", 4, 0, 1},
                             {"3", "C", 9, 0, 0, 12.0}};
  build(atoms);
  // The groups have to stand before the accumulation, because slots are made from group
  // representatives. The trailing space lets the next statement be appended.
  const std::string groups = "qiro analyse_restraints equivalent init sele (resid 2) end end end ";
  run("noe assign (resid 1) (resid 2) 4.0 1.0 1.0 assign (resid 1) (resid 3) 9.0 1.0 1.0 end " + groups +
      "qiro analyse_restraints rese accu end end");
  // Two restraints yield one slot: the carbon of residue 3 is at 0 after INIT, so its restraint
  // has no pair to offer.
  EXPECT_EQ(inoe.qiro_distance_count, 1);
  EXPECT_NEAR(slot(1), 3 * std::pow(17.0, -3), 1e-15);
  run("noe reset end noe averaging * center assign (resid 1) (resid 2) 4.0 1.0 1.0 end " + groups +
      "qiro analyse_restraints rese accu end end");
  // The centroid has y = 0 and z = (0 + 0 + 1) / 3, which makes the squared distance 16 + 1/9.
  const R8 cz = 1.0 / 3.0;
  EXPECT_NEAR(slot(1), std::pow(16.0 + cz * cz, -3), 1e-15);
}

TEST_F(Analyse, PartialAssignment) {
  // A weight of 1 for each pair makes the outcome depend on the contributions alone.
  const auto pairs = [](std::vector<R8> cs) {
    std::vector<SlotPair> p;
    for (R8 c : cs) p.push_back({c, 1.0, 1, 2});
    return p;
  };
  // The contributions add up to 1, so a level reads directly as a fraction, and they already stand
  // in the falling order that sort_pairs produces.
  const std::vector<SlotPair> five = pairs({0.5, 0.3, 0.1, 0.05, 0.05});
  struct Case {
    const char* what;
    R8 level, cut;
    I8 k;
  };
  // At level 0.85 two pairs reach 0.8 and the third brings 0.9, hence 3. A contribution c counts
  // as a distance c^(-1/6): the nearest pair is at about 1.12, beyond a cut-off of 0.5, so the
  // count is 0. With the cut-off at 0.2^(-1/6), about 1.31, the pair of 0.3 at 1.22 is taken and
  // the pair of 0.1 at 1.47 is not. A negative cut-off is reported as -1, distinct from 0, for
  // which the callers keep one pair.
  const Case cases[] = {
      {"level 0.85: three pairs", 0.85, 1e10, 3},
      {"level 1: all", 1.0, 1e10, 5},
      {"level 0: none, kept by the callers", 0.0, 1e10, 0},
      {"negative cut-off: no pair", 0.85, -1.0, -1},
      {"nearest pair beyond the cut-off", 0.5, 0.5, 0},
      {"cut-off between the second and third", 1.0, std::pow(0.2, -1.0 / 6), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    noe.qiro_assignment_level = c.level;
    noe.qiro_distance_cutoff = c.cut;
    EXPECT_EQ(partial_count(five, 6.0), c.k);
  }
  std::vector<SlotPair> mixed = pairs({0.1, 0.5, 0.1, 0.3});
  mixed[0].w = 4.0;  // w*c 0.4: second after sorting by falling w*c
  mixed[2].a = 7;
  // The products 0.4, 0.5, 0.1 and 0.3 become 0.5, 0.4, 0.3, 0.1. Checking w and a as well as c
  // shows that whole records move, not just the sort values.
  sort_pairs(mixed);
  EXPECT_EQ(mixed[0].c, 0.5);
  EXPECT_EQ(mixed[1].w, 4.0);
  EXPECT_EQ(mixed[2].c, 0.3);
  EXPECT_EQ(mixed[3].a, 7);
}

// ---- listings -----------------------------------------------------------------------

class Listing : public Analyse {
 protected:
  // The lines the print unit received for one statement (standard output here).
  static std::string listing(const std::string& words) { return run("qiro analyse_restraints " + words + " end end"); }
};

// The worked listings, each line exact, with how often it appears: the slot
// count and the table header of a first statement; AVER and ACCU over two
// structures at 3 and 5 A; group selections (a methyl as a pseudo atom, a lone
// proton, names differing in a middle character, a methylene of residue 12);
// the markers of an excluded and a kept restraint, and DISPosition VIOL.
TEST_F(Listing, WorkedListings) {
  const std::vector<Atom> two = {{"1", "HA", 0}, {"2", "HN", 3}};
  const std::string pair = "noe assign (resid 1) (resid 2) 4 1 1 end ";
  // Two zero shifts, two unset peak shifts shown as -999, then contribution 1, shift weight 1 and
  // one possibility, as fits a restraint with a single pair.
  const std::string table_tail = "    0.000    0.000 -999.000 -999.000 0.100E+01 0.100E+01   1";
  const std::string header =
      " X peakno     assignment 1        assignment 2   d_ave    volume lower upper    Hppm1    Hppm2    Pppm1"
      "    Pppm2    Contr Nps";
  const std::string numbers11 =
      "      4.000     1.000     1.000 peak    11 weight  0.10000E+01 volume  0.00000E+00 ppm1   -999.000 ppm2"
      "   -999.000";
  struct Line {
    std::string text;
    int times;
  };
  struct Case {
    const char* what;
    std::vector<Atom> atoms;
    std::string script;
    std::vector<Line> lines;
  };
  // Lower and upper are target minus and plus error, so 4 1 1 prints 3.00 and 5.00. The ACCU row
  // shows 3.34 because the mean term 7.18E-4 is turned back into a distance, where AVER shows
  // 4.00. H1X and H2X differ before their last character, so they are written as two selections
  // joined by OR instead of with %. In the marker case both pairs measure 5 A: peak 11 is 1 A off
  // its target of 4, peak 12 sits on its target of 5.
  const Case cases[] = {
      {"first statement",
       two,
       pair + "qiro analyse_restraints list * end end",
       {{" ALLDSP: making space for     1 distances", 1}, {" ALLDSP: maximum number of selections     1", 1},
        {header, 1}}},
      {"AVER over 3 and 5 A",
       two,
       pair + "qiro analyse_restraints aver end end\ndo (x = 5) (resid 2) qiro analyse_restraints aver end end "
              "qiro analyse_restraints list * end end",
       {{" AMBACC: read in     1 distances in mode AVER", 2},
        {" +     1 A    1    ALA  HA   A    2    ALA  HN    4.00 0.000E+00  3.00  5.00" + table_tail, 1}}},
      {"ACCU over 3 and 5 A",
       two,
       pair + "qiro analyse_restraints accu end end\ndo (x = 5) (resid 2) qiro analyse_restraints accu end end "
              "qiro analyse_restraints list * end end",
       {{" AMBACC: read in     1 distances in mode ACCU", 2},
        {" +     1 A    1    ALA  HA   A    2    ALA  HN    3.34 0.000E+00  3.00  5.00" + table_tail, 1}}},
      {"group selections",
       {{"1", "HA", 0}, {"1", "HB1", 3}, {"1", "HB2", 3, 1}, {"1", "HB3", 3, -1}, {"2", "H1X", 6}, {"2", "H2X", 6, 1},
        {"12", "HB2", 9}, {"12", "HB3", 9, 1}},
       "noe assign (name HA) (resid 1 and name HB*) 4 1 1 assign (name HA) (resid 2) 6 1 1 "
       "assign (resid 12) (name HA) 9 1 1 end\nqiro analyse_restraints equivalent init sele (resid 1 and name HB*) "
       "sele (resid 2) sele (resid 12) end rese accu end end\nqiro analyse_restraints rest * end end",
       {{"   (( segid \"A   \" and resid 1    and name HA  ))", 3},
        {"   (  segid \"A   \" and resid 1    and name HB% )", 1},
        {"   (( segid \"A   \" and resid 2    and name H1X )", 1},
        {"     OR ", 1},
        {"    ( segid \"A   \" and resid 2    and name H2X ))", 1},
        {"   (  segid \"A   \" and resid 12   and name HB% )", 1}}},
      {"markers and DISPosition VIOL",
       {{"1", "HA", 0}, {"2", "HN", 5}, {"3", "HX", 0, 5}},
       "noe assign (resid 1) (resid 2) 4 1 1 peak 11 assign (resid 1) (resid 3) 5 1 1 peak 12 end\n"
       "qiro countviolations reset threshold=0.5 exclude * 0.5 end end\nqiro analyse_restraints accu end end "
       "qiro analyse_restraints list * end end\nqiro analyse_restraints disposition viol rest * end end",
       {{" -    11 A    1    ALA  HA   A    2    ALA  HN    5.00 0.000E+00  3.00  5.00" + table_tail, 1},
        {" +    12 A    1    ALA  HA   A    3    ALA  HX    5.00 0.000E+00  4.00  6.00" + table_tail, 1},
        {" ASSI (", 1},
        {numbers11, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build(c.atoms);
    const std::string out = run("noe reset end\n" + c.script);
    // The newlines on both sides force a match of the whole line, so an extra column or trailing
    // text fails the test; exact counts also catch a line printed too often.
    for (const Line& l : c.lines) EXPECT_EQ(count(out, "\n" + l.text + "\n"), l.times) << l.text << "\n" << out;
  }
}

// MODE other than ALL counts residue pairs: (5,20), (5,20) and (20,5) are one.
TEST_F(Listing, PossibilitiesByResidue) {
  build({{"5", "HA", 0}, {"5", "HB", 0, 1}, {"20", "HA", 3}, {"20", "HB", 3, 1}});
  run("noe assign (resid 5 and name HA) (resid 20 and name HA) 4 1 1 or (resid 5 and name HB) "
      "(resid 20 and name HB) or (resid 20 and name HB) (resid 5 and name HA) end "
      "qiro analyse_restraints accu end end");
  std::string out = listing("maxn 3 list *");
  // The number of possibilities ends each row, so the newline in the pattern ties the match to
  // that column. Three rows each report 3 here, and each report 1 once pairs are counted by
  // residue, though all three rows are still printed.
  EXPECT_EQ(count(out, "   3\n"), 3) << out;
  out = listing("mode resi maxn 1 list *");
  EXPECT_EQ(count(out, "   1\n"), 3) << out;
}

// Shift weights w = exp(-((sa - ppm1)^2 / DEL1^2 + (sb - ppm2)^2 / DEL2^2)) and
// the stored agreement of the predicted shifts.
TEST_F(Listing, ShiftWeights) {
  build({{"1", "HA", 0}, {"2", "HN", 3}, {"3", "HX", 3, 1}});
  // The predicted shifts are read from the per-atom RMSD array, so they are set there before any
  // listing.
  cnstd.RMSD[1] = 4.0, cnstd.RMSD[2] = 8.0, cnstd.RMSD[3] = 7.5;
  run("noe assign (resid 1) (resid 2 or resid 3) 4 1 1 ppm1 4.1 ppm2 8.1 end qiro analyse_restraints accu end end");
  // HN is at 3 A, squared 9, and HX at (3, 1), squared 10; the r^-6 terms are the inverse cubes of
  // these.
  const R8 c2 = std::pow(9.0, -3), c3 = std::pow(10.0, -3);
  // The exponents are 0.25 + 0.04 = 0.29 and 0.25 + 1.44 = 1.69, giving weights of about 0.75 and
  // 0.18.
  const R8 w2 = std::exp(-(0.01 / 0.04 + 0.01 / 0.25)), w3 = std::exp(-(0.01 / 0.04 + 0.36 / 0.25));
  listing("del1 0.2 del2 0.5 silent *");
  const R8 t = w2 * c2 + w3 * c3;
  // The first shift is 4.0 because one atom alone stands on that side. The second is the mean of
  // 8.0 and 7.5 weighted by w * c, about 7.92, which leads to an agreement of about 0.69.
  const R8 p1 = 4.0, p2 = (w2 * c2 * 8.0 + w3 * c3 * 7.5) / t;
  EXPECT_NEAR(qiro_figure_of_merit()[0], std::exp(-((p1 - 4.1) * (p1 - 4.1) / 0.04 + (p2 - 8.1) * (p2 - 8.1) / 0.25)),
              1e-12);
  const std::string out = listing("del1 0.2 del2 0.5 maxn 2 list *");
  // Contribution and weight are searched as one formatted pair, which proves that they stand side
  // by side in the same row.
  EXPECT_NE(out.find(ffmt("(2E10.3)", {w2 * c2 / t, w2})), std::string::npos) << out;
  EXPECT_NE(out.find(ffmt("(2E10.3)", {w3 * c3 / t, w3})), std::string::npos) << out;
  listing("silent *");  // DEL1 0: no agreement
  EXPECT_EQ(qiro_figure_of_merit()[0], 0.0);
}

TEST_F(Listing, FailuresAndStaleSlots) {
  build({{"1", "HA", 0}, {"2", "HN", 3}, {"3", "C", 5, 0, 0, 12.0}});
  run("noe assign (resid 1) (resid 2) 4 1 1 assign (resid 1) (resid 3) 5 1 1 end "
      "qiro analyse_restraints equivalent init end rese accu end end");
  // The carbon is outside the equivalence system, so restraint 2 has no slot and is reported.
  // Level 0 selects no pair for restraint 1 either, but there one is kept and its row still
  // appears.
  std::string out = listing("level 0 list *");
  EXPECT_TRUE(has_line(out, " %AMBLIS-ERR: problem with restraint        2       2")) << out;
  EXPECT_TRUE(has_line(out, " %AMBLIS-ERR: no distance < ambcut, one kept, at        1       1")) << out;
  EXPECT_EQ(count(out, " +     1 "), 1) << out;
  out = listing("cutoff -1 list *");
  EXPECT_EQ(count(out, " +     1 "), 0) << out;
  // Restraints added after the slots were made: refused until RESE.
  run("noe assign (resid 2) (resid 1) 4 1 1 end");
  // The cut-off of 1e10 replaces the -1 of the listing before, so the missing table header can be
  // put down to the stale slots alone.
  out = listing("cutoff 1e10 list *");
  EXPECT_TRUE(has_line(out, " %ANALRS-ERR: restraints or equivalence groups changed since the distance slots were "
                            "made; use RESE"))
      << out;
  EXPECT_EQ(out.find(" X peakno"), std::string::npos) << out;
  out = listing("rese accu");
  // Restraints 1 and 3 join the same atoms in opposite directions and still get a slot each;
  // restraint 2 again gets none.
  EXPECT_TRUE(has_line(out, " AMBACC: read in     2 distances in mode ACCU")) << out;
  out = listing("list *");
  EXPECT_EQ(count(out, " +     "), 2) << out;
}

// The re-readable texts read back through ASSIgn as restraints over the same
// atom pairs, with the same peaks, weights, volumes and shifts.
TEST_F(Listing, RoundTrip) {
  build({{"1", "HA", 0}, {"1", "HB1", 3}, {"1", "HB2", 3, 1}, {"2", "HN", 4}, {"2", "HX", 4, 1}});
  const auto pairs = [](I8 n) {
    std::vector<std::pair<I8, I8>> p;
    const NoeRange alts = noe_alternatives(n);
    for (I8 a = alts.first; a <= alts.last; ++a)
      for (const I8 i : noe_first_set(a))
        for (const I8 j : noe_second_set(a)) p.emplace_back(i, j);
    // Sorting makes the comparison independent of the order in which a text lists its
    // alternatives.
    std::sort(p.begin(), p.end());
    return p;
  };
  struct Form {
    const char* mode;
    I8 alternatives;
  };
  // REST folds each restraint into one alternative, 2 in all. OR-R writes one per slot: HA to HN
  // and HA to HX for the first restraint and the grouped HB pair to HN for the second, 3 in all.
  for (const Form f : {Form{"rest", 2}, Form{"or-r", 3}}) {
    SCOPED_TRACE(f.mode);
    const std::string file = qvx_test::scratch_dir() + "/round_" + f.mode + ".tbl";
    run("noe reset end noe assign (resid 1 and name HA) (resid 2) 4.5 1.5 0.5 peak 17 weight 2 volume 300 "
        "ppm1 4.2 ppm2 8.3 assign (resid 1 and name HB*) (resid 2 and name HN) 5 1 1 end "
        "qiro analyse_restraints equivalent init sele (name HB*) end rese accu end end");
    // The pairs must be taken now, as the reset before reading the file back discards these
    // restraints.
    const auto p1 = pairs(1), p2 = pairs(2);
    // The file is closed in the same script so that the text is complete before it is read. MAXN 2
    // matches the two possibilities of the first restraint.
    run("set print-file=" + file + " end qiro analyse_restraints maxn 2 " + f.mode + " * end end close " + file +
        " end");
    run("noe reset end noe @" + file + " end");
    ASSERT_EQ(inoe.noenum, 2);
    EXPECT_EQ(inoe.noealt, f.alternatives);
    EXPECT_EQ(pairs(1), p1);
    EXPECT_EQ(pairs(2), p2);
    // Exact comparison works because the short decimals given in the script are read back to the
    // same doubles.
    EXPECT_EQ(noe_peak()[0], 17);
    EXPECT_EQ(noe_weight()[0], 2.0);
    EXPECT_EQ(noe_volume()[0], 300.0);
    EXPECT_EQ(noe_ppm1()[0], 4.2);
    EXPECT_EQ(noe_ppm2()[0], 8.3);
    EXPECT_EQ(noe_distance()[0], 4.5);
    EXPECT_EQ(noe_lower_error()[0], 1.5);
    EXPECT_EQ(noe_upper_error()[0], 0.5);
    // The script gave no cv, so the restraint comes back with partition -1.
    EXPECT_EQ(noe_partition()[0], -1);
    EXPECT_EQ(noe_weight()[1], 1.0);
    // No peak was given for the second restraint, which follows 17 as 18.
    EXPECT_EQ(noe_peak()[1], 18);
  }
}

}  // namespace
