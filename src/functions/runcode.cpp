// Running compiled code through the evaluator's reads: the evaluator's arithmetic on numbers, without the tree
// walk or the value copies.

#include "functions/runcode.h"

#include "functions/eval.h"

namespace qel::functions {

std::optional<double> RunCode(const formula::Code& c, Addr a, Book& book, Reader* lookups) {
  auto number = [](const Value& v) -> std::optional<double> {
    if (v.Kind != value::KindNumber) return std::nullopt;
    return v.Num;
  };
  return RunCodeWith(
      c, a, [&](Addr t) { return number(book.Cell({}, t)); },
      [&](std::string_view sheet, Addr t) { return number(book.Cell(sheet, t)); },
      [&](const formula::Code::Table& t, double key) -> std::optional<double> {
        if (!lookups) return std::nullopt;
        return FindNumber(*lookups, c, t, key);
      });
}

}  // namespace qel::functions
