#pragma once
// The exact searches of fixed tables (and the reads of another sheet's cells) that a large pass answers itself,
// shared by the pass's first listing of a sheet's shaped slots (columns.cpp) and its levels (quick.cpp).

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/code.h"
#include "sheet/workbook.h"

namespace qel::sheet {

// The exact searches of number keys that a large pass answers itself, as it first lists a sheet's shaped slots
// and in the sheet's levels. Each table is read once, when a worker first meets it and under a lock, into the
// first position of each number key and what is found there; workers then only read. A table answers only while
// nothing of it can change in the pass and nothing in it brings a format: its keys packed numbers, texts, booleans
// or blanks (a formula or a record among them, or a sheet that is paged, has line formats or spills, leaves every
// search of it to the evaluator), and a key whose result cell holds no plain number finds none, which the
// evaluator then answers.
class TableFinds {
  struct Table;

 public:
  TableFinds(const Workbook& w, const sheet::Sheet& own) : w_(w), own_(own) {}

  // The tables a worker met last (a row's formulas may search several by turns), kept by the worker so that the
  // lock is taken only for another one. Compared by what they name: the code a cell compiles in the pass may take
  // the place of code freed in it.
  struct Last {
    struct Met {
      bool set = false;
      formula::Code::Table t;
      std::string keys, results;
      const Table* table = nullptr;
    };
    std::array<Met, 4> met;
    std::size_t next = 0;  // the one replaced next
    // The other sheet a cell was last read from by name, null where its cells are left to the evaluator.
    bool named = false;
    std::string name;
    const sheet::Sheet* sheet = nullptr;
  };

  // The number a cell of another sheet holds, for code reading it by the sheet's name: a packed number without a
  // look, which nothing in the pass writes; none for anything else (a formula, a cell that shows a format, a sheet
  // whose cells a spill may still write or whose lines give formats), which the evaluator reads.
  std::optional<double> cell(std::string_view name, Addr t, Last& last) const {
    if (!last.named || last.name != name) {
      const sheet::Sheet* s = w_.Lookup(name);
      last.named = true;
      last.name.assign(name);
      last.sheet = s && !s->IsSource() && s->lines().none() && !s->HasSpills() ? s : nullptr;
    }
    if (!last.sheet) return std::nullopt;
    auto f = last.sheet->cells().find(t);
    if (!f || f->slot().kind != SlotNumber || f->slot().look != 0) return std::nullopt;
    return f->slot().num;
  }

  // The number the search of table t of code c finds for key; none for the evaluator to answer.
  std::optional<double> find(const formula::Code& c, const formula::Code::Table& t, double key, Last& last) const {
    return answer(table(c, t, last), key);
  }

  // Table t of code c as read for the pass, for answer: a run of cells of one code searching it finds it once.
  const Table* table(const formula::Code& c, const formula::Code::Table& t, Last& last) const {
    auto name = [&](std::uint16_t i) {
      return i == formula::Code::NoSheet ? std::string_view{} : std::string_view(c.sheets[i]);
    };
    for (const Last::Met& m : last.met)
      if (m.set && m.t == t && m.keys == name(t.keysSheet) && m.results == name(t.resultsSheet)) return m.table;
    Last::Met& m = last.met[last.next];
    last.next = (last.next + 1) % last.met.size();
    const Table* tb = tableOf(c, t);
    m = Last::Met{true, t, std::string(name(t.keysSheet)), std::string(name(t.resultsSheet)), tb};
    return tb;
  }

  // The number the search of tb finds for key; none for the evaluator to answer.
  static std::optional<double> answer(const Table* tb, double key) {
    // Zero's two signs are left to the search's own rules.
    if (!tb || !tb->usable || key == 0 || std::isnan(key)) return std::nullopt;
    if (!tb->dense.empty()) {
      // Whole keys only, so a key between or beyond them finds none.
      if (!(key >= tb->low && key <= tb->low + double(tb->dense.size() - 1)) || key != std::floor(key))
        return std::nullopt;
      const double v = tb->dense[std::size_t(key - tb->low)];
      if (std::isnan(v)) return std::nullopt;
      return v;
    }
    auto it = std::lower_bound(tb->found.begin(), tb->found.end(), key,
                               [](const std::pair<double, double>& e, double k) { return e.first < k; });
    if (it == tb->found.end() || it->first != key || std::isnan(it->second)) return std::nullopt;
    return it->second;
  }

 private:
  struct Table {
    const sheet::Sheet* keys = nullptr;
    const sheet::Sheet* results = nullptr;
    formula::Code::Table t;
    bool usable = false;
    // Each key once, in order, with the number its first match finds (NaN where that cell holds none).
    std::vector<std::pair<double, double>> found;
    // Where the keys are whole numbers close together (ids, codes): the number found for each whole number from
    // low up, NaN for none, so that a search takes one read rather than a bisection.
    std::vector<double> dense;
    double low = 0;
  };

  const sheet::Sheet* sheetOf(const formula::Code& c, std::uint16_t i) const {
    return i == formula::Code::NoSheet ? &own_ : w_.Lookup(c.sheets[i]);
  }

  const Table* tableOf(const formula::Code& c, const formula::Code::Table& t) const {
    const sheet::Sheet* ks = sheetOf(c, t.keysSheet);
    const sheet::Sheet* rs = sheetOf(c, t.resultsSheet);
    std::lock_guard lock(mu_);
    for (const auto& tb : tables_)
      if (tb->keys == ks && tb->results == rs && tb->t.keys == t.keys && tb->t.results == t.results &&
          tb->t.inherits == t.inherits)
        return tb.get();
    auto tb = std::make_unique<Table>();
    tb->keys = ks;
    tb->results = rs;
    tb->t = t;
    tb->usable = read(*tb);
    if (!tb->usable) tb->found.clear();
    tables_.push_back(std::move(tb));
    return tables_.back().get();
  }

  // Fills tb's keys; false when the table can't answer.
  static bool read(Table& tb) {
    // A spill may still write into the table in the pass.
    if (!tb.keys || !tb.results || tb.keys->IsSource() || tb.results->IsSource() || !tb.keys->lines().none() ||
        !tb.results->lines().none() || tb.keys->HasSpills() || tb.results->HasSpills())
      return false;
    const formula::Rect& k = tb.t.keys;
    const formula::Rect& r = tb.t.results;
    if (k.From.Col != k.To.Col || r.From.Col != r.To.Col || k.To.Row < k.From.Row || k.From.Row < 0 ||
        r.From.Row < 0)
      return false;
    const CellStore& ks = tb.keys->cells();
    const CellStore& rs = tb.results->cells();
    // The number a result cell holds without a look; NaN for anything else.
    auto result = [&](Addr a) {
      auto f = rs.find(a);
      if (!f) return std::nan("");
      const Slot& sl = f->slot();
      return sl.kind == SlotNumber && sl.look == 0 ? sl.num : std::nan("");
    };
    // A search bringing the format of the first result cell needs that cell without one.
    if (tb.t.inherits) {
      if (auto f = rs.find(r.From); f && (f->slot().look != 0 || f->slot().kind == SlotRich ||
                                          f->slot().kind == SlotShaped))
        return false;
    }
    for (std::int64_t p = 0; p <= k.To.Row - k.From.Row; ++p) {
      auto f = ks.find(Addr{k.From.Col, k.From.Row + p});
      if (!f) continue;
      const Slot& sl = f->slot();
      if (sl.kind == SlotText || sl.kind == SlotBool) continue;
      if (sl.kind != SlotNumber) return false;
      if (!std::isnan(sl.num)) tb.found.emplace_back(sl.num, result(Addr{r.From.Col, r.From.Row + p}));
    }
    // The first match of a key stays, the later ones go.
    std::stable_sort(tb.found.begin(), tb.found.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    tb.found.erase(std::unique(tb.found.begin(), tb.found.end(),
                               [](const auto& x, const auto& y) { return x.first == y.first; }),
                   tb.found.end());
    constexpr double kDenseSpread = 4;  // the most room for each key the dense table takes
    auto whole = [](const auto& e) { return std::abs(e.first) < 0x1p52 && e.first == std::floor(e.first); };
    if (!tb.found.empty() && std::ranges::all_of(tb.found, whole)) {
      const double lo = tb.found.front().first, hi = tb.found.back().first;
      if (hi - lo < kDenseSpread * double(tb.found.size()) + 64) {
        tb.low = lo;
        tb.dense.assign(std::size_t(hi - lo) + 1, std::nan(""));
        for (const auto& [k, v] : tb.found) tb.dense[std::size_t(k - lo)] = v;
      }
    }
    return true;
  }

  const Workbook& w_;
  const sheet::Sheet& own_;
  mutable std::mutex mu_;
  mutable std::vector<std::unique_ptr<Table>> tables_;
};

}  // namespace qel::sheet
