// DYNAmics TORSion: the "Torsion Dynamics>" block with its "Torsion
// Topology>" block, the topology built or inherited, and the run.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "engine/core/arrays.hpp"
#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/dynamics/kinetic.hpp"
#include "engine/dynamics/torsion.hpp"
#include "engine/dynamics/torsion_md.hpp"
#include "engine/dynamics/torsion_mech.hpp"
#include "engine/dynamics/trajectory.hpp"
#include "engine/energy/energy.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Reads the torsion dynamics statement and carries it out. tormd prepares a fresh TorInput when a
// topology is due, read_block fills it together with a TorsionBlock, and run opens the trajectory,
// builds the topology if needed, sets the torsion state and calls tormd3. Two stored flags link
// one statement to the next: tor_rebuild means that a topology still has to be built, and
// tor_reassign that the state is to be taken from the main coordinates and velocities. If
// tor_rebuild is still set at the end, the topology is discarded.
constexpr std::string_view PROMPT = "Torsion Dynamics>";
constexpr std::string_view TOPO_PROMPT = "Torsion Topology>";

// Made anew for each statement, so these options return to their defaults, whereas the topology
// limits and the two flags are written straight to the store.
struct TorsionBlock {
  TorsionRun run;
  std::string file;
  bool ascii = false;
  std::string format{TRAJ_FORMAT};
  R8 scale = TRAJ_SCALE;
  R8 offset = TRAJ_OFFSET;
  bool reset = false;  // RESEt in the inherited topology block
};

const std::string rule = " -------------------------------------" + std::string(38, '-');

void summary(const TorsionBlock& b) {
  const TorsionRun& r = b.run;
  using sv = std::string_view;
  outln(rule);
  outln(" Torsion Dynamics: ");
  outln(ffmt("(A,I9,A,F12.7)", {sv("   NSTEp="), r.nstep, sv("   TIMEstep="), r.timestep}));
  outln(ffmt("(A,L1)", {sv("   Initial COM removal: CMREmove = "), r.cmremove}));
  outln(ffmt("(A,I6)", {sv("   Periodic COM removal: CMPEriodic = "), r.cmperiodic}));
  if (r.tcoupling) outln(ffmt("(A,F10.4)", {sv("   TCOUpling=true  TEMPerature= "), tor_target_temperature()}));
  if (r.vscaling) outln(ffmt("(A,F10.4,A,I10,A)", {sv("   VSCAling=true  TEMPerature= "), tor_target_temperature()}));
  std::string name = b.file;
  // Pads the name to the same 264 characters that the TRAJectory option reads.
  name.resize(264, ' ');
  outln("   Trajectory  Info:  TRAJectory-file = " + name);
  outln(ffmt("(A,I6,A)", {sv("                      is written every "), r.nsavc, sv(" steps")}));
  outln(rule);
}

void read_temperature() {
  // Read into a copy so that a negative entry leaves the former target in force. Zero is accepted.
  R8 v = tor_target_temperature();
  nextf("TEMPerature=", v);
  if (v < 0.0) dsperr(PROMPT, "TEMPerature must not be negative");
  else tor_target_temperature() = v;
}

void read_coupling(TorsionRun& r) {
  nextlo("TCOUpling=", r.tcoupling);
  // A query or FALSE must not touch the other method. Only switching coupling on disables
  // rescaling, so when both are requested the one read last wins.
  if (!r.tcoupling || wdis("?")) return;
  outln(" TORMD: temperature coupling (TCOUpl) enabled");
  if (r.vscaling) {
    r.vscaling = false;
    outln(" TORMD: velocity rescaling (VSCAle) disabled");
  }
}

void read_scaling(TorsionRun& r) {
  nextlo("VSCAling=", r.vscaling);
  if (!r.vscaling || wdis("?")) return;
  outln(" TORMD: velocity rescaling (VSCAle) enabled");
  if (r.tcoupling) {
    r.tcoupling = false;
    outln(" TORMD: temperature coupling (TCOUpl) disabled");
  }
}

// One selection of a FIX or FREE TORSion entry: its atom, or 0 (after the
// report) when it does not name exactly one atom.
I8 one_atom(I8* flags) {
  I8 count = 0;
  selcta(flags, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  if (count != 1) {
    outln(" %TORSION-ERR: selection has to contain exactly one atom.");
    return 0;
  }
  // Turns the per-atom flags into a list of atom numbers in the same array, so flags[0] is now the
  // selected atom.
  makind(flags, imtf.NATOM, count);
  return flags[0];
}

void torsion_entry(I8* flags, std::vector<I8>& atom2, std::vector<I8>& atom3) {
  I8 a[4];
  // All four selections are read before any is judged; stopping at a bad one would leave the rest
  // of the entry in the input.
  for (I8& v : a) v = one_atom(flags);
  if (a[0] == 0 || a[1] == 0 || a[2] == 0 || a[3] == 0) return;
  // Only the two middle atoms, the ends of the rotation axis, are kept: atoms 4, 7, 9, 12 store 7
  // and 9.
  atom2.push_back(a[1]);
  atom3.push_back(a[2]);
}

void fix_group(I8* flags, TorInput& in) {
  I8 count = 0;
  selcta(flags, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  makind(flags, imtf.NATOM, count);
  // Repeated entries add to one list without duplicates: 3 5 followed by 5 8 leaves 3 5 8.
  for (I8 k = 0; k < count; ++k)
    if (std::find(in.fix_group_atoms.begin(), in.fix_group_atoms.end(), flags[k]) == in.fix_group_atoms.end())
      in.fix_group_atoms.push_back(flags[k]);
}

void free_bond(I8* first, I8* second, TorInput& in) {
  I8 n1 = 0, n2 = 0;
  selcta(first, n1, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  if (n1 == 0 && wrn_above(9)) outln(" %TORSION-info: no atoms in 1st selection for FREE BOND.");
  selcta(second, n2, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  if (n2 == 0 && wrn_above(9)) outln(" %TORSION-info: no atoms in 2nd selection for FREE BOND.");
  // Tested only after both selections are consumed, so an empty first one does not leave the
  // second in the input.
  if (n1 == 0 || n2 == 0) return;
  for (I8 b = 1; b <= imtf.NBOND; ++b) {
    const I8 i = imtf.BOND1[b], j = imtf.BOND2[b];
    // The arrays stay as flags here, indexed by atom number minus one. A bond matches whichever
    // way round its atoms are stored.
    const bool across = (first[i - 1] != 0 && second[j - 1] != 0) || (first[j - 1] != 0 && second[i - 1] != 0);
    if (!across || in.bond_cut[static_cast<std::size_t>(b)] != 0) continue;
    if (static_cast<I8>(in.cut_atom1.size()) >= imtf.NBOND) {
      wrndie(-5, "TORSION", "NBNDXCL exceeds NBONDS. Fatal coding error");
      return;
    }
    in.cut_atom1.push_back(i);
    in.cut_atom2.push_back(j);
    // The mark keeps a bond named by several FREE BOND entries from being listed twice.
    in.bond_cut[static_cast<std::size_t>(b)] = 1;
  }
}

void new_topology_block(TorInput& in, I8* w1, I8* w2) {
  run_block(TOPO_PROMPT, [&] {
    // Takes the values of the obsolete limits, which must still be read so that they are not
    // parsed as the next keyword.
    I8 discard = 0;
    if (wd4("HELP")) qvxhelp("qvx-dynamics-torsion-topology");
    else if (wdis("FIX")) {
      nextwd("FIX-qualifier=");
      if (wd4("TORS")) torsion_entry(w1, in.fix_torsion_atom2, in.fix_torsion_atom3);
      else if (wd4("GROU")) fix_group(w1, in);
    } else if (wd4("FREE")) {
      nextwd("FREE-qualifier=");
      if (wd4("TORS")) torsion_entry(w1, in.free_torsion_atom2, in.free_torsion_atom3);
      else if (wd4("BOND")) free_bond(w1, w2, in);
      else dsperr("TORMD2", "unknown FREE qualifier");
    } else if (wd4("KDIH")) nextf("KDIHmax=", ddtorsn.tor_kdihmax);
    else if (wd4("MAXT")) nexti("MAXTree=", idtorsn.tor_max_trees);
    else if (wd4("MAXC")) nexti("MAXChain=", idtorsn.tor_max_chains);
    else if (wd4("MAXL")) nexti("MAXLength=", idtorsn.tor_max_length);
    else if (wd4("MAXD")) nexti("MAXDihe=", discard), outln(" Obsolete option: MAXDihe. Ignored");
    else if (wd4("MAXJ")) nexti("MAXJoint=", discard), outln(" Obsolete option: MAXJnt. Ignored");
    else if (wd4("MAXB")) nexti("MAXBond=", discard), outln(" Obsolete option: MAXBond. Ignored");
    else return false;
    return true;
  });
}

void inherited_topology_block(TorsionBlock& b) {
  pusend(TOPO_PROMPT);
  while (!lcomnd.done) {
    nextwd(TOPO_PROMPT);
    if (wd4("HELP")) {
      qvxhelp("qvx-dynamics-torsion-topology");
    } else if (wd4("RESE")) {
      // The old topology is not replaced in this statement: b.reset makes run return at once,
      // tormd then discards the topology, and the next statement builds a new one.
      ldtorsn.tor_rebuild = true;
      b.reset = true;
    } else if (curwd().starts_with("END")) {
      chkend(TOPO_PROMPT, lcomnd.done);
    } else {
      outln(" +++++++++++++++++++++++++++++ Torsion Topology +++++++++++++++++++++++++++++++");
      outln("   WARNING: The previous topology is inherited. ");
      outln("            Topology statements will not be parsed.  ");
      outln(" " + std::string(78, '+'));
    }
  }
  // Ending this inner block set the shared flag; it is cleared so that the enclosing dynamics
  // block goes on reading.
  lcomnd.done = false;
}

// rebuild is the flag as it was before the block. RESEt may set tor_rebuild while reading, but no
// TorInput was prepared for that case, so the live flag must not select the new-topology parser.
void read_block(TorsionBlock& b, TorInput& in, bool rebuild, I8* w1, I8* w2, I8* csel, I8& ncsel) {
  TorsionRun& r = b.run;
  run_block(PROMPT, [&] {
    I8 ntrfrq = 0;
    if (wd4("HELP")) qvxhelp("qvx-dynamics-torsion");
    else if (wdis("?")) summary(b);
    else if (wd4("TOPO")) rebuild && !b.reset ? new_topology_block(in, w1, w2) : inherited_topology_block(b);
    else if (wd4("TIME") || wdis("DT")) nextf("TIMEstep=", r.timestep);
    else if (wd4("NSTE")) nexti("NSTEp=", r.nstep);
    else if (wdn("NSAVC", 5)) nexti("NSAVC=", r.nsavc);
    else if (wd4("FORM")) read_frame_format(PROMPT, b.format);
    else if (wd4("SCAL")) nextf("SCALe=", b.scale);
    else if (wd4("OFFS")) nextf("OFFSet=", b.offset);
    else if (wd4("TRAJ")) nextfi("TRAJectory-file=", b.file, 264);
    else if (wd4("CSEL")) selcta(csel, ncsel, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    else if (wd4("ASCI")) nextlo("ASCIi=", b.ascii);
    else if (wd4("REAS")) nextlo("REASsign=", ldtorsn.tor_reassign);
    else if (wd4("CMRE")) nextlo("CMREmove=", r.cmremove);
    else if (wd4("CMPE")) nexti("CMPEriodic=", r.cmperiodic);
    else if (wd4("NTRF")) {
      nexti("NTRFrq=", ntrfrq);
      // The older frequency option acts only as a switch: 0 turns the initial removal off and any
      // positive value turns it on. A query changes nothing.
      if (!wdis("?")) r.cmremove = ntrfrq > 0;
    } else if (wd4("NPRI")) nexti("NPRINt=", r.nprint);
    else if (wd4("TCOU")) read_coupling(r);
    else if (wd4("VSCA")) read_scaling(r);
    else if (wd4("TBAT") || wd4("TEMP")) read_temperature();
    else return false;
    return true;
  });
}

// Masses that no dynamics can use are reported; false when the report
// returned (the run must not go on with them).
bool masses_usable() {
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    if (!(mtf.MASS[i] <= 9998.0)) {
      wrndie(-5, "TORMD2", "there are undefined or very large (> 9998 amu) masses.");
      return false;
    }
  return true;
}

void banner() {
  outln(" -------------------------- Torsion Angle Dynamics -----------------------------");
  if (ldtorsn.tor_rebuild) {
    outln(" WARNING: Current Velocities Taken ");
    outln("          Bad Initial Velocities May Result ");
  } else {
    // Printed before run clears tor_reassign, so the flag still tells where the state comes from.
    outln(std::string(" Info: Velocities and coordinates taken from ") +
          (ldtorsn.tor_reassign ? "main coordinates (x,y,z) and velocities (vx, vy, vz)."
                                : "last torsion angle dynamics step."));
  }
  outln(" ---------------------------------------" + std::string(40, '-'));
}

// The statement after its block; a run that completes clears tor_rebuild.
void run(const TorsionBlock& b, TorInput& in, I8* csel, I8 ncsel) {
  if (b.reset) return;
  // tor_new_topology left the number of free atoms in this element, so the test belongs before
  // torprep regroups them.
  if (ldtorsn.tor_rebuild && tor_int(TOR_GROUP_START)[1] == 0) {
    wrndie(-5, "TORMD2", "All atoms are fixed.  Molecular dynamics not performed.");
    return;
  }
  TrajectoryFile traj{.delta = b.run.timestep * PS_TO_INTERNAL, .nsavc = b.run.nsavc, .ascii = b.ascii,
                      .format = b.format, .scale = b.scale, .offset = b.offset};
  open_trajectory(b.file, traj);
  // From here csel holds atom numbers instead of flags; the default of all ones becomes 1 to
  // NATOM.
  makind(csel, imtf.NATOM, ncsel);
  // Serves only the returns ahead of tormd3, which closes the file itself.
  const auto close = [&] {
    if (traj.unit <= 0) return;
    I8 error = 0;
    vclose(traj.unit, "KEEP", error);
  };
  // Remembered because the flag stays set until the dynamics completes, while the decision below
  // is about this statement.
  const bool built = ldtorsn.tor_rebuild;
  if (!masses_usable() || (built && !torprep(in))) return close();
  banner();
  // A topology just built has no torsion state yet: it is taken from the main
  // coordinates and velocities even when REASsign=FALSE was given.
  if (ldtorsn.tor_reassign || built) {
    if (!setup2()) return close();
    // Cleared only after setup2 succeeds, so the next statement continues from the torsion state
    // unless REASsign is given again.
    ldtorsn.tor_reassign = false;
  }
  bool first = true;
  if (tormd3(b.run, traj, ncsel, csel, first)) ldtorsn.tor_rebuild = false;
}

}  // namespace

void tormd() {
  // At least one element, so the work arrays are never requested with zero length.
  const I8 n = std::max<I8>(imtf.NATOM, 1);
  I8 p1 = allhp(integ4(n)), p2 = allhp(integ4(n)), p3 = allhp(integ4(n));
  I8* w1 = hp<I8>(p1);
  I8* w2 = hp<I8>(p2);
  I8* csel = hp<I8>(p3);
  std::fill(csel, csel + n, 1);
  I8 ncsel = imtf.NATOM;
  TorInput in;
  const bool rebuild = ldtorsn.tor_rebuild;
  // Must come before the block is read: it empties the TorInput and resets the limits that the
  // topology options then set.
  if (rebuild) tor_new_topology(in);
  // Every statement starts again from 298, whatever target an earlier one used.
  tor_target_temperature() = 298.0;
  TorsionBlock b;
  read_block(b, in, rebuild, w1, w2, csel, ncsel);
  run(b, in, csel, ncsel);
  frehp(p3, integ4(n));
  frehp(p2, integ4(n));
  frehp(p1, integ4(n));
  // A run that ended before its dynamics (or a RESEt) leaves no topology.
  if (ldtorsn.tor_rebuild) tor_discard();
}

}  // namespace qvx
