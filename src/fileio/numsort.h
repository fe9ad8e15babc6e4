#pragma once
// The numbers of a source range in ascending order, however many there are: the order statistics of a formula over
// a linked source (MEDIAN, PERCENTILE and the like) read them one by one instead of gathering them in memory.
// Numbers beyond a quarter of the external sort's budget go to run files in the source's temporary folder, which
// are deleted when the sort or its sorted stream is closed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qel::fileio {

class SortedNumbers;

// Owned by one thread.
class NumberSort {
 public:
  explicit NumberSort(const std::string& dir);
  NumberSort(NumberSort&&) noexcept;
  NumberSort& operator=(NumberSort&&) noexcept;
  ~NumberSort();

  Status Add(double v, std::int64_t pos);
  std::int64_t Len() const;
  // Ascending; equal numbers by ascending position. The sort is used up.
  qel::Result<SortedNumbers> Sorted() &&;
  // Deletes the run files of a sort abandoned before Sorted.
  void Close();

  // For tests: the run files written so far, and a smaller budget (at least 16 bytes).
  std::vector<std::string> runFiles() const;
  void setLimit(std::int64_t bytes);

  struct impl;

 private:
  std::unique_ptr<impl> p_;
};

class SortedNumbers {
 public:
  SortedNumbers();
  SortedNumbers(SortedNumbers&&) noexcept;
  SortedNumbers& operator=(SortedNumbers&&) noexcept;
  ~SortedNumbers();

  // Closes the stream and deletes the run files.
  Status Close();
  // The first failure met while reading a run.
  Status Err() const;
  // How many numbers were added.
  std::int64_t Len() const;
  // The next number and its position; nothing at the end.
  std::optional<std::pair<double, std::int64_t>> Next();

  struct impl;

 private:
  friend class NumberSort;
  std::unique_ptr<impl> p_;
};

}  // namespace qel::fileio
