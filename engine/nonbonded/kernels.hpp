#pragma once
// Nonbonded kernels: van der Waals (Lennard-Jones) and electrostatic energy of
// one pair list of one interaction-group pair slot, with the gradient added
// into DX, DY, DZ. The six kernels share the walk over the list, the gathering
// of partner parameters into contiguous work arrays and the switched van der
// Waals form; they differ in the electrostatics:
//
//   shift     constant dielectric, shifted potential (SHIFt)
//   fshift1   constant dielectric, force shift, exponent 1
//   fshift4   constant dielectric, force shift, exponent 4
//   fshiftb   constant dielectric, force shift, any exponent BSHFo
//   rdie      distance-dependent dielectric, switched (RDIElectric SWITch)
//   trunc     plain Coulomb and Lennard-Jones, no cut-off in the kernel
//
// Two more replace both terms by a simplified van der Waals form and leave the
// electrostatic accumulators alone:
//
//   repel     soft repulsion RCONst (REPEl Rmin - r)^n inside REPEl Rmin, on
//             distances or squared distances (IREXponent), n = REXPonent
//   attract   the repulsion on squared distances inside REPEl rmin plus a
//             quartic well of depth DEPTHofwell * eps around the minimum rmin,
//             zero from REPEl RATTractive rmin on (A and B give eps and rmin)
//
// In every kernel a self-image first partner (j_1 = i) counts half.
//
// Atom i always comes from the main coordinates; partners from the arrays of
// the call (main set or an image set). Arrays of positions, charges and type
// indices are indexed by atom number (1..natom); counts[i-1] is atom i's
// partner count. Energies: vdw1/elec1 get the sums times wv1/we1, vdw2/elec2
// times wv2/we2; the gradient uses wv1 and we1 only. Pairs beyond CTOFNB add
// exactly zero in the switched kernels (clamps, not tests); in trunc every
// listed pair counts. Below the floor INHIbit * Rmin the energy is the floor's
// and the gradient is the floor's force factor times the true displacement.
// An atom without a chemical-type index (0: its look-up found no entry and the
// run went on) has no van der Waals interaction: its pairs read no table and
// count as A = B = Rmin = 0, no floor, the electrostatics as for any pair.
#include "engine/core/types.hpp"
#include "engine/nonbonded/records.hpp"

namespace qvx {

enum class NbKernel { shift, fshift1, fshift4, fshiftb, rdie, trunc, repel, attract };

struct NbAccum {
  R8& vdw1;
  R8& elec1;
  R8& vdw2;
  R8& elec2;
};

struct NbListArgs {
  I8 natom;
  const I8* counts;  // counts[i-1]
  NbList* list;      // rewound by the caller
  const R8* charge;
  const R8* a;  // pair tables, entry ljx(t_j, t_i) (attract: ljx(t_i, t_j))
  const R8* b;
  const R8* rmin;
  const I8* types;
  R8 we1, wv1, we2, wv2;
  bool minimum_image;   // partners are fractional; displacements by the minimum-image rule
  bool image_rotation;  // partner forces turned back by nbnd.IMROT
  const R8* px;
  const R8* py;
  const R8* pz;
};

inline constexpr I8 NB_RECORD = 4;  // reals per atom in the packed arrays of NbWork

// Work arrays of at least (largest partner count + 2) entries, and two of
// NB_RECORD (natom + 1) reals for the packed walk, owned by the caller.
struct NbWork {
  I8* partner;
  R8 *q, *a, *b, *inh2, *dx, *dy, *dz;
  R8* atoms;     // atom j's x, y, z and charge from atoms[NB_RECORD j] on, filled by the kernel
  R8* gradient;  // atom j's DX, DY, DZ from gradient[NB_RECORD j] on while the kernel runs
};

// repel and attract first check the exponents and stop the run on a bad one.
// The family walks a list of plain displacements and unturned partner forces
// (the intra and 1-4 lists) over packed atom records, four partners side by
// side.
void nbkernel(NbKernel k, NbAccum acc, const NbListArgs& l, const NbWork& w);
// The same with the family's plain walk (parameters, pairs, sums and partner
// forces in passes of their own), which nbkernel keeps for the image lists:
// the reference the packed walk equals bit for bit.
void nbkernel_plain(NbKernel k, NbAccum acc, const NbListArgs& l, const NbWork& w);

}  // namespace qvx
