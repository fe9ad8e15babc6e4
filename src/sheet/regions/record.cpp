// The sheet's "regions" array of the workbook file: one compact object per region in list order. Only the records
// are saved; what a region shows comes back from its feed once the workbook is open.

#include "base/quote.h"
#include "qjson/qjson.h"
#include "sheet/formulaops.h"
#include "sheet/regions/regions_internal.h"

namespace qel::sheet::detail {

namespace {

bool set(const qjson::Value* v) {
  if (!v) return false;
  switch (v->Kind) {
    case qjson::KindNull:
      return false;
    case qjson::KindBool:
      return v->Bool;
    case qjson::KindNumber:
      return v->Num != 0;
    case qjson::KindString:
      return !v->Str.empty();
    case qjson::KindArray:
      return !v->Elems.empty();
    case qjson::KindObject:
      return !v->Members.empty();
  }
  return false;
}

Result<std::string> text(const qjson::Value& rec, std::string_view key) { return rec.TextAt(key); }

bool known(const Workbook& wb, std::string_view key) {
  for (const Sheet* s : wb.Sheets())
    for (const Region& r : s->regions().list)
      if (upper(r.Name) == key) return true;
  return false;
}

}  // namespace

std::optional<std::string> writeRegionDefs(const Sheet& s) {
  const SheetRegions* rt = runtimeOf(s);
  bool kept = rt && (!rt->oldForm.empty() || !rt->kept.empty());
  if (s.regions().list.empty() && !kept) return std::nullopt;
  std::string out = "[";
  bool first = true;
  auto next = [&] {
    if (!first) out += ',';
    first = false;
  };
  for (const Region& r : s.regions().list) {
    next();
    qjson::Encoder e(out);
    e.BeginObject();
    e.Key("name").String(r.Name);
    e.Key("at").String(r.At.String());
    e.OmitFalse("output", r.Output);
    e.OmitEmpty("path", r.File.Path);
    e.OmitEmpty("format", r.File.Format);
    e.OmitEmpty("table", r.File.Table);
    e.OmitEmpty("query", r.File.Query);
    e.OmitZero("window", r.File.Window);
    e.OmitFalse("paged", r.File.Paged);
    if (r.File.Order && SourceRecordsHook.WriteOrder)
      if (auto order = SourceRecordsHook.WriteOrder(*r.File.Order)) e.Key("order").Raw(*order);
    e.EndObject();
  }
  if (rt) {
    for (const std::string& raw : rt->kept) next(), out += raw;
    for (const std::string& raw : rt->oldForm) next(), out += raw;
  }
  out += "]";
  return out;
}

Status readRegions(Workbook& wb, Sheet& s, const qjson::Value& v) {
  if (v.Kind != qjson::KindArray) return Fail("{} where an array was expected", qjson::KindName(v.Kind));
  BookRegions& book = bookRuntime(wb);
  SheetRegions& rt = runtime(s);
  RegionState next = s.regions();
  for (const qjson::Value& rec : v.Elems) {
    if (rec.Kind != qjson::KindObject)
      return Fail("region: {} where an object was expected", qjson::KindName(rec.Kind));
    auto name = text(rec, "name");
    if (!name) return FailWrap(std::move(name.error()), "region: ");
    if (Status st = ValidName(*name); !st) return FailWrap(std::move(st.error()), "region {}: ", Quote(*name));
    std::string key = upper(*name);
    bool twice =
        known(wb, key) ||
        std::any_of(next.list.begin(), next.list.end(), [&](const Region& r) { return upper(r.Name) == key; }) ||
        std::find(book.oldNames.begin(), book.oldNames.end(), key) != book.oldNames.end();
    if (twice) return Fail("region {} is defined twice", Quote(*name));
    auto at = text(rec, "at");
    if (!at) return FailWrap(std::move(at.error()), "region {}: ", *name);
    std::optional<Addr> anchor = ParseAddr(*at);
    if (!anchor) return Fail("region {}: invalid cell {}", *name, Quote(*at));
    std::string raw;
    QEL_TRY(qjson::AppendValue(raw, rec));
    bool source = set(rec.Find("paged")) || set(rec.Find("order"));
    if (source && !SourceRecordsHook.Read) {
      // A linked source: kept as the file has it, for the linked sources to read.
      rt.kept.push_back(std::move(raw));
      continue;
    }
    std::int64_t window = 0;
    if (const qjson::Value* w = rec.Find("window"); w && w->Kind != qjson::KindNull) {
      auto n = w->AsInt();
      if (!n) return FailWrap(std::move(n.error()), "region {}: window: ", *name);
      window = *n;
    }
    if (window < 0) return Fail("region {}: invalid window {}", *name, window);
    bool output = false;
    if (const qjson::Value* o = rec.Find("output"); o && o->Kind != qjson::KindNull) {
      auto b = o->AsBool();
      if (!b) return FailWrap(std::move(b.error()), "region {}: output: ", *name);
      output = *b;
    }
    Region r{.Name = *name, .At = *anchor, .Output = output};
    for (auto [key2, into] : {std::pair{"path", &r.File.Path}, std::pair{"format", &r.File.Format},
                              std::pair{"table", &r.File.Table}, std::pair{"query", &r.File.Query}}) {
      auto t = text(rec, key2);
      if (!t) return FailWrap(std::move(t.error()), "region {}: ", *name);
      *into = std::move(*t);
    }
    r.File.Window = window;
    bool command = set(rec.Find("command"));
    if (source) {
      auto src = SourceRecordsHook.Read(rec, std::move(r), output, command);
      if (!src) return FailWrap(std::move(src.error()), "region {}: ", *name);
      next.list.push_back(std::move(*src));
      continue;
    }
    if (!r.File.Path.empty() && (output || command)) return Fail("region {}: a linked file has no command", *name);
    if (output && command) return Fail("region {}: a sent output has no command", *name);
    if (!r.File.Path.empty() || output) {
      next.list.push_back(r);
      runtime(s).meta[key].stale = true;
      continue;
    }
    // The older form, a shell command: set aside for the notebooks, and kept for writing back.
    book.oldNames.push_back(key);
    rt.oldForm.push_back(std::move(raw));
  }
  installState(s, std::move(next));
  return Ok();
}

Status checkSourceTabs(Workbook& wb) {
  for (Sheet* s : wb.Sheets()) {
    const RegionState& st = s->regions();
    if (std::none_of(st.list.begin(), st.list.end(), [](const Region& r) { return r.File.Paged; })) continue;
    // A source's rows are read in pages and its tab shows them alone: a cell, a notebook or another region on it
    // would never show, and a linked file there would be lost from the links.
    auto refused = [&] { return Fail("sheet {}: a linked source's tab holds its source alone, at A1", s->Name()); };
    if (st.list.size() != 1 || st.list[0].At != Addr{0, 0} || st.notebook) return refused();
    if (s->cells().len() == 0) continue;
    // Formats alone, which writers once let onto the tab, show nowhere and lose nothing: they go, and the file
    // opens. A value or a note is the user's and keeps the file refused.
    std::vector<Addr> stored = s->cellsIn(Rect{{0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}});
    if (s->cells().filledLen() > 0 || std::any_of(stored.begin(), stored.end(), [&](Addr a) {
          const Cell* c = s->cells().recordAt(a);
          return c && !c->Note.empty();
        }))
      return refused();
    for (Addr a : stored) s->cells().Delete(a);
  }
  return Ok();
}

}  // namespace qel::sheet::detail
