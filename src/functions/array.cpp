// Arrays: ranges read whole, literals, stacking, broadcasting, element-wise operators and element-wise calls.

#include <algorithm>

#include "functions/args.h"
#include "functions/eval.h"
#include "functions/eval_internal.h"
#include "functions/registry.h"
#include "functions/resultfmt.h"
#include "functions/stream.h"

namespace qel::functions {

using value::KindArray;
using value::KindError;

// A single row or column repeats along its dimension: a 1 × 3 array asked at (4, 2) reads (0, 2),
// but at (4, 3) it has run out and gives "#N/A".
Value Array::bcast(std::int64_t r, std::int64_t c) const {
  std::int64_t i = Rows == 1 ? 0 : r;
  std::int64_t j = Cols == 1 ? 0 : c;
  if (i >= Rows || j >= Cols) return value::ErrNA;
  return At(i, j);
}

namespace {
// Counts of refusals on this thread. The code here only ever increases them, and a refusal of text
// or of a held array also counts in the total.
thread_local std::uint64_t refused = 0;
thread_local std::uint64_t textRefused = 0;
thread_local std::uint64_t heldRefused = 0;
thread_local std::uint64_t longTexts = 0;
}  // namespace

// More than a test: a length over the limit is counted as a side effect. Exactly MaxTextLen still
// fits.
bool TextFits(std::size_t n) {
  if (n <= MaxTextLen) return true;
  ++longTexts;
  return false;
}
std::uint64_t TextsRefused() { return longTexts; }

void refuseHeldArray() {
  ++refused;
  ++heldRefused;
}
std::uint64_t HeldArraysRefused() { return heldRefused; }

void refuseArray() { ++refused; }
void refuseArrayText() {
  ++refused;
  ++textRefused;
}
std::uint64_t ArraysRefused() { return refused; }
std::uint64_t TextArraysRefused() { return textRefused; }

// Gives null when the size is refused, which callers must check. The whole shape counts as stored,
// so every entry has its own place in V and the Fill is never needed.
std::shared_ptr<Array> NewArray(std::int64_t rows, std::int64_t cols) {
  if (tooBig(rows, cols)) return nullptr;
  auto a = std::make_shared<Array>();
  a->Rows = a->DRows = rows;
  a->Cols = a->DCols = cols;
  a->V.resize(static_cast<std::size_t>(rows * cols));
  return a;
}

// How much of a rows × cols result must be stored so that one Fill can stand for the rest. Two
// 1000 × 1 arrays storing 3 and 5 rows need 5 × 1: from row 5 on, both operands are at their Fill.
// Null operands are plain values and need no storage.
std::pair<std::int64_t, std::int64_t> shapeData(std::int64_t rows, std::int64_t cols,
                                                std::span<const Array* const> ops) {
  std::int64_t dr = 0, dc = 0;
  for (const Array* x : ops) {
    if (!x) continue;
    std::int64_t sr = x->DRows, sc = x->DCols;
    bool any = x->DRows > 0 && x->DCols > 0;
    // A single row with data repeats on every row of the result, so no row could be left to the
    // Fill. A row that stores nothing is Fill throughout and asks for no storage.
    if (x->Rows == 1 && any) sr = rows;
    if (x->Cols == 1 && any) sc = cols;
    if ((x->Rows != rows && x->Rows != 1) || (x->Cols != cols && x->Cols != 1)) {
      // Its "#N/A" entries beyond its end must be stored.
      sr = rows;
      sc = cols;
    }
    dr = std::max(dr, sr);
    dc = std::max(dc, sc);
  }
  return {std::min(dr, rows), std::min(dc, cols)};
}

// Applies op entry by entry; a null b makes it a unary operation. At least one operand must be an
// array, because the result takes its shape from arrays alone: with none it would be 0 × 0.
Value elementwise(Reader& r, const Value& a, const Value* b,
                  const std::function<Value(const Value&, const Value&)>& op) {
  if (r.lambdaOf(a) || (b && r.lambdaOf(*b))) return value::ErrValue;
  const ArrayRef* pa = r.arrayOf(a);
  const ArrayRef* pb = b ? r.arrayOf(*b) : nullptr;
  const Array* xa = pa ? pa->get() : nullptr;
  const Array* xb = pb ? pb->get() : nullptr;
  std::int64_t rows = 0, cols = 0;
  // Each dimension is the larger of the two: a 3 × 1 and a 1 × 4 array give 3 × 4.
  for (const Array* x : {xa, xb}) {
    if (!x) continue;
    rows = std::max(rows, x->Rows);
    cols = std::max(cols, x->Cols);
  }
  const Array* ops[2] = {xa, xb};
  auto [dr, dc] = shapeData(rows, cols, ops);
  // The limit is on the stored part and not on the shape, so operators on whole columns pass as
  // long as little is stored.
  if (tooBig(dr, dc)) return value::ErrValue;
  static const Value none;
  const Value& bv = b ? *b : none;
  auto out = std::make_shared<Array>();
  out->Rows = rows;
  out->Cols = cols;
  out->DRows = dr;
  out->DCols = dc;
  out->V.reserve(static_cast<std::size_t>(dr * dc));
  // Bytes of text over all entries. They are added up while the result is built, so that many
  // moderate texts are stopped early and not only after all of them are held in memory.
  std::size_t text = 0;
  for (std::int64_t i = 0; i < dr; ++i) {
    for (std::int64_t j = 0; j < dc; ++j) {
      Value x = xa ? xa->bcast(i, j) : a;
      Value y = xb ? xb->bcast(i, j) : bv;
      out->V.push_back(op(x, y));
      text += out->V.back().Str.size();
      if (text > MaxArrayText) {
        refuseArrayText();
        return value::ErrValue;
      }
    }
  }
  // One call settles every entry outside the stored part. That is valid because shapeData stored
  // each position where an operand has data of its own or has run out.
  out->Fill = op(xa ? xa->Fill : a, xb ? xb->Fill : bv);
  return r.result(std::move(out));
}

namespace {

// Needs at least one array, since it reads as[0]. A lone array is returned itself, shared and not
// copied. Null means that the sizes across the join differ or that the result is too big; a 2 × 1
// and a 2 × 3 array side by side give 2 × 4.
ArrayRef stack(const std::vector<ArrayRef>& as, bool across) {
  if (as.size() == 1) return as[0];
  std::int64_t fixed = across ? as[0]->Rows : as[0]->Cols;
  std::int64_t total = 0;
  for (const auto& a : as) {
    if ((across ? a->Rows : a->Cols) != fixed) return nullptr;
    total += across ? a->Cols : a->Rows;
  }
  auto out = across ? NewArray(fixed, total) : NewArray(total, fixed);
  if (!out) return nullptr;
  std::int64_t off = 0;
  for (const auto& a : as) {
    // Runs over the full shape and not just the stored part, so a Fill is written out into real
    // entries. The size limit in NewArray therefore applies to the whole shape.
    for (std::int64_t i = 0; i < a->Rows; ++i) {
      for (std::int64_t j = 0; j < a->Cols; ++j) {
        if (across) {
          out->Set(i, off + j, a->At(i, j));
        } else {
          out->Set(off + i, j, a->At(i, j));
        }
      }
    }
    off += across ? a->Cols : a->Rows;
  }
  return out;
}

}  // namespace

ArrayRef hstack(const std::vector<ArrayRef>& as) { return stack(as, true); }
ArrayRef vstack(const std::vector<ArrayRef>& as) { return stack(as, false); }

// Joins the elements of each row side by side, then the rows on top of each other. The first
// element that is an error becomes the value of the whole literal. Rows of different width, such
// as {1,2;3}, fail in vstack and give "#VALUE!".
Value Reader::literal(const formula::Array& lit) {
  std::vector<ArrayRef> rows;
  rows.reserve(lit.Rows.size());
  for (const auto& row : lit.Rows) {
    std::vector<ArrayRef> elems;
    elems.reserve(row.size());
    for (const auto& n : row) {
      auto a = arrayArg(n, *this);
      if (!a) return a.error();
      elems.push_back(std::move(*a));
    }
    // Must come before hstack, which reads the first element unchecked.
    if (elems.empty()) return value::ErrValue;
    ArrayRef joined = hstack(elems);
    if (!joined) return value::ErrValue;
    rows.push_back(std::move(joined));
  }
  if (rows.empty()) return value::ErrValue;
  ArrayRef all = vstack(rows);
  if (!all) return value::ErrValue;
  return result(std::move(all));
}

std::expected<ArrayRef, Value> arrayArg(const Node& n, Reader& r) {
  Value v = r.evalArr(n);
  if (const ArrayRef* a = r.arrayOf(v)) return *a;
  if (v.Kind == KindError) return std::unexpected(std::move(v));
  // Resolved arrays have already returned, so what is left of this kind is a function value.
  if (v.Kind == KindArray) return std::unexpected(value::ErrValue);
  auto one = std::make_shared<Array>();
  one->Rows = one->Cols = one->DRows = one->DCols = 1;
  one->V.push_back(std::move(v));
  return one;
}

std::expected<ArrayRef, Value> arrayArg(Arg a, Reader& r) {
  // A value held by the frame has to come through wholeArg; going to the node would evaluate the
  // argument again and bypass the frame.
  if (!(a.f && a.f->stands(a.i)) && a.n) return arrayArg(*a.n, r);
  Value v = r.wholeArg(a);
  if (const ArrayRef* arr = r.arrayOf(v)) return *arr;
  if (v.Kind == KindError) return std::unexpected(std::move(v));
  if (v.Kind == KindArray) return std::unexpected(value::ErrValue);
  auto one = std::make_shared<Array>();
  one->Rows = one->Cols = one->DRows = one->DCols = 1;
  one->V.push_back(std::move(v));
  return one;
}

// --- Ranges as arrays ------------------------------------------------------------------------------------------

namespace {

// A paged range read whole as the array of the range: the book's own when it has the range's shape.
Value pagedArray(Reader& rd, const Rect& r, const PagedRead& w) {
  // Without data there is a single value instead: an error is passed on, anything else becomes an
  // array of the range's shape that stores nothing.
  if (!w.data) {
    if (w.one.Kind == KindError) return w.one;
    auto blank = std::make_shared<Array>();
    blank->Rows = r.To.Row - r.From.Row + 1;
    blank->Cols = r.To.Col - r.From.Col + 1;
    return rd.result(std::move(blank));
  }
  std::int64_t rows = r.To.Row - r.From.Row + 1, cols = r.To.Col - r.From.Col + 1;
  const Array& d = *w.data;
  std::int64_t dr = std::min(d.Rows, rows), dc = std::min(d.Cols, cols);
  if (tooBig(dr, dc)) return value::ErrValue;
  // The book's array is shared without a copy only when it would read the same. A Fill that is not
  // empty makes the copy below necessary, which writes its repeats out as entries.
  if (d.Rows == rows && d.Cols == cols && d.Fill.Kind == value::KindEmpty) return rd.result(w.data);
  // The data covers less of the range than the range is (it stops at the source's last row or column).
  auto a = std::make_shared<Array>();
  a->Rows = rows;
  a->Cols = cols;
  a->DRows = dr;
  a->DCols = dc;
  a->V.resize(static_cast<std::size_t>(a->DRows * a->DCols));
  for (std::int64_t i = 0; i < a->DRows; ++i)
    for (std::int64_t j = 0; j < a->DCols; ++j) a->Set(i, j, d.At(i, j));
  return rd.result(std::move(a));
}

}  // namespace

Value Reader::rangeArray(std::string_view sheet, const Rect& r) {
  // A range of one cell gives the plain value and not a 1 × 1 array, and it is never cached.
  if (r.From == r.To) return book_->Cell(sheet, r.From);
  // A paged source's range is asked by every cell that reads it: the host answers each from the one answer it
  // holds, and a cell that asked before the answer came waits for it and is computed again. Served from this
  // pass's cache, a second reader would keep the first one's wait and never be computed again.
  if (!sheet.empty() && book_->Paged(sheet)) {
    // Read whole: a source that can't be read gives its failure, never blanks.
    if (auto* paged = dynamic_cast<PagedRanges*>(book_))
      if (auto w = paged->PagedRange(sheet, r)) return pagedArray(*this, r, *w);
    return readRange(sheet, r);
  }
  RangeKey key{std::string(sheet), r};
  if (auto it = ranges_.find(key); it != ranges_.end()) return result(it->second);
  Value v = readRange(sheet, r);
  // Only arrays are kept; a range that gave an error is read again the next time.
  if (const ArrayRef* a = arrayOf(v)) ranges_.emplace(std::move(key), *a);
  return v;
}

// Stores the range from its top-left to its last used cell: a whole column used down to row 500
// gets DRows 500 and leaves the rest to the Fill. The size limit is checked on that part, before
// anything is allocated.
Value Reader::readRange(std::string_view sheet, const Rect& r) {
  auto a = std::make_shared<Array>();
  a->Rows = r.To.Row - r.From.Row + 1;
  a->Cols = r.To.Col - r.From.Col + 1;
  Book::Used u = book_->Bounds(sheet, r);
  if (!u.ok) return ErrRef;
  if (u.any) {
    a->DRows = u.used.To.Row - r.From.Row + 1;
    a->DCols = u.used.To.Col - r.From.Col + 1;
  }
  if (tooBig(a->DRows, a->DCols)) return value::ErrValue;
  if (a->DRows > 0 && a->DCols > 0) {
    // V must have its full size before the walk, because Set writes in place and cells may be
    // skipped; the skipped ones stay empty.
    a->V.resize(static_cast<std::size_t>(a->DRows * a->DCols));
    Rect part{r.From, Addr{r.From.Col + a->DCols - 1, r.From.Row + a->DRows - 1}};
    Array* w = a.get();
    cells(sheet, part, [&](Addr at, const Value& v) {
      w->Set(at.Row - r.From.Row, at.Col - r.From.Col, v);
      return true;
    });
  }
  return result(std::move(a));
}

// --- Element-wise calls ----------------------------------------------------------------------------------------

// The state of one element-wise call: each argument's whole value, evaluated once, and the entry being computed.
class LiftFrame final : public ArgFrame {
 public:
  explicit LiftFrame(const CallArgs& args) : args_(args) {
    std::size_t n = args.size();
    stands_.resize(n);
    vals_.resize(n);
    got_.resize(n);
    read_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Node& a = args.nodes()[i];
      // Literals and single cell references are left to be read in the ordinary way. The frame
      // holds everything else, and also a plain argument for which an outer frame already stands.
      bool plain = a.Is<formula::Num>() || a.Is<formula::Str>() || a.Is<formula::Bool>() ||
                   a.Is<formula::Empty>() || a.Is<formula::Ref>();
      stands_[i] = !plain || (args.frame() && args.frame()->stands(i));
    }
  }

  bool stands(std::size_t i) const override { return i < stands_.size() && stands_[i]; }

  // Evaluated at the first request and then kept, so an argument costs one evaluation however many
  // entries the call has. An outer frame's value goes before the node.
  Value whole(Reader& r, std::size_t i) override {
    if (!got_[i]) {
      Arg orig = args_[i];
      vals_[i] = (orig.f && orig.f->stands(i)) ? orig.f->whole(r, i) : r.evalArr(*orig.n);
      got_[i] = true;
    }
    return vals_[i];
  }

  Value one(Reader& r, std::size_t i) override {
    Value v = whole(r, i);
    const ArrayRef* a = r.arrayOf(v);
    if (!a) return v;
    // Only arrays read one entry at a time are marked. An argument the function takes whole is
    // not, so it does not shape the result.
    read_[i] = true;
    return fill ? (*a)->Fill : (*a)->bcast(row, col);
  }

  // The arrays read so far.
  std::vector<const Array*> readArrays(Reader& r) const {
    std::vector<const Array*> out;
    for (std::size_t i = 0; i < vals_.size(); ++i) {
      if (!read_[i]) continue;
      if (const ArrayRef* a = r.arrayOf(vals_[i])) out.push_back(a->get());
    }
    return out;
  }

  // The entry being computed; liftCall moves it between evaluations. While fill is set, row and
  // col are ignored and each array gives its Fill.
  std::int64_t row = 0, col = 0;
  bool fill = false;
  // One slot shared by all entries of the call, reached through liftKept, for work that need not
  // be repeated per entry.
  std::shared_ptr<const void> kept;

 private:
  CallArgs args_;
  std::vector<bool> stands_;
  std::vector<Value> vals_;
  std::vector<bool> got_;
  std::vector<bool> read_;
};

// Null outside an element-wise call, so callers need a way to work without the slot.
std::shared_ptr<const void>* liftKept(const CallArgs& args) {
  auto* f = dynamic_cast<LiftFrame*>(args.frame());
  return f ? &f->kept : nullptr;
}

// Evaluates the function once per stored entry. The first evaluation does double duty: it is the
// result for (0, 0), and it shows which arguments are read entry by entry. Rounding three stored
// cells thus takes three evaluations and not four.
Value Reader::liftCall(const FuncDef& d, const CallArgs& args) {
  LiftFrame fr(args);
  CallArgs lifted(args.nodes(), &fr);
  ModeGuard g(*this, 0, d.arrays == ArrAware);
  Value first = d.eval(lifted, *this);
  std::vector<const Array*> read = fr.readArrays(*this);
  // No array was read entry by entry, so the first result is already the answer.
  if (read.empty()) return d.arrays == ArrAware ? first : scalar(std::move(first));
  std::int64_t rows = 0, cols = 0;
  for (const Array* x : read) {
    rows = std::max(rows, x->Rows);
    cols = std::max(cols, x->Cols);
  }
  auto [dr, dc] = shapeData(rows, cols, read);
  if (tooBig(dr, dc)) return value::ErrValue;
  auto out = std::make_shared<Array>();
  out->Rows = rows;
  out->Cols = cols;
  out->DRows = dr;
  out->DCols = dc;
  out->V.resize(static_cast<std::size_t>(dr * dc));
  for (std::int64_t i = 0; i < dr; ++i) {
    for (std::int64_t j = 0; j < dc; ++j) {
      if (i == 0 && j == 0) {
        out->Set(0, 0, scalar(first));
        continue;
      }
      fr.row = i;
      fr.col = j;
      // Each entry may be a whole search or sort over a large argument: the book is asked every time.
      step(PollEvery);
      out->Set(i, j, scalar(d.eval(lifted, *this)));
    }
  }
  // One more evaluation stands for all entries outside the stored part. It has to come after the
  // loop, since fill stays set from here on.
  if (dr * dc < rows * cols) {
    fr.fill = true;
    out->Fill = scalar(d.eval(lifted, *this));
  }
  return result(std::move(out));
}

// --- ARRAYFORMULA ----------------------------------------------------------------------------------------------

const FuncDef& ArrayFormula() {
  // Looked up once and kept, so the function must be registered before the first call; the result
  // is dereferenced without a check.
  static const FuncDef* def = Find("ARRAYFORMULA");
  return *def;
}

}  // namespace qel::functions

namespace qel::functions {

void registerArrays(Family& f) {
  f.add({.Name = "ARRAYFORMULA",
                .Args = "array_formula",
                .Desc = "Compute a formula over arrays: ranges read whole, and functions of one value applied to each "
                        "entry",
                .Min = 1,
                .Max = 1,
                .eval = [](const CallArgs& args, Reader& r) -> Value {
                  const Node* n = args[0].n;
                  // When an enclosing call already holds the argument, its value is taken from
                  // there. Otherwise the node is evaluated in array mode, which is what makes the
                  // formula inside work on whole ranges.
                  if (args.frame() && args.frame()->stands(0)) return args.frame()->whole(r, 0);
                  return r.evalArr(*n);
                },
                .format = inherit(),
                .arrays = ArrWhole,
                .noXlsx = true,
                .spills = true});
}

}  // namespace qel::functions
