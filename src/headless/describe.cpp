// The lay of a workbook: each sheet's kind, used range, counts, guessed header, tables, regions, charts and notebook.

#include "headless/describe.h"

#include "base/file.h"
#include "base/utf8.h"

#include "functions/stream.h"
#include "headless/chart.h"
#include "headless/json_internal.h"
#include "headless/ref_internal.h"
#include "headless/seams_internal.h"
#include "notebook/book.h"
#include "sheet/links/links.h"
#include "sheet/pivot/pivot.h"
#include "sheet/chart/chart.h"
#include "sheet/regions/regions.h"
#include "sheet/view.h"
#include "sheet/workbook.h"

namespace qel::headless {

using formula::Addr;
using formula::Rect;

namespace {

// Through the store's records and shaped slots, never cell by cell, so that a sheet of any size is counted: a
// shaped slot is a formula that gave a number (or nothing yet), and every other formula has a record.
void countFormulas(const sheet::Sheet& s, SheetDescription& d) {
  const sheet::CellStore& cells = s.cells();
  cells.richCells([&](Addr, sheet::Cell& c) {
    if (!sheet::IsFormula(&c)) return true;
    ++d.Formulas;
    // Errors are counted among the records alone. A shaped slot holds a number or nothing yet, so
    // it has no error to add, and Errors can't exceed Formulas.
    if (c.Value.Kind == value::KindError) ++d.Errors;
    return true;
  });
  // The slots are added to what the walk above counted: 3 formulas with records and 100 live slots
  // give 103.
  d.Formulas += std::int64_t(cells.shapedLive());
}

// Tells whether a number, date or other non-text value stands within the five rows under the given
// row, inside the range's columns. guessHeader takes that as a sign that a plain row of text is a
// heading over data. With row 0 and a range ending at row 2, rows 1 and 2 are looked at; at the
// range's last row the loop doesn't run and the answer is false.
bool typedBelow(const sheet::Sheet& s, Rect r, std::int64_t row) {
  for (std::int64_t y = row + 1; y <= std::min(row + 5, r.To.Row); ++y)
    for (std::int64_t x = r.From.Col; x <= r.To.Col; ++x) {
      auto k = s.Value(Addr{x, y}).Kind;
      // An error or a boolean counts as typed too, since anything but empty and text ends the
      // search.
      if (k != value::KindEmpty && k != value::KindText) return true;
    }
  return false;
}

// Takes the first filled row as the header when it holds text and blanks alone, at least one text,
// and either every text is bold or typedBelow finds data under it. Otherwise Header and Columns
// keep their defaults, 0 and empty, which the text and JSON forms show as no header.
void guessHeader(const sheet::Sheet& s, Rect r, SheetDescription& d) {
  auto f = detail::filledIn(s, r);
  if (!f) return;
  std::int64_t row = f->From.Row;
  std::vector<std::string> names;
  bool bold = true;
  int texts = 0;
  // The walk covers the columns of r, not those of the filled part, so that Columns lines up with
  // the used range: the first name belongs to its first column.
  for (std::int64_t x = r.From.Col; x <= r.To.Col; ++x) {
    value::Value v = s.Value(Addr{x, row});
    if (v.Kind == value::KindEmpty) {
      // A blank keeps its place as an empty name; without it the names after it would shift one
      // column to the left.
      names.emplace_back();
    } else if (v.Kind == value::KindText) {
      names.push_back(v.Str);
      ++texts;
      // Bold has to hold for all the texts, so one plain heading turns it off for the row; blanks
      // don't count against it.
      bold = bold && detail::boldAt(s, Addr{x, row});
    } else {
      // A number, error or other non-text value means the row is data. Nothing has been written to
      // d yet, so leaving here leaves no half-made header.
      return;
    }
  }
  // A header on the range's last row would head nothing, so it is refused even when bold. For a
  // row that isn't all bold, typedBelow decides.
  if (texts == 0 || row == r.To.Row || !(bold || typedBelow(s, r, row))) return;
  // Rows are numbered from 0 in an Addr and from 1 in the description, where 0 stands for none.
  d.Header = row + 1;
  d.Columns = std::move(names);
}

// Each region with what feeds it and the area it covers (its anchor while it shows nothing).
std::vector<RegionDescription> describeRegions(const sheet::Sheet& s) {
  std::vector<RegionDescription> out;
  for (const sheet::Region& r : s.regions().list) {
    // A region with no file path keeps the kind "output" and an empty File, which JSON then leaves
    // out.
    RegionDescription rd{r.Name, "output", "", ""};
    if (!r.File.Path.empty()) {
      rd.Kind = r.File.Paged ? "source" : "linked";
      rd.File = r.File.Path;
    }
    std::optional<formula::Rect> area = sheet::RegionTable(s, r.Name);
    rd.Range = area ? area->String() : formula::Rect{r.At, r.At}.String();
    out.push_back(std::move(rd));
  }
  return out;
}

// Each cell numbered from 1; a code cell's state is what its stored output says.
std::vector<NotebookCell> describeNotebook(const sheet::Workbook& wb, const sheet::Sheet& s) {
  // The result follows the order NotebookCells gives, and the number is the place in that order,
  // not the cell's ID.
  std::vector<NotebookCell> out;
  std::int64_t n = 0;
  for (const notebook::Cell& c : notebook::NotebookCells(s)) {
    NotebookCell nc{++n, std::string(notebook::String(c.Kind)), notebook::Name(c), c.Source, "", ""};
    if (c.Kind == notebook::Kind::Code) {
      notebook::OutputRef o = notebook::OutputOf(wb, c.ID);
      // A missing output and one marked Unsaved both read as "not run". This test comes first
      // because the branches below read through o.
      if (!o || o->Unsaved) {
        nc.State = "not run";
      } else if (!o->Err.empty()) {
        nc.State = "failed";
        nc.Error = o->Err;
      } else {
        nc.State = "ran";
      }
    }
    out.push_back(std::move(nc));
  }
  return out;
}

// Fills the grid's facts first, then lets pivot, notebook and source set Kind in turn, so that the
// last one that holds names the sheet. A known source also replaces Used, Rows, Cols, Header and
// Columns, which is why its part has to stay at the end.
SheetDescription describeSheet(const sheet::Sheet& s, bool shown) {
  SheetDescription d;
  d.Name = s.Name();
  d.Shown = shown;
  d.Hidden = s.Hidden();
  d.Cells = s.Len();
  if (auto u = detail::usedRange(s)) {
    d.Used = u->String();
    // Rows and Cols count from the sheet's first row and column, not from where the used range
    // starts: a range C3:D10 gives 10 rows and 4 columns.
    d.Rows = u->To.Row + 1;
    d.Cols = u->To.Col + 1;
    guessHeader(s, *u, d);
  }
  countFormulas(s, d);
  std::tie(d.Frozen[0], d.Frozen[1]) = s.Frozen();
  if (auto f = s.FilterRange()) d.Filter = f->String();
  d.Tables = detail::tablesOn(s);
  d.Regions = describeRegions(s);
  for (std::size_t i = 0; i < s.charts().size(); ++i) {
    const sheet::Chart& c = s.charts()[i];
    // Charts are numbered from 1 here but looked up from 0, so chartTitle gets i and the
    // description i + 1.
    d.Charts.push_back({std::int64_t(i) + 1, sheet::cleanShown(chartTitle(s, std::int64_t(i))),
                        std::string(sheet::String(c.Type)), c.Data.String(), c.At.String()});
  }
  if (auto [p, is] = sheet::PivotOf(s); is) {
    d.Kind = "pivot";
    d.Pivot = PivotDescription{formula::Qualified(p.Source, p.Range)};
  }
  if (notebook::IsNotebook(s)) {
    d.Kind = "notebook";
    d.Notebook = describeNotebook(*s.Book(), s);
  }
  if (auto src = sheet::SourceOf(s)) {
    d.Kind = "source";
    if (!src->Known) {
      // Nothing of it is known: no rows, no header, and why.
      d.Error = src->Err.empty() ? std::string("not read yet") : "can't be read: " + src->Err;
      return d;
    }
    // The source's rows plus its header row. WriteDescription takes the one off again before it
    // prints the count, while JSON gives the sum as it is.
    d.Rows = src->Shape.Rows + 1;
    d.Cols = std::int64_t(src->Shape.Cols.size());
    d.Header = 1;
    d.Columns = src->Shape.Cols;
    // The tab keeps no cells: what it holds is the source's table. One that reaches below a sheet's last row is
    // named by its columns, which stand for the source to its end, as a range can be written back.
    if (d.Cols > 0) {
      // The header sits at row 0, so the last data row has the index Shape.Rows: 3 columns and 10
      // rows give A1:C11. The clipping below touches this range alone; Rows keeps the source's
      // full count.
      Rect used{{0, 0}, {d.Cols - 1, src->Shape.Rows}};
      if (used.To.Row > formula::MaxRows - 1) used.To.Row = formula::MaxRows - 1;
      d.Used = used.String();
    }
  }
  return d;
}

// Adds a bare "s" for any count but 1, so 0 gives "0 rows". It suits words with a regular plural
// alone.
std::string plural(std::int64_t n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

// Cuts a code cell's source to one line of at most 60 characters: 60 stay whole, 61 become the
// first 57 and three dots. The length is taken with the utf8 helpers, not in bytes, so the cut
// can't split a character. With no line break, find gives npos and substr takes it all.
std::string firstLine(const std::string& s) {
  std::string line = s.substr(0, s.find('\n'));
  if (utf8::Count(line) > 60) line = std::string(utf8::Prefix(line, 57)) + "...";
  return line;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + v[i];
  return out;
}

}  // namespace

Description Describe(const sheet::Workbook& wb) {
  Description d;
  const sheet::Sheet* active = activeSheet(wb);
  for (sheet::Sheet* s : wb.Sheets()) d.Sheets.push_back(describeSheet(*s, s == active));
  // A name whose target is gone is tested before its Sheet is read, and shows as #REF! instead of
  // a range.
  for (const sheet::Name& n : wb.Names())
    d.Names.push_back({n.Name, n.Gone() ? "#REF!" : formula::Qualified(n.Sheet->Name(), n.Range)});
  return d;
}

// Builds the whole text in memory and writes it in one go, so the one thing that can fail is the
// stream, which Written turns into the Status. Each sheet gives a heading line and then an
// indented line for each detail it has.
Status WriteDescription(std::ostream& w, const Description& d) {
  std::string out;
  for (const SheetDescription& s : d.Sheets) {
    std::vector<std::string> tags;
    if (s.Shown) tags.push_back("shown");
    if (s.Hidden) tags.push_back("hidden");
    if (s.Kind != "sheet") tags.push_back(s.Kind);
    out += s.Name;
    if (!tags.empty()) out += " (" + joined(tags) + ")";
    // The branches run from the special kinds to the plain grid, and each ends the heading line
    // itself. A notebook counts its notebook cells, an unread source gives its reason instead of a
    // size, and a sheet with no used range reads "empty".
    if (s.Kind == "notebook") {
      out += "  " + plural(std::int64_t(s.Notebook.size()), "cell") + "\n";
    } else if (s.Kind == "source" && !s.Error.empty()) {
      out += "  " + s.Error + "\n";
    } else if (s.Kind == "source" && !s.Used.empty()) {
      // As the tab's context line counts them: the rows below the header, and the columns.
      out += fmt::format("  {}, {} {}, {}\n", s.Used, functions::grouped(s.Rows - 1), s.Rows == 2 ? "row" : "rows",
                         plural(s.Cols, "column"));
    } else if (!s.Used.empty()) {
      std::string formulas;
      if (s.Formulas > 0) {
        formulas = ", " + plural(s.Formulas, "formula");
        if (s.Errors > 0) formulas += fmt::format(" ({} showing errors)", s.Errors);
      }
      out += fmt::format("  {}, {} x {}, {}{}\n", s.Used, plural(s.Rows, "row"), plural(s.Cols, "column"),
                         plural(s.Cells, "cell"), formulas);
    } else {
      out += "  empty\n";
    }
    // Blank names are joined like the others, so a gap in the header shows as two commas with
    // nothing between.
    if (s.Header > 0) out += fmt::format("  header row {}: {}\n", s.Header, joined(s.Columns));
    if (s.Frozen[0] != 0 || s.Frozen[1] != 0)
      out += fmt::format("  frozen {}, {}\n", plural(s.Frozen[0], "row"), plural(s.Frozen[1], "column"));
    if (!s.Filter.empty()) out += "  filter " + s.Filter + "\n";
    if (s.Pivot) out += "  pivot table of " + s.Pivot->Source + "\n";
    for (const auto& t : s.Tables) out += fmt::format("  table {}  {}  {}\n", t.Name, t.Range, joined(t.Columns));
    for (const auto& r : s.Regions) {
      if (r.Kind == "linked") {
        out += fmt::format("  linked {}  {}  following {}\n", r.Name, r.Range, r.File);
      } else if (r.Kind == "source") {
        out += fmt::format("  source {}  {}  reading {} in place\n", r.Name, r.Range, r.File);
      } else {
        out += fmt::format("  output {}  {}\n", r.Name, r.Range);
      }
    }
    for (const auto& c : s.Charts)
      out += fmt::format("  chart {}  {}  {} of {} at {}\n", c.Number, c.Title, c.Type, c.Data, c.At);
    for (const auto& c : s.Notebook) {
      std::string state;
      if (c.State == "failed") {
        state = "  (failed: " + c.Error + ")";
      } else if (!c.State.empty()) {
        state = "  (" + c.State + ")";
      }
      out += fmt::format("  {} {}  {}{}\n", c.Number, c.Kind, firstLine(c.Source), state);
    }
  }
  if (!d.Names.empty()) {
    out += "names\n";
    for (const auto& n : d.Names) out += fmt::format("  {}  {}\n", n.Name, n.Range);
  }
  w << out;
  return Written(w);
}

// Writes the plain fields of a sheet even when they are empty or 0, so a reader finds the same
// keys on every sheet. The error, a region's file, the pivot and the notebook cells are left out
// when there is nothing to say. Each object and array begun has to be ended in the same order,
// since the encoder appends to out as it goes.
std::string JSON(const Description& d) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject().Key("sheets").BeginArray();
  for (const SheetDescription& s : d.Sheets) {
    e.BeginObject().Key("name").String(s.Name).Key("kind").String(s.Kind).Key("shown").Bool(s.Shown);
    e.Key("hidden").Bool(s.Hidden).Key("used").String(s.Used).Key("rows").Int(s.Rows).Key("cols").Int(s.Cols);
    e.OmitEmpty("error", s.Error);
    e.Key("cells").Int(s.Cells).Key("formulas").Int(s.Formulas).Key("errors").Int(s.Errors);
    e.Key("header_row").Int(s.Header).Key("columns");
    stringList(e, s.Columns);
    e.Key("frozen").BeginArray().Int(s.Frozen[0]).Int(s.Frozen[1]).EndArray();
    e.Key("filter").String(s.Filter).Key("tables").BeginArray();
    for (const auto& t : s.Tables) {
      e.BeginObject().Key("name").String(t.Name).Key("range").String(t.Range).Key("columns");
      stringList(e, t.Columns);
      e.EndObject();
    }
    e.EndArray().Key("regions").BeginArray();
    for (const auto& r : s.Regions)
      e.BeginObject().Key("name").String(r.Name).Key("kind").String(r.Kind).Key("range").String(r.Range)
          .OmitEmpty("file", r.File).EndObject();
    e.EndArray().Key("charts").BeginArray();
    for (const auto& c : s.Charts)
      e.BeginObject().Key("number").Int(c.Number).Key("title").String(c.Title).Key("type").String(c.Type)
          .Key("data").String(c.Data).Key("at").String(c.At).EndObject();
    e.EndArray();
    if (s.Pivot) e.Key("pivot").BeginObject().Key("source").String(s.Pivot->Source).EndObject();
    // A notebook without cells has no "notebook_cells" key; its "kind" still tells what it is.
    if (!s.Notebook.empty()) {
      e.Key("notebook_cells").BeginArray();
      for (const auto& c : s.Notebook)
        e.BeginObject().Key("number").Int(c.Number).Key("kind").String(c.Kind).OmitEmpty("name", c.Name)
            .Key("source").String(c.Source).OmitEmpty("state", c.State).OmitEmpty("error", c.Error).EndObject();
      e.EndArray();
    }
    e.EndObject();
  }
  e.EndArray().Key("names").BeginArray();
  for (const auto& n : d.Names) e.BeginObject().Key("name").String(n.Name).Key("range").String(n.Range).EndObject();
  e.EndArray().EndObject();
  return out;
}

}  // namespace qel::headless
