// A generated source for tests and benchmarks: rows made on demand, an optional failure, and counters of reads.

#include "paged/testsource.h"

#include <numeric>

namespace qel::paged::testing {

// Serves rows by calling a generator with a row number and a buffer of one cell per column, so a
// source holds no rows of its own. Fetch and Scan check the requested columns first, generate the
// row at full width and then copy out the columns asked for. The counters sit in a shared Probe;
// when the caller passes none, a private one is made, so the methods can count without testing for
// null.
TestSource::TestSource(std::vector<fileio::SourceColumn> cols, std::int64_t rows, Gen gen, std::shared_ptr<Probe> probe)
    : cols_(std::move(cols)), rows_(rows), gen_(std::move(gen)), probe_(probe ? probe : std::make_shared<Probe>()) {}

std::unique_ptr<TestSource> TestSource::Table(std::vector<std::string> names,
                                              std::vector<std::vector<value::Value>> rows,
                                              std::shared_ptr<Probe> probe) {
  std::vector<fileio::SourceColumn> cols;
  for (std::string& n : names) cols.push_back(fileio::SourceColumn{std::move(n), {}, false});
  // The closure shares the rows through a pointer, so copying the std::function does not copy the
  // table.
  auto data = std::make_shared<std::vector<std::vector<value::Value>>>(std::move(rows));
  std::int64_t n = std::int64_t(data->size());
  return std::make_unique<TestSource>(
      std::move(cols), n,
      [data](std::int64_t row, std::span<fileio::LiveCell> out) {
        const auto& r = (*data)[static_cast<std::size_t>(row)];
        // A row shorter than the column list is padded with default values, and cells past the
        // last column are dropped.
        for (std::size_t c = 0; c < out.size(); ++c)
          out[c] = fileio::LiveCell{c < r.size() ? r[c] : value::Value{}, {}};
      },
      std::move(probe));
}

Status TestSource::Close() {
  probe_->closed++;
  return {};
}

qel::Result<std::vector<fileio::LiveRow>> TestSource::Fetch(const Ctx& ctx, std::span<const std::int64_t> rows,
                                                            fileio::ColList cols) {
  QEL_TRY(fileio::checkCols(cols, std::int64_t(cols_.size())));
  std::vector<fileio::LiveRow> out(rows.size());
  fileio::LiveRow all(cols_.size());
  // Rows are visited in the order fetchOrder gives, but each lands at out[pos], so the result
  // follows the caller's order.
  for (std::size_t pos : fileio::fetchOrder(rows)) {
    if (auto st = ctx.Err(); !st) return std::unexpected(st.error());
    std::int64_t r = rows[pos];
    if (FailAt >= 0 && r >= FailAt) return Fail("read error at row {}", r + 1);
    probe_->fetched++;
    if (r < 0 || r >= rows_) {
      // A row outside the source yields default cells, not an error, and has already been counted
      // as fetched.
      out[pos].assign(cols ? cols->size() : cols_.size(), {});
      continue;
    }
    gen_(r, all);
    if (!cols) {
      out[pos] = all;
    } else {
      for (std::int64_t c : *cols) out[pos].push_back(all[static_cast<std::size_t>(c)]);
    }
  }
  return out;
}

Status TestSource::Scan(const Ctx& ctx, std::int64_t first, fileio::ColList cols, const RowFn& fn) {
  QEL_TRY(fileio::checkCols(cols, std::int64_t(cols_.size())));
  probe_->scanning++;
  probe_->scans++;
  // The destructor lowers the count on every way out, also when the callback throws.
  struct leave {
    Probe& p;
    ~leave() { p.scanning--; }
  } guard{*probe_};
  fileio::LiveRow all(cols_.size()), picked(cols ? cols->size() : 0);
  for (std::int64_t r = std::max<std::int64_t>(first, 0); r < rows_; ++r) {
    // Cancellation is looked at once per 256 rows; a scan from row 100 first checks at row 256.
    if ((r & 255) == 0) {
      if (auto st = ctx.Err(); !st) return st;
    }
    if (FailAt >= 0 && r >= FailAt) return Fail("read error at row {}", r + 1);
    gen_(r, all);
    probe_->rowsRead++;
    if (!cols) {
      // A callback that returns false ends the scan as a success.
      if (!fn(r, all)) return {};
      continue;
    }
    for (std::size_t i = 0; i < cols->size(); ++i) picked[i] = all[static_cast<std::size_t>((*cols)[i])];
    if (!fn(r, picked)) return {};
  }
  return {};
}

qel::Result<std::unique_ptr<fileio::SourceView>> TestSource::View(const Ctx&, const fileio::SourceOrder& order) {
  if (!order.IsZero()) return Fail("a test source shows its own order only");
  return fileio::PlainView(*this);
}

}  // namespace qel::paged::testing
