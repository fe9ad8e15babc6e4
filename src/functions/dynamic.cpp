#include "functions/registry.h"

namespace qel::functions {

void registerDynamic(Family& /*f*/) {}

}  // namespace qel::functions
