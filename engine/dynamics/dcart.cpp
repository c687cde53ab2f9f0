// The DYNAmics statement, the Cartesian dynamics block and its integrator.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/arrays.hpp"
#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/module.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/dynamics/dynamics.hpp"
#include "engine/dynamics/kinetic.hpp"
#include "engine/dynamics/torsion_md.hpp"
#include "engine/dynamics/trajectory.hpp"
#include "engine/energy/energy.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr std::string_view PROMPT = "Cartesian Dynamics>";

// Everything the block collects besides the run's options.
struct CartesianBlock {
  CartesianRun run;
  I8 ntrfrq = 0;  // last NTRFrq= value, for its query
  std::string file;
  bool ascii = false;
  std::string format{TRAJ_FORMAT};
  R8 scale = TRAJ_SCALE;
  R8 offset = TRAJ_OFFSET;
};

void status_box(const CartesianBlock& b) {
  const CartesianRun& r = b.run;
  const std::string rule = " " + std::string(59, '-');
  using sv = std::string_view;
  outln(rule);
  outln(ffmt("(A,I10,A,F8.5,A,I10,A)", {sv(" | NSTEp= "), r.nstep, sv(" TIMEstep= "), r.timestep * TIMFAC,
                                        sv(" NPRInt= "), r.nprint, sv(" |")}));
  if (r.cmremove)
    outln(" | CMREmove=true  CMPEriodic= " + fI(r.cmperiodic, 10) + std::string(19, ' ') + "|");
  else
    outln(" | CMREmove=false  CMPEriodic= " + fI(r.cmperiodic, 10) + std::string(18, ' ') + "|");
  if (r.tcoupling) outln(" | TCOUpling=true  TEMPerature= " + fF(r.temperature, 10, 4) + std::string(17, ' ') + "|");
  if (r.vscaling) outln(" | VSCAling=true  TEMPerature= " + fF(r.temperature, 10, 4) + std::string(18, ' ') + "|");
  if (!b.file.empty()) {
    outln(" | NSAVC=" + fI(r.nsavc, 10) + (b.ascii ? " ASCIi=true" + std::string(29, ' ') + "|"
                                                   : " ASCIi=false" + std::string(28, ' ') + "|"));
    std::string fmt = b.format;
    fmt.resize(10, ' ');
    outln(" | FORMat= " + fmt + " OFFSet= " + fF(b.offset, 10, 4) + " SCALE= " + fF(b.scale, 10, 4) + " |");
  }
  outln(rule);
  if (!b.file.empty()) {
    outln(" Trajectory will be written to file:");
    outln("   " + b.file);
  }
}

void read_timestep(CartesianRun& r) {
  R8 v = r.timestep;
  nextf("TIMEstep=", v);
  if (!wdis("?")) r.timestep = v * PS_TO_INTERNAL;
}

void read_temperature(CartesianRun& r) {
  R8 v = r.temperature;
  nextf("TEMPerature=", v);
  if (v < 0.0) dsperr(PROMPT, "TEMPerature must not be negative");
  else r.temperature = v;
}

// At most one of the two kinds of velocity control is on.
void read_coupling(CartesianRun& r) {
  bool on = r.tcoupling;
  nextlo("TCOUpling=", on);
  r.tcoupling = on;
  if (!on || wdis("?")) return;
  outln(" DCART: temperature coupling (TCOUpling) enabled");
  if (r.vscaling) {
    r.vscaling = false;
    outln(" DCART: velocity rescaling (VSCAling) disabled");
  }
}

void read_scaling(CartesianRun& r) {
  bool on = r.vscaling;
  nextlo("VSCAling=", on);
  r.vscaling = on;
  if (!on || wdis("?")) return;
  outln(" DCART: velocity rescaling (VSCAling) enabled");
  if (r.tcoupling) {
    r.tcoupling = false;
    outln(" DCART: temperature coupling (TCOUpling) disabled");
  }
}

void read_block(CartesianBlock& b, I8* flags, I8& count) {
  CartesianRun& r = b.run;
  run_block(PROMPT, [&] {
    if (wd4("HELP")) qvxhelp("qvx-dynamics-cartesian");
    else if (wd4("NSTE")) nexti("NSTEp=", r.nstep);
    else if (wd4("TIME")) read_timestep(r);
    else if (wd4("TEMP")) read_temperature(r);
    else if (wd4("TCOU")) read_coupling(r);
    else if (wd4("VSCA")) read_scaling(r);
    else if (wd4("NPRI")) nexti("NPRInt=", r.nprint);
    else if (wd4("CMRE")) nextlo("CMREmove=", r.cmremove);
    else if (wd4("CMPE")) nexti("CMPEriodic=", r.cmperiodic);
    else if (wd4("NTRF")) {
      nexti("NTRFrq=", b.ntrfrq);
      if (!wdis("?")) r.cmremove = b.ntrfrq > 0;
    } else if (wdn("NSAVC", 5)) nexti("NSAVC=", r.nsavc);
    else if (wd4("FORM")) read_frame_format(PROMPT, b.format);
    else if (wd4("SCAL")) nextf("SCALe=", b.scale);
    else if (wd4("OFFS")) nextf("OFFSet=", b.offset);
    else if (wd4("TRAJ")) nextfi("TRAJectory-file=", b.file, VARMAX);
    else if (wd4("CSEL")) selcta(flags, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    else if (wd4("ASCI")) nextlo("ASCIi=", b.ascii);
    else if (curwd().starts_with("?")) status_box(b);
    else return false;
    return true;
  });
}

void run_block(const CartesianBlock& b, I8* flags, I8 count) {
  TrajectoryFile traj{.delta = b.run.timestep, .nsavc = b.run.nsavc, .ascii = b.ascii, .format = b.format,
                      .scale = b.scale, .offset = b.offset};
  open_trajectory(b.file, traj);
  makind(flags, imtf.NATOM, count);
  bool first = true;
  dcart2(b.run, traj, count, flags, first);
  if (traj.unit > 0) {
    I8 error = 0;
    vclose(traj.unit, "KEEP", error);
  }
}

// ---- the integrator -------------------------------------------------------------------

// The free atoms, with dt / mass of each (the kick of every step), built once.
struct Atoms {
  I8* list;
  R8* kick;
  I8 n;
};

void remove_motion() {
  stoprt(imtf.NATOM, coord.X + 1, coord.Y + 1, coord.Z + 1, deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1,
         mtf.MASS + 1, imtf.FIXED + 1, true);
}

void kinetic() { getkin(deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1); }

// True when every free atom has a usable mass; each bad one is reported.
bool masses_ok(const Atoms& a) {
  bool ok = true;
  for (I8 k = 0; k < a.n; ++k) {
    const R8 m = mtf.MASS[a.list[k]];
    if (m <= 0.0) {
      wrndie(-5, "DCART2", "there are atomic masses <= 0");
      ok = false;
    } else if (!(m < 9999.0)) {
      wrndie(-5, "DCART2", "there are very large (>= 9999) or undefined atomic masses");
      ok = false;
    }
  }
  return ok;
}

void scale_velocities(const Atoms& a, R8 s) {
  for (I8 k = 0; k < a.n; ++k) {
    const I8 i = a.list[k];
    deriv.VX[i] *= s;
    deriv.VY[i] *= s;
    deriv.VZ[i] *= s;
  }
}

// Rescaling or weak coupling towards T0 from the temperature t; nothing at
// rest. A coupling factor that would be imaginary (a hot system and a large
// FBETA) stops the atom instead.
void control_velocities(const CartesianRun& r, const Atoms& a, R8 t) {
  if (r.vscaling) scale_velocities(a, t > 1e-10 ? std::sqrt(r.temperature / t) : 1.0);
  if (!r.tcoupling || !(t > 1e-10)) return;
  const R8 c = (r.temperature / t - 1.0) * r.timestep * TIMFAC;
  for (I8 k = 0; k < a.n; ++k) {
    const I8 i = a.list[k];
    const R8 s = std::sqrt(std::max(0.0, 1.0 + cnstd.FBETA[i] * c));
    deriv.VX[i] *= s;
    deriv.VY[i] *= s;
    deriv.VZ[i] *= s;
  }
}

void step_line(const CartesianRun& r, I8 n) {
  using sv = std::string_view;
  if (n == r.nstep)
    outln(ffmt("(A,I9,A,F12.5,A)", {sv(" ----------------- final step="), n, sv(" at "),
                                    static_cast<R8>(n) * r.timestep * TIMFAC, sv(" ps ---------------------")}));
  else
    outln(ffmt("(A,I9,A,F12.5,A)", {sv(" -------------------- step="), n, sv(" at "),
                                    static_cast<R8>(n) * TIMFAC * r.timestep, sv(" ps ------------------------")}));
  printd(dener.ETERM);
}

// Kick (velocities from the last gradient) and drift (coordinates from the new
// velocities) of atoms at(0..n); both in one pass when nothing acts between.
template <class At>
void kick(const Atoms& a, At at) {
  for (I8 k = 0; k < a.n; ++k) {
    const I8 i = at(k);
    const R8 f = a.kick[k];
    deriv.VX[i] -= deriv.DX[i] * f;
    deriv.VY[i] -= deriv.DY[i] * f;
    deriv.VZ[i] -= deriv.DZ[i] * f;
  }
}

template <class At>
void drift(const Atoms& a, At at, R8 dt) {
  for (I8 k = 0; k < a.n; ++k) {
    const I8 i = at(k);
    coord.X[i] += dt * deriv.VX[i];
    coord.Y[i] += dt * deriv.VY[i];
    coord.Z[i] += dt * deriv.VZ[i];
  }
}

// Kick and drift in one pass, with the sum of m v^2 of the new velocities.
template <class At>
R8 kick_drift(const Atoms& a, At at, R8 dt) {
  R8 sum = 0.0;
  for (I8 k = 0; k < a.n; ++k) {
    const I8 i = at(k);
    const R8 f = a.kick[k];
    const R8 vx = deriv.VX[i] -= deriv.DX[i] * f;
    const R8 vy = deriv.VY[i] -= deriv.DY[i] * f;
    const R8 vz = deriv.VZ[i] -= deriv.DZ[i] * f;
    coord.X[i] += dt * vx;
    coord.Y[i] += dt * vy;
    coord.Z[i] += dt * vz;
    sum += mtf.MASS[i] * (vx * vx + vy * vy + vz * vz);
  }
  return sum;
}

// One step: motion, energy at the new coordinates and the kinetic energy of the
// velocities that reached them. Without velocity control the kinetic energy
// between kick and drift is read by no one and the velocities do not change
// after the drift, so one pass moves the atoms and sums m v^2 for the end.
template <class At>
void step(const CartesianRun& r, const Atoms& a, At at) {
  if (!r.vscaling && !r.tcoupling) {
    const R8 sum = kick_drift(a, at, r.timestep);
    energy();
    setkin(sum, a.n);
    return;
  }
  kick(a, at);
  kinetic();
  control_velocities(r, a, dener.ETERM[TEMP]);
  drift(a, at, r.timestep);
  energy();
  kinetic();
}

void leapfrog(const CartesianRun& r, const Atoms& a, const TrajectoryFile& traj, I8 ntraj, const I8* traj_atoms,
              bool& first) {
  // With every atom free the list is 1..n and the loops run over the arrays as they lie.
  const bool all = a.n == imtf.NATOM;
  for (I8 n = 1; n <= r.nstep; ++n) {
    if (r.cmperiodic > 0 && n % r.cmperiodic == 0) remove_motion();
    if (all) step(r, a, [](I8 k) { return k + 1; });
    else step(r, a, [&a](I8 k) { return a.list[k]; });
    if (r.nsavc > 0 && traj.unit > 0 && n % r.nsavc == 0)
      writtc(traj, imtf.NATOM, coord.X + 1, coord.Y + 1, coord.Z + 1, ntraj, traj_atoms, n, first);
    if (r.nprint > 0 && (n == r.nstep || n % r.nprint == 0)) step_line(r, n);
  }
}

}  // namespace

void open_trajectory(std::string_view file, TrajectoryFile& traj) {
  const std::string_view name = file.substr(0, file.find_last_not_of(' ') + 1);
  if (name.empty()) return;
  I8 error = 0;
  assfil(name, traj.unit, "WRITE", traj.ascii ? "FORMATTED" : "UNFORMATTED", error);
  if (error != 0) traj.unit = 0;  // the run goes on without frames
}

// FORMat= holds a frame format that readers must split again: integer
// fields only.
void read_frame_format(std::string_view prompt, std::string& format) {
  std::string v = format;
  nextst("FORMat=", v, 10);
  if (wdis("?")) return;
  v.resize(10, ' ');
  if (!trajectory_format(v)) dsperr(prompt, "integer edit descriptors (I, Z, O, B) expected");
  else format = v;
}

void dcart2(const CartesianRun& r, const TrajectoryFile& traj, I8 ntraj, const I8* traj_atoms, bool& first) {
  const I8 natom = imtf.NATOM;
  if (natom < 1) return;
  I8 p = allhp(integ4(natom));
  I8 q = allhp(ireal8(natom));
  Atoms a{hp<I8>(p), hp<R8>(q), 0};
  mkfrat(imtf.FIXED + 1, natom, a.list, a.n);
  // After a mass report that returned (no abort) the run must not divide by
  // such a mass: it ends before the first step.
  if (a.n > 0 && masses_ok(a)) {
    for (I8 k = 0; k < a.n; ++k) a.kick[k] = r.timestep / mtf.MASS[a.list[k]];
    if (r.cmremove) remove_motion();
    energy();
    kinetic();
    control_velocities(r, a, dener.ETERM[TEMP]);
    kinetic();
    outln(" -------------------------- Cartesian dynamics start " + std::string(27, '-'));
    printd(dener.ETERM);
    leapfrog(r, a, traj, ntraj, traj_atoms, first);
    cenmas(natom, coord.X + 1, coord.Y + 1, coord.Z + 1, deriv.VX + 1, deriv.VY + 1, deriv.VZ + 1, mtf.MASS + 1,
           imtf.FIXED + 1, true);
  }
  frehp(q, ireal8(natom));
  frehp(p, integ4(natom));
}

void dcart() {
  CartesianBlock b;
  const I8 n = std::max<I8>(imtf.NATOM, 1);
  I8 p = allhp(integ4(n));
  I8* flags = hp<I8>(p);
  std::fill(flags, flags + n, 1);
  I8 count = imtf.NATOM;
  read_block(b, flags, count);
  run_block(b, flags, count);
  frehp(p, integ4(n));
}

void dynmcs() {
  nextwd("DYNAmics-qualifier=");
  if (wd4("HELP")) qvxhelp("qvx-dynamics");
  else if (wd4("TORS")) tormd();
  else if (wd4("CART")) dcart();
  else if (wd4("MERG")) trjmerge();
  else dsperr("DYNAMICS", "unknown qualifier");
}

}  // namespace qvx
