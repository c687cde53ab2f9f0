#pragma once
// SKELeton: the grid points of the map asymmetric unit above a density
// threshold become nodes linked to their face neighbours; nodes are thinned
// in order of rising density while their neighbours stay connected, short
// chains are pruned, the map is rebuilt from Gaussian blobs on the survivors
// and the survivors can be written as PDB-format ATOM records.
#include <string>
#include <vector>

#include "engine/core/types.hpp"

namespace qvx {

struct SkeletonSettings {
  I8 from = 1;  // index into the real-space objects
  R8 b = 5.0;
  R8 epden = 2.0;
  R8 peakden = 2.0;
  R8 minout = 0.0;  // kept for the parameter box only
  R8 smed = static_cast<R8>(0.0005f);
  I8 mxnf = 2;
  I8 mags = 500;
  I8 mxsd = 10000;
  I8 ming = 15;
  R8 minden = static_cast<R8>(1.2f);
  R8 maxden = 6.0;
  std::string output = "OUTPUT";
  std::string pdbfile;
  std::vector<I8> sele;  // one flag per brick point; empty without an asymmetric unit
  I8 selected = 0;
  bool error = false;
};

// The node graph of one run. Nodes are numbered from 1 in ascending density;
// entry i - 1 of every per-node array belongs to node i.
struct SkeletonGraph {
  std::vector<I8> a, b, c;
  std::vector<I8> nnb;        // number of neighbours
  std::vector<I8> nb;         // 6 node numbers per node
  std::vector<char> removed;
  std::vector<I8> seen;       // visit epoch of each node
  I8 epoch = 0;
  std::vector<I8> stack;
  I8 n() const { return static_cast<I8>(a.size()); }
};

// The statement: reads the block and runs at END.
void skeleton();

// The steps of a run on the map over the brick (false: a reported failure
// that ends the statement). The OUTPut unit gets the reports.
bool xskidnode(const SkeletonSettings& s, const R4* map, I8 unit, SkeletonGraph& g);
void xskdensort(const R4* map, SkeletonGraph& g);
bool xskidneighbor(SkeletonGraph& g);
bool xskthin(const SkeletonSettings& s, const R4* map, I8 unit, SkeletonGraph& g, I8& removed);
bool xskprune(const SkeletonSettings& s, I8 unit, I8 thinned, SkeletonGraph& g);
// The connected walk from node `start`: visited nodes counted in `count`;
// false when the branch stack reaches MaXSearchDepth.
bool xsksearch(SkeletonGraph& g, I8 start, I8 mxsd, I8& count);

// The rebuilt map into map (false on a reported failure: map untouched),
// then the node listing and the skeleton file.
bool xskaddgaussian(const SkeletonSettings& s, const SkeletonGraph& g, R4* map);
void xskstats(const SkeletonGraph& g, const R4* map);
void xskcoor(const SkeletonGraph& g, const R4* map, I8 unit);

// All steps in order.
void xskeletonize(const SkeletonSettings& s, R4* map, I8 unit);

}  // namespace qvx
