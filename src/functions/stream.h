#pragma once
// Streamed evaluation: how a formula over a range of a paged sheet (a linked large source, read in pages and never
// loaded whole) is computed without loading the range.
//
// The workbook's evaluator does not read such a range itself. A call with a range argument on a paged sheet is
// handed whole to the Book as a StreamCall (the registry's streamer, installed by registerStream); the workbook's
// Book forwards it, under Key, to the large-source engine, which computes it later on a job thread with
// EvalStream against a book of its own. On that streaming Reader the conditional counts, sums and averages and
// SUMPRODUCT read their ranges in windows of rows, the order statistics take sorted numbers from the book's
// Sorter, XLOOKUP walks forward once and the plain aggregates fold through the book. A function with no such path
// would hold all it reads, so it is refused when its ranges hold more cells than the engine's budget; the functions
// that have one say so in their registry entry (`streams`).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "functions/eval.h"

namespace qel::functions {

// The outcome of one handed-over call: its value, the array when the function returned one, and a message, empty
// except when the call was refused (then the value is "#VALUE!").
struct StreamResult {
  Value value;
  ArrayRef array;
  std::string message;
};

// Computes a handed-over call against the engine's book with a fresh streaming Reader; cells is the max-cells
// budget. Safe on any number of threads at once, each with its own book.
// lift evaluates the call element by element over its ranges (StreamCall's Lift).
StreamResult EvalStream(std::string_view fn, bool dec, std::span<const StreamArg> args, Book& book, std::int64_t cells,
                        bool lift = false);

// The cache key of a handed-over call: equal exactly when the function, the decimal choice and the arguments are.
// Sheet names and texts are length-prefixed, so no text can pass for another argument.
std::string Key(const StreamCall& c);

// A paged sheet's range read whole, as an array argument reads it: the values of the part of the range that holds
// data (from its first cell, an array the book shares), or the one value that stands for the whole read (why it
// failed, or that it waits).
struct PagedRead {
  Value one;      // with no data: an error for the whole range, else the range holds nothing
  ArrayRef data;  // the rows and columns from the range's first cell that hold data
  std::string why;  // with an error: why the source can't be read, as the explanation of a cell over it says
};
// What a Book over paged sheets adds: their ranges read whole. Without it, or when it gives none, the evaluator
// scans the range.
class PagedRanges {
 public:
  virtual std::optional<PagedRead> PagedRange(std::string_view sheet, const Rect& r) = 0;

 protected:
  ~PagedRanges() = default;
};

// n with a "," before every group of three digits from the right: 1234567 gives "1,234,567".
std::string grouped(std::int64_t n);

}  // namespace qel::functions
