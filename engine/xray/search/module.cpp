#include "engine/xray/search/module.hpp"

#include "engine/xray/core/xray.hpp"
#include "engine/xray/search/search_asu.hpp"
#include "engine/xray/search/search_cluster.hpp"
#include "engine/xray/search/search_rotation.hpp"

namespace qvx {

namespace {
void reset() {
  clusini();
  search_asu_reset();
}

void startup() {
  reset();
  install_xray_dispatch_hooks({.search_cluster = sclust, .search_rotation = rsearc});
}
}  // namespace

const Module xray_search_module{.name = "the molecular-replacement and Patterson searches",
                                .startup = startup,
                                .reset = reset,
                                .end_of_run = clusfre};

}  // namespace qvx
