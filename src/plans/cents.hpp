#pragma once
#include <cstdint>

namespace plans {

// Weights are held in hundredths, the precision the tables store, so that
// capacities and demands subtract and compare exactly.
using Cents = int64_t;

}  // namespace plans
