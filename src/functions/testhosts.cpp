// The paged and linked test hosts of streamed evaluation and the judgement functions.

#include "functions/testhosts.h"

#include <algorithm>

#include "base/unicode.h"
#include "functions/registry.h"
#include "functions/stream.h"

namespace qel::functions::testing {

// --- PagedBook ----------------------------------------------------------------------------------------------------

void PagedBook::AddSource(std::string_view name, std::int64_t rows, std::int64_t cols) {
  // The name is folded to ASCII lower case, as in Set and find. Adding a known source again
  // changes only its extent and keeps its cells.
  source& s = sources_[unicode::AsciiLower(name)];
  s.rows = rows;
  s.cols = cols;
}

void PagedBook::Set(std::string_view name, Addr a, Value v) {
  // No check against the extent is made here. Cells are keyed (Row, Col), the reverse of Addr's
  // order, because Fold and Scan rely on the map iterating row by row.
  sources_[unicode::AsciiLower(name)].cells[{a.Row, a.Col}] = std::move(v);
}

// Null means an unknown sheet. Each caller answers that in its own way: ErrRef, -1 from Scan, or a
// Used without ok.
const PagedBook::source* PagedBook::find(std::string_view sheet) const {
  auto it = sources_.find(unicode::AsciiLower(sheet));
  return it == sources_.end() ? nullptr : &it->second;
}

std::optional<Rect> PagedBook::clip(const source& s, const Rect& r) {
  // Only the far corner is cut; r.From stays as asked. In a source of 10 rows and 3 columns, a
  // request for all of column B ends at row index 9, while one starting at column index 5 has 5 >
  // 2 and gives nothing.
  Rect c{r.From, Addr{std::min(r.To.Col, s.cols - 1), std::min(r.To.Row, s.rows - 1)}};
  if (c.From.Col > c.To.Col || c.From.Row > c.To.Row) return std::nullopt;
  return c;
}

std::pair<RemoteAnswer, Value> PagedBook::Ask(const RemoteCall&) { return {RemoteAnswer{}, value::ErrNA}; }

Book::Used PagedBook::Bounds(std::string_view sheet, const Rect& r) {
  const source* s = find(sheet);
  if (!s) return Used{};
  auto c = clip(*s, r);
  // With ok set and nothing else, the caller can tell a known sheet with no cells in r from an
  // unknown sheet.
  if (!c) return Used{.ok = true};
  return UsedIn(s->cells, *c);
}

Value PagedBook::Cell(std::string_view sheet, Addr a) {
  const source* s = find(sheet);
  if (!s) return ErrRef;
  auto it = s->cells.find({a.Row, a.Col});
  // The extent is not consulted, so a position with no stored cell reads as empty even outside it.
  return it == s->cells.end() ? Value{} : it->second;
}

std::optional<Value> PagedBook::Fold(std::string_view sheet, const Rect& r, Agg& agg) {
  const source* s = find(sheet);
  if (!s) return ErrRef;
  auto c = clip(*s, r);
  if (!c) return std::nullopt;
  // The map is ordered by row first, so the walk starts at the first row of the range and stops
  // after the last, while columns have to be filtered cell by cell.
  for (auto it = s->cells.lower_bound({c->From.Row, 0}); it != s->cells.end() && it->first.first <= c->To.Row; ++it) {
    if (it->first.second < c->From.Col || it->first.second > c->To.Col) continue;
    // A value returned by Add ends the fold at once and becomes its result; later cells are not
    // added.
    if (auto e = agg.Add(it->second, false)) return e;
  }
  return std::nullopt;
}

bool PagedBook::Paged(std::string_view) { return false; }

bool PagedBook::RangeAgg(std::string_view, const Rect&, Agg&, std::optional<Value>&) { return false; }

// Writes stored cells in row order, at most addrs.size() of them, and returns how many. Zero means
// nothing is left at or after start, and -1 an unknown sheet. An empty vals asks for addresses
// only. Rows are bounded below by start alone, so start must not lie above the first row of r.
std::int64_t PagedBook::Scan(std::string_view sheet, const Rect& r, Addr start, std::span<Addr> addrs,
                             std::span<Value> vals) {
  const source* s = find(sheet);
  if (!s) return -1;
  auto c = clip(*s, r);
  if (!c) return 0;
  std::size_t n = 0;
  for (auto it = s->cells.lower_bound({start.Row, start.Col}); it != s->cells.end() && n < addrs.size(); ++it) {
    auto [row, col] = it->first;
    if (row > c->To.Row) break;
    if (col < c->From.Col || col > c->To.Col || (row == start.Row && col < start.Col)) continue;
    addrs[n] = Addr{col, row};
    if (!vals.empty()) vals[n] = it->second;
    ++n;
    // An error is handed out as the last entry of its batch, so the reader gets everything before
    // it and nothing after. Without vals, errors do not cut the batch.
    if (!vals.empty() && isErr(it->second)) break;
  }
  scanned += static_cast<std::int64_t>(n);
  return static_cast<std::int64_t>(n);
}

std::pair<Value, ArrayRef> PagedBook::Stream(const StreamCall&) { return {value::ErrValue, nullptr}; }

namespace {

// Owns the sorted numbers and hands them out from the front. Nothing is held open, so Close and
// Err have nothing to report, and Len stays the full count however far Next has gone.
class vectorSorted final : public Sorted {
 public:
  explicit vectorSorted(std::vector<PosNum> v) : v_(std::move(v)) {}
  Status Close() override { return {}; }
  Status Err() override { return {}; }
  std::int64_t Len() override { return static_cast<std::int64_t>(v_.size()); }
  std::optional<PosNum> Next() override {
    if (i_ >= v_.size()) return std::nullopt;
    return v_[i_++];
  }

 private:
  std::vector<PosNum> v_;
  std::size_t i_ = 0;
};

}  // namespace

std::pair<std::unique_ptr<Sorted>, std::optional<Value>> PagedBook::SortedNums(std::string_view sheet, const Rect& r) {
  const source* s = find(sheet);
  if (!s) return {nullptr, ErrRef};
  std::vector<PosNum> out;
  // A range wholly outside the extent gives an empty sequence, not an error.
  if (auto c = clip(*s, r)) {
    // Positions count along the rows of r as requested, not as clipped, so they do not shift when
    // the source is narrower than r. For B2:D4 the width is 3, and C3 gets (2 - 1) * 3 + (2 - 1) =
    // 4.
    std::int64_t w = r.To.Col - r.From.Col + 1;
    for (const auto& [k, v] : s->cells) {
      auto [row, col] = k;
      if (row < c->From.Row || row > c->To.Row || col < c->From.Col || col > c->To.Col) continue;
      // The first error in row order replaces the whole result; other values that are not numbers
      // are skipped.
      if (isErr(v)) return {nullptr, v};
      if (v.Kind == value::KindNumber) out.push_back(PosNum{v.Num, (row - r.From.Row) * w + (col - r.From.Col)});
    }
  }
  // std::sort is not stable, so equal numbers are ordered by position to keep the result
  // deterministic.
  std::sort(out.begin(), out.end(),
            [](const PosNum& a, const PosNum& b) { return a.v < b.v || (a.v == b.v && a.pos < b.pos); });
  return {std::make_unique<vectorSorted>(std::move(out)), std::nullopt};
}

// --- LinkedBook ---------------------------------------------------------------------------------------------------

Book& LinkedBook::of(std::string_view sheet) {
  if (Paged(sheet)) return paged_;
  return base_;
}

Value LinkedBook::Eval(std::string_view text, std::string_view at) {
  // Results of the last pass go, but answers_ stays. That makes the round trip work: one Eval
  // queues a call and sees Loading, Answer fills answers_, and the next Eval of the same formula
  // finds the result.
  base_.NewPass();
  reader_.Forget();
  auto tree = formula::Parse(text, FuncLookup());
  if (!tree) return Value{value::KindError, 0, "#PARSE!"};
  return evalTop(*tree, reader_, formula::ParseAddr(at).value_or(Addr{}), true);
}

std::size_t LinkedBook::Answer(std::int64_t budget) {
  std::vector<StreamCall> calls = std::move(pending);
  pending.clear();
  for (const StreamCall& c : calls) {
    StreamResult res = EvalStream(c.Fn, c.Dec, c.Args, paged_, budget, c.Lift);
    // Stream looks answers up by this same key, so a later answer to an equal call replaces the
    // earlier one.
    std::string key = Key(c);
    answers_[key] = {res.value, res.array};
    messages[key] = res.message;
  }
  return calls.size();
}

std::pair<RemoteAnswer, Value> LinkedBook::Ask(const RemoteCall& call) {
  // Without a source the answer is a final ErrNA; with one that has no answer yet it is Loading.
  // Only a found answer comes back with an empty Value.
  if (!remote) return {RemoteAnswer{}, value::ErrNA};
  if (auto a = remote->Lookup(call)) return {*a, Value{}};
  return {RemoteAnswer{}, Loading};
}

Book::Used LinkedBook::Bounds(std::string_view sheet, const Rect& r) { return of(sheet).Bounds(sheet, r); }
Value LinkedBook::Cell(std::string_view sheet, Addr a) { return of(sheet).Cell(sheet, a); }
std::optional<Value> LinkedBook::Fold(std::string_view sheet, const Rect& r, Agg& agg) {
  return of(sheet).Fold(sheet, r, agg);
}
bool LinkedBook::Paged(std::string_view sheet) { return !sheet.empty() && paged_.Has(sheet); }
bool LinkedBook::RangeAgg(std::string_view sheet, const Rect& r, Agg& agg, std::optional<Value>& err) {
  if (Paged(sheet)) return false;
  return base_.RangeAgg(sheet, r, agg, err);
}
std::int64_t LinkedBook::Scan(std::string_view sheet, const Rect& r, Addr start, std::span<Addr> addrs,
                              std::span<Value> vals) {
  return of(sheet).Scan(sheet, r, start, addrs, vals);
}

std::pair<Value, ArrayRef> LinkedBook::Stream(const StreamCall& call) {
  for (const StreamArg& a : call.Args) {
    // Every argument that names a sheet must name a paged one; arguments without a sheet pass.
    if (!a.Sheet.empty() && !Paged(a.Sheet)) return {ErrRef, nullptr};
  }
  std::string key = Key(call);
  if (auto it = answers_.find(key); it != answers_.end()) return it->second;
  // Calls are compared by key, so evaluating a formula repeatedly before Answer leaves a single
  // pending entry.
  bool queued = std::any_of(pending.begin(), pending.end(), [&](const StreamCall& c) { return Key(c) == key; });
  if (!queued) pending.push_back(call);
  return {Loading, nullptr};
}

// --- FakeAnswers --------------------------------------------------------------------------------------------------

std::optional<RemoteAnswer> FakeAnswers::Lookup(const RemoteCall& call) {
  // A call with an answer is not recorded in asked. The empty result for an unanswered one is what
  // LinkedBook::Ask turns into Loading.
  std::string key = Key(call);
  if (auto it = answers.find(key); it != answers.end()) return it->second;
  bool queued = std::any_of(asked.begin(), asked.end(), [&](const RemoteCall& c) { return Key(c) == key; });
  if (!queued) asked.push_back(call);
  return std::nullopt;
}

}  // namespace qel::functions::testing
