#pragma once
// The streaming paths of the conditional sums, averages and counts, which read paged ranges in windows of rows
// instead of holding them; shared by the streamed definitions and the exact-decimal sums.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "functions/args.h"
#include "functions/conditional_internal.h"

namespace qel::functions {

// Rows per window.
inline constexpr std::int64_t WindowRows = 2048;

// Rows off … off + n − 1 of a sheet-range view into buf, row by row (n × cols entries, empty where nothing is
// stored); a sheet that cannot be scanned gives one "#REF!" at index 0.
void window(const Matrix& m, Reader& r, std::int64_t off, std::int64_t n, std::vector<Value>& buf);
// One window of a view: n × cols cells, row by row, empty where nothing is stored.
using WindowCells = std::span<const value::ValueView>;
// Walks the views (of one shape) together in windows over the rows that may hold data in any of them; visit gets
// one window per view and the window's row count, and gives false to stop. A view the book reads in bulk (its
// Rows) comes straight from there, any other through window. The result is the number of positions read per view.
std::int64_t windows(Reader& r, std::span<const Matrix> ms,
                     const std::function<bool(std::span<const WindowCells>, std::int64_t n)>& visit);

// The outcome of a streamed walk: took is false when the call cannot stream (a view that is no sheet range, or a
// range on a missing sheet), and the caller takes the ordinary path.
struct StreamWalk {
  bool took = false;
  std::optional<Value> err;
};
// The term walks of SUMIF and SUMIFS and the rows of SUMPRODUCT, streamed.
StreamWalk sumIfStream(const CallArgs& args, Reader& r, const Accumulate& add);
StreamWalk sumIfsStream(const CallArgs& args, Reader& r, const Accumulate& add);
// The numbers AVERAGEIF averages, streamed (AVERAGEIFS averages what SUMIFS sums).
StreamWalk averageIfStreamed(const CallArgs& args, Reader& r, const Accumulate& add);
StreamWalk productStream(const CallArgs& args, Reader& r, const std::function<void(std::span<const double>)>& row);

// The windowed paths of the conditional functions (their entries' `window`): COUNTIF and COUNTIFS, SUMIF, SUMIFS,
// AVERAGEIF, AVERAGEIFS, COUNTBLANK and SUMPRODUCT.
std::optional<Value> countStream(const CallArgs& args, Reader& r);
std::optional<Value> sumIfWindows(const CallArgs& args, Reader& r);
std::optional<Value> sumIfsWindows(const CallArgs& args, Reader& r);
std::optional<Value> averageIfStream(const CallArgs& args, Reader& r);
std::optional<Value> averageIfsStream(const CallArgs& args, Reader& r);
std::optional<Value> blankStream(const CallArgs& args, Reader& r);
std::optional<Value> sumProductStream(const CallArgs& args, Reader& r);

}  // namespace qel::functions
