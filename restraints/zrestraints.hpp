/*
 * Declares the steps from residue groups to bead planes and height restraints;
 * generate_z_restraints runs the whole chain, and the others can be called alone.
 */
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "restraints/cli.hpp"
#include "restraints/spatial.hpp"
#include "restraints/structure.hpp"

namespace vorlane::restraints {

// The returned pointers refer to atoms of s and are valid only while it lives.
std::pair<std::vector<const Atom*>, std::vector<const Atom*>> find_furthest_selections(
    const std::vector<ResidueGroup>& groups, const Structure& s);
std::vector<Point> generate_grid_beads(std::uint64_t n, double z, double spacing);
std::string beads_pdb_text(const std::vector<Point>& beads);
void write_beads_pdb(const std::vector<Point>& beads, const std::string& path);

void generate_z_restraints(const Structure& s, const std::string& output, const std::vector<ResidueGroup>& groups,
                           std::uint64_t grid_size, double grid_spacing, std::ostream& out);

}  // namespace vorlane::restraints
