#include "functions/registry.h"

namespace qel::functions {

void registerStats(Family& /*f*/) {}

}  // namespace qel::functions
