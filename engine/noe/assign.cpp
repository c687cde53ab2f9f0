// The ASSIgn reader: one entry of the NOE restraint list, appended to the
// database. An entry is read whole even when it cannot be stored (no room, or
// a number that failed to read), so that the command stream stays in step;
// what it had appended is then taken back.
#include <algorithm>
#include <string>
#include <string_view>

#include "engine/core/arrays.hpp"
#include "engine/core/entry_numbers.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/noe/noe.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr std::string_view P = "NOE>";

// Values of one entry, stored only when the entry is kept.
struct Entry {
  R8 dist = 0.0, low = 0.0, high = 0.0;
  R8 weight = 1.0, volume = 0.0, ppm1 = -999.0, ppm2 = -999.0;
  I8 partition = -1;
  // Database counters before the entry, to take it back.
  I8 num0 = 0, alt0 = 0, wrk0 = 0;
  bool dropped = false;  // an allocation error: read on, store nothing
  EntryNumbers numbers;  // a number that failed to read drops the entry too
  bool holds = false;    // at least one alternative stored
  I8 side1 = 0, side2 = 0;  // atoms of the stored alternatives on each side
};

// `reached` is the count the table would have held: ambiguous restraints
// select many atoms each, so NREStraints well above the number of restraints
// can still be too small, and the figure tells how far.
void allocation_error(std::string_view routine, I8 reached) {
  outln(" %NOE-ERR: allocation for NOE-restraints exceeded");
  outln("              increase NRES parameter and run again");
  outln("              NREStraints counts every selected atom and every alternative: the table overflowed at " +
        std::to_string(reached) + " of NREStraints=" + std::to_string(inoe.noemax));
  wrndie(-1, routine, "exceeded allocation for NOE-restraints");
}

// One selection into flags; a selection that does not parse selects nothing.
I8 select(I8* flags) {
  const I8 natom = std::max<I8>(imtf.NATOM, 0);
  std::fill_n(flags, natom, I8{0});
  I8 count = 0;
  selcta(flags, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  return std::max<I8>(count, 0);
}

// A shared atom empties the alternative: both counts become 0.
void check_disjoint(const I8* f1, const I8* f2, I8& c1, I8& c2) {
  if (c1 == 0 || c2 == 0) return;
  bool shared = false;
  for (I8 i = 0; i < imtf.NATOM; ++i) {
    if (f1[i] == 0 || f2[i] == 0) continue;
    outln(" %NOESET-ERR: i and j set have to be disjoint");
    shared = true;
  }
  if (shared) c1 = c2 = 0;
}

// Appends the selected atoms of both flag arrays as alternative noealt + 1.
void append(Entry& e, I8* f1, I8* f2, I8 c1, I8 c2) {
  Inoe& d = inoe;
  I8* e1 = hp<I8>(d.at1end);
  I8* e2 = hp<I8>(d.at2end);
  if (d.noealt == 0) e1[0] = e2[0] = 0;
  const I8 a = d.noealt;  // alternatives before this one
  if (e1[a] + c1 > d.noemax - 1 || e2[a] + c2 > d.noemax - 1) {
    allocation_error("NOE", std::max(e1[a] + c1, e2[a] + c2));
    e.dropped = true;
    return;
  }
  I8 n1 = 0, n2 = 0;
  makind(f1, imtf.NATOM, n1);
  makind(f2, imtf.NATOM, n2);
  std::copy_n(f1, c1, hp<I8>(d.atlst1) + e1[a]);
  std::copy_n(f2, c2, hp<I8>(d.atlst2) + e2[a]);
  e1[a + 1] = e1[a] + c1;
  e2[a + 1] = e2[a] + c2;
  d.noealt = a + 1;
  e.side1 += c1;
  e.side2 += c2;
  d.noewrk = std::max({d.noewrk, 2 * e.side1, 2 * e.side2});
  e.holds = true;
}

// Stores an alternative read into the flag arrays when both selections are
// non-empty and disjoint.
void alternative(Entry& e, I8* f1, I8* f2, I8 c1, I8 c2) {
  check_disjoint(f1, f2, c1, c2);
  if (c1 == 0 || c2 == 0) {
    if (wrn_above(4)) outln(" %NOESET-INFO: One of the two selections has no atoms.");
    return;
  }
  append(e, f1, f2, c1, c2);
}

bool room_for_alternative() { return inoe.noealt < inoe.noemax - 1; }

void read_items(Entry& e, I8* f1, I8* f2) {
  for (;;) {
    nextwd(P);
    if (wd4("PEAK")) e.numbers.integer("PEAKid=", inoe.peakno);
    else if (wd4("PPM1")) e.numbers.real("PPM(F1)=", e.ppm1);
    else if (wd4("PPM2")) e.numbers.real("PPM(F2)=", e.ppm2);
    else if (wd4("VOLU")) e.numbers.real("VOLUME=", e.volume);
    else if (wd4("WEIG")) e.numbers.real("WEIGHT=", e.weight);
    else if (wdis("CV")) e.numbers.integer("CV=", e.partition);
    else if (wdis("OR")) {
      if (!e.dropped && !room_for_alternative()) {
        allocation_error(P, inoe.noealt + 1);
        e.dropped = true;
      }
      const I8 c1 = select(f1), c2 = select(f2);
      if (!e.dropped) alternative(e, f1, f2, c1, c2);
    } else {
      savewd();
      return;
    }
  }
}

void store(const Entry& e) {
  Inoe& d = inoe;
  const I8 k = d.noenum - 1;  // element n
  hp<R8>(d.noedis)[k] = e.dist;
  hp<R8>(d.noelow)[k] = e.low;
  hp<R8>(d.noehig)[k] = e.high;
  hp<R8>(d.noetav)[k] = e.dist;
  hp<R8>(d.noerav)[k] = e.dist;
  hp<I8>(d.noenav)[k] = 1;
  hp<I8>(d.noecls)[k] = d.nclass;
  hp<R8>(d.noewgt)[k] = e.weight;
  hp<R8>(d.noevol)[k] = e.volume;
  hp<R8>(d.noepp1)[k] = e.ppm1;
  hp<R8>(d.noepp2)[k] = e.ppm2;
  hp<I8>(d.noecvp)[k] = e.partition;
  hp<I8>(d.noepek)[k] = d.peakno;
  hp<R8>(d.noedrf)[k] = 0.0;
  hp<I8>(d.qirvio)[k] = 0;
  hp<R8>(d.qirfom)[k] = 0.0;
  hp<R8>(d.qirsum)[k] = 0.0;
  hp<I8>(d.altend)[d.noenum] = d.noealt;
}

}  // namespace

void noeass(I8* flags1, I8* flags2) {
  Inoe& d = inoe;
  Entry e;
  e.num0 = d.noenum;
  e.alt0 = d.noealt;
  e.wrk0 = d.noewrk;
  ++d.peakno;
  if (!room_for_alternative()) {
    allocation_error(P, d.noealt + 1);
    e.dropped = true;
  } else {
    ++d.noenum;
    if (d.noenum == 1) hp<I8>(d.altend)[0] = 0;
  }
  const I8 c1 = select(flags1), c2 = select(flags2);
  e.numbers.real("Distance=", e.dist);
  e.numbers.real("lower-average-distance=", e.low);
  e.numbers.real("higher-average-distance=", e.high);
  if (!e.dropped) alternative(e, flags1, flags2, c1, c2);
  read_items(e, flags1, flags2);
  if (e.dropped || e.numbers.failed()) {
    d.noenum = e.num0;
    d.noealt = e.alt0;
    d.noewrk = e.wrk0;
    return;
  }
  if (e.holds) store(e);
  else d.noenum = e.num0;
}

}  // namespace qvx
