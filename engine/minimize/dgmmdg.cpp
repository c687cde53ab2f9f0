// The MMDG statement: its options, the "?" listing, the store and file
// options with their conflicts, and at END the bound set-up, the complete
// smoothing and the keeping or writing of the smoothed bounds.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/records.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/noe/energy.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Collects the options of one statement in an Options object and acts on them once the block has
// ended. The settings of the energy term go straight into mmdgc and mmdgd and so outlive the
// statement, and reading a bounds file replaces the stored matrix at once. finish then sets up
// fresh bounds unless they were recalled or read, and stores, writes or embeds them. The stored
// matrix is shared by all these steps, so each path must decide whether to keep or release it.
constexpr std::string_view PROMPT = "MMDG>";

// The settings of one statement; they return to these defaults with the next.
struct Options {
  Name4 reference{"PARA"}, algorithm{"AUTO"};
  bool verbose = false, random = true;
  R8 bacc = 0.01, tacc = 2.0, pacc = 2.0, iacc = 2.0;  // A and degrees, as read
  R8 group_accuracy = 0.01;
  DgGroups groups;
  // Atom a has its flag at [a - 1] here and in substructure, although the coordinate arrays start
  // at [1].
  std::vector<I8> metrize;  // one flag per atom
  I8 metrize_selected = 0, metrize_count = 0;
  std::vector<I8> substructure;  // one flag per atom
  I8 substructure_count;
  bool store = false, recall = false, read = false, write = false;
  // 0 means that no output file is open; finish writes only for a unit above 0.
  I8 unit = 0;
  std::string file;
  explicit Options(I8 natom)
      : groups(natom), metrize(static_cast<std::size_t>(natom + 1), 0),
        substructure(static_cast<std::size_t>(natom + 1), 1), substructure_count(natom) {}
};

// The coordinate pointers are moved by one so that their first element is atom 1, matching the
// first flag.
void select(std::vector<I8>& flags, I8& count) {
  selcta(flags.data(), count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
}

std::string hyphens() { return " " + std::string(75, '-'); }

void listing(const Options& o) {
  const I8 natom = imtf.NATOM;
  outln(hyphens());
  // Recalled or read bounds skip the set-up, so the reference, accuracies and groups have no
  // effect and are not listed.
  if (o.recall) {
    outln(" Bounds matrices are recalled from memory.");
  } else if (o.read) {
    outln(" Bounds matrices will be read from file.");
  } else {
    outln(o.reference.view() == "PARA" ? " REFErence=PARAmeter" : " REFErence=COORdinate");
    outln(" SHORtest-path-algorithm=" + std::string(o.algorithm.view()));
    outln(" BACCuracy=" + fF(o.bacc, 6, 4) + " TACCuracy=" + fF(o.tacc, 6, 4) + " PACCuracy=" + fF(o.pacc, 6, 4) +
          " IACCuracy=" + fF(o.iacc, 6, 4));
    outln(" Number of rigid groups=" + fI(o.groups.count, 5));
  }
  if (o.write) {
    outln(" Smoothed bounds matrices will be written to file.");
  } else if (o.store) {
    outln(" Smoothed bounds matrices will be stored in memory.");
  } else {
    if (o.metrize_count > 0)
      outln(std::string(o.random ? " RANDom" : " ORDEred") + " metrization being used for " +
            fI(o.metrize_count, 6) + " atoms.");
    outln(" Bound smoothing being used for " + fI(natom - o.metrize_count, 6) + " atoms.");
    if (o.substructure_count < natom)
      outln(" A substructure consisting of " + fI(o.substructure_count, 6) + " atoms is embedded.");
    else
      outln(" All atoms are embedded.");
  }
  outln(" DG-energy term:");
  outln("     SCALe=" + fF(mmdgd.scale, 6, 4) + " EXPOnent=" + fI(mmdgc.exponent, 4));
  outln("     Number of selected atoms=" + fI(mmdgc.nselected, 6));
  outln(hyphens());
}

void choose(std::string_view prompt, std::initializer_list<std::string_view> words, Name4& value,
            std::string_view fallback, std::string_view error) {
  Name4 w;
  nexta4(prompt, w);
  for (const std::string_view word : words)
    if (w.view() == word) {
      value = w;
      return;
    }
  // An unknown word sets the fallback and does not keep an earlier choice: SPAR followed by a bad
  // word leaves AUTO.
  dsperr("MMDG", error);
  value.set(fallback);
}

constexpr std::string_view AFTER_READING = "this option is incompatible with RECALLbounds or READBOunds.";
constexpr std::string_view AFTER_STORING = "this option is incompatible with STOREBounds or WRITEBounds.";

void recall_bounds(Options& o) {
  if (o.store || o.write) return dsperr("MMDG", AFTER_STORING);
  const I8 natom = imtf.NATOM;
  // The number of atoms may have changed since the matrix was stored. A refusal leaves recall
  // false, so if wrndie returns, the statement goes on as if the option had not been given.
  if (mmdgc.matrix == 0 || mmdgc.size != natom * natom)
    return wrndie(-5, "MMDG", "Dimen. of stored bounds matrix doesnt match numb. of atoms.");
  o.recall = true;
  o.store = o.write = false;
}

// Record 1, N*N, of a bounds file; false when it is missing or not one integer.
bool read_size(I8 unit, I8& size) {
  std::vector<char> rec;
  bool eof = false;
  // The length is tested before the copy, so memcpy reads exactly one I8, and size is unchanged on
  // failure.
  if (!uread_rec(unit, rec, eof) || rec.size() != sizeof(I8)) return false;
  std::memcpy(&size, rec.data(), sizeof(I8));
  return true;
}

// The whole file is read before the store changes: a damaged file leaves the
// earlier store as it was.
void read_bounds(Options& o) {
  std::string name;
  // The file name is taken from the input before the conflict test; otherwise it would be left
  // over and parsed as the next option. write_bounds keeps the same order.
  nextfi("READBOunds-file=", name);
  if (o.store || o.write) return dsperr("MMDG", AFTER_STORING);
  I8 unit = 0, error = 0;
  assfil(name, unit, "READ", "UNFORMATTED", error);
  if (error != 0) return;
  const I8 natom = imtf.NATOM;
  I8 size = -1, vdw = 0;
  std::vector<R4> m;
  bool ok = urewind(unit) && read_size(unit, size);
  // Comparing the size with the atoms before the resize keeps a wrong record from setting the
  // allocation: 100 atoms accept only 10000. It also guarantees that the columns dgread stores fit
  // in m.
  if (ok && size != natom * natom) {
    o.write = false;
    return wrndie(-5, "MMDG", "Dimension of bounds matrix does not match number of atoms.");
  }
  if (ok) {
    m.resize(static_cast<std::size_t>(size));
    ok = dgread(unit, natom, m.data(), vdw);
  }
  if (!ok) {
    o.write = false;
    return wrndie(-5, "MMDG", "Bounds file is damaged or incomplete; nothing was read.");
  }
  // dgresz leaves the new elements undefined, so the copy must follow. For a size of 0 it also
  // releases the energy selection.
  dgresz(size);
  if (size > 0) std::memcpy(hp<R4>(mmdgc.matrix), m.data(), m.size() * sizeof(R4));
  // The state travels with the matrix, so the energy term knows whether van der Waals lower bounds
  // are still to be added.
  mmdgc.vdwstate = vdw;
  o.read = true;
  o.write = false;
}

void write_bounds(Options& o) {
  std::string name;
  nextfi("WRITEBounds-file=", name);
  if (o.recall || o.read) return dsperr("MMDG", AFTER_READING);
  I8 error = 0;
  o.unit = 0;
  assfil(name, o.unit, "WRITE", "UNFORMATTED", error);
  // A failed open leaves write set with unit 0: finish then skips both the file and the embedding.
  if (error != 0) o.unit = 0;
  o.file = name;
  o.write = true;
  o.recall = o.read = false;
}

void energy_selection() {
  const I8 natom = imtf.NATOM;
  // The block is freed by its allocated length, one element per atom, not by the number selected.
  // The fields are then cleared before the new selection is parsed, so they do not point to freed
  // memory meanwhile.
  if (mmdgc.sellength >= 1) frehp(mmdgc.selection, integ4(mmdgc.sellength));
  mmdgc.selection = mmdgc.sellength = mmdgc.nselected = 0;
  std::vector<I8> flags(static_cast<std::size_t>(natom + 1), 0);
  I8 count = 0;
  select(flags, count);
  if (natom < 1) return;
  mmdgc.selection = allhp(integ4(natom));
  mmdgc.sellength = natom;
  I8* list = hp<I8>(mmdgc.selection);
  std::copy(flags.begin(), flags.begin() + natom, list);
  // Turns the flags into an ascending atom list in place: 0, 1, 1 becomes 2, 3 with a count of 2.
  // The list therefore needs room for every atom, however few are selected.
  makind(list, natom, count);
  mmdgc.nselected = count;
}

void exponent() {
  I8 e = mmdgc.exponent;
  nexti("EXPOnent=", e);
  // 0 or a negative exponent would raise a zero violation to a negative power.
  if (e < 1) return dsperr("MMDG", "EXPOnent must be at least 1; it is left unchanged.");
  mmdgc.exponent = e;
}

void rigid_group(Options& o) {
  const I8 natom = imtf.NATOM;
  std::vector<I8> flags(static_cast<std::size_t>(natom + 1), 0);
  I8 count = 0;
  select(flags, count);
  nextf("accuracy for this rigid group= ", o.group_accuracy);
  // dggroup expects atom numbers, so the flags must be converted first.
  makind(flags.data(), natom, count);
  dggroup(flags.data(), count, o.group_accuracy, natom, o.groups);
}

void metrization(Options& o) {
  select(o.metrize, o.metrize_selected);
  nexti("numb. of sel. atoms for re-tight. phase =", o.metrize_count);
  // A negative count means as many atoms.
  o.metrize_count = std::min(std::abs(o.metrize_count), o.metrize_selected);
}

// Store and file options need six letters, the others four.
bool option(Options& o) {
  if (wdn("STOREB", 6)) {
    if (o.recall || o.read) dsperr("MMDG", AFTER_READING);
    else o.store = true;
  } else if (wdn("RECALL", 6)) {
    recall_bounds(o);
  } else if (wdn("READBO", 6)) {
    read_bounds(o);
  } else if (wdn("WRITEB", 6)) {
    write_bounds(o);
  } else if (wd4("HELP")) {
    qvxhelp("qvx-mmdg");
  } else if (wdis("?")) {
    listing(o);
  } else if (wd4("REFE")) {
    choose("REFErence=", {"PARA", "COOR"}, o.reference, "PARA", "unkown REFErence. Set to PARAmeter.");
  } else if (wd4("SHOR")) {
    choose("SHORtest-path-algorithm=", {"AUTO", "SPAR", "FULL"}, o.algorithm, "AUTO",
           "unkown SHORtest-path-algorithm.Set to AUTO.");
  } else if (wd4("VERB")) {
    nextlo("VERBose mode = ", o.verbose);
  } else if (wd4("BACC")) {
    nextf("bond length accurracy=", o.bacc);
  } else if (wd4("TACC")) {
    nextf("angle accurracy=", o.tacc);
  } else if (wd4("PACC")) {
    nextf("dihedral angles accurracy=", o.pacc);
  } else if (wd4("IACC")) {
    nextf("improper angles accurracy=", o.iacc);
  } else if (wd4("GROU")) {
    rigid_group(o);
  } else if (wd4("RAND")) {
    o.random = true;
  } else if (wd4("ORDE")) {
    o.random = false;
  } else if (wd4("METR")) {
    metrization(o);
  } else if (wd4("SUBS")) {
    select(o.substructure, o.substructure_count);
  } else if (wd4("SELE")) {
    energy_selection();
  } else if (wd4("SCAL")) {
    nextf("SCALe=", mmdgd.scale);
  } else if (wd4("EXPO")) {
    exponent();
  } else {
    return false;
  }
  return true;
}

R8 cpu_now() {
  R8 t = 0;
  vcpu(t);
  return t;
}

void timing(std::string_view label, R8 since) {
  if (timer.timer > 0) outln(std::string(label) + fF(cpu_now() - since, 10, 4));
}

// Fresh bounds over all atoms, tightened by every source of knowledge; false
// (the store released) when a source was refused.
bool set_up(Options& o) {
  const I8 natom = imtf.NATOM;
  const R8 t0 = cpu_now();
  const R8 bacc = std::fabs(o.bacc);
  dgresz(natom * natom);
  // Accuracies are read in degrees and used in radians, so 2.0 becomes about 0.0349; the sign is
  // dropped because dgseten needs non-negative values.
  const R8 tacc = std::fabs(o.tacc * DG2RAD), pacc = std::fabs(o.pacc * DG2RAD), iacc = std::fabs(o.iacc * DG2RAD);
  const DgBounds b = dg_stored_bounds();
  // The new store is undefined, and later sources only tighten what they find, so it must start
  // with no bounds.
  b.fresh();
  bool accepted = true;
  if (qterm(BOND) || qterm(ANGL) || qterm(DIHE) || qterm(IMPR))
    for (I8 pair = 1; accepted && pair <= std::max<I8>(cnsti.PIGCNT, 1); ++pair)
      accepted = dgseten(b, bacc, tacc, pacc, iacc, o.reference.view());
  if (accepted && qterm(NOE)) accepted = dgsetno(b, dg_noe_database(), o.verbose);
  if (!accepted) {
    // A refused source leaves the bounds partly set, so they must not stay in the store. This call
    // releases the DG energy selection as well.
    dgresz(0);
    return false;
  }
  // dgdis14 gives a usable range only when the neighbouring bounds are set, so dihedral restraints
  // follow the covalent terms.
  if (qterm(CDIH) && cnsti.CDINUM > 0)
    dgsetdh(b, cnsti.CDINUM, hp<I8>(cnsti.CDIIP), hp<I8>(cnsti.CDIJP), hp<I8>(cnsti.CDIKP), hp<I8>(cnsti.CDILP),
            hp<R8>(cnsti.CDIEQ), hp<R8>(cnsti.CDIRANGE));
  dgsetrg(b, o.groups);
  // Only the wish is recorded here: the matrix is smoothed without these bounds. embed adds them
  // atom by atom, and for a stored matrix emmdg adds them at the first energy evaluation.
  mmdgc.vdwstate = qterm(VDW) ? -1 : 0;
  if (o.verbose) outln("finished initialization");
  timing(" MMDG: CPU-time:  initial setup of bounds matrix=", t0);
  return true;
}

void write_file(const Options& o) {
  outln(" MMDG: writing smoothed bounds matrices to binary file. ");
  outln("        No metrization or embedding performed. ");
  const I8 size = mmdgc.size;
  // The element count goes first because dgwrit starts at record 2; read_size relies on this
  // order.
  if (!uwrite_rec(o.unit, &size, sizeof size) ||
      !dgwrit(o.unit, imtf.NATOM, hp<R4>(mmdgc.matrix), mmdgc.vdwstate))
    io_abort("error writing the bounds file " + o.file);
  I8 error = 0;
  vclose(o.unit, "KEEP", error);
  dgresz(0);
}

// The working matrix of a substructure: its positions' rows and columns of the stored matrix.
std::vector<R4> substructure_matrix(const std::vector<I8>& index) {
  const I8 n = static_cast<I8>(index.size());
  const DgBounds whole = dg_stored_bounds();
  std::vector<R4> m(static_cast<std::size_t>(n * n));
  for (I8 c = 1; c <= n; ++c)
    for (I8 r = 1; r <= n; ++r) m[(r - 1) + (c - 1) * n] = whole.at(index[r - 1], index[c - 1]);
  return m;
}

// The van der Waals bounds read the radius table by each atom's chemical-type
// index. A look-up that found no entry reports it and, under a lowered abort
// level, returns with the index unset: the embedding stops there and the
// coordinates stay. An index left unset by an earlier failed look-up is
// looked up (and reported) again.
bool types_known() {
  if (lbnd.QLJUPD) {
    lbnd.QLJUPD = 0;
    return nbupda();
  }
  return lj_indices_set() || nbupda();
}

// Works in matrix positions and goes back to atom numbers through index. For a substructure the
// bounds are copied, so the stored matrix keeps those of the atoms outside it.
void embed(const Options& o, bool set_up_here) {
  const I8 natom = imtf.NATOM;
  std::vector<I8> index, list;
  for (I8 a = 1; a <= natom; ++a)
    if (o.substructure[a - 1]) index.push_back(a);
  const I8 n = static_cast<I8>(index.size());
  std::vector<R4> copy;
  DgBounds work = dg_stored_bounds();
  // The view does not own its elements, so copy must live as long as work. With all atoms
  // selected, work is the stored matrix itself and is changed in place.
  if (n < natom) copy = substructure_matrix(index), work = {copy.data(), n};
  for (I8 k = 1; k <= n; ++k)
    if (o.metrize[index[k - 1] - 1]) list.push_back(k);
  I8 number = std::min(o.metrize_count, static_cast<I8>(list.size()));
  if (number > 0)
    outln(" MMDG: " + fI(number, 6) + (o.random ? " atoms will be randomly metrized." : " atoms will be metrized in order."));
  else
    outln(" MMDG: no atoms will be metrized.");
  if (o.verbose) outln("starting metrization");
  DgExclusions x;
  const bool vdw = qterm(VDW);
  if (vdw) {
    if (!types_known()) {
      // Recalled bounds belong to an earlier statement and are kept; others are released on this
      // early exit, as at the end of the function.
      if (!o.recall) dgresz(0);
      return;
    }
    x = dgsetnx();
  }
  R8 t0 = cpu_now();
  DgChooser c;
  c.index = index.data(), c.verbose = o.verbose;
  dgmetri(o.random, c, list, number, work, vdw ? &x : nullptr);
  timing(" MMDG: CPU-time:  metrization=", t0);
  if (o.verbose) outln("filling in unset distances");
  // Fresh bounds over all atoms arrive here unsmoothed, so only metrizing every atom, which
  // smooths from each, makes the final pass needless. Other matrices were smoothed completely
  // before, and need it again only after a partial metrization. For 100 fresh atoms with 30
  // metrized, dgnomet smooths from the other 70.
  const bool smoothed = n == natom && set_up_here ? number == natom : number == 0 || number == natom;
  t0 = cpu_now();
  dgnomet(c, list, work, vdw ? &x : nullptr, o.algorithm.view(), smoothed);
  timing(" MMDG: CPU-time:  final bound smoothing=", t0);
  if (o.verbose) outln("embedding coordinates");
  t0 = cpu_now();
  std::vector<R8> g, centre;
  // Every pair must have one distance by now, so this has to follow dgnomet.
  const R8 radius = dgmmmm(work, g, centre);
  timing(" MMDG: CPU-time:  computation of metric matrix=", t0);
  t0 = cpu_now();
  // The stored matrix is passed, not work, because only it has the bounds from outside atoms to
  // embedded ones.
  const bool embedded = dgembed(dg_stored_bounds(), g, centre, index.data(), n, radius);
  timing(" MMDG: CPU-time:  embedding=", t0);
  declar_lo("EMBEDDED", embedded);
  if (!o.recall) dgresz(0);
}

void finish(Options& o) {
  const I8 natom = imtf.NATOM;
  if (o.substructure_count == 0) return;
  if (!o.recall && !o.read) {
    if (!set_up(o)) return;
    // A substructure needs the complete smoothing first: once its rows are copied, paths through
    // outside atoms can no longer tighten its bounds. When all atoms are embedded at once,
    // metrization and dgnomet do the smoothing instead.
    if (o.substructure_count < natom || o.store || o.write) {
      const R8 t0 = cpu_now();
      dgsmoot(o.algorithm.view(), dg_stored_bounds());
      timing(" MMDG: CPU-time:  complete bound smoothing=", t0);
    }
    if (o.store) {
      outln(" MMDG: storing smoothed bounds matrix in memory. ");
      outln("        No metrization or embedding performed. ");
      // Returning without dgresz leaves the matrix for the energy term and for a later RECALL.
      return;
    }
    if (o.write) {
      if (o.unit > 0) write_file(o);
      return;
    }
  }
  embed(o, !o.recall && !o.read);
}

}  // namespace

void mmdg() {
  // The flag arrays are sized from the current number of atoms, so that number must not change
  // while the block is read.
  Options o(imtf.NATOM);
  run_block(PROMPT, "DISGEO>", [&] { return option(o); });
  finish(o);
}

}  // namespace qvx
