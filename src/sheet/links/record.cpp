// The file form of linked sources inside the "regions" record: the paged flag and the view's order.

#include "base/quote.h"
#include "sheet/links/links_internal.h"
#include "sheet/regions/regions.h"

namespace qel::sheet {

namespace {

// Turns a source's sort keys and filters into a JSON object and back, with columns as letters and
// conditions by name. attachRecords hands readSource and EncodeOrder to SourceRecordsHook, through
// which region records are read and written. On reading, readSource marks an already decoded
// region as paged and passes its order value to DecodeOrder, which stops at the first bad column
// or condition. An order with nothing in it has one form each way: no text when written, a null
// pointer when read.
bool isTrue(const qjson::Value* v) { return v && v->Kind == qjson::KindBool && v->Bool; }

// A missing or non-string column is parsed as empty text, so ParseCol alone decides what is
// refused; what only words the error.
Result<std::int64_t> column(const qjson::Value& rec, std::string_view what) {
  const qjson::Value* c = rec.Find("column");
  std::string text = c && c->Kind == qjson::KindString ? c->Str : std::string();
  auto col = formula::ParseCol(text);
  if (!col) return std::unexpected(Error(fmt::format("invalid {} column {}", what, Quote(text))));
  return *col;
}

// Compares with the same String() that EncodeOrder writes. The search starts at 1, so the name of
// condition 0 is refused like an unknown one.
std::optional<CondOp> opNamed(std::string_view name) {
  for (int i = 1; i < CondOps; ++i)
    if (String(CondOp(i)) == name) return CondOp(i);
  return std::nullopt;
}

Result<Region> readSource(const qjson::Value& rec, Region r, bool output, bool command) {
  if (!isTrue(rec.Find("paged"))) return std::unexpected(Error("only a linked source has an order"));
  if (r.File.Path.empty() || output || command || r.File.Window != 0)
    return std::unexpected(Error("a linked source reads a file, all of it"));
  r.File.Paged = true;
  // An explicit null counts as no order, just like a missing key.
  if (const qjson::Value* o = rec.Find("order"); o && o->Kind != qjson::KindNull) {
    auto order = DecodeOrder(*o);
    if (!order) return std::unexpected(std::move(order.error()));
    r.File.Order = std::move(*order);
  }
  return r;
}

}  // namespace

std::optional<std::string> EncodeOrder(const SourceOrder* order) {
  if (!order || order->IsZero()) return std::nullopt;
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject();
  if (!order->Sort.empty()) {
    e.Key("sort").BeginArray();
    for (const SourceSort& k : order->Sort) {
      e.BeginObject().Key("column").String(formula::ColName(k.Col));
      // Written only when true; isTrue reads the missing key back as ascending.
      e.OmitFalse("desc", k.Desc);
      e.EndObject();
    }
    e.EndArray();
  }
  if (!order->Filter.empty()) {
    e.Key("filter").BeginArray();
    for (const SourceFilter& f : order->Filter) {
      e.BeginObject().Key("column").String(formula::ColName(f.Col));
      e.Key("condition").String(String(f.Cond.Op));
      e.OmitEmpty("value", f.Cond.Arg);
      e.EndObject();
    }
    e.EndArray();
  }
  e.EndObject();
  return out;
}

Result<std::shared_ptr<const SourceOrder>> DecodeOrder(const qjson::Value& v) {
  if (v.Kind != qjson::KindObject) return Fail("{} where an object was expected", qjson::KindName(v.Kind));
  SourceOrder order;
  // A sort that is absent or not an array is skipped, while a bad column inside one fails the
  // whole order. The filter below is treated alike.
  if (const qjson::Value* sort = v.Find("sort"); sort && sort->Kind == qjson::KindArray) {
    for (const qjson::Value& k : sort->Elems) {
      auto col = column(k, "sort");
      if (!col) return std::unexpected(std::move(col.error()));
      order.Sort.push_back(SourceSort{.Col = *col, .Desc = isTrue(k.Find("desc"))});
    }
  }
  if (const qjson::Value* filter = v.Find("filter"); filter && filter->Kind == qjson::KindArray) {
    for (const qjson::Value& f : filter->Elems) {
      auto col = column(f, "filter");
      if (!col) return std::unexpected(std::move(col.error()));
      const qjson::Value* c = f.Find("condition");
      std::string name = c && c->Kind == qjson::KindString ? c->Str : std::string();
      auto op = opNamed(name);
      if (!op) return Fail("invalid filter condition {}", Quote(name));
      const qjson::Value* arg = f.Find("value");
      order.Filter.push_back(SourceFilter{
          .Col = *col, .Cond = Condition{.Op = *op, .Arg = arg && arg->Kind == qjson::KindString ? arg->Str : ""}});
    }
  }
  // Success with a null pointer, not an error: {"sort":[]} means the source has no order.
  if (order.IsZero()) return std::shared_ptr<const SourceOrder>();
  return std::make_shared<const SourceOrder>(std::move(order));
}

namespace detail {

void attachRecords(bool on) {
  if (!on) {
    SourceRecordsHook = {};
    return;
  }
  SourceRecordsHook.Read = readSource;
  SourceRecordsHook.WriteOrder = [](const SourceOrder& o) { return EncodeOrder(&o); };
}

}  // namespace detail

}  // namespace qel::sheet
