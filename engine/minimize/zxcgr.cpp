#include "engine/minimize/cg.hpp"

namespace qvx {

namespace {
// The plain core: the caller's callback, a limit of at least one evaluation
// and no reports.
struct CallbackEvaluation {
  CgCallback fcn;
  void* context;
  I8 n, maxfn;
  R8 dfpred;
  void evaluate(I8, R8, R8* x, R8& f, R8* g) { fcn(n, x, f, g, context); }
  bool at_limit(I8 count) const { return count >= maxfn; }
  R8 first_decrease(R8) const { return dfpred; }
  void assessed(R8, R8) {}
  void best() {}
  void restored() {}
  void direction(R8, R8) {}
  void restart(R8) {}
};
}  // namespace

I8 zxcgr(CgCallback fcn, void* context, I8 n, R8 accuracy, I8 maxfn, R8 dfpred, R8* x, R8* g, R8& f, R8* w) {
  CallbackEvaluation ev{fcn, context, n, maxfn, dfpred};
  return cg_iterate(ev, n, accuracy, x, g, f, w);
}

}  // namespace qvx
