// The pivot record of the workbook file and of recorded macros, decoded.

#include <cmath>

#include "base/quote.h"
#include "formula/ref.h"
#include "qjson/qjson.h"
#include "sheet/pivot/pivot.h"
#include "sheet/pivot/record.h"

namespace qel::sheet {

using formula::Rect;

namespace {

// Evaluates a Result expression once: on failure the enclosing function returns its error,
// otherwise the value is moved into var, which must already be declared. The return is hidden
// inside the macro, so it fits only functions whose return type can be built from that
// std::unexpected.
#define TRY_SET(var, expr)                               \
  do {                                                   \
    auto r_ = (expr);                                    \
    if (!r_) return std::unexpected(r_.error());         \
    var = std::move(*r_);                                \
  } while (0)

constexpr std::string_view lostRange = "#REF!";

// Lost wins over Range: a pivot marked lost is written with the marker even if its Range still
// holds something, so that Range does not survive a write and read.
std::string sourceText(const Pivot& p) {
  return formula::QuoteSheet(p.Source) + "!" + (p.Lost ? std::string(lostRange) : p.Range.String());
}

// Ascending order and a zero sortBy are left out, and decodeGroups turns the missing keys back
// into the same values. Column index 27 is written as AB.
void group(qjson::Encoder& e, const PivotGroup& g) {
  e.BeginObject().Key("column").String(formula::ColName(g.Col));
  if (g.Desc) e.Key("order").String("desc");
  e.OmitZero("sortBy", g.SortBy);
  e.EndObject();
}

// A missing key gives an empty string, not an error, so the caller settles what empty means: an
// empty order reads as ascending, an empty summarize is refused by decodeValue.
Result<std::string> str(const qjson::Value& rec, std::string_view key) {
  const qjson::Value* v = rec.Find(key);
  if (!v) return std::string();
  auto s = v->AsString();
  if (!s) return FailWrap(s.error(), "{}: ", key);
  return std::move(*s);
}

// The caller passes the start of the message because groups and filters report a bad column in
// different words. Indexes count from zero, so the letter b gives 1.
Result<std::int64_t> column(const qjson::Value& rec, std::string_view message) {
  std::string letters;
  TRY_SET(letters, str(rec, "column"));
  auto c = formula::ParseCol(letters);
  if (!c) return Fail("{} {}", message, Quote(letters));
  return *c;
}

Result<std::vector<PivotGroup>> decodeGroups(const qjson::Value* list) {
  std::vector<PivotGroup> out;
  if (!list || list->Kind == qjson::KindNull) return out;
  if (list->Kind != qjson::KindArray) return Fail("{} where a list of pivot fields was expected",
                                                  qjson::KindName(list->Kind));
  for (const qjson::Value& rec : list->Elems) {
    PivotGroup g;
    TRY_SET(g.Col, column(rec, "invalid pivot column"));
    std::string order;
    TRY_SET(order, str(rec, "order"));
    // Only the exact text desc sorts downwards; DESC or an unknown word reads as ascending without
    // an error.
    g.Desc = order == "desc";
    if (const qjson::Value* n = rec.Find("sortBy"); n && n->Kind != qjson::KindNull) {
      auto k = n->AsInt();
      if (!k) return FailWrap(k.error(), "sortBy: ");
      // A negative sortBy is raised to 0, so -3 reads as 0 and group then omits the key on the
      // next write.
      g.SortBy = std::max<std::int64_t>(*k, 0);
    }
    out.push_back(g);
  }
  return out;
}

// The result points into rec, or at the static empty list when the key is absent or null, so rec
// must outlive its use. Being static keeps that empty list valid after the return and spares
// callers a null check.
Result<const std::vector<qjson::Value>*> listOf(const qjson::Value& rec, std::string_view key) {
  static const std::vector<qjson::Value> none;
  const qjson::Value* v = rec.Find(key);
  if (!v || v->Kind == qjson::KindNull) return &none;
  if (v->Kind != qjson::KindArray) return Fail("{}: {} where a list was expected", key, qjson::KindName(v->Kind));
  return &v->Elems;
}

}  // namespace

// Checks run column, summarize, showAs, and the earliest bad one is reported. An empty showAs has
// to parse, since encodePivot omits the key for the default, while an empty summarize is refused.
// The name is taken as it is.
Result<PivotValue> decodeValue(std::string_view col, std::string_view summarize, std::string_view showAs,
                               std::string_view name) {
  PivotValue v;
  auto c = formula::ParseCol(col);
  if (!c) return Fail("invalid pivot value column {}", Quote(col));
  v.Col = *c;
  auto s = ParseSummarize(summarize);
  if (!s) return Fail("unknown pivot summary {}", Quote(summarize));
  v.Summarize = *s;
  auto a = ParseShowAs(showAs);
  if (!a) return Fail("unknown pivot show as {}", Quote(showAs));
  v.ShowAs = *a;
  v.Name = std::string(name);
  return v;
}

// Keys come out in a fixed order and empty lists are left out entirely. Encoder errors are looked
// at once, through e.Err() at the end, so out is returned only if that check passes.
Result<std::string> encodePivot(const Pivot& p) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject().Key("source").String(sourceText(p));
  if (!p.Rows.empty()) {
    e.Key("rows").BeginArray();
    for (const auto& g : p.Rows) group(e, g);
    e.EndArray();
  }
  if (!p.Columns.empty()) {
    e.Key("columns").BeginArray();
    for (const auto& g : p.Columns) group(e, g);
    e.EndArray();
  }
  if (!p.Values.empty()) {
    e.Key("values").BeginArray();
    for (const auto& v : p.Values) {
      e.BeginObject().Key("column").String(formula::ColName(v.Col)).Key("summarize").String(String(v.Summarize));
      e.OmitEmpty("showAs", String(v.ShowAs)).OmitEmpty("name", v.Name);
      e.EndObject();
    }
    e.EndArray();
  }
  if (!p.Filters.empty()) {
    e.Key("filters").BeginArray();
    for (const auto& f : p.Filters) {
      e.BeginObject().Key("column").String(formula::ColName(f.Col));
      if (!f.Criteria.Hidden.empty()) {
        e.Key("hidden").BeginArray();
        for (const auto& h : f.Criteria.Hidden) e.String(h);
        e.EndArray();
      }
      // The default operator has empty text, so a filter without a condition writes no condition
      // key; decodePivot matches the empty text back to that operator.
      e.OmitEmpty("condition", String(f.Criteria.Cond.Op)).OmitEmpty("value", f.Criteria.Cond.Arg);
      e.EndObject();
    }
    e.EndArray();
  }
  e.Key("rowTotals").Bool(p.RowTotals).Key("columnTotals").Bool(p.ColumnTotals).EndObject();
  QEL_TRY(e.Err());
  return out;
}

// A failed encode comes back as an empty string and its error is dropped; encodePivot gives the
// reason.
std::string JSON(const Pivot& p) {
  auto s = encodePivot(p);
  return s ? *s : std::string();
}

Result<Pivot> decodePivot(const qjson::Value& rec) {
  if (rec.Kind != qjson::KindObject) return Fail("{} where a pivot table was expected", qjson::KindName(rec.Kind));
  Pivot p;
  std::string source;
  TRY_SET(source, str(rec, "source"));
  formula::SheetSplit split = formula::SplitSheet(source);
  // A lost range is written as "#REF!", whose own "!" would end a bare sheet name: split before it.
  if (std::string_view(source).ends_with(lostRange)) {
    // For Data!#REF! the cut leaves Data!, which splits into sheet Data and an empty rest, so the
    // source counts as lost. For S!A1#REF! the rest is A1, so the first split stands and the range
    // is rejected further down.
    std::string_view sheetPart = std::string_view(source).substr(0, source.size() - lostRange.size());
    formula::SheetSplit lost = formula::SplitSheet(sheetPart);
    if (!lost.Sheet.empty() && lost.Rest.empty()) split = {std::move(lost.Sheet), std::string(lostRange)};
  }
  if (split.Sheet.empty()) return Fail("pivot source {} names no sheet", Quote(source));
  p.Source = split.Sheet;
  // Each pair ties a key to the field it fills; a missing or null key keeps the default of Pivot.
  for (auto [key, out] : {std::pair{"rowTotals", &p.RowTotals}, std::pair{"columnTotals", &p.ColumnTotals}})
    if (const qjson::Value* v = rec.Find(key); v && v->Kind != qjson::KindNull) {
      auto b = v->AsBool();
      if (!b) return FailWrap(b.error(), "{}: ", key);
      *out = *b;
    }
  if (split.Rest == lostRange) {
    p.Lost = true;
  } else {
    auto r = formula::ParseRange(split.Rest);
    if (!r) return Fail("invalid pivot source {}", Quote(source));
    p.Range = *r;
  }
  TRY_SET(p.Rows, decodeGroups(rec.Find("rows")));
  TRY_SET(p.Columns, decodeGroups(rec.Find("columns")));
  auto values_r = listOf(rec, "values");
  if (!values_r) return std::unexpected(values_r.error());
  auto values = *values_r;
  for (const qjson::Value& v : *values) {
    std::string col;
    TRY_SET(col, str(v, "column"));
    std::string sum;
    TRY_SET(sum, str(v, "summarize"));
    std::string show;
    TRY_SET(show, str(v, "showAs"));
    std::string name;
    TRY_SET(name, str(v, "name"));
    PivotValue pv;
    TRY_SET(pv, decodeValue(col, sum, show, name));
    p.Values.push_back(std::move(pv));
  }
  auto filters_r = listOf(rec, "filters");
  if (!filters_r) return std::unexpected(filters_r.error());
  auto filters = *filters_r;
  for (const qjson::Value& f : *filters) {
    PivotFilter pf;
    TRY_SET(pf.Col, column(f, "invalid pivot filter column"));
    std::string cond;
    TRY_SET(cond, str(f, "condition"));
    bool known = false;
    // The scan relies on CondOp values running from 0 to CondOps - 1, so a new operator must lie
    // in that range to be readable. The known flag is needed because a filter's default operator
    // would otherwise hide a failed lookup.
    for (int op = 0; op < CondOps; ++op)
      if (String(CondOp(op)) == cond) {
        pf.Criteria.Cond.Op = CondOp(op);
        known = true;
        break;
      }
    if (!known) return Fail("unknown pivot filter condition {}", Quote(cond));
    TRY_SET(pf.Criteria.Cond.Arg, str(f, "value"));
    auto hidden_r = listOf(f, "hidden");
    if (!hidden_r) return std::unexpected(hidden_r.error());
    auto hidden = *hidden_r;
    for (const qjson::Value& h : *hidden) {
      auto s = h.AsString();
      if (!s) return FailWrap(s.error(), "hidden: ");
      pf.Criteria.Hidden.push_back(std::move(*s));
    }
    p.Filters.push_back(std::move(pf));
  }
  return p;
}

// p is reset first and filled only after the whole record decodes, so a failure leaves it empty
// rather than stale or half read. text must not view a string owned by p, as the reset comes
// before the decode.
Status ParsePivot(std::string_view text, Pivot& p) {
  p = Pivot{};
  auto v = qjson::Decode(text);
  if (!v) return std::unexpected(v.error());
  auto d = decodePivot(*v);
  if (!d) return std::unexpected(d.error());
  p = std::move(*d);
  return Ok();
}

}  // namespace qel::sheet
