// The one list of function families. A new family is one source file with its registration function, declared and
// listed here.

#include "functions/registry.h"

namespace qel::functions {

void registerArrays(Family& f);     // ARRAYFORMULA (array.cpp)
void registerEveryday(Family& f);   // everyday.cpp
void registerLambdas(Family& f);    // lambda.cpp
void registerLogic(Family& f);      // logic.cpp
void registerHyperlink(Family& f);  // logic.cpp
void registerConditional(Family& f);  // conditional.cpp: conditional sums, averages and counts
void registerLookup(Family& f);       // lookup.cpp
void registerStats(Family& f);        // stats.cpp: order statistics and statistics
void registerDynamic(Family& f);      // dynamic.cpp: dynamic-array functions
void registerText(Family& f);         // text.cpp
void registerRegex(Family& f);        // regex.cpp: regular expressions and splitting
void registerDates(Family& f);        // dates.cpp
void registerMath(Family& f);         // math.cpp
void registerFinance(Family& f);      // finance.cpp
void registerStream(Family& f);       // stream.cpp: streamed evaluation over paged sheets
void registerJudgement(Family& f);    // judgement.cpp: the WEK functions

void registerFamilies(Family& f) {
  registerArrays(f);
  registerEveryday(f);
  registerLambdas(f);
  registerHyperlink(f);
  registerLogic(f);
  registerConditional(f);
  registerLookup(f);
  registerStats(f);
  registerDynamic(f);
  registerText(f);
  registerRegex(f);
  registerDates(f);
  registerMath(f);
  registerFinance(f);
  registerStream(f);
  registerJudgement(f);
}

}  // namespace qel::functions
