/*
 * Reads the FMAP statement block and keeps the flag array in step with its settings. Keywords
 * write operators, shift vectors and switches to the persistent records, and the action and object
 * to a Request that lasts one statement. When the block has ended, statement() frees a stale
 * array, rebuilds it if fmlog.valid is 0, and applies the action to the chosen map. Whatever
 * alters the classes must therefore clear fmlog.valid. Before all this, fmap_row switches the
 * crystal database to the group saved by EXPAnd just long enough to make its brick and mask, then
 * restores P1.
 */
#include "engine/xray/maps/fmap.hpp"

#include <algorithm>
#include <string>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/symmetry.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/maps/fmap_build.hpp"

namespace qvx {

Fmsymm fmsymm;
Fmptr fmptr;
Fmint fmint;
Fmaddl fmaddl;
Fmlog fmlog;

namespace {

constexpr const char* PROMPT = "FMAP>";

// The values of one statement; everything else persists in the records.
struct Request {
  std::string action;  // first four letters, blank when none was given
  I8 object = 0;
  std::string exmap;
  bool check = true, maxind = true, bail = true;
  // Set by the first SYMMetry, SSVM or ADDLgenerator of a block: that first one drops the list
  // kept from earlier statements, and the following ones append.
  bool symmetry_given = false, ssvm_given = false, addl_given = false;
};

std::string dashes(int n) { return std::string(static_cast<std::size_t>(n), '-'); }

void free_flags() {
  // The block is freed with the length it was allocated with, so fmint.length must stay untouched
  // until this call. A second call does nothing, because the pointer is then 0.
  if (fmptr.flags != 0) frehp(fmptr.flags, integ4(fmint.length));
  fmptr.flags = 0;
  fmint.length = 0;
}

void action_word(Request& q) {
  std::string v;
  nextst("ACTIon=", v);
  if (v == "?") return;
  const std::string w = v.substr(0, 4);
  // Longer spellings pass, since four letters decide: BUILD is stored as BUIL. A refused word
  // leaves the earlier action in place.
  if (v.size() < 4 || (w != "BUIL" && w != "MAPI" && w != "COPY" && w != "RESE"))
    return dsperr("FMAP", "unknown qualifier");
  q.action = w;
}

// The value word after a keyword that takes "?" or an operator; a lone "="
// is passed over.
void value_word(std::string_view prompt) {
  nextwd(prompt);
  if (wdis("=")) nextwd(prompt);
}

void symmetry(Request& q) {
  value_word("SYMMetry=");
  if (wdis("?")) {
    outln(" --------------FMAP-symmetry" + dashes(52));
    xsypri(fmsymm.count, fmsymm.op, FMBASE);
    outln(" " + dashes(27) + dashes(52));
    return;
  }
  if (!q.symmetry_given) {
    q.symmetry_given = true;
    initsym(fmsymm.op, fmsymm.inverse_rot, fmsymm.count);
    // Cleared before the operator is parsed, so even an unreadable operator forces a rebuild: the
    // old list is already gone.
    fmlog.valid = 0;
  }
  // The word read to look for "?" is handed back, so that nextex sees the expression from its
  // start.
  savewd();
  std::string text;
  // Cleared first, so that the test after the read reports this read and not an older error.
  lcomnd.qerror = false;
  nextex("SYMMetry=", text, 264);
  if (lcomnd.qerror) return;
  xrsypa(text, FMSYM, fmsymm.count, fmsymm.op, fmsymm.inverse_rot, FMBASE);
}

void ssvm(Request& q) {
  if (!q.ssvm_given) {
    q.ssvm_given = true;
    fmint.ss_count = 0;
    fmlog.valid = 0;
  }
  // The list arrives as one parenthesised group of words.
  std::string text;
  lcomnd.qerror = false;
  nextex("SSVM=", text, 132);
  if (lcomnd.qerror) return;
  // Three components and a modulus: 1 0 0 2 means a shift of half a cell along a.
  I8 v[4] = {}, count = 0;
  ivecpa(text, v, 4, count);
  if (count != 4) return wrndie(0, "FMAP", "Illegal format for SSVM.");
  if (v[0] == 0 && v[1] == 0 && v[2] == 0) return wrndie(0, "FMAP", "Illegal s.s.Vector.");
  // A modulus of 1 would leave 0 as the sole multiple and link each point to itself; 0 is accepted
  // and stands for a continuous shift.
  if (v[3] < 0 || v[3] == 1) return wrndie(0, "FMAP", "Illegal s.s.Modulus.");
  if (fmint.ss_count >= MAXSSV) return wrndie(0, "FMAP", "Too many SSVM.");
  const I8 k = fmint.ss_count++;
  for (int r = 0; r < 3; ++r) fmint.ss_vector[k][r] = v[r];
  fmint.ss_modulus[k] = v[3];
}

// The inverses completed over the user's generators; a refused generator
// costs the newest user generator, and the completion starts over.
void complete_generators() {
  // Inverses are written from the first slot after the user's generators, over those of the
  // previous completion. Three user generators with three new inverses fill the six slots of
  // MAXADDL exactly.
  I8 next = fmaddl.user_count + 1;
  for (I8 i = 1; i <= fmaddl.user_count;) {
    if (addinvaddlgen(fmaddl.op, fmaddl.inverse_rot, i, next, FMBASE)) {
      ++i;
      continue;
    }
    --fmaddl.user_count;
    // The slot of the dropped generator becomes the first inverse slot, so inverses already placed
    // sit one too high and have to be computed again.
    next = fmaddl.user_count + 1;
    i = 1;
  }
  // next is the first free 1-based slot. One generator with a new inverse moves it from 2 to 3,
  // which gives a total of 2.
  fmaddl.total_count = next - 1;
}

void generator(Request& q) {
  value_word("ADDLgenerator=");
  if (wdis("?") || wdis("??")) {
    outln(" --------------FMAP-ADDLgene" + std::string("rators") + dashes(46));
    xsypri(wdis("?") ? fmaddl.user_count : fmaddl.total_count, fmaddl.op, FMBASE);
    outln(" " + dashes(27) + dashes(52));
    return;
  }
  if (!q.addl_given) {
    q.addl_given = true;
    fmaddl.user_count = fmaddl.total_count = 0;
    fmlog.valid = 0;
  }
  savewd();
  // The operator is read as one parenthesised group, as SYMMetry= reads it.
  std::string text;
  lcomnd.qerror = false;
  nextex("ADDLgenerator=", text, 264);
  if (lcomnd.qerror) return;
  toupper(text);
  // Tested here against the user limit of 3, because the parser is handed the full table size of
  // 6.
  if (fmaddl.user_count >= MAXUSERADDL) return wrndie(0, "FMAP", "Too many additional generators.");
  const I8 before = fmaddl.user_count;
  xrsypa(text, MAXADDL, fmaddl.user_count, fmaddl.op, fmaddl.inverse_rot, FMBASE);
  if (fmaddl.user_count > before) {
    I8(&g)[3][4] = fmaddl.op[fmaddl.user_count - 1];
    // Translations are brought into 0..23 so that equal operators compare equal: -6/24 and 18/24
    // are the same shift. A duplicate is then dropped by lowering the count.
    for (int r = 0; r < 3; ++r) g[r][3] = imodpositive(g[r][3], FMBASE);
    if (!isnewaddlgen(fmaddl.op, fmaddl.user_count)) --fmaddl.user_count;
  }
  // Runs even when nothing was added, since the parser or the duplicate test may have overwritten
  // the slot where the first inverse stood.
  complete_generators();
}

// A USE flag: a change of value invalidates the flag map.
void use_flag(std::string_view prompt, L8& flag) {
  bool v = flag != 0;
  nextlo(prompt, v);
  // Restating the present value keeps the flag map. A real change alters which passes build()
  // runs, so the old classes no longer apply.
  if (v == (flag != 0)) return;
  flag = v;
  fmlog.valid = 0;
}

void option(std::string_view prompt, bool& flag) { nextlo(prompt, flag); }

std::string yes(L8 f) { return f ? "TRUE" : "FALSE"; }

void parameters(const Request& q, const FmapArgs& a) {
  outln(" --------------FMAP-parameters" + dashes(50));
  if (q.action == "BUIL") outln(" ActionType=BUILd");
  else if (q.action == "MAPI") outln(" ActionType=MAPIndependent");
  else if (q.action == "COPY") outln(" ActionType=COPY");
  else if (q.action == "RESE") outln(" ActionType=RESEt");
  if (q.object > 0) echoobj(q.object, a.map_names, "RSOBject=");
  outln(" Number of symmetry operations = " + fI(fmsymm.count, 3));
  outln(" Number of s.s.Vectors & Moduli = " + fI(fmint.ss_count, 3));
  if (fmint.ss_count > 0) {
    outln("   s.s.Vector  Modulus");
    for (I8 k = 0; k < fmint.ss_count; ++k)
      outln("   " + fI(fmint.ss_vector[k][0], 3) + fI(fmint.ss_vector[k][1], 3) + fI(fmint.ss_vector[k][2], 3) +
            fI(fmint.ss_modulus[k], 4));
  }
  // Counts the user's generators alone; the inverses that the generator pass also applies are not
  // in this number.
  outln(" Number of ADDLgenerators = " + fI(fmaddl.user_count, 3));
  outln(" USESym=" + yes(fmlog.use_symmetry));
  outln(" USE_ss=" + yes(fmlog.use_ss));
  outln(" USEAddl=" + yes(fmlog.use_addl));
  outln(" " + dashes(29) + dashes(50));
}

bool word(Request& q, const FmapArgs& a) {
  if (wd4("HELP")) qvxhelp("qvx-xray-fmap");
  else if (wd4("ACTI")) action_word(q);
  else if (wd4("RSOB")) getiobj(q.object, a.map_count, a.map_names, " ", "RSOBject=", "real", "FMAP");
  else if (wd4("EXMA")) nextfi("EXMAp=", q.exmap, 128);
  else if (wd4("SYMM")) symmetry(q);
  else if (wd4("ASYM")) {
    std::string unused;
    // The expression is consumed so that its words are not taken for keywords; its text has no
    // effect.
    nextex("ASYMm=", unused, 132);
  } else if (wd4("SSVM")) ssvm(q);
  else if (wd4("ADDL")) generator(q);
  else if (wd4("USES")) use_flag("USESymmetry=", fmlog.use_symmetry);
  else if (wd4("USE_")) use_flag("USE_ss=", fmlog.use_ss);
  else if (wd4("USEA")) use_flag("USEAddl=", fmlog.use_addl);
  else if (wd4("CHKI")) option("CHKIndep=", q.check);
  else if (wd4("MAXI")) option("MAXIndep=", q.maxind);
  else if (wd4("BAIL")) option("BAILout=", q.bail);
  else if (wdis("?")) parameters(q, a);
  else return false;
  // An unknown word returns false above, which leaves its handling to run_block.
  return true;
}

void fmappa(Request& q, const FmapArgs& a) {
  // Words just record settings. Nothing is built until the block ends, so USE flags, operators and
  // the action may come in any order.
  run_block(PROMPT, [&] { return word(q, a); });
}

void cpu_line(R8 t0, std::string_view what) {
  R8 t = 0.0;
  vcpu(t);
  outln(" FMAP: CPU-time: " + fF(t - t0, 10, 4) + std::string(what));
}

// The brick bounds in the order the flag map keeps them.
void brick_of(const FmapArgs& a, I8 b[6]) {
  for (int r = 0; r < 3; ++r) b[2 * r] = a.brick_lo[r], b[2 * r + 1] = a.brick_hi[r];
}

// The caller must have freed the old array, as the pointer is overwritten here, and must have run
// check_grid.
void build(const Request& q, const FmapArgs& a) {
  if (wrn_above(4)) {
    if (q.action != "BUIL") outln(" FMAP: FlagMap undefined or out of date.");
    outln(" FMAP: Building FlagMap");
  }
  R8 t0 = 0.0;
  if (timer.timer > 0) vcpu(t0);
  const I8 n[3] = {a.na, a.nb, a.nc};
  fmint.length = a.na * a.nb * a.nc;
  fmptr.flags = allhp(integ4(fmint.length));
  I8* flags = hp<I8>(fmptr.flags);
  // Zero makes every point the root of its own class, the state the passes start from.
  std::fill(flags, flags + fmint.length, I8{0});
  // Symmetry has to come first: its pass compares the number of remaining roots with the
  // asymmetric unit, and links from the other two passes would upset that count.
  if (fmlog.use_symmetry)
    marksymequiv(flags, n, fmsymm.op, fmsymm.count, FMBASE, a.brick_lo, a.brick_hi, a.mask, a.mask_count);
  if (fmlog.use_ss) markoriginshifts(flags, n, fmint.ss_vector, fmint.ss_modulus, fmint.ss_count);
  if (fmlog.use_addl) markaddl(flags, n, fmaddl.op, fmaddl.total_count, FMBASE);
  const bool linked = fmlog.use_symmetry || fmlog.use_ss || fmlog.use_addl;
  // Without a pass there are no links, so all entries are 0 and every point is independent.
  fmint.independent = linked ? optflagmap(flags, fmint.length) : fmint.length;
  // Set after the passes, which can end the run on inconsistent input.
  fmlog.valid = 1;
  ++fmint.builds;
  if (timer.timer > 0) cpu_line(t0, " seconds Building FlagMap");
}

void copyfmtorsobj(const I8* flags, R4* map, I8 n) {
  // Flags 0, 57 and -1 become 0, 1 and -1, so a point marked by the peak search stays
  // distinguishable in the map.
  for (I8 i = 0; i < n; ++i) map[i] = flags[i] == 0 ? 0.0f : flags[i] < 0 ? -1.0f : 1.0f;
}

// The object's storage for the actions that need it; false when the
// statement must stop here.
bool object_storage(const Request& q, const FmapArgs& a) {
  if (q.action == "MAPI" || q.action == "COPY") {
    if (q.object <= 0) {
      wrndie(0, "FMAP", "Real space object not specified.");
      return false;
    }
  }
  // Without an object, BUILd has nothing to allocate. A nonzero heap pointer means that the
  // storage exists.
  if (q.object <= 0 || a.map_real[q.object - 1] != 0) return true;
  // MAPIndependent reads the values already in the map, so an unallocated object is an error. COPY
  // overwrites all of it and can start from new storage.
  if (q.action == "MAPI") {
    outln(" %FMAP-ERR: Real space object \"" + std::string(a.map_names[q.object - 1].trimmed()) + "\" not defined.");
    wrndie(0, "FMAP", "object undefined.");
    return false;
  }
  xmapal(a.map_real[q.object - 1], a.map_imag[q.object - 1], a.hermitian, a.map_points, *a.imag_points);
  return true;
}

// The grid or brick changed since the build: the flag map no longer fits.
void check_grid(const FmapArgs& a) {
  I8 b[6];
  brick_of(a, b);
  // The brick counts as well as the grid, because the symmetry pass keeps the points of the
  // brick's mask as independent ones.
  const bool same = fmint.na == a.na && fmint.nb == a.nb && fmint.nc == a.nc && std::equal(b, b + 6, fmint.brick);
  if (fmlog.valid && !same) fmlog.valid = 0;
  fmint.na = a.na, fmint.nb = a.nb, fmint.nc = a.nc;
  std::copy(b, b + 6, fmint.brick);
  // The flag array and the maps share one linear index, so their lengths must agree or the loops
  // over the flags would run past a map.
  if (a.na * a.nb * a.nc != a.map_points) {
    wrndie(-5, "FMAP", "Fatal Coding Error.");
    die();
  }
}

void statement(const FmapArgs& a) {
  Request q;
  fmappa(q, a);
  R8 t0 = 0.0;
  if (timer.timer > 0) vcpu(t0);
  // A setting changed in this block makes the array stale. It goes even when no action follows.
  if (!fmlog.valid) free_flags();
  if (q.action.empty()) return;
  // Handled ahead of the grid and object tests, so a reset works whatever state those are in.
  if (q.action == "RESE") return inifmcommon(0);
  if (!a.grid_refusal.empty()) return dsperr("FMAP", a.grid_refusal);
  if (!object_storage(q, a)) return;
  // Loaded before the action, so that MAPIndependent in the same statement works on the new
  // values. Without an object the file name is ignored.
  if (q.object > 0 && !q.exmap.empty()) readexmap(q.exmap, a.map_points, hp<R4>(a.map_real[q.object - 1]));
  if (a.sym_count != 1) return wrndie(0, "FMAP", "This module can only be used in P1.");
  check_grid(a);
  if (!fmlog.valid) {
    // Needed again although stale arrays were freed above: check_grid may have cleared valid just
    // now. It leaves fmint.length alone, so the old array is still freed with its own size.
    free_flags();
    build(q, a);
  } else if (q.action == "BUIL" && wrn_above(4)) {
    outln(" FMAP: FlagMap still valid.");
  }
  if (wrn_above(4)) outln(" FMAP: Independent grid points = " + fI(fmint.independent, 9));
  // Gives scripts the independent count as the symbol RESULT.
  declar_dp("RESULT", static_cast<R8>(fmint.independent));
  if (q.object > 0) {
    R4* map = hp<R4>(a.map_real[q.object - 1]);
    const I8 n[3] = {a.na, a.nb, a.nc};
    if (q.action == "MAPI") mapind(map, hp<I8>(fmptr.flags), n, q.check, q.maxind, q.bail, "FMAP");
    else if (q.action == "COPY") copyfmtorsobj(hp<I8>(fmptr.flags), map, fmint.length);
  }
  if (timer.timer > 0) cpu_line(t0, " seconds total");
}

// The state of the crystal database that the temporary asymmetric unit
// overwrites while it is built.
struct GridState {
  // A new field must be added to the initializer in save(), which follows this order, and to
  // restore(). mask holds the heap pointer, not the mask values.
  I8 na, nb, nc, sublattice[3], fft_factor[3], lo[3], hi[3], points, mask, asu_points, sym_count, asu_count;
  static GridState save() {
    GridState s{ixcryst.NA, ixcryst.NB, ixcryst.NC, {}, {}, {}, {}, ixcryst.brick_points,
                ixcryst.asu_index_heap, ixcryst.asu_points, ixcryst.sym_count, ixcryst.asu_count};
    std::copy_n(ixcryst.sublattice, 3, s.sublattice);
    std::copy_n(ixcryst.fft_factor, 3, s.fft_factor);
    std::copy_n(ixcryst.brick_low, 3, s.lo);
    std::copy_n(ixcryst.brick_high, 3, s.hi);
    return s;
  }
  // Heap blocks are not touched: a mask made since the save stays allocated, and its pointer must
  // be kept elsewhere to free it.
  void restore() const {
    ixcryst.NA = na, ixcryst.NB = nb, ixcryst.NC = nc;
    std::copy_n(sublattice, 3, ixcryst.sublattice);
    std::copy_n(fft_factor, 3, ixcryst.fft_factor);
    std::copy_n(lo, 3, ixcryst.brick_low);
    std::copy_n(hi, 3, ixcryst.brick_high);
    ixcryst.brick_points = points, ixcryst.asu_index_heap = mask, ixcryst.asu_points = asu_points;
    ixcryst.sym_count = sym_count, ixcryst.asu_count = asu_count;
  }
};

// The flag map is built for the saved group but lives on the maps' grid; the
// grid choice makes the two agree while the expansion can be undone.
bool same_grid(const GridState& x, const GridState& y) { return x.na == y.na && x.nb == y.nb && x.nc == y.nc; }

std::string grid_text(const GridState& g) { return "[" + fI(g.na, 4) + "," + fI(g.nb, 4) + "," + fI(g.nc, 4) + "]"; }

}  // namespace

void inifmcommon(I8 mode) {
  // Any other mode drops the pointer unfreed, which suits start-up, when there is no array yet.
  if (mode == 0) free_flags();
  fmptr.flags = 0;
  fmint.length = 0;
  std::fill(fmint.brick, fmint.brick + 6, I8{0});
  initsym(fmsymm.op, fmsymm.inverse_rot, fmsymm.count);
  fmint.ss_count = 0;
  fmaddl.user_count = fmaddl.total_count = 0;
  // All switches go off, so a build after a reset links nothing until a USE flag is set.
  // fmint.builds is left running, so a result tied to an earlier flag map cannot match a later
  // one.
  fmlog = Fmlog{};
}

bool flag_map_rotates() {
  // The translation column is not looked at: x+1/2,y,z does not count as rotating, while -x,y,z
  // does, through the -1 on its diagonal.
  const auto rotates = [](const I8(&op)[3][4]) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        if (op[r][c] != (r == c ? 1 : 0)) return true;
    return false;
  };
  if (fmlog.use_symmetry && std::any_of(fmsymm.op, fmsymm.op + fmsymm.count, rotates)) return true;
  return fmlog.use_addl && std::any_of(fmaddl.op, fmaddl.op + fmaddl.total_count, rotates);
}

void fmap(I8 mode, const FmapArgs& args) {
  if (mode == 0) return inifmcommon(1);
  if (mode < 0) return inifmcommon(0);
  statement(args);
}

void fmap_row() {
  // When this fails the statement block is not run at all.
  if (!asu_first()) return;
  const GridState p1 = GridState::save();
  // The saved operators are still in the table beyond the P1 count.
  ixcryst.sym_count = ixcryst.saved_sym_count;
  ixcryst.asu_count = ixcryst.saved_asu_count;
  // The P1 mask's pointer is held in p1. Starting from 0 lets the test below tell whether a
  // temporary mask was made.
  ixcryst.asu_index_heap = 0;
  xasudef();
  const GridState saved = GridState::save();
  // Restored before any return, so the database is back in P1 whatever the outcome.
  p1.restore();
  if (saved.mask == 0) return;  // reported by the build
  FmapArgs a;
  // The mismatch is passed on rather than raised here, so the block is still read and RESEt still
  // works.
  if (!same_grid(p1, saved))
    a.grid_refusal = "the P1 maps' grid " + grid_text(p1) + " cannot hold the operators of the group saved by " +
                     "EXPAnd, which need the grid " + grid_text(saved);
  a.na = p1.na, a.nb = p1.nb, a.nc = p1.nc;
  a.map_points = p1.points;
  a.imag_points = &ixcryst.map_imag_points;
  a.hermitian = lxcryst.hermitian != 0;
  // Grid and maps come from P1, but brick and mask from the saved group, whose unit supplies the
  // independent points.
  std::copy_n(saved.lo, 3, a.brick_lo);
  std::copy_n(saved.hi, 3, a.brick_hi);
  a.mask = hp<I8>(saved.mask);
  a.mask_count = saved.asu_points;
  a.map_count = ixcryst.map_count;
  a.map_names = cxcryst.map_name;
  a.map_real = ixcryst.map_real_heap;
  a.map_imag = ixcryst.map_imag_heap;
  // Read after the restore, so it counts the operators now in force; the statement accepts just 1.
  a.sym_count = ixcryst.sym_count;
  I8 mask = saved.mask;
  fmap(1, a);
  // The mask has an entry for every brick point, so its size is saved.points, not the smaller
  // number of points it keeps.
  frehp(mask, integ4(saved.points));
}

void reset_fmap_records() {
  // Resets the records alone and does not free the flag array. Unlike inifmcommon it also puts the
  // build counter back.
  clear_record(fmsymm);
  renew(fmptr);
  renew(fmint);
  renew(fmaddl);
  renew(fmlog);
}

}  // namespace qvx
