/*
 * Finds where the chains of a structure touch, using a cell grid over atom positions, and prints
 * the result or turns it into restraints. One path scans all atoms and groups them by chain
 * identifier; it yields interface residues and touching chains, from which true_interface builds
 * one interactor per chain. The other takes chains two at a time by position, pairs residues with
 * their nearest one in the later chain, and feeds unambig_ti. Both restraint commands fill an Air
 * and hand it to write_restraints.
 */
#include "restraints/interface.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <ostream>

#include "restraints/air.hpp"
#include "restraints/errors.hpp"
#include "restraints/interactor.hpp"
#include "restraints/notes.hpp"
#include "restraints/sasa.hpp"
#include "restraints/selection.hpp"
#include "restraints/spatial.hpp"

namespace vorlane::restraints {

std::vector<const Chain*> chain_sequence(const Structure& s) {
  std::vector<const Chain*> seq;
  for_each_chain(s, [&](const Chain& c) { seq.push_back(&c); });
  return seq;
}

// Several chains may share an identifier; the first one wins. Index 65535 still fits the return
// type, 65536 ends in the failure call.
std::optional<std::uint16_t> chain_index(const std::vector<const Chain*>& sequence, const std::string& id) {
  for (std::size_t i = 0; i < sequence.size(); ++i)
    if (sequence[i]->id == id) {
      if (i > 0xFFFF) fail_unrecoverable("more than 65536 chains");
      return static_cast<std::uint16_t>(i);
    }
  return std::nullopt;
}

namespace {

// One pass over all atoms: an atom is in the interface when an atom of a chain
// with another identifier lies strictly closer than the cut-off.
void scan_interface(const Structure& s, double cutoff, InterfaceMap* map, ContactSet* contacts) {
  std::vector<Point> points;
  std::vector<std::uint32_t> chain;  // index into ids
  std::vector<std::int64_t> residue;
  std::vector<std::string> ids;
  std::map<std::string, std::uint32_t> id_index;
  for_each_atom(s, [&](auto&, const Chain& c, const Residue& r, auto&, const Atom& a) {
    // emplace leaves an existing entry alone, so chains that repeat an identifier share one index:
    // A, B, A become 0, 1, 0. Two stretches of A thus never count as touching each other.
    auto [it, fresh] = id_index.emplace(c.id, static_cast<std::uint32_t>(ids.size()));
    if (fresh) ids.push_back(c.id);
    points.push_back({a.x, a.y, a.z});
    chain.push_back(it->second);
    residue.push_back(r.number);
  });
  // Written as a negation so that a NaN cut-off is turned away along with zero and negative ones.
  if (points.empty() || !(cutoff > 0)) return;
  CellGrid grid(points, cutoff);
  std::set<std::pair<std::uint32_t, std::uint32_t>> touching;
  for (std::size_t i = 0; i < points.size(); ++i) {
    bool in_interface = false;
    grid.visit(points[i], cutoff, [&](std::uint32_t k) {
      // One hit settles the residue, but a contact set needs every chain near this atom, so the
      // short cut applies only without one.
      if (chain[k] == chain[i] || (in_interface && !contacts)) return;
      if (!(distance(points[i], points[k]) < cutoff)) return;
      in_interface = true;
      if (contacts) touching.insert({chain[i], chain[k]});
    });
    // Only the number is kept: residues that differ just in insertion code, such as 52 and 52A,
    // fall into one entry.
    if (in_interface && map) (*map)[ids[chain[i]]].insert(residue[i]);
  }
  if (contacts)
    for (const auto& [a, b] : touching) contacts->insert({ids[a], ids[b]});
}

const Atom* first_atom_named(const Residue& r, const std::string& name) {
  for (const Conformer& k : r.conformers)
    for (const Atom& a : k.atoms)
      if (a.name == name) return &a;
  return nullptr;
}

double residue_distance(const Residue& r, const Residue& q) {
  // Stays at the largest double when either residue has no atoms to compare.
  double best = std::numeric_limits<double>::max();
  for_each_residue_atom(r, [&](const Atom& a) {
    for_each_residue_atom(q, [&](const Atom& b) { best = std::min(best, distance({a.x, a.y, a.z}, {b.x, b.y, b.z})); });
  });
  return best;
}

// Residue atoms of one chain, indexed for the closest-residue search.
struct ChainIndex {
  // points[k] and residue[k] belong to the same atom; residue holds positions in c.residues, not
  // residue numbers.
  std::vector<Point> points;
  std::vector<std::uint32_t> residue;
  std::unique_ptr<CellGrid> grid;
  ChainIndex(const Chain& c, double cutoff) {
    for (std::size_t i = 0; i < c.residues.size(); ++i)
      for_each_residue_atom(c.residues[i], [&](const Atom& a) {
        points.push_back({a.x, a.y, a.z});
        residue.push_back(static_cast<std::uint32_t>(i));
      });
    grid = std::make_unique<CellGrid>(points, cutoff);
  }
};

void closest_pairs_of(const Chain& c, const Chain& d, const ChainIndex& index, double cutoff, std::vector<Pair>& out,
                      PairsWithoutCa& without_ca) {
  // The search runs one way, from c to d: a residue of c keeps at most one partner, while a
  // residue of d may be chosen several times.
  std::vector<std::uint32_t> candidates;
  for (const Residue& r : c.residues) {
    // Only residues with an atom closer than the cut-off can be kept, so the
    // exact minimum is taken over those, in chain order.
    candidates.clear();
    for_each_residue_atom(r, [&](const Atom& a) {
      Point p{a.x, a.y, a.z};
      index.grid->visit(p, cutoff, [&](std::uint32_t k) {
        if (distance(p, index.points[k]) < cutoff) candidates.push_back(index.residue[k]);
      });
    });
    // Many atom pairs push the same residue. Dropping repeats measures it once, and sorting
    // restores chain order, so that the strict comparison below settles ties for the earlier
    // residue.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    double best = std::numeric_limits<double>::max();
    const Residue* kept = nullptr;
    for (std::uint32_t k : candidates) {
      double dist = residue_distance(r, d.residues[k]);
      if (dist < best) best = dist, kept = &d.residues[k];
    }
    if (!kept || !(best < cutoff)) continue;
    const Atom* ca_r = first_atom_named(r, "CA");
    const Atom* ca_s = first_atom_named(*kept, "CA");
    // The nearest residue is final: if either side lacks a CA, the pair is dropped and counted,
    // with no second try at the next nearest.
    if (!ca_r || !ca_s) {  // a ligand or nucleotide residue has no CA to restrain
      ++without_ca.count;
      if (!ca_r) without_ca.names.insert(r.name());
      if (!ca_s) without_ca.names.insert(kept->name());
      continue;
    }
    // Selection used the closest atoms, but the stored distance runs from CA to CA and can exceed
    // the cut-off: with a cut-off of 5, residues 3.4 apart whose CA atoms are 7.9 apart are stored
    // with 7.9.
    out.push_back({c.id, ca_r->name, r.number, d.id, ca_s->name, kept->number,
                   distance({ca_r->x, ca_r->y, ca_r->z}, {ca_s->x, ca_s->y, ca_s->z})});
  }
}

}  // namespace

InterfaceMap get_true_interface(const Structure& s, double cutoff) {
  InterfaceMap map;
  scan_interface(s, cutoff, &map, nullptr);
  return map;
}

ContactSet get_chains_in_contact(const Structure& s, double cutoff) {
  ContactSet contacts;
  scan_interface(s, cutoff, nullptr, &contacts);
  return contacts;
}

std::vector<Pair> get_closest_residue_pairs(const Structure& s, double cutoff, PairsWithoutCa* without_ca) {
  PairsWithoutCa uncounted;
  if (!without_ca) without_ca = &uncounted;
  std::vector<const Chain*> seq = chain_sequence(s);
  std::vector<Pair> pairs;
  if (seq.size() < 2 || !(cutoff > 0)) return pairs;
  std::vector<std::unique_ptr<ChainIndex>> indexes(seq.size());
  for (std::size_t i = 0; i < seq.size(); ++i)
    for (std::size_t j = i + 1; j < seq.size(); ++j) {
      if (seq[i]->residues.empty() || seq[j]->residues.empty()) continue;
      // Only the later chain of a pair needs an index, built on first use and kept for the other
      // earlier chains; indexes[0] stays null.
      if (!indexes[j]) indexes[j] = std::make_unique<ChainIndex>(*seq[j], cutoff);
      closest_pairs_of(*seq[i], *seq[j], *indexes[j], cutoff, pairs, *without_ca);
    }
  // Stability keeps chain and residue order among equal distances, and this order decides the ids
  // in unambig_ti.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.distance < b.distance; });
  return pairs;
}

void list_interface(const Structure& s, double cutoff, std::ostream& out) {
  for (const auto& [chain, residues] : get_true_interface(s, cutoff)) {
    out << "Chain " << chain << ": [";
    bool first = true;
    for (std::int64_t n : residues) {
      out << (first ? "" : ", ") << n;
      first = false;
    }
    out << "]\n";
  }
}

std::string true_interface(const Structure& s, double cutoff, const std::optional<std::string>& pml, std::ostream& out) {
  InterfaceMap map;
  ContactSet contacts;
  scan_interface(s, cutoff, &map, &contacts);
  std::vector<const Chain*> seq = chain_sequence(s);
  auto shared = std::make_shared<const Structure>(s);
  // The accessibility of the complex is the same for every chain: compute it once.
  std::vector<ExtendedRes> accessibility;
  if (!map.empty()) accessibility = calculate_sasa(*shared);
  Air air;
  for (const auto& [chain, residues] : map) {
    // The optional holds a value here: the map's identifiers come from chains of this same
    // structure.
    Interactor x = Interactor::make(*chain_index(seq, chain));
    x.chain = chain;
    std::vector<std::int16_t> active;
    for (std::int64_t n : residues) active.push_back(checked_residue_number(n));
    x.set_active(active);
    x.pdb = shared;
    remove_buried_residues(x, accessibility);
    for (const auto& [a, b] : contacts)
      if (auto idx = chain_index(seq, a == chain ? b : a)) x.target.insert(*idx);
    air.interactors.push_back(std::move(x));
  }
  return write_restraints(air, pml, out);
}

std::string unambig_ti(const Structure& s, double cutoff, const std::optional<std::string>& pml, std::ostream& out,
                       const std::string& file, std::ostream& err) {
  PairsWithoutCa without_ca;
  std::vector<Pair> pairs = get_closest_residue_pairs(s, cutoff, &without_ca);
  note_left_out(err, without_ca.count, "residue pair", file, "with a residue that has no CA atom",
                {without_ca.names.begin(), without_ca.names.end()});
  // Ids are 16-bit: more pairs would reuse ids and partner unrelated residues.
  if (pairs.size() > 32768) fail_unrecoverable("more than 32768 residue pairs (" + std::to_string(pairs.size()) + ")");
  Air air;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const Pair& p = pairs[k];
    // Ids rise in twos: the last permitted pair, k = 32767, gets 65534, so that id and the next
    // one still fit 16 bits.
    add_atom_pair(air, static_cast<std::uint16_t>(2 * k),
                  {p.chain_i, p.residue_i, p.atom_i, p.chain_j, p.residue_j, p.atom_j, p.distance}, std::nullopt,
                  std::nullopt);
  }
  return write_restraints(air, pml, out);
}

}  // namespace vorlane::restraints
