// The pivot commands: a new pivot over the data under the cursor opened in the pivot editor, the editor opened on
// the active pivot sheet, and the frequency table (every distinct value of the active column with its count and
// its share, most frequent first, on a new pivot sheet made in one step); the model as the editor's host.

#include "ui/tables/tables.h"

#include <fmt/format.h>

#include "sheet/pivot/pivot.h"
#include "sheet/workbook.h"
#include "telemetry/telemetry.h"
#include "ui/commands.h"
#include "ui/model.h"
#include "ui/pickers.h"
#include "ui/recorder.h"
#include "ui/sheetlist.h"
#include "ui/sheetview.h"
#include "ui/tables/pivot/pivot.h"
#include "ui/tables/tablecmds.h"
#include "ui/widgethost.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui {

namespace {

// Ties the pivot editor and the pivot commands to the model. The adapter here passes the editor's
// requests on to the model, while the creating commands take their range from pivotData, build a
// definition, create the sheet and show it. Creating a pivot then opens the panel over that sheet;
// the frequency table is complete at once and opens none. When a macro replays, the answer
// callbacks open the same panel and hand it the recorded definition in place of keys.
class editorHost final : public pivot::Host {
 public:
  explicit editorHost(Model& m) : m_(&m) {}
  void AfterSheetsChange(sheet::Sheet* s, std::int64_t index) override { afterSheetsChange(*m_, s, index); }
  void AskText(std::string label, std::string initial, std::function<void(std::string)> onText,
               std::function<void()> onCancel) override {
    askText(*m_, m_->mode_, m_->entry, std::move(label), std::move(initial), std::move(onText), std::move(onCancel));
  }
  sheet::Workbook& Book() override { return *m_->book(); }
  void ClearSelection() override { m_->clearSelection(); }
  void CloseOverlay() override { closeOverlay(*m_, m_->entry, m_->mode_); }
  std::unique_ptr<picker::Picker> NewPicker(std::string title, std::string placeholder, int maxW,
                                            std::vector<picker::Item> items) override {
    return newPicker(*m_, std::move(title), std::move(placeholder), maxW, std::move(items));
  }
  void OpenOverlay(std::unique_ptr<overlay::Overlay> o) override { openOverlay(*m_, m_->mode_, std::move(o)); }
  void PickValues(std::string title, int x, std::vector<sheet::FilterValue> values, const sheet::Condition& cond,
                  std::function<void(const sheet::Criteria&)> onApply, std::function<void()> onCancel) override {
    pickValues(*m_, std::move(title), x, std::move(values), cond, std::move(onApply), std::move(onCancel));
  }
  void PointRange(std::string label, std::function<void(Rect)> onRange, std::function<void()> onCancel) override {
    pointRange(*m_, m_->mode_, m_->entry, m_->point, *m_, std::move(label), std::move(onRange), std::move(onCancel));
  }
  void RecordDialog(std::string_view id, std::string_view answer) override {
    // The first character picks the recording form: a definition such as {"source":"Sheet1!A1:B3"}
    // goes through recordDialog, any other answer is recorded as plain text.
    if (answer.starts_with('{')) recordDialog(*m_, id, answer);
    else recordText(*m_, id, answer);
  }
  void SelectRect(Rect r) override { m_->selectRect(r.From, r.To); }
  sheet::Sheet* SheetShown() override { return m_->sheet; }
  void ShowSheet(sheet::Sheet* s) override {
    if (s != m_->sheet) m_->showSheet(s);
  }
  std::pair<int, int> Size() const override { return {m_->width, m_->height}; }
  const theme::Theme& Styles() const override { return m_->th; }
  void SyncChanged() override { syncChanged(*m_); }

 private:
  Model* m_;
};

// The data to summarise: the data range pulled in once more to the used area; none when it lacks a header row
// and a row below it.
std::optional<Rect> pivotData(Model& m) {
  Rect r = dataRange(m);
  std::optional<Rect> used = usedRange(*m.sheet);
  if (!used) return std::nullopt;
  // Only the far corner is pulled in. A range A1:D1000 over a used area ending at C20 becomes
  // A1:C20.
  r.To.Col = std::min(r.To.Col, used->To.Col);
  r.To.Row = std::min(r.To.Row, used->To.Row);
  // Rows 0 to 0 are a header alone and give none; rows 0 to 1 are enough. The column test catches
  // a range that starts to the right of the used area, where the trimmed end falls before the
  // start.
  if (r.From.Row >= r.To.Row || r.To.Col < r.From.Col) return std::nullopt;
  return r;
}

void createPivot(Model& m) {
  std::optional<Rect> data = pivotData(m);
  if (!data) {
    m.note = "Select the data to summarize first: a row of headers and the rows below it";
    return;
  }
  sheet::Sheet* source = m.sheet;
  // Taken before CreatePivot so that Esc in the panel undoes the creation too. Read afterwards, it
  // would leave the new sheet behind on cancel.
  std::uint64_t start = m.book()->LastOp();
  sheet::Pivot p;
  p.Source = source->Name();
  p.Range = *data;
  p.RowTotals = p.ColumnTotals = true;
  auto made = sheet::CreatePivot(*m.book(), *source, data->From, data->To, "", p);
  if (!made) {
    m.fail(made.error().Message());
    return;
  }
  syncChanged(m);
  // The sheet must be shown before the editor opens, since the editor works on the shown sheet.
  // This replaces m.sheet, which is why source was kept above.
  m.showSheet(*made);
  openPivotEditor(m, start, source);
}

bool holdsPivot(Model& m) { return m.sheet && sheet::PivotOf(*m.sheet).second; }

void frequency(Model& m) {
  std::optional<Rect> data = pivotData(m);
  // The active column is both the group and the thing counted, so it has to lie within the data:
  // with columns 0 to 2, a cursor in column 3 is refused.
  if (!data || m.cur.Col < data->From.Col || m.cur.Col > data->To.Col) {
    m.note = "Move to a column of data first: a header and the values below it";
    return;
  }
  telemetry::Span span =
      telemetry::Start(m.spans.get(), "frequency", {telemetry::Attr("rows", data->To.Row - data->From.Row)});
  // Ends the span on every way out below, the failed creation included. Declared after span, it is
  // destroyed while span still exists.
  struct ender {
    telemetry::Span& s;
    ~ender() { s.End(); }
  } end{span};
  std::int64_t col = m.cur.Col;
  sheet::Pivot p;
  p.Source = m.sheet->Name();
  p.Range = *data;
  p.Rows = {sheet::PivotGroup{col, true, 1}};
  // Both values count the rows of each group; the second shows that count as a share of the total.
  p.Values = {sheet::PivotValue{col, sheet::Summarize::Rows, sheet::ShowAs::Plain, "Count"},
              sheet::PivotValue{col, sheet::Summarize::Rows, sheet::ShowAs::PercentOfTotal, "Percent"}};
  p.RowTotals = p.ColumnTotals = true;
  std::string field = sheet::FieldName(*m.book(), col, p);
  auto made = sheet::CreatePivot(*m.book(), *m.sheet, data->From, data->To, "Frequency of " + field, p);
  if (!made) {
    m.fail(made.error().Message());
    return;
  }
  m.changed = true;
  m.showSheet(*made);
  std::int64_t n = 0;
  // The output has its headers in row 0 and the grand total in its last row, so the last row index
  // less one is the number of groups: three values fill rows 1 to 3, the total is row 4, and 4 - 1
  // = 3. The max keeps an output of a single row from giving -1.
  if (auto [out, ok] = sheet::PivotRange(**made); ok) n = std::max<std::int64_t>(out.To.Row - 1, 0);
  m.note = fmt::format("Counted {}: {} distinct value{}", field, n, n == 1 ? "" : "s");
  m.offerKey("edit.undo", "undo");
}

}  // namespace

// The local shared_ptr ends with this call. The reference returned is good only while the overlay
// that open() put up, or a prompt's callback, holds the editor, so callers use it at once and
// don't store it.
pivot::Editor& openPivotEditor(Model& m, std::uint64_t start, sheet::Sheet* back) {
  auto e = std::make_shared<hosted<editorHost, pivot::Editor>>(m, start, back);
  e->open();
  return *e;
}

void registerPivots(registry& t) {
  command& create = t.add("data.pivot", "Pivot table",
                          "Summarize the selection, or the table around the active cell, on a new sheet", 0,
                          [](Model& m) -> tui::Cmd {
                            createPivot(m);
                            return {};
                          });
  create.answer = [](Model& m, std::string_view text) -> std::pair<tui::Cmd, Status> {
    // Both texts are cleared first so that a message read below can only come from this run.
    m.note.clear();
    m.errMsg.clear();
    createPivot(m);
    // A pivot editor as the open overlay is the sign that createPivot succeeded; otherwise the
    // error is built from errMsg, or from the note when errMsg is empty.
    if (pivot::Editor* e = pivot::Editor::Of(m.overlay.get())) return {tui::Cmd{}, e->answer(text)};
    return {tui::Cmd{}, std::unexpected(Error(!m.errMsg.empty() ? m.errMsg : m.note))};
  };
  command& edit = t.add("data.pivot_edit", "Edit pivot table",
                        "Change the pivot table's rows, columns, values and filters", 0, [](Model& m) -> tui::Cmd {
                          // start is the present last operation, so Esc takes back only what is
                          // changed in this panel, and the null back means there is no source
                          // sheet to return to.
                          if (holdsPivot(m)) openPivotEditor(m, m.book()->LastOp(), nullptr);
                          return {};
                        });
  edit.enabled = holdsPivot;
  edit.answer = [](Model& m, std::string_view text) -> std::pair<tui::Cmd, Status> {
    // Checked here as well as through enabled, so a replay on a sheet without a pivot fails with a
    // message naming that sheet.
    if (!holdsPivot(m)) return {tui::Cmd{}, std::unexpected(Error(m.sheet->Name() + " has no pivot table"))};
    return {tui::Cmd{}, openPivotEditor(m, m.book()->LastOp(), nullptr).answer(text)};
  };

  command c;
  c.id = "data.frequency";
  c.title = "Frequency table (column stats)";
  c.desc = "Count each value of the active column, most frequent first, on a new sheet";
  c.run = [](Model& m) -> tui::Cmd {
    frequency(m);
    return {};
  };
  t.add(std::move(c));
  t.bind("alt+shift+f", "data.frequency");
  // Terminals may report the same chord as alt with a capital F; the alias leads it to the binding
  // above.
  t.keyAliases["alt+F"] = "alt+shift+f";
}

}  // namespace qel::ui
