/*
 * Handles one SCATter statement, which either clears the class table, lists it, or adds a class of
 * form-factor coefficients for a selection of atoms. A definition takes the selection first, then
 * the coefficients, and last enters the selected atoms in the entry list, where atoms and classes
 * are parallel arrays holding numbers from 1. The tables arrive as a struct passed by value, but
 * its counts are references and its arrays pointers, so changes reach the caller's data directly.
 */
#include "engine/xray/core/scatter.hpp"

#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

namespace {

std::string quoted(const Name4& n) { return "\"" + std::string(n.view()) + "\""; }

// Inverts the entry list into one atom list per class, so the cost is one pass over the entries. A
// class without atoms prints nothing, since no selection could be written for it.
void list_classes(const ScatterTables& t) {
  if (t.count <= 0) return;
  outln(" Atomic form factors");
  // Entries grouped by class, each group in list order.
  std::vector<std::vector<I8>> members(t.count);
  for (I8 e = 0; e < t.entries; ++e) {
    const I8 k = t.classes[e];
    // Entries naming a class outside 1..count are left out, which keeps the index into members
    // valid.
    if (k >= 1 && k <= t.count) members[k - 1].push_back(t.atoms[e]);
  }
  const I8 unit = printunit();
  for (I8 k = 0; k < t.count; ++k) {
    const std::vector<I8>& m = members[k];
    if (m.empty()) continue;
    for (std::size_t i = 0; i < m.size(); ++i) {
      const I8 a = m[i];
      const bool single = m.size() == 1, last = i + 1 == m.size();
      // A class of three atoms opens with "SCATter ( (segid", continues with two "OR (segid" lines
      // and closes the outer parenthesis on the last; a single atom needs no outer pair.
      std::string line = single ? " SCATter (segid " : i == 0 ? " SCATter ( (segid " : "        OR (segid ";
      line += quoted(cmtf.SEGID[a]) + " and resid " + quoted(cmtf.RESID[a]) + " and name " + quoted(cmtf.NAME[a]);
      line += !single && last ? " ))" : " )";
      unitln(unit, line);
    }
    std::string line;
    for (int j = 0; j < 4; ++j) line += " " + fF(t.a[k][j], 7, 3) + " " + fF(t.b[k][j], 7, 3);
    line += " " + fF(t.c[k], 7, 3) + " FP=" + fF(t.fp[k], 7, 3) + "  FDP=" + fF(t.fdp[k], 7, 3);
    unitln(unit, line);
  }
}

bool is_fdp_word() { return curwd().starts_with("IMAG") || wdis("FDP") || wdis("SCATTER_FDP"); }
bool is_fp_word() { return wdis("FP") || wdis("SCATTER_FP"); }

// The nine coefficients in their order, then FP and FDP in either order.
void read_coefficients(R8 a[4], R8 b[4], R8& c, R8& fp, R8& fdp) {
  static const char* const prompts[] = {"SCATTER_A1=", "SCATTER_B1=", "SCATTER_A2=", "SCATTER_B2=",
                                        "SCATTER_A3=", "SCATTER_B3=", "SCATTER_A4=", "SCATTER_B4="};
  for (int j = 0; j < 4; ++j) {
    nextf(prompts[2 * j], a[j]);
    nextf(prompts[2 * j + 1], b[j]);
  }
  nextf("SCATTER_C=", c);
  // Either value stays zero when its word is absent. Deciding that takes reading one word ahead,
  // so a word that is not the expected one is put back for the next reader.
  fp = fdp = 0.0;
  nextwd("XRAY>");
  if (is_fdp_word()) {
    nextf("FDP=", fdp);
    nextwd("XRAY>");
    if (is_fp_word()) nextf("FP=", fp);
    else savewd();
  } else if (is_fp_word()) {
    nextf("FP=", fp);
    nextwd("XRAY>");
    if (is_fdp_word()) nextf("FDP=", fdp);
    else savewd();
  } else {
    savewd();
  }
}

void report_overlap(const std::vector<I8>& atoms) {
  for (const I8 i : atoms) {
    outln(" %XRAY-ERR: SCATter definition overlap for ( " + std::string(cmtf.SEGID[i].view()) + " " +
          std::string(cmtf.RESNAME[i].view()) + " " + std::string(cmtf.RESID[i].view()) + " " +
          std::string(cmtf.NAME[i].view()) + " )");
  }
  outln(" The SCATter statements select at least one atom to be ");
  outln(" in two or more classes.  Please check your SCATter ");
  outln(" selections with respect to overlapping selections.");
  wrndie(-1, "XRAY", "SCATter definition overlap --> change SCATter definition");
}

}  // namespace

void xrsctp(I8* flags, ScatterTables t) {
  nextwd("SCATter=");
  if (curwd().starts_with("RESE")) {
    // Zeroing the two counts is enough: the old coefficients and entries stay in place but are no
    // longer reached, and later statements overwrite them.
    t.count = 0;
    t.entries = 0;
    return;
  }
  if (curwd().starts_with("?")) return list_classes(t);
  // The word was part of the selection, not a keyword, so selcta must see it again.
  savewd();
  const I8 natom = imtf.NATOM;
  I8 selected = 0;
  selcta(flags, selected, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  R8 a[4], b[4], c = 0.0, fp = 0.0, fdp = 0.0;
  if (t.count >= t.capacity) {
    wrndie(-5, "XRAY", "exceeded XRSM parameter --> recompile program");
    // The run went on: the coefficients still belong to this statement, but
    // no class is overwritten and no atom is entered.
    read_coefficients(a, b, c, fp, fdp);
    return;
  }
  // Class numbers start at 1 while the coefficient rows start at 0, hence k - 1 below. The class
  // is taken even if every selected atom turns out to overlap.
  const I8 k = ++t.count;
  read_coefficients(a, b, c, fp, fdp);
  for (int j = 0; j < 4; ++j) {
    t.a[k - 1][j] = a[j];
    t.b[k - 1][j] = b[j];
  }
  t.c[k - 1] = c;
  t.fp[k - 1] = fp;
  t.fdp[k - 1] = fdp;
  // An atom keeps its first class; checking before appending keeps the list
  // within its room of one entry per atom.
  std::vector<char> held(natom + 1, 0);
  for (I8 e = 0; e < t.entries; ++e)
    if (t.atoms[e] >= 1 && t.atoms[e] <= natom) held[t.atoms[e]] = 1;
  std::vector<I8> overlap;
  for (I8 i = 1; i <= natom; ++i) {
    // Atoms count from 1 but flags from 0, so atom 1 is tested at flags[0].
    if (flags[i - 1] != 1) continue;
    if (held[i]) {
      overlap.push_back(i);
    } else if (t.entries < t.room) {
      t.atoms[t.entries] = i;
      t.classes[t.entries] = k;
      ++t.entries;
    }
  }
  // Reported only after the loop, so the atoms without an earlier class are already entered under
  // the new one.
  if (!overlap.empty()) report_overlap(overlap);
}

// The room of the entry list is the target's atom count, and the heap handles are resolved to
// pointers for this one call.
void xray_scatter() {
  AtomWork work;
  xrsctp(work.data(), {ixtarg.scat_class_count, MAXSCAT, dxtarg.scat_a, dxtarg.scat_b, dxtarg.scat_c, dxtarg.scat_fp,
                       dxtarg.scat_fdp, ixtarg.scat_atom_count, ixtarg.atom_count, hp<I8>(ixtarg.scat_atom_heap),
                       hp<I8>(ixtarg.scat_class_heap)});
}

}  // namespace qvx
