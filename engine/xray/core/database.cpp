/*
 * Defines the global crystal and target records and hands out ProgramSlot views of the six kinds
 * of compiled expression in them. A view owns nothing: it points into the records, with count and
 * depth passed by address, so writing through it changes the database itself. The initialisers are
 * positional and must follow the field order of ProgramSlot.
 */
#include "engine/xray/core/database.hpp"

#include "engine/core/reset.hpp"

namespace qvx {

Cxcryst cxcryst;
Dxcryst dxcryst;
Ixcryst ixcryst;
Lxcryst lxcryst;
Sxtarg sxtarg;
Dxtarg dxtarg;
Ixtarg ixtarg;
Lxtarg lxtarg;

ProgramSlot asu_program() {
  return {MAXASU,           cxcryst.asu_word,   cxcryst.asu_type, cxcryst.asu_domain,
          dxcryst.asu_const, ixcryst.asu_length, &ixcryst.asu_count, ixcryst.asu_args,
          ixcryst.asu_level, &ixcryst.asu_depth};
}

ProgramSlot target_program() {
  return {MAXTARG,             sxtarg.target_word,   sxtarg.target_type, sxtarg.target_domain,
          dxtarg.target_const, ixtarg.target_length, &ixtarg.target_count, ixtarg.target_args,
          ixtarg.target_level, &ixtarg.target_depth};
}

// Entries count from 1 and arrays from 0, so entry 3 uses index 2. The range is not checked here:
// the caller must keep entry within 1..MAXHPFLAG.
ProgramSlot dtarget_program(I8 entry) {
  const I8 e = entry - 1;
  return {MAXTARG,
          sxtarg.dtarget_word[e],
          sxtarg.dtarget_type[e],
          sxtarg.dtarget_domain[e],
          dxtarg.dtarget_const[e],
          ixtarg.dtarget_length[e],
          &ixtarg.dtarget_count[e],
          ixtarg.dtarget_args[e],
          ixtarg.dtarget_level[e],
          &ixtarg.dtarget_depth[e]};
}

ProgramSlot tselect_program() {
  return {MAXTARG,              sxtarg.tselect_word,   sxtarg.tselect_type, sxtarg.tselect_domain,
          dxtarg.tselect_const, ixtarg.tselect_length, &ixtarg.tselect_count, ixtarg.tselect_args,
          ixtarg.tselect_level, &ixtarg.tselect_depth};
}

ProgramSlot cvselect_program() {
  return {MAXTARG,               sxtarg.cvselect_word,   sxtarg.cvselect_type, sxtarg.cvselect_domain,
          dxtarg.cvselect_const, ixtarg.cvselect_length, &ixtarg.cvselect_count, ixtarg.cvselect_args,
          ixtarg.cvselect_level, &ixtarg.cvselect_depth};
}

ProgramSlot monitor_program() {
  return {MAXTARG,              sxtarg.monitor_word,   sxtarg.monitor_type, sxtarg.monitor_domain,
          dxtarg.monitor_const, ixtarg.monitor_length, &ixtarg.monitor_count, ixtarg.monitor_args,
          ixtarg.monitor_level, &ixtarg.monitor_depth};
}

// The heap pointers go with the numbers: the engine reset releases the heap.
void clear_crystal_database() {
  // The two text records are blank, not zero, in their initial state, which their Text
  // constructors write; the other six hold plain numbers and flags.
  renew(cxcryst);
  renew(sxtarg);
  clear_record(dxcryst);
  clear_record(ixcryst);
  clear_record(lxcryst);
  clear_record(dxtarg);
  clear_record(ixtarg);
  clear_record(lxtarg);
}

}  // namespace qvx
