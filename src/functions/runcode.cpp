// Running compiled code through the evaluator's reads: the evaluator's arithmetic on numbers, without the tree
// walk or the value copies.

#include "functions/runcode.h"

#include "functions/eval.h"

namespace qel::functions {

std::optional<double> RunCode(const formula::Code& c, Addr a, Book& book) {
  return RunCodeWith(c, a, [&](Addr t) -> std::optional<double> {
    Value v = book.Cell({}, t);
    if (v.Kind != value::KindNumber) return std::nullopt;
    return v.Num;
  });
}

}  // namespace qel::functions
