/*
 * Derives distance restraints that hold the separate parts of a structure together. CA atoms are
 * grouped into numbered bodies, each pair of bodies is joined by two sampled CA distances, and
 * heavy ligand atoms are tied to their nearest neighbour. Each resulting gap becomes a pair of
 * interactors in an Air, which writes the text. The CA entries point into the structure, so it
 * must outlive the bodies.
 */
#include "restraints/bodies.hpp"

#include <limits>
#include <ostream>
#include <set>
#include <unordered_map>

#include "restraints/air.hpp"
#include "restraints/chacha.hpp"
#include "restraints/errors.hpp"
#include "restraints/neighbors.hpp"
#include "restraints/spatial.hpp"

namespace vorlane::restraints {

namespace {

Point at(const Atom& a) { return {a.x, a.y, a.z}; }

// Keeps the order of the structure, on which find_bodies relies when it compares neighbours in the
// list.
std::vector<CaEntry> ca_list(const Structure& s) {
  std::vector<CaEntry> list;
  for_each_atom(s, [&](auto&, const Chain& c, const Residue& r, auto&, const Atom& a) {
    if (a.name == "CA") list.push_back({r.number, &c.id, &a});
  });
  return list;
}

Gap gap_between(const CaEntry& e, const CaEntry& f) {
  return {*e.chain, *f.chain, e.atom->name, f.atom->name, e.residue, f.residue, distance(at(*e.atom), at(*f.atom))};
}

}  // namespace

Bodies find_bodies(const Structure& s) {
  std::vector<CaEntry> list = ca_list(s);
  Bodies bodies;
  std::uint64_t b = 0;
  // Written as i + 1 < size because size() - 1 would wrap around on an empty list.
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    if (*list[i].chain != *list[i + 1].chain) continue;
    if (distance(at(*list[i].atom), at(*list[i + 1].atom)) > 4.0) ++b;
    bodies[b].push_back(list[i]);
  }
  return bodies;
}

// The fixed seed makes the same structure give the same restraints on each run. The picks come
// from one sequence, so changing the order of the pairs or drawing for a skipped one changes all
// later picks. Three bodies of two or more entries make three pairs and so six gaps.
std::vector<Gap> create_iter_body_gaps(const Bodies& bodies) {
  SamplingRng rng(42);
  std::vector<const std::vector<CaEntry>*> sorted;  // the map iterates in ascending body number
  for (const auto& [number, entries] : bodies) sorted.push_back(&entries);
  std::vector<Gap> gaps;
  for (std::size_t p = 0; p < sorted.size(); ++p)
    for (std::size_t q = p + 1; q < sorted.size(); ++q) {
      const auto& u = *sorted[p];
      const auto& v = *sorted[q];
      if (u.size() < 2 || v.size() < 2) continue;
      auto [u0, u1] = rng.choose_two(u.size());
      auto [v0, v1] = rng.choose_two(v.size());
      gaps.push_back(gap_between(u[u0], v[v0]));
      gaps.push_back(gap_between(u[u1], v[v1]));
    }
  return gaps;
}

// One hetero atom marks its whole residue for the neighbour search, but only hetero atoms other
// than hydrogens become ligand atoms to be restrained.
std::vector<Gap> gaps_around_ligand(const Structure& s) {
  std::vector<const Atom*> ligand;
  std::vector<const Residue*> hetero_residues;
  for (const Model& m : s.models)
    for (const Chain& c : m.chains)
      for (const Residue& r : c.residues) {
        bool hetero = false;
        for_each_residue_atom(r, [&](const Atom& a) {
          if (!a.hetero) return;
          hetero = true;
          if (!is_hydrogen(a)) ligand.push_back(&a);
        });
        if (hetero) hetero_residues.push_back(&r);
      }
  std::vector<Gap> gaps;
  if (ligand.empty()) return gaps;
  std::vector<std::int64_t> neighbours = neighbor_search(s, hetero_residues, 5.0);
  std::set<std::int64_t> near(neighbours.begin(), neighbours.end());
  std::vector<const Atom*> candidates;
  Finder finder;
  std::unordered_map<std::uint64_t, std::int64_t> residue_of;
  for_each_atom(s, [&](auto&, const Chain& c, const Residue& r, auto&, const Atom& a) {
    // Matched by residue number alone, so a residue with the same number in another chain is a
    // candidate too.
    if (near.count(r.number)) candidates.push_back(&a);
    finder.chains[a.serial] = c.id;
    residue_of[a.serial] = r.number;
  });
  for (const Atom* l : ligand) {
    const Atom* nearest = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const Atom* c : candidates) {
      if (is_hydrogen(*c)) continue;
      double d = distance(at(*l), at(*c));
      // The strict comparison keeps the first of several equally near atoms.
      if (!nearest || d < best) nearest = c, best = d;
    }
    // With no heavy atom around there is nothing to hold the ligand atom to.
    if (!nearest) continue;
    std::string chain = finder.find_chain_id(l->serial);
    // A ligand atom whose nearest candidate is in another chain gets no gap; the next nearest is
    // not tried.
    if (chain != finder.find_chain_id(nearest->serial)) continue;
    auto number = [&](std::uint64_t serial) {
      auto it = residue_of.find(serial);
      return it == residue_of.end() ? std::int64_t{0} : it->second;
    };
    gaps.push_back({chain, chain, l->name, nearest->name, number(l->serial), number(nearest->serial), best});
  }
  return gaps;
}

// Compares atom names only, not residues: of all gaps that end on a CB, just the first is kept, so
// the order of the input decides.
std::vector<Gap> filter_unique_by_atom_j(std::vector<Gap> gaps) {
  std::set<std::string> seen;
  std::vector<Gap> kept;
  for (Gap& g : gaps)
    if (seen.insert(g.atom_j).second) kept.push_back(std::move(g));
  return kept;
}

std::string restraint_bodies(const Structure& s, const std::optional<std::string>& pml, std::ostream& out) {
  std::vector<Gap> gaps = create_iter_body_gaps(find_bodies(s));
  std::vector<Gap> hetero = filter_unique_by_atom_j(gaps_around_ligand(s));
  // Takes every second ligand gap, starting with the first: five gaps leave numbers 0, 2 and 4.
  for (std::size_t k = 0; k < hetero.size(); k += 2) gaps.push_back(hetero[k]);
  // Ids are 16-bit: more gaps would reuse ids and partner unrelated atoms.
  if (gaps.size() > 32768) fail_unrecoverable("more than 32768 restraints (" + std::to_string(gaps.size()) + ")");
  Air air;
  for (std::size_t k = 0; k < gaps.size(); ++k) {
    const Gap& g = gaps[k];
    // Each gap uses two ids, so the last one allowed, k = 32767, takes 65534 and 65535. The
    // margins are given as 0.0 because an unset lower margin would be printed as 2.0.
    add_atom_pair(air, static_cast<std::uint16_t>(2 * k),
                  {g.chain_i, g.residue_i, g.atom_i, g.chain_j, g.residue_j, g.atom_j, g.distance}, 0.0, 0.0);
  }
  return write_restraints(air, pml, out);
}

}  // namespace vorlane::restraints
