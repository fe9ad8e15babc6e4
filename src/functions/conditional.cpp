// Conditional sums, averages and counts: SUMIF, SUMIFS, SUMPRODUCT, AVERAGEIF, AVERAGEIFS, COUNTIF, COUNTIFS and
// COUNTBLANK.
//
// Everything works on matrix views and visits only the positions where some argument stores something; all other
// positions are blank and are settled together by testing each view's blank value once. So a criterion over a
// whole column costs only the column's stored cells.

#include <algorithm>
#include <cmath>

#include "functions/args.h"
#include "functions/conditional_internal.h"
#include "functions/registry.h"
#include "functions/resultfmt.h"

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
  Matrix crit = matrixArg(args[0], r);
  Value cv = r.eval1(args[1]);
  if (isErr(cv)) return std::unexpected(std::move(cv));
  bool own = given(args, 2);
  Matrix target = own ? matrixArg(args[2], r).resized(crit.rows, crit.cols) : crit;
  if (strict && !sameShape(target, crit)) return std::unexpected(value::ErrValue);
  // Over paged sources (a streaming Reader, both views sheet ranges without an error blank and, for the average,
  // of one shape) the streamed sum or average takes the call here.
  CriteriaSet cs{{std::move(crit)}, {newCriterion(cv)}};
  const Matrix* others[] = {&target};
  Mask m = applyCriteria(cs, own ? std::span<const Matrix* const>(others) : std::span<const Matrix* const>{}, r);
  return OneCriterion{std::move(m), std::move(target)};
}

// Sums with a 64-bit float through a term walk.
Value summed(std::optional<Value> (*walk)(const CallArgs&, Reader&, const Accumulate&), const CallArgs& args,
             Reader& r) {
  double s = 0;
  if (auto e = walk(args, r, [&s](double x) { s += x; })) return *e;
  return num(s);
}

Value sumIf(const CallArgs& args, Reader& r) { return summed(sumIfTerms, args, r); }
Value sumIfs(const CallArgs& args, Reader& r) { return summed(sumIfsTerms, args, r); }

Value sumProduct(const CallArgs& args, Reader& r) {
  double s = 0;
  auto e = sumProductTerms(args, r, [&s](std::span<const double> xs) {
    double p = 1;
    for (double x : xs) p *= x;
    s += p;
  });
  if (e) return *e;
  return num(s);
}

Value averageIf(const CallArgs& args, Reader& r) {
  auto one = oneCriterion(args, r, false);
  if (!one) return one.error();
  return averageMasked(one->mask, one->target);
}

Value averageIfs(const CallArgs& args, Reader& r) {
  Matrix avg = matrixArg(args[0], r);
  auto cs = criteriaArgs(args, 1, r);
  if (!cs) return cs.error();
  if (cs->ranges.empty() || !sameShape(cs->ranges[0], avg)) return value::ErrValue;
  // Over paged sources the streamed average takes the call here.
  const Matrix* others[] = {&avg};
  return averageMasked(applyCriteria(*cs, others, r), avg);
}

Value countIfs(const CallArgs& args, Reader& r) {
  auto cs = criteriaArgs(args, 0, r);
  if (!cs) return cs.error();
  if (cs->ranges.empty()) return value::ErrValue;
  // Over paged sources the streamed count takes the call here.
  Mask m = applyCriteria(*cs, {}, r);
  auto n = static_cast<std::int64_t>(m.pass.size()) + (m.blankPasses ? m.blanks : 0);
  return num(static_cast<double>(n));
}

Value countBlank(const CallArgs& args, Reader& r) {
  Matrix m = matrixArg(args[0], r);
  // Over paged sources the streamed blank count takes the call here.
  std::vector<Pos> ps = storedPos(m, r);
  std::int64_t n = 0;
  for (Pos p : ps) {
    if (isBlank(m.cell(p.r, p.c))) ++n;
  }
  if (isBlank(m.blank)) n += m.size() - static_cast<std::int64_t>(ps.size());
  return num(static_cast<double>(n));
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
  for (Pos p : m.pass) {
    Value v = sum.cell(p.r, p.c);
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
  double s = 0;
  std::int64_t n = 0;
  auto e = sumMasked(
      m,
      [&](double x) {
        s += x;
        ++n;
      },
      avg);
  if (e) return *e;
  if (n == 0) return ErrDiv0;
  return num(s / static_cast<double>(n));
}

// --- Term walks ------------------------------------------------------------------------------------------------

std::optional<Value> sumIfTerms(const CallArgs& args, Reader& r, const Accumulate& acc) {
  auto one = oneCriterion(args, r, true);
  if (!one) return one.error();
  return sumMasked(one->mask, acc, one->target);
}

std::optional<Value> sumIfsTerms(const CallArgs& args, Reader& r, const Accumulate& acc) {
  Matrix sum = matrixArg(args[0], r);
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
         .Min = 2, .Max = 3, .eval = sumIf, .format = inheritFrom(2)});
  f.add({.Name = "SUMIFS", .Args = "sum_range, criteria_range1, criterion1, " + more,
         .Desc = "Sum of the cells that meet every condition", .Min = 3, .Max = -1, .step = 2, .eval = sumIfs,
         .format = inheritFrom(0)});
  f.add({.Name = "SUMPRODUCT", .Args = "array1, [array2, ...]",
         .Desc = "Sum of the products of matching entries, TRUE counting as 1", .Min = 1, .Max = -1,
         .eval = sumProduct});
  f.add({.Name = "AVERAGEIF", .Args = "criteria_range, criterion, [average_range]",
         .Desc = "Average of the cells that meet a condition", .Min = 2, .Max = 3, .eval = averageIf,
         .format = inheritFrom(2)});
  f.add({.Name = "AVERAGEIFS", .Args = "average_range, criteria_range1, criterion1, " + more,
         .Desc = "Average of the cells that meet every condition", .Min = 3, .Max = -1, .step = 2,
         .eval = averageIfs, .format = inheritFrom(0)});
  f.add({.Name = "COUNTIF", .Args = "range, criterion", .Desc = "Count of the cells that meet a condition", .Min = 2,
         .Max = 2, .eval = countIfs});
  f.add({.Name = "COUNTIFS", .Args = "criteria_range1, criterion1, " + more,
         .Desc = "Count of the cells that meet every condition", .Min = 2, .Max = -1, .step = 2, .eval = countIfs});
  f.add({.Name = "COUNTBLANK", .Args = "range", .Desc = "Count of empty cells, including empty text", .Min = 1,
         .Max = 1, .eval = countBlank});
}

}  // namespace qel::functions
