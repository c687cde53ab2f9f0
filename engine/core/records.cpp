#include "engine/core/records.hpp"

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

}  // namespace qvx
