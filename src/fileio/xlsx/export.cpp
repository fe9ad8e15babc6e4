// The XLSX writer: the package's parts, each sheet streamed row by row into the zip writer, notes and relationships.

#include <algorithm>
#include <map>
#include <set>

#include <cmath>

#include "base/utf8.h"
#include "fileio/builder_internal.h"
#include "fileio/xlsx/writer_internal.h"
#include "sheet/display.h"

namespace qel::fileio {

namespace {

// The sheet buffer is written out once it reaches this size.
constexpr std::size_t kFlush = 64 * 1024;
constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPkgRelNS = "http://schemas.openxmlformats.org/package/2006/relationships";
// Compared with the length of the UTF-8 text in bytes.
constexpr std::size_t kMaxText = 32767;

// The type is the last part of the relationship's URI, such as "styles". Nothing is escaped here,
// so the arguments must be plain text that needs no escaping in an attribute.
std::string rel(std::string_view id, std::string_view type, std::string_view target) {
  return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(kRelNS) + "/" + std::string(type) +
         "\" Target=\"" + std::string(target) + "\"/>";
}

// A sheet part streamed into its zip entry through a buffer of its own.
class partOut {
 public:
  // The spare room is for the row that takes the buffer past kFlush, as fullness is tested only
  // after a whole row. A longer row makes the buffer grow.
  explicit partOut(zipWriter& z) : z_(z) { b.reserve(kFlush + 4096); }
  Status flushIfFull() { return b.size() >= kFlush ? flush() : Status{}; }
  Status flush() {
    auto st = z_.write(b);
    // Clearing keeps the string's capacity for the next stretch of rows.
    b.clear();
    return st;
  }
  std::string b;

 private:
  zipWriter& z_;
};

struct sheetOut {
  const Snapshot* snap;
  std::string name;  // as written
  bool hidden = false;
};

// Holds what has to be gathered over the whole book while the sheets are streamed: styles, table
// numbers, sheets with notes, whether any formula is dynamic, and the counts for the messages. The
// sheets go first, since the styles and package parts are built from what they leave here.
class xlsxWriter {
 public:
  explicit xlsxWriter(const locale::Locale* loc) : styles(loc) {}

  Status writeSheet(zipWriter& z, std::size_t i, const sheetOut& s, bool active, std::int64_t& rows);
  Status writeSheetParts(zipWriter& z, std::size_t n, const Snapshot& s);
  Status writeNotes(zipWriter& z, std::size_t n, const Snapshot& s);
  Status writePackage(zipWriter& z, const std::vector<sheetOut>& sheets, std::size_t active,
                      const std::vector<SnapName>& names);
  std::vector<std::string> notes() const;

  xlsxStyleTable styles;
  // Whether the book has several sheets, in which case the examples in the messages name theirs.
  bool book = false;
  // The cells of the row being built, gathered by cell() and then copied into the sheet's buffer.
  std::string row;
  valueCount noEquivalent, badSheet, skippedFormats, skippedValidations, pivots, charts;
  // The range the formula of the cell being written was entered over, when it is such an array formula.
  std::optional<formula::Rect> entered;
  std::string badSheetName;
  // Upper-cased names of all sheets in the export, filled before the first sheet is written so
  // that a formula may name a later one.
  std::unordered_set<std::string> known;
  // Upper-cased original name to written name, holding only the sheets whose name had to change. A
  // sheet not found here keeps its name.
  std::unordered_map<std::string, std::string> writtenNames;
  // Set once any cell has been marked as a dynamic array formula. The metadata part, its content
  // type and its relationship all hang on it and must appear together.
  bool dynamic = false;
  // Upper-cased table names from every sheet, also filled before writing starts.
  std::unordered_set<std::string> tables;
  // Header cells of the tables on the current sheet, refilled by writeSheet.
  std::unordered_set<formula::Addr> headers;
  // Points into the snapshot of the current sheet, from the anchor of an array to the range it
  // fills. writeSheet sets it before any cell is written; cell() and formula() use it unchecked.
  const std::unordered_map<formula::Addr, formula::Rect>* spills = nullptr;
  std::vector<std::size_t> noted;  // 1-based numbers of the sheets with notes
  // Runs over the whole book, as table part names and ids must not repeat between sheets.
  std::int64_t tableCount = 0;
  // Content type entries collected as the table parts are written, for writePackage to insert.
  std::string tableTypes;

 private:
  void cell(const SnapCells::iterator& it, std::string_view sheet);
  std::pair<std::string, bool> formula(const SnapCells::iterator& it, std::string_view sheet);
  void writeSheetView(std::string& b, const Snapshot& s, bool active) const;
  void writeCols(std::string& b, const Snapshot& s);
  void rowStart(std::string& b, const Snapshot& s, std::int64_t r);
  void writeMerges(std::string& b, const Snapshot& s) const;
  void writeRules(std::string& b, std::string_view sheet, const Snapshot& s);
  SnapCell scratch_;
  value::Value vscratch_;
};

// The first table whose range is exactly the sheet's filter range, which then carries the filter; -1 for none.
std::int64_t filterTable(const Snapshot& s) {
  if (!s.Filter) return -1;
  for (std::size_t i = 0; i < s.Tables.size(); ++i)
    if (s.Tables[i].Range == s.Filter->Range) return std::int64_t(i);
  return -1;
}

// --- Cells ------------------------------------------------------------------------------------------------------

std::pair<std::string, bool> xlsxWriter::formula(const SnapCells::iterator& it, std::string_view sheet) {
  // Cleared for each cell, or an array range would carry over to the next one.
  entered = std::nullopt;
  if (!it.formula()) return {};
  const SnapCell& c = it.cell(scratch_);
  for (const std::string& other : c.Sheets) {
    if (!known.count(upperOf(other))) {
      if (badSheet.n == 0) badSheetName = other;
      badSheet.add(book, sheet, it.addr());
      return {};
    }
  }
  excelText t = excelFormula(c.Input, writtenNames);
  // An array formula entered over a range goes back as one: its formula over the range, which every reader fits
  // to it. The range written is the one its result fills: one that is blocked (by a value or another array in the
  // way) fills its anchor alone, and a reader given the whole range would write over the cells in the way.
  if (c.ArrayRows > 0 && t.ok) {
    formula::Addr a = it.addr();
    auto placed = spills->find(a);
    entered = placed != spills->end() ? placed->second : formula::Rect{a, a};
    // An array formula with a fixed range is no dynamic one, so it must not get the cell metadata
    // mark.
    t.spill = false;
  }
  // Here entered may already be set although the formula is then dropped. That does no harm, as
  // cell() writes a range only along with formula text.
  for (const std::string& table : c.Tables) {
    if (!tables.count(upperOf(table))) {
      noEquivalent.add(book, sheet, it.addr());
      return {};
    }
  }
  if (!t.ok) {
    noEquivalent.add(book, sheet, it.addr());
    return {};
  }
  return {std::move(t.text), t.spill};
}

namespace {

// The error values a file's cell can hold as such.
bool excelError(std::string_view v) {
  // Any other error, such as #SPILL!, is written by cell() as text.
  for (std::string_view e : {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"}) {
    if (v == e) return true;
  }
  return false;
}

}  // namespace

// Appends one cell to row. The attributes must be settled before the element's content, so the
// formula, type and value are all worked out first and then written in the order r, s, t, cm,
// formula, value.
void xlsxWriter::cell(const SnapCells::iterator& it, std::string_view sheet) {
  auto [f, dyn] = formula(it, sheet);
  formula::Addr a = it.addr();
  std::string& b = row;
  b += "<c r=\"";
  b += formula::ColName(a.Col);
  b += std::to_string(a.Row + 1);
  b += '"';
  const value::Format& fmt = it.format();
  const sheet::Style& st = it.style();
  if (!fmt.IsZero() || !st.IsZero()) {
    b += " s=\"";
    // The index call also enters a new pair of format and style in the table, which is why the
    // styles part has to wait until all sheets are done.
    b += std::to_string(styles.index({fmt, st}));
    b += '"';
  }
  // Stays empty for a number, which is what a cell without a type attribute holds.
  std::string_view type;
  std::string value;
  bool inl = false;
  switch (it.kind()) {
    case value::KindNumber: {
      double x = it.num();
      // A cell can't store infinity or NaN as a number, so these go as an error value.
      if (!std::isfinite(x)) {
        type = "e";
        value = "#NUM!";
      } else {
        // Excel counts a 29 February 1900 that never existed as day 60, so dates before it are
        // numbered one lower there. With a date format 60 is written as 59 and 2 as 1, while 61
        // and later agree and stay.
        if (x >= 1 && x < 61 && isDateFormat(fmt)) x -= 1;
        value = numInput(x);
      }
      break;
    }
    case value::KindError:
      // An error goes as an error value, a formula's cached result as one held alone (a cell of a spill), not as a
      // text that every reader tests as no error. An error no reader knows stays its text.
      if (excelError(it.str())) {
        type = "e";
        value = it.str();
        break;
      }
      [[fallthrough]];
    case value::KindText: {
      std::string_view str = it.str();
      // Cut at a character boundary so the written text stays valid UTF-8.
      if (str.size() > kMaxText) str = utf8::Prefix(str, kMaxText);
      value.assign(str);
      // Text beside a formula is its cached result, type str, held in a value element. Text on its
      // own is an inline string, which saves the package a shared string part.
      type = f.empty() ? "inlineStr" : "str";
      inl = f.empty();
      break;
    }
    case value::KindBool:
      type = "b";
      value = it.num() != 0 ? "1" : "0";
      break;
    default: break;
  }
  // Excel takes the header cells of a table to be text. A number, date or boolean there is
  // therefore written as the text it displays.
  if (f.empty() && !value.empty() && headers.count(a)) {
    value = sheet::FormatTextIn(it.value(vscratch_), fmt, locale::Canonical());
    type = "inlineStr";
    inl = true;
  }
  if (!type.empty()) {
    b += " t=\"";
    b += type;
    b += '"';
  }
  auto spill = spills->find(a);
  // A formula that fills a range is dynamic even if its function isn't known to spill. An array
  // entered over a fixed range is the exception.
  if (spill != spills->end() && !entered) dyn = true;
  if (!f.empty() && dyn) {
    // The mark is a 1-based index to the single cell metadata record in kMetadata.
    b += " cm=\"1\"";
    dynamic = true;
  }
  // A cell with neither formula nor value is still written, for the sake of its style.
  if (f.empty() && value.empty()) {
    b += "/>";
    return;
  }
  b += '>';
  if (!f.empty()) {
    if (entered) {
      b += "<f t=\"array\" ref=\"" + arrayRef(a, entered->From, entered->To) + "\">";
    } else if (dyn) {
      // A formula that may spill but has no range in the snapshot covers its own cell only.
      formula::Rect area = spill != spills->end() ? spill->second : formula::Rect{a, a};
      b += "<f t=\"array\" ref=\"" + arrayRef(a, area.From, area.To) + "\">";
    } else {
      b += "<f>";
    }
    // The _xHHHH_ escapes belong to string values, so formula text gets plain XML escaping.
    appendEscaped(b, f, false);
    b += "</f>";
  }
  if (inl) {
    // Without the attribute a reader may drop leading and trailing blanks.
    b += "<is><t xml:space=\"preserve\">";
    appendEscaped(b, value, true);
    b += "</t></is>";
  } else if (!value.empty()) {
    b += "<v>";
    // Only a cached string takes the _xHHHH_ escapes; numbers, booleans and errors have no need of
    // them.
    appendEscaped(b, value, type == "str");
    b += "</v>";
  }
  b += "</c>";
}

// --- Columns, rows and merges --------------------------------------------------------------------------------

void xlsxWriter::writeCols(std::string& b, const Snapshot& s) {
  struct spec {
    std::int64_t width = 0, style = 0;
  };
  // An ordered map, because the column elements must come in ascending order and runs of
  // neighbours are joined below.
  std::map<std::int64_t, spec> cols;
  // One less than the snapshot's width but at least 1, since 0 stands for a column with no width
  // of its own: 9 gives 8, and both 1 and 2 give 1.
  for (auto [col, w] : s.Widths) cols[col].width = std::max<std::int64_t>(w - 1, 1);
  for (const auto& [col, lf] : s.ColFormats) cols[col].style = styles.index({lf.Format, lf.Style});
  if (cols.empty()) return;
  b += "<cols>";
  for (auto it = cols.begin(); it != cols.end();) {
    auto first = it;
    auto last = it;
    // Neighbouring columns with equal width and style share one element. If columns 0, 1 and 2
    // match and 4 matches too, the result is min 1 max 3, then a separate element for 5, because
    // the gap ends the run.
    for (++it; it != cols.end() && it->first == last->first + 1 && it->second.width == first->second.width &&
               it->second.style == first->second.style;
         ++it)
      last = it;
    b += "<col min=\"" + std::to_string(first->first + 1) + "\" max=\"" + std::to_string(last->first + 1) + "\"";
    if (first->second.width > 0) b += " width=\"" + std::to_string(first->second.width) + "\" customWidth=\"1\"";
    if (first->second.style > 0) b += " style=\"" + std::to_string(first->second.style) + "\"";
    b += "/>";
  }
  b += "</cols>";
}

// Opens the row element only; the caller adds the cells and closes it.
void xlsxWriter::rowStart(std::string& b, const Snapshot& s, std::int64_t r) {
  b += "<row r=\"";
  b += std::to_string(r + 1);
  b += '"';
  if (auto it = s.RowFormats.find(r); it != s.RowFormats.end()) {
    b += " s=\"" + std::to_string(styles.index({it->second.Format, it->second.Style})) + "\" customFormat=\"1\"";
  }
  if (s.Heights) {
    // Heights count default rows of 15 points, the value writeSheet gives as defaultRowHeight, so
    // a height of 2 becomes 30.
    if (auto it = s.Heights->find(r); it != s.Heights->end() && it->second > 0)
      b += " ht=\"" + std::to_string(it->second * 15) + "\" customHeight=\"1\"";
  }
  if (s.RowHidden(r)) b += " hidden=\"1\"";
  b += '>';
}

void xlsxWriter::writeMerges(std::string& b, const Snapshot& s) const {
  if (s.Merges.empty()) return;
  b += "<mergeCells count=\"" + std::to_string(s.Merges.size()) + "\">";
  for (const formula::Rect& m : s.Merges) b += "<mergeCell ref=\"" + excelRect(m) + "\"/>";
  b += "</mergeCells>";
}

// --- Rules -----------------------------------------------------------------------------------------------------

void xlsxWriter::writeRules(std::string& b, std::string_view sheet, const Snapshot& s) {
  ruleWriter rw{writtenNames};
  std::int64_t p = 0;
  for (const sheet::rules::CondFormat& r : s.CondFormats) {
    // The priority advances for a rule that is then left out too, so the remaining ones keep their
    // order with gaps between the numbers.
    ++p;
    if (auto x = rw.cfRule(p, r, styles.dxfs)) {
      b += "<conditionalFormatting sqref=\"" + sqref(r.Ranges) + "\">" + *x + "</conditionalFormatting>";
    } else {
      skippedFormats.add(book, sheet, r.Ranges.front().From);
    }
  }
  // The element carries a count of its children, so the rules are gathered first. With none that
  // can be written the element is left out.
  std::string dvs;
  std::int64_t n = 0;
  for (const sheet::rules::Validation& v : s.Validations) {
    if (auto x = rw.validation(v)) {
      dvs += *x;
      ++n;
    } else if (!v.Ranges.empty()) {
      skippedValidations.add(book, sheet, v.Ranges.front().From);
    }
  }
  if (n > 0) b += "<dataValidations count=\"" + std::to_string(n) + "\">" + dvs + "</dataValidations>";
}

// --- Sheet view ----------------------------------------------------------------------------------------------

void xlsxWriter::writeSheetView(std::string& b, const Snapshot& s, bool active) const {
  b += "<sheetViews><sheetView workbookViewId=\"0\"";
  if (active) b += " tabSelected=\"1\"";
  std::int64_t fr = s.FrozenRows, fc = s.FrozenCols;
  if (fr <= 0 && fc <= 0) {
    b += "/></sheetViews>";
    return;
  }
  // The active pane is the one that scrolls: below and right of the frozen part if both are
  // frozen, otherwise below or to the right.
  const char* pane = fr > 0 && fc > 0 ? "bottomRight" : fr > 0 ? "bottomLeft" : "topRight";
  b += "><pane";
  if (fc > 0) b += " xSplit=\"" + std::to_string(fc) + "\"";
  if (fr > 0) b += " ySplit=\"" + std::to_string(fr) + "\"";
  // The first cell after the frozen part. Two frozen rows and one frozen column give column 1 and
  // row 2 counted from 0, which is B3.
  b += " topLeftCell=\"" + formula::Addr{std::max<std::int64_t>(fc, 0), std::max<std::int64_t>(fr, 0)}.String() +
       "\" activePane=\"" + pane + "\" state=\"frozen\"/><selection pane=\"" + pane + "\"/></sheetView></sheetViews>";
}

// --- The sheet part -------------------------------------------------------------------------------------------

Status xlsxWriter::writeSheet(zipWriter& z, std::size_t i, const sheetOut& so, bool active, std::int64_t& rows) {
  const Snapshot& s = *so.snap;
  rows += s.SpannedRows();
  spills = &s.Spills;
  headers.clear();
  for (const sheet::Table& t : s.Tables)
    for (std::int64_t c = t.Range.From.Col; c <= t.Range.To.Col; ++c) headers.insert({c, t.Range.From.Row});

  if (auto st = z.begin("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"); !st) return st;
  partOut out(z);
  std::string& b = out.b;
  b += kDecl;
  b += "<worksheet xmlns=\"";
  b += kMainNS;
  b += "\" xmlns:r=\"";
  b += kRelNS;
  b += "\">";
  // Rows the filter hides inside the range, and rows that carry a format or a height, in order.
  std::vector<std::int64_t> hidden;
  if (s.HiddenRows)
    for (auto [r, on] : *s.HiddenRows)
      if (on && r >= s.Range.From.Row && r <= s.Range.To.Row) hidden.push_back(r);
  std::sort(hidden.begin(), hidden.end());
  // The mark tells a reader that rows are hidden by the filter and not by hand.
  if (!hidden.empty()) b += "<sheetPr filterMode=\"1\"/>";
  b += "<dimension ref=\"" + s.Range.From.String() + ":" + s.Range.To.String() + "\"/>";
  writeSheetView(b, s, active);
  b += "<sheetFormatPr defaultRowHeight=\"15\"/>";
  writeCols(b, s);
  b += "<sheetData>";

  std::vector<std::int64_t> listed;
  for (const auto& [r, lf] : s.RowFormats) listed.push_back(r);
  if (s.Heights)
    for (auto [r, h] : *s.Heights)
      if (h > 0) listed.push_back(r);
  listed.insert(listed.end(), hidden.begin(), hidden.end());
  std::sort(listed.begin(), listed.end());
  // A row may be listed for its format, its height and its hiding at once, and must still be
  // written only once.
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());

  // Only rows that hold cells or attributes are visited: the cost follows what the sheet holds, not its area.
  std::size_t li = 0;
  auto it = s.Cells.begin();
  const auto end = s.Cells.end();
  for (;;) {
    // Past the last cell, MaxRows stands in as the next row, so that all remaining listed rows are
    // written. With rows 2, 5 and 9 listed and cells in 5 and 7, the passes write 2 and 5, then 7,
    // then 9.
    std::int64_t next = it != end ? it.addr().Row : formula::MaxRows;
    while (li < listed.size() && listed[li] < next) {
      rowStart(b, s, listed[li++]);
      b += "</row>";
    }
    if (it == end) break;
    // This row is about to be written with its cells, so its listed entry is used up; rowStart
    // still adds its attributes.
    if (li < listed.size() && listed[li] == next) ++li;
    row.clear();
    for (; it != end && it.addr().Row == next; ++it) cell(it, so.name);
    rowStart(b, s, next);
    b += row;
    b += "</row>";
    if (auto st = out.flushIfFull(); !st) return st;
  }
  b += "</sheetData>";
  // A filter that covers exactly one table's range goes into that table's part instead, by way of
  // writeSheetParts.
  if (filterTable(s) < 0) b += autoFilterXML(s);
  writeMerges(b, s);
  writeRules(b, so.name, s);
  // XLSX keeps a pivot table as a cache and a definition of its own, which are not written: its cells go as values.
  if (s.PivotAt) pivots.add(book, so.name, *s.PivotAt);
  // Nor are charts, which XLSX keeps as drawings: the data they show goes, the picture doesn't.
  for (const SnapChart& c : s.Charts) charts.add(book, so.name, c.Chart.At);
  // The id must match the relationship that writeSheetParts adds under the same condition.
  if (!s.Notes.empty()) b += "<legacyDrawing r:id=\"rIdVML\"/>";
  b += tablePartsXML(s.Tables);
  b += "</worksheet>";
  // Whatever is left in the buffer has to reach the entry before it is closed.
  if (auto st = out.flush(); !st) return st;
  return z.end();
}

// Excel keeps a note in two parts: the comments part has its text, the VML drawing the box it is
// shown in. Both are built from the same sorted list, and each shape names its cell by row and
// column.
Status xlsxWriter::writeNotes(zipWriter& z, std::size_t n, const Snapshot& s) {
  std::vector<std::pair<formula::Addr, const std::string*>> notes;
  // The texts are pointed to, not copied, so the snapshot has to outlive the list.
  for (const auto& [a, text] : s.Notes) notes.emplace_back(a, &text);
  std::sort(notes.begin(), notes.end(), [](const auto& x, const auto& y) {
    return std::pair{x.first.Row, x.first.Col} < std::pair{y.first.Row, y.first.Col};
  });
  std::string c(kDecl);
  c += "<comments xmlns=\"";
  c += kMainNS;
  c += "\"><authors><author></author></authors><commentList>";
  for (const auto& [a, text] : notes) {
    c += "<comment ref=\"" + a.String() + "\" authorId=\"0\"><text><t xml:space=\"preserve\">";
    appendEscaped(c, *text, true);
    c += "</t></text></comment>";
  }
  c += "</commentList></comments>";
  std::string ns = std::to_string(n);
  std::string v =
      "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
      "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" "
      "data=\"" +
      ns +
      "\"/></o:shapelayout><v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" "
      "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" "
      "o:connecttype=\"rect\"/></v:shapetype>";
  // Shape ids come in blocks of 1024, and the idmap above claims block n for this sheet. On sheet
  // 2 the third note gets 2 * 1024 + 3 = 2051.
  std::size_t k = 0;
  for (const auto& [a, text] : notes) {
    ++k;
    // The anchor gives column, offset, row and offset for the top left corner, then for the bottom
    // right, counted from 0. A note on B3 (column 1, row 2) gets 2, 15, 2, 2, 4, 15, 6, 4: a box
    // beginning one column to the right and ending four rows down.
    std::string col = std::to_string(a.Col), r = std::to_string(a.Row);
    v += "<v:shape id=\"_x0000_s" + std::to_string(n * 1024 + k) +
         "\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:60pt;margin-top:2pt;width:108pt;"
         "height:60pt;z-index:" +
         std::to_string(k) +
         ";visibility:hidden\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\"><v:fill color2=\"#ffffe1\"/>"
         "<v:shadow on=\"t\" color=\"black\" obscured=\"t\"/><v:path o:connecttype=\"none\"/>"
         "<v:textbox style=\"mso-direction-alt:auto\"><div style=\"text-align:left\"></div></v:textbox>"
         "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>" +
         std::to_string(a.Col + 1) + ", 15, " + r + ", 2, " + std::to_string(a.Col + 3) + ", 15, " +
         std::to_string(a.Row + 4) + ", 4</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>" + r +
         "</x:Row><x:Column>" + col + "</x:Column></x:ClientData></v:shape>";
  }
  v += "</xml>";
  if (auto st = writePart(z, "xl/comments" + ns + ".xml", c); !st) return st;
  return writePart(z, "xl/drawings/vmlDrawing" + ns + ".vml", v);
}

// Writes the parts that hang on sheet n and then the relationships that tie them to it. It also
// records the notes and tables that writePackage needs for the content types, and so has to run
// for every sheet before that.
Status xlsxWriter::writeSheetParts(zipWriter& z, std::size_t n, const Snapshot& s) {
  std::string rels;
  if (!s.Notes.empty()) {
    if (auto st = writeNotes(z, n, s); !st) return st;
    noted.push_back(n);
    std::string ns = std::to_string(n);
    // Targets are relative to the folder of the sheet part, hence the step up.
    rels += rel("rIdNotes", "comments", "../comments" + ns + ".xml");
    rels += rel("rIdVML", "vmlDrawing", "../drawings/vmlDrawing" + ns + ".vml");
  }
  // At most one table carries the sheet's filter; the others get an empty string.
  const std::int64_t carrier = filterTable(s);
  for (std::size_t pos = 1; pos <= s.Tables.size(); ++pos) {
    std::string k = std::to_string(++tableCount);
    std::string af = std::int64_t(pos - 1) == carrier ? autoFilterXML(s) : std::string();
    if (auto st = writePart(z, "xl/tables/table" + k + ".xml", tablePartXML(s.Tables[pos - 1], tableCount, af)); !st)
      return st;
    tableTypes += "<Override PartName=\"/xl/tables/table" + k +
                  ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml\"/>";
    // The relationship id counts within the sheet, while the part name uses the number that runs
    // over the book. If the first sheet has two tables, the second sheet's first is rIdTable1
    // pointing to table3.xml.
    rels += rel("rIdTable" + std::to_string(pos), "table", "../tables/table" + k + ".xml");
  }
  // A sheet with neither notes nor tables needs no relationships part.
  if (rels.empty()) return {};
  std::string part(kDecl);
  part += "<Relationships xmlns=\"";
  part += kPkgRelNS;
  part += "\">" + rels + "</Relationships>";
  return writePart(z, "xl/worksheets/_rels/sheet" + std::to_string(n) + ".xml.rels", part);
}

// --- The package ------------------------------------------------------------------------------------------------

constexpr std::string_view kMetadata =
    "<metadata xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\"><metadataTypes count=\"1\">"
    "<metadataType name=\"XLDAPR\" minSupportedVersion=\"120000\" copy=\"1\" pasteAll=\"1\" pasteValues=\"1\" "
    "merge=\"1\" splitFirst=\"1\" rowColShift=\"1\" clearFormats=\"1\" clearComments=\"1\" assign=\"1\" "
    "coerce=\"1\" cellMeta=\"1\"/></metadataTypes><futureMetadata name=\"XLDAPR\" count=\"1\"><bk><extLst>"
    "<ext uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\"><xda:dynamicArrayProperties fDynamic=\"1\" "
    "fCollapsed=\"0\"/></ext></extLst></bk></futureMetadata><cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/>"
    "</bk></cellMetadata></metadata>";

// Writes the content types, the root relationships, the workbook and its relationships. It comes
// after the sheets because noted, tableTypes and dynamic are complete only then.
Status xlsxWriter::writePackage(zipWriter& z, const std::vector<sheetOut>& sheets, std::size_t active,
                                const std::vector<SnapName>& names) {
  const std::string sml = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  std::string ct(kDecl);
  ct += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
        sml + "sheet.main+xml\"/><Override PartName=\"/xl/styles.xml\" ContentType=\"" + sml + "styles+xml\"/>";
  if (!noted.empty()) {
    ct += "<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>";
    for (std::size_t n : noted)
      ct += "<Override PartName=\"/xl/comments" + std::to_string(n) + ".xml\" ContentType=\"" + sml +
            "comments+xml\"/>";
  }
  ct += tableTypes;
  for (std::size_t n = 1; n <= sheets.size(); ++n)
    ct += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(n) + ".xml\" ContentType=\"" + sml +
          "worksheet+xml\"/>";
  if (dynamic) ct += "<Override PartName=\"/xl/metadata.xml\" ContentType=\"" + sml + "sheetMetadata+xml\"/>";
  ct += "</Types>";
  if (auto st = writePart(z, "[Content_Types].xml", ct); !st) return st;

  std::string root(kDecl);
  root += "<Relationships xmlns=\"" + std::string(kPkgRelNS) + "\">" +
          rel("rId1", "officeDocument", "xl/workbook.xml") + "</Relationships>";
  if (auto st = writePart(z, "_rels/.rels", root); !st) return st;

  std::string wb(kDecl);
  wb += "<workbook xmlns=\"" + std::string(kMainNS) + "\" xmlns:r=\"" + std::string(kRelNS) +
        "\"><bookViews><workbookView activeTab=\"" + std::to_string(active) + "\"/></bookViews><sheets>";
  for (std::size_t n = 1; n <= sheets.size(); ++n) {
    wb += "<sheet name=\"";
    appendXML(wb, sheets[n - 1].name, true);
    // Sheet ids and relationship ids both count from 1 and follow the order of the sheets, as do
    // the part names used by writeSheet.
    wb += "\" sheetId=\"" + std::to_string(n) + "\"";
    if (sheets[n - 1].hidden) wb += " state=\"hidden\"";
    wb += " r:id=\"rId" + std::to_string(n) + "\"/>";
  }
  wb += "</sheets>";
  std::string filters;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const Snapshot& s = *sheets[i].snap;
    // Excel keeps the range of a sheet's own filter in this hidden name as well. A filter carried
    // by a table gets none.
    if (!s.Filter || filterTable(s) >= 0) continue;
    // Unlike sheetId, localSheetId is the sheet's position counted from 0.
    filters += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + std::to_string(i) + "\" hidden=\"1\">";
    appendXML(filters, excelRange(sheets[i].name, s.Filter->Range.From, s.Filter->Range.To), false);
    filters += "</definedName>";
  }
  if (!names.empty() || !filters.empty()) {
    wb += "<definedNames>" + filters;
    for (const SnapName& nm : names) {
      // A name has to point to its sheet as written. One not found in the map was not renamed and
      // is used as it stands.
      auto w = writtenNames.find(upperOf(nm.Sheet));
      wb += "<definedName name=\"";
      appendXML(wb, nm.Name, true);
      wb += "\">";
      appendXML(wb, excelRange(w != writtenNames.end() ? w->second : nm.Sheet, nm.Range.From, nm.Range.To), false);
      wb += "</definedName>";
    }
    wb += "</definedNames>";
  }
  // Makes Excel recalculate everything on opening, so the cached results only matter until then or
  // to readers that don't calculate.
  wb += "<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/></workbook>";
  if (auto st = writePart(z, "xl/workbook.xml", wb); !st) return st;

  std::string wr(kDecl);
  wr += "<Relationships xmlns=\"" + std::string(kPkgRelNS) + "\">";
  for (std::size_t n = 1; n <= sheets.size(); ++n)
    wr += rel("rId" + std::to_string(n), "worksheet", "worksheets/sheet" + std::to_string(n) + ".xml");
  // Sheets take the ids 1 to N, so styles and metadata follow at N + 1 and N + 2. With three
  // sheets these are rId4 and rId5.
  wr += rel("rId" + std::to_string(sheets.size() + 1), "styles", "styles.xml");
  if (dynamic) wr += rel("rId" + std::to_string(sheets.size() + 2), "sheetMetadata", "metadata.xml");
  wr += "</Relationships>";
  return writePart(z, "xl/_rels/workbook.xml.rels", wr);
}

// Turns each count that isn't zero into one message for the user, with the first place it happened
// as the example.
std::vector<std::string> xlsxWriter::notes() const {
  std::vector<std::string> out;
  if (noEquivalent.n > 0)
    out.push_back(plural(noEquivalent.n, "formula", "formulas") + " with no Excel equivalent saved as values, e.g. " +
                  noEquivalent.example);
  if (badSheet.n > 0)
    out.push_back(plural(badSheet.n, "formula", "formulas") + " naming a sheet that doesn't exist saved as values, e.g. " +
                  badSheet.example + " (" + formula::QuoteSheet(badSheetName) + ")");
  if (pivots.n > 0)
    out.push_back(plural(pivots.n, "pivot table", "pivot tables") +
                  " written as values, without the definition, e.g. " + pivots.example);
  if (charts.n > 0)
    out.push_back(plural(charts.n, "chart", "charts") + " left out, e.g. the one at " + charts.example);
  if (skippedFormats.n > 0)
    out.push_back(plural(skippedFormats.n, "conditional format", "conditional formats") +
                  " with no Excel equivalent left out, e.g. " + skippedFormats.example);
  if (skippedValidations.n > 0)
    out.push_back(plural(skippedValidations.n, "data validation rule", "data validation rules") +
                  " Excel can't hold left out, e.g. " + skippedValidations.example +
                  " (list items with commas or quotes, or over 255 characters, or a formula with no Excel equivalent)");
  return out;
}

}  // namespace

void valueCount::add(bool book, std::string_view sheet, formula::Addr a) {
  // Every call counts, but only the first one sets the example.
  if (n++ > 0) return;
  example = book ? formula::QuoteSheet(sheet) + "!" + a.String() : a.String();
}

// Compares names without regard to case, as Excel does, and records the one chosen. A second Data
// becomes Data (2), a third Data (3).
std::string uniqueSheetName(std::string_view name, std::unordered_set<std::string>& used) {
  std::string cand(name);
  for (int k = 2; used.count(lower(cand)); ++k) {
    std::string suffix = " (" + std::to_string(k) + ")";
    // Cut from the original name on every round, so suffixes don't pile up. The suffix " (2)"
    // takes 4 of the 31 places and leaves 27 for the name.
    cand = std::string(utf8::Prefix(name, 31 - suffix.size())) + suffix;
  }
  used.insert(lower(cand));
  return cand;
}

qel::Result<ExportResult> exportXLSX(const Ctx& ctx, const std::string& path, const Snapshot& snap, std::string_view) {
  std::vector<const Snapshot*> list = snap.Sheets;
  // A snapshot without a sheet list is exported as a book of one sheet, itself.
  if (list.empty()) list.push_back(&snap);
  xlsxWriter w(snap.Locale);
  w.book = list.size() > 1;
  for (const Snapshot* s : list)
    for (const sheet::Table& t : s->Tables) w.tables.insert(upperOf(t.Name));

  std::vector<sheetOut> sheets;
  std::unordered_set<std::string> used;
  std::size_t active = 0;
  // Names are settled for all sheets before any is written, because formulas on an early sheet may
  // refer to a later one by its written name.
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Snapshot* s = list[i];
    std::string written = uniqueSheetName(sheetName(s->Name), used);
    w.known.insert(upperOf(s->Name));
    if (written != s->Name) w.writtenNames[upperOf(s->Name)] = written;
    // The sheet exported from is the one shown on opening. If it isn't in the list, the first
    // sheet is.
    if (s == &snap) active = i;
    sheets.push_back({s, written, s->Hidden});
  }
  // The sheet that opens as active must be visible, even if it is hidden in the snapshot.
  sheets[active].hidden = false;

  ExportResult res;
  auto f = AtomicWriter::Create(path);
  if (!f) return std::unexpected(f.error());
  {
    // The zip writer lives in a scope of its own, so it is closed and gone before the file beneath
    // it is committed.
    zipWriter z(*f);
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      QEL_TRY(w.writeSheet(z, i, sheets[i], i == active, res.Rows));
      QEL_TRY(w.writeSheetParts(z, i + 1, *sheets[i].snap));
    }
    // Writing the sheets adds to the styles and to the formats of conditional rules, so this part
    // can't come earlier.
    QEL_TRY(writePart(z, "xl/styles.xml", w.styles.xml()));
    if (w.dynamic) QEL_TRY(writePart(z, "xl/metadata.xml", std::string(kDecl) + std::string(kMetadata)));
    QEL_TRY(w.writePackage(z, sheets, active, snap.Names));
    QEL_TRY(z.close());
  }
  // Reached only when all parts are written and the zip is closed; an earlier error returns
  // without committing.
  QEL_TRY(f->Commit(ctx.stop));
  res.Notes = w.notes();
  return res;
}

}  // namespace qel::fileio
