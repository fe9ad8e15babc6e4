// The node dispatch, operators, implicit intersection and scans of the evaluator.

#include <cmath>

#include "functions/eval.h"
#include "functions/eval_internal.h"
#include "functions/registry.h"
#include "value/value.h"

namespace qel::functions {

using value::KindArray;
using value::KindBool;
using value::KindEmpty;
using value::KindError;
using value::KindNumber;
using value::KindText;

// Arithmetic in the operators ends here, so an overflow such as 1E308+1E308 turns into "#NUM!" at
// the operation that caused it and no later step meets an infinity.
Value num(double x) {
  if (!std::isfinite(x)) return value::ErrNum;
  return Value{KindNumber, x, {}};
}

// The order of the tests sets what is counted: empties and errors leave before count grows, while
// a text or boolean raises count even when it never becomes a number. Adding 3, "b", TRUE, an
// empty value and 1 without coerce gives count 4, nums 2 and sum 4. With coerce a failed
// conversion returns its error after count has already grown.
std::optional<Value> Agg::Add(const Value& v, bool coerce) {
  if (v.Kind == KindEmpty) return std::nullopt;
  if (v.Kind == KindError) {
    if (!counting) return v;
    ++errs;
    return std::nullopt;
  }
  ++count;
  double x;
  if (v.Kind == KindNumber) {
    x = v.Num;
  } else if (coerce) {
    auto n = value::ToNum(v);
    if (!n) return n.error();
    x = *n;
  } else {
    return std::nullopt;
  }
  addNum(x);
  return std::nullopt;
}

// Follows the branches of Add one for one, so a change to what Add counts must be made here too.
// Errors are dropped rather than returned, because the first Add of the same value has already
// reported them.
void Agg::AddAgain(const Value& v, bool coerce, std::int64_t n) {
  if (n <= 0 || v.Kind == KindEmpty) return;
  if (v.Kind == KindError) {
    if (counting) errs += n;
    return;
  }
  count += n;
  double x;
  if (v.Kind == KindNumber) {
    x = v.Num;
  } else if (coerce) {
    auto got = value::ToNum(v);
    if (!got) return;
    x = *got;
  } else {
    return;
  }
  nums += n;
  sum.AddTimes(x, static_cast<double>(n));
  // The power stands for n multiplications: x = 2 with n = 3 multiplies prod by 8.
  prod *= std::pow(x, static_cast<double>(n));
}

void Agg::addNum(double x) {
  ++nums;
  sum.Add(x);
  prod *= x;
  // A NaN compares false with everything, so without this test it would slip past the minimum
  // unnoticed; once in, it stays. The two zeros compare equal, so the sign bit decides: min
  // prefers -0 and max prefers +0, whatever order they arrive in.
  if (std::isnan(x) || std::isnan(min)) {
    min = std::nan("");
  } else if (x < min || (x == 0 && min == 0 && std::signbit(x))) {
    min = x;
  }
  if (std::isnan(x) || std::isnan(max)) {
    max = std::nan("");
  } else if (x > max || (x == 0 && max == 0 && !std::signbit(x))) {
    max = x;
  }
}

// --- Reader lifecycle ------------------------------------------------------------------------------------------

Reader::Reader(functions::Book& book, std::int64_t& depth, bool stream)
    : book_(&book), depth_(&depth), stream_(stream) {}

// A throw out of a Book read skips the restoring lines of evalTop and callDef, which are plain
// statements and not guards. Clearing the state here makes up for that; the shared depth counter
// is not touched.
void Reader::Reset() {
  st_ = EvalState{};
  nest_ = 0;
  binaries_ = 0;
  applying_ = 0;
  spilled_.reset();
  outer_.clear();
  arena_.clear();
  arenaBytes_ = 0;
  level_ = 0;
}

std::size_t Reader::RangeKeyHash::operator()(const RangeKey& k) const {
  std::size_t h = std::hash<std::string>()(k.sheet);
  auto mix = [&](std::int64_t x) { h = h * 1000003u ^ std::hash<std::int64_t>()(x); };
  mix(k.r.From.Col);
  mix(k.r.From.Row);
  mix(k.r.To.Col);
  mix(k.r.To.Row);
  return h;
}

// May run inside itself on the same Reader when a cell read computes another formula. Whatever the
// inner run changes in the state is therefore put back before it returns, and the arena is shared
// between the runs.
Value evalTop(const Node& t, Reader& r, Addr a, bool wantArr) {
  Addr oldHere = r.st_.here;
  bool oldWant = r.st_.wantArr;
  // The formula of another cell must not see the local names or the element-wise level of the one
  // that reads it. The whole state is set aside only when there is something to hide; otherwise
  // restoring here and wantArr is enough.
  bool pushed = r.st_.lift > 0 || !r.st_.scope.empty();
  if (pushed) {
    r.outer_.push_back(std::move(r.st_));
    r.st_ = Reader::EvalState{};
  }
  r.st_.here = a;
  r.st_.wantArr = wantArr;
  ++r.nest_;
  Value v;
  // Plain eval would intersect the range with the cell at lift level 0, so a bare range has to go
  // through a call that takes arrays.
  if (wantArr && t.Is<formula::Range>()) {
    // A formula that is only a range reads it whole and spills it.
    v = r.callDef(ArrayFormula(), CallArgs(std::span<const Node>(&t, 1)));
  } else {
    v = r.eval(t);
  }
  // Cleared after the evaluation, not before, since an inner evalTop on this Reader may have left
  // its own array here.
  r.spilled_.reset();
  if (v.Kind == KindArray) {
    if (const ArrayRef* arr = r.arrayOf(v)) {
      // This copy shares ownership of the array, which keeps it alive when the arena is cleared
      // below.
      r.spilled_ = *arr;
      v = (*arr)->At(0, 0);
    } else {
      v = value::ErrValue;
    }
  }
  if (pushed) {
    r.st_ = std::move(r.outer_.back());
    r.outer_.pop_back();
  }
  r.st_.here = oldHere;
  r.st_.wantArr = oldWant;
  // Handles are indexes into the arena, and an outer evaluation may still hold some, so only the
  // outermost run may empty it.
  if (--r.nest_ == 0) {
    r.arena_.clear();
    r.arenaBytes_ = 0;
  }
  return v;
}

// --- Handles ---------------------------------------------------------------------------------------------------

Value Reader::result(ArrayRef a) {
  // A handle made here thus names an array with at least two entries; single values go on as plain
  // values and take the operators' short path.
  if (a->Rows == 1 && a->Cols == 1) return a->At(0, 0);
  if (a->Rows * a->Cols == 0) return value::ErrNA;
  // Making an array is work of its entries' count: a formula that builds large arrays over and over (and has
  // them refused past the held bytes) without calling much is polled as often as one that applies a lambda.
  step(static_cast<std::uint32_t>(std::min<std::size_t>(a->V.size(), PollEvery)));
  // Only stored entries are charged: a whole column with ten used rows costs ten entries, not its
  // full height.
  std::size_t bytes = a->V.size() * sizeof(Value);
  for (const Value& v : a->V) {
    if (v.Str.size() > 15) bytes += v.Str.capacity();  // beyond what the string keeps in place
  }
  // The test comes before the array is added, so a refused array leaves the total unchanged and a
  // smaller one may still fit.
  if (arenaBytes_ + bytes > MaxHeldArrays) {
    refuseHeldArray();
    return value::ErrValue;
  }
  arenaBytes_ += bytes;
  // The arena only grows until the outermost evaluation ends, so the index stays valid for that
  // long.
  arena_.emplace_back(std::move(a));
  return Value{KindArray, static_cast<double>(arena_.size() - 1), {}};
}

Value Reader::hold(std::shared_ptr<const Lambda> l) {
  arena_.emplace_back(std::move(l));
  return Value{KindArray, static_cast<double>(arena_.size() - 1), {}};
}

// The pointer leads into the arena's own storage, which may move when another array or lambda is
// added. Copy the ArrayRef before evaluating anything further.
const ArrayRef* Reader::arrayOf(const Value& v) const {
  if (v.Kind != KindArray) return nullptr;
  auto i = static_cast<std::size_t>(v.Num);
  if (i >= arena_.size()) return nullptr;
  return std::get_if<ArrayRef>(&arena_[i]);
}

// Unlike the pointer from arrayOf, this one survives growth of the arena, because the lambda lives
// in its own shared allocation; it ends when the arena is cleared, unless something else shares
// the lambda.
const Lambda* Reader::lambdaOf(const Value& v) const {
  if (v.Kind != KindArray) return nullptr;
  auto i = static_cast<std::size_t>(v.Num);
  if (i >= arena_.size()) return nullptr;
  auto* l = std::get_if<std::shared_ptr<const Lambda>>(&arena_[i]);
  return l ? l->get() : nullptr;
}

Value Reader::scalar(Value v) {
  if (v.Kind != KindArray) return v;
  if (const ArrayRef* a = arrayOf(v)) return (*a)->At(0, 0);
  return value::ErrValue;
}

Value Reader::reduce(Value v) {
  if (st_.wantArr || v.Kind != KindArray) return v;
  return scalar(std::move(v));
}

// --- Dispatch --------------------------------------------------------------------------------------------------

Value Reader::eval(const Node& n) {
  const formula::NodeVariant& var = n.Var();
  // The case numbers are the positions of the alternatives in NodeVariant. Reordering or inserting
  // alternatives there requires the same change here, or std::get throws on the mismatch.
  switch (var.index()) {
    case 0:
      return num(std::get<formula::Num>(var).V);
    case 1:
      return str(std::get<formula::Str>(var).V);
    case 2:
      return boolean(std::get<formula::Bool>(var).V);
    case 3:
      return Value{};
    case 4:
      return ErrRef;
    case 5:
      return ErrName;
    case 6:
      return reduce(local(std::get<formula::Local>(var).Name));
    case 7: {
      const auto& ref = std::get<formula::Ref>(var);
      return book_->Cell(ref.Sheet, ref.Addr);
    }
    case 8: {
      const auto& rg = std::get<formula::Range>(var);
      // Inside element-wise evaluation the range is taken whole. Otherwise one cell is picked by
      // position: B1:B3 read from row 2 gives B2, and from row 9 "#VALUE!".
      if (st_.lift > 0) return rangeArray(rg.Sheet, rg.Rect);
      auto at = intersect(rg.Rect);
      if (!at) return value::ErrValue;
      return book_->Cell(rg.Sheet, *at);
    }
    case 10: {
      Value v = evalUnary(std::get<formula::Unary>(var));
      if (observer_) observer_->Saw(*this, n, v);
      return v;
    }
    case 11: {
      Value v = evalBinary(std::get<formula::Binary>(var));
      if (observer_) observer_->Saw(*this, n, v);
      return v;
    }
    case 12: {
      const auto& c = std::get<formula::Call>(var);
      const auto* d = static_cast<const FuncDef*>(c.Fn);
      // A call whose name was not resolved to a function has a null Fn and gives "#NAME?" without
      // evaluating its arguments.
      Value v = d ? callDef(*d, CallArgs(c.Args)) : ErrName;
      if (observer_) observer_->Saw(*this, n, v);
      return v;
    }
    case 13: {
      Value v = reduce(invoke(std::get<formula::Invoke>(var)));
      if (observer_) observer_->Saw(*this, n, v);
      return v;
    }
    case 14:
      return reduce(literal(std::get<formula::Array>(var)));
    default:
      return value::ErrValue;
  }
}

// The frame is asked first, since inside an element-wise call the node as written would give the
// whole range and not the current entry.
Value Reader::eval(Arg a) {
  if (a.f && a.f->stands(a.i)) return reduce(a.f->one(*this, a.i));
  if (!a.n) return Value{};
  return eval(*a.n);
}

Value Reader::eval1(const Node& n) {
  ModeGuard g(*this, 0, false);
  return eval(n);
}

Value Reader::eval1(Arg a) {
  ModeGuard g(*this, 0, false);
  return eval(a);
}

// Raising the lift level is what makes ranges below read whole and calls that do not take whole
// arrays run entry by entry.
Value Reader::evalArr(const Node& n) {
  ModeGuard g(*this, st_.lift + 1, true);
  return eval(n);
}

Value Reader::wholeArg(Arg a) {
  if (a.f && a.f->stands(a.i)) return a.f->whole(*this, a.i);
  if (!a.n) return Value{};
  return evalArr(*a.n);
}

Value Reader::callDef(const FuncDef& d, const CallArgs& args) {
  tick();
  ++*depth_;
  Value v;
  // A call over paged ranges is handed over whole also where it stands in an argument that takes arrays (MATCH in
  // INDEX): the streamer takes only calls whose other arguments are single values, so nothing is left to apply
  // element by element, and the function's own hook would read the source a cell at a time.
  std::optional<Value> s;
  if (!stream_) {
    if (Streamer st = registryStreamer()) s = st(*this, d, args);
  }
  // A streamed answer wins over both other ways. Next, a function that does not take whole arrays
  // is applied per entry when lifted; the rest run their hook directly.
  if (s) {
    v = std::move(*s);
  } else if (st_.lift > 0 && d.arrays != ArrWhole) {
    v = liftCall(d, args);
  } else {
    bool old = st_.wantArr;
    // The hook's own arguments are evaluated under this mode, so a scalar function sees handles
    // reduced to their first entry. The caller's mode must be back before the final reduce, which
    // decides whether the result may stay an array.
    st_.wantArr = d.arrays != ArrScalar;
    v = d.eval(args, *this);
    st_.wantArr = old;
  }
  --*depth_;
  return reduce(std::move(v));
}

// --- Operators -------------------------------------------------------------------------------------------------

namespace {

// Unary plus hands its operand back unconverted, so a text stays a text, while the other operators
// convert to a number first: 50% gives 0.5, and #NOT# gives TRUE only for 0.
Value unaryOp(std::string_view op, const Value& x) {
  if (x.Kind == KindError) return x;
  if (op == "+") return x;
  if (op == "%" || op == "-" || op == "#NOT#") {
    auto n = value::ToNum(x);
    if (!n) return n.error();
    if (op == "%") return num(*n / 100);
    if (op == "-") return num(-*n);
    return boolean(*n == 0);
  }
  return x;
}

bool isOp(std::string_view op, char c) { return op.size() == 1 && op[0] == c; }

}  // namespace

Value powerOf(double b, double e) {
  if (b == 0 && e < 0) return ErrDiv0;
  double r;
  if (b >= 0 || e == std::trunc(e)) {
    r = std::pow(b, e);
  } else {
    // A negative base with a fractional exponent has a real result here only for odd roots. For
    // (-8)^(1/3) the inverse is 3, odd, so the result is -(8^(1/3)) = -2. (-4)^0.5 has the even
    // inverse 2, and (-8)^(2/3) the inverse 1.5, so both give "#NUM!". The tolerance is relative
    // because 1/e rarely comes out whole exactly.
    double inv = 1 / e;
    double k = std::round(inv);
    if (std::fabs(inv - k) > 1e-9 * std::fabs(k)) return value::ErrNum;
    if (std::fmod(std::fabs(k), 2) != 1) return value::ErrNum;
    r = -std::pow(-b, e);
  }
  return num(r);
}

Value binaryOp(std::string_view op, const Value& l, const Value& r) {
  // When both operands are errors the left one is the result; combine keeps the same order.
  if (l.Kind == KindError) return l;
  if (r.Kind == KindError) return r;
  if (op == "&") {
    std::string a = l.String();
    std::string b = r.String();
    // The length is checked before joining, so an oversized text is never built.
    if (!TextFits(a.size() + b.size())) return value::ErrValue;
    a += b;
    return str(std::move(a));
  }
  // Comparisons are settled before the conversion below, so texts are compared as they are and do
  // not fail as non-numbers.
  if (op.size() <= 2 && (op[0] == '=' || op[0] == '<' || op[0] == '>')) {
    int c = value::CompareShown(l, r);
    if (op == "=") return boolean(c == 0);
    if (op == "<>") return boolean(c != 0);
    if (op == "<") return boolean(c < 0);
    if (op == "<=") return boolean(c <= 0);
    if (op == ">") return boolean(c > 0);
    if (op == ">=") return boolean(c >= 0);
    return value::ErrValue;
  }
  auto a = value::ToNum(l);
  if (!a) return a.error();
  auto b = value::ToNum(r);
  if (!b) return b.error();
  if (op.size() == 1) {
    switch (op[0]) {
      case '+':
        return num(*a + *b);
      case '-':
        return num(*a - *b);
      case '*':
        return num(*a * *b);
      case '/':
        // Without this test the quotient would be infinite or NaN and come out as "#NUM!".
        if (*b == 0) return ErrDiv0;
        return num(*a / *b);
      case '^':
        return powerOf(*a, *b);
      default:
        return value::ErrValue;
    }
  }
  // Both operands are already evaluated and converted, so nothing is short-circuited: an error on
  // the right is the result even when the left side is 0.
  if (op == "#AND#") return boolean(*a != 0 && *b != 0);
  if (op == "#OR#") return boolean(*a != 0 || *b != 0);
  return value::ErrValue;
}

Value Reader::evalUnary(const formula::Unary& u) {
  ++*depth_;
  Value x = eval(u.X);
  --*depth_;
  if (x.Kind == KindArray) {
    std::string_view op = u.Op;
    return reduce(elementwise(*this, x, nullptr, [op](const Value& a, const Value&) { return unaryOp(op, a); }));
  }
  return unaryOp(u.Op, x);
}

namespace {

// Operator nodes nested deeper than this evaluate the rest of their left side in a loop.
constexpr std::int64_t maxBinaryNesting = 64;

}  // namespace

Value Reader::evalBinary(const formula::Binary& b) {
  ++*depth_;
  // Counts operator nodes under way across all nested evaluations of this Reader; the guard lowers
  // it on a throw as well.
  ++binaries_;
  struct Lower {
    std::int64_t& n;
    ~Lower() { --n; }
  } lower{binaries_};
  // In a chain of 100 additions the first 65 nodes recurse, and the 65th hands the remaining 35 on
  // its left to the loop.
  Value l = binaries_ > maxBinaryNesting && std::holds_alternative<formula::Binary>(b.L.Var()) ? evalLeftChain(b.L)
                                                                                              : eval(b.L);
  Value r = eval(b.R);
  --*depth_;
  return combine(b.Op, l, r);
}

// A chain of operators ("1+1+…+1", any length) makes a tree as deep as the chain is long down its left side, which
// would take one stack frame per operator. Its left side is walked in a loop instead; only right operands recurse,
// and the parser bounds their nesting. The observer sees each operator's value in the order recursion gives.
Value Reader::evalLeftChain(const Node& n) {
  std::vector<const Node*> chain;  // outermost first
  const Node* at = &n;
  // For 1-2-3 the chain holds the outer subtraction, then 1-2. Evaluation starts at the leaf 1 and
  // goes through the chain backwards: 1, then -1, then -4.
  while (const auto* b = std::get_if<formula::Binary>(&at->Var())) {
    chain.push_back(at);
    at = &b->L;
  }
  Value l = eval(*at);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const auto& b = std::get<formula::Binary>((*it)->Var());
    Value r = eval(b.R);
    l = combine(b.Op, l, r);
    // These nodes never pass through the dispatch in eval, which reports the others, so they are
    // reported here.
    if (observer_) observer_->Saw(*this, **it, l);
  }
  return l;
}

Value Reader::combine(std::string_view op, const Value& l, const Value& r) {
  // Arrays are handled before errors, so an error beside an array is combined with each entry
  // instead of replacing the whole result.
  if (l.Kind == KindArray || r.Kind == KindArray) {
    return reduce(elementwise(*this, l, &r, [op](const Value& x, const Value& y) { return binaryOp(op, x, y); }));
  }
  if (l.Kind == KindError) return l;
  if (r.Kind == KindError) return r;
  // Division and power are left to binaryOp because they need their zero checks; the three
  // operators here must give exactly what binaryOp gives.
  if (l.Kind == KindNumber && r.Kind == KindNumber && op.size() == 1) {
    // The common case skips conversion and the operator dispatch.
    if (isOp(op, '*')) return num(l.Num * r.Num);
    if (isOp(op, '+')) return num(l.Num + r.Num);
    if (isOp(op, '-')) return num(l.Num - r.Num);
  }
  return binaryOp(op, l, r);
}

// --- Intersection and scans ------------------------------------------------------------------------------------

std::optional<Addr> Reader::intersect(const Rect& r) const {
  const Addr& f = r.From;
  const Addr& t = r.To;
  Addr h = st_.here;
  // A single cell is its own intersection wherever the formula stands. Below, a one-column range
  // matches by row and a one-row range by column; a range with several of both has no
  // intersection.
  if (f == t) return f;
  if (f.Col == t.Col) {
    if (h.Row >= f.Row && h.Row <= t.Row) return Addr{f.Col, h.Row};
    return std::nullopt;
  }
  if (f.Row == t.Row) {
    if (h.Col >= f.Col && h.Col <= t.Col) return Addr{h.Col, f.Row};
    return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// Lowers the scan level on every exit.
struct LevelGuard {
  std::int64_t& level;
  ~LevelGuard() { --level; }
};

// Gives the next position in row order. In B1:C3, C1 is followed by B2, and C3 by B4, whose row
// lies past the range and so ends the scan loops.
Addr after(Addr last, const Rect& r) {
  if (last.Col >= r.To.Col) return Addr{r.From.Col, last.Row + 1};
  return Addr{last.Col + 1, last.Row};
}

}  // namespace

// A scan can start another one, through its visitor or a formula computed during the read, so each
// level has its own buffer. They are held by pointer so that adding a level does not move a buffer
// in use.
Reader::ScanBuf* Reader::levelBuf() {
  if (static_cast<std::size_t>(level_) >= bufs_.size()) {
    auto b = std::make_unique<ScanBuf>();
    b->addrs.resize(8);
    b->vals.resize(8);
    bufs_.push_back(std::move(b));
  }
  return bufs_[static_cast<std::size_t>(level_)].get();
}

void Reader::cells(std::string_view sheet, const Rect& r, const std::function<bool(Addr, const Value&)>& visit) {
  // The buffer must be fetched before the level is raised; the other way round a nested scan would
  // share it and overwrite entries still to be visited.
  ScanBuf* b = levelBuf();
  ++level_;
  LevelGuard g{level_};
  Addr start = r.From;
  while (start.Row <= r.To.Row) {
    std::int64_t n = book_->Scan(sheet, r, start, b->addrs, b->vals);
    if (n < 0) {
      visit(r.From, ErrRef);
      return;
    }
    for (std::int64_t k = 0; k < n; ++k) {
      if (!visit(b->addrs[static_cast<std::size_t>(k)], b->vals[static_cast<std::size_t>(k)])) return;
    }
    auto size = static_cast<std::int64_t>(b->addrs.size());
    // A full buffer means more cells may follow. It grows from 8 entries by doubling up to 1024,
    // so a visitor that stops early costs little and a long range needs few reads.
    if (n == size) {
      start = after(b->addrs[static_cast<std::size_t>(n - 1)], r);
      std::int64_t want = std::min<std::int64_t>(2 * n, 1024);
      if (size < want) {
        b->addrs.resize(static_cast<std::size_t>(want));
        b->vals.resize(static_cast<std::size_t>(want));
      }
      continue;
    }
    // A short batch normally means the end, but Scan may stop right after an error. With 2, 1/0, 1
    // in E1:E3 it may return two cells, and the scan has to go on at E3.
    if (n == 0 || b->vals[static_cast<std::size_t>(n - 1)].Kind != KindError) return;
    start = after(b->addrs[static_cast<std::size_t>(n - 1)], r);
  }
}

void Reader::stored(std::string_view sheet, const Rect& r, const std::function<bool(Addr)>& visit) {
  ScanBuf* b = levelBuf();
  ++level_;
  LevelGuard g{level_};
  // Kept apart from the buffer's size, which an earlier scan at this level may have left large, so
  // that each walk starts with a small read.
  std::size_t batch = 8;
  Addr start = r.From;
  while (start.Row <= r.To.Row) {
    // cells() at this level hands Scan both halves whole, so they grow together.
    if (b->addrs.size() < batch) {
      b->addrs.resize(batch);
      b->vals.resize(batch);
    }
    // The empty value span makes Scan compute nothing, so it does not stop at errors, and a short
    // batch below is always the end.
    std::int64_t n = book_->Scan(sheet, r, start, std::span<Addr>(b->addrs.data(), batch), {});
    if (n < 0) return;
    for (std::int64_t k = 0; k < n; ++k) {
      if (!visit(b->addrs[static_cast<std::size_t>(k)])) return;
    }
    if (static_cast<std::size_t>(n) < batch) return;
    start = after(b->addrs[static_cast<std::size_t>(n - 1)], r);
    if (batch < 1024) batch *= 2;
  }
}

}  // namespace qel::functions
