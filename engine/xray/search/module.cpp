#include "engine/xray/search/module.hpp"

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
  reset();
  install_xray_dispatch_hooks({.search_cluster = sclust,
                               .search_rotation = rsearc,
                               .search_tsmap =
                                   [] {
                                     if (!asu_first()) return;
                                     xtselset();
                                     tsmap();
                                   },
                               .psearch = [] {
                                 if (asu_first()) psearch();
                               },
                               .smf = smf,
                               .imf = imf,
                               .search_direct = drsear});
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
}  // namespace

const Module xray_search_module{.name = "the molecular-replacement and Patterson searches",
                                .startup = startup,
                                .reset = reset,
                                .end_of_run = clusfre};

}  // namespace qvx
