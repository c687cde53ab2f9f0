/*
 * Finds atoms by scanning the store arrays from 1 to NATOM and reads single atoms by number after
 * a range check.
 */
#include "engine/structure/lookup.hpp"

#include "engine/structure/store.hpp"

namespace qvx {

I8 getatn(const Name4& segid, const Name4& resid, const Name4& resname, const Name4& name, I8 dflt) {
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    if (cmtf.NAME[i] == name && cmtf.RESID[i] == resid && cmtf.SEGID[i] == segid && cmtf.RESNAME[i] == resname)
      return i;
  return dflt;
}

// The range is tested before MASS is read; a mass of exactly 3.5 does not count.
bool hydrog(I8 i) { return i >= 1 && i <= imtf.NATOM && mtf.MASS[i] < 3.5; }

void atomid(I8 i, Name4& segid, Name4& resid, Name4& resname, Name4& name) {
  if (i < 1 || i > imtf.NATOM) {
    segid = resid = resname = name = Name4("x??x");
    return;
  }
  segid = cmtf.SEGID[i];
  resid = cmtf.RESID[i];
  resname = cmtf.RESNAME[i];
  name = cmtf.NAME[i];
}

}  // namespace qvx
