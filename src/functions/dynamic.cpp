// The dynamic-array family: FILTER, SORT, SORTN, UNIQUE, SEQUENCE, TRANSPOSE, FLATTEN, CHOOSECOLS and CHOOSEROWS
// (ARRAYFORMULA, the tenth, lives with the evaluator's arrays). Each takes whole arrays and gives a whole array.
//
// An array's unstored remainder (the rows and columns that read as its Fill) stays unstored wherever a result can
// keep it as Fill: FILTER's passing remainder, SORT's remainder rows, UNIQUE's one row standing for all blank rows
// and FLATTEN's last argument. So whole-column ranges cost only their used part.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/numtext.h"
#include "functions/args.h"
#include "functions/eval_internal.h"
#include "functions/registry.h"
#include "functions/resultfmt.h"

namespace qel::functions {

namespace {

using Index = std::vector<std::int64_t>;

// The listed rows of a, in list order (repeats allowed; a row past the stored part copies Fill); null past
// MaxArray stored entries.
std::shared_ptr<Array> rowsOf(const Array& a, const Index& idx) {
  auto n = static_cast<std::int64_t>(idx.size());
  if (tooBig(n, a.DCols)) return nullptr;
  auto out = std::make_shared<Array>();
  out->Rows = out->DRows = n;
  out->Cols = a.Cols;
  out->DCols = a.DCols;
  out->Fill = a.Fill;
  out->V.reserve(static_cast<std::size_t>(n * a.DCols));
  for (std::int64_t i : idx) {
    for (std::int64_t j = 0; j < a.DCols; ++j) out->V.push_back(a.At(i, j));
  }
  return out;
}

std::shared_ptr<Array> transposed(const Array& a) {
  auto out = std::make_shared<Array>();
  out->Rows = a.Cols;
  out->Cols = a.Rows;
  out->DRows = a.DCols;
  out->DCols = a.DRows;
  out->Fill = a.Fill;
  out->V.resize(a.V.size());
  for (std::int64_t i = 0; i < a.DRows; ++i) {
    for (std::int64_t j = 0; j < a.DCols; ++j) out->Set(j, i, a.At(i, j));
  }
  return out;
}

// The array result rule, with "#VALUE!" for a result that could not be built within MaxArray.
Value finish(Reader& r, ArrayRef a) {
  if (!a) return value::ErrValue;
  return r.result(std::move(a));
}

// --- Sorting ---------------------------------------------------------------------------------------------------

// One sort key: a column of src aligned with the data rows, stored for its first drows rows.
struct SortKey {
  ArrayRef src;
  std::int64_t col = 0;
  std::int64_t drows = 0;
  bool desc = false;
  const Value& at(std::int64_t row) const { return src->At(row, col); }
};

SortKey columnKey(const ArrayRef& range, std::int64_t c) {
  return SortKey{range, c, c < range->DCols ? range->DRows : 0, false};
}

// Blanks sort after everything and errors after everything else, in both directions; then the value order.
int sortCompare(const Value& a, const Value& b, bool desc) {
  bool ea = a.Kind == value::KindEmpty, eb = b.Kind == value::KindEmpty;
  if (ea || eb) return ea == eb ? 0 : (ea ? 1 : -1);
  bool xa = isErr(a), xb = isErr(b);
  if (xa || xb) return xa == xb ? 0 : (xa ? 1 : -1);
  int c = value::Compare(a, b);
  return desc ? (c > 0 ? -1 : (c < 0 ? 1 : 0)) : c;
}

// A sort column: a column number of the range, or a column of the range's height.
std::expected<SortKey, Value> sortKeyArg(const ArrayRef& range, Arg a, Reader& r) {
  auto k = arrayArg(a, r);
  if (!k) return std::unexpected(k.error());
  const Array& x = **k;
  if (x.Rows == 1 && x.Cols == 1) {
    auto n = toNum(x.At(0, 0));
    if (!n) return std::unexpected(n.error());
    double t = std::trunc(*n);
    if (!(t >= 1 && t <= static_cast<double>(range->Cols))) return std::unexpected(value::ErrValue);
    return columnKey(range, static_cast<std::int64_t>(t) - 1);
  }
  if (x.Cols == 1 && x.Rows == range->Rows) return SortKey{*k, 0, x.DCols > 0 ? x.DRows : 0, false};
  return std::unexpected(value::ErrValue);
}

// The keys from argument pos on, in (sort column, is ascending) pairs; none written: the first column ascending.
std::expected<std::vector<SortKey>, Value> sortKeys(const ArrayRef& range, const CallArgs& args, std::size_t pos,
                                                    Reader& r) {
  std::vector<SortKey> keys;
  if (args.size() <= pos || (args[pos].omitted() && pos + 1 == args.size())) {
    keys.push_back(columnKey(range, 0));
    return keys;
  }
  for (std::size_t i = pos; i < args.size(); i += 2) {
    auto k = sortKeyArg(range, args[i], r);
    if (!k) return std::unexpected(k.error());
    auto asc = boolArg(args, i + 1, true, r);
    if (!asc) return std::unexpected(asc.error());
    k->desc = !*asc;
    keys.push_back(std::move(*k));
  }
  return keys;
}

// The stored rows (of the range or of any key) in stable sorted order; each comparison is a step of r.
Index sortOrder(const Array& range, const std::vector<SortKey>& keys, Reader& r) {
  std::int64_t d = range.DRows;
  for (const SortKey& k : keys) d = std::max(d, k.drows);
  d = std::min(d, range.Rows);
  Index ord(static_cast<std::size_t>(d));
  std::iota(ord.begin(), ord.end(), 0);
  std::stable_sort(ord.begin(), ord.end(), [&](std::int64_t a, std::int64_t b) {
    r.step();
    for (const SortKey& k : keys) {
      int c = sortCompare(k.at(a), k.at(b), k.desc);
      if (c != 0) return c < 0;
    }
    return false;
  });
  return ord;
}

Value sortRows(const CallArgs& args, Reader& r) {
  auto range = arrayArg(args[0], r);
  if (!range) return range.error();
  auto keys = sortKeys(*range, args, 1, r);
  if (!keys) return keys.error();
  auto out = rowsOf(**range, sortOrder(**range, *keys, r));
  if (out) out->Rows = (*range)->Rows;  // the unsorted remainder rows stay after the sorted ones
  return finish(r, std::move(out));
}

// Same kind, and the same text (byte for byte) or number.
bool sameEntry(const Value& a, const Value& b) {
  if (a.Kind != b.Kind) return false;
  if (a.Kind == value::KindText || a.Kind == value::KindError) return a.Str == b.Str;
  return a.Num == b.Num;
}

// A row's content as bytes for grouping: per column its kind, its text or shortest number, and a zero byte.
// Columns past the stored part read as Fill in every row and so add nothing to tell rows apart.
std::string rowKey(const Array& a, std::int64_t row, bool emptyTextBlank) {
  std::string key;
  for (std::int64_t j = 0; j < a.DCols; ++j) {
    const Value& v = a.At(row, j);
    bool blank = v.Kind == value::KindEmpty || (emptyTextBlank && v.Kind == value::KindText && v.Str.empty());
    key.push_back(static_cast<char>(blank ? value::KindEmpty : v.Kind));
    if (!blank) key += v.Kind == value::KindText || v.Kind == value::KindError ? v.Str : numtext::Shortest(v.Num + 0.0);
    key.push_back('\0');
  }
  return key;
}

Value sortN(const CallArgs& args, Reader& r) {
  auto range = arrayArg(args[0], r);
  if (!range) return range.error();
  auto n = intArg(args, 1, 1, r);
  if (!n) return n.error();
  auto ties = intArg(args, 2, 0, r);
  if (!ties) return ties.error();
  if (*n < 0 || *ties < 0 || *ties > 3) return value::ErrValue;
  auto keys = sortKeys(*range, args, 3, r);
  if (!keys) return keys.error();
  const Array& a = **range;
  Index ord = sortOrder(a, *keys, r);
  auto sameKeys = [&](std::int64_t x, std::int64_t y) {
    for (const SortKey& k : *keys) {
      if (!sameEntry(k.at(x), k.at(y))) return false;
    }
    return true;
  };
  Index kept;
  std::int64_t groups = 0;
  std::unordered_set<std::string> seen;
  for (std::int64_t row : ord) {
    auto count = static_cast<std::int64_t>(kept.size());
    if (*ties == 0) {
      if (count >= *n) break;
    } else if (*ties == 1) {
      if (count >= *n && (count == 0 || !sameKeys(kept.back(), row))) break;
    } else if (*ties == 2) {
      if (count >= *n) break;
      if (!seen.insert(rowKey(a, row, false)).second) continue;
    } else {
      if (count == 0 || !sameKeys(kept.back(), row)) ++groups;
      if (groups > *n) break;
    }
    kept.push_back(row);
  }
  return finish(r, rowsOf(a, kept));
}

// --- Filtering and distinct rows -------------------------------------------------------------------------------

// Whether every condition is true at the row: left to right, the first false one ends the test; an error entry
// or one that is no number is the error.
std::expected<bool, Value> passes1(const std::vector<ArrayRef>& conds, std::int64_t row) {
  for (const ArrayRef& c : conds) {
    const Value& v = c->At(row, 0);
    if (isErr(v)) return std::unexpected(v);
    auto x = toNum(v);
    if (!x) return std::unexpected(x.error());
    if (*x == 0) return false;
  }
  return true;
}

Value filter(const CallArgs& args, Reader& r) {
  auto got = arrayArg(args[0], r);
  if (!got) return got.error();
  ArrayRef range = *got;
  std::vector<ArrayRef> conds;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto c = arrayArg(args[i], r);
    if (!c) return c.error();
    conds.push_back(std::move(*c));
  }
  const Array& c0 = *conds[0];
  bool byCols = false;
  if (!(c0.Cols == 1 && c0.Rows == range->Rows)) {
    if (!(c0.Rows == 1 && c0.Cols == range->Cols)) return value::ErrValue;
    byCols = true;
    range = transposed(*range);
    for (ArrayRef& c : conds) c = transposed(*c);
  }
  std::int64_t d = range->DRows;
  for (const ArrayRef& c : conds) {
    if (c->Cols != 1 || c->Rows != range->Rows) return value::ErrValue;
    d = std::max(d, c->DRows);
  }
  d = std::min(d, range->Rows);
  Index pass;
  for (std::int64_t i = 0; i < d; ++i) {
    auto p = passes1(conds, i);
    if (!p) return p.error();
    if (*p) pass.push_back(i);
  }
  auto out = rowsOf(*range, pass);
  if (!out) return value::ErrValue;
  if (d < range->Rows) {
    // Past every stored row all conditions read their Fill: one test settles the whole remainder.
    auto p = passes1(conds, d);
    if (!p) return p.error();
    if (*p) out->Rows += range->Rows - d;
  }
  return finish(r, byCols ? transposed(*out) : std::move(out));
}

Value unique(const CallArgs& args, Reader& r) {
  auto got = arrayArg(args[0], r);
  if (!got) return got.error();
  auto byCol = boolArg(args, 1, false, r);
  if (!byCol) return byCol.error();
  auto once = boolArg(args, 2, false, r);
  if (!once) return once.error();
  ArrayRef a = *byCol ? transposed(**got) : *got;
  // The stored rows and, when there are unstored rows, one row standing for all of them.
  std::int64_t cand = std::min(a->Rows, a->DRows + 1);
  std::unordered_map<std::string, std::size_t> groupOf;
  Index first;
  std::vector<std::int64_t> count;
  for (std::int64_t i = 0; i < cand; ++i) {
    std::int64_t weight = i < a->DRows ? 1 : a->Rows - a->DRows;
    auto [it, fresh] = groupOf.try_emplace(rowKey(*a, i, true), first.size());
    if (fresh) {
      first.push_back(i);
      count.push_back(weight);
    } else {
      count[it->second] += weight;
    }
  }
  Index chosen;
  for (std::size_t g = 0; g < first.size(); ++g) {
    if (!*once || count[g] == 1) chosen.push_back(first[g]);
  }
  auto out = rowsOf(*a, chosen);
  if (!out) return value::ErrValue;
  return finish(r, *byCol ? transposed(*out) : std::move(out));
}

// --- Generated and reshaped arrays -----------------------------------------------------------------------------

Value sequence(const CallArgs& args, Reader& r) {
  auto rows = intArg(args, 0, 1, r);
  if (!rows) return rows.error();
  auto cols = intArg(args, 1, 1, r);
  if (!cols) return cols.error();
  auto start = optNum(args, 2, 1, r);
  if (!start) return start.error();
  auto step = optNum(args, 3, 1, r);
  if (!step) return step.error();
  if (*rows < 1 || *cols < 1) return value::ErrNum;
  auto a = NewArray(*rows, *cols);
  if (!a) return value::ErrValue;
  for (std::size_t k = 0; k < a->V.size(); ++k) a->V[k] = num(*start + static_cast<double>(k) * *step);
  return r.result(std::move(a));
}

Value transpose(const CallArgs& args, Reader& r) {
  auto a = arrayArg(args[0], r);
  if (!a) return a.error();
  return r.result(transposed(**a));
}

Value flatten(const CallArgs& args, Reader& r) {
  std::vector<ArrayRef> as;
  as.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto a = arrayArg(args[i], r);
    if (!a) return a.error();
    as.push_back(std::move(*a));
  }
  auto out = std::make_shared<Array>();
  std::int64_t rest = 0;
  for (std::size_t i = 0; i < as.size(); ++i) {
    const Array& a = *as[i];
    bool last = i + 1 == as.size();
    std::int64_t rows = last ? a.DRows : a.Rows;
    auto total = static_cast<std::int64_t>(out->V.size()) + rows;
    if (tooBig(total, a.Cols)) return value::ErrValue;
    for (std::int64_t x = 0; x < rows; ++x) {
      for (std::int64_t y = 0; y < a.Cols; ++y) out->V.push_back(a.At(x, y));
    }
    if (last) {
      // The last argument's unstored rows stay unstored.
      rest = (a.Rows - a.DRows) * a.Cols;
      out->Fill = a.Fill;
    }
  }
  out->DRows = static_cast<std::int64_t>(out->V.size());
  out->Rows = out->DRows + rest;
  out->Cols = out->DCols = 1;
  return r.result(std::move(out));
}

// CHOOSEROWS (by rows) and CHOOSECOLS: the rows at the listed positions, negative ones counted from the end.
Value choose2(const CallArgs& args, Reader& r, bool byRows) {
  auto got = arrayArg(args[0], r);
  if (!got) return got.error();
  ArrayRef a = byRows ? *got : transposed(**got);
  Index idx;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto x = arrayArg(args[i], r);
    if (!x) return x.error();
    for (const Value& v : (*x)->V) {
      auto n = toNum(v);
      if (!n) return n.error();
      double t = std::trunc(*n);
      if (t < 0) t += static_cast<double>(a->Rows) + 1;
      if (!(t >= 1 && t <= static_cast<double>(a->Rows))) return value::ErrValue;
      if (tooBig(static_cast<std::int64_t>(idx.size()) + 1, 1)) return value::ErrValue;
      idx.push_back(static_cast<std::int64_t>(t) - 1);
    }
  }
  auto out = rowsOf(*a, idx);
  if (!out) return value::ErrValue;
  return finish(r, byRows ? std::move(out) : transposed(*out));
}

}  // namespace

void registerDynamic(Family& f) {
  // Every one of them may spill; xlsx is the prefix an XLSX file stores before the name, or nullptr where XLSX has
  // no such function.
  auto whole = [&](const char* name, const char* args, const char* desc, std::int64_t min, std::int64_t max,
                   Hook h, const char* xlsx = "") {
    f.add({.Name = name, .Args = args, .Desc = desc, .Min = min, .Max = max, .eval = std::move(h),
           .format = inheritFrom(0), .arrays = ArrWhole, .xlsxPrefix = xlsx ? xlsx : "", .noXlsx = !xlsx,
           .spills = true});
  };
  whole("FILTER", "range, condition1, [condition2, ...]",
        "The rows (or columns) of a range where every condition is true", 2, -1, filter, "_xlfn._xlws.");
  whole("SORT", "range, [sort_column], [is_ascending], [sort_column2, is_ascending2, ...]",
        "The rows of a range sorted by columns", 1, -1, sortRows, "_xlfn._xlws.");
  whole("SORTN", "range, [n], [display_ties_mode], [sort_column1, is_ascending1, ...]",
        "The first n rows of a range after sorting", 1, -1, sortN, nullptr);
  whole("UNIQUE", "range, [by_column], [exactly_once]", "The distinct rows (or columns) of a range, in order", 1, 3,
        unique, "_xlfn.");
  f.add({.Name = "SEQUENCE", .Args = "rows, [columns], [start], [step]",
         .Desc = "An array of numbers counting up from start by step", .Min = 1, .Max = 4, .eval = sequence,
         .arrays = ArrWhole, .xlsxPrefix = "_xlfn.", .spills = true});
  whole("TRANSPOSE", "array_or_range", "Rows as columns and columns as rows", 1, 1, transpose);
  whole("FLATTEN", "range1, [range2, ...]", "Every entry of ranges in one column, row by row", 1, -1, flatten,
        nullptr);
  whole("CHOOSECOLS", "array, col_num1, [col_num2, ...]", "Columns of an array by position, negative from the end", 2,
        -1, [](const CallArgs& a, Reader& r) { return choose2(a, r, false); }, "_xlfn.");
  whole("CHOOSEROWS", "array, row_num1, [row_num2, ...]", "Rows of an array by position, negative from the end", 2,
        -1, [](const CallArgs& a, Reader& r) { return choose2(a, r, true); }, "_xlfn.");
}

}  // namespace qel::functions
