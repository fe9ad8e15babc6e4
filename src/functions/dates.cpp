#include "functions/registry.h"

namespace qel::functions {

void registerDates(Family& /*f*/) {}

}  // namespace qel::functions
