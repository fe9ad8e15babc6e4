#include "functions/registry.h"

namespace qel::functions {

void registerRegex(Family& /*f*/) {}

}  // namespace qel::functions
