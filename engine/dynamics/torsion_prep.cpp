// Preparation of a new torsion topology: groups, joints, loop cuts, limits,
// storage, tree and link coefficients, in the order each step needs.
#include <algorithm>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/dynamics/torsion.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Turns the bond list and the user's requests into a torsion topology. tor_new_topology has to run
// first: it drops the old topology and resets the limits and TorInput, which the statement's
// topology block then fills. torprep runs the analysis passes, repeats them when loops were found,
// settles the limits, and only then allocates storage and builds the trees. The passes share one
// TorWork, while TorInput carries requests and cuts from one analysis to the next.
void cpu_line(std::string_view when, std::string_view routine) {
  if (timer.timer <= 0) return;
  R8 t = 0.0;
  vcpu(t);
  outln(ffmt("(A,F12.5)", {std::string(" CPU time: ") + std::string(when) + " call to " + std::string(routine), t}));
}

// Steps from the candidate axes to the loop analysis.
bool groups_and_loops(TorInput& in, TorSizes& sizes) {
  // Local on purpose: a repeated analysis starts from empty work data but keeps what is in the
  // TorInput.
  TorWork w;
  cpu_line("before", "GETDIH");
  getdih(w);
  cpu_line("before", "GETCON");
  if (!getcon(w, in)) return false;
  cpu_line("before", "FILLXCL");
  fillxcl(w, in);
  cpu_line("before", "XCLDIH");
  xcldih(w);
  cpu_line("before", "CNTDIH");
  cntdih(w, in, 1);
  cpu_line("before", "CNTDIH");
  cntdih(w, in, 0);
  cpu_line("before", "GETPNTR");
  getpntr(w);
  cpu_line("before", "DTORJNT");
  dtorjnt(in);
  cpu_line("before", "DTOREST");
  sizes = dtorest(in);
  return true;
}

}  // namespace

void tor_new_topology(TorInput& in) {
  const I8 n = imtf.NATOM;
  // Whatever an earlier topology left is discarded: the group lists are sized
  // for the present atom count.
  torhp(0, 1);
  ldtorsn.tor_reassign = true;
  in = TorInput{};
  in.bond_cut.assign(static_cast<std::size_t>(imtf.NBOND + 1), 0);
  // A value below 1 means not given; torprep replaces it with the size the analysis measured.
  idtorsn.tor_max_length = -1;
  idtorsn.tor_group_count = 1;
  ddtorsn.tor_kdihmax = 100.0;
  idtorsn.tor_max_trees = idtorsn.tor_max_chains = -1;
  tor_alloc_group_lists(n);
  I8* start = tor_int(TOR_GROUP_START);
  I8* atoms = tor_int(TOR_GROUP_ATOMS);
  // All free atoms start in group 1, with start[1] as both the running count and the end of the
  // list. With five atoms and atom 2 fixed, atoms holds 1, 3, 4, 5 and start[1] is 4; it stays 0
  // when every atom is fixed.
  start[0] = start[1] = 0;
  for (I8 i = 1; i <= n; ++i)
    if (imtf.FIXED[i] == 0) atoms[start[1]++] = i;
  std::vector<I8> count(static_cast<std::size_t>(n + 1), 0);
  I8 most = 0;
  for (I8 b = 1; b <= imtf.NBOND; ++b)
    most = std::max(
        {most, ++count[static_cast<std::size_t>(imtf.BOND1[b])], ++count[static_cast<std::size_t>(imtf.BOND2[b])]});
  idtorsn.tor_max_atom_bonds = n > 0 ? most : 0;
}

bool torprep(TorInput& in) {
  TorSizes sizes;
  if (!groups_and_loops(in, sizes)) return false;
  if (sizes.loop == 1) {
    outln(" TORMD2: re-running topology setup due to closed loops.");
    if (!groups_and_loops(in, sizes)) return false;
  }
  // Limits given by the user stay as they are, and a given 0 counts as not given.
  if (idtorsn.tor_max_trees < 1) idtorsn.tor_max_trees = sizes.bodies;
  if (idtorsn.tor_max_length < 1) idtorsn.tor_max_length = sizes.length;
  if (idtorsn.tor_max_chains < 1) idtorsn.tor_max_chains = sizes.chains;
  torhp(imtf.NATOM, 0);
  cpu_line("before", "TOPOLOGY");
  const bool built = topology(in);
  cpu_line("after", "TOPOLOGY");
  if (!built) return false;
  setup();
  return true;
}

}  // namespace qvx
