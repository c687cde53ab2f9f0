#pragma once
// The nonbonded option records: the real options (nbnd), the integer options
// with each interaction-group pair slot's list bookkeeping (ibnd), and the
// logical options with the flags that force a slot's lists to be rebuilt
// (lbnd). A slot p (1..NPIGMAX) belongs to interaction-group pair p. Every
// heap pointer is 0 while nothing is allocated; storage behind the per-slot
// pointers comes and goes only through the slot allocator renbnd.
#include "engine/core/types.hpp"
#include "engine/energy/records.hpp"

namespace qvx {

struct Nbnd {
  R8 TOLE;     // displacement since the last build that forces no new build
  R8 CUTNB;    // list cut-off
  R8 WMIN;     // close-contact distance
  R8 EPS;      // dielectric constant
  R8 E14FAC;   // factor on the electrostatics of 1-4 pairs
  R8 REPEL;    // repulsive radius factor; above 1e-10 selects the repulsive kernel
  R8 RCONST;   // force constant of the repulsion
  R8 CTONNB;   // switching starts
  R8 CTOFNB;   // switched and shifted interactions reach zero
  R8 IMROT[9];  // rotation of the image operator being evaluated, by columns
  R8 INHIBIT;  // floor of the pair distance, in units of the pair's minimum
  R8 BSHFO;    // exponent of force shifting
  R8 RATTR;    // outer radius of the attractive well; above 1e-10 selects it
  R8 DEPTH;    // depth of the attractive well
  R8 SPECIAL;  // an atom this near its own crystal image sits on a special position
};

// A chained pair list: blocks of chunk entries plus one link word.
struct NbList {
  I8 head;      // first block; 0: no storage
  I8 current;   // block of the next read or write
  I8 position;  // next entry in the current block, from 1 (chunk + 1 once full)
  I8 chunk;     // entries per block
};

// A per-slot integer heap array; the length recorded is the one released.
struct SlotArray {
  I8 pointer;
  I8 length;
};

struct Ibnd {
  I8 NBXMOD;   // exclusion mode
  I8 REXPON;   // exponent of the repulsion
  I8 IREXPON;  // 1: the repulsion acts on distances, 2: on squared distances
  I8 NINTRA[NPIGMAX + 1];         // pairs of the intra list
  SlotArray INTRACNT[NPIGMAX + 1];  // per-atom partner counts of the intra list
  NbList INTRA[NPIGMAX + 1];
  I8 NIMAGE[NPIGMAX + 1];
  SlotArray IMAGECNT[NPIGMAX + 1];  // per atom and image operator
  NbList IMAGE[NPIGMAX + 1];
  I8 N14[NPIGMAX + 1];
  SlotArray CNT14[NPIGMAX + 1];     // partners of each atom, counted at the lower atom
  NbList LIST14[NPIGMAX + 1];
  SlotArray EXCLPTR[NPIGMAX + 1];   // per atom: excluded pairs whose lower atom is at most it
  I8 NEXCL[NPIGMAX + 1];
  SlotArray EXCLPART[NPIGMAX + 1];  // the higher atom of each excluded pair
  // Coordinates at the last list build, one set for all slots.
  I8 SAVEX, SAVEY, SAVEZ, SAVELEN;
};

struct Lbnd {
  I8 UPINTRA[NPIGMAX + 1];  // intra lists rebuilt at the slot's next evaluation
  I8 UPIMAGE[NPIGMAX + 1];  // image lists rebuilt likewise
  I8 UPFULL[NPIGMAX + 1];   // storage released, exclusions regenerated, lists searched anew
  I8 QLJUPD;                // per-atom Lennard-Jones indices looked up again
  I8 SHFORCE;               // electrostatic force shifting
  I8 GROUP;                 // group-based pair search (0: atom-based)
  I8 CDIE;                  // constant dielectric (0: distance-dependent)
  I8 SHIFT;                 // electrostatic shifting (0 with SHFORCE 0: switching)
  I8 TRUNC;                 // truncation instead of shifting or switching
};

extern Nbnd nbnd;
extern Ibnd& ibnd;
extern Lbnd& lbnd;

// Every default, all update flags of all slots and the look-up flag set,
// every count, pointer and list head 0.
void nbdini();
// The three update flags of one slot, or of every slot.
void nb_mark_slot(I8 slot);
void nb_mark_all();
// The image update flags of every slot (new NCS or crystal operators).
void nb_mark_images();
// The Lennard-Jones look-up flag (chemical types or parameters changed).
void nb_mark_types();
// Records back to their state before start-up (zero).
void nb_reset_records();

}  // namespace qvx
