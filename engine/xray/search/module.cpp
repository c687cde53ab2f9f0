#include "engine/xray/search/module.hpp"

#include "engine/xray/core/xray.hpp"
#include "engine/xray/search/search_cluster.hpp"

namespace qvx {

namespace {
void startup() {
  clusini();
  install_xray_dispatch_hooks({.search_cluster = sclust});
}
}  // namespace

const Module xray_search_module{.name = "the molecular-replacement and Patterson searches",
                                .startup = startup,
                                .reset = clusini,
                                .end_of_run = clusfre};

}  // namespace qvx
