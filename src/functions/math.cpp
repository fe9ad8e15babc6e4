#include "functions/registry.h"

namespace qel::functions {

void registerMath(Family& /*f*/) {}

}  // namespace qel::functions
