// The source commands (link a source, original order, read the source again) and how every other command behaves
// on a source tab: a few are turned into the source's own actions (copy the current value, sort and filter the
// view, pivot and count over the whole source, go to a row), the commands that do not concern a sheet's cells run
// as anywhere, and the rest are refused with a note.

#include <fmt/format.h>

#include <set>

#include "base/text.h"
#include "fileio/source.h"
#include "formula/ref.h"
#include "sheet/pivot/pivot.h"
#include "sheet/workbook.h"
#include "tui/program.h"
#include "ui/commands.h"
#include "ui/links/followcmds.h"
#include "ui/links/linkpick.h"
#include "ui/links/links.h"
#include "ui/links/linkstate.h"
#include "ui/links/sourcecmds.h"
#include "ui/links/srcscreen.h"
#include "ui/model.h"
#include "ui/pickers.h"
#include "ui/saving.h"
#include "ui/sheetlist.h"
#include "ui/tables/tables.h"
#include "ui/widgets/filterpick/filterpick.h"

namespace qel::ui {

namespace {

// Routes a command given on a source tab: sourceCommand leaves it to the ordinary path, refuses
// it, or passes it to sourceRun. Sorting and filtering move no rows; they edit a copy of the
// source's SourceOrder, which setSourceOrder stores in the workbook before syncChanged brings the
// session into step. sourceEnabled and sourceWhyOff use the same tests, sourceOwn and this set, so
// an id added here also needs a branch in sourceRun unless sourceCommand lets it through. The
// linking half runs from openSourcePicker through linkSource, which asks for a table or query
// where the file is SQLite, to addSource, which makes the tab.
const std::set<std::string, std::less<>>& sourceTabCommands() {
  static const std::set<std::string, std::less<>> ids{
      "edit.copy",        "data.sort_sheet_az", "data.sort_sheet_za", "data.sort_range_az", "data.sort_range_za",
      "data.filter",      "data.filter_column", "data.filter_remove", "data.pivot",         "data.frequency",
      "data.source_all",  "data.source_reload", "data.link_source",   "data.link",          "goto"};
  return ids;
}

// Empty both when no sheet is shown and when the sheet holds no source, so callers need one test
// for either.
std::optional<sheet::SourceInfo> currentSource(const grid& g) {
  return g.sheet ? sheet::SourceOf(*g.sheet) : std::nullopt;
}

// A null Order means the source's own order. The result is a copy, so callers can edit it without
// touching the order the workbook holds.
sheet::SourceOrder orderOf(const sheet::SourceInfo& info) {
  return info.Source.Order ? *info.Source.Order : sheet::SourceOrder{};
}

// Only the name is taken from info; the order given replaces the stored one whole, so callers
// start from orderOf to keep the parts they don't change.
void setSourceOrder(Model& m, const sheet::SourceOrder& order, const sheet::SourceInfo& info) {
  std::shared_ptr<const sheet::SourceOrder> o;
  // An order with no sort and no filter is stored as null, which keeps a single form for "unsorted
  // and unfiltered".
  if (!order.IsZero()) o = std::make_shared<const sheet::SourceOrder>(order);
  if (Status s = sheet::SetSourceOrder(*m.book(), info.Name, o); !s) {
    m.fail(s.error().Message());
    return;
  }
  syncChanged(m);
}

int cursorCol(Model& m) {
  srcview::View* v = srcView(m);
  return v ? v->Active().second : 0;
}

// Falls back to column letters outside the known headers: with 3 headers, col 2 gives the third
// header and col 3 gives D.
std::string columnName(const sheet::SourceInfo& info, std::int64_t col) {
  if (col >= 0 && col < std::int64_t(info.Shape.Cols.size())) return info.Shape.Cols[std::size_t(col)];
  return formula::ColName(col);
}

// Opens the picker with the column's present condition filled in. The callback runs later, so it
// keeps the source's name rather than info.
void openSourceFilter(Model& m, std::int64_t col, const sheet::SourceInfo& info) {
  sheet::Condition cond;
  sheet::SourceOrder order = orderOf(info);
  for (const sheet::SourceFilter& f : order.Filter)
    if (f.Col == col) cond = f.Cond;
  std::string title = "Filter " + formula::ColName(col) + "  " + columnName(info, col);
  srcview::View* v = srcView(m);
  int x = v ? v->ColX(int(col)) : 0;
  std::string name = info.Name;
  filterpick::Picker& p = openValuesPicker(
      m, title, x, {},
      [mp = &m, col, name](const sheet::Criteria& c) {
        // Looked up afresh because the order may have changed, or the source gone, while the
        // picker was open; a source that is gone ends it quietly.
        auto now = sheet::LookupSource(*mp->book(), name);
        if (!now) return;
        sheet::SourceOrder o = orderOf(*now);
        // Dropping the column's old filter first keeps one filter per column, and with CondNone
        // that removal is the whole change. A replaced filter moves to the end: filters on columns
        // 0 and 2 become 2, 0 after column 0 is changed.
        std::erase_if(o.Filter, [col](const sheet::SourceFilter& f) { return f.Col == col; });
        if (c.Cond.Op != sheet::CondNone) o.Filter.push_back({col, c.Cond});
        setSourceOrder(*mp, o, *now);
      },
      cond);
  // The callback reads only c.Cond, so a choice from a list of values would be lost; the picker is
  // held to the condition.
  p.OnlyCondition();
}

// Both kinds cover the whole source, whatever the view is filtered to, and open on the sheet
// CreatePivot returns. A frequency table is complete at once, while a plain pivot goes on to the
// editor.
void sourcePivot(Model& m, std::int64_t col, bool frequency, const sheet::SourceInfo& info) {
  sheet::Pivot p;
  p.Source = info.Sheet->Name();
  p.Range = sheet::WholeSource(info);
  p.RowTotals = p.ColumnTotals = true;
  std::string name;
  if (frequency) {
    // The cursor's column is both the group and what is counted: a value found in 30 of 120 rows
    // shows a Count of 30 and a Percent of 25.
    p.Rows = {sheet::PivotGroup{col, true, 1}};
    p.Values = {sheet::PivotValue{col, sheet::Summarize::Rows, sheet::ShowAs::Plain, "Count"},
                sheet::PivotValue{col, sheet::Summarize::Rows, sheet::ShowAs::PercentOfTotal, "Percent"}};
    name = "Frequency of " + columnName(info, col);
  }
  // Read before CreatePivot so that it marks the state without the new sheet; read later, the
  // editor would get a mark that already includes it.
  std::uint64_t start = m.book()->LastOp();
  auto made = sheet::CreatePivot(*m.book(), *info.Sheet, p.Range.From, p.Range.To, name, p);
  if (!made) {
    m.fail(made.error().Message());
    return;
  }
  syncChanged(m);
  m.showSheet(*made);
  // A plain pivot has no rows or values yet: the editor chooses them, and Esc there takes the empty sheet away.
  if (!frequency) openPivotEditor(m, start, info.Sheet);
}

// Expects a source whose shape is known, which sourceCommand checks first. The goto and copy
// branches come before the column is read since they don't need it.
tui::Cmd sourceRun(Model& m, const command& c, const sheet::SourceInfo& info) {
  const std::string& id = c.id;
  if (id == "goto") {
    openText(m, m.mode_, m.entry, "Go to a row, or a cell such as C5000000:", "",
             [](Model& m, std::string text) -> tui::Cmd {
               sourceGoto(m, text);
               return {};
             });
    return {};
  }
  if (id == "edit.copy") {
    srcview::View* v = srcView(m);
    // The text is the one shown in the formula bar, formatted, not the raw value; a row still
    // being read gives empty text.
    std::string text = v ? sourceCell(m, m, *v).second : std::string();
    m.note = "Copied " + text;
    std::string seq = tui::ClipboardSequence(text);
    // Under tmux the sequence goes out twice: plain for tmux itself, then wrapped so that it
    // passes through to the terminal outside.
    if (m.term.tmux) return tui::Raw(seq + m.term.wrap(seq));
    return tui::Raw(seq);
  }
  std::int64_t col = cursorCol(m);
  if (id == "data.pivot" || id == "data.frequency") {
    sourcePivot(m, col, id == "data.frequency", info);
    return {};
  }
  if (id == "data.filter" || id == "data.filter_column") {
    openSourceFilter(m, col, info);
    return {};
  }
  sheet::SourceOrder o = orderOf(info);
  if (id == "data.filter_remove") {
    o.Filter.clear();
    setSourceOrder(m, o, info);
    return {};
  }
  if (id.starts_with("data.sort_")) {
    // The new key replaces the old ones: sorting by column 2 after column 0 leaves column 2 alone.
    // Filters stay, as o began as the stored order, and the sheet and range commands do the same
    // thing here.
    o.Sort = {sheet::SourceSort{col, id.ends_with("_za")}};
    setSourceOrder(m, o, info);
    return {};
  }
  return c.run(m);
}

void addSource(Model& m, const sheet::LinkSource& link) {
  sheet::Workbook& wb = *m.book();
  // Counted before AddSource, since linkedHere is told how many sources there were without the new
  // one.
  std::size_t before = sheet::Sources(wb).size();
  sheet::LinkSource l = link;
  l.Paged = true;
  auto made = sheet::AddSource(wb, "", m.sheet, l);
  if (!made) {
    m.fail(made.error().Message());
    return;
  }
  afterSheetsChange(m, *made, wb.Index(*made));
  syncChanged(m);
  linkedHere(m, before);
  std::string file = fileOf(link.Path);
  // Taken from the sheet that was made, as its name can differ from the file's; QuoteSheet then
  // quotes it where a formula needs that.
  std::string sheet = (*made)->Name();
  // A source is read by formulas as a sheet, a column at a time.
  std::string col = formula::QuoteSheet(sheet) + "!A:A";
  m.note = "Linked " + file + " as " + sheet + ": formulas read its columns as " + col;
}

// The kind is settled before anything is added, so a file that can't be linked leaves the workbook
// as it was.
void linkSource(Model& m, const std::string& path) {
  auto kind = fileio::SourceKind(fileio::SourceSpec{.Path = path});
  if (!kind) {
    m.fail(fmt::format("Can't link {}: {}", fileOf(path), kind.error().Message()));
    return;
  }
  sheet::LinkSource link;
  // The link stores the path as linkPath gives it for this workbook's filename, while the kind
  // check and the table list use the path as it was given.
  link.Path = linkPath(path, m.filename);
  if (*kind != fileio::KindSQLite) {
    addSource(m, link);
    return;
  }
  std::string file = fileOf(path);
  picker::Item q;
  q.Title = "A query…";
  // Name is the length of the title's name part, 7 bytes here, which leaves the ellipsis out.
  q.Name = int(std::string_view("A query").size());
  q.Desc = "Link what a SELECT reads from " + file;
  Model* mp = &m;
  // Runs after linkSource has returned, so the link is captured by value. The list is closed
  // before the prompt opens in its place.
  q.Pick = [mp, link] {
    closeOverlay(*mp, mp->entry, mp->mode_);
    ui::prompt& p = openText(*mp, mp->mode_, mp->entry, "Link the rows of the query:", "SELECT * FROM ",
                             [link](Model& m, std::string text) -> tui::Cmd {
                               // Blank text cancels without a note; other text is kept as typed,
                               // untrimmed, and an error in adding it is reported by addSource.
                               if (std::string(TrimSpace(text)).empty()) return {};
                               sheet::LinkSource l = link;
                               l.Query = text;
                               addSource(m, l);
                               return {};
                             });
    p.fresh = false;  // the query goes on after the words it starts with
    return tui::Cmd{};
  };
  std::vector<picker::Item> extra;
  extra.push_back(std::move(q));
  chooseTable(m, path, std::move(extra),
              [](Model& m, sheet::LinkSource l) -> tui::Cmd {
                addSource(m, l);
                return {};
              },
              link);
}

void openSourcePicker(Model& m) {
  auto [all, sizes] = importable(m.root, ".");
  std::vector<picker::Item> items;
  Model* mp = &m;
  for (const std::string& n : all) {
    // The list offers SQLite and Parquet files only; a typed path skips this test and is judged by
    // linkSource.
    auto kind = fileio::KindOf(n);
    if (kind.first != fileio::KindSQLite && kind.first != fileio::KindParquet) continue;
    picker::Item it;
    it.Title = n;
    it.Name = int(n.size());
    it.Detail = std::string(kind.first.Label());
    it.Desc = "Link " + n + " as a source";
    it.Pick = [mp, n] {
      closeOverlay(*mp, mp->entry, mp->mode_);
      linkSource(*mp, n);
      return tui::Cmd{};
    };
    items.push_back(std::move(it));
  }
  picker::Picker& p = openPicker(m, "Link a source", "Type to filter, or a path", 72, std::move(items));
  p.Action = "link";
  picker::Picker* pp = &p;
  p.Enter = [mp, pp](std::string_view typed) -> std::pair<tui::Cmd, bool> {
    // Copied before closeOverlay, because typed is only a view of text that may go away with the
    // picker.
    std::string text = std::string(TrimSpace(typed));
    // Returning false leaves Enter to the picker. Typing "sal" while sales.parquet is listed picks
    // the listed file; a text starting with "/", or one that matches nothing in the list, is
    // linked as a path.
    if (text.empty() || (!text.starts_with("/") && !pp->Shown().empty())) return {{}, false};
    closeOverlay(*mp, mp->entry, mp->mode_);
    linkSource(*mp, text);
    return {{}, true};
  };
}

}  // namespace

bool sourceOwn(std::string_view id) {
  if (id == "edit.undo" || id == "edit.redo" || id == "data.source_all" || id == "data.source_reload") return true;
  // Must come before the prefixes, or "sheet." would let it through.
  if (id == "sheet.duplicate") return false;
  // These are prefixes, so "sheet.rename" matches "sheet.", and the entries without a dot also
  // match any longer id that starts with them.
  for (std::string_view p : {"file.", "sheet.", "nb.", "settings.", "help", "palette", "menu", "quit", "vim.command",
                             "macro.manage", "macro."})
    if (id.starts_with(p)) return true;
  return false;
}

// No value means the source has no say and the command's ordinary rule decides; false turns the
// command off on this tab.
std::optional<bool> sourceEnabled(const grid& g, std::string_view id) {
  auto info = currentSource(g);
  if (!info || sourceOwn(id)) return std::nullopt;
  if (!sourceTabCommands().contains(id)) return false;
  if (id == "data.filter_remove") return info->Source.Order && !info->Source.Order->Filter.empty();
  return true;
}

// Empty means there is no reason to give. That includes a command of the set that is merely off
// for now, such as removing a filter when none is set.
std::string sourceWhyOff(const grid& g, const command& c) {
  if (!currentSource(g) || sourceOwn(c.id) || sourceTabCommands().contains(c.id)) return "";
  return "a linked source is read-only";  // short enough for a palette's status line at 60 columns
}

// The second value tells whether the command was dealt with here; false sends it on to run as
// usual. The two link commands are in the set so that they stay enabled, yet go on because they
// act on the workbook and not on this source.
std::pair<tui::Cmd, bool> sourceCommand(Model& m, const command& c) {
  auto info = currentSource(m);
  if (!info || sourceOwn(c.id) || c.id == "data.link_source" || c.id == "data.link") return {{}, false};
  if (!sourceTabCommands().contains(c.id)) {
    // "read-only" first, where a narrow screen still shows it.
    m.note = "A linked source is read-only: " + c.title + " works on a sheet's cells";
    return {{}, true};
  }
  // Before the source is open its columns and row count are unknown, so there is nothing to sort,
  // filter or count by.
  if (!info->Known) {
    m.note = "The source isn't open yet";
    return {{}, true};
  }
  return {sourceRun(m, c, *info), true};
}

// Drops commas, raises letters and splits off the trailing digits: "c5,000,000" becomes column C
// and row 5000000. A bare number keeps the cursor's column, and text without a final number is
// refused.
void sourceGoto(Model& m, std::string_view typed) {
  srcview::View* v = srcView(m);
  if (!v) return;
  std::string t;
  for (char ch : std::string(TrimSpace(typed)))
    if (ch != ',') t += char(std::toupper(static_cast<unsigned char>(ch)));
  std::size_t digits = t.size();
  while (digits > 0 && t[digits - 1] >= '0' && t[digits - 1] <= '9') --digits;
  std::string letters = t.substr(0, digits), number = t.substr(digits);
  const char* bad = "Type a row, such as 5000000, or a cell, such as C5000000";
  std::int64_t row = 0;
  bool ok = !number.empty() && number.size() <= 18;
  for (char ch : number) row = row * 10 + (ch - '0');
  int col = v->Active().second;
  if (ok && !letters.empty()) {
    auto c = formula::ParseCol(letters);
    if (c) col = int(*c);
    else ok = false;
  }
  if (!ok || row < 1) {
    m.fail(bad);
    return;
  }
  // Row 1 is the header line, so the view's row 0 is row 2: 5000000 goes to 4999998. Row 1 would
  // give -1 and is held at 0.
  v->MoveTo(std::max<std::int64_t>(0, row - 2), col);
}

// The last two commands need a source tab and set enabled on what add returns; linking sets no
// such condition, as it can start from an ordinary sheet.
void registerSourceCommands(registry& t) {
  t.add("data.link_source", "Link a source",
        "Read a Parquet file or a SQLite table or query in place, on a tab of its own, however big: formulas and "
        "pivot tables stream over it",
        2, [](Model& m) -> tui::Cmd {
          openSourcePicker(m);
          return {};
        });
  t.add("data.source_all", "Original order", "Show the linked source's rows in its own order, unsorted and unfiltered",
        0,
        [](Model& m) -> tui::Cmd {
          // The empty order clears sort and filters together and is stored as null.
          if (auto info = currentSource(m)) setSourceOrder(m, {}, *info);
          return {};
        })
      .enabled = [](Model& m) {
    auto info = currentSource(m);
    return info && info->Source.Order && !info->Source.Order->IsZero();
  };
  t.add("data.source_reload", "Read the source again",
        "Read the linked source's file again, forgetting what formulas and pivot tables found in it", 2,
        [](Model& m) -> tui::Cmd {
          auto info = currentSource(m);
          if (!info) return {};
          linkState& st = links(m.linked);
          // syncSources makes run, and its host only once the workbook has a source, so either can
          // still be null here.
          if (st.run && st.run->host) st.run->host->Reload(info->Name);
          m.note = "Reading " + fileOf(info->Source.Path) + " again";
          return {};
        })
      .enabled = [](Model& m) { return currentSource(m).has_value(); };
}

}  // namespace qel::ui
