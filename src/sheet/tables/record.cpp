// The "tables" member of a sheet's body in the workbook file: one object per table in list order, with the keys
// "name", "range", "columns" (left out when empty), "banded" and "header" (each left out when false).

#include "base/quote.h"
#include "sheet/formulaops.h"
#include "sheet/tables/tables_internal.h"

namespace qel::sheet::tables {

// The list order is kept, and every table is written with its name and range.
std::string encodeTables(const std::vector<Table>& list) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginArray();
  for (const Table& t : list) {
    e.BeginObject().Key("name").String(t.Name).Key("range").String(t.Range.String());
    // Leaving the key out loses nothing, because names() reads a missing member as an empty list.
    if (!t.Cols.empty()) {
      e.Key("columns").BeginArray();
      for (const std::string& c : t.Cols) e.String(c);
      e.EndArray();
    }
    e.OmitFalse("banded", t.Banded).OmitFalse("header", t.Header).EndObject();
  }
  e.EndArray();
  return out;
}

namespace {

Result<std::string> text(const qjson::Value& rec, std::string_view key) { return rec.TextAt(key); }

Result<bool> flag(const qjson::Value& rec, std::string_view key) { return rec.FlagAt(key); }

// A missing or null member is an empty list and not an error. Any other kind that is not an array
// fails, and so does the first element that is not a string.
Result<std::vector<std::string>> names(const qjson::Value& rec) {
  std::vector<std::string> out;
  const qjson::Value* v = rec.Find("columns");
  if (!v || v->Kind == qjson::KindNull) return out;
  if (v->Kind != qjson::KindArray) return Fail("columns: {} where an array was expected", qjson::KindName(v->Kind));
  for (const qjson::Value& c : v->Elems) {
    auto s = c.AsString();
    if (!s) return FailWrap(std::move(s.error()), "columns: ");
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace

// Records load in file order, so a later one is checked against the tables already loaded: "t"
// after "T" is refused. The first failure ends the reading, with the earlier tables already in the
// sheet.
Status readTables(Sheet& s, const qjson::Value& records) {
  for (const qjson::Value& rec : records.Elems) {
    if (rec.Kind != qjson::KindObject) return Fail("{} where an object was expected", qjson::KindName(rec.Kind));
    // The name is read first because the later messages quote it. A failure to read the name
    // itself goes out without that prefix.
    auto name = text(rec, "name");
    if (!name) return std::unexpected(name.error());
    auto range = text(rec, "range");
    if (!range) return FailWrap(std::move(range.error()), "table {}: ", Quote(*name));
    std::optional<Rect> r = ParseRange(*range);
    if (!r) return Fail("table {}: invalid range {}", Quote(*name), Quote(*range));
    auto cols = names(rec);
    auto banded = flag(rec, "banded");
    auto header = flag(rec, "header");
    // The first failure in the order columns, banded, header is the one reported. LoadTable sits
    // in the last branch because its arguments dereference all three results.
    Status st = !cols     ? Status(std::unexpected(cols.error()))
                : !banded ? Status(std::unexpected(banded.error()))
                : !header ? Status(std::unexpected(header.error()))
                          : LoadTable(s, *name, r->From, r->To, *cols, *banded, *header);
    if (!st) return FailWrap(std::move(st.error()), "table {}: ", Quote(*name));
  }
  return Ok();
}

}  // namespace qel::sheet::tables
