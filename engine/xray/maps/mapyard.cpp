/*
 * Keeps labelled copies of the real part of maps in a fixed table of slots and copies them back on
 * request. The statement loop reads a keyword and hands over to a routine that reads its own
 * operands, finds the slot by label and moves the values between the database's heap arrays and
 * the slot's. A slot's label, grid and heap handle describe one array together, and the grid gives
 * its length both for copying and for freeing, so it must be right before either.
 */
#include "engine/xray/maps/mapyard.hpp"

#include <cstring>
#include <string>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xutils.hpp"

namespace qvx {

MapYard mapyard_store;

namespace {

I8 slot_points(I8 i) {
  const I8* g = mapyard_store.grid[i];
  return g[0] * g[1] * g[2];
}

// The slot with that label, -1 when none.
I8 find_label(std::string_view word) {
  // The word takes the same 16-character form as the stored labels, so both sides compare alike. A
  // blank word finds nothing, although free slots have blank labels.
  const Text<16> label(word);
  for (I8 i = 0; i < MAPYARD_SLOTS; ++i)
    if (mapyard_store.label[i].view() == label.view() && !mapyard_store.label[i].trimmed().empty()) return i;
  return -1;
}

// The real-space object named by the next word; 0 after getiobj's report.
I8 object(std::string_view prompt) {
  I8 m = 0;
  getiobj(m, ixcryst.map_count, cxcryst.map_name, "", prompt, "real", "MAPYARD");
  return m;
}

void store() {
  const I8 m = object("STORe(real-space-object)=");
  if (m <= 0) return;
  // Object numbers count from 1, so the database arrays are indexed with m - 1.
  if (ixcryst.map_real_heap[m - 1] == 0) {
    outln(" %MAPYARD-ERR: Real space object \"" + std::string(cxcryst.map_name[m - 1].trimmed()) +
          "\" not defined.");
    return wrndie(0, "MAPYARD", "object undefined.");
  }
  nextwd("STORe(yard-label)=");
  const std::string word(curwd());
  I8 slot = find_label(word);
  if (slot >= 0) {
    // The old array goes before the new grid is written, because clryard works out the size to
    // free from the grid still in the slot.
    clryard(slot);
    if (wrn_above(4)) outln(" MAPYARD: Old map was removed.");
  } else {
    for (I8 i = 0; i < MAPYARD_SLOTS && slot < 0; ++i)
      if (mapyard_store.values_heap[i] == 0) slot = i;
    if (slot < 0) return wrndie(0, "MAPYard", "MapYard is full, cannot store new map.");
  }
  mapyard_store.label[slot].set(word);
  // Set before the allocation, since slot_points reads it: a 40 x 50 x 60 grid gives 120000
  // values.
  I8* g = mapyard_store.grid[slot];
  g[0] = ixcryst.NA, g[1] = ixcryst.NB, g[2] = ixcryst.NC;
  mapyard_store.values_heap[slot] = allhp(ireal4(slot_points(slot)));
  copyr4(hp<R4>(ixcryst.map_real_heap[m - 1]), hp<R4>(mapyard_store.values_heap[slot]), slot_points(slot));
}

void restore() {
  nextwd("RESTore(yard-label)=");
  const I8 slot = find_label(curwd());
  if (slot < 0) return wrndie(0, "MAPYard", "Unknown map label.");
  const I8 m = object("RESTore(real-space-object)=");
  if (m <= 0) return;
  const I8* g = mapyard_store.grid[slot];
  // The values are copied as one run without regridding, so equal point totals are not enough: 40
  // x 50 x 60 and 50 x 40 x 60 are refused as different.
  if (g[0] != ixcryst.NA || g[1] != ixcryst.NB || g[2] != ixcryst.NC)
    return wrndie(0, "MAPYARD", "map dimensions do not match.");
  // A reference into the database, so that the handle used by the copy below is the one the object
  // keeps. An object that already has an array is overwritten in place; its imaginary part is
  // zeroed when the data are not Hermitian, as the store holds only real values.
  I8& re = ixcryst.map_real_heap[m - 1];
  if (re == 0)
    xmapal(re, ixcryst.map_imag_heap[m - 1], lxcryst.hermitian != 0, ixcryst.brick_points,
           ixcryst.map_imag_points);
  else if (lxcryst.hermitian == 0)
    std::memset(hp<R4>(ixcryst.map_imag_heap[m - 1]), 0,
                static_cast<std::size_t>(ixcryst.map_imag_points) * sizeof(R4));
  copyr4(hp<R4>(mapyard_store.values_heap[slot]), hp<R4>(re), slot_points(slot));
}

void clear() {
  nextwd("CLEAr=");
  if (wdis("=")) nextwd("CLEAr=");
  // Labels are tried before the keyword, so with a map stored as ALL this removes that map alone.
  if (const I8 slot = find_label(curwd()); slot >= 0) {
    clryard(slot);
    if (wrn_above(9)) outln(" MAPYARD: Map was removed.");
  } else if (wdis("ALL")) {
    for (I8 i = 0; i < MAPYARD_SLOTS; ++i) clryard(i);
    if (wrn_above(9)) outln(" MAPYARD: All maps were removed.");
  } else {
    wrndie(0, "MAPYard", "Unknown map label.");
  }
}

void inventory() {
  outln(std::string(" -----------mapyard-inventory-") + "--------------------------------------------------");
  outln(" Label              na   nb   nc");
  for (I8 i = 0; i < MAPYARD_SLOTS; ++i) {
    if (mapyard_store.values_heap[i] == 0) continue;
    const I8* g = mapyard_store.grid[i];
    outln(" " + std::string(mapyard_store.label[i].view()) + " " + fI(g[0], 4) + " " + fI(g[1], 4) + " " +
          fI(g[2], 4));
  }
  outln(std::string(" -----------------------------") + "--------------------------------------------------");
}

void mapypa() {
  run_block("MAPYard>", [&] {
    if (wd4("STOR")) store();
    else if (wd4("REST")) restore();
    else if (wd4("CLEA")) clear();
    else if (wdis("?")) inventory();
    else if (wd4("HELP")) qvxhelp("qvx-xray-mapyard");
    else return false;
    return true;
  });
}

}  // namespace

void copyr4(const R4* from, R4* to, I8 n) {
  // A negative n would turn into a huge byte count in the cast.
  if (n > 0) std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(R4));
}

void clryard(I8 slot) {
  if (mapyard_store.label[slot].trimmed().empty()) return;
  mapyard_store.label[slot].blank();
  // The length comes from the grid, so the grid is zeroed only after this call.
  frehp(mapyard_store.values_heap[slot], ireal4(slot_points(slot)));
  for (I8& n : mapyard_store.grid[slot]) n = 0;
}

void inimycommon(I8 mode) {
  for (I8 i = 0; i < MAPYARD_SLOTS; ++i) {
    if (mode == 0) {
      clryard(i);
      continue;
    }
    // The old handle is overwritten unread, so a non-zero mode on a store in use would lose its
    // arrays.
    mapyard_store.label[i].blank();
    mapyard_store.values_heap[i] = 0;
    for (I8& n : mapyard_store.grid[i]) n = 0;
  }
}

void mapyard(I8 mode) {
  // Emptying comes before the checks, so it works in any space group and with no maps declared.
  if (mode <= 0) return inimycommon(0);
  // P1 is checked first: in another space group the brick is rightly smaller
  // than the cell, and that deserves the P1 message, not a fatal stop.
  if (ixcryst.sym_count != 1) return wrndie(0, "MAPYARD", "This module can only be used in P1.");
  // Storing and restoring copy NA*NB*NC values to or from a brick array, so the brick must hold
  // exactly that many points.
  if (ixcryst.NA * ixcryst.NB * ixcryst.NC != ixcryst.brick_points) {
    wrndie(-5, "MAPYARD", "Fatal Coding Error.");
    die();
  }
  if (ixcryst.map_count == 0) return wrndie(-5, "MAPYARD", "object undeclared.");
  mapypa();
}

}  // namespace qvx
