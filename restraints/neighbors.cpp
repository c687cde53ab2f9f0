/*
 * Looks up residues by number and finds the numbers of residues near them. get_residues returns
 * pointers into the structure, which can serve as the queries of neighbor_search, so the structure
 * must stay alive and unchanged between the two calls.
 */
#include "restraints/neighbors.hpp"

#include <algorithm>
#include <set>

#include "restraints/spatial.hpp"

namespace vorlane::restraints {

std::string Finder::find_chain_id(std::uint64_t serial) const {
  auto it = chains.find(serial);
  return it == chains.end() ? std::string("A") : it->second;
}

std::vector<const Residue*> get_residues(const Structure& s, const std::vector<std::int64_t>& numbers,
                                         std::optional<std::string_view> chain) {
  // Results follow model, chain and residue order, not the order of numbers, and a repeated number
  // adds nothing.
  std::vector<const Residue*> found;
  for (const Model& m : s.models)
    for (const Chain& c : m.chains) {
      if (chain && c.id != *chain) continue;
      for (const Residue& r : c.residues)
        if (std::find(numbers.begin(), numbers.end(), r.number) != numbers.end()) found.push_back(&r);
    }
  return found;
}

bool has_chain(const Structure& s, std::string_view id) {
  for (const Model& m : s.models)
    for (const Chain& c : m.chains)
      if (c.id == id) return true;
  return false;
}

std::vector<std::int64_t> neighbor_search(const Structure& s, const std::vector<const Residue*>& queries,
                                          double radius, std::optional<std::string_view> chain) {
  std::vector<Point> points;
  std::vector<std::int64_t> owner;
  for_each_atom(s, [&](auto&, const Chain& c, const Residue& r, auto&, const Atom& a) {
    // The chain limits who can be a neighbour; query residues may lie elsewhere.
    if (chain && c.id != *chain) return;
    points.push_back({a.x, a.y, a.z});
    owner.push_back(r.number);
  });
  std::set<std::int64_t> found;
  if (!points.empty() && !queries.empty()) {
    CellGrid grid(points, radius);
    const double r2 = radius * radius;
    for (const Residue* q : queries)
      for_each_residue_atom(*q, [&](const Atom& a) {
        Point p{a.x, a.y, a.z};
        grid.visit(p, radius, [&](std::uint32_t k) {
          if (squared_distance(points[k], p) < r2) found.insert(owner[k]);
        });
      });
  }
  // A query atom that is in the grid finds itself at distance zero. The removal goes by number
  // alone: with residue 50 of A as query, residue 50 of B is dropped too.
  for (const Residue* q : queries) found.erase(q->number);
  return {found.begin(), found.end()};
}

}  // namespace vorlane::restraints
