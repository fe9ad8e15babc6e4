// The in-memory Book of tests and benchmarks.

#include "functions/testbook.h"

#include "base/unicode.h"
#include "functions/registry.h"

namespace qel::functions::testing {

// The first sheet is created at once, so reading a cell of a fresh book gives an empty value
// instead of #REF!.
TestBook::TestBook() : reader_(NewReader(*this, depth_)) { sheets_[first_]; }

// An empty name means the sheet of the formula being computed, or the first sheet when none is.
// Other names are looked up in lower case, and an unknown one gives null.
TestBook::sheetCells* TestBook::sheet(std::string_view name) {
  if (name.empty()) return evalSheet_ ? evalSheet_ : &sheets_[first_];
  auto it = sheets_.find(unicode::AsciiLower(name));
  return it == sheets_.end() ? nullptr : &it->second;
}

// Splits "Data!B2" into sheet "data" and cell B2. A reference without a sheet means the first
// sheet, whatever is being computed. With make a missing sheet is created, but only once the
// address has parsed; a bad address gives a null sheet.
std::pair<TestBook::sheetCells*, Addr> TestBook::locate(std::string_view ref, bool make) {
  std::string name = first_;
  if (auto bang = ref.find('!'); bang != std::string_view::npos) {
    name = unicode::AsciiLower(ref.substr(0, bang));
    ref = ref.substr(bang + 1);
  }
  auto a = formula::ParseAddr(ref);
  if (!a) return {nullptr, Addr{}};
  if (make) return {&sheets_[name], *a};
  auto it = sheets_.find(name);
  return {it == sheets_.end() ? nullptr : &it->second, *a};
}

// Stored as done and without a formula, so NewPass never resets it. Formula cells already computed
// keep their old result until the next NewPass. The indexes are dropped because they may describe
// the former contents.
void TestBook::SetValue(std::string_view ref, Value v) {
  indexes_.clear();
  auto [s, a] = locate(ref, true);
  if (!s) return;
  (*s)[{a.Row, a.Col}] = entry{std::move(v), Node{}, true};
}

void TestBook::SetAt(std::string_view name, Addr a, Value v) {
  indexes_.clear();
  auto& s = sheets_[name.empty() ? first_ : unicode::AsciiLower(name)];
  s[{a.Row, a.Col}] = entry{std::move(v), Node{}, true};
}

void TestBook::Set(std::string_view ref, double n) { SetValue(ref, Value{value::KindNumber, n, {}}); }

void TestBook::Set(std::string_view ref, std::string_view text) {
  if (text.starts_with("=")) {
    indexes_.clear();
    auto [s, a] = locate(ref, true);
    if (!s) return;
    // A formula is stored uncomputed and evaluated when first read. One that does not parse
    // becomes a finished #PARSE! value. Text without "=" stays text, even "12".
    auto tree = formula::Parse(text, FuncLookup());
    entry e;
    if (tree) {
      e.formula = *tree;
    } else {
      e.v = Value{value::KindError, 0, "#PARSE!"};
      e.done = true;
    }
    (*s)[{a.Row, a.Col}] = std::move(e);
    return;
  }
  SetValue(ref, str(std::string(text)));
}

void TestBook::Clear(std::string_view ref) {
  indexes_.clear();
  auto [s, a] = locate(ref, false);
  if (s) s->erase({a.Row, a.Col});
}

RangeIndexes* TestBook::Indexes(std::string_view name) {
  const sheetCells* s = indexes ? sheet(name) : nullptr;
  if (!s) return nullptr;
  // One set of indexes per sheet, made on first request and then reused. Every change of a cell
  // and every NewPass clears the map, which ends the life of the returned pointer.
  return &indexes_.try_emplace(s, indexBudget, 0).first->second;
}

void TestBook::NewPass() {
  indexes_.clear();
  for (auto& [name, s] : sheets_) {
    for (auto& [k, e] : s) {
      // Only formulas are reset; a plain value has nothing to be recomputed from.
      if (e.formula) e.done = false;
    }
  }
  reader_->Forget();
}

// Computes a formula cell at most once per pass. done is set only after evaluation, so a formula
// that reaches itself finds it still false, and here only the depth limit ends the recursion.
Value TestBook::compute(sheetCells* s, entry& e, Addr a) {
  if (e.done) return e.v;
  if (depth_ >= limit) throw DepthUnwind{};
  ++depth_;
  ++Count.computed;
  sheetCells* saved = evalSheet_;
  // References without a sheet name must resolve to this cell's sheet; the former one is kept
  // because computations nest.
  evalSheet_ = s;
  std::optional<double> quick;
  if (compiled) {
    if (auto code = formula::Compile(e.formula, a)) quick = RunCode(*code, a, *this, reader_.get());
  }
  // Compiled code yields numbers only. When the formula does not compile, or its code gives no
  // result, the evaluator computes it.
  Value v = quick ? Value{value::KindNumber, *quick, {}} : evalTop(e.formula, *reader_, a, true);
  evalSheet_ = saved;
  --depth_;
  e.v = v;
  e.done = true;
  return v;
}

Value TestBook::Eval(std::string_view text, std::string_view at, bool wantArr) {
  NewPass();
  auto tree = formula::Parse(text, FuncLookup());
  if (!tree) return Value{value::KindError, 0, "#PARSE!"};
  auto a = formula::ParseAddr(at).value_or(Addr{});
  try {
    if (compiled) {
      if (auto code = formula::Compile(*tree, a)) {
        if (auto quick = RunCode(*code, a, *this, reader_.get())) {
          // Nothing spills from code: the reader forgets the last result it kept.
          reader_->Reset();
          reader_->Forget();
          return Value{value::KindNumber, *quick, {}};
        }
      }
    }
    Value v = evalTop(*tree, *reader_, a, wantArr);
    reader_->Forget();
    return v;
  } catch (const DepthUnwind&) {
    // The unwinding skipped the decrements in the compute calls it passed through, so the depth
    // starts again from zero.
    depth_ = 0;
    reader_->Reset();
    return Value{value::KindError, 0, "#ABANDONED"};
  }
}

Value TestBook::Get(std::string_view ref) {
  auto [s, a] = locate(ref, false);
  if (!s) return ErrRef;
  auto it = s->find({a.Row, a.Col});
  if (it == s->end()) return Value{};
  return compute(s, it->second, a);
}

// --- Book ------------------------------------------------------------------------------------------------------

std::pair<RemoteAnswer, Value> TestBook::Ask(const RemoteCall&) { return {RemoteAnswer{}, value::ErrNA}; }

Book::Used TestBook::Bounds(std::string_view name, const Rect& r) {
  ++Count.bounds;
  sheetCells* s = sheet(name);
  if (!s) return Used{};
  return UsedIn(*s, r);
}

Value TestBook::Cell(std::string_view name, Addr a) {
  ++Count.cell;
  sheetCells* s = sheet(name);
  if (!s) return ErrRef;
  auto it = s->find({a.Row, a.Col});
  if (it == s->end()) return Value{};
  return compute(s, it->second, a);
}

std::optional<Value> TestBook::Fold(std::string_view name, const Rect& r, Agg& agg) {
  ++Count.fold;
  sheetCells* s = sheet(name);
  if (!s) return ErrRef;
  // Cells are ordered by row, then column, so the walk also meets cells beside the range: for
  // B2:C3 it passes D2 and A3 and skips them. Cells never stored are not visited, and the first
  // error the aggregate reports ends the walk.
  for (auto it = s->lower_bound({r.From.Row, r.From.Col}); it != s->end() && it->first.first <= r.To.Row; ++it) {
    auto [row, col] = it->first;
    if (col < r.From.Col || col > r.To.Col) continue;
    ++Count.folded;
    Value v = compute(s, it->second, Addr{col, row});
    if (auto e = agg.Add(v, false)) return e;
  }
  return std::nullopt;
}

// No sheet here is paged, so Stream below has just a fixed #VALUE! to give.
bool TestBook::Paged(std::string_view) { return false; }

bool TestBook::RangeAgg(std::string_view name, const Rect& r, Agg& agg, std::optional<Value>& err) {
  // Ranges of up to 15 rows are declined and left to the caller; 16 rows are taken. True means the
  // range was handled, even when err holds an error, and agg is then replaced, not added to.
  if (!rangeAggs || r.To.Row - r.From.Row + 1 <= 15) return false;
  Agg a;
  err = Fold(name, r, a);
  agg = a;
  return true;
}

// Fills at most addrs.size() entries in row order from start on, and gives their number, or -1 for
// an unknown sheet. A caller continues by passing a start after the last address it received.
std::int64_t TestBook::Scan(std::string_view name, const Rect& r, Addr start, std::span<Addr> addrs,
                            std::span<Value> vals) {
  ++Count.scan;
  if (onScan) onScan(addrs.size());
  sheetCells* s = sheet(name);
  if (!s) return -1;
  std::size_t n = 0;
  for (auto it = s->lower_bound({start.Row, start.Col}); it != s->end() && n < addrs.size(); ++it) {
    auto [row, col] = it->first;
    if (row > r.To.Row) break;
    if (col < r.From.Col || col > r.To.Col) continue;
    if (row == start.Row && col < start.Col) continue;
    addrs[n] = Addr{col, row};
    // With no room for values only addresses are listed and no formula is computed. Otherwise the
    // scan ends after the first error, which is itself included in the count.
    if (!vals.empty()) {
      vals[n] = compute(s, it->second, Addr{col, row});
      ++n;
      if (vals[n - 1].Kind == value::KindError) break;
      continue;
    }
    ++n;
  }
  Count.cells += static_cast<std::int64_t>(n);
  return static_cast<std::int64_t>(n);
}

std::pair<Value, ArrayRef> TestBook::Stream(const StreamCall&) { return {value::ErrValue, nullptr}; }

std::string Show(const Value& v) {
  switch (v.Kind) {
    case value::KindText:
      // The apostrophe tells text from numbers: the text 3 shows as '3, and the empty text as a
      // lone apostrophe, unlike an empty cell.
      return "'" + v.Str;
    case value::KindEmpty:
      return "";
    default:
      return v.String();
  }
}

// Columns are joined by commas and rows by semicolons, so a 2 × 2 array reads "1,2;3,4". With
// nothing spilled the text is empty.
std::string SpillText(const TestBook& b) {
  ArrayRef a = b.Spilled();
  if (!a) return "";
  std::string out;
  for (std::int64_t i = 0; i < a->Rows; ++i) {
    if (i) out += ";";
    for (std::int64_t j = 0; j < a->Cols; ++j) {
      if (j) out += ",";
      out += Show(a->At(i, j));
    }
  }
  return out;
}

}  // namespace qel::functions::testing
