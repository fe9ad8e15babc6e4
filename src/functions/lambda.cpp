// Local names, LET, LAMBDA and the functions that call a LAMBDA over an array.

#include "base/unicode.h"
#include "functions/args.h"
#include "functions/eval.h"
#include "functions/eval_internal.h"
#include "functions/registry.h"
#include "functions/resultfmt.h"

namespace qel::functions {

namespace {

// Binds names to values or references in the reader's scope, and runs lambdas as closures over
// that scope. LET pushes one binding at a time with bind, while LAMBDA copies the current scope
// into a Lambda and returns a handle that the reader holds. Both ways of running one, invoke for a
// call written in a formula and call for the array functions, end in apply, which swaps the
// lambda's own scope in for the time of the body. The array functions first resolve their LAMBDA
// with lambdaArg, which also checks its parameter count, then call it entry by entry or line by
// line and collect the results.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    bool ascii = true;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      // The quick comparison covers plain ASCII only. The first byte of 0x80 or more hands the
      // whole decision to Fold below.
      if (x >= 0x80 || y >= 0x80) {
        ascii = false;
        break;
      }
      if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
      if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
      if (x != y) return false;
    }
    if (ascii) return true;
  }
  // Also reached when the sizes differ, since case folding can change how many bytes a letter
  // takes.
  return unicode::Fold(a) == unicode::Fold(b);
}

bool isRef(const Node* n) { return n && (n->Is<formula::Range>() || n->Is<formula::Ref>()); }

std::string_view nameOf(Arg a) {
  if (a.n) {
    if (const auto* l = a.n->As<formula::Local>()) return l->Name;
    if (const auto* l = a.n->As<formula::Name>()) return l->Name;
  }
  return {};
}

}  // namespace

// Searches from the newest binding back, so an inner name hides an outer one. The pointer refers
// into the scope vector and must not be kept across a push or a swap.
const Binding* Reader::lookupName(std::string_view name) const {
  for (auto it = st_.scope.rbegin(); it != st_.scope.rend(); ++it) {
    if (sameName(it->name, name)) return &*it;
  }
  return nullptr;
}

// A name bound to a reference is evaluated anew at each use, in the mode of that use; any other
// name gives a copy of the value computed when it was bound.
Value Reader::local(std::string_view name) {
  const Binding* b = lookupName(name);
  if (!b) return ErrName;
  if (b->ref) return eval(*b->ref);
  return b->val;
}

// One step is enough: bind resolves a name through here before storing it, so a binding's ref is a
// range or cell node and not another local name.
const Node* Reader::refOf(const Node* n) const {
  if (!n) return n;
  if (const auto* l = n->As<formula::Local>()) {
    if (const Binding* b = lookupName(l->Name); b && b->ref) return b->ref;
  }
  return n;
}

const Node* Reader::refOf(Arg a) const { return refOf(a.n); }

Binding Reader::bind(std::string_view name, Arg x) {
  // Outside lifting a range or cell stays a node, unread until the name is used, and refOf can
  // still find it. While lifting, it falls through and is evaluated like any other expression.
  if (st_.lift == 0) {
    const Node* n = refOf(x);
    if (isRef(n)) return Binding{name, n, {}};
  }
  bool old = st_.wantArr;
  // Evaluated in array mode so that the name holds a whole array, whatever the surrounding
  // expression wanted. An error is stored like any value, and a missing node gives an empty value.
  st_.wantArr = true;
  Value v = (x.f && x.f->stands(x.i)) ? x.f->whole(*this, x.i) : (x.n ? eval(*x.n) : Value{});
  st_.wantArr = old;
  return Binding{name, nullptr, std::move(v)};
}

Value Reader::invoke(const formula::Invoke& iv) {
  Value f;
  {
    bool old = st_.wantArr;
    st_.wantArr = true;
    f = eval(iv.Fn);
    st_.wantArr = old;
  }
  if (f.Kind == value::KindError) return f;
  const Lambda* l = lambdaOf(f);
  if (!l) return value::ErrValue;
  // The counts must agree exactly: LAMBDA(x, y, x+y)(1) gives ErrNA.
  if (iv.Args.size() != l->params.size()) return value::ErrNA;
  std::vector<Binding> params;
  params.reserve(iv.Args.size());
  // Arguments are bound while the caller's scope is still in place. In LET(x, 2, LAMBDA(x,
  // x*10)(x+1)) the argument sees the outer x and becomes 3, so the result is 30.
  for (std::size_t i = 0; i < iv.Args.size(); ++i) params.push_back(bind(l->params[i], Arg{&iv.Args[i], nullptr, i}));
  return apply(*l, std::move(params));
}

namespace {

// Swaps a lambda's scope in and puts the caller's back on every exit.
struct SwapScope {
  std::vector<Binding>& slot;
  std::vector<Binding> saved;
  bool& want;
  bool oldWant;
  SwapScope(std::vector<Binding>& s, std::vector<Binding> in, bool& w)
      : slot(s), saved(std::move(s)), want(w), oldWant(w) {
    slot = std::move(in);
    want = true;
  }
  ~SwapScope() {
    slot = std::move(saved);
    want = oldWant;
  }
  SwapScope(const SwapScope&) = delete;
  SwapScope& operator=(const SwapScope&) = delete;
};

}  // namespace

Value Reader::apply(const Lambda& l, std::vector<Binding> params) {
  tick();
  // The outermost lambda records the depth it starts from, so the limit counts only nesting since
  // then. With a base of 7, a call made at depth 9 counts as 2.
  if (applying_ == 0) lambdaBase_ = *depth_;
  if (*depth_ - lambdaBase_ >= MaxLambdaDepth) return value::ErrNum;
  // The body sees the names of the place where the lambda was made, not those of its caller.
  // Parameters go on last, so lookupName finds them before captured names that are spelled the
  // same.
  std::vector<Binding> sc = l.scope;
  for (auto& b : params) sc.push_back(std::move(b));
  SwapScope g(st_.scope, std::move(sc), st_.wantArr);
  // Counted on the shared depth too, so that the host's limit sees recursion through lambdas.
  struct Nest {
    Reader& r;
    explicit Nest(Reader& x) : r(x) {
      ++*r.depth_;
      ++r.applying_;
    }
    ~Nest() {
      --*r.depth_;
      --r.applying_;
    }
  } nest(*this);
  return eval(*l.body);
}

// Takes values that are already computed, so nothing is bound by reference here. Callers in this
// file have matched the counts through lambdaArg; the double bound keeps both indexes in range.
Value Reader::call(const Lambda& l, std::span<const Value> args) {
  std::vector<Binding> params;
  params.reserve(args.size());
  for (std::size_t i = 0; i < args.size() && i < l.params.size(); ++i) {
    params.push_back(Binding{l.params[i], nullptr, args[i]});
  }
  ModeGuard g(*this, 0, st_.wantArr);
  return apply(l, std::move(params));
}

// Gives a borrowed pointer to a lambda of exactly n parameters. An error argument is passed on as
// it is, a value that is no lambda gives ErrValue and a wrong count ErrNA.
std::expected<const Lambda*, Value> lambdaArg(Arg a, Reader& r, std::size_t n) {
  Value v = r.wholeArg(a);
  if (v.Kind == value::KindError) return std::unexpected(v);
  const Lambda* l = r.lambdaOf(v);
  if (!l) return std::unexpected(value::ErrValue);
  if (l->params.size() != n) return std::unexpected(value::ErrNA);
  return l;
}

namespace {

Value let(const CallArgs& args, Reader& r) {
  ScopeGuard g(r);
  std::size_t n = args.size();
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    // Each value is evaluated before its name is pushed, so it sees earlier names but not itself:
    // LET(a, 2, b, a+1, a*b) gives 6, and LET(x, 1, x, x+1, x) gives 2.
    Binding b = r.bind(nameOf(args[i]), args[i + 1]);
    r.scope().push_back(std::move(b));
  }
  return r.eval(args[n - 1]);
}

Value makeLambda(const CallArgs& args, Reader& r) {
  auto l = std::make_shared<Lambda>();
  std::size_t n = args.size();
  for (std::size_t i = 0; i + 1 < n; ++i) l->params.push_back(nameOf(args[i]));
  // Only a pointer to the body is kept, so the formula's nodes must outlive the lambda.
  l->body = args[n - 1].n;
  // A snapshot: names pushed later are not seen. A LET name is pushed after its value is made, so
  // a lambda cannot find itself by that name.
  l->scope = r.scope();
  return r.hold(std::move(l));
}

// A lambda's result stored in an array: a handle cannot be.
Value entryOf(Reader& r, Value v) { return r.isHandle(v) ? value::ErrValue : v; }

Value mapArrays(const CallArgs& args, Reader& r) {
  std::size_t k = args.size() - 1;
  auto f = lambdaArg(args[k], r, k);
  if (!f) return f.error();
  std::vector<ArrayRef> as;
  std::int64_t rows = 0, cols = 0;
  for (std::size_t i = 0; i < k; ++i) {
    auto a = arrayArg(args[i], r);
    if (!a) return a.error();
    // The result takes the largest height and width: a 2x1 and a 1x3 array give 2x3, six calls,
    // with bcast supplying the entry of each array.
    rows = std::max(rows, (*a)->Rows);
    cols = std::max(cols, (*a)->Cols);
    as.push_back(std::move(*a));
  }
  auto out = NewArray(rows, cols);
  if (!out) return value::ErrValue;
  std::vector<Value> vals(k);
  for (std::int64_t i = 0; i < rows; ++i) {
    for (std::int64_t j = 0; j < cols; ++j) {
      for (std::size_t m = 0; m < k; ++m) vals[m] = as[m]->bcast(i, j);
      out->Set(i, j, entryOf(r, r.call(**f, vals)));
    }
  }
  return r.result(std::move(out));
}

// Goes row by row, left to right. From 0 over {1,2;3,4} with LAMBDA(a, b, a*10+b) the total runs
// 1, 12, 123, 1234; REDUCE returns the last, SCAN all four in the array's shape. An error as the
// initial value is not returned early but handed to the lambda.
Value fold(const CallArgs& args, Reader& r, bool scan) {
  Value run = r.eval1(args[0]);
  auto a = arrayArg(args[1], r);
  if (!a) return a.error();
  auto f = lambdaArg(args[2], r, 2);
  if (!f) return f.error();
  const Array& arr = **a;
  // The loops visit every position, including those an array only covers by its fill value, so
  // REDUCE needs this limit too.
  if (tooBig(arr.Rows, arr.Cols)) return value::ErrValue;
  std::shared_ptr<Array> out;
  if (scan) out = NewArray(arr.Rows, arr.Cols);
  Value pair[2];
  for (std::int64_t i = 0; i < arr.Rows; ++i) {
    for (std::int64_t j = 0; j < arr.Cols; ++j) {
      pair[0] = run;
      pair[1] = arr.At(i, j);
      run = r.call(**f, pair);
      if (scan) {
        // Replaces the running total itself, so the next call receives the error too. REDUCE lets
        // a handle through as its total.
        if (r.isHandle(run)) run = value::ErrValue;
        out->Set(i, j, run);
      }
    }
  }
  if (scan) return r.result(std::move(out));
  return run;
}

Value byLine(const CallArgs& args, Reader& r, bool rows) {
  auto a = arrayArg(args[0], r);
  if (!a) return a.error();
  auto f = lambdaArg(args[1], r, 1);
  if (!f) return f.error();
  const Array& arr = **a;
  if (tooBig(arr.Rows, arr.Cols)) return value::ErrValue;
  std::int64_t lines = rows ? arr.Rows : arr.Cols;
  std::int64_t len = rows ? arr.Cols : arr.Rows;
  auto out = rows ? NewArray(lines, 1) : NewArray(1, lines);
  for (std::int64_t l = 0; l < lines; ++l) {
    Value arg;
    // A line of one entry is passed as the plain value, not as a 1x1 array.
    if (len == 1) {
      arg = rows ? arr.At(l, 0) : arr.At(0, l);
    } else {
      auto line = rows ? NewArray(1, len) : NewArray(len, 1);
      for (std::int64_t m = 0; m < len; ++m) {
        if (rows) {
          line->Set(0, m, arr.At(l, m));
        } else {
          line->Set(m, 0, arr.At(m, l));
        }
      }
      arg = r.result(std::move(line));
    }
    Value v = entryOf(r, r.call(**f, std::span<const Value>(&arg, 1)));
    if (rows) {
      out->Set(l, 0, std::move(v));
    } else {
      out->Set(0, l, std::move(v));
    }
  }
  return r.result(std::move(out));
}

Value makeArray(const CallArgs& args, Reader& r) {
  auto rows = intArg(args, 0, 0, r);
  if (!rows) return rows.error();
  auto cols = intArg(args, 1, 0, r);
  if (!cols) return cols.error();
  auto f = lambdaArg(args[2], r, 2);
  if (!f) return f.error();
  // Checked after all three arguments, so an error in one of them comes before a bad size.
  if (*rows < 1 || *cols < 1 || tooBig(*rows, *cols)) return value::ErrValue;
  auto out = NewArray(*rows, *cols);
  Value pos[2];
  for (std::int64_t i = 0; i < *rows; ++i) {
    for (std::int64_t j = 0; j < *cols; ++j) {
      // Positions count from 1: MAKEARRAY(2, 3, LAMBDA(r, c, r*10+c)) gives {11,12,13;21,22,23}.
      pos[0] = num(static_cast<double>(i + 1));
      pos[1] = num(static_cast<double>(j + 1));
      out->Set(i, j, entryOf(r, r.call(**f, pos)));
    }
  }
  return r.result(std::move(out));
}

}  // namespace

void registerLambdas(Family& f) {
  // LET shows the format of its last argument, the one that yields the result. The empty check
  // matters because back() on an empty span is undefined.
  auto lastFormat = [](std::span<const Node> args, const FormatOfNode& of) {
    return args.empty() ? value::Format{} : of(args.back());
  };
  f.add({.Name = "LET",
         .Args = "name1, value_expression1, [name2, value_expression2, ...], formula_expression",
         .Desc = "Name values for use in a formula; an error counts only where its name is used",
         .Min = 3, .Max = -1, .step = 2, .eval = let, .format = lastFormat, .arrays = ArrWhole,
         .binds = formula::BindLet, .xlsxPrefix = "_xlfn.", .spills = true});
  f.add({.Name = "LAMBDA",
         .Args = "[name, ...], formula_expression",
         .Desc = "A function of names, called with values: LAMBDA(x, x*2)(3)",
         .Min = 1, .Max = -1, .eval = makeLambda, .arrays = ArrWhole, .binds = formula::BindLambda,
         .xlsxPrefix = "_xlfn.", .spills = true});
  f.add({.Name = "MAP", .Args = "array1, [array2, ...], LAMBDA", .Desc = "Each entry of arrays passed to a LAMBDA",
         .Min = 2, .Max = -1, .eval = mapArrays, .arrays = ArrWhole, .xlsxPrefix = "_xlfn.", .spills = true});
  f.add({.Name = "REDUCE",
         .Args = "initial_value, array_or_range, LAMBDA",
         .Desc = "An array folded into one value by a LAMBDA of the total so far and each entry",
         .Min = 3, .Max = 3, .eval = [](const CallArgs& a, Reader& r) { return fold(a, r, false); },
         .arrays = ArrWhole, .xlsxPrefix = "_xlfn."});
  f.add({.Name = "SCAN",
         .Args = "initial_value, array_or_range, LAMBDA",
         .Desc = "The running totals of REDUCE, one for each entry",
         .Min = 3, .Max = 3, .eval = [](const CallArgs& a, Reader& r) { return fold(a, r, true); },
         .arrays = ArrWhole, .xlsxPrefix = "_xlfn.", .spills = true});
  f.add({.Name = "BYROW",
         .Args = "array_or_range, LAMBDA",
         .Desc = "Each row of an array passed to a LAMBDA, one value per row",
         .Min = 2, .Max = 2, .eval = [](const CallArgs& a, Reader& r) { return byLine(a, r, true); },
         .arrays = ArrWhole, .xlsxPrefix = "_xlfn.", .spills = true});
  f.add({.Name = "BYCOL",
         .Args = "array_or_range, LAMBDA",
         .Desc = "Each column of an array passed to a LAMBDA, one value per column",
         .Min = 2, .Max = 2, .eval = [](const CallArgs& a, Reader& r) { return byLine(a, r, false); },
         .arrays = ArrWhole, .xlsxPrefix = "_xlfn.", .spills = true});
  f.add({.Name = "MAKEARRAY",
         .Args = "rows, columns, LAMBDA",
         .Desc = "An array of a size, each entry a LAMBDA of its row and column",
         .Min = 3, .Max = 3, .eval = makeArray, .arrays = ArrWhole, .xlsxPrefix = "_xlfn.", .spills = true});
}

}  // namespace qel::functions
