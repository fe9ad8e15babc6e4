#include "functions/registry.h"

namespace qel::functions {

void registerConditional(Family& /*f*/) {}

}  // namespace qel::functions
