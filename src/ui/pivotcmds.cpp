// The frequency table: every distinct value of the active column with its count and its share, most frequent
// first, on a new pivot sheet made in one step.

#include "ui/pivotcmds.h"

#include <fmt/format.h>

#include "sheet/pivot/pivot.h"
#include "sheet/workbook.h"
#include "telemetry/telemetry.h"
#include "ui/commands.h"
#include "ui/draw/draw.h"
#include "ui/model.h"
#include "ui/sheetview.h"
#include "ui/tablecmds.h"

namespace qel::ui {

namespace {

// The data to summarise: the data range pulled in once more to the used area; none when it lacks a header row
// and a row below it.
std::optional<Rect> pivotData(Model& m) {
  Rect r = dataRange(m);
  std::optional<Rect> used = usedRange(*m.sheet);
  if (!used) return std::nullopt;
  r.To.Col = std::min(r.To.Col, used->To.Col);
  r.To.Row = std::min(r.To.Row, used->To.Row);
  if (r.From.Row >= r.To.Row || r.To.Col < r.From.Col) return std::nullopt;
  return r;
}

void frequency(Model& m) {
  std::optional<Rect> data = pivotData(m);
  if (!data || m.cur.Col < data->From.Col || m.cur.Col > data->To.Col) {
    m.note = "Move to a column of data first: a header and the values below it";
    return;
  }
  telemetry::Span span =
      telemetry::Start(m.spans.get(), "frequency", {telemetry::Attr("rows", data->To.Row - data->From.Row)});
  struct ender {
    telemetry::Span& s;
    ~ender() { s.End(); }
  } end{span};
  std::int64_t col = m.cur.Col;
  sheet::Pivot p;
  p.Source = m.sheet->Name();
  p.Range = *data;
  p.Rows = {sheet::PivotGroup{col, true, 1}};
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
  if (auto [out, ok] = sheet::PivotRange(**made); ok) n = std::max<std::int64_t>(out.To.Row - 1, 0);
  m.note = fmt::format("Counted {}: {} distinct value{}", field, n, n == 1 ? "" : "s");
  // The undo hint only where this build has an undo key to press.
  if (std::string undo = m.shortcut("edit.undo"); !undo.empty()) {
    std::vector<std::string> hint{undo, "undo"};
    m.note += "   " + theme::KeyHints(m.th, hint);
  }
}

}  // namespace

void registerPivots(tables& t) {
  command c;
  c.id = "data.frequency";
  c.title = "Frequency table (column stats)";
  c.desc = "Count each value of the active column, most frequent first, on a new sheet";
  c.run = [](Model& m) -> tui::Cmd {
    frequency(m);
    return {};
  };
  t.add(std::move(c));
  t.keyMap["alt+shift+f"] = "data.frequency";
  t.keyAliases["alt+F"] = "alt+shift+f";
}

}  // namespace qel::ui
