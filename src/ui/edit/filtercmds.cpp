// The autofilter commands, the criteria picker over a filter column with the model as its host, and the scripted
// replay of a column filter.

#include "ui/edit/edit.h"
#include "ui/edit/filtercmds.h"


#include "base/quote.h"
#include "base/unicode.h"
#include "qjson/qjson.h"
#include "sheet/workbook.h"
#include "telemetry/telemetry.h"
#include "tui/width.h"
#include "ui/commands.h"
#include "ui/labels.h"
#include "ui/pickers.h"
#include "ui/recorder.h"
#include "ui/widgets/draw/draw.h"
#include "ui/widgets/filterpick/filterpick.h"
#include "ui/model.h"
#include "ui/tables/tables.h"

namespace qel::ui {

namespace {

// Gives the picker its view of the model, which it points to but doesn't own. Line hands out the
// model's own entry line, so the picker and the model work on the same text.
class pickHost final : public filterpick::Host {
 public:
  explicit pickHost(Model& m) : m_(&m) {}
  void Close() override { closeOverlay(*m_, m_->entry, m_->mode_); }
  lineedit::Line& Line() const override { return m_->entry.line; }
  const locale::Locale& Locale() const override { return m_->widgets.Locale(); }
  std::pair<int, int> Size() const override { return {m_->width, m_->height}; }
  const theme::Theme& Theme() const override { return m_->th; }

 private:
  Model* m_;
};

// The picker and the host it was made with, as the one open overlay.
class pickOverlay final : public overlay::Text {
 public:
  // The remaining arguments go straight to the picker, with host_ put in front of them.
  template <typename... A>
  explicit pickOverlay(Model& m, A&&... a) : host_(m), p_(host_, std::forward<A>(a)...) {}
  std::string Indicator() const override { return p_.Indicator(); }
  tui::Cmd Key(const tui::KeyPressMsg& k) override { return p_.Key(k); }
  std::vector<overlay::Box> Layout() override { return p_.Layout(); }
  tui::Cmd Mouse(const overlay::MouseEvent& e) override { return p_.Mouse(e); }
  std::pair<std::string, std::string> Status() const override { return p_.Status(); }
  void Changed() override { p_.Changed(); }
  std::pair<int, int> Cursor() const override { return p_.Cursor(); }
  filterpick::Picker& picker() { return p_; }

 private:
  // host_ must stay declared before p_: members are built in this order and destroyed in reverse,
  // and the picker is constructed with the host.
  pickHost host_;
  filterpick::Picker p_;
};

std::string rowsText(std::int64_t n) { return n == 1 ? "1 row" : std::to_string(n) + " rows"; }

// Applies one column's criteria, reports the result in the note and hands the same criteria to the
// recorder. It runs as the picker's apply callback, so replayed answers and choices made by hand
// share this path.
void filterColumn(Model& m, std::int64_t col, const sheet::Criteria& c) {
  telemetry::Span span;
  // Without a span source the default span stays in place, and the End below is called on it all
  // the same.
  if (m.spans) span = m.spans->Start("filter");
  m.sheet->FilterColumn(col, c.Hidden, c.Cond.Op, c.Cond.Arg);
  // Read after the filter is applied. The call names no column, so the note's number isn't limited
  // to the column just filtered.
  std::int64_t hidden = m.sheet->HiddenRows();
  span.End({{"hidden", hidden}});
  syncChanged(m);
  m.note = hidden > 0 ? "Filtered column " + formula::ColName(col) + ": " + rowsText(hidden) + " hidden"
                      : "The filter shows every row";
  // The criteria with the column they filter, as a recording replays them.
  recordDialog(m, "data.filter_column", [&] {
    // The criteria's opening brace is swapped for the column member: {"hidden":["x"]} on column B
    // becomes {"column":"B","hidden":["x"]}. Empty criteria need their own case, or a comma would
    // stand before the closing brace.
    std::string crit = c.JSON();
    return "{\"column\":\"" + formula::ColName(col) + "\"" + (crit == "{}" ? "}" : "," + crit.substr(1));
  });
}

}  // namespace

filterpick::Picker& openValuesPicker(Model& m, std::string title, int x, std::vector<sheet::FilterValue> values,
                                     std::function<void(const sheet::Criteria&)> onApply,
                                     const sheet::Condition& cond) {
  auto o = std::make_unique<pickOverlay>(m, std::move(title), x, std::move(values), std::move(onApply), cond);
  // The reference is taken before the overlay is moved away. Moving the unique_ptr leaves the
  // picker where it is, so the reference holds, but only as long as the overlay lives.
  filterpick::Picker& p = o->picker();
  openOverlay(m, m.mode_, std::move(o));
  p.Start();
  return p;
}

namespace {

// Returns null, with nothing opened, when the sheet has no filter or the column lies outside its
// range; callers must allow for that.
filterpick::Picker* openPicker(Model& m, std::int64_t col) {
  std::optional<sheet::Filter> f = m.sheet->Filter();
  if (!f || col < f->Range.From.Col || col > f->Range.To.Col) return nullptr;
  std::string title = "Filter " + formula::ColName(col);
  Addr head{col, f->Range.From.Row};
  // A text header is added to the title, as in "Filter A  Fruit"; a number or an empty header cell
  // leaves the column letter alone, and so does m.named.
  if (!m.named && m.sheet->Value(head).Kind == value::KindText) title += "  " + m.sheet->LocalText(head);
  sheet::Condition cond;
  // A condition already set on the column is passed on, so reopening the picker starts from it.
  if (auto it = f->Cols.find(col); it != f->Cols.end()) cond = it->second.Cond;
  // The callback runs after this function has returned, so it captures the model's pointer and the
  // column by value, not the local reference.
  Model* mp = &m;
  return &openValuesPicker(m, std::move(title), m.colStart(col), m.sheet->FilterValues(col),
                           [mp, col](const sheet::Criteria& c) { filterColumn(*mp, col, c); }, cond);
}

void createFilter(Model& m) {
  Rect r = dataRange(m);
  m.sheet->CreateFilter(r);
  syncChanged(m);
  m.note = "Created a filter on " + rangeLabel(m.out, r);
  m.offerKey("data.filter_column", "filter the active column");
}

// Replays a recorded filter: it finds the column, opens the picker there and lets the picker read
// the rest of the answer. An error found before that leaves no picker open.
std::pair<tui::Cmd, Status> answerFilter(Model& m, std::string_view answer) {
  std::string owned(answer);
  Result<qjson::Value> doc = qjson::Decode(owned);
  if (!doc) return {tui::Cmd{}, std::unexpected(doc.error())};
  // An answer without a text column member applies to the cursor's column. Names are raised to
  // upper case first, so "b" means column B.
  std::int64_t col = m.cur.Col;
  if (const qjson::Value* c = doc->Find("column"); c && c->Kind == qjson::KindString) {
    std::optional<std::int64_t> parsed = formula::ParseCol(unicode::AsciiUpper(c->Str));
    if (!parsed) return {tui::Cmd{}, Fail("no column {}", Quote(c->Str))};
    col = *parsed;
  }
  std::optional<Rect> range = m.sheet->FilterRange();
  if (!range) return {tui::Cmd{}, Fail("the sheet has no filter: run(\"data.filter\") creates one")};
  // These two checks match the cases in which openPicker returns null, which is why p is used
  // below without a test. Keep them in step.
  if (col < range->From.Col || col > range->To.Col)
    return {tui::Cmd{}, Fail("column {} isn't in the filter's range {}", formula::ColName(col), range->String())};
  filterpick::Picker* p = openPicker(m, col);
  return {tui::Cmd{}, p->Answer(answer)};
}

bool hasFilter(Model& m) { return m.sheet->FilterRange().has_value(); }

// Only the column counts: the command stays enabled with the cursor above or below the filtered
// rows.
bool inFilter(Model& m) {
  std::optional<Rect> r = m.sheet->FilterRange();
  return r && m.cur.Col >= r->From.Col && m.cur.Col <= r->To.Col;
}

}  // namespace

bool openFilterPicker(Model& m, std::int64_t col) { return openPicker(m, col) != nullptr; }

void pickValues(Model& m, std::string title, int x, std::vector<sheet::FilterValue> values,
                const sheet::Condition& cond, std::function<void(const sheet::Criteria&)> onApply,
                std::function<void()> onCancel) {
  // OnCancel is set on the picker after it has been opened and started, so Start can't rely on it.
  openValuesPicker(m, std::move(title), x, std::move(values), std::move(onApply), cond).OnCancel = std::move(onCancel);
}

// An empty mark means the column has no filter button; the flag is true only where criteria are in
// force.
std::pair<std::string, bool> filterMark(const grid& g, std::int64_t col) {
  std::optional<Rect> r = g.sheet->FilterRange();
  if (!r || col < r->From.Col || col > r->To.Col) return {"", false};
  if (g.sheet->ColumnFiltered(col)) return {"▼", true};
  return {"▾", false};
}

int filterButtonX(const grid& g, std::int64_t col) {
  auto [mark, active] = filterMark(g, col);
  int w = g.colWidth(col);
  int lw = tui::Width(formula::ColName(col));
  // The label takes the name, a blank and the mark, lw + 2 columns, and one more must be left
  // over. Column A at width 3 fails 3 < 1 + 3 and gets no button.
  if (mark.empty() || w < lw + 3) return -1;
  // Centres the label and steps over the name and the blank to the mark. For column A starting at
  // x 6, 10 wide: (10 - 1 - 2) / 2 = 3, and 6 + 3 + 1 + 1 = 11. The header drawing must centre the
  // same way, or clicks would miss the mark.
  return g.colStart(col) + (w - lw - 2) / 2 + lw + 1;
}

std::string filterAnswer(std::int64_t col, const sheet::Criteria& c) {
  std::string json = c.JSON();
  std::string head = "{\"column\":" + qjson::String(formula::ColName(col));
  // Two characters or fewer means the criteria are just "{}", with no members to append.
  return json.size() <= 2 ? head + "}" : head + "," + json.substr(1);
}

void registerFilter(registry& t) {
  t.add("data.filter", "Create a filter",
        "Filter the rows of the selection, or of the data around the active cell; the first row holds the headers", 0,
        [](Model& m) -> tui::Cmd {
          createFilter(m);
          return {};
        })
      .enabled = [](Model& m) { return !hasFilter(m); };
  command& col = t.add("data.filter_column", "Filter by column",
                       "Choose which values of the active column show, or a condition they must meet", 0,
                       [](Model& m) -> tui::Cmd {
                         // The null result can be ignored: it only means that no picker was
                         // opened.
                         openPicker(m, m.cur.Col);
                         return {};
                       });
  col.enabled = inFilter;
  col.answer = answerFilter;
  t.add("data.filter_remove", "Remove filter", "Remove the filter and show every row again", 0,
        [](Model& m) -> tui::Cmd {
          // Rows the filter had hidden show again, and syncChanged follows as after every other
          // filter change here.
          m.sheet->RemoveFilter();
          syncChanged(m);
          return {};
        })
      .enabled = hasFilter;
}

}  // namespace qel::ui
