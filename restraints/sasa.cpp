/*
 * Measures how much of each atom's surface a probe can touch, then sums it per residue and relates
 * it to reference values. atom_areas finds overlapping neighbours through a CellGrid and counts
 * the test points of sphere_points that none of them covers. calculate_sasa hands those areas out
 * to residues, split into main and side chain by is_main_chain_atom, and turns the sums into
 * percent. Position in the list is the only link between an area and its atom, so both functions
 * must walk the atoms in the same order.
 */
#include "restraints/sasa.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "restraints/errors.hpp"
#include "restraints/spatial.hpp"

namespace vorlane::restraints {

namespace {

// Van der Waals radii (Å) by element.
double vdw_radius(const std::string& element) {
  static const std::unordered_map<std::string, double> radii = {
      {"H", 1.20},  {"D", 1.20},  {"HE", 1.40}, {"LI", 1.82}, {"BE", 1.53}, {"B", 1.92},  {"C", 1.70},
      {"N", 1.55},  {"O", 1.52},  {"F", 1.47},  {"NE", 1.54}, {"NA", 2.27}, {"MG", 1.73}, {"AL", 1.84},
      {"SI", 2.10}, {"P", 1.80},  {"S", 1.80},  {"CL", 1.75}, {"AR", 1.88}, {"K", 2.75},  {"CA", 2.31},
      {"MN", 1.97}, {"FE", 1.94}, {"CO", 1.92}, {"NI", 1.63}, {"CU", 1.40}, {"ZN", 1.39}, {"GA", 1.87},
      {"GE", 2.11}, {"AS", 1.85}, {"SE", 1.90}, {"BR", 1.85}, {"KR", 2.02}, {"RB", 3.03}, {"SR", 2.49},
      {"CD", 1.58}, {"I", 1.98},  {"XE", 2.16}, {"CS", 3.43}, {"BA", 2.68}, {"PT", 1.75}, {"AU", 1.66},
      {"HG", 1.55}, {"PB", 2.02}};
  // Keys are upper case and must match exactly. Every radius is positive, so -1 can mark an
  // unknown element.
  auto it = radii.find(element);
  return it == radii.end() ? -1.0 : it->second;
}

constexpr int kPoints = 100;

// Test points spread evenly on the unit sphere along a golden-angle spiral.
const std::array<Point, kPoints>& sphere_points() {
  static const std::array<Point, kPoints> points = [] {
    std::array<Point, kPoints> p{};
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < kPoints; ++i) {
      // Heights are the midpoints of 100 equal slices, from 0.99 for i = 0 down to -0.99 for i =
      // 99. Slices of equal height cut equal areas from a sphere, so the points can all carry the
      // same weight.
      double z = 1.0 - (2.0 * i + 1.0) / kPoints;
      double r = std::sqrt(1.0 - z * z);
      p[i] = {r * std::cos(golden * i), r * std::sin(golden * i), z};
    }
    return p;
  }();
  return points;
}

struct Reference {
  std::string_view name;
  double total, main, side;
};

// Divisors for the relative values, none of them zero. Main and side add up to the total within
// rounding, as 38.54 + 69.41 = 107.95 for ALA.
constexpr Reference kReference[] = {
    {"ALA", 107.95, 38.54, 69.41},  {"CYS", 134.28, 37.53, 96.75},  {"ASP", 140.39, 37.7, 102.69},
    {"GLU", 172.25, 37.51, 134.74}, {"PHE", 199.48, 35.37, 164.11}, {"GLY", 80.1, 47.77, 32.33},
    {"HIS", 182.88, 35.8, 147.08},  {"ILE", 175.12, 37.16, 137.96}, {"LYS", 200.81, 37.51, 163.3},
    {"LEU", 178.63, 37.51, 141.12}, {"MET", 194.15, 37.51, 156.64}, {"ASN", 143.94, 37.7, 106.24},
    {"PRO", 136.13, 16.23, 119.9},  {"GLN", 178.5, 37.51, 140.99},  {"ARG", 238.76, 37.51, 201.25},
    {"SER", 116.5, 38.4, 78.11},    {"THR", 139.27, 37.57, 101.7},  {"VAL", 151.44, 37.16, 114.28},
    {"TRP", 249.36, 38.1, 211.26},  {"TYR", 212.76, 35.38, 177.38}, {"ASH", 140.39, 37.7, 102.69},
    {"DDZ", 107.95, 38.54, 69.41},  {"GLH", 172.25, 37.51, 134.74}, {"CYM", 134.28, 37.53, 96.75},
    {"CSP", 134.28, 37.53, 96.75},  {"CYF", 134.28, 37.53, 96.75},  {"CYC", 134.28, 37.53, 96.75},
    {"CFE", 134.28, 37.53, 96.75},  {"NEP", 182.88, 35.8, 147.08},  {"ALY", 200.81, 37.51, 163.3},
    {"MLZ", 200.81, 37.51, 163.3},  {"MLY", 200.81, 37.51, 163.3},  {"M3L", 200.81, 37.51, 163.3},
    {"HYP", 136.13, 16.23, 119.9},  {"SEP", 116.5, 38.4, 78.11},    {"TOP", 139.27, 37.57, 101.7},
    {"TYP", 212.76, 35.38, 177.38}, {"PTR", 212.76, 35.38, 177.38}, {"TYS", 212.76, 35.38, 177.38},
    {"PNS", 116.5, 38.4, 78.11},    {"QSR", 390.53, 26.64, 363.88},
};

const Reference* reference_of(const std::string& name) {
  for (const Reference& r : kReference)
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace

bool is_main_chain_atom(const std::string& name) {
  // Any name not listed, such as CB or OXT, counts towards the side chain.
  static constexpr std::string_view names[] = {"N", "CA", "C", "O", "H", "H1", "H2", "H3", "HA", "HA2", "HA3"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Shrake-Rupley with a cell list; written here because no packaged library
// is available on the build platform.
std::vector<double> atom_areas(const Structure& s) {
  // The float widens to about 1.39999998, not 1.4, which can tip a test point lying right at the
  // edge of a neighbour's sphere.
  const double probe = static_cast<double>(1.4f);
  std::vector<Point> centres;
  std::vector<double> radius;
  double max_radius = 0;
  // All models and alternative locations enter one point set, so atoms of different models can
  // bury each other.
  for_each_atom(s, [&](auto&, auto&, const Residue& r, auto&, const Atom& a) {
    double vdw = vdw_radius(a.element);
    if (vdw < 0)
      fail_unrecoverable("cannot compute accessibility: atom " + a.name + " " + std::to_string(a.serial) +
                         " of residue " + r.name() + " " + std::to_string(r.number) +
                         (a.element.empty() ? " has no element" : " has element " + a.element + " without a radius"));
    centres.push_back({a.x, a.y, a.z});
    radius.push_back(vdw + probe);
    max_radius = std::max(max_radius, vdw + probe);
  });
  std::vector<double> areas(centres.size(), 0.0);
  if (centres.empty()) return areas;
  CellGrid grid(centres, 2 * max_radius);
  const auto& unit = sphere_points();
  std::vector<std::uint32_t> neighbours;
  std::vector<std::pair<double, std::uint32_t>> near;
  for (std::size_t i = 0; i < centres.size(); ++i) {
    const Point& c = centres[i];
    const double ri = radius[i];
    neighbours.clear();
    near.clear();
    // No sphere is larger than max_radius, so this distance reaches every atom that can overlap
    // atom i. For a carbon at 1.70 + 1.4 = 3.1 and a largest sphere of 3.2 it is 6.3; the test
    // inside then drops atoms that do not overlap.
    grid.visit(c, ri + max_radius, [&](std::uint32_t k) {
      double reach = ri + radius[k];
      double d2 = squared_distance(c, centres[k]);
      if (k != i && d2 < reach * reach) near.push_back({d2, k});
    });
    // Closest neighbours first: they hide the most points. The order does not
    // change the result, only how soon a buried point is recognised.
    std::sort(near.begin(), near.end());
    for (const auto& [d2, k] : near) neighbours.push_back(k);
    int exposed = 0;
    std::size_t last_hit = 0;
    for (const Point& u : unit) {
      Point p{c.x + ri * u.x, c.y + ri * u.y, c.z + ri * u.z};
      bool buried = false;
      // The neighbour that buried the previous point most likely buries this one.
      if (last_hit < neighbours.size()) {
        std::uint32_t k = neighbours[last_hit];
        buried = squared_distance(p, centres[k]) < radius[k] * radius[k];
      }
      // Runs only when the shortcut missed, so a point counts as exposed only after every
      // neighbour has failed to cover it.
      for (std::size_t n = 0; !buried && n < neighbours.size(); ++n) {
        std::uint32_t k = neighbours[n];
        if (squared_distance(p, centres[k]) < radius[k] * radius[k]) buried = true, last_hit = n;
      }
      if (!buried) ++exposed;
    }
    // A carbon sphere of radius 3.1 has an area of 120.76, so 25 exposed points out of 100 give
    // 30.19. Rounding to float comes before any summing, so residue sums are built from rounded
    // values.
    float area = static_cast<float>(4.0 * M_PI * ri * ri * exposed / kPoints);
    areas[i] = static_cast<double>(area);
  }
  return areas;
}

std::vector<ExtendedRes> calculate_sasa(const Structure& s) {
  std::vector<double> areas = atom_areas(s);
  std::vector<ExtendedRes> records;
  std::size_t next = 0;
  for (const Model& m : s.models)
    for (const Chain& c : m.chains)
      for (const Residue& r : c.residues) {
        ExtendedRes e{r.number, r.name(), c.id};
        // next is never reset between residues, and all conformers of a residue add to the same
        // record.
        for_each_residue_atom(r, [&](const Atom& a) {
          (is_main_chain_atom(a.name) ? e.main_chain_area : e.side_chain_area) += areas[next++];
        });
        records.push_back(std::move(e));
      }
  for (ExtendedRes& e : records) {
    const Reference* ref = reference_of(e.name);
    if (!ref)
      fail(kStatusReported,
           "\n### ERROR CALCULATING SASA ###\n# No relative accessibility found for residue `" + e.name + "`");
    // For ALA with 19.27 main and 69.41 side chain area this gives 50, 100 and, in total, 88.68 /
    // 107.95 = 82.1 percent. Nothing caps the values at 100.
    e.relative_main_chain = e.main_chain_area / ref->main * 100;
    e.relative_side_chain = e.side_chain_area / ref->side * 100;
    e.relative_total = (e.main_chain_area + e.side_chain_area) / ref->total * 100;
  }
  return records;
}

}  // namespace vorlane::restraints
