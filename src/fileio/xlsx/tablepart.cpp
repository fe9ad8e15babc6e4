// Tables in XLSX: their table parts written, and read back with their autofilters.

#include "fileio/builder_internal.h"
#include "fileio/xlsx/writer_internal.h"
#include "fileio/xlsx/xlsx_internal.h"
#include "sheet/tables/tables.h"

namespace qel::fileio {

// --- Export ---------------------------------------------------------------------------------------------------

std::string tablePartXML(const sheet::Table& t, std::int64_t k, std::string_view autoFilter) {
  // The k given here becomes the table's id. The autoFilter text is inserted as it stands, so it
  // must already be finished XML or empty.
  std::string b(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"");
  b += std::to_string(k) + "\" name=\"";
  appendXML(b, t.Name, true);
  b += "\" displayName=\"";
  appendXML(b, t.Name, true);
  b += "\" ref=\"" + excelRect(t.Range) + "\" totalsRowShown=\"0\">";
  b += autoFilter;
  b += "<tableColumns count=\"" + std::to_string(t.Cols.size()) + "\">";
  for (std::size_t i = 0; i < t.Cols.size(); ++i) {
    // Column ids count from 1 in the order of Cols.
    b += "<tableColumn id=\"" + std::to_string(i + 1) + "\" name=\"";
    appendXML(b, t.Cols[i], true);
    b += "\"/>";
  }
  b += "</tableColumns><tableStyleInfo";
  // The style name carries the header flag: readTable sets Header when the name is not empty.
  if (t.Header) b += " name=\"TableStyleMedium2\"";
  b += std::string(" showFirstColumn=\"0\" showLastColumn=\"0\" showRowStripes=\"") + (t.Banded ? "1" : "0") +
       "\" showColumnStripes=\"0\"/></table>";
  return b;
}

std::string tablePartsXML(const std::vector<sheet::Table>& tables) {
  if (tables.empty()) return {};
  std::string b = "<tableParts count=\"" + std::to_string(tables.size()) + "\">";
  // Numbered from 1 in list order. The sheet's relationships must use the same rIdTable names in
  // the same order, or a table would point to the wrong part.
  for (std::size_t i = 1; i <= tables.size(); ++i) b += "<tablePart r:id=\"rIdTable" + std::to_string(i) + "\"/>";
  return b + "</tableParts>";
}

// --- Import ---------------------------------------------------------------------------------------------------

namespace {

// The name and range of a table element; none when the table is refused.
std::optional<sheet::Table> tableHead(const xmlToken& t) {
  sheet::Table tb;
  auto display = t.attr("displayName");
  // displayName wins over name when both are present.
  tb.Name = std::string(display ? *display : t.attrOr("name"));
  auto r = formula::ParseRange(noDollars(t.attrOr("ref")));
  if (!r) return std::nullopt;
  // A missing count means one header row. A table that states 0 is refused.
  if (trimBlanks(t.attrOr("headerRowCount", "1")) == "0") return std::nullopt;
  std::int64_t totals = intAttr(t, "totalsRowCount", 0);
  // Totals rows are cut off the end: A1:C10 with one totals row becomes A1:C9. The limit keeps the
  // end from rising above the first row.
  if (totals > 0) r->To.Row = std::max(r->From.Row, r->To.Row - totals);
  tb.Range = *r;
  return tb;
}

}  // namespace

// Gives an error, a table, or an empty optional for a table to be left out. af may be filled even
// when the table is then refused, so use it only together with a table.
qel::Result<std::optional<sheet::Table>> xlsxBook::readTable(std::string_view part,
                                                             std::optional<xlsxAutoFilter>& af) {
  auto opened = pkg->open(part);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!*opened) return std::optional<sheet::Table>{};
  xmlStream& x = **opened;
  std::optional<sheet::Table> tb;
  bool refused = false;
  for (;;) {
    auto t = x.nextStart();
    if (!t) return std::unexpected(std::move(t.error()));
    if (!*t) break;
    const xmlToken& tok = **t;
    if (tok.is("table")) {
      tb = tableHead(tok);
      if (!tb) {
        refused = true;
        // Passes over the refused table's children, so its columns and filter are not read.
        QEL_TRY(x.skip());
      }
    } else if (!tb) {
      continue;
    } else if (tok.is("tableColumn")) {
      // Columns beyond the sheet's limit are dropped without an error.
      if (tb->Cols.size() < std::size_t(formula::MaxCols)) tb->Cols.emplace_back(tok.attrOr("name"));
    } else if (tok.is("tableStyleInfo")) {
      tb->Header = !tok.attrOr("name").empty();
      tb->Banded = boolAttr(tok, "showRowStripes", false);
    } else if (tok.is("autoFilter")) {
      auto f = readAutoFilter(x, tok);
      if (!f) return std::unexpected(std::move(f.error()));
      af = std::move(*f);
    }
  }
  // A range of one row holds only the header and no data, so it is refused too. This also catches
  // a range that losing its totals rows has cut to one row.
  if (refused || !tb || tb->Range.To.Row == tb->Range.From.Row) return std::optional<sheet::Table>{};
  return tb;
}

Status xlsxBook::readTables(sheet::Sheet& s, std::string_view part, std::optional<xlsxAutoFilter>& sheetFilter) {
  auto rels = pkg->rels(part);
  if (!rels) return std::unexpected(std::move(rels.error()));
  if (!*rels) return Ok();
  for (const auto& [id, rel] : **rels) {
    // Relationships of another type, or whose target is not in the package, are passed over and
    // not counted as left out.
    if (rel.typ != "table" || !pkg->has(rel.target)) continue;
    std::optional<xlsxAutoFilter> af;
    auto tb = readTable(rel.target, af);
    if (!tb) return FailWrap(std::move(tb.error()), "table: ");
    if (!*tb) {
      ++tablesLeft;
      continue;
    }
    const sheet::Table& t = **tb;
    // LoadTable can refuse a table as well, which is counted like one refused while reading.
    if (!sheet::tables::LoadTable(s, t.Name, t.Range.From, t.Range.To, t.Cols, t.Banded, t.Header)) {
      ++tablesLeft;
      continue;
    }
    // Only a loaded table may supply the filter, and the first one found stays. A filter already
    // set by the caller is not replaced.
    if (af && !sheetFilter) sheetFilter = std::move(af);
  }
  return Ok();
}

// Gives at most one note, with the total over all sheets read so far.
std::vector<std::string> xlsxBook::tablesNote() const {
  if (tablesLeft == 0) return {};
  return {plural(tablesLeft, "table", "tables") +
          " left out: without a header row, or named as a range or another table is"};
}

}  // namespace qel::fileio
