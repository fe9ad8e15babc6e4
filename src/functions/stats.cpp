// The statistics family: order statistics (MEDIAN, MODE, LARGE, SMALL, PERCENTILE, QUARTILE and their kin), RANK,
// and the dispersion functions STDEV, STDEVP, VAR and VARP. The conditional averages and counts of this family
// live with the conditional sums (conditional.cpp).
//
// Every order statistic reads its numbers through one Sorted iterator and one pass over it, so the same code
// serves numbers sorted here in memory and numbers a paged book sorts outside memory (sorter.h).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/fsum.h"
#include "functions/args.h"
#include "functions/eval_internal.h"
#include "functions/registry.h"
#include "functions/resultfmt.h"
#include "functions/sorter.h"
#include "functions/stats_internal.h"

namespace qel::functions {

namespace {

// One number of the data with how many times it comes, all together in the data: an array's repeated Fill is one
// run for all its entries. Its position is that of its first time.
struct Run {
  double v = 0;
  std::int64_t pos = 0;
  std::int64_t end = 0;  // gathering: how many times; sorted: the numbers up to and including this run
};

// The data's numbers in runs, ascending by number, then position; or the error met while gathering them.
struct Gathered {
  std::vector<Run> runs;
  std::int64_t len = 0;
  bool ones = true;  // every run is one number, so position k is runs[k]
  std::optional<Value> err;

  const Run& runAt(std::int64_t k) const {
    if (ones) return runs[static_cast<std::size_t>(k)];
    return *std::upper_bound(runs.begin(), runs.end(), k, [](std::int64_t at, const Run& r) { return at < r.end; });
  }
};

// The in-memory Sorted over gathered runs, which one call's entries share.
class Held final : public Sorted {
 public:
  explicit Held(std::shared_ptr<const Gathered> g) : g_(std::move(g)) {}
  Status Close() override { return Ok(); }
  Status Err() override { return Ok(); }
  std::int64_t Len() override { return g_->len; }
  std::optional<PosNum> Next() override {
    if (i_ >= g_->runs.size()) return std::nullopt;
    const Run& r = g_->runs[i_];
    const std::int64_t start = i_ == 0 ? 0 : g_->runs[i_ - 1].end;
    PosNum p{r.v, r.pos + at_ - start};
    if (++at_ == r.end) ++i_;
    return p;
  }
  const Gathered& data() const { return *g_; }

 private:
  std::shared_ptr<const Gathered> g_;
  std::size_t i_ = 0;
  std::int64_t at_ = 0;
};

// Closes an iterator exactly once, whichever way the statistic is left (the depth-limit unwinding included).
struct Closer {
  Sorted* s;
  explicit Closer(Sorted* it) : s(it) {}
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  ~Closer() {
    if (s) (void)s->Close();
  }
};

// The numbers of the first `count` arguments under the rules of nums, in runs sorted once. Past MaxListNums runs
// the list is "#VALUE!", refused as an array past its cap is.
std::shared_ptr<const Gathered> gather(const CallArgs& args, std::size_t count, Reader& r) {
  auto g = std::make_shared<Gathered>();
  std::int64_t pos = 0;
  bool over = false;
  auto take = [&](double x) {
    if (over || static_cast<std::int64_t>(g->runs.size()) >= MaxListNums) {
      over = true;
      return;
    }
    g->runs.push_back(Run{x, pos++, 1});
  };
  auto again = [&](double, std::int64_t more) {
    if (over) return;
    g->runs.back().end += more;
    pos += more;
    g->ones = false;
  };
  for (std::size_t i = 0; i < count && i < args.size(); ++i) {
    if (auto e = eachNum(args[i], r, take, again)) {
      g->err = std::move(*e);
      return g;
    }
    if (over) {
      refuseArray();
      g->err = value::ErrValue;
      return g;
    }
  }
  std::sort(g->runs.begin(), g->runs.end(),
            [](const Run& a, const Run& b) { return a.v < b.v || (a.v == b.v && a.pos < b.pos); });
  for (Run& run : g->runs) {
    g->len += run.end;
    run.end = g->len;
  }
  return g;
}

// The sorted numbers of the first `count` arguments. A streaming Reader over a book that sorts for itself hands a
// lone range argument to that book; everything else is gathered and sorted here, once for all the entries of an
// element-wise call (LARGE with an array of ranks): the data arguments are read whole, the same for each entry.
// A lone range of a sheet is sorted once a pass for every call that reads it (LARGE inside a LAMBDA applied to each
// rank), as the range itself is read once a pass.
std::pair<std::unique_ptr<Sorted>, std::optional<Value>> sortedNums(const CallArgs& args, std::size_t count,
                                                                    Reader& r) {
  const Node* n = count == 1 ? r.refOf(args[0]) : nullptr;
  const auto* rg = n ? n->As<formula::Range>() : nullptr;
  if (r.stream() && rg) {
    if (auto* sorter = dynamic_cast<Sorter*>(&r.book())) {
      if (!rg->Sheet.empty()) return sorter->SortedNums(rg->Sheet, rg->Rect);
    }
  }
  std::shared_ptr<const Gathered> g;
  std::shared_ptr<const void>* kept = liftKept(args);
  // Kept for the pass only without an error: a cell of a cycle reads as #REF! while it is computed, and a later
  // reader sees what it then holds.
  const bool forPass = !kept && rg && (rg->Sheet.empty() || !r.book().Paged(rg->Sheet));
  if (forPass) kept = &r.keptFor(rg->Sheet, rg->Rect);
  if (kept && *kept) {
    g = std::static_pointer_cast<const Gathered>(*kept);
  } else {
    g = gather(args, count, r);
    if (kept && !(forPass && g->err)) *kept = g;
  }
  if (g->err) return {nullptr, g->err};
  return {std::make_unique<Held>(std::move(g)), std::nullopt};
}

// A statistic over sorted numbers; it reads the arguments after the data itself.
using Statistic = std::function<Value(Sorted& s, const CallArgs& args, Reader& r)>;

Hook withSorted(bool allData, Statistic stat) {
  return [allData, stat = std::move(stat)](const CallArgs& args, Reader& r) -> Value {
    auto [s, err] = sortedNums(args, allData ? args.size() : 1, r);
    Closer closer{s.get()};
    if (err) return *err;
    if (!s) return ErrRef;
    return stat(*s, args, r);
  };
}

// The values at ascending positions (repeats allowed) of one pass; "#REF!" when the numbers end first. Numbers
// held here are read at their positions directly.
std::optional<Value> pickAt(Sorted& s, std::span<const std::int64_t> positions, std::span<double> out) {
  if (auto* h = dynamic_cast<Held*>(&s)) {
    const Gathered& g = h->data();
    for (std::size_t k = 0; k < positions.size(); ++k) {
      if (positions[k] < 0 || positions[k] >= g.len) return ErrRef;
      out[k] = g.runAt(positions[k]).v;
    }
    return std::nullopt;
  }
  std::size_t k = 0;
  for (std::int64_t at = 0; k < positions.size(); ++at) {
    auto p = s.Next();
    if (!p) return ErrRef;
    for (; k < positions.size() && positions[k] == at; ++k) out[k] = p->v;
  }
  return std::nullopt;
}

Value medianOf(Sorted& s, const CallArgs&, Reader&) {
  std::int64_t n = s.Len();
  if (n <= 0) return value::ErrNum;
  std::array<double, 2> v{};
  if (n % 2 == 1) {
    std::array<std::int64_t, 1> at{n / 2};
    if (auto e = pickAt(s, at, v)) return *e;
    return num(v[0]);
  }
  std::array<std::int64_t, 2> at{n / 2 - 1, n / 2};
  if (auto e = pickAt(s, at, v)) return *e;
  // Halved apart where the sum would pass the largest double.
  const double sum = v[0] + v[1];
  return num(std::isfinite(sum) ? sum * 0.5 : v[0] * 0.5 + v[1] * 0.5);
}

// The most frequent number; among equally frequent ones the one met first in the data.
Value modeOf(Sorted& s, const CallArgs&, Reader&) {
  std::int64_t want = s.Len();
  double best = 0;
  std::int64_t bestLen = 1, bestPos = std::numeric_limits<std::int64_t>::max();
  double cur = 0;
  std::int64_t curLen = 0, curPos = 0, seen = 0;
  auto finish = [&] {
    if (curLen > bestLen || (curLen == bestLen && curLen >= 2 && curPos < bestPos)) {
      best = cur;
      bestLen = curLen;
      bestPos = curPos;
    }
  };
  // Each number with how many times it comes in a row: a run held here at once, a number from elsewhere alone.
  auto step = [&](double v, std::int64_t pos, std::int64_t times) {
    seen += times;
    if (curLen > 0 && v == cur) {
      curLen += times;
      return;
    }
    if (curLen > 0) finish();
    cur = v;
    curLen = times;
    curPos = pos;
  };
  if (auto* h = dynamic_cast<Held*>(&s)) {
    std::int64_t start = 0;
    for (const Run& run : h->data().runs) {
      step(run.v, run.pos, run.end - start);
      start = run.end;
    }
  } else {
    while (auto p = s.Next()) step(p->v, p->pos, 1);
  }
  if (curLen > 0) finish();
  if (!s.Err() || seen != want) return ErrRef;
  if (bestLen >= 2) return num(best);
  return value::ErrNA;
}

Value percentile(Sorted& s, bool exclusive, double x) {
  std::int64_t n = s.Len();
  if (!(n >= 1 && x >= 0 && x <= 1)) return value::ErrNum;
  if (exclusive && (x <= 0 || x >= 1)) return value::ErrNum;
  auto last = static_cast<double>(n - 1);
  double h = exclusive ? x * static_cast<double>(n + 1) - 1 : last * x;
  if (h < 0 || h > last) return value::ErrNum;
  double f = std::floor(h);
  auto fi = static_cast<std::int64_t>(f);
  std::array<double, 2> v{};
  if (fi < n - 1) {
    std::array<std::int64_t, 2> at{fi, fi + 1};
    if (auto e = pickAt(s, at, v)) return *e;
    // Weighted apart where the step between the two would pass the largest double.
    const double step = v[1] - v[0], t = h - f;
    return num(std::isfinite(step) ? v[0] + t * step : v[0] * (1 - t) + v[1] * t);
  }
  std::array<std::int64_t, 1> at{n - 1};
  if (auto e = pickAt(s, at, v)) return *e;
  return num(v[0]);
}

// PERCENTILE (x as given) or QUARTILE (a whole quartile 0..4, or 1..3 when exclusive, as x = q / 4).
Statistic percentileOf(bool quartile, bool exclusive) {
  return [quartile, exclusive](Sorted& s, const CallArgs& args, Reader& r) -> Value {
    auto x = numArg(args[1], r);
    if (!x) return x.error();
    double p = *x;
    if (quartile) {
      double q = std::trunc(p);
      if (q < 0 || q > 4 || (exclusive && (q < 1 || q > 3))) return value::ErrNum;
      p = q * 0.25;
    }
    return percentile(s, exclusive, p);
  };
}

// LARGE (from the top) and SMALL: the k-th number, k taken up to the next whole number.
Statistic nthOf(bool fromTop) {
  return [fromTop](Sorted& s, const CallArgs& args, Reader& r) -> Value {
    auto x = numArg(args[1], r);
    if (!x) return x.error();
    double k = std::ceil(*x);
    std::int64_t n = s.Len();
    if (!(k >= 1 && k <= static_cast<double>(n))) return value::ErrNum;
    auto ki = static_cast<std::int64_t>(k);
    std::array<std::int64_t, 1> at{fromTop ? n - ki : ki - 1};
    std::array<double, 1> v{};
    if (auto e = pickAt(s, at, v)) return *e;
    return num(v[0]);
  };
}

// Variance (or its root) around the mean, in two passes over the numbers, each with how many times it comes (an
// array's Fill comes once for all its entries); ddof 1 for a sample, 0 for a population. The mean is reached though
// the sum passes the largest double on the way, and the squares take off what the mean's own rounding adds (the
// corrected two-pass form: equal numbers spread by nothing); where the squares pass the largest double, they are
// taken again at 2^-600 of the deviations' size, so that a deviation within range still gives its root.
struct Counted {
  double x;
  double n;
};
Value spread(std::span<const Counted> xs, int ddof, bool root) {
  double n = 0;
  FSum sum;
  for (const Counted& c : xs) {
    n += c.n;
    sum.AddTimes(c.x, c.n);
  }
  if (n - ddof < 1) return ErrDiv0;
  const double mean = sum.Mean(n);
  auto squares = [&](double scale) {
    FSum sq, dev;
    for (const Counted& c : xs) {
      const double d = c.x * scale - mean * scale;
      sq.AddTimes(d * d, c.n);
      dev.AddTimes(d, c.n);
    }
    const double off = dev.Total();
    return std::max(sq.Total() - off * off / n, 0.0) / (n - ddof);
  };
  double var = squares(1);
  if (!std::isfinite(var) && std::isfinite(mean)) {
    const double small = squares(0x1p-600);
    return num(root ? std::sqrt(small) * 0x1p600 : small * 0x1p600 * 0x1p600);
  }
  return num(root ? std::sqrt(var) : var);
}

Hook withSpread(int ddof, bool root) {
  return [ddof, root](const CallArgs& args, Reader& r) -> Value {
    std::vector<Counted> xs;
    for (std::size_t i = 0; i < args.size(); ++i) {
      auto e = eachNum(
          args[i], r, [&xs](double x) { xs.push_back({x, 1}); },
          [&xs](double x, std::int64_t more) { xs.push_back({x, static_cast<double>(more)}); });
      if (e) return *e;
    }
    return spread(xs, ddof, root);
  };
}

// Equal numbers share the best rank of their group.
Value rank(const CallArgs& args, Reader& r) {
  auto x = numArg(args[0], r);
  if (!x) return x.error();
  bool found = false;
  std::int64_t above = 0, below = 0;
  auto e = eachNum(
      args[1], r,
      [&](double v) {
        if (v == *x) found = true;
        if (v > *x) ++above;
        if (v < *x) ++below;
      },
      [&](double v, std::int64_t more) {
        if (v > *x) above += more;
        if (v < *x) below += more;
      });
  if (e) return *e;
  auto asc = boolArg(args, 2, false, r);
  if (!asc) return asc.error();
  if (!found) return value::ErrNA;
  return num(static_cast<double>((*asc ? below : above) + 1));
}

}  // namespace

void registerStats(Family& f) {
  const std::string many = "value1, [value2, ...]";
  f.add({.Name = "MEDIAN",
         .Args = many,
         .Desc = "Middle value of numbers",
         .Min = 1,
         .Max = -1,
         .eval = withSorted(true, medianOf),
         .format = inherit(),
         .order = OrderAll});
  f.add({.Name = "MODE",
         .Args = many,
         .Desc = "Most common number (the first, on a tie)",
         .Min = 1,
         .Max = -1,
         .eval = withSorted(true, modeOf),
         .format = inherit(),
         .order = OrderAll});
  f.add({.Name = "STDEV",
         .Args = many,
         .Desc = "Standard deviation of a sample",
         .Min = 1,
         .Max = -1,
         .eval = withSpread(1, true)});
  f.add({.Name = "STDEVP",
         .Args = many,
         .Desc = "Standard deviation of a whole population",
         .Min = 1,
         .Max = -1,
         .eval = withSpread(0, true)});
  f.add(
      {.Name = "VAR", .Args = many, .Desc = "Variance of a sample", .Min = 1, .Max = -1, .eval = withSpread(1, false)});
  f.add({.Name = "VARP",
         .Args = many,
         .Desc = "Variance of a whole population",
         .Min = 1,
         .Max = -1,
         .eval = withSpread(0, false)});
  f.add({.Name = "LARGE",
         .Args = "data, n",
         .Desc = "The nth largest number",
         .Min = 2,
         .Max = 2,
         .eval = withSorted(false, nthOf(true)),
         .format = inheritFrom(0),
         .order = OrderFirst});
  f.add({.Name = "SMALL",
         .Args = "data, n",
         .Desc = "The nth smallest number",
         .Min = 2,
         .Max = 2,
         .eval = withSorted(false, nthOf(false)),
         .format = inheritFrom(0),
         .order = OrderFirst});
  const std::string rankArgs = "value, data, [is_ascending]";
  f.add({.Name = "RANK",
         .Args = rankArgs,
         .Desc = "Rank of a number among others, largest first by default",
         .Min = 2,
         .Max = 3,
         .eval = rank,
         .streams = true});
  f.add({.Name = "RANK.EQ",
         .Args = rankArgs,
         .Desc = "Rank of a number among others, largest first by default (RANK)",
         .Min = 2,
         .Max = 3,
         .eval = rank,
         .xlsxPrefix = "_xlfn.",
         .streams = true});
  f.add({.Name = "MODE.SNGL",
         .Args = many,
         .Desc = "Most common number, the first on a tie (MODE)",
         .Min = 1,
         .Max = -1,
         .eval = withSorted(true, modeOf),
         .format = inherit(),
         .xlsxPrefix = "_xlfn.",
         .order = OrderAll});
  const std::string pct = "data, percentile";
  f.add({.Name = "PERCENTILE",
         .Args = pct,
         .Desc = "The value at a percentile from 0 to 1, interpolated",
         .Min = 2,
         .Max = 2,
         .eval = withSorted(false, percentileOf(false, false)),
         .format = inheritFrom(0),
         .order = OrderFirst});
  f.add({.Name = "PERCENTILE.INC",
         .Args = pct,
         .Desc = "The value at a percentile from 0 to 1, interpolated (PERCENTILE)",
         .Min = 2,
         .Max = 2,
         .eval = withSorted(false, percentileOf(false, false)),
         .format = inheritFrom(0),
         .xlsxPrefix = "_xlfn.",
         .order = OrderFirst});
  f.add({.Name = "PERCENTILE.EXC",
         .Args = pct,
         .Desc = "The value at a percentile strictly between 0 and 1, interpolated",
         .Min = 2,
         .Max = 2,
         .eval = withSorted(false, percentileOf(false, true)),
         .format = inheritFrom(0),
         .xlsxPrefix = "_xlfn.",
         .order = OrderFirst});
  const std::string qrt = "data, quartile";
  f.add({.Name = "QUARTILE",
         .Args = qrt,
         .Desc = "The minimum (0), a quartile (1 to 3) or the maximum (4)",
         .Min = 2,
         .Max = 2,
         .eval = withSorted(false, percentileOf(true, false)),
         .format = inheritFrom(0),
         .order = OrderFirst});
  f.add({.Name = "QUARTILE.INC",
         .Args = qrt,
         .Desc = "The minimum (0), a quartile (1 to 3) or the maximum (4) (QUARTILE)",
         .Min = 2,
         .Max = 2,
         .eval = withSorted(false, percentileOf(true, false)),
         .format = inheritFrom(0),
         .xlsxPrefix = "_xlfn.",
         .order = OrderFirst});
  f.add({.Name = "QUARTILE.EXC",
         .Args = qrt,
         .Desc = "A quartile from 1 to 3, between the numbers rather than at them",
         .Min = 2,
         .Max = 2,
         .eval = withSorted(false, percentileOf(true, true)),
         .format = inheritFrom(0),
         .xlsxPrefix = "_xlfn.",
         .order = OrderFirst});
}

}  // namespace qel::functions
