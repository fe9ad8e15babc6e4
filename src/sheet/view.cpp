// The view state as one value: freezing, equality, moving it through inserts and deletes, and its file keys.

#include <algorithm>

#include "base/quote.h"
#include "sheet/view.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

// Keeps a sheet's view state as one value: it changes the frozen counts, moves the state through
// inserts and deletes, and converts it to and from JSON. SetFrozen and shiftView return early when
// nothing would differ; otherwise they call recordView before touching view_, so the open step
// holds the earlier value. The lists are shared and constant, so copying a ViewState copies
// pointers, and a changed list is a new object. A null list means an empty one, which sameList and
// listOf rely on. writeView emits just the parts that are set, and readView fills view_ from the
// same keys when given them.
template <typename T>
bool sameList(const std::shared_ptr<const std::vector<T>>& a, const std::shared_ptr<const std::vector<T>>& b) {
  if (a == b) return true;
  std::size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
  if (na != nb) return false;
  // Sizes are equal here, so a zero covers null against empty; testing it first keeps a null
  // pointer from being dereferenced.
  return na == 0 || *a == *b;
}

// An empty list becomes null, so that tests such as the one on view_.merges in writeView also mean
// "has entries" and no empty array is written.
template <typename T>
std::shared_ptr<const std::vector<T>> listOf(std::vector<T> v) {
  if (v.empty()) return nullptr;
  return std::make_shared<const std::vector<T>>(std::move(v));
}

std::int64_t clampFrozen(std::int64_t n) { return std::clamp<std::int64_t>(n, 0, MaxFrozen); }

std::string freezeLabel(std::int64_t n, std::string_view word) {
  if (n == 0) return fmt::format("unfreeze {}s", word);
  if (n == 1) return fmt::format("freeze 1 {}", word);
  return fmt::format("freeze {} {}s", n, word);
}

// The frozen count after the span: lines 0..n-1 mapped as one interval.
std::int64_t shiftFrozen(std::int64_t n, const formula::Span& span) {
  // With nothing frozen there is no interval to map, as 0..n-1 would end before it starts.
  if (n <= 0) return n;
  auto iv = span.Interval(0, n - 1);
  if (!iv) return 0;
  if (iv->first != 0) return n;
  return std::min(iv->second + 1, MaxFrozen);
}

// The key is quoted here, but json is appended as it is and must already be encoded. Each entry
// ends in a comma, the last one included, so the caller has to continue from there.
void line(std::string& out, std::string_view indent, std::string_view key, std::string_view json) {
  out += indent;
  qjson::AppendString(out, key);
  out += ": ";
  out += json;
  out += ",\n";
}

}  // namespace

std::string cleanShown(std::string_view text) { return StripControls(text); }

bool ViewState::operator==(const ViewState& o) const {
  if (frozenRows != o.frozenRows || frozenCols != o.frozenCols) return false;
  // Pointers are compared first, then contents. When just one side has a filter the views differ,
  // and neither null is dereferenced.
  if (filter != o.filter && (!filter || !o.filter || !(*filter == *o.filter))) return false;
  return sameList(protections, o.protections) && sameList(merges, o.merges) && sameList(tables, o.tables);
}

void Sheet::recordView() {
  Step* st = wb_->hist().open.get();
  // try_emplace keeps the first view recorded in a step, so later changes in that step cannot
  // overwrite the state undo returns to. The map is keyed by the bare sheet pointer; the pin added
  // with the first record keeps the sheet alive as long as the step holds it. Without an open step
  // nothing is recorded.
  if (st && st->views.try_emplace(this, view_).second)
    if (auto self = weak_from_this().lock()) st->pins.push_back(std::move(self));
}

void Sheet::SetFrozen(std::int64_t rows, std::int64_t cols) {
  // Clamping comes before the comparison, so asking for more than MaxFrozen when that many are
  // already frozen leaves no step.
  rows = clampFrozen(rows);
  cols = clampFrozen(cols);
  if (rows == view_.frozenRows && cols == view_.frozenCols) return;
  // If both counts change, the label speaks of the rows only.
  std::string label = rows != view_.frozenRows ? freezeLabel(rows, "row") : freezeLabel(cols, "column");
  // Addresses are column first. A count of 0 is treated as 1 to keep the corner on the grid: 2
  // rows and 0 columns give A1:A2.
  Rect focus{{0, 0}, {std::max<std::int64_t>(cols, 1) - 1, std::max<std::int64_t>(rows, 1) - 1}};
  wb_->change(this, std::move(label), focus, [&] {
    recordView();
    view_.frozenRows = rows;
    view_.frozenCols = cols;
  });
}

void Sheet::shiftView(bool rows, const formula::Span& span) {
  // The changes go into a copy, so view_ is still the old state when it is compared and recorded
  // below.
  ViewState next = view_;
  if (view_.protections) next.protections = listOf(shiftProtected(*view_.protections, rows, span));
  if (view_.merges) next.merges = listOf(shiftMerges(*view_.merges, rows, span));
  std::int64_t& frozen = rows ? next.frozenRows : next.frozenCols;
  frozen = shiftFrozen(frozen, span);
  if (view_.filter) {
    auto f = shiftFilter(*view_.filter, rows, span);
    next.filter = f ? std::make_shared<const sheet::Filter>(std::move(*f)) : nullptr;
  }
  // Compared by value, because the shifted lists are new objects even when no area moved. A shift
  // beyond everything in the view thus records nothing and leaves the version alone.
  if (next == view_) return;
  recordView();
  // Has to be worked out before next is moved into view_, after which the old merges are no longer
  // at hand. The respill then runs over the whole grid with the new merges in place.
  bool mergesMoved = !sameList(next.merges, view_.merges);
  view_ = std::move(next);
  ++version_;
  if (mergesMoved) respill({0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1});
}

Status Sheet::writeView(std::string& out, std::string_view indent) const {
  std::string json;
  if (view_.frozenRows > 0 || view_.frozenCols > 0) {
    qjson::Encoder e(json);
    e.BeginObject().OmitZero("rows", view_.frozenRows).OmitZero("cols", view_.frozenCols).EndObject();
    line(out, indent, "freeze", json);
  }
  if (view_.filter) {
    // The buffer is shared by all sections, so each one clears what the previous one left.
    json.clear();
    qjson::Encoder e(json);
    e.BeginObject().Key("range").String(view_.filter->Range.String());
    if (!view_.filter->Cols.empty()) {
      std::vector<std::pair<std::string, const Criteria*>> cols;
      for (const auto& [c, cr] : view_.filter->Cols) cols.emplace_back(formula::ColName(c), &cr);
      std::sort(cols.begin(), cols.end());  // byte order of the letters: AA before B
      e.Key("columns").BeginObject();
      for (const auto& [name, cr] : cols) {
        e.Key(name);
        encodeCriteria(e, *cr);
      }
      e.EndObject();
    }
    e.EndObject();
    QEL_TRY(e.Err());
    line(out, indent, "filter", json);
  }
  if (view_.protections) {
    json.clear();
    qjson::Encoder e(json);
    encodeProtections(e, *view_.protections);
    line(out, indent, "protected", json);
  }
  if (view_.merges) {
    json.clear();
    qjson::Encoder e(json);
    e.BeginArray();
    for (const Rect& r : *view_.merges) e.String(r.String());
    e.EndArray();
    line(out, indent, "merges", json);
  }
  return Ok();
}

namespace {

Result<std::int64_t> frozenMember(const qjson::Value& freeze, std::string_view key) {
  const qjson::Value* v = freeze.Find(key);
  if (!v || v->Kind == qjson::KindNull) return 0;
  auto n = v->AsNumber();
  if (!n) return FailWrap(std::move(n.error()), "freeze: ");
  // Negative counts become 0, and the cast below drops fractions, so 2.7 freezes 2 and 0.5 freezes
  // none.
  if (*n <= 0) return 0;
  // The limit is checked while the number is still a double, since casting one too large for the
  // integer type, such as 1e300, is undefined.
  return *n >= double(MaxFrozen) ? MaxFrozen : std::int64_t(*n);
}

Result<sheet::Filter> readFilter(const qjson::Value& v) {
  sheet::Filter f;
  const qjson::Value* range = v.Find("range");
  std::string text;
  if (range) {
    auto s = range->AsString();
    if (!s) return FailWrap(std::move(s.error()), "filter range: ");
    text = std::move(*s);
  }
  auto r = formula::ParseRange(text);
  if (!r) return Fail("invalid filter range {}", Quote(text));
  f.Range = *r;
  const qjson::Value* cols = v.Find("columns");
  if (!cols) return f;
  for (const qjson::Member& m : cols->Members) {
    auto col = formula::ParseCol(m.Key);
    if (!col) return Fail("invalid filter column {}", Quote(m.Key));
    Criteria cr;
    if (const qjson::Value* h = m.Value.Find("hidden")) {
      for (const qjson::Value& e : h->Elems) {
        auto s = e.AsString();
        if (!s) return FailWrap(std::move(s.error()), "filter column {}: ", Quote(m.Key));
        cr.Hidden.push_back(cleanShown(*s));
      }
    }
    std::string cond;
    if (const qjson::Value* c = m.Value.Find("condition")) {
      auto s = c->AsString();
      if (!s) return FailWrap(std::move(s.error()), "filter column {}: ", Quote(m.Key));
      cond = std::move(*s);
    }
    auto op = condNamed(cond);
    if (!op) return Fail("unknown filter condition {}", Quote(cond));
    cr.Cond.Op = *op;
    if (const qjson::Value* a = m.Value.Find("value")) {
      auto s = a->AsString();
      if (!s) return FailWrap(std::move(s.error()), "filter column {}: ", Quote(m.Key));
      cr.Cond.Arg = cleanShown(*s);
    }
    // Plain assignment, so if a column appears twice the later criteria replace the earlier ones.
    f.Cols[*col] = std::move(cr);
  }
  return f;
}

}  // namespace

// A null argument leaves that part of the view as it is. Sections are applied in turn and the
// first failure returns at once, with the earlier sections already in view_ and the version not
// yet raised here.
Status Sheet::readView(const qjson::Value* freeze, const qjson::Value* filter, const qjson::Value* protections,
                       const qjson::Value* merges, const qjson::Value* tables) {
  (void)tables;  // tables are read by their own subsystem; the file keeps their records until it arrives
  if (protections) {
    auto list = decodeProtections(*protections);
    if (!list) return std::unexpected(std::move(list.error()));
    view_.protections = listOf(std::move(*list));
  }
  if (merges) {
    // Ranges are collected first and loaded together, so one invalid entry means none of them is
    // loaded.
    std::vector<Rect> areas;
    areas.reserve(merges->Elems.size());
    for (const qjson::Value& m : merges->Elems) {
      auto s = m.AsString();
      if (!s) return FailWrap(std::move(s.error()), "merges: ");
      auto r = formula::ParseRange(*s);
      if (!r) return Fail("invalid merged range {}", Quote(*s));
      areas.push_back(*r);
    }
    (void)LoadMerges(areas);
  }
  if (freeze) {
    // Both counts are read before either is stored, so a bad cols value does not leave new rows
    // behind.
    auto rows = frozenMember(*freeze, "rows");
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto cols = frozenMember(*freeze, "cols");
    if (!cols) return std::unexpected(std::move(cols.error()));
    view_.frozenRows = *rows;
    view_.frozenCols = *cols;
  }
  if (filter) {
    auto f = readFilter(*filter);
    if (!f) return std::unexpected(std::move(f.error()));
    LoadFilter(*f);
  }
  ++version_;
  return Ok();
}

}  // namespace qel::sheet
