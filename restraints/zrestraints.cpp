/*
 * Turns groups of residues into height restraints against horizontal planes of beads. The main
 * routine checks its input, gathers the atoms of each group and derives the height of the first
 * two planes from the pair of groups whose centres lie furthest apart. It then writes the bead
 * grids to a PDB file and prints a table that pairs each residue with a bead selection by height.
 * Atom selections are held as pointers, so the structure must outlive them.
 */
#include "restraints/zrestraints.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>

#include "restraints/air.hpp"
#include "restraints/errors.hpp"
#include "restraints/text_util.hpp"

namespace vorlane::restraints {

namespace {

// Compares the residue number alone, so residues that share a number are all taken, while a number
// listed twice in the group adds its atoms once.
std::vector<const Atom*> group_atoms(const ResidueGroup& group, const Structure& s) {
  std::vector<const Atom*> atoms;
  for_each_atom(s, [&](auto&, auto&, const Residue& r, auto&, const Atom& a) {
    if (std::find(group.begin(), group.end(), r.number) != group.end()) atoms.push_back(&a);
  });
  return atoms;
}

// Plain mean without mass weights; an empty list gives no value instead of a division by zero.
std::optional<Point> centre(const std::vector<const Atom*>& atoms) {
  if (atoms.empty()) return std::nullopt;
  Point c{0, 0, 0};
  for (const Atom* a : atoms) c.x += a->x, c.y += a->y, c.z += a->z;
  double n = static_cast<double>(atoms.size());
  return Point{c.x / n, c.y / n, c.z / n};
}

std::optional<double> mean_z(const std::vector<const Atom*>& atoms) {
  auto c = centre(atoms);
  return c ? std::optional<double>(c->z) : std::nullopt;
}

std::string three_decimals(double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace

// Measures each pair of group centres once, skipping groups without atoms. The first pair wins a
// tie; both selections come back empty when no two centres are apart, as with fewer than two
// groups.
std::pair<std::vector<const Atom*>, std::vector<const Atom*>> find_furthest_selections(
    const std::vector<ResidueGroup>& groups, const Structure& s) {
  std::vector<std::vector<const Atom*>> atoms;
  std::vector<std::optional<Point>> centres;
  for (const ResidueGroup& g : groups) {
    atoms.push_back(group_atoms(g, s));
    centres.push_back(centre(atoms.back()));
  }
  double best = 0;
  std::optional<std::pair<std::size_t, std::size_t>> pick;
  for (std::size_t i = 0; i < groups.size(); ++i)
    for (std::size_t j = i + 1; j < groups.size(); ++j) {
      if (!centres[i] || !centres[j]) continue;
      double d = distance(*centres[i], *centres[j]);
      if (d > best) best = d, pick = {i, j};
    }
  if (!pick) return {};
  return {atoms[pick->first], atoms[pick->second]};
}

// The grid is centred on x = y = 0: n = 3 with spacing 10 gives e = 10 and coordinates -10, 0 and
// 10. For n = 0 the subtraction wraps, but no loop runs and the result is empty.
std::vector<Point> generate_grid_beads(std::uint64_t n, double z, double spacing) {
  std::vector<Point> beads;
  const double e = static_cast<double>(n - 1) * spacing * 0.5;
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < n; ++j)
      beads.push_back({static_cast<double>(i) * spacing - e, static_cast<double>(j) * spacing - e, z});
  return beads;
}

std::string beads_pdb_text(const std::vector<Point>& beads) {
  std::string text;
  char line[512];
  for (std::size_t k = 1; k <= beads.size(); ++k) {
    const Point& b = beads[k - 1];
    // The counter k is both atom serial and residue number, so each bead is a residue of its own
    // in chain S, the chain that the bead restraints select.
    std::snprintf(line, sizeof line, "%-6s%5zu %-4s %3s %c%4zu    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s  \n", "ATOM",
                  k, "SHA", "SHA", 'S', k, b.x, b.y, b.z, 1.0, 1.0, "H");
    text += line;
  }
  return text + "END\n";
}

void write_beads_pdb(const std::vector<Point>& beads, const std::string& path) {
  write_string_to_file(beads_pdb_text(beads), path);
}

void generate_z_restraints(const Structure& s, const std::string& output, const std::vector<ResidueGroup>& groups,
                           std::uint64_t grid_size, double grid_spacing, std::ostream& out) {
  // Without beads or without atoms to place the planes there are no heights to restrain to.
  if (grid_size == 0) fail_unrecoverable("the grid size must be at least 1");
  if (!std::isfinite(grid_spacing)) fail_unrecoverable("the grid spacing must be a finite number");
  std::vector<std::vector<const Atom*>> atoms;
  std::size_t residues = 0;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    atoms.push_back(group_atoms(groups[k], s));
    // The mean height of a group is dereferenced further down, which needs at least one atom.
    if (atoms.back().empty())
      fail_unrecoverable("residue group " + std::to_string(k + 1) + " has no atoms in the structure");
    // The result is dropped here; the call makes a bad number surface before the bead file is
    // written.
    for (std::int64_t n : groups[k]) checked_residue_number(n);
    residues += groups[k].size();
  }
  // Each residue takes two 16-bit interactor numbers, so 32768 residues use up exactly 0 to 65535.
  if (residues > 32768) fail_unrecoverable("more than 32768 residues in the groups");

  const std::size_t planes = std::max<std::size_t>(2, groups.size());
  // The first test keeps the product from overflowing. With two planes a grid size of 2236 passes
  // (9999392 beads) and 2237 does not.
  if (grid_size > 3162 || grid_size * grid_size * planes > 10'000'000)
    fail_unrecoverable("too many beads: at most 10000000 in all planes");

  std::pair<std::vector<const Atom*>, std::vector<const Atom*>> ref;
  static const Atom origin{};
  if (groups.size() == 1) ref = {atoms[0], {&origin}};
  else ref = find_furthest_selections(groups, s);
  auto z0 = mean_z(ref.first), z1 = mean_z(ref.second);
  // Mean heights of 30 and 10 give h = 10, so planes at -10 and 10; without a furthest pair h is
  // 0.
  const double h = z0 && z1 ? std::fabs(*z0 - *z1) * 0.5 : 0.0;

  std::vector<double> heights = {-h, h};
  for (std::size_t k = 2; k < groups.size(); ++k) heights.push_back(*mean_z(atoms[k]));
  std::vector<Point> beads;
  for (double z : heights) {
    std::vector<Point> plane = generate_grid_beads(grid_size, z, grid_spacing);
    beads.insert(beads.end(), plane.begin(), plane.end());
  }
  write_beads_pdb(beads, output);

  // A spacing of 20 gives 8; a spacing of 8 or less gives the floor of 2.
  const double d = std::max(grid_spacing * 0.5 - 2.0, 2.0);
  Air air;
  std::uint16_t w = 0;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const double zk = heights[k];
    // A plane at 10 yields "and attr z ge 10.000", one at -10 yields "and attr z le -10.000".
    std::string wildcard = std::string("and attr z ") + (zk >= 0 ? "ge" : "le") + " " + three_decimals(zk);
    for (std::int64_t n : groups[k]) {
      Interactor residue = Interactor::make(w);
      residue.chain = "A";
      residue.active = {checked_residue_number(n)};
      residue.active_atoms = std::vector<std::string>{"CA"};
      // The pair refers to each other by number: residue 0 targets bead 1 and bead 1 targets
      // residue 0, then 2 and 3, and so on.
      residue.target = {static_cast<std::uint16_t>(w + 1)};
      residue.target_distance = d;
      residue.lower_margin = d;
      residue.upper_margin = 0.0;
      Interactor bead = Interactor::make(static_cast<std::uint16_t>(w + 1));
      bead.chain = "S";
      bead.target = {w};
      bead.wildcard = wildcard;
      air.interactors.push_back(std::move(residue));
      air.interactors.push_back(std::move(bead));
      w = static_cast<std::uint16_t>(w + 2);
    }
  }
  out << air.gen_tbl() << '\n';
}

}  // namespace vorlane::restraints
