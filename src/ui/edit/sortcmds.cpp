// The sort commands, the guess of a range's header rows and the sort bar's host.

#include "ui/edit/edit.h"
#include "ui/edit/sortcmds.h"

#include <algorithm>

#include "sheet/tables/tables.h"
#include "sheet/workbook.h"
#include "telemetry/telemetry.h"
#include "ui/commands.h"
#include "ui/edit/editcmds.h"
#include "ui/labels.h"
#include "ui/model.h"
#include "ui/edit/sortbar/sortbar.h"
#include "ui/recorder.h"
#include "ui/tables/tables.h"
#include "ui/widgets/transfer/transfer.h"

namespace qel::ui {

namespace {

// An empty out marks the first key, so ", then " goes just between keys: column B ascending and
// then C descending reads "B A→Z, then C Z→A".
std::string keysText(const Model& m, const std::vector<sheet::SortKey>& keys) {
  std::string out;
  for (const sheet::SortKey& k : keys)
    out += (out.empty() ? "" : ", then ") + colName(m.out, k.Col) + (k.Desc ? " Z→A" : " A→Z");
  return out;
}

// Takes r without its header rows, both ends inclusive. Each refusal or question returns before
// the sheet changes. A question's callback calls sort again with the same range and keys, so the
// checks are repeated against the model as it is by then.
void sort(Model& m, Rect r, const std::vector<sheet::SortKey>& keys) {
  // One row has From.Row equal to To.Row and leaves nothing to reorder.
  if (r.From.Row >= r.To.Row) {
    m.note = "Nothing to sort";
    return;
  }
  if (m.refuseEdit(r, false)) return;
  // The callback holds copies of r and keys, so it does not depend on this call's arguments still
  // existing.
  if (m.askProtected(r.From, r.To, [r, keys](Model& m) -> tui::Cmd {
        sort(m, r, keys);
        return {};
      }))
    return;
  if (!m.sheet->MergesIn(r.From, r.To).empty()) {
    m.fail("Can't sort a range with merged cells; unmerge them first");
    return;
  }
  if (askUndoBytes(
          m, [&] { return m.sheet->SortUndoCost(r); },
          [r, keys](Model& again) {
            sort(again, r, keys);
            return tui::Cmd{};
          }))
    return;
  // Without m.spans the span stays default-constructed, and End below is called on it all the
  // same.
  telemetry::Span span;
  if (m.spans)
    span = m.spans->Start("sort", {{"rows", r.To.Row - r.From.Row + 1},
                                   {"cols", r.To.Col - r.From.Col + 1},
                                   {"keys", std::int64_t(keys.size())}});
  // Both ends count: A2:C5 is rows 1 to 4 and columns 0 to 2, so 4 rows and 12 cells to hold
  // against longCells.
  std::int64_t rows = r.To.Row - r.From.Row + 1;
  if (rows * (r.To.Col - r.From.Col + 1) >= Model::longCells)
    m.workOn("Sorting " + transfer::Thousands(rows) + " rows…");
  // The formulas that read the rows may take long: they are waited for over the sorted rows.
  m.drawAtCalc();
  m.sheet->SortRange(r.From, r.To, keys);
  span.End();
  syncChanged(m);
  m.note = "Sorted " + rangeLabel(m.out, r) + " by " + keysText(m, keys);
}

// Frozen().first is a row count and so also the index of the first row below the frozen ones. With
// one frozen row and data down to row index 3, rows 1 to 3 are sorted. The active column is not
// clamped here, so it may lie outside the used range.
void sortSheet(Model& m, bool desc) {
  std::optional<Rect> used = usedRange(*m.sheet);
  std::int64_t frozen = m.sheet->Frozen().first;
  if (!used || frozen >= used->To.Row) {
    m.note = "Nothing to sort";
    return;
  }
  sort(m, Rect{{0, frozen}, used->To}, {sheet::SortKey{m.cur.Col, desc}});
}

// The cursor may stand outside r's columns; the nearest edge column is then the key, since a key
// has to lie in the sorted range.
std::int64_t keyCol(const Model& m, Rect r) { return std::clamp(m.cur.Col, r.From.Col, r.To.Col); }

// headerRows leaves at least one row, so moving From.Row down cannot pass To.Row. For data in
// A1:B4 with one header row, A2:B4 is sorted.
void sortRange(Model& m, bool desc) {
  Rect r = dataRange(m);
  std::int64_t h = headerRows(m, r, m.hasRange());
  Rect data = r;
  data.From.Row += h;
  sort(m, data, {sheet::SortKey{keyCol(m, r), desc}});
}

// Borrows the model, which must outlive the bar. A refusal in sort reaches the user through the
// model's note, error or question, not through the returned command, which is empty.
class sortHost final : public sortbar::Host {
 public:
  explicit sortHost(Model& m) : m_(&m) {}
  void Close() override { closeOverlay(*m_, m_->entry, m_->mode_); }
  const sheet::Sheet& Sheet() const override { return *m_->sheet; }
  std::pair<int, int> Size() const override { return {m_->width, m_->height}; }
  tui::Cmd Sort(Rect data, const std::vector<sheet::SortKey>& keys, std::string answer) override {
    sort(*m_, data, keys);
    recordDialog(*m_, "data.sort_range", answer);
    return {};
  }
  const theme::Theme& Theme() const override { return m_->th; }

 private:
  Model* m_;
};

// The bar and the host it was made with, as the one open overlay.
class sortOverlay final : public overlay::Overlay, public overlay::Liner {
 public:
  sortOverlay(Model& m, Rect r, std::int64_t h, std::int64_t col) : host_(m), bar_(host_, r, h, col) {}
  std::string Indicator() const override { return bar_.Indicator(); }
  tui::Cmd Key(const tui::KeyPressMsg& k) override { return bar_.Key(k); }
  std::vector<overlay::Box> Layout() override { return bar_.Layout(); }
  tui::Cmd Mouse(const overlay::MouseEvent& e) override { return bar_.Mouse(e); }
  std::pair<std::string, std::string> Status() const override { return bar_.Status(); }
  std::pair<std::string, std::string> ContextLine() const override { return bar_.ContextLine(); }
  sortbar::Bar& bar() { return bar_; }

 private:
  // Must stay declared before bar_: members are built in this order, and the bar is given a
  // reference to the host.
  sortHost host_;
  sortbar::Bar bar_;
};

// The bar lives inside the heap-allocated overlay, so the reference taken before the move still
// holds after it, for as long as the overlay exists.
sortbar::Bar& openSortBar(Model& m) {
  Rect r = dataRange(m);
  std::int64_t h = headerRows(m, r, m.hasRange());
  auto o = std::make_unique<sortOverlay>(m, r, h, keyCol(m, r));
  sortbar::Bar& b = o->bar();
  openOverlay(m, m.mode_, std::move(o));
  return b;
}

}  // namespace

bool looksLikeHeader(const grid& g, Rect r) {
  // The loop reads the row under the first one, so a range of a single row is turned away here.
  if (r.From.Row >= r.To.Row) return false;
  bool text = false, overValue = false;
  for (std::int64_t c = r.From.Col; c <= r.To.Col; ++c) {
    value::Value v = g.sheet->Value({c, r.From.Row});
    // Blank cells neither help nor hurt; a wholly blank first row ends with text false and is no
    // header.
    if (v.Kind == value::KindEmpty) continue;
    if (v.Kind != value::KindText) return false;
    text = true;
    value::Kind below = g.sheet->Value({c, r.From.Row + 1}).Kind;
    if (below == value::KindNumber || below == value::KindBool) overValue = true;
  }
  return text && overValue;
}

// Takes the largest count that the frozen rows, the filter and the table give. With 3 frozen rows
// and r starting at row index 1, rows 1 and 2 are frozen, so the count is 2.
std::int64_t headerRows(const grid& g, Rect r, bool selected) {
  std::int64_t frozen = g.sheet->Frozen().first;
  std::int64_t d = r.From.Row < frozen ? frozen - r.From.Row : 0;
  if (std::optional<Rect> f = g.sheet->FilterRange(); f && f->From.Row == r.From.Row) d = std::max<std::int64_t>(d, 1);
  if (std::optional<sheet::Table> t = sheet::tables::TableAt(*g.sheet, r.From); t && t->Range.From.Row == r.From.Row)
    d = std::max<std::int64_t>(d, 1);
  // The guess is a last resort: it runs when nothing firmer was found and the user did not choose
  // the rows.
  if (d == 0 && !selected && looksLikeHeader(g, r)) d = 1;
  // If 10 rows are frozen and r covers rows 0 to 3, the count of 10 is cut to 3, which leaves the
  // last row to sort.
  return std::min(d, r.To.Row - r.From.Row);
}

void registerSort(registry& t) {
  // The inner lambda copies the function pointer and the direction, because the registered command
  // runs after registerSort has returned.
  auto run = [](void (*fn)(Model&, bool), bool desc) {
    return [fn, desc](Model& m) -> tui::Cmd {
      fn(m, desc);
      return {};
    };
  };
  t.add("data.sort_sheet_az", "Sort sheet A to Z",
        "Sort every row by the active column, A to Z; frozen rows stay on top", 0, run(sortSheet, false));
  t.add("data.sort_sheet_za", "Sort sheet Z to A",
        "Sort every row by the active column, Z to A; frozen rows stay on top", 0, run(sortSheet, true));
  t.add("data.sort_range_az", "Sort range A to Z",
        "Sort the selection, or the data around the active cell, by the active column, A to Z", 0,
        run(sortRange, false));
  t.add("data.sort_range_za", "Sort range Z to A",
        "Sort the selection, or the data around the active cell, by the active column, Z to A", 0,
        run(sortRange, true));
  t.add("data.sort_range", "Sort range", "Sort the selection by one or more columns, with or without a header row", 0,
        [](Model& m) -> tui::Cmd {
          openSortBar(m);
          return {};
        })
      .answer = [](Model& m, std::string_view answer) -> std::pair<tui::Cmd, Status> {
    // A scripted answer starts from the same bar as the key command, with the same guessed header
    // and first key.
    sortbar::Bar& b = openSortBar(m);
    auto [cmd, st] = b.Answer(answer);
    // A refused answer leaves the bar open; the scripted caller closes it.
    if (!st) closeOverlay(m, m.entry, m.mode_);
    return {cmd, st};
  };
}

}  // namespace qel::ui
