#pragma once
// The parts of the rules package its files share: the sheet part that holds a rule state, the looks cache that
// lives in it, and the parsed tests and statistics the cache memoises.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formula/formula.h"
#include "sheet/features.h"
#include "sheet/rules/rules.h"
#include "sheet/undopart.h"
#include "value/format.h"

namespace qel::functions {
class Reader;
}
namespace qel::sheet {
class SheetReader;
}

namespace qel::sheet::rules {

inline constexpr std::string_view kPartKey = "rules";

// --- Statistics over a format's ranges ---------------------------------------------------------------------------

struct scaleStats {
  bool ok = false;
  std::vector<double> at;
  std::vector<Color> colors;
  // (from, to, placed, position) of a value.
  struct placed {
    Color from = Color::None, to = Color::None;
    bool ok = false;
    double pos = 0;
  };
  placed place(const value::Value& v) const;
};

struct barStats {
  bool ok = false;
  std::vector<double> at;
};

struct rankStats {
  // The key duplicate and unique tests count values by.
  struct key {
    value::Kind kind = value::KindEmpty;
    std::uint64_t bits = 0;  // a number's bits, a boolean's 0 or 1
    std::string text;        // a text lower-cased
    bool operator==(const key&) const = default;
  };
  struct keyHash {
    std::size_t operator()(const key& k) const;
  };
  static std::optional<key> keyOf(const value::Value& v);

  double cut = 0;
  bool ok = false;
  std::unordered_map<key, std::int64_t, keyHash> count;
  bool match(RuleOp op, const value::Value& v) const;
};

// The numbers of some ranges: their smallest, largest and every one of them, in no particular order.
struct numbers {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  std::vector<double> list;
};

// The k-th smallest (0-based) by selection; reorders the numbers.
double nth(std::vector<double>& nums, std::size_t k);
// The p-th (0..1) percentile by linear interpolation between neighbouring order statistics.
double percentile(std::vector<double>& nums, double p);
// (ok, cut) of a rank or average condition over the numbers.
std::pair<bool, double> rankCut(RuleOp op, std::string_view arg, std::vector<double>& nums);
// The threshold of a point over the numbers with their smallest and largest.
double pointAt(const ScalePoint& p, std::vector<double>& nums, double lo, double hi);

// --- Parsed tests ------------------------------------------------------------------------------------------------

class looksCache;

// The parsed condition of a style test, or of a validation's comparison.
struct ruleTest {
  RuleOp op = OpNone;
  Addr from;                          // the anchor: formula arguments are written for this cell
  std::array<formula::Node, 2> args;  // the formula arguments
  std::array<double, 2> nums{};
  std::array<bool, 2> isNum{};
  CondTest shared;  // the filter's own test, for the text and comparison conditions with a plain argument

  void parse(RuleOp o, const std::array<std::string, 2>& texts);
  value::Value arg(int i, looksCache& c, const Sheet& s, Addr at) const;
  bool match(looksCache& c, const Sheet& s, Addr at, const value::Value& v) const;
};

// The filter condition a rule condition is tested with, for the 13 the autofilter knows.
std::optional<CondOp> condOpOf(RuleOp op);

// --- The looks cache ---------------------------------------------------------------------------------------------

// Everything the looks of a sheet need across many cells, built at one workbook generation and sheet version and
// thrown away when either moves.
class looksCache {
 public:
  looksCache();
  ~looksCache();

  // Empties the cache when it was built for another workbook, generation or version of the sheet.
  void fresh(const Sheet& s);
  // Frees everything the cache holds (its part is leaving the sheet for an undo step).
  void drop();
  Look look(const Sheet& s, Addr a);
  Look cached(const Sheet& s, Addr a);

  const ruleTest& test(const Sheet& s, std::size_t i);
  const scaleStats& scale(const Sheet& s, std::size_t i);
  const barStats& bar(const Sheet& s, std::size_t i);
  const rankStats& rank(const Sheet& s, std::size_t i);
  // A range rule's items, lower-cased, and why there are none (SourceItems).
  struct listItems {
    std::unordered_set<std::string> items;
    std::string failed;
    bool waiting = false;
  };
  const listItems& list(const Sheet& s, std::size_t j);

  // The validation j's verdict on the value shown in the format at the cell.
  bool check(const Sheet& s, std::size_t j, Addr a, const value::Value& v, const value::Format& f);
  bool bounds(const Sheet& s, Addr a, double x, const Validation& v);

  // The tree evaluated as if it stood in the cell, reading stored values.
  value::Value eval(const Sheet& s, const formula::Node& tree, Addr a);
  // The tree written for `from`, evaluated at `at` with its relative references moved.
  value::Value evalFrom(const Sheet& s, const formula::Node& tree, Addr from, Addr at);
  // The same over a book in which the one cell reads as the value (entry checks).
  value::Value evalWith(const Sheet& s, const formula::Node& tree, Addr from, Addr at, const value::Value& entry);

 private:
  bool apply(const Sheet& s, std::size_t i, Addr a, const value::Value& v, const CondFormat& f, Look& out);
  sheet::SheetReader& reader(const Sheet& s);
  value::Value run(const Sheet& s, formula::Node tree, Addr at, functions::Reader& lib);
  numbers& numbersFor(const Sheet& s, const CondFormat& f);

  const Workbook* wb_ = nullptr;
  const Sheet* sheet_ = nullptr;
  std::uint64_t gen_ = 0;
  std::uint64_t version_ = 0;
  bool valid_ = false;
  std::unordered_map<Addr, Look> cells_;
  std::unordered_map<std::size_t, ruleTest> tests_;
  std::unordered_map<std::size_t, scaleStats> scales_;
  std::unordered_map<std::size_t, barStats> bars_;
  std::unordered_map<std::size_t, rankStats> ranks_;
  std::unordered_map<std::size_t, listItems> lists_;
  std::unordered_map<std::string, numbers> numbers_;  // by ranges text
  std::unique_ptr<sheet::SheetReader> rd_;
};

// The cell map is emptied whole when it holds this many looks.
inline constexpr std::size_t kMaxLooks = 65536;

// --- The sheet's part --------------------------------------------------------------------------------------------

// A rule state as the sheet keeps it. The state never changes once installed; the cache beside it does, and dies
// with the part, so every replacement of the rules starts from an empty cache.
class RulesPart final : public Part {
 public:
  explicit RulesPart(RulesState st) : state(std::move(st)) {}
  std::int64_t Bytes() const override;
  std::shared_ptr<const Part> CopyFor(const Sheet& dst) const override;

  const RulesState state;
  mutable looksCache cache;
};

// The sheet's part; null for a sheet without rules.
const RulesPart* partOf(const Sheet& s);
// Installs the state inside the open step (or, reading a file, without one): nothing when it equals the current
// state; the very part the open step kept when it equals that, so that a change and its reversal in one step leave
// the step nothing to undo.
void commit(Sheet& s, RulesState next);

// --- Small shared helpers ----------------------------------------------------------------------------------------

// The value's text in the format in en-US.
std::string canonicalText(const value::Value& v, const value::Format& f);
// A number or boolean that is not zero.
bool truthy(const value::Value& v);
// An empty cell or an empty text.
bool emptyValue(const value::Value& v);
// The formula tree of a trimmed argument that is a formula entry and parses; none otherwise.
std::optional<formula::Node> formulaArg(std::string_view trimmed);
// The first cell of the first range (A1 when there is none).
Addr anchorOf(std::span<const Rect> ranges);
// Whether any range holds the cell.
bool covers(std::span<const Rect> ranges, Addr a);
// The index of the first validation covering the cell.
std::optional<std::size_t> validationAt(const RulesState& st, Addr a);
// Every rule with the rectangle taken out of its ranges; rules left without a range dropped, the others in order.
template <typename Rule>
std::vector<Rule> without(const std::vector<Rule>& list, Rect cut) {
  std::vector<Rule> out;
  for (const Rule& rule : list) {
    Rule left = rule;
    left.Ranges.clear();
    for (const Rect& range : rule.Ranges)
      for (const Rect& piece : subtract(range, cut)) left.Ranges.push_back(piece);
    if (!left.Ranges.empty()) out.push_back(std::move(left));
  }
  return out;
}

// Appends the rules that pass their check; how many did not.
template <typename Rule>
std::int64_t appendChecked(std::vector<Rule>& into, const std::vector<Rule>& list) {
  std::int64_t skipped = 0;
  for (const Rule& rule : list) {
    if (rule.Check()) {
      into.push_back(rule);
    } else {
      ++skipped;
    }
  }
  return skipped;
}

// Today as a whole serial day of the evaluator's clock.
std::int64_t today();

}  // namespace qel::sheet::rules
