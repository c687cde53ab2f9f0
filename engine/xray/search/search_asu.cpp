/*
 * Keeps one static expression slot of MAXASU entries and hands it out as pointers into that
 * storage, so what is written through them lasts until search_asu_reset renews it.
 */
#include "engine/xray/search/search_asu.hpp"

#include "engine/core/reset.hpp"

namespace qvx {

namespace {
struct SearchAsu {
  ObjName word[MAXASU][4];
  Code2Text type[MAXASU];
  Code2Text domain[MAXASU];
  C8 cons[MAXASU][4];
  I8 length[MAXASU][4];
  I8 count;
  I8 args[MAXASU];
  I8 level[MAXASU];
  I8 depth;
};
SearchAsu slot;
}  // namespace

ProgramSlot search_asu_program() {
  return {MAXASU, slot.word, slot.type, slot.domain, slot.cons, slot.length, &slot.count, slot.args, slot.level,
          &slot.depth};
}

void search_asu_reset() { renew(slot); }

}  // namespace qvx
