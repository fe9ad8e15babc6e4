#pragma once
// A source for tests and benchmarks of the large-source engine: rows made on demand by a function (so ten million
// rows cost nothing to hold), an optional read failure at a row, and counters of what was read and whether the
// source was closed. It keeps the whole contract of fileio::Source, with the plain view for a zero order.
//
//   auto probe = std::make_shared<TestSource::Probe>();
//   auto src = TestSource::Table({"k", "n"}, {{str("a"), num(1)}, {str("b"), num(2)}}, probe);

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fileio/source.h"
#include "value/value.h"

namespace qel::paged::testing {

class TestSource final : public fileio::Source {
 public:
  // Seen from outside, also after the source is gone.
  struct Probe {
    std::atomic<int> closed{0};
    std::atomic<int> scanning{0};  // Scans running now
    std::atomic<int> scans{0};     // Scans started
    std::atomic<std::int64_t> rowsRead{0};
    std::atomic<std::int64_t> fetched{0};
  };
  // Fills one row's cells, every column in order.
  using Gen = std::function<void(std::int64_t row, std::span<fileio::LiveCell> out)>;

  TestSource(std::vector<fileio::SourceColumn> cols, std::int64_t rows, Gen gen, std::shared_ptr<Probe> probe = {});
  // A small table of values, one vector per row.
  static std::unique_ptr<TestSource> Table(std::vector<std::string> names, std::vector<std::vector<value::Value>> rows,
                                           std::shared_ptr<Probe> probe = {});

  // Reading row FailAt or later fails with "read error at row %d" (1-based), after the rows before it.
  std::int64_t FailAt = -1;

  Status Close() override;
  std::vector<fileio::SourceColumn> Columns() override { return cols_; }
  qel::Result<std::vector<fileio::LiveRow>> Fetch(const Ctx& ctx, std::span<const std::int64_t> rows,
                                                  fileio::ColList cols) override;
  std::int64_t Rows() override { return rows_; }
  Status Scan(const Ctx& ctx, std::int64_t first, fileio::ColList cols, const RowFn& fn) override;
  qel::Result<std::unique_ptr<fileio::SourceView>> View(const Ctx& ctx, const fileio::SourceOrder& order) override;

 private:
  std::vector<fileio::SourceColumn> cols_;
  std::int64_t rows_;
  Gen gen_;
  std::shared_ptr<Probe> probe_;
};

}  // namespace qel::paged::testing
