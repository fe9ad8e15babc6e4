#pragma once
// The pieces of the conditional sums, averages and counts that other evaluation modes reuse: the positions a call
// visits, the criteria mask, and the term walks that hand every summed number (or every row of products) to an
// accumulator of the caller's choosing, so that the exact-decimal mode can sum with decimals and streamed
// evaluation can take a call over paged ranges where the walks hand over.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "functions/args.h"

namespace qel::functions {

// One position of a matrix, 0-based from the top-left.
struct Pos {
  std::int64_t r = 0;
  std::int64_t c = 0;
  auto operator<=>(const Pos&) const = default;
};

// The positions that hold data: a sheet range's stored cells (no value computed), an array's or a value's stored
// part, row by row.
std::vector<Pos> storedPos(const Matrix& m, Reader& r);
// storedPos of every matrix; with more than one, in row order without duplicates.
std::vector<Pos> cellsOf(std::span<const Matrix* const> ms, Reader& r);

// The result of testing criteria: the passing positions in row order, how many positions of the first criteria
// range no argument stores, and whether such a blank position passes.
struct Mask {
  std::vector<Pos> pass;
  std::int64_t blanks = 0;
  bool blankPasses = false;
  bool indexed = false;  // the positions came from an index, so the summed line is worth reading through one
};
Mask applyCriteria(const CriteriaSet& cs, std::span<const Matrix* const> others, Reader& r);

using Accumulate = std::function<void(double)>;
// Every number of sum at the passing positions goes to acc; the first error there is the result, and so is an
// error blank of sum when blank positions pass.
std::optional<Value> sumMasked(const Mask& m, const Accumulate& acc, const Matrix& sum);
// The average of the numbers at the passing positions; "#DIV/0!" when there are none.
Value averageMasked(const Mask& m, const Matrix& avg);

// The term walks of SUMIF, SUMIFS and SUMPRODUCT: every number to sum goes to acc (for SUMPRODUCT, each visited
// row of numbers, one per argument, goes to row); the error, when any, is the call's result.
std::optional<Value> sumIfTerms(const CallArgs& args, Reader& r, const Accumulate& acc);
std::optional<Value> sumIfsTerms(const CallArgs& args, Reader& r, const Accumulate& acc);
// The walk of AVERAGEIF: every number to average goes to acc (AVERAGEIFS averages what SUMIFS sums).
std::optional<Value> averageIfTerms(const CallArgs& args, Reader& r, const Accumulate& acc);
std::optional<Value> sumProductTerms(const CallArgs& args, Reader& r,
                                     const std::function<void(std::span<const double>)>& row);

}  // namespace qel::functions
