#include "functions/registry.h"

namespace qel::functions {

void registerFinance(Family& /*f*/) {}

}  // namespace qel::functions
