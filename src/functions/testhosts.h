#pragma once
// Test hosts of what streamed evaluation and the judgement functions need of their Books:
//
//   PagedBook   the large-source engine's book over page snapshots of linked sources: sheets looked up in lower
//               case, Bounds clipped to a source's extent, sorted numbers for the order statistics, no judgement
//               answers, nothing paged, no ready aggregates, no streams.
//   LinkedBook  the workbook's reader with linked sources: ordinary sheets from a TestBook, the sheets of a
//               PagedBook paged, calls over them handed to Stream and answered later by Answer (EvalStream on
//               the paged book, as the engine's job would), and judgement calls asked of a RemoteSource.
//   FakeAnswers a RemoteSource with answers set by the test and the calls it was asked for.

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "functions/eval.h"
#include "functions/remote.h"
#include "functions/sorter.h"
#include "functions/testbook.h"

namespace qel::functions::testing {

class PagedBook final : public Book, public Sorter {
 public:
  // A source of rows × cols cells from A1.
  void AddSource(std::string_view name, std::int64_t rows, std::int64_t cols);
  // Sets one cell of a source (inside its extent).
  void Set(std::string_view source, Addr a, Value v);
  // Stored cells handed out by Scan, over all threads.
  std::atomic<std::int64_t> scanned{0};

  std::pair<RemoteAnswer, Value> Ask(const RemoteCall& call) override;
  Used Bounds(std::string_view sheet, const Rect& r) override;
  Value Cell(std::string_view sheet, Addr a) override;
  std::optional<Value> Fold(std::string_view sheet, const Rect& r, Agg& agg) override;
  bool Paged(std::string_view sheet) override;
  bool RangeAgg(std::string_view sheet, const Rect& r, Agg& agg, std::optional<Value>& err) override;
  std::int64_t Scan(std::string_view sheet, const Rect& r, Addr start, std::span<Addr> addrs,
                    std::span<Value> vals) override;
  std::pair<Value, ArrayRef> Stream(const StreamCall& call) override;
  std::pair<std::unique_ptr<Sorted>, std::optional<Value>> SortedNums(std::string_view sheet, const Rect& r) override;

  bool Has(std::string_view sheet) const { return find(sheet) != nullptr; }

 private:
  struct source {
    std::int64_t rows = 0, cols = 0;
    std::map<std::pair<std::int64_t, std::int64_t>, Value> cells;  // (row, column)
  };
  const source* find(std::string_view sheet) const;
  // r clipped to the source's extent, or nothing.
  static std::optional<Rect> clip(const source& s, const Rect& r);
  std::map<std::string, source, std::less<>> sources_;
};

class LinkedBook final : public Book {
 public:
  LinkedBook(TestBook& base, PagedBook& paged) : base_(base), paged_(paged), reader_(*this, depth_) {}

  // The answer source of judgement calls (null: none installed).
  RemoteSource* remote = nullptr;
  // Calls handed over since the last Answer, one per key.
  std::vector<StreamCall> pending;
  // The message of the last answer of each key, when it was refused.
  std::map<std::string, std::string> messages;

  // Evaluates a formula at a cell of the base book's first sheet, arrays wanted.
  Value Eval(std::string_view formula, std::string_view at = "Z100");
  ArrayRef Spilled() const { return reader_.Spilled(); }
  // Answers every pending call with EvalStream against the paged book and the budget; the number answered.
  std::size_t Answer(std::int64_t budget);

  std::pair<RemoteAnswer, Value> Ask(const RemoteCall& call) override;
  Used Bounds(std::string_view sheet, const Rect& r) override;
  Value Cell(std::string_view sheet, Addr a) override;
  std::optional<Value> Fold(std::string_view sheet, const Rect& r, Agg& agg) override;
  bool Paged(std::string_view sheet) override;
  bool RangeAgg(std::string_view sheet, const Rect& r, Agg& agg, std::optional<Value>& err) override;
  std::int64_t Scan(std::string_view sheet, const Rect& r, Addr start, std::span<Addr> addrs,
                    std::span<Value> vals) override;
  std::pair<Value, ArrayRef> Stream(const StreamCall& call) override;

 private:
  Book& of(std::string_view sheet);
  TestBook& base_;
  PagedBook& paged_;
  std::int64_t depth_ = 0;
  Reader reader_;
  std::map<std::string, std::pair<Value, ArrayRef>> answers_;
};

class FakeAnswers final : public RemoteSource {
 public:
  std::map<std::string, RemoteAnswer> answers;  // by Key
  std::vector<RemoteCall> asked;                // calls looked up without an answer, once per key

  std::optional<RemoteAnswer> Lookup(const RemoteCall& call) override;
};

}  // namespace qel::functions::testing
