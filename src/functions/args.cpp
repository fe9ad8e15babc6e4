// Argument readers, matrices and the lists gathered from any mix of arguments.

#include "functions/args.h"

#include <cmath>

#include "functions/stats_internal.h"

namespace qel::functions {

// An error value is handed back as it is, before ToNum sees it; ToNum may still fail on a text
// that reads as no number.
std::expected<double, Value> numArg(Arg a, Reader& r) {
  Value v = r.eval1(a);
  if (v.Kind == value::KindError) return std::unexpected(std::move(v));
  return value::ToNum(v);
}

std::expected<double, Value> optNum(const CallArgs& args, std::size_t i, double def, Reader& r) {
  Arg a = args.at(i);
  // An argument left empty in the formula may still have a value held by the frame. Testing
  // omitted() alone would put def in place of that value.
  if (a.omitted() && !(a.f && a.f->stands(i))) return def;
  return numArg(a, r);
}

std::expected<std::int64_t, Value> intArg(const CallArgs& args, std::size_t i, std::int64_t def, Reader& r) {
  auto x = optNum(args, i, static_cast<double>(def), r);
  if (!x) return std::unexpected(x.error());
  // The range is tested before truncation, so 1000000000.5 is already "#NUM!". Written as a
  // negated "inside" test, it also refuses NaN, which fails both comparisons; converting NaN or a
  // huge double to an integer would be undefined. Within the range, -2.7 gives -2.
  if (!(*x <= 1e9 && *x >= -1e9)) return std::unexpected(value::ErrNum);
  return static_cast<std::int64_t>(std::trunc(*x));
}

std::expected<std::string, Value> textArg(Arg a, Reader& r) {
  Value v = r.eval1(a);
  if (v.Kind == value::KindError) return std::unexpected(std::move(v));
  if (v.Kind == value::KindEmpty) return std::string();
  if (v.Kind == value::KindText) return std::move(v.Str);
  return v.String();
}

std::expected<bool, Value> boolArg(const CallArgs& args, std::size_t i, bool def, Reader& r) {
  Arg a = args.at(i);
  if (a.omitted() && !(a.f && a.f->stands(i))) return def;
  auto x = numArg(a, r);
  if (!x) return std::unexpected(x.error());
  return *x != 0;
}

// --- Matrices --------------------------------------------------------------------------------------------------

Value Matrix::cell(std::int64_t row, std::int64_t col) const {
  // Positions count from the origin: with origin D5, cell(2, 1) reads E7. Beyond the stored part
  // the book is not asked at all. A view with neither ref nor arr is a single value, which is kept
  // in blank and so answers every position.
  if (ref) {
    if (row >= dataRows || col >= dataCols) return blank;
    return rd->book().Cell(sheet, Addr{origin.Col + col, origin.Row + row});
  }
  if (arr) return arr->At(row, col);
  return blank;
}

std::int64_t Matrix::dataLen() const {
  // Meaningful for a single column or row only: a view with several columns always answers from
  // dataCols.
  std::int64_t n = cols == 1 ? dataRows : dataCols;
  return std::min(n, size());
}

Matrix Matrix::resized(std::int64_t r, std::int64_t c) const {
  if (!ref) return *this;
  return rectMatrix(*rd, sheet, origin, Addr{origin.Col + c - 1, origin.Row + r - 1});
}

Matrix rectMatrix(Reader& r, std::string_view sheet, Addr from, Addr to) {
  Matrix m;
  m.rd = &r;
  m.ref = true;
  m.sheet = std::string(sheet);
  m.origin = from;
  m.rows = to.Row - from.Row + 1;
  m.cols = to.Col - from.Col + 1;
  // The defaults of 1 suit a single value. A range without stored cells needs 0, so that its first
  // position reads as blank too.
  m.dataRows = m.dataCols = 0;
  Book::Used u = r.book().Bounds(sheet, Rect{from, to});
  if (!u.ok) {
    // With no data rows or columns, each position of the view now reads as this error.
    m.blank = ErrRef;
    return m;
  }
  if (u.any) {
    // Measured from the top-left of the range and not from the first used cell: for A1:A100 with
    // cells stored in A5:A9, dataRows is 9.
    m.dataRows = u.used.To.Row - from.Row + 1;
    m.dataCols = u.used.To.Col - from.Col + 1;
  }
  return m;
}

Matrix matrixArg(Arg a, Reader& r) {
  // References become lazy views before anything is evaluated; evaluating them first would read
  // the whole range.
  const Node* n = r.refOf(a);
  if (n) {
    if (const auto* rg = n->As<formula::Range>()) return rectMatrix(r, rg->Sheet, rg->Rect.From, rg->Rect.To);
    if (const auto* rf = n->As<formula::Ref>()) return rectMatrix(r, rf->Sheet, rf->Addr, rf->Addr);
  }
  Value v = r.wholeArg(a);
  Matrix m;
  m.rd = &r;
  if (const ArrayRef* arr = r.arrayOf(v)) {
    m.arr = *arr;
    m.rows = (*arr)->Rows;
    m.cols = (*arr)->Cols;
    m.dataRows = (*arr)->DRows;
    m.dataCols = (*arr)->DCols;
    m.blank = (*arr)->Fill;
    return m;
  }
  // An array value that arrayOf does not resolve is a function value, hence "#VALUE!". Any other
  // value, errors included, fills the 1 × 1 view through blank.
  m.blank = v.Kind == value::KindArray ? value::ErrValue : std::move(v);
  return m;
}

// --- Lists -----------------------------------------------------------------------------------------------------

std::expected<std::vector<double>, Value> nums(const CallArgs& args, Reader& r) {
  return numsIn(args, 0, args.size(), r);
}

namespace {

// Returning nothing means "go on"; a returned error ends the walk. An empty value still takes an
// entry, because a join puts a delimiter around it.
std::optional<Value> addText(std::vector<std::string>& out, const Value& v) {
  if (v.Kind == value::KindError) return v;
  if (v.Kind == value::KindEmpty) {
    out.emplace_back();
  } else {
    out.push_back(v.String());
  }
  return std::nullopt;
}

// The texts of one argument into out, for a join. An array's Fill stands for up to billions of entries: its
// repeats are listed only while the list holds fewer than `limit` entries, enough that the join of a text that is
// not empty passes MaxTextLen; without `blanksCount` the repeats of an empty text, which add nothing to the join,
// are not listed at all.
std::optional<Value> textsOf(Arg a, Reader& r, std::vector<std::string>& out, bool blanksCount, std::size_t limit) {
  // The second callback gets the number of further repeats of the text just added, so it relies on
  // out.back() being that text.
  return eachOf(
      a, r, [&](const Value& v, bool) { return addText(out, v); },
      [&](std::int64_t more) {
        if (out.back().empty() && !blanksCount) return;
        for (; more > 0 && out.size() < limit; --more) out.push_back(out.back());
      });
}

}  // namespace

std::expected<std::vector<std::string>, Value> texts(const CallArgs& args, Reader& r) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The allowance is counted from the present length of the list, so each argument gets its own.
    // MaxTextLen + 1 entries of at least one character already make a join that is too long.
    if (auto e = textsOf(args[i], r, out, false, out.size() + MaxTextLen + 1)) return std::unexpected(std::move(*e));
  }
  return out;
}

std::expected<std::vector<std::string>, Value> textsWithBlanks(const CallArgs& args, Reader& r, std::size_t limit) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Node* n = r.refOf(args[i]);
    const auto* rg = n ? n->As<formula::Range>() : nullptr;
    if (!rg) {
      if (auto e = textsOf(args[i], r, out, true, limit)) return std::unexpected(std::move(*e));
      continue;
    }
    const Rect& rect = rg->Rect;
    std::int64_t w = rect.To.Col - rect.From.Col + 1;
    std::int64_t h = rect.To.Row - rect.From.Row + 1;
    // Reading-order offset of the last cell listed; -1 makes the first gap come out right. In
    // A1:B2 with only B1 and B2 stored, B1 has p = 1 and pads 1 entry, B2 has p = 3 and pads 3 - 1
    // - 1 = 1, and the end pads none. This counts on cells arriving in reading order.
    std::int64_t last = -1;
    std::optional<Value> err;
    auto pad = [&](std::int64_t k) {
      for (; k > 0 && out.size() < limit; --k) out.emplace_back();
    };
    r.cells(rg->Sheet, rect, [&](Addr a, const Value& v) {
      if (v.Kind == value::KindError) {
        // The callback can only stop the walk, so the error is carried out through err.
        err = v;
        return false;
      }
      std::int64_t p = (a.Row - rect.From.Row) * w + (a.Col - rect.From.Col);
      pad(p - last - 1);
      out.push_back(v.Kind == value::KindEmpty ? std::string() : v.String());
      last = p;
      return true;
    });
    if (err) return std::unexpected(std::move(*err));
    pad(w * h - last - 1);
  }
  return out;
}

}  // namespace qel::functions
