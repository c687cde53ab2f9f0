/*
 * Defines the shared records of the command language and run control and puts them back to their
 * initial state; core_reset combines this with the resets of other core parts and releases the
 * heap last.
 */
#include "engine/core/records.hpp"

#include "engine/core/heap.hpp"
#include "engine/core/reset.hpp"

namespace qvx {

Timer timer;
Comand comand;
Ccomnd ccomnd;
LoopBuffer loopbuf;
Lcomnd lcomnd;
Dcomnd dcomnd;
Ccseed ccseed;
Machdp machdp;
Chartab chartab;

void reset_records() {
  renew(timer);
  renew(comand);
  renew(ccomnd);
  clear_record(loopbuf);
  renew(lcomnd);
  renew(dcomnd);
  renew(ccseed);
  renew(machdp);
  renew(chartab);
}

void core_reset() {
  reset_units();
  reset_loops();
  reset_paramsub();
  reset_defstore();
  reset_exrpn();
  reset_miscom();
  reset_tokenizer();
  reset_records();
  reset_strings();
  reset_title();
  release_heap();
}

}  // namespace qvx
