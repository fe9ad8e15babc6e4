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

// Visits the addresses of the stored cells of rect in row order, computing no value, until visit gives false.
// It scans through a buffer of its own: the Reader's address walk resizes only the address half of the scan
// buffer it shares with the value walk, which a later value walk at the same level then overruns.
template <typename F>
void storedAddrs(Reader& r, std::string_view sheet, const Rect& rect, F&& visit) {
  std::vector<Addr> buf(8);
  Addr start = rect.From;
  while (start.Row <= rect.To.Row) {
    std::int64_t n = r.book().Scan(sheet, rect, start, buf, {});
    if (n <= 0) return;
    for (std::int64_t k = 0; k < n; ++k) {
      if (!visit(buf[static_cast<std::size_t>(k)])) return;
    }
    if (static_cast<std::size_t>(n) < buf.size()) return;
    Addr last = buf[static_cast<std::size_t>(n - 1)];
    start = last.Col >= rect.To.Col ? Addr{rect.From.Col, last.Row + 1} : Addr{last.Col + 1, last.Row};
    if (buf.size() < 1024) buf.resize(buf.size() * 2);
  }
}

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
std::optional<Value> sumProductTerms(const CallArgs& args, Reader& r,
                                     const std::function<void(std::span<const double>)>& row);

}  // namespace qel::functions
