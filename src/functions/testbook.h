#pragma once
// An in-memory Book for tests and benchmarks of the function families: sheets of constants and formulas, formula
// cells computed on demand once per pass, the host's depth limit, and counters of every Book call so that tests
// can assert what an evaluation read (a whole column must cost only its stored cells).
//
//   TestBook b;
//   b.Set("A1", 5);  b.Set("A2", "=A1*2");  b.Set("Data!B3", "x");
//   Value v = b.Eval("=SUM(A:A)");           // at A1 of the first sheet, arrays wanted
//   b.Count.cells;                           // stored cells Scan handed out

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "formula/formula.h"
#include "functions/eval.h"
#include "functions/rangeindex.h"

namespace qel::functions::testing {

class TestBook final : public Book {
 public:
  // What the Book was asked since the last Reset of Count.
  struct Counters {
    std::int64_t cell = 0;    // Cell calls
    std::int64_t scan = 0;    // Scan calls
    std::int64_t cells = 0;   // entries Scan wrote
    std::int64_t bounds = 0;  // Bounds calls
    std::int64_t fold = 0;    // Fold calls
    std::int64_t folded = 0;  // cells Fold added
    std::int64_t computed = 0;  // formula cells computed
  } Count;
  // Answers RangeAgg from a fold of its own when set (so callers see a ready aggregate).
  bool rangeAggs = false;
  // The host's depth limit.
  std::int64_t limit = MaxDepth;
  // Runs formulas (evaluated ones and those of cells) as compiled code where they compile and the code answers, as
  // the recalculation engine does, and through the evaluator otherwise.
  bool compiled = false;
  // Called before each Scan with the requested batch size (for tests of batching).
  std::function<void(std::size_t)> onScan;
  // Keeps range indexes of lines of any size when set, one store per sheet holding at most indexBudget bytes,
  // forgotten by every write and pass.
  bool indexes = false;
  std::size_t indexBudget = MaxIndexBytes;

  // The first sheet is "Sheet1"; more come with Set on "Name!A1".
  TestBook();

  // Sets a cell by reference text ("B2" or "Data!B2"): a number, a text, a Value, or a formula text starting "=".
  void Set(std::string_view ref, double n);
  void Set(std::string_view ref, std::string_view text);
  void Set(std::string_view ref, const char* text) { Set(ref, std::string_view(text)); }
  void SetValue(std::string_view ref, Value v);
  void SetAt(std::string_view sheet, Addr a, Value v);
  void Clear(std::string_view ref);

  // Parses and evaluates a formula at a cell of the first sheet, as the recalculation engine would: a new pass
  // (formula cells recomputed, range cache forgotten), arrays wanted unless told otherwise; an abandoned
  // evaluation gives "#ABANDONED" after the Reader is reset. A parse failure gives "#PARSE!".
  Value Eval(std::string_view formula, std::string_view at = "A1", bool wantArr = true);
  // The value a cell shows after the last pass (computing it when needed).
  Value Get(std::string_view ref);
  // The array the last Eval spilled, or null.
  ArrayRef Spilled() const { return reader_->Spilled(); }
  Reader& reader() { return *reader_; }
  std::int64_t& depth() { return depth_; }
  // Starts a new pass: formula results are forgotten.
  void NewPass();

  // --- Book ---
  std::pair<RemoteAnswer, Value> Ask(const RemoteCall& call) override;
  Used Bounds(std::string_view sheet, const Rect& r) override;
  Value Cell(std::string_view sheet, Addr a) override;
  std::optional<Value> Fold(std::string_view sheet, const Rect& r, Agg& agg) override;
  bool Paged(std::string_view sheet) override;
  bool RangeAgg(std::string_view sheet, const Rect& r, Agg& agg, std::optional<Value>& err) override;
  std::int64_t Scan(std::string_view sheet, const Rect& r, Addr start, std::span<Addr> addrs,
                    std::span<Value> vals) override;
  std::pair<Value, ArrayRef> Stream(const StreamCall& call) override;
  RangeIndexes* Indexes(std::string_view sheet) override;
  void Poll() override {
    if (onPoll) onPoll();
  }
  // Called at every Poll (the host's chance to stop a long evaluation).
  std::function<void()> onPoll;

 private:
  struct entry {
    Value v;        // the constant, or the formula's last value
    Node formula;   // set for formula cells
    bool done = false;
  };
  // Cells keyed by (row, column) so that iteration is in row order.
  using sheetCells = std::map<std::pair<std::int64_t, std::int64_t>, entry>;
  sheetCells* sheet(std::string_view name);
  std::pair<sheetCells*, Addr> locate(std::string_view ref, bool make);
  Value compute(sheetCells* s, entry& e, Addr a);

  std::map<std::string, sheetCells, std::less<>> sheets_;  // by lower-case name
  std::string first_ = "sheet1";
  std::int64_t depth_ = 0;
  std::unique_ptr<Reader> reader_;
  sheetCells* evalSheet_ = nullptr;  // the sheet of the formula being computed
  std::map<const sheetCells*, RangeIndexes> indexes_;
};

// A value as the test tables write it: a number's General text, "TRUE"/"FALSE", an error's text, "'x" for the
// text x, "" for empty.
std::string Show(const Value& v);
// The array the last evaluation spilled, as "a,b;c,d" of shown entries, or "" when nothing spilled.
std::string SpillText(const TestBook& b);

// The used rectangle of r in cells keyed by (row, column), as Book::Bounds reports it for an existing sheet.
template <class Cells>
Book::Used UsedIn(const Cells& cells, const Rect& r) {
  Book::Used u;
  u.ok = true;
  for (auto it = cells.lower_bound({r.From.Row, 0}); it != cells.end() && it->first.first <= r.To.Row; ++it) {
    auto [row, col] = it->first;
    if (col < r.From.Col || col > r.To.Col) continue;
    if (!u.any) {
      u.used = Rect{Addr{col, row}, Addr{col, row}};
      u.any = true;
    }
    u.used.From.Col = std::min(u.used.From.Col, col);
    u.used.To.Col = std::max(u.used.To.Col, col);
    u.used.To.Row = row;
  }
  return u;
}

}  // namespace qel::functions::testing
