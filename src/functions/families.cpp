// The one list of function families. A new family is one source file with its registration function, declared and
// listed here.

#include "functions/registry.h"

namespace qel::functions {

void registerArrays(Family& f);     // ARRAYFORMULA (array.cpp)
void registerEveryday(Family& f);   // everyday.cpp
void registerLambdas(Family& f);    // lambda.cpp
void registerLogic(Family& f);      // logic.cpp
void registerHyperlink(Family& f);  // logic.cpp

void registerFamilies(Family& f) {
  registerArrays(f);
  registerEveryday(f);
  registerLambdas(f);
  registerHyperlink(f);
  registerLogic(f);
}

}  // namespace qel::functions
