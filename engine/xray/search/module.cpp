/*
 * Connects the searches to the program through one module record, which holds the start-up, reset
 * and end-of-run functions and a table of statements. Start-up clears the search state and then
 * registers callbacks by which the X-ray storage can empty or free it later. The SEARch statement
 * reads one more word and passes control to the matching search, after the preparation that search
 * needs.
 */
#include "engine/xray/search/module.hpp"

#include "engine/core/readers.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/reflections/xtarget.hpp"
#include "engine/xray/search/class_sources.hpp"
#include "engine/xray/search/direct_rotation.hpp"
#include "engine/xray/search/imf.hpp"
#include "engine/xray/search/psearch.hpp"
#include "engine/xray/search/search_asu.hpp"
#include "engine/xray/search/search_cluster.hpp"
#include "engine/xray/search/search_rotation.hpp"
#include "engine/xray/search/smf.hpp"
#include "engine/xray/search/tsmap.hpp"

namespace qvx {

namespace {
void reset() {
  clusini();
  search_asu_reset();
  inipstcommon(1);
  tslmini();
  clear_class_sources();
}

void startup() {
  // The state is initialised before the callbacks that act on it are registered.
  reset();
  install_xray_stores({.tsearch_empty =
                            [] {
                              tslmini();
                              clear_class_sources();
                            },
                        .tsearch_free =
                            [] {
                              tslmrst();
                              free_class_sources();
                            },
                        .peak_stores = [] { inipstcommon(0); }});
}

void search() {
  Name4 w;
  nexta4("search-qualifier=", w);
  if (curwd() == "?") return;
  if (wd4("CLUS")) return sclust();
  if (wd4("ROTA")) return rsearc();
  if (wd4("TSMA")) {
    xray_reduce_first();
    // The SEAR row carries no xray_asu flag, unlike PSEArch, so this branch asks for the
    // asymmetric unit itself and ends the statement if that fails. The selection is set up last,
    // just before the search.
    if (!asu_first()) return;
    xtselset();
    return tsmap();
  }
  if (wd4("DIRE")) {
    xray_reduce_first();
    return drsear();
  }
  xray_unknown_qualifier("search-qualifier=", "xray-search", "unknown qualifier");
}

// The XRAY sub-statements of the searches; `at` places each among the rows
// of the other modules.
const SubStatement xray_statements[] = {
    {"PSEA", 4, "PSEArch", psearch, xray_asu, 240},
    {"SMF", 0, "SMF", smf, 0, 270},
    {"IMF", 0, "IMF", imf, 0, 280},
    {"SEAR", 4, "SEARch", search, 0, 330},
};
}  // namespace

const Module xray_search_module{.name = "the molecular-replacement and Patterson searches",
                                .startup = startup,
                                .reset = reset,
                                .end_of_run = clusfre,
                                .xray_statements = xray_statements};

}  // namespace qvx
