// Conditional sums, averages and counts: SUMIF, SUMIFS, SUMPRODUCT, AVERAGEIF, AVERAGEIFS, COUNTIF, COUNTIFS and
// COUNTBLANK.
//
// Everything works on matrix views and visits only the positions where some argument stores something; all other
// positions are blank and are settled together by testing each view's blank value once. So a criterion over a
// whole column costs only the column's stored cells. Where the host keeps an index of a criteria column or row
// (rangeindex.h) and blank cells fail that criterion, the passing positions come from the index instead, and only
// they are read.

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/fsum.h"
#include "functions/args.h"
#include "functions/conditional_internal.h"
#include "functions/decimal_mode_internal.h"
#include "functions/rangeindex.h"
#include "functions/registry.h"
#include "functions/resultfmt.h"
#include "functions/stream_internal.h"
#include "value/entry.h"

namespace qel::functions {

namespace {

bool isBlank(const Value& v) { return v.Kind == value::KindEmpty || (v.Kind == value::KindText && v.Str.empty()); }

// Whether argument i is written (not missing, not left empty).
bool given(const CallArgs& args, std::size_t i) {
  if (i >= args.size()) return false;
  Arg a = args[i];
  return !a.omitted() || (a.f && a.f->stands(i));
}

bool sameShape(const Matrix& a, const Matrix& b) { return a.rows == b.rows && a.cols == b.cols; }

Rect rectOf(const Matrix& m) {
  return Rect{m.origin, Addr{m.origin.Col + m.cols - 1, m.origin.Row + m.rows - 1}};
}

bool passes(const CriteriaSet& cs, Pos p) {
  for (std::size_t i = 0; i < cs.ranges.size(); ++i) {
    if (!cs.crits[i].test(cs.ranges[i].cell(p.r, p.c))) return false;
  }
  return true;
}

// The mask of SUMIF or AVERAGEIF and the view to sum or average: the given range's top-left cell with the
// criteria range's shape, or the criteria range itself. strict: a view of another shape is "#VALUE!".
struct OneCriterion {
  Mask mask;
  Matrix target;
};
std::expected<OneCriterion, Value> oneCriterion(const CallArgs& args, Reader& r, bool strict) {
  auto critArg = rangeArg(args[0], r);
  if (!critArg) return std::unexpected(std::move(critArg.error()));
  Matrix crit = std::move(*critArg);
  Value cv = r.eval1(args[1]);
  if (isErr(cv)) return std::unexpected(std::move(cv));
  bool own = given(args, 2);
  Matrix target = crit;
  if (own) {
    auto t = rangeArg(args[2], r);
    if (!t) return std::unexpected(std::move(t.error()));
    target = t->resized(crit.rows, crit.cols);
  }
  if (strict && !sameShape(target, crit)) return std::unexpected(value::ErrValue);
  // Over paged sources (a streaming Reader, both views sheet ranges without an error blank and, for the average,
  // of one shape) the streamed sum or average takes the call here.
  CriteriaSet cs{{std::move(crit)}, {newCriterion(cv)}};
  const Matrix* others[] = {&target};
  Mask m = applyCriteria(cs, own ? std::span<const Matrix* const>(others) : std::span<const Matrix* const>{}, r);
  return OneCriterion{std::move(m), std::move(target)};
}

// Sums with a compensated 64-bit float through a term walk.
Value summed(std::optional<Value> (*walk)(const CallArgs&, Reader&, const Accumulate&), const CallArgs& args,
             Reader& r) {
  FSum s;
  if (auto e = walk(args, r, [&s](double x) { s.Add(x); })) return *e;
  return num(s.Total());
}

Value sumIf(const CallArgs& args, Reader& r) { return summed(sumIfTerms, args, r); }
Value sumIfs(const CallArgs& args, Reader& r) { return summed(sumIfsTerms, args, r); }

Value sumProduct(const CallArgs& args, Reader& r) {
  FSum s;
  auto e = sumProductTerms(args, r, [&s](std::span<const double> xs) {
    double p = 1;
    for (double x : xs) p *= x;
    s.Add(p);
  });
  if (e) return *e;
  return num(s.Total());
}

Value averageIf(const CallArgs& args, Reader& r) {
  auto one = oneCriterion(args, r, false);
  if (!one) return one.error();
  return averageMasked(one->mask, one->target);
}

Value averageIfs(const CallArgs& args, Reader& r) {
  FSum s;
  std::int64_t n = 0;
  if (auto e = sumIfsTerms(args, r, [&](double x) {
        s.Add(x);
        ++n;
      }))
    return *e;
  if (n == 0) return ErrDiv0;
  return num(s.Mean(static_cast<double>(n)));
}

std::optional<std::int64_t> countUnequal(const CriteriaSet& cs, Reader& r);

Value countIfs(const CallArgs& args, Reader& r) {
  auto cs = criteriaArgs(args, 0, r);
  if (!cs) return cs.error();
  if (cs->ranges.empty()) return value::ErrValue;
  // Over paged sources the streamed count takes the call here.
  if (auto n = countUnequal(*cs, r)) return num(static_cast<double>(*n));
  Mask m = applyCriteria(*cs, {}, r);
  auto n = static_cast<std::int64_t>(m.pass.size()) + (m.blankPasses ? m.blanks : 0);
  return num(static_cast<double>(n));
}

Value countBlank(const CallArgs& args, Reader& r) {
  auto got = rangeArg(args[0], r);
  if (!got) return got.error();
  const Matrix& m = *got;
  // Over paged sources the streamed blank count takes the call here.
  std::vector<Pos> ps = storedPos(m, r);
  std::int64_t n = 0;
  for (Pos p : ps) {
    if (isBlank(m.cell(p.r, p.c))) ++n;
  }
  if (isBlank(m.blank)) n += m.size() - static_cast<std::int64_t>(ps.size());
  return num(static_cast<double>(n));
}

using Op = Criterion::Op;

// A range of a sheet that is one column or row, read through its line's index where that knows the value:
// numbers, booleans and empty values come from the index, texts, errors and changed cells from the cell.
class IndexedLine {
 public:
  IndexedLine(const Matrix& m, std::shared_ptr<LineIndex> ix) : m_(m), ix_(std::move(ix)) {
    if (ix_ && ix_->small()) ix_.reset();
  }
  IndexedLine(const Matrix& m, Reader& r) : m_(m) {
    if (m.ref && m.vector()) {
      ix_ = IndexOf(r, m.sheet, rectOf(m), false);
      if (ix_ && ix_->small()) ix_.reset();
    }
  }
  Value at(Pos p) const {
    if (ix_) {
      auto q = static_cast<std::uint32_t>(m_.cols == 1 ? p.r : p.c);
      if (!ix_->isChanged(q)) {
        std::int64_t e = ix_->entryAt(q);
        if (e < 0) return m_.blank;
        value::Kind k = ix_->kind(static_cast<std::size_t>(e));
        if (k == value::KindNumber || k == value::KindBool || k == value::KindEmpty) {
          return Value{k, ix_->num(static_cast<std::size_t>(e)), {}};
        }
      }
    }
    return m_.cell(p.r, p.c);
  }

 private:
  const Matrix& m_;
  std::shared_ptr<LineIndex> ix_;
};

// Whether an index can give the cells that pass c: a comparison with a number or a boolean, or equality with a text
// that is no pattern.
bool indexable(const Criterion& c) {
  switch (c.kind) {
    case value::KindNumber:
    case value::KindBool:
      return c.op != Op::Ne;
    case value::KindText:
      return c.op == Op::Eq && !c.wild;
    default:
      return false;
  }
}

// The offsets [lo, hi) of the values in ranked order of the criterion's kind that may pass it; each still needs its
// test, since numbers equal as shown may differ a little.
std::pair<std::size_t, std::size_t> window(LineIndex& ix, const Criterion& c) {
  double x = c.num, d = c.kind == value::KindNumber ? std::fabs(x) * 4e-14 : 0;
  std::size_t n = ix.ranked(c.kind).num.size();
  switch (c.op) {
    case Op::Eq:
      return {ix.lowerBound(c.kind, x - d), ix.upperBound(c.kind, x + d)};
    case Op::Lt:
    case Op::Le:
      return {0, ix.upperBound(c.kind, x + d)};
    default:
      return {ix.lowerBound(c.kind, x - d), n};
  }
}

// How many entries the criterion's candidates visit (texts that read as numbers left out).
std::size_t estimate(LineIndex& ix, const Criterion& c) {
  if (c.kind == value::KindText) {
    std::size_t n = 0;
    ix.candidates(Value{value::KindText, 0, c.text}, [&](std::size_t) {
      ++n;
      return true;
    });
    return n;
  }
  auto [lo, hi] = window(ix, c);
  return hi - lo;
}

// The positions, ascending, of the line's cells that pass c through its index; changed cells are read.
std::vector<std::uint32_t> passing(LineIndex& ix, const Criterion& c, const Matrix& m) {
  bool down = m.cols == 1;
  auto cellAt = [&](std::uint32_t p) { return down ? m.cell(p, 0) : m.cell(0, p); };
  std::vector<std::uint32_t> out;
  if (c.kind == value::KindText) {
    ix.candidates(Value{value::KindText, 0, c.text}, [&](std::size_t e) {
      if (c.test(cellAt(ix.pos(e)))) out.push_back(ix.pos(e));
      return true;
    });
  } else {
    auto [lo, hi] = window(ix, c);
    auto [nums, at] = ix.ranked(c.kind);
    out.reserve(hi - lo);
    for (std::size_t i = lo; i < hi; ++i) {
      // The number of the criterion itself passes every operator a window is made for but < and >.
      bool pass = nums[i] == c.num ? c.op != Op::Lt && c.op != Op::Gt : c.test(Value{c.kind, nums[i], {}});
      if (pass && !ix.isChanged(at[i])) out.push_back(at[i]);
    }
    if (c.kind == value::KindNumber && c.op == Op::Eq) {
      // A number criterion also meets the texts that read as that number.
      auto texts = ix.numericTexts([&](std::uint32_t p) -> std::optional<double> {
        Value v = cellAt(p);
        if (v.Kind != value::KindText) return std::nullopt;
        auto x = value::ParseValue(v.Str);
        if (!x || value::IsTime(x->Format.Kind)) return std::nullopt;
        return x->Num;
      });
      for (const auto& [x, e] : texts) {
        if (c.test(Value{value::KindNumber, x, {}}) && !ix.isChanged(ix.pos(e))) out.push_back(ix.pos(e));
      }
    }
    // One run of equal numbers, what an equality gives, already stands in position order.
    if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
  }
  // Changed cells are read as they are now and take their place in order; the index left them out.
  for (std::uint32_t p : ix.changed()) {
    if (c.test(cellAt(p))) out.insert(std::lower_bound(out.begin(), out.end(), p), p);
  }
  return out;
}

// applyCriteria through the index of the most selective criterion that blank cells fail: every position passing
// it is a stored cell of its line, so the others are tested at its positions only. Nothing when no criterion
// has a usable index.
std::optional<Mask> indexedMask(const CriteriaSet& cs, Reader& r) {
  if (!cs.ranges[0].vector()) return std::nullopt;
  std::vector<std::shared_ptr<LineIndex>> ixs(cs.ranges.size());
  std::optional<std::size_t> which;
  std::size_t least = 0;
  for (std::size_t i = 0; i < cs.ranges.size(); ++i) {
    const Matrix& m = cs.ranges[i];
    const Criterion& c = cs.crits[i];
    if (!m.ref || !indexable(c)) continue;
    auto ix = IndexOf(r, m.sheet, rectOf(m), false);
    if (!ix || ix->small()) continue;
    ixs[i] = ix;
    if (c.test(m.blank)) continue;
    std::size_t n = estimate(*ix, c);
    if (!which || n < least) {
      which = i;
      least = n;
    }
  }
  if (!which) return std::nullopt;
  std::vector<IndexedLine> lines;
  lines.reserve(cs.ranges.size());
  for (std::size_t j = 0; j < cs.ranges.size(); ++j) lines.emplace_back(cs.ranges[j], ixs[j]);
  Mask out;
  bool down = cs.ranges[*which].cols == 1;
  std::vector<std::uint32_t> ps = passing(*ixs[*which], cs.crits[*which], cs.ranges[*which]);
  out.pass.reserve(ps.size());
  for (std::uint32_t p : ps) {
    Pos at = down ? Pos{p, 0} : Pos{0, p};
    bool all = true;
    for (std::size_t j = 0; j < cs.ranges.size() && all; ++j) {
      if (j != *which) all = cs.crits[j].test(lines[j].at(at));
    }
    if (all) out.pass.push_back(at);
  }
  // Blank positions fail the chosen criterion, so how many there are matters to nobody.
  out.blankPasses = false;
  out.indexed = true;
  return out;
}

// A count of one "<>" criterion through the index of its line: "<>" passes exactly what "=" fails, blank cells
// included, so the count is the range's size less the cells that pass "=".
std::optional<std::int64_t> countUnequal(const CriteriaSet& cs, Reader& r) {
  if (cs.ranges.size() != 1 || cs.crits[0].op != Op::Ne) return std::nullopt;
  const Matrix& m = cs.ranges[0];
  Criterion eq = cs.crits[0];
  eq.op = Op::Eq;
  if (!m.ref || !m.vector() || !indexable(eq) || eq.test(m.blank)) return std::nullopt;
  auto ix = IndexOf(r, m.sheet, rectOf(m), false);
  if (!ix || ix->small()) return std::nullopt;
  return m.size() - static_cast<std::int64_t>(passing(*ix, eq, m).size());
}

}  // namespace

// --- Positions and masks ---------------------------------------------------------------------------------------

std::vector<Pos> storedPos(const Matrix& m, Reader& r) {
  std::vector<Pos> out;
  if (m.ref) {
    r.stored(m.sheet, rectOf(m), [&](Addr a) {
      out.push_back(Pos{a.Row - m.origin.Row, a.Col - m.origin.Col});
      return true;
    });
    return out;
  }
  std::int64_t rows = std::min(m.rows, m.dataRows), cols = std::min(m.cols, m.dataCols);
  out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(rows * cols, 0)));
  for (std::int64_t i = 0; i < rows; ++i) {
    for (std::int64_t j = 0; j < cols; ++j) out.push_back(Pos{i, j});
  }
  return out;
}

std::vector<Pos> cellsOf(std::span<const Matrix* const> ms, Reader& r) {
  std::vector<Pos> out;
  for (const Matrix* m : ms) {
    std::vector<Pos> ps = storedPos(*m, r);
    if (out.empty()) {
      out = std::move(ps);
    } else {
      out.insert(out.end(), ps.begin(), ps.end());
    }
  }
  if (ms.size() > 1) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

Mask applyCriteria(const CriteriaSet& cs, std::span<const Matrix* const> others, Reader& r) {
  if (auto m = indexedMask(cs, r)) return std::move(*m);
  std::vector<const Matrix*> all;
  all.reserve(cs.ranges.size() + others.size());
  for (const Matrix& m : cs.ranges) all.push_back(&m);
  all.insert(all.end(), others.begin(), others.end());
  std::vector<Pos> ps = cellsOf(all, r);
  Mask out;
  const Matrix& first = cs.ranges[0];
  // A larger average range can add positions outside the criteria range; those are no blank cells of it.
  std::int64_t inside = 0;
  for (Pos p : ps) {
    r.step(static_cast<std::uint32_t>(cs.ranges.size()));
    if (p.r < first.rows && p.c < first.cols) ++inside;
    if (passes(cs, p)) out.pass.push_back(p);
  }
  out.blanks = std::max<std::int64_t>(first.size() - inside, 0);
  out.blankPasses = true;
  for (std::size_t i = 0; i < cs.ranges.size() && out.blankPasses; ++i) {
    out.blankPasses = cs.crits[i].test(cs.ranges[i].blank);
  }
  return out;
}

std::optional<Value> sumMasked(const Mask& m, const Accumulate& acc, const Matrix& sum) {
  std::optional<IndexedLine> line;
  if (m.indexed && sum.rd) line.emplace(sum, *sum.rd);
  for (Pos p : m.pass) {
    Value v = line ? line->at(p) : sum.cell(p.r, p.c);
    if (v.Kind == value::KindNumber) {
      acc(v.Num);
    } else if (isErr(v)) {
      return v;
    }
  }
  if (m.blanks > 0 && m.blankPasses && isErr(sum.blank)) return sum.blank;
  return std::nullopt;
}

Value averageMasked(const Mask& m, const Matrix& avg) {
  FSum s;
  std::int64_t n = 0;
  auto e = sumMasked(
      m,
      [&](double x) {
        s.Add(x);
        ++n;
      },
      avg);
  if (e) return *e;
  if (n == 0) return ErrDiv0;
  return num(s.Mean(static_cast<double>(n)));
}

// --- Term walks ------------------------------------------------------------------------------------------------

namespace {

// SUMIF's terms, or AVERAGEIF's (strict false: an average range of another shape is read from its top-left).
std::optional<Value> oneCriterionTerms(const CallArgs& args, Reader& r, const Accumulate& acc, bool strict) {
  auto one = oneCriterion(args, r, strict);
  if (!one) return one.error();
  return sumMasked(one->mask, acc, one->target);
}

}  // namespace

std::optional<Value> averageIfTerms(const CallArgs& args, Reader& r, const Accumulate& acc) {
  return oneCriterionTerms(args, r, acc, false);
}

std::optional<Value> sumIfTerms(const CallArgs& args, Reader& r, const Accumulate& acc) {
  return oneCriterionTerms(args, r, acc, true);
}

std::optional<Value> sumIfsTerms(const CallArgs& args, Reader& r, const Accumulate& acc) {
  auto sumArg = rangeArg(args[0], r);
  if (!sumArg) return sumArg.error();
  const Matrix& sum = *sumArg;
  auto cs = criteriaArgs(args, 1, r);
  if (!cs) return cs.error();
  if (cs->ranges.empty() || !sameShape(cs->ranges[0], sum)) return value::ErrValue;
  // Over paged sources the streamed sum takes the call here.
  const Matrix* others[] = {&sum};
  return sumMasked(applyCriteria(*cs, others, r), acc, sum);
}

std::optional<Value> sumProductTerms(const CallArgs& args, Reader& r,
                                     const std::function<void(std::span<const double>)>& row) {
  std::vector<Matrix> ms;
  ms.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    ms.push_back(matrixArg(args[i], r));
    if (!sameShape(ms.back(), ms.front())) return value::ErrValue;
  }
  // Over paged sources the streamed products take the call here.
  std::vector<const Matrix*> all;
  all.reserve(ms.size());
  for (const Matrix& m : ms) all.push_back(&m);
  std::vector<Pos> ps = cellsOf(all, r);
  std::vector<double> xs(ms.size());
  for (Pos p : ps) {
    for (std::size_t k = 0; k < ms.size(); ++k) {
      Value v = ms[k].cell(p.r, p.c);
      if (isErr(v)) return v;
      xs[k] = v.Kind == value::KindNumber || v.Kind == value::KindBool ? v.Num : 0;
    }
    row(xs);
  }
  if (static_cast<std::int64_t>(ps.size()) < ms.front().size()) {
    for (const Matrix& m : ms) {
      if (isErr(m.blank)) return m.blank;
    }
  }
  return std::nullopt;
}

void registerConditional(Family& f) {
  const std::string more = "[criteria_range2, criterion2, ...]";
  f.add({.Name = "SUMIF", .Args = "range, criterion, [sum_range]", .Desc = "Sum of the cells that meet a condition",
         .Min = 2, .Max = 3, .eval = sumIf, .format = inheritFrom(2), .streams = true,
         .window = sumIfWindows, .decimal = decSumIf});
  f.add({.Name = "SUMIFS", .Args = "sum_range, criteria_range1, criterion1, " + more,
         .Desc = "Sum of the cells that meet every condition", .Min = 3, .Max = -1, .step = 2, .eval = sumIfs,
         .format = inheritFrom(0), .streams = true, .window = sumIfsWindows, .decimal = decSumIfs});
  f.add({.Name = "SUMPRODUCT", .Args = "array1, [array2, ...]",
         .Desc = "Sum of the products of matching entries, TRUE counting as 1", .Min = 1, .Max = -1,
         .eval = sumProduct, .streams = true, .window = sumProductStream, .decimal = decSumProduct});
  f.add({.Name = "AVERAGEIF", .Args = "criteria_range, criterion, [average_range]",
         .Desc = "Average of the cells that meet a condition", .Min = 2, .Max = 3, .eval = averageIf,
         .format = inheritFrom(2), .streams = true, .window = averageIfStream, .decimal = decAverageIf});
  f.add({.Name = "AVERAGEIFS", .Args = "average_range, criteria_range1, criterion1, " + more,
         .Desc = "Average of the cells that meet every condition", .Min = 3, .Max = -1, .step = 2,
         .eval = averageIfs, .format = inheritFrom(0), .streams = true,
         .window = averageIfsStream, .decimal = decAverageIfs});
  f.add({.Name = "COUNTIF", .Args = "range, criterion", .Desc = "Count of the cells that meet a condition", .Min = 2,
         .Max = 2, .eval = countIfs, .streams = true, .window = countStream});
  f.add({.Name = "COUNTIFS", .Args = "criteria_range1, criterion1, " + more,
         .Desc = "Count of the cells that meet every condition", .Min = 2, .Max = -1, .step = 2, .eval = countIfs,
         .streams = true, .window = countStream});
  f.add({.Name = "COUNTBLANK", .Args = "range", .Desc = "Count of empty cells, including empty text", .Min = 1,
         .Max = 1, .eval = countBlank, .streams = true, .window = blankStream});
}

}  // namespace qel::functions
