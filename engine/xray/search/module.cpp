#include "engine/xray/search/module.hpp"

namespace qvx {

const Module xray_search_module{.name = "the molecular-replacement and Patterson searches"};

}  // namespace qvx
