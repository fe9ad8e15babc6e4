// Live data into regions: every batch a feed brings goes through ApplyLive, which decides which rows the region
// keeps (appending or replacing, the row window, the process-wide cell limit) and writes them.

#include <algorithm>
#include <cmath>
#include <deque>

#include "base/utf8.h"
#include "fmt/format.h"
#include "sheet/calc/recalc.h"
#include "sheet/regions/regions_internal.h"
#include "sheet/store/limits.h"
#include "value/entry.h"

namespace qel::sheet {

using namespace detail;

namespace detail {

namespace {

// One row of the region read back from its cells: its values with their automatic formats, empty where the region
// holds nothing.
LiveRow readRow(const Sheet& s, const RegionMeta& m, std::int64_t row, const Region& r) {
  LiveRow out(std::size_t(std::max<std::int64_t>(m.cols, 0)));
  for (std::int64_t c = 0; c < m.cols; ++c) {
    Addr a{r.At.Col + c, r.At.Row + row};
    CellStore::DerivedOf d = s.cells().derivedOf(a);
    if (d.flags & SlotSpilled) out[std::size_t(c)] = LiveCell{d.value, d.look.Auto};
  }
  return out;
}

// Which rows a batch leaves in the region: null entries keep a shown row untouched; rows the table scrolls up by
// are read back into keep, which owns them.
struct Kept {
  // Points into the op or into keep, as the entries of rows do, so the op must outlive this. Null
  // when the batch brings no header and none is shown.
  const LiveRow* header = nullptr;
  Entries rows;
  // A deque, because emplace_back leaves references to its earlier elements valid; a growing
  // vector would move them and break the pointers above.
  std::deque<LiveRow> keep;
};

// Treats the shown rows followed by the batch as one list and picks count of them. It must run
// before writeTable, since rows that move up are read from cells about to be overwritten.
Kept liveRows(const Sheet& s, RegionMeta& m, const Region& r, const LiveOp& op) {
  Kept out;
  if (op.Header) {
    out.header = &*op.Header;
  } else if (m.rows > 0) {
    out.header = &out.keep.emplace_back(readRow(s, m, 0, r));
  }
  std::int64_t width = std::max<std::int64_t>(out.header ? std::int64_t(out.header->size()) : 0, m.cols);
  for (const LiveRow& row : op.Rows) width = std::max(width, std::int64_t(row.size()));
  width = std::max<std::int64_t>(width, 1);

  const std::int64_t batch = std::int64_t(op.Rows.size());
  const std::int64_t shown = op.Reset ? 0 : std::max<std::int64_t>(m.rows - 1, 0);
  const std::int64_t total = shown + batch;
  const std::int64_t window = r.File.Window;
  std::int64_t count = window > 0 && window < total ? window : total;
  const std::int64_t limit = MaxCells();
  // One row is set aside for the header: 1000 cells at width 10 give 1000 / 10 - 1 = 99 rows. A
  // width above the limit gives -1, which becomes 0 below.
  const std::int64_t fit = limit / width - 1;
  if (fit < count) {
    count = std::max<std::int64_t>(fit, 0);
    m.note =
        fmt::format("only the {} {} rows fit in max-cells ({} cells)", window > 0 ? "last" : "first", count, limit);
  }
  if (op.Reset) m.data = m.dropped = 0;
  m.data += batch;

  out.rows.reserve(std::size_t(count));
  if (count == total || window > 0) {
    // The first d rows fall off the top. With 1000 shown, a batch of 10 and a window of 1000, d is
    // 10: i = 0 rereads shown row 10, found at j + 1 because of the header, and i = 990 takes the
    // batch's first row.
    const std::int64_t d = total - count;
    m.dropped += d;
    for (std::int64_t i = 0; i < count; ++i) {
      std::int64_t j = i + d;
      if (j >= shown) {
        out.rows.push_back(&op.Rows[std::size_t(j - shown)]);
      } else if (d > 0) {
        out.rows.push_back(&out.keep.emplace_back(readRow(s, m, j + 1, r)));
      } else {
        out.rows.push_back(nullptr);
      }
    }
    return out;
  }
  // Without a window the first rows stay. With 60 shown, 60 arriving and room for 99, this gives
  // 60 null entries and 39 batch rows.
  const std::int64_t stay = std::min(count, shown);
  out.rows.assign(std::size_t(stay), nullptr);
  for (std::int64_t i = 0; i < count - shown; ++i) out.rows.push_back(&op.Rows[std::size_t(i)]);
  return out;
}

}  // namespace

std::vector<Loc> applyLive(Sheet& s, RegionMeta& m, const Region& r, const LiveOp& op) {
  if (op.At != clock::Instant{} && op.Err.empty()) m.updated = op.At;
  if (op.Reset) m.stale = false;
  if (!op.Err.empty()) {
    m.err = op.Err;
    // An error leaves shown rows as they are; only a region without rows is written, with an empty
    // table.
    if (m.rows > 0) return {};
    return writeTable(s, m, nullptr, {}, true, r);
  }
  m.err.clear();
  // Set before liveRows, which replaces it with its own note when it cuts the rows.
  m.note = op.Note;
  Kept kept = liveRows(s, m, r, op);
  return writeTable(s, m, kept.header, kept.rows, op.Reset, r);
}

void fitTable(Sheet& s, Addr anchor, std::int64_t rows, std::int64_t cols) {
  constexpr std::int64_t kDefault = 10, kMost = 30, kMeasured = 200;
  Workbook& wb = *s.Book();
  for (std::int64_t c = 0; c < cols; ++c) {
    std::int64_t col = anchor.Col + c;
    if (col >= formula::MaxCols) break;
    // A width above zero is left alone, whether the user set it or an earlier fit did.
    if (auto it = s.Widths().find(col); it != s.Widths().end() && it->second > 0) continue;
    std::int64_t widest = 0;
    std::int64_t last = std::min(anchor.Row + std::min(rows, kMeasured) - 1, formula::MaxRows - 1);
    s.cells().colScan(col, anchor.Row, last, [&](std::int64_t row) {
      // Two characters of padding, capped at 30: 15 characters give 17, and 40 give 30.
      std::int64_t len = std::int64_t(utf8::Count(s.ShownText(Addr{col, row}))) + 2;
      widest = std::max(widest, std::min(len, kMost));
      return true;
    });
    if (widest <= kDefault) continue;
    // Recorded before the change, with 0 as the old width because no positive one was set;
    // try_emplace keeps an entry that is already there.
    if (Step* st = wb.hist().open.get(); st && st->widths.try_emplace(ColKey{&s, col}, 0).second) st->pin(s);
    s.setWidth(col, widest);
  }
}

}  // namespace detail

Status ApplyLive(Workbook& wb, const LiveOp& op) {
  std::optional<FoundRegion> found = LookupRegion(wb, op.Region);
  if (!found) return Fail("There's no region by that name");
  std::chrono::steady_clock::time_point start;
  if (onLive) {
    if (onStepBegin) onStepBegin(wb.trace(), "live");
    start = std::chrono::steady_clock::now();
  }
  Sheet& s = *found->Sheet;
  std::vector<Loc> cells = applyLive(s, metaFor(s, found->Region), found->Region, op);
  if (!cells.empty()) {
    if (wb.hist().depth < 1) {
      wb.recalcFrom(cells, true);
    } else {
      std::vector<Loc>& dirty = wb.hist().dirty;
      dirty.insert(dirty.end(), cells.begin(), cells.end());
    }
  }
  if (onLive)
    onLive(wb.trace(), std::int64_t(op.Rows.size()), std::int64_t(cells.size()), op.Reset,
           std::chrono::steady_clock::now() - start);
  // An error carried by the batch is not returned here; applyLive stores it in the region's err.
  return Ok();
}

std::pair<value::Value, value::Format> EntryValue(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::Decode(text, i);
    // Tested on decoded runes, not bytes: UTF-8 continuation bytes also fall in 0x80 to 0x9F, and
    // dropping those would break other characters.
    bool control = d.rune <= 0x1F || (d.rune >= 0x7F && d.rune <= 0x9F);
    if (!control) clean.append(text.substr(i, d.size));
    i += d.size;
  }
  if (clean.empty()) return {};
  // Checked before numbers, so '007 stays the text 007.
  if (clean[0] == '\'') return {value::Value{value::KindText, 0, clean.substr(1)}, {}};
  if (auto p = value::ParseValue(clean)) {
    if (!std::isfinite(p->Num)) return {value::Value{value::KindError, 0, "#NUM!"}, {}};
    return {value::Value{value::KindNumber, p->Num, ""}, p->Format};
  }
  std::string up = upper(clean);
  if (up == "TRUE" || up == "FALSE") return {value::Value{value::KindBool, up == "TRUE" ? 1.0 : 0.0, ""}, {}};
  return {value::Value{value::KindText, 0, std::move(clean)}, {}};
}

}  // namespace qel::sheet
