// The source contract's shared parts: which kind a SourceSpec links, the one door that opens it, and the helpers every
// implementation uses to check columns, order fetches and serve the plain view.

#include "fileio/source.h"

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>
#include <system_error>

#include "base/chan.h"
#include "base/text.h"
#include "fileio/pqsource_internal.h"
#include "fileio/runs_internal.h"
#include "fileio/sqlsource_internal.h"

namespace qel::fileio {

namespace {

constexpr std::string_view notLinkable = "only Parquet files and SQLite tables or queries can be linked as sources";

class plainView final : public SourceView {
 public:
  explicit plainView(Source& s) : s_(s), rows_(s.Rows()) {}
  Status Close() override { return {}; }
  qel::Result<Paged> Page(const Ctx& ctx, std::int64_t first, std::int64_t count) override {
    Paged p;
    if (first < 0 || first >= rows_ || count < 1) return p;
    // With 10 rows, first 8 and count 5 give n = 2, rows 8 and 9; first + count is never formed,
    // so a huge count cannot overflow.
    std::int64_t n = std::min(count, rows_ - first);
    p.Rows.resize(static_cast<std::size_t>(n));
    std::iota(p.Rows.begin(), p.Rows.end(), first);
    auto cells = s_.Fetch(ctx, p.Rows, std::nullopt);
    if (!cells) return std::unexpected(std::move(cells.error()));
    p.Cells = std::move(*cells);
    return p;
  }
  std::int64_t Rows() override { return rows_; }

 private:
  Source& s_;
  std::int64_t rows_;
};

}  // namespace

qel::Result<Kind> SourceKind(const SourceSpec& spec) {
  Kind k;
  // A Format that is set decides alone: one that matches no name is refused without a look at the
  // extension, so "feather" on data.parquet fails.
  if (!spec.Format.empty()) {
    for (Kind i : Kinds()) {
      if (EqualFoldASCII(i.String(), spec.Format)) {
        k = i;
        break;
      }
    }
  } else if (auto [byExt, ok] = KindOf(spec.Path); ok) {
    k = byExt;
  }
  if (k != KindSQLite && k != KindParquet) return Fail("{}", notLinkable);
  return k;
}

qel::Result<std::unique_ptr<Source>> OpenSource(const Ctx& ctx, const SourceSpec& spec) {
  auto k = SourceKind(spec);
  if (!k) return std::unexpected(std::move(k.error()));
  SourceSpec s = spec;
  if (s.TempDir.empty()) {
    std::error_code ec;
    // The error_code overload reports a failure through ec instead of throwing.
    s.TempDir = std::filesystem::temp_directory_path(ec).string();
    if (ec) s.TempDir = "/tmp";
  }
  if (*k == KindParquet) return openParquetSource(s);
  return openSQLiteSource(ctx, s);
}

Status checkCols(ColList cols, std::int64_t count) {
  if (!cols) return {};
  for (std::int64_t c : *cols) {
    if (c < 0 || c >= count) return Fail("the source has no column {}", c + 1);
  }
  return {};
}

std::vector<std::size_t> fetchOrder(std::span<const std::int64_t> rows) {
  std::vector<std::size_t> pos(rows.size());
  std::iota(pos.begin(), pos.end(), std::size_t{0});
  // Sorts positions, not rows, so that a reader can go forwards through the file and still put
  // each result at its place in the request: rows 9, 2, 9, 0 give positions 3, 1, then 0 and 2.
  std::sort(pos.begin(), pos.end(), [&](std::size_t a, std::size_t b) { return rows[a] < rows[b]; });
  return pos;
}

std::unique_ptr<SourceView> PlainView(Source& s) { return std::make_unique<plainView>(s); }

// Copies Scan's values into held and hands them to fn whenever RunRows rows are gathered or count
// is reached. A count of 5000 on a longer source gives runs of 4096 and 904 rows.
Status Source::ScanRuns(const Ctx& ctx, std::int64_t first, std::int64_t count, ColList cols, const RunFn& fn) {
  std::vector<value::Value> held;
  std::vector<RunCell> cells;
  // Rows are counted apart from the cells, as an empty column list gives rows without cells.
  std::int64_t at = 0, rows = 0;
  std::int64_t left = count;
  bool stopped = false;
  // The views are taken once the run is whole, so that the values no longer move.
  auto flush = [&] {
    cells.resize(held.size());
    for (std::size_t i = 0; i < held.size(); ++i) cells[i] = RunCell{held[i].Kind, held[i].Num, held[i].Str};
    bool go = fn(CellRun{at, rows, cells});
    held.clear();
    rows = 0;
    return go;
  };
  if (left <= 0) return {};
  Status st = Scan(ctx, first, cols, [&](std::int64_t r, std::span<const LiveCell> row) {
    // Taken from Scan and not from first, which may be negative while Scan starts at row 0.
    if (rows == 0) at = r;
    for (const LiveCell& c : row) held.push_back(c.V);
    ++rows;
    if (--left > 0 && rows < RunRows) return true;
    // Reaching count also sets stopped, so that the last run is not handed over again below.
    stopped = !flush() || left == 0;
    return !stopped;
  });
  if (!st) return st;
  // The source ended in the middle of a run; fn's answer no longer matters.
  if (!stopped && rows > 0) flush();
  return {};
}

namespace {

struct spreadItem {
  ownedRun run;
  bool end = false;  // the part's runs are over
};

// One helper's lane: filled runs travel to the caller's thread through full, and spent buffers
// come back through free to be filled again.
struct spreadHelper final : runSink {
  // A part's runs and its end mark.
  Chan<spreadItem> full{static_cast<std::size_t>(spreadPartRows / RunRows) + 1};
  Chan<ownedRun> free{static_cast<std::size_t>(spreadPartRows / RunRows) + 1};
  std::optional<Error> err;  // written before full is closed
  ownedRun cur;
  bool has = false;
  // Declared last, so it is destroyed first and joins while the channels still exist.
  std::jthread thread;

  ownedRun& buffer() override {
    if (!has) {
      cur = free.TryRecv().value_or(ownedRun{});
      has = true;
    }
    return cur;
  }
  bool send() override {
    has = false;
    return full.Send(spreadItem{std::move(cur), false});
  }
};

}  // namespace

// Reads parts on several threads yet calls fn on the caller's thread, in part order. Helper i
// takes parts i, i + k, i + 2k and so on: with 5 parts and 2 helpers, one reads 0, 2, 4 and the
// other 1, 3.
Status spreadRuns(const Ctx& ctx, std::size_t parts, std::size_t helpers, const std::function<partReader()>& make,
                  const Source::RunFn& fn) {
  // No more threads than parts, but at least one, which keeps p % k defined.
  const std::size_t k = std::max<std::size_t>(1, std::min(helpers, parts));
  std::vector<std::unique_ptr<spreadHelper>> hs;
  std::atomic<bool> stop{false};
  for (std::size_t i = 0; i < k; ++i) hs.push_back(std::make_unique<spreadHelper>());
  for (std::size_t i = 0; i < k; ++i) {
    spreadHelper* h = hs[i].get();
    h->thread = std::jthread([&, i, h] {
      partReader read = make();
      for (std::size_t p = i; p < parts && !stop; p += k) {
        Status st = ctx.Err();
        if (st) st = read(p, *h);
        if (!st) {
          h->err = st.error();
          break;
        }
        if (stop || !h->full.Send(spreadItem{{}, true})) break;
      }
      h->full.Close();
    });
  }
  auto finish = [&] {
    // The order matters: stop ends the loops, closing releases a helper that waits in Send, and
    // only then does assigning an empty jthread join each one.
    stop = true;
    for (auto& h : hs) h->full.Close();
    for (auto& h : hs) h->thread = {};
  };
  for (std::size_t p = 0; p < parts; ++p) {
    spreadHelper& h = *hs[p % k];
    for (;;) {
      std::optional<spreadItem> it = h.full.Recv();
      if (!it) {
        // Closed before the part's end: the part failed.
        finish();
        if (h.err) return std::unexpected(*h.err);
        return ctx.Err();
      }
      if (it->end) break;
      if (auto st = ctx.Err(); !st) {
        finish();
        return st;
      }
      // A stop asked for by fn counts as success, unlike a cancelled ctx.
      if (!fn(it->run.view())) {
        finish();
        return {};
      }
      (void)h.free.TrySend(std::move(it->run));
    }
  }
  finish();
  return {};
}

}  // namespace qel::fileio
