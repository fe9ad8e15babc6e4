#include "functions/registry.h"

namespace qel::functions {

void registerLookup(Family& /*f*/) {}

}  // namespace qel::functions
