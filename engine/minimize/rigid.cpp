// MINImize RIGId: the conjugate-gradient core over rotations and translations
// of atom groups, six parameters per group (thetaz, thetay, thetax in degrees,
// then tx, ty, tz), all measured from the coordinates the statement found.
// Trial evaluations restore the main coordinates; only the final application
// moves the atoms.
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
#include "engine/core/readers.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/energy.hpp"
#include "engine/minimize/cg.hpp"
#include "engine/minimize/minimizers.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Degrees to radians with the constant the angles have always been read with.
constexpr R8 DEGRAD = 3.1415926535898 / 180.0;

// Groups and their run: ngroup groups; the atoms of group k (0-based) are
// atoms[ptr[k] .. ptr[k+1]) in ascending order; ptr has maxgr + 1 entries.
struct Mrigi {
  I8 ngroup = 0;
  I8* ptr = nullptr;
  I8* atoms = nullptr;
  I8 maxgr = 0;
  I8 nprint = 1;
  I8 count = 0;  // evaluations made with cycle printing on
};
struct Lmrig {
  bool printing = false;
  bool translate = true;
};
struct RigidRun {
  Mrigi mrigi;
  Lmrig lmrig;
  bool translates(I8 k) const { return k < mrigi.ngroup - 1 || lmrig.translate; }
  I8 params() const { return 6 * mrigi.ngroup - (lmrig.translate ? 0 : 3); }
};

// R for thetaz = a, thetay = b, thetax = c and its derivatives by a, b, c.
struct Rotation {
  R8 r[3][3], da[3][3], db[3][3], dc[3][3];
  explicit Rotation(const R8* angles) {
    const R8 a = angles[0] * DEGRAD, b = angles[1] * DEGRAD, c = angles[2] * DEGRAD;
    const R8 sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c),
             cc = std::cos(c);
    const R8 rr[3][3] = {{ca * cb, sa * cc - ca * sb * sc, sa * sc + ca * sb * cc},
                         {-sa * cb, ca * cc + sa * sb * sc, ca * sc - sa * sb * cc},
                         {-sb, -cb * sc, cb * cc}};
    const R8 ra[3][3] = {{-sa * cb, ca * cc + sa * sb * sc, ca * sc - sa * sb * cc},
                         {-ca * cb, -sa * cc + ca * sb * sc, -sa * sc - ca * sb * cc},
                         {0, 0, 0}};
    const R8 rb[3][3] = {{-ca * sb, -ca * cb * sc, ca * cb * cc},
                         {sa * sb, sa * cb * sc, -sa * cb * cc},
                         {-cb, sb * sc, -sb * cc}};
    const R8 rc[3][3] = {{0, -sa * sc - ca * sb * cc, sa * cc - ca * sb * sc},
                         {0, -ca * sc + sa * sb * cc, ca * cc + sa * sb * sc},
                         {0, -cb * cc, -cb * sc}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r[i][j] = rr[i][j], da[i][j] = ra[i][j], db[i][j] = rb[i][j], dc[i][j] = rc[i][j];
  }
};

// sum over a, b of M_ab S_ab
R8 contract(const R8 m[3][3], const R8 s[3][3]) {
  R8 v = 0;
  for (int a = 0; a < 3; ++a) v += m[a][0] * s[a][0] + m[a][1] * s[a][1] + m[a][2] * s[a][2];
  return v;
}

std::string atom_label(I8 i) {
  std::string s(cmtf.SEGID[i].view());
  s.append(" ").append(cmtf.RESID[i].view()).append(" ").append(cmtf.RESNAME[i].view()).append(" ");
  return s.append(cmtf.NAME[i].view());
}

// Moves the atoms of every group to R (r - C) + C + t, C the mean of the
// group's current coordinates.
void move_groups(const RigidRun& run, const R8* x, R8* xc, R8* yc, R8* zc) {
  const Mrigi& m = run.mrigi;
  for (I8 k = 0; k < m.ngroup; ++k) {
    const R8* p = x + 6 * k;
    const Rotation rot(p);
    const bool moves = run.translates(k);
    const R8 t[3] = {moves ? p[3] : 0.0, moves ? p[4] : 0.0, moves ? p[5] : 0.0};
    R8 c[3] = {0, 0, 0};
    for (I8 j = m.ptr[k]; j < m.ptr[k + 1]; ++j) {
      const I8 i = m.atoms[j];
      c[0] += coord.X[i], c[1] += coord.Y[i], c[2] += coord.Z[i];
    }
    const R8 size = static_cast<R8>(m.ptr[k + 1] - m.ptr[k]);
    for (R8& v : c) v /= size;
    xc[k] = c[0], yc[k] = c[1], zc[k] = c[2];
    R8 *X = coord.X, *Y = coord.Y, *Z = coord.Z;
    const R8(&r)[3][3] = rot.r;
    for (I8 j = m.ptr[k]; j < m.ptr[k + 1]; ++j) {
      const I8 i = m.atoms[j];
      const R8 dx = X[i] - c[0], dy = Y[i] - c[1], dz = Z[i] - c[2];
      X[i] = r[0][0] * dx + r[0][1] * dy + r[0][2] * dz + c[0] + t[0];
      Y[i] = r[1][0] * dx + r[1][1] * dy + r[1][2] * dz + c[1] + t[1];
      Z[i] = r[2][0] * dx + r[2][1] * dy + r[2][2] * dz + c[2] + t[2];
    }
  }
}

// The parameter gradient from DX, DY, DZ at the current coordinates. An
// angle's entry, the sum over the atoms of grad_i . (dR (r_i - C)), is taken
// as dR contracted with S = sum of grad_i (r_i - C)^T: one pass over the
// atoms serves all three angles.
void group_gradient(const RigidRun& run, const R8* x, R8* g, const R8* xc, const R8* yc, const R8* zc) {
  const Mrigi& m = run.mrigi;
  const R8 *X = coord.X, *Y = coord.Y, *Z = coord.Z, *DX = deriv.DX, *DY = deriv.DY, *DZ = deriv.DZ;
  for (I8 k = 0; k < m.ngroup; ++k) {
    R8 sxx = 0, sxy = 0, sxz = 0, syx = 0, syy = 0, syz = 0, szx = 0, szy = 0, szz = 0, gx = 0, gy = 0, gz = 0;
    const R8 cx = xc[k], cy = yc[k], cz = zc[k];
    for (I8 j = m.ptr[k]; j < m.ptr[k + 1]; ++j) {
      const I8 i = m.atoms[j];
      const R8 dx = X[i] - cx, dy = Y[i] - cy, dz = Z[i] - cz;
      const R8 ex = DX[i], ey = DY[i], ez = DZ[i];
      gx += ex, gy += ey, gz += ez;
      sxx += ex * dx, sxy += ex * dy, sxz += ex * dz;
      syx += ey * dx, syy += ey * dy, syz += ey * dz;
      szx += ez * dx, szy += ez * dy, szz += ez * dz;
    }
    const R8 s[3][3] = {{sxx, sxy, sxz}, {syx, syy, syz}, {szx, szy, szz}}, sum[3] = {gx, gy, gz};
    const Rotation rot(x + 6 * k);
    R8* gk = g + 6 * k;
    gk[0] = DEGRAD * contract(rot.da, s);
    gk[1] = DEGRAD * contract(rot.db, s);
    gk[2] = DEGRAD * contract(rot.dc, s);
    for (int a = 0; a < 3; ++a) gk[3 + a] = run.translates(k) ? sum[a] : 0.0;
  }
}

void cycle_report(RigidRun& run, const R8* x) {
  Mrigi& m = run.mrigi;
  ++m.count;
  if (m.nprint < 1 || m.count % m.nprint != 0) return;
  outln("");
  outln(" --------------- cycle=" + fI(m.count, 6) + " --------------------------------------------------");
  if (wrn_above(4)) {
    for (I8 k = 0; k < m.ngroup; ++k) {
      std::string line = " | group=" + fI(k + 1, 5) + " rot/tran=(";
      for (int a = 0; a < 6; ++a) line += fF(x[6 * k + a], 8, 2);
      outln(line + ")     |");
    }
  }
  printe(dener.ETERM);
  outln(" --------------------------------------------" + std::string("-----------------------------------"));
}

void copy_coordinates(R8* to, const R8* x, const R8* y, const R8* z, I8 natom) {
  for (I8 i = 1; i <= natom; ++i) to[3 * i - 3] = x[i], to[3 * i - 2] = y[i], to[3 * i - 1] = z[i];
}

// One evaluation at the parameters x: n > 0 a trial (the main coordinates
// are restored), n = 0 the final application (the moved coordinates stay).
void rtfun2(I8 n, const R8* x, R8& f, R8* g, RigidRun& run, R8* xc, R8* yc, R8* zc) {
  const I8 natom = imtf.NATOM;
  I8 psnap = 0;
  if (n > 0) {
    psnap = allhp(ireal8(3 * natom));
    copy_coordinates(hp<R8>(psnap), coord.X, coord.Y, coord.Z, natom);
  }
  move_groups(run, x, xc, yc, zc);
  energy();
  f = dener.ETERM[ENER];
  if (n > 0) {
    const R8* snap = hp<R8>(psnap);
    for (I8 i = 1; i <= natom; ++i)
      coord.X[i] = snap[3 * i - 3], coord.Y[i] = snap[3 * i - 2], coord.Z[i] = snap[3 * i - 1];
    frehp(psnap, ireal8(3 * natom));
  }
  group_gradient(run, x, g, xc, yc, zc);
  if (run.lmrig.printing) cycle_report(run, x);
}

// The callback of the core; context is the run.
void rtfunc(I8 n, R8* x, R8& f, R8* g, void* context) {
  RigidRun& run = *static_cast<RigidRun*>(context);
  const I8 words = ireal8(run.mrigi.ngroup);
  I8 pxc = allhp(words), pyc = allhp(words), pzc = allhp(words);
  rtfun2(n, x, f, g, run, hp<R8>(pxc), hp<R8>(pyc), hp<R8>(pzc));
  frehp(pzc, words);
  frehp(pyc, words);
  frehp(pxc, words);
}

std::string six(const R8* v) {
  std::string s;
  for (int a = 0; a < 6; ++a) s += fF(v[a], 11, 4);
  return s;
}

// Central differences of every parameter beside the analytic gradient, at a
// base point read from the command stream. Coordinates end unchanged.
void rgddbg(R8* p, R8* g, R8* fd, RigidRun& run) {
  const Mrigi& m = run.mrigi;
  outln(" List of group selections");
  for (I8 k = 0; k < m.ngroup; ++k) {
    outln(" ------ GROUP " + fI(k + 1, 5) + " -----------");
    for (I8 j = m.ptr[k]; j < m.ptr[k + 1]; ++j) outln(" " + atom_label(m.atoms[j]));
  }
  outln(" Performing finite difference test");
  for (I8 k = 0; k < m.ngroup; ++k) {
    R8* pk = p + 6 * k;
    nextf("thetaz=", pk[0]);
    nextf("thetay=", pk[1]);
    nextf("thetax=", pk[2]);
    pk[3] = pk[4] = pk[5] = 0.0;
    if (run.translates(k)) {
      nextf("transx=", pk[3]);
      nextf("transy=", pk[4]);
      nextf("transz=", pk[5]);
    }
  }
  R8 delta = 0.0;
  nextf("delta=", delta);
  const I8 n = 6 * m.ngroup;
  R8 fplus = 0, fminus = 0;
  for (I8 i = 0; i < n; ++i) {
    const R8 keep = p[i];
    p[i] = keep + delta;
    rtfunc(n, p, fplus, g, &run);
    p[i] = keep - delta;
    rtfunc(n, p, fminus, g, &run);
    p[i] = keep;
    fd[i] = (fplus - fminus) / (2 * delta);
  }
  for (I8 k = 0; k < m.ngroup; ++k) {
    outln(" Group " + fI(k + 1, 6));
    outln(" fin.dif.=" + six(fd + 6 * k));
    R8 f = 0;
    rtfunc(n, p, f, g, &run);
    outln(" analyt. =" + six(g + 6 * k));
  }
}

struct RigidSettings {
  I8 nstep = 50;
  R8 drop = 1.0;
  R8 tole = 0.01;
  bool first_group = true;
  bool tested = false;
};

void overlap(I8 i) {
  outln(" MRIGID-ERR: selection overlap for atom " + atom_label(i));
  outln(" The GROUp statements select at least one atom to be ");
  outln(" in two or more groups.  Please check your GROUp ");
  outln(" selections with respect to overlapping definitions.");
  wrndie(-1, "MRIGID", "GROUp definition overlap --> change GROUp selections");
}

// GROUp: the selected atoms not yet in a group and with coordinates form a
// new group; an atom selected again stays in its first group.
void read_group(RigidRun& run, RigidSettings& s, I8* flags) {
  Mrigi& m = run.mrigi;
  if (s.first_group) {
    s.first_group = false;
    m.ngroup = 0;
  }
  I8 count = 0;
  selcta(flags, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  for (I8 j = 0; j < m.ptr[m.ngroup]; ++j) {
    const I8 i = m.atoms[j];
    if (flags[i - 1] == 0) continue;
    overlap(i);
    flags[i - 1] = 0;
  }
  bool any = false;
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (flags[i - 1] != 0 && !initia(i, coord.X, coord.Y, coord.Z)) flags[i - 1] = 0;
    any = any || flags[i - 1] != 0;
  }
  if (!any) return;
  if (m.ngroup >= m.maxgr) {
    // The new atoms take the last group's place.
    wrndie(-5, "MRIGID", "MAXNGR (max. no. of groups) exceeded");
    --m.ngroup;
  }
  I8 end = m.ptr[m.ngroup];
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    if (flags[i - 1] != 0) m.atoms[end++] = i;
  m.ptr[++m.ngroup] = end;
}

void rigid_query(const RigidRun& run, const RigidSettings& s) {
  outln(" NSTEp=" + fI(s.nstep, 6) + " DROP=" + fG(s.drop, 12, 4) + " TOLErance=" + fG(s.tole, 12, 4));
  outln(" Number of rigid groups=" + fI(run.mrigi.ngroup, 5));
}

void rigid_debug(RigidRun& run, RigidSettings& s) {
  run.lmrig.printing = false;
  const I8 words = ireal8(6 * run.mrigi.ngroup);
  I8 pp = allhp(words), pg = allhp(words), pf = allhp(words);
  rgddbg(hp<R8>(pp), hp<R8>(pg), hp<R8>(pf), run);
  frehp(pf, words);
  frehp(pg, words);
  frehp(pp, words);
  s.tested = true;
}

void rigid_block(RigidRun& run, RigidSettings& s, I8* flags) {
  constexpr std::string_view P = "RIGID>";
  run_block(P, "OPTIMIZE>", [&] {
    if (wd4("HELP")) qvxhelp("qvx-minimize-rigid");
    else if (wdis("?")) rigid_query(run, s);
    else if (wd4("NSTE")) nexti("NSTEp=", s.nstep);
    else if (wd4("NPRI")) nexti("NPRInt=", run.mrigi.nprint);
    else if (wd4("STEP") || wd4("DROP")) nextf("DROP=", s.drop);
    else if (wd4("TOLE")) nextf("TOLErance=", s.tole);
    else if (wd4("TRAN")) nextlo("TRANslate=", run.lmrig.translate);
    else if (wd4("GROU")) read_group(run, s, flags);
    else if (wd4("DEBU")) rigid_debug(run, s);
    else return false;
    return true;
  });
}

void rigid_outcome(I8 code) {
  switch (code) {
    case CG_CONVERGED: outln(" ZXCGR: gradient converged"); break;
    case CG_LINE_SEARCH: outln(" ZXCGR: Line search terminated"); break;
    case CG_LIMIT: outln(" ZXCGR: NSTEP limit reached"); break;
    case CG_UPHILL: outln(" %ZXCGR-ERR: Search direction uphill"); break;
    case CG_NO_DECREASE: outln(" %ZXCGR-ERR: failure to reduce E"); break;
    default: break;
  }
}

void rigid_minimise(RigidRun& run, const RigidSettings& s) {
  run.lmrig.printing = true;
  const I8 ng = run.mrigi.ngroup, n = run.params();
  const I8 words = ireal8(6 * ng), wwords = ireal8(36 * ng);
  I8 px = allhp(words), pg = allhp(words), pw = allhp(wwords);
  R8 *x = hp<R8>(px), *g = hp<R8>(pg), *w = hp<R8>(pw);
  for (I8 i = 0; i < 6 * ng; ++i) x[i] = 0.0;
  R8 f = 0;
  const I8 code = zxcgr(rtfunc, &run, n, 6 * s.tole * s.tole, s.nstep, s.drop, x, g, f, w);
  rigid_outcome(code);
  if (code == CG_CONVERGED || code == CG_LINE_SEARCH || code == CG_LIMIT) {
    // At the limit the core returns its latest trial; the best point is in W.
    if (code == CG_LIMIT) cg_detail::copy(x, w + 4 * n, n);
    rtfunc(0, x, f, g, &run);
    outln(" RIGID: main coordinates set to best minimum");
  }
  frehp(pw, wwords);
  frehp(pg, words);
  frehp(px, words);
}

// Without GROUp: one group of the free atoms whose coordinates are set.
void default_group(Mrigi& m) {
  m.ngroup = 1;
  m.ptr[0] = m.ptr[1] = 0;
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    if (imtf.FIXED[i] == 0 && initia(i, coord.X, coord.Y, coord.Z)) m.atoms[m.ptr[1]++] = i;
}

void mrigi2(I8* flags, I8* atoms, I8* ptr, I8 maxgr) {
  RigidRun run;
  run.mrigi.ptr = ptr;
  run.mrigi.atoms = atoms;
  run.mrigi.maxgr = maxgr;
  default_group(run.mrigi);
  RigidSettings s;
  rigid_block(run, s, flags);
  if (run.mrigi.ptr[run.mrigi.ngroup] == 0 || s.tested) return;
  rigid_minimise(run, s);
}

}  // namespace

void mrigid() {
  const I8 natom = imtf.NATOM, maxgr = natom > 1 ? natom : 1;
  const I8 nptr = integ4(maxgr + 1), natoms = integ4(maxgr);
  I8 pptr = allhp(nptr), patoms = allhp(natoms), pflags = allhp(natoms);
  mrigi2(hp<I8>(pflags), hp<I8>(patoms), hp<I8>(pptr), maxgr);
  frehp(pflags, natoms);
  frehp(patoms, natoms);
  frehp(pptr, nptr);
}

}  // namespace qvx
