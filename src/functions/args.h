#pragma once
// Argument readers: how every function family turns an unevaluated argument into what it needs. An error
// argument comes back as that error (the error side of the result), so a function that meets one returns it.
//
// Also here: `Matrix`, a lazy rectangular view of a range, an array or a single value that reads cells only when
// asked; and the criterion language of the conditional functions (">=10", "a*", "<>") with wildcard matching.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "functions/eval.h"
#include "functions/registry.h"

namespace qel::functions {

// --- Single arguments ------------------------------------------------------------------------------------------

// The argument as one value (scalar mode), then ToNum: empty 0, booleans 1 or 0, text through typed entry.
std::expected<double, Value> numArg(Arg a, Reader& r);
// numArg of argument i, or def when it is missing or omitted.
std::expected<double, Value> optNum(const CallArgs& args, std::size_t i, double def, Reader& r);
// optNum truncated toward zero; beyond ±1,000,000,000 "#NUM!".
std::expected<std::int64_t, Value> intArg(const CallArgs& args, std::size_t i, std::int64_t def, Reader& r);
// The argument as one value, as text: empty gives "", others their String.
std::expected<std::string, Value> textArg(Arg a, Reader& r);
// def when missing or omitted, else numArg ≠ 0 (so the text "TRUE" is "#VALUE!").
std::expected<bool, Value> boolArg(const CallArgs& args, std::size_t i, bool def, Reader& r);
// The argument's value as an array: an error is the error, a function value "#VALUE!", a plain value a 1 × 1 array.
std::expected<ArrayRef, Value> arrayArg(Arg a, Reader& r);
std::expected<ArrayRef, Value> arrayArg(const Node& n, Reader& r);
// The argument must give a function value of exactly n parameters ("#VALUE!" for anything else, "#N/A" for
// another count).
std::expected<const Lambda*, Value> lambdaArg(Arg a, Reader& r, std::size_t n);

// --- Matrices --------------------------------------------------------------------------------------------------

// A rectangular view. A sheet range (ref) reads its cells on demand through the Book, and only inside its stored
// part (dataRows × dataCols from the top-left); everything outside reads as blank, so a whole column costs only
// its stored cells. An array view reads the array; a single value reads it everywhere.
struct Matrix {
  std::int64_t rows = 1;
  std::int64_t cols = 1;
  Addr origin;
  std::string sheet;
  bool ref = false;
  std::int64_t dataRows = 1;
  std::int64_t dataCols = 1;
  Value blank;

  // Reads one position, 0-based from the top-left.
  Value cell(std::int64_t row, std::int64_t col) const;
  std::int64_t size() const { return rows * cols; }
  bool vector() const { return rows == 1 || cols == 1; }
  // dataRows of a column, dataCols of a row (never past the size).
  std::int64_t dataLen() const;
  // A sheet range of another size from the same top-left cell; other views unchanged.
  Matrix resized(std::int64_t rows, std::int64_t cols) const;

  Reader* rd = nullptr;
  ArrayRef arr;
};
// The view of the range sheet!from:to (one Bounds call).
Matrix rectMatrix(Reader& r, std::string_view sheet, Addr from, Addr to);
// The argument as a view; never fails (errors live inside the view).
Matrix matrixArg(Arg a, Reader& r);

// --- Lists from any mix of arguments ---------------------------------------------------------------------------

// The numbers in order: empty skipped, non-numbers from cells, ranges and arrays skipped, direct values through
// ToNum. The first error ends the walk.
std::expected<std::vector<double>, Value> nums(const CallArgs& args, Reader& r);
// The texts in order (an empty value gives ""), for a join: blank cells of ranges give nothing, and an array's
// repeated Fill gives its repeats only as far as they change the join (none of an empty text; of another, enough
// that the join passes MaxTextLen).
std::expected<std::vector<std::string>, Value> texts(const CallArgs& args, Reader& r);
// texts, except that a range also gives "" for each blank cell in reading order, and an array's Fill its repeats
// (empty or not), while the list holds fewer than limit entries (cells that hold something always count).
std::expected<std::vector<std::string>, Value> textsWithBlanks(const CallArgs& args, Reader& r, std::size_t limit);

// --- Criteria --------------------------------------------------------------------------------------------------

// A condition such as ">=10", "app*", "<>" or the number 5.
// Read once per call, so that testing a cell compares typed values and builds no text.
struct Criterion {
  enum class Op : std::uint8_t { Eq, Ne, Lt, Gt, Le, Ge };
  Op op = Op::Eq;
  value::Kind kind = value::KindEmpty;  // empty: a blank criterion; number; text; boolean
  double num = 0;
  std::string text;   // wildcards included
  std::string lower;  // text in lower case, for the ordering operators
  bool wild = false;  // text holds a wildcard character

  // Whether v meets the criterion (empty and the empty text count as blank).
  bool test(const Value& v) const { return test(value::ValueView(v)); }
  bool test(const value::ValueView& v) const;
};
Criterion newCriterion(const Value& v);
// 0 when equal as shown; NaN sorts below numbers.
int numCmp(double a, double b);
bool hasWildcards(std::string_view s);
// The whole text against the pattern, without regard to case: "*" any run, "?" one code point, "~" quotes the next.
bool wildMatch(std::string_view pattern, std::string_view text);

// The argument as a view of a range, or the error it stands for: a broken reference, a range on a missing sheet or
// a name that reads nothing answers the call, where a view would hold it as cells that meet no criterion or count as
// blank.
std::expected<Matrix, Value> rangeArg(Arg a, Reader& r);

// The (range, criterion) pairs from argument `start` on; an error range argument gives its error; ranges of
// another shape than the first give "#VALUE!".
struct CriteriaSet {
  std::vector<Matrix> ranges;
  std::vector<Criterion> crits;
};
std::expected<CriteriaSet, Value> criteriaArgs(const CallArgs& args, std::size_t start, Reader& r);

}  // namespace qel::functions
