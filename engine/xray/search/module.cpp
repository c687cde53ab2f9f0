#include "engine/xray/search/module.hpp"

#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/search/psearch.hpp"
#include "engine/xray/search/search_asu.hpp"
#include "engine/xray/search/search_cluster.hpp"
#include "engine/xray/search/search_rotation.hpp"

namespace qvx {

namespace {
void reset() {
  clusini();
  search_asu_reset();
  inipstcommon(1);
}

void startup() {
  reset();
  install_xray_dispatch_hooks({.search_cluster = sclust, .search_rotation = rsearc, .psearch = [] {
                                 if (asu_first()) psearch();
                               }});
  install_xray_stores({.peak_stores = [] { inipstcommon(0); }});
}
}  // namespace

const Module xray_search_module{.name = "the molecular-replacement and Patterson searches",
                                .startup = startup,
                                .reset = reset,
                                .end_of_run = clusfre};

}  // namespace qvx
