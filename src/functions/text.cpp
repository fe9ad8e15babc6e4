#include "functions/registry.h"

namespace qel::functions {

void registerText(Family& /*f*/) {}

}  // namespace qel::functions
