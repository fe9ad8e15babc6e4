// The exact-decimal mode: the rewrite, the decimal operators and the decimal definitions of ten functions.

#include "functions/decimal_mode.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "functions/args.h"
#include "functions/conditional_internal.h"
#include "functions/decimal_mode_internal.h"
#include "functions/stream_internal.h"

namespace qel::functions {

using decimal::Decimal;

namespace {

// Shared by the arithmetic calls below, so operators and aggregates follow the same precision and
// rounding.
const decimal::Context decimalContext{};

// --- Conversions and one step ----------------------------------------------------------------------------------

decimal::Outcome combine(char op, const Decimal& a, const Decimal& b) {
  switch (op) {
    case '+':
      return decimal::Add(a, b, decimalContext);
    case '-':
      return decimal::Sub(a, b, decimalContext);
    case '*':
      return decimal::Mul(a, b, decimalContext);
    // Anything but the first three operators divides, so callers must pass one of the four;
    // decArith checks this first.
    default:
      return decimal::Div(a, b, decimalContext);
  }
}

}  // namespace

// In a DecResult the flag tells whether decimal mode has an answer. False means it declines: the
// value is then a mere filler and the caller falls back to floating point.
DecResult fromDec(const Decimal& d) {
  auto x = d.ToDouble();
  if (!x) return {Value{}, false};
  return {num(*x), true};
}

DecResult decArith(std::string_view op, double a, double b) {
  auto x = Decimal::FromDouble(a);
  auto y = Decimal::FromDouble(b);
  // The length test also keeps op[0] below from reading an empty operator, and sends two-character
  // operators such as "<=" to the fallback.
  if (!x || !y || op.size() != 1) return {Value{}, false};
  char c = op[0];
  if (c != '+' && c != '-' && c != '*' && c != '/') return {Value{}, false};
  // Division by zero is a finished answer, not a decline, so the flag is true and the float
  // operator is not tried.
  if (c == '/' && y->IsZero()) return {ErrDiv0, true};
  auto z = combine(c, *x, *y);
  if (!z) return {Value{}, false};
  return fromDec(*z);
}

// The float rounding already rounds a decimal: the number's 15-digit form, or its exact digits at a place past
// that form. Quantizing its shortest digits instead would part from it where those have 16 or 17 digits:
// ROUNDDOWN(1999.9999999999998, -3) would be 1000, and 2^60 rounded down at thousands would lie above the exact
// rounding. So both modes give one answer.
DecResult decRound(int p, numfmt::Rounding m, double x) { return {num(numfmt::Round(p, m, x)), true}; }

// Sums start from 0 and products from 1, passed as v; the second member, the last operand, starts
// at zero.
decAcc newDecAcc(std::int64_t v) { return decAcc{Decimal::FromInt(v), Decimal{}, true}; }

void ExactSum::add(double x) {
  // Failure sticks: after one value that does not fit, later ones are ignored and sum and mean
  // return nothing, so a partial total is never taken for the whole.
  if (!ok_) return;
  auto d = Decimal::FromDouble(x);
  // A failed conversion is turned into a failed Outcome, so that one test below covers both ways
  // to fail.
  auto z = d ? decimal::Add(d_, *d, decimalContext) : decimal::Outcome(std::unexpected(decimal::InvalidOperation));
  if (!z) {
    ok_ = false;
    return;
  }
  d_ = *z;
}

void ExactSum::add(double x, std::int64_t times) {
  if (!ok_ || times <= 0) return;
  auto d = Decimal::FromDouble(x);
  // A run of equal values costs one multiplication and one addition however long it is: 2 taken
  // 1000 times adds 2000 at once.
  auto t = d ? decimal::Mul(*d, Decimal::FromInt(times), decimalContext)
             : decimal::Outcome(std::unexpected(decimal::InvalidOperation));
  auto z = t ? decimal::Add(d_, *t, decimalContext) : t;
  if (!z) {
    ok_ = false;
    return;
  }
  d_ = *z;
}

std::optional<double> ExactSum::sum() const { return ok_ ? d_.ToDouble() : std::nullopt; }

std::optional<double> ExactSum::mean(std::int64_t n) const {
  // Without this test a count of zero would reach the division. Callers that want #DIV/0! for no
  // numbers have to check the count themselves.
  if (!ok_ || n <= 0) return std::nullopt;
  // The division is done in decimal and only the quotient becomes a double, so the total is not
  // rounded to a double first.
  auto q = decimal::Div(d_, Decimal::FromInt(n), decimalContext);
  return q ? q->ToDouble() : std::nullopt;
}

namespace {

// The shared body of add and mul. Once ok is false the accumulator stays as it is, and a.d changes
// only after the operation has succeeded.
void step(decAcc& a, double v, char op) {
  if (!a.ok) return;
  auto x = Decimal::FromDouble(v);
  if (!x) {
    a.ok = false;
    return;
  }
  a.x = *x;
  auto z = combine(op, a.d, a.x);
  if (!z) {
    a.ok = false;
    return;
  }
  a.d = *z;
}

}  // namespace

void decAcc::add(double v) { step(*this, v, '+'); }
void decAcc::mul(double v) { step(*this, v, '*'); }

void decAcc::mul(double v, std::int64_t times) {
  if (!ok || times <= 0) return;
  auto x = Decimal::FromDouble(v);
  if (!x) {
    ok = false;
    return;
  }
  // By squaring: a whole column's Fill comes a billion times over.
  Decimal p = Decimal::FromInt(1), b = *x;
  // b runs through v, v^2, v^4 and so on, and p collects those whose bit is set in times. For 13,
  // binary 1101, p becomes v * v^4 * v^8, so the work grows with the number of bits, not with
  // times.
  for (std::int64_t n = times; n > 0; n >>= 1) {
    if (n & 1) {
      auto z = decimal::Mul(p, b, decimalContext);
      if (!z) {
        ok = false;
        return;
      }
      p = *z;
    }
    // No squaring after the last bit: the result would go unused, yet it could overflow and fail a
    // product that fits.
    if (n > 1) {
      auto z = decimal::Mul(b, b, decimalContext);
      if (!z) {
        ok = false;
        return;
      }
      b = *z;
    }
  }
  // The parameter's decimal form hides the member of the same name, hence this->. It records the
  // last operand, as step does.
  this->x = *x;
  auto z = decimal::Mul(d, p, decimalContext);
  if (!z) {
    ok = false;
    return;
  }
  d = *z;
}

// Takes a value that is already decimal, so SUMPRODUCT can add its row products without passing
// them through a double.
void decAcc::addDec(const Decimal& o) {
  if (!ok) return;
  auto z = decimal::Add(d, o, decimalContext);
  if (!z) {
    ok = false;
    return;
  }
  d = *z;
}

DecResult decAcc::result() const {
  if (!ok) return {Value{}, false};
  return fromDec(d);
}

// --- Decimal operators -----------------------------------------------------------------------------------------

namespace {

// A plain operator application: errors first, then both operands as numbers, then decimal arithmetic, and the
// floating-point operator when that declines.
Value decBinaryOp(std::string_view op, const Value& l, const Value& r) {
  // The left error wins over the right, and both win over a failed conversion of either side.
  if (isErr(l)) return l;
  if (isErr(r)) return r;
  auto a = toNum(l);
  if (!a) return a.error();
  auto b = toNum(r);
  if (!b) return b.error();
  auto [v, done] = decArith(op, *a, *b);
  if (done) return v;
  // The fallback gets the original values, not the converted numbers, and so applies its own rules
  // from the start.
  return binaryOp(op, l, r);
}

Value decPercent(const Value& x) {
  if (isErr(x)) return x;
  auto n = toNum(x);
  if (!n) return n.error();
  // A percentage is division by 100 in decimal; plain float division follows only if that
  // declines.
  auto [v, done] = decArith("/", *n, 100);
  if (done) return v;
  return num(*n / 100);
}

// Operands are evaluated as the evaluator evaluates an operator's (the hook runs with the caller's lift level);
// an array operand makes the operation element-wise.
Hook binaryHook(std::string op) {
  return [op](const CallArgs& args, Reader& r) -> Value {
    Value l = r.eval(args.nodes()[0]);
    Value rv = r.eval(args.nodes()[1]);
    // The view points into the string captured by the closure, which outlives the call. The inner
    // lambda copies only the view.
    std::string_view o = op;
    // One array operand is enough to go element by element. Errors are then judged per element
    // inside decBinaryOp, not for the whole operation.
    if (r.isHandle(l) || r.isHandle(rv)) {
      return elementwise(r, l, &rv, [o](const Value& x, const Value& y) { return decBinaryOp(o, x, y); });
    }
    return decBinaryOp(o, l, rv);
  };
}

Value percentHook(const CallArgs& args, Reader& r) {
  Value x = r.eval(args.nodes()[0]);
  // There is no second operand, so null is passed and the lambda ignores its second parameter.
  if (r.isHandle(x)) return elementwise(r, x, nullptr, [](const Value& a, const Value&) { return decPercent(a); });
  return decPercent(x);
}

// Min and Max are equal, fixing the argument count at n. ArrWhole goes with hooks that handle
// array operands themselves, as the two above do.
FuncDef opDef(std::string op, Hook h, std::int64_t n) {
  std::string name = op;
  return FuncDef(FuncFields{.Name = std::move(name), .Min = n, .Max = n, .eval = std::move(h), .arrays = ArrWhole});
}

// Outside the registry: no formula can name them, and no list of functions shows them.
const FuncDef& addDef() {
  // A local static is built once, on first use, and keeps its address from then on. decOpArity
  // recognizes the operators by that address, so these must never be copied into a tree by value.
  static const FuncDef d = opDef("+", binaryHook("+"), 2);
  return d;
}
const FuncDef& subDef() {
  static const FuncDef d = opDef("-", binaryHook("-"), 2);
  return d;
}
const FuncDef& mulDef() {
  static const FuncDef d = opDef("*", binaryHook("*"), 2);
  return d;
}
const FuncDef& divDef() {
  static const FuncDef d = opDef("/", binaryHook("/"), 2);
  return d;
}
const FuncDef& percentDef() {
  static const FuncDef d = opDef("%", percentHook, 1);
  return d;
}

const FuncDef* binaryDef(std::string_view op) {
  if (op == "+") return &addDef();
  if (op == "-") return &subDef();
  if (op == "*") return &mulDef();
  if (op == "/") return &divDef();
  // Operators without a decimal form, such as comparisons, give null, and the rewrite leaves them
  // as they are.
  return nullptr;
}

// --- Decimal functions -----------------------------------------------------------------------------------------

// The value walk of the decimal aggregates: numbers, and any value written in the formula through ToNum, go to
// op; texts and booleans from cells, ranges and arrays are skipped. Ranges are walked cell by cell (the ready
// aggregates of the float SUM are float sums).
std::pair<std::int64_t, std::optional<Value>> decFold(const CallArgs& args, Reader& r,
                                                      const std::function<void(double)>& op,
                                                      const std::function<void(double, std::int64_t)>& again) {
  std::int64_t count = 0;
  double last = 0;
  // Tells whether the latest value was counted. The repeat callback refers to that value, so
  // repeats of a skipped text or empty cell must be skipped as well.
  bool took = false;
  auto err = each(
      args, r,
      [&](const Value& v, bool direct) -> std::optional<Value> {
        took = false;
        // Empty values are passed over even when direct, before toNum could turn them into a
        // number and raise the count.
        if (v.Kind == value::KindEmpty) return std::nullopt;
        if (isErr(v)) return v;
        if (v.Kind != value::KindNumber && !direct) return std::nullopt;
        auto x = toNum(v);
        if (!x) return x.error();
        ++count;
        op(*x);
        last = *x;
        took = true;
        return std::nullopt;
      },
      [&](std::int64_t more) {
        if (!took) return;
        // Repeats enter both the count and the sum. A 5 followed by 999 repeats counts 1000 and
        // adds 5000, so AVERAGE still gives 5.
        count += more;
        again(last, more);
      });
  return {count, std::move(err)};
}

DecResult done(std::optional<double> x) { return x ? DecResult{num(*x), true} : DecResult{Value{}, false}; }

}  // namespace

DecResult decSum(const CallArgs& args, Reader& r) {
  ExactSum total;
  auto [n, err] = decFold(
      args, r, [&](double x) { total.add(x); }, [&](double x, std::int64_t more) { total.add(x, more); });
  // An error found by the walk is itself the answer, flagged as done, so the float version does
  // not run again to find it.
  if (err) return {*err, true};
  return done(total.sum());
}

DecResult decAverage(const CallArgs& args, Reader& r) {
  ExactSum total;
  auto [n, err] = decFold(
      args, r, [&](double x) { total.add(x); }, [&](double x, std::int64_t more) { total.add(x, more); });
  if (err) return {*err, true};
  // Comes before mean, which would return nothing for a zero count and so look like a decline.
  if (n == 0) return {ErrDiv0, true};
  return done(total.mean(n));
}

DecResult decProduct(const CallArgs& args, Reader& r) {
  decAcc acc = newDecAcc(1);
  auto [n, err] = decFold(
      args, r, [&](double x) { acc.mul(x); }, [&](double x, std::int64_t more) { acc.mul(x, more); });
  if (err) return {*err, true};
  // With no numbers the product is 0, not the 1 the accumulator starts from.
  if (n == 0) return {num(0), true};
  return acc.result();
}

namespace {

using TermWalk = std::optional<Value> (*)(const CallArgs&, Reader&, const Accumulate&);
using StreamTermWalk = StreamWalk (*)(const CallArgs&, Reader&, const Accumulate&);

// On a streaming Reader the walk over paged ranges reads them in windows.
DecResult decTerms(TermWalk walk, StreamTermWalk streamed, const CallArgs& args, Reader& r) {
  decAcc acc = newDecAcc(0);
  Accumulate add = [&acc](double x) { acc.add(x); };
  std::optional<Value> err;
  StreamWalk s;
  // The streamed walk may leave the job to the plain one by not setting took. It must not have
  // called add by then, or those terms would be counted twice.
  if (r.stream()) s = streamed(args, r, add);
  err = s.took ? std::move(s.err) : walk(args, r, add);
  if (err) return {*err, true};
  return acc.result();
}

// The average of the numbers the walk hands over, summed exactly.
DecResult decAverageTerms(TermWalk walk, StreamTermWalk streamed, const CallArgs& args, Reader& r) {
  ExactSum total;
  std::int64_t n = 0;
  Accumulate add = [&](double x) {
    total.add(x);
    ++n;
  };
  StreamWalk s;
  if (r.stream()) s = streamed(args, r, add);
  std::optional<Value> err = s.took ? std::move(s.err) : walk(args, r, add);
  if (err) return {*err, true};
  // No matching number means #DIV/0!, settled here because mean declines a count of zero.
  if (n == 0) return {ErrDiv0, true};
  return done(total.mean(n));
}

}  // namespace

DecResult decSumIf(const CallArgs& args, Reader& r) { return decTerms(sumIfTerms, sumIfStream, args, r); }

DecResult decSumIfs(const CallArgs& args, Reader& r) { return decTerms(sumIfsTerms, sumIfsStream, args, r); }

DecResult decAverageIf(const CallArgs& args, Reader& r) {
  return decAverageTerms(averageIfTerms, averageIfStreamed, args, r);
}

// The same walks as SUMIFS: both hand over the matching numbers, and only the final step differs.
DecResult decAverageIfs(const CallArgs& args, Reader& r) { return decAverageTerms(sumIfsTerms, sumIfsStream, args, r); }

DecResult decSumProduct(const CallArgs& args, Reader& r) {
  decAcc total = newDecAcc(0);
  auto row = [&total](std::span<const double> xs) {
    if (!total.ok) return;
    decAcc p = newDecAcc(1);
    for (double x : xs) p.mul(x);
    // A row whose product fails makes the whole total fail. Skipping it would give a sum that
    // silently lacks a term.
    if (!p.ok) {
      total.ok = false;
      return;
    }
    // The product joins the total as a decimal, so rounding to a double happens once, in result.
    // Rows (2,3) and (4,5) give 6 + 20 = 26.
    total.addDec(p.d);
  };
  StreamWalk s;
  if (r.stream()) s = productStream(args, r, row);
  std::optional<Value> err = s.took ? std::move(s.err) : sumProductTerms(args, r, row);
  if (err) return {*err, true};
  return total.result();
}

DecimalHook decRounder(numfmt::Rounding m) {
  return [m](const CallArgs& args, Reader& r) -> DecResult {
    auto x = numArg(args[0], r);
    if (!x) return {x.error(), true};
    auto places = intArg(args, 1, 0, r);
    if (!places) return {places.error(), true};
    // Clamping to -308 through 308 makes the cast to int lossless for any count of places.
    // decRound always reports done, so a definition built on this hook never falls back.
    return decRound(static_cast<int>(clampInt(*places, -308, 308)), m, *x);
  };
}

namespace {

// --- The table of decimal definitions --------------------------------------------------------------------------

using DefTable = std::map<std::string, std::unique_ptr<const FuncDef>, std::less<>>;

// Each entry is the registry's definition with its evaluation replaced: the decimal function, and when that
// declines, the definition's own evaluation over the same argument nodes.
const DefTable& decimalDefs() {
  // Built once, on first use, even when several threads arrive together. The table is never freed,
  // so pointers handed out by DecimalDef stay valid for the rest of the program.
  static std::once_flag once;
  static const DefTable* table = nullptr;
  std::call_once(once, [] {
    auto* t = new DefTable;
    for (const FuncDef* base : Funcs()) {
      DecimalHook fn = base->decimal;
      if (!fn) continue;
      FuncFields f = *base;
      // The base evaluation is captured as own before f replaces it. When the decimal function
      // declines, own evaluates the arguments afresh, so they may be computed twice.
      f.eval = [fn, own = base->eval](const CallArgs& args, Reader& r) -> Value {
        auto [v, done] = fn(args, r);
        if (done) return v;
        return own(args, r);
      };
      t->emplace(base->Name, std::make_unique<const FuncDef>(std::move(f)));
    }
    // Published only when complete, inside call_once, so no caller sees a half-filled table.
    table = t;
  });
  return *table;
}

}  // namespace

const FuncDef* DecimalDef(std::string_view name) {
  const DefTable& t = decimalDefs();
  // std::less<> in the map type lets the string_view be looked up without building a string.
  auto it = t.find(name);
  return it == t.end() ? nullptr : it->second.get();
}

// Compares identity, not names: a decimal definition carries the same name as the registry's but
// lives at another address.
bool IsDecimalDef(const FuncDef& d) { return Find(d.Name) != &d; }

// Zero means the function is not one of the decimal operators, which is also the answer for a null
// pointer.
int decOpArity(const formula::Func* f) {
  if (f == &addDef() || f == &subDef() || f == &mulDef() || f == &divDef()) return 2;
  if (f == &percentDef()) return 1;
  return 0;
}

// --- The rewrite -----------------------------------------------------------------------------------------------

formula::Nodes decimalizeAll(const formula::Nodes& ns) {
  formula::Nodes out;
  out.reserve(ns.size());
  for (const Node& n : ns) out.push_back(Decimalize(n));
  return out;
}

// Builds a new tree from the leaves up and leaves the given one unchanged. Running it on its own
// result swaps nothing further: operators are already calls, and named functions map to the same
// decimal definitions.
Node Decimalize(const Node& n) {
  if (!n) return n;
  if (const auto* c = n.As<formula::Call>()) {
    const formula::Func* fn = c->Fn;
    // A call without a function keeps its null, and its arguments are still rewritten. Decimal
    // operators skip the lookup by name.
    if (fn && !decOpArity(fn)) {
      if (const FuncDef* d = DecimalDef(static_cast<const FuncDef*>(fn)->Name)) fn = d;
    }
    return formula::Call{fn, decimalizeAll(c->Args)};
  }
  if (const auto* b = n.As<formula::Binary>()) {
    Node l = Decimalize(b->L), r = Decimalize(b->R);
    // The operator becomes a call whose hook evaluates both nodes, so the evaluator needs no
    // separate decimal path for it.
    if (const FuncDef* d = binaryDef(b->Op)) return formula::Call{d, {std::move(l), std::move(r)}};
    return formula::Binary{b->Op, std::move(l), std::move(r)};
  }
  if (const auto* u = n.As<formula::Unary>()) {
    Node x = Decimalize(u->X);
    if (u->Op == "%") return formula::Call{&percentDef(), {std::move(x)}};
    // Other unary operators stay, but what they apply to is still rewritten.
    return formula::Unary{u->Op, std::move(x)};
  }
  if (const auto* a = n.As<formula::Array>()) {
    formula::Array out;
    out.Rows.reserve(a->Rows.size());
    for (const formula::Nodes& row : a->Rows) out.Rows.push_back(decimalizeAll(row));
    return out;
  }
  // The invoked expression is a node in its own right, so it is rewritten along with the
  // arguments.
  if (const auto* v = n.As<formula::Invoke>()) return formula::Invoke{Decimalize(v->Fn), decimalizeAll(v->Args)};
  // Nodes of the remaining kinds are shared with the old tree as they are.
  return n;
}

}  // namespace qel::functions
