#include "engine/energy/records.hpp"

namespace qvx {

Cnstd& cnstd = zeroed_record<Cnstd>();
Cnsti cnsti;
Cnstl cnstl;
Deriv& deriv = zeroed_record<Deriv>();
Upcod upcod;

}  // namespace qvx
