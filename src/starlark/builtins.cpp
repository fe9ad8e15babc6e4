// Operators, the universal built-in functions, the methods of strings, lists, dicts and sets, argument
// unpacking, and the literal parser.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "base/numtext.h"
#include "base/quote.h"
#include "starlark/starlark_internal.h"

namespace qel::starlark {
namespace {

// Bridges UnpackArgs, which returns a Status, to the built-ins, which report errors through fail.
// Callers can therefore use their targets on the next line without checking anything.
void unpack(std::string_view fname, const Args& args, std::initializer_list<Param> params) {
  if (auto st = UnpackArgs(fname, args, params); !st) fail(st.error().Message());
}

// An empty parameter list makes UnpackArgs reject any positional or keyword argument.
void noArgs(std::string_view fname, const Args& args) { unpack(fname, args, {}); }

[[noreturn]] void overflow() { fail("integer overflow"); }

// Script integers are 64 bits wide, and a sum that doesn't fit is an error instead of wrapping:
// 9223372036854775807 + 1 fails.
std::int64_t addInt(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) overflow();
  return r;
}
std::int64_t mulInt(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) overflow();
  return r;
}

// Bool is left out on purpose of the operators below: True + 1 matches no numeric case and ends as
// an unknown binary op.
bool isNum(const Value& v) { return v.kind() == Kind::Int || v.kind() == Kind::Float; }
// Call it only after isNum. Integers beyond 2^53 may be rounded on the way to double, which is why
// the operators try their pure integer path first.
double num(const Value& v) { return v.kind() == Kind::Int ? static_cast<double>(v.AsInt()) : v.AsFloat(); }

// Valid for lists and tuples only, since any kind other than List is read as a tuple. The
// reference points into the value's own storage and must not outlive it.
const std::vector<Value>& elems(const Value& v) { return v.kind() == Kind::List ? asList(v)->v : asTuple(v)->v; }

Value repeat(Thread& t, const Value& seq, std::int64_t n) {
  std::size_t len = seq.Len();
  // An empty sequence repeated any number of times is empty: without this, "" * 10**18 loops 10**18 times.
  if (n <= 0 || len == 0) n = 0;
  // Sizes the memory request: one byte per character of a string, one Value slot per element of a
  // list or tuple.
  std::size_t unit = seq.kind() == Kind::String ? 1 : sizeof(Value);
  constexpr std::size_t huge = std::size_t{1} << 40;
  // Dividing first keeps the product from wrapping around. With three elements and n = 10**18, n
  // exceeds 2^40 / 3, so total becomes 2^40 and the size checks see a huge number instead of a
  // small wrapped one.
  std::size_t total = len != 0 && static_cast<std::uint64_t>(n) > huge / len ? huge : len * static_cast<std::size_t>(n);
  // The memory and length checks must stay ahead of the reserve calls below, which would otherwise
  // allocate the full size first.
  need(total * unit);
  if (seq.kind() == Kind::String) checkString(total);
  else checkList(total);
  if (seq.kind() == Kind::String) {
    // Work is charged in proportion to the output, one step per 16 bytes here and one per four
    // elements for lists and tuples, so a single operator can't do a large amount of uncounted
    // work.
    t.addSteps(total / 16);
    std::string out;
    out.reserve(total);
    for (std::int64_t i = 0; i < n; i++) out += seq.AsString();
    return Value::String(std::move(out));
  }
  t.addSteps(total / 4);
  std::vector<Value> out;
  out.reserve(total);
  const auto& e = elems(seq);
  for (std::int64_t i = 0; i < n; i++) out.insert(out.end(), e.begin(), e.end());
  return seq.kind() == Kind::List ? Value::List(std::move(out)) : Value::Tuple(std::move(out));
}

// Sets are stored as dicts whose values are all None, hence asDict on both operands. The result is
// a new set and neither operand changes. Both operands must already be sets.
Value setOp(Thread& t, Tok op, const Value& x, const Value& y) {
  Value out = makeSet();
  auto* o = asDict(out);
  auto *a = asDict(x), *b = asDict(y);
  t.addSteps((a->count + b->count) / 4);
  for (auto& [k, v] : x.Entries()) {
    bool inB = b->Get(k) != nullptr;
    // Decides what survives from the left side: everything for |, shared elements for &, and
    // elements missing on the right for - and ^.
    if (op == Tok::Pipe || (op == Tok::Amp && inB) || ((op == Tok::Minus || op == Tok::Caret) && !inB)) o->Set(k, Value());
  }
  // Only | and ^ can take elements from the right side. For {1, 2} ^ {2, 3} the first loop keeps 1
  // and this one adds 3.
  if (op == Tok::Pipe || op == Tok::Caret) {
    for (auto& [k, v] : y.Entries()) {
      if (op == Tok::Pipe || a->Get(k) == nullptr) o->Set(k, Value());
    }
  }
  return out;
}

// Declared ahead because the % operator in binaryOp needs it, while its body sits further down
// with the other formatting helpers.
std::string percentFormat(Thread& t, const std::string& f, const Value& arg, Pos p);

}  // namespace

// Each case tries the operand kinds it supports and returns; a combination it doesn't support
// breaks out of the switch to the shared error at the end. Within a case the integer test must
// come before isNum, which also accepts two integers and would send them through double.
Value binaryOp(Thread& t, Tok op, const Value& x, const Value& y, Pos p) {
  Kind xk = x.kind(), yk = y.kind();
  bool ints = xk == Kind::Int && yk == Kind::Int;
  switch (op) {
    case Tok::Plus:
      if (ints) return Value::Int(addInt(x.AsInt(), y.AsInt()));
      if (isNum(x) && isNum(y)) return Value::Float(num(x) + num(y));
      if (xk == Kind::String && yk == Kind::String) {
        // The combined length is known before joining, so the limits are applied before the new
        // string is built.
        std::size_t n = x.AsString().size() + y.AsString().size();
        need(n);
        checkString(n);
        t.addSteps(n / 16);
        return Value::String(x.AsString() + y.AsString());
      }
      if ((xk == Kind::List && yk == Kind::List) || (xk == Kind::Tuple && yk == Kind::Tuple)) {
        // Starts from a copy of the left operand, so + leaves both lists as they were.
        std::vector<Value> out = elems(x);
        need((out.size() + y.Len()) * sizeof(Value));
        checkList(out.size() + y.Len());
        t.addSteps((out.size() + y.Len()) / 4);
        out.insert(out.end(), elems(y).begin(), elems(y).end());
        return xk == Kind::List ? Value::List(std::move(out)) : Value::Tuple(std::move(out));
      }
      break;
    case Tok::Minus:
      if (ints) {
        std::int64_t r;
        if (__builtin_sub_overflow(x.AsInt(), y.AsInt(), &r)) failAt(p, "integer overflow");
        return Value::Int(r);
      }
      if (isNum(x) && isNum(y)) return Value::Float(num(x) - num(y));
      if (xk == Kind::Set && yk == Kind::Set) return setOp(t, op, x, y);
      break;
    case Tok::Star:
      if (ints) return Value::Int(mulInt(x.AsInt(), y.AsInt()));
      if (isNum(x) && isNum(y)) return Value::Float(num(x) * num(y));
      if (yk == Kind::Int && (xk == Kind::String || xk == Kind::List || xk == Kind::Tuple)) return repeat(t, x, y.AsInt());
      // Repetition works with the count on either side, so 3 * "ab" swaps the operands and gives
      // the same as "ab" * 3.
      if (xk == Kind::Int && (yk == Kind::String || yk == Kind::List || yk == Kind::Tuple)) return repeat(t, y, x.AsInt());
      break;
    case Tok::Slash:
      if (isNum(x) && isNum(y)) {
        // Division always yields a float, so 7 / 2 is 3.5 even for integers. A zero divisor is
        // reported instead of producing an infinity.
        if (num(y) == 0) failAt(p, "floating-point division by zero");
        return Value::Float(num(x) / num(y));
      }
      break;
    case Tok::SlashSlash:
      if (ints) {
        std::int64_t a = x.AsInt(), b = y.AsInt();
        if (b == 0) failAt(p, "floored division by zero");
        // This quotient would be 2^63, one more than the largest integer, and the C++ division
        // would be undefined.
        if (a == INT64_MIN && b == -1) failAt(p, "integer overflow");
        std::int64_t q = a / b;
        // C++ rounds toward zero while this operator rounds down. For -7 // 2, q starts as -3 with
        // remainder -1; the signs differ, so it becomes -4.
        if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
        return Value::Int(q);
      }
      if (isNum(x) && isNum(y)) {
        if (num(y) == 0) failAt(p, "floored division by zero");
        return Value::Float(std::floor(num(x) / num(y)));
      }
      break;
    case Tok::Percent:
      if (ints) {
        std::int64_t a = x.AsInt(), b = y.AsInt();
        if (b == 0) failAt(p, "integer modulo by zero");
        // Everything is divisible by -1, and returning early avoids INT64_MIN % -1, which is
        // undefined in C++.
        if (b == -1) return Value::Int(0);
        std::int64_t r = a % b;
        // The result takes the sign of the divisor: -7 % 3 starts as -1 and becomes 2, while 7 %
        // -3 starts as 1 and becomes -2. This matches the rounding of //.
        if (r != 0 && ((r < 0) != (b < 0))) r += b;
        return Value::Int(r);
      }
      if (isNum(x) && isNum(y)) {
        double b = num(y);
        if (b == 0) failAt(p, "floating-point modulo by zero");
        double r = std::fmod(num(x), b);
        // Same sign rule as for integers: -7.5 % 2.0 gives -1.5 from fmod and ends as 0.5.
        if (r != 0 && ((r < 0) != (b < 0))) r += b;
        return Value::Float(r);
      }
      if (xk == Kind::String) return Value::String(percentFormat(t, x.AsString(), y, p));
      break;
    case Tok::Pipe:
      if (ints) return Value::Int(x.AsInt() | y.AsInt());
      if (xk == Kind::Set && yk == Kind::Set) return setOp(t, op, x, y);
      if (xk == Kind::Dict && yk == Kind::Dict) {
        Value out = Value::Dict();
        t.addSteps((x.Len() + y.Len()) / 4);
        for (auto& [k, v] : x.Entries()) asDict(out)->Set(k, v);
        // The right side is written second, so its value wins for a key that both dicts hold.
        for (auto& [k, v] : y.Entries()) asDict(out)->Set(k, v);
        return out;
      }
      break;
    case Tok::Amp:
      if (ints) return Value::Int(x.AsInt() & y.AsInt());
      if (xk == Kind::Set && yk == Kind::Set) return setOp(t, op, x, y);
      break;
    case Tok::Caret:
      if (ints) return Value::Int(x.AsInt() ^ y.AsInt());
      if (xk == Kind::Set && yk == Kind::Set) return setOp(t, op, x, y);
      break;
    case Tok::Shl:
    case Tok::Shr:
      if (ints) {
        std::int64_t a = x.AsInt(), b = y.AsInt();
        if (b < 0) failAt(p, "negative shift count");
        // C++ leaves shifts by 64 or more undefined, so the limit is spelled out: every bit is
        // gone, leaving -1 for a negative number and 0 otherwise.
        if (op == Tok::Shr) return Value::Int(b >= 64 ? (a < 0 ? -1 : 0) : a >> b);
        // Zero stays zero for any shift count, so it is answered before the overflow test on b.
        if (a == 0) return Value::Int(0);
        if (b >= 63) failAt(p, "integer overflow");
        // Shifts as unsigned, then shifts back to see whether bits were lost. 2^62 << 1 turns into
        // -2^63, which shifts back to -2^62; that differs from the input, so it is an overflow.
        std::int64_t r = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << b);
        if ((r >> b) != a) failAt(p, "integer overflow");
        return Value::Int(r);
      }
      break;
    case Tok::Eq: return Value::Bool(equalValues(x, y));
    case Tok::Ne: return Value::Bool(!equalValues(x, y));
    case Tok::Lt:
    case Tok::Le:
    case Tok::Gt:
    case Tok::Ge: {
      // A three-way result can't express that NaN is unordered, so comparing it with a number
      // answers false for all four operators. NaN against a non-number still goes on to
      // compareValues.
      if ((xk == Kind::Float && std::isnan(x.AsFloat())) || (yk == Kind::Float && std::isnan(y.AsFloat()))) {
        if (isNum(x) && isNum(y)) return Value::Bool(false);
      }
      int c = compareValues(x, y, p);
      bool r = op == Tok::Lt ? c < 0 : op == Tok::Le ? c <= 0 : op == Tok::Gt ? c > 0 : c >= 0;
      return Value::Bool(r);
    }
    case Tok::In:
    case Tok::NotIn: {
      bool found = false;
      switch (yk) {
        case Kind::List:
        case Kind::Tuple:
          for (const Value& e : elems(y)) {
            tick();
            if (equalValues(e, x)) {
              found = true;
              // Leaves only the loop over the elements; the break after the loop leaves the inner
              // switch.
              break;
            }
          }
          break;
        case Kind::Dict:
        case Kind::Set: found = asDict(y)->Get(x) != nullptr; break;
        case Kind::String:
          // A string can only contain strings, so 1 in "123" is an error, whereas 1 in ["123"] is
          // simply false. The empty string is found in any string.
          if (xk != Kind::String) failAt(p, fmt::format("'in <string>' requires string as left operand, not {}", TypeName(x)));
          t.addSteps(y.AsString().size() / 64);
          found = y.AsString().find(x.AsString()) != std::string::npos;
          break;
        case Kind::Range: {
          // Something that isn't an integer is reported as not found, so 1.0 in range(3) is false.
          if (xk != Kind::Int) break;
          auto* r = static_cast<RangeObj*>(y.obj());
          std::int64_t i = x.AsInt();
          // The distance can exceed 64 bits, for example from a start of -1 to the largest
          // integer, so it is computed in 128.
          __int128 off = static_cast<__int128>(i) - r->start;
          bool inSpan = r->step > 0 ? (i >= r->start && i < r->stop) : (i <= r->start && i > r->stop);
          // Membership needs both the span and the step to agree. In range(10, 0, -3), 7 lies
          // inside the span and its offset of -3 divides evenly; 8 has offset -2 and is rejected.
          found = inSpan && off % r->step == 0;
          break;
        }
        default: failAt(p, fmt::format("unknown binary op: {} in {}", TypeName(x), TypeName(y)));
      }
      return Value::Bool(op == Tok::In ? found : !found);
    }
    default: break;
  }
  failAt(p, fmt::format("unknown binary op: {} {} {}", TypeName(x), tokText(op), TypeName(y)));
}

Status UnpackArgs(std::string_view fname, const Args& args, std::initializer_list<Param> params) {
  // Parameters are matched by position in this list, and set records which have been filled. The
  // pointers refer to the caller's initializer list, which lives for the duration of the call.
  std::vector<const Param*> ps;
  for (const Param& p : params) ps.push_back(&p);
  std::vector<bool> set(ps.size(), false);
  // A trailing ? in a parameter's name marks it as optional and isn't part of the keyword that
  // scripts write.
  auto nameOf = [](const Param* p) {
    std::string_view n = p->name;
    if (!n.empty() && n.back() == '?') n.remove_suffix(1);
    return n;
  };
  auto put = [&](std::size_t i, const Value& v) -> Status {
    const Param& p = *ps[i];
    set[i] = true;
    std::string_view want;
    // A parameter carries one typed target, or a plain Value target that takes anything. Typed
    // targets want the exact kind: True isn't accepted for an int, nor None for a string.
    // Built-ins that allow None therefore take a Value and check the kind themselves.
    if (p.str) {
      if (v.kind() == Kind::String) {
        *p.str = v.AsString();
        return Ok();
      }
      want = "string";
    } else if (p.i) {
      if (v.kind() == Kind::Int) {
        *p.i = v.AsInt();
        return Ok();
      }
      want = "int";
    } else if (p.b) {
      if (v.kind() == Kind::Bool) {
        *p.b = v.AsBool();
        return Ok();
      }
      want = "bool";
    } else {
      *p.any = v;
      return Ok();
    }
    return qel::Fail("{}: for parameter {}: got {}, want {}", fname, nameOf(&p), TypeName(v), want);
  };
  if (args.positional.size() > ps.size()) {
    return qel::Fail("{}: got {} arguments, want at most {}", fname, args.positional.size(), ps.size());
  }
  for (std::size_t i = 0; i < args.positional.size(); i++) QEL_TRY(put(i, args.positional[i]));
  // Keywords are handled after the positional arguments, so set already shows the filled
  // parameters and f(1, x=2) is caught when x is the first one.
  for (auto& [name, v] : args.named) {
    std::size_t i = 0;
    while (i < ps.size() && nameOf(ps[i]) != name) i++;
    if (i == ps.size()) return qel::Fail("{}: unexpected keyword argument {}", fname, name);
    if (set[i]) return qel::Fail("{}: got multiple values for parameter {}", fname, name);
    QEL_TRY(put(i, v));
  }
  // An optional parameter that wasn't given leaves its target untouched, so callers must store the
  // default there beforehand. Targets filled before an error keep their new values.
  for (std::size_t i = 0; i < ps.size(); i++) {
    std::string_view n = ps[i]->name;
    if (!set[i] && (n.empty() || n.back() != '?')) return qel::Fail("{}: missing argument for {}", fname, n);
  }
  return Ok();
}

namespace {

// ---- string formatting ----

std::string strOf(const Value& v) {
  // A string renders as its bare text, but strings inside a list or dict go through reprTo with
  // their container and appear in repr form.
  if (v.kind() == Kind::String) return v.AsString();
  std::string out;
  reprTo(out, v);
  return out;
}
std::string reprOf(const Value& v) {
  std::string out;
  reprTo(out, v);
  return out;
}

std::string percentFormat(Thread& t, const std::string& f, const Value& arg, Pos p) {
  std::vector<Value> args;
  // A tuple supplies one argument per conversion and any other value counts as a single argument.
  // To print a tuple itself a script has to wrap it, as in "%s" % ((1, 2),).
  if (arg.kind() == Kind::Tuple) {
    args = elems(arg);
  } else {
    args.push_back(arg);
  }
  std::size_t ai = 0;
  std::string out;
  for (std::size_t i = 0; i < f.size(); i++) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    // Steps onto the conversion letter, which must follow the % directly. There are no widths or
    // flags, so "%5d" % 1 fails on the 5.
    if (++i >= f.size()) failAt(p, "incomplete format");
    char c = f[i];
    if (c == '%') {
      out += '%';
      continue;
    }
    if (ai >= args.size()) failAt(p, "not enough arguments for format string");
    const Value& v = args[ai++];
    switch (c) {
      case 's': out += strOf(v); break;
      case 'r': out += reprOf(v); break;
      case 'd': case 'i': case 'x': case 'X': case 'o': {
        std::int64_t n = 0;
        if (v.kind() == Kind::Int) {
          n = v.AsInt();
        } else if (v.kind() == Kind::Float && std::isfinite(v.AsFloat()) && std::fabs(v.AsFloat()) < 9.2e18) {
          n = static_cast<std::int64_t>(v.AsFloat());
        } else {
          failAt(p, fmt::format("%{} format requires integer: {}", c, TypeName(v)));
        }
        if (c == 'd' || c == 'i') out += numtext::Int(n);
        else if (c == 'o') out += fmt::format("{:o}", n);
        else out += c == 'x' ? fmt::format("{:x}", n) : fmt::format("{:X}", n);
        break;
      }
      case 'e': case 'f': case 'g': case 'E': case 'F': case 'G': {
        if (!isNum(v)) failAt(p, fmt::format("%{} format requires float: {}", c, TypeName(v)));
        double d = num(v);
        if (c == 'f' || c == 'F') out += numtext::Fixed(d, 6);
        else if (c == 'e' || c == 'E') out += numtext::Scientific(d, 7);
        else out += numtext::General(d, 6);
        break;
      }
      default: failAt(p, fmt::format("unknown conversion %{}", c));
    }
    if (out.size() > kMaxString) checkString(out.size());
  }
  // Leftover arguments are an error even without any conversion in the text, so "abc" % 1 fails.
  if (ai < args.size()) failAt(p, "too many arguments for format string");
  t.addSteps(out.size() / 16);
  return out;
}

std::string formatMethod(const std::string& f, const Args& a) {
  std::string out;
  // The next automatic index. Fields written {} and {0} can't be mixed in one format, which the
  // two flags enforce; named fields set neither flag and combine with both styles.
  std::size_t auto_ = 0;
  bool usedAuto = false, usedManual = false;
  for (std::size_t i = 0; i < f.size(); i++) {
    char c = f[i];
    // The closing brace of a field is skipped along with that field, so a } seen here is either
    // half of }} or an error.
    if (c == '}') {
      if (i + 1 < f.size() && f[i + 1] == '}') {
        out += '}';
        i++;
        continue;
      }
      fail("format: single '}' in format");
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '{') {
      out += '{';
      i++;
      continue;
    }
    // The field ends at the first }, so fields can't be nested.
    std::size_t j = f.find('}', i);
    if (j == std::string::npos) fail("format: unmatched '{' in format");
    std::string field = f.substr(i + 1, j - i - 1);
    // Leaves i on the closing brace; the loop's own increment then moves past it.
    i = j;
    char conv = 's';
    // Splits off the conversion: "0!r" leaves the field "0" with conversion r. This happens before
    // the field is classified, so "!r" counts as an automatic field.
    if (auto bang = field.find('!'); bang != std::string::npos) {
      std::string cv = field.substr(bang + 1);
      if (cv != "s" && cv != "r") fail(fmt::format("format: unknown conversion {}", Quote(cv)));
      conv = cv[0];
      field = field.substr(0, bang);
    }
    if (field.find(':') != std::string::npos) fail("format: format specs are not supported");
    const Value* v = nullptr;
    if (field.empty()) {
      if (usedManual) fail("format: cannot switch from manual to automatic field numbering");
      usedAuto = true;
      if (auto_ >= a.positional.size()) fail(fmt::format("format: tuple index out of range"));
      v = &a.positional[auto_++];
    } else if (std::isdigit(static_cast<unsigned char>(field[0]))) {
      if (usedAuto) fail("format: cannot switch from automatic to manual field numbering");
      usedManual = true;
      auto n = numtext::ParseInt(field);
      if (!n || *n < 0 || static_cast<std::size_t>(*n) >= a.positional.size()) fail("format: tuple index out of range");
      v = &a.positional[static_cast<std::size_t>(*n)];
    } else {
      for (auto& [k, x] : a.named) {
        if (k == field) v = &x;
      }
      if (!v) fail(fmt::format("format: keyword {} not found", field));
    }
    out += conv == 'r' ? reprOf(*v) : strOf(*v);
    checkString(out.size());
  }
  return out;
}

// ---- methods ----

using Method = Value (*)(Thread&, const Value&, const Args&);
using MethodTable = std::map<std::string, Method, std::less<>>;

// Works on single bytes and knows only these six ASCII characters, so a non-breaking space in
// UTF-8 isn't treated as space.
bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The characters form a set, not a prefix or suffix: stripping "cx" from both ends of "xxabcx"
// leaves "ab". None stands for whitespace. Matching is by byte.
std::string stripChars(const std::string& s, const Value& chars, bool left, bool right) {
  auto strip = [&](char c) {
    return chars.IsNone() ? isSpaceByte(c) : chars.AsString().find(c) != std::string::npos;
  };
  std::size_t b = 0, e = s.size();
  if (left) while (b < e && strip(s[b])) b++;
  // Stops at b, so a string made up entirely of stripped characters becomes empty and e never
  // drops below b.
  if (right) while (e > b && strip(s[e - 1])) e--;
  return s.substr(b, e - b);
}

Value strStrip(std::string_view name, const Value& s, const Args& a, bool l, bool r) {
  Value chars;
  // Taken as a Value so that an explicit None means whitespace, just like leaving the argument
  // out; the kind is checked on the next line.
  unpack(name, a, {{"chars?", &chars}});
  if (!chars.IsNone() && chars.kind() != Kind::String) fail(fmt::format("{}: chars: got {}, want string", name, TypeName(chars)));
  return Value::String(stripChars(s.AsString(), chars, l, r));
}

// start and end arguments of find, count and the like, as byte offsets clamped to the string
std::pair<std::size_t, std::size_t> span(std::string_view name, const std::string& s, const Value& st, const Value& en) {
  auto n = static_cast<std::int64_t>(s.size());
  auto at = [&](const Value& v, std::int64_t d) {
    if (v.IsNone()) return d;
    if (v.kind() != Kind::Int) fail(fmt::format("{}: got {}, want int", name, TypeName(v)));
    std::int64_t i = v.AsInt();
    // Negative positions count from the end. For five bytes, -2 becomes 3, and -9 becomes -4 and
    // is then clamped to 0.
    if (i < 0) i += n;
    return std::clamp<std::int64_t>(i, 0, n);
  };
  std::int64_t b = at(st, 0), e = at(en, n);
  // An end before the start is raised to the start, giving an empty span. Callers subtract the two
  // as unsigned numbers, which would wrap otherwise.
  return {static_cast<std::size_t>(b), static_cast<std::size_t>(std::max(b, e))};
}

Value strFind(std::string_view name, const Value& s, const Args& a, bool last, bool mustFind) {
  std::string sub;
  Value st, en;
  unpack(name, a, {{"sub", &sub}, {"start?", &st}, {"end?", &en}});
  auto [b, e] = span(name, s.AsString(), st, en);
  std::string_view hay = std::string_view(s.AsString()).substr(b, e - b);
  std::size_t i = last ? hay.rfind(sub) : hay.find(sub);
  // The one difference between find and index, and between rfind and rindex: the first of each
  // pair returns -1, the second fails.
  if (i == std::string_view::npos) {
    if (mustFind) fail(fmt::format("{}: substring not found", name));
    return Value::Int(-1);
  }
  // The search ran on a slice, so its offset is moved back to the whole string. "hello".find("l",
  // 3) finds 0 in "lo" and returns 3.
  return Value::Int(static_cast<std::int64_t>(b + i));
}

Value strSplit(Thread& t, std::string_view name, const Value& s, const Args& a, bool fromRight) {
  Value sep;
  std::int64_t maxsplit = -1;
  unpack(name, a, {{"sep?", &sep}, {"maxsplit?", &maxsplit}});
  const std::string& str = s.AsString();
  std::vector<Value> out;
  t.addSteps(str.size() / 16);
  // Without a separator, runs of whitespace count as one break and no empty pieces arise. With
  // one, each occurrence splits, so "a,,b" gives "a", "" and "b". A negative maxsplit means no
  // limit.
  if (sep.IsNone()) {
    std::vector<std::string> parts;
    if (!fromRight) {
      std::size_t i = 0;
      while (i < str.size()) {
        while (i < str.size() && isSpaceByte(str[i])) i++;
        if (i >= str.size()) break;
        // Once the limit is reached the rest stays in one piece, with its inner spacing kept and
        // only the outer end trimmed. With maxsplit 1, "a b  c " gives "a" and "b  c".
        if (maxsplit >= 0 && static_cast<std::int64_t>(parts.size()) == maxsplit) {
          parts.push_back(stripChars(str.substr(i), Value(), false, true));
          break;
        }
        std::size_t j = i;
        while (j < str.size() && !isSpaceByte(str[j])) j++;
        parts.push_back(str.substr(i, j - i));
        i = j;
      }
    } else {
      std::size_t e = str.size();
      while (e > 0) {
        while (e > 0 && isSpaceByte(str[e - 1])) e--;
        if (e == 0) break;
        if (maxsplit >= 0 && static_cast<std::int64_t>(parts.size()) == maxsplit) {
          parts.push_back(stripChars(str.substr(0, e), Value(), true, false));
          break;
        }
        std::size_t b = e;
        while (b > 0 && !isSpaceByte(str[b - 1])) b--;
        parts.push_back(str.substr(b, e - b));
        e = b;
      }
      // Pieces were collected from the end, so they are turned back into reading order. With
      // maxsplit 1, " a b c" collects "c" and then "a b".
      std::reverse(parts.begin(), parts.end());
    }
    for (auto& p : parts) out.push_back(Value::String(std::move(p)));
    return Value::List(std::move(out));
  }
  if (sep.kind() != Kind::String) fail(fmt::format("{}: for parameter sep: got {}, want string", name, TypeName(sep)));
  const std::string& sp = sep.AsString();
  // An empty separator would match at the same position forever, and the loops below would never
  // advance.
  if (sp.empty()) fail(fmt::format("{}: empty separator", name));
  std::vector<std::string> parts;
  if (!fromRight) {
    std::size_t i = 0;
    for (;;) {
      std::size_t j = str.find(sp, i);
      if (j == std::string::npos || (maxsplit >= 0 && static_cast<std::int64_t>(parts.size()) == maxsplit)) {
        parts.push_back(str.substr(i));
        break;
      }
      parts.push_back(str.substr(i, j - i));
      // Continues after the separator, so a separator at the very end leaves one final empty
      // piece.
      i = j + sp.size();
    }
  } else {
    std::size_t e = str.size();
    for (;;) {
      // The match has to end at or before e, so it may start no later than e minus the separator's
      // length; the test in front keeps that subtraction from wrapping. In "a,b,c" the first pass
      // starts at 4, finds 3 and takes "c", then e becomes 3.
      std::size_t j = e >= sp.size() ? str.rfind(sp, e - sp.size()) : std::string::npos;
      if (j == std::string::npos || (maxsplit >= 0 && static_cast<std::int64_t>(parts.size()) == maxsplit)) {
        parts.push_back(str.substr(0, e));
        break;
      }
      parts.push_back(str.substr(j + sp.size(), e - j - sp.size()));
      e = j;
    }
    std::reverse(parts.begin(), parts.end());
  }
  for (auto& p : parts) out.push_back(Value::String(std::move(p)));
  return Value::List(std::move(out));
}

// Shared by the tests where all bytes must satisfy one predicate; an empty string answers false.
// Bytes are widened through unsigned char because the ctype functions are undefined for negative
// values other than EOF.
template <typename Pred>
Value strIs(std::string_view name, const Value& s, const Args& a, Pred pred) {
  noArgs(name, a);
  const std::string& str = s.AsString();
  if (str.empty()) return Value::Bool(false);
  for (char c : str) {
    if (!pred(static_cast<unsigned char>(c))) return Value::Bool(false);
  }
  return Value::Bool(true);
}

// Maps byte by byte, so the length never changes. In the C locale, tolower and toupper leave bytes
// above 0x7f alone, which keeps multi-byte UTF-8 characters intact.
std::string asciiMap(const std::string& s, int (*f)(int)) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(f(static_cast<unsigned char>(c)));
  return out;
}

Value strAffix(std::string_view name, const Value& s, const Args& a, bool start) {
  Value x;
  unpack(name, a, {{"prefix", &x}});
  auto test = [&](const Value& p) {
    if (p.kind() != Kind::String) fail(fmt::format("{}: got {}, want string or tuple of strings", name, TypeName(p)));
    const std::string &str = s.AsString(), &q = p.AsString();
    // A longer affix can't match, and without this test the subtraction in the suffix comparison
    // would wrap around.
    if (q.size() > str.size()) return false;
    return start ? str.compare(0, q.size(), q) == 0 : str.compare(str.size() - q.size(), q.size(), q) == 0;
  };
  // With a tuple, one matching entry is enough and the scan stops there, so a non-string entry is
  // reported only if it is reached. An empty tuple gives false.
  if (x.kind() == Kind::Tuple) {
    for (const Value& p : elems(x)) {
      if (test(p)) return Value::Bool(true);
    }
    return Value::Bool(false);
  }
  return Value::Bool(test(x));
}

Value strPartition(std::string_view name, const Value& s, const Args& a, bool last) {
  std::string sep;
  unpack(name, a, {{"sep", &sep}});
  if (sep.empty()) fail(fmt::format("{}: empty separator", name));
  const std::string& str = s.AsString();
  std::size_t i = last ? str.rfind(sep) : str.find(sep);
  // Without a separator, partition keeps the whole string in front and rpartition keeps it at the
  // back; either way the result has three items. For "a=b=c" the found cases give "a", "=", "b=c"
  // and "a=b", "=", "c".
  if (i == std::string::npos) {
    if (last) return Value::Tuple({Value::String(""), Value::String(""), s});
    return Value::Tuple({s, Value::String(""), Value::String("")});
  }
  return Value::Tuple({Value::String(str.substr(0, i)), Value::String(sep), Value::String(str.substr(i + sep.size()))});
}

// Built on first use and shared afterwards. The entries capture nothing, so they convert to plain
// Method pointers, and the receiver is passed as the second parameter.
const MethodTable& stringMethods() {
  static const MethodTable m = {
      {"capitalize", [](Thread&, const Value& s, const Args& a) {
         noArgs("capitalize", a);
         std::string out = asciiMap(s.AsString(), [](int c) { return std::tolower(c); });
         if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
         return Value::String(out);
       }},
      {"count", [](Thread& t, const Value& s, const Args& a) {
         std::string sub;
         Value st, en;
         unpack("count", a, {{"sub", &sub}, {"start?", &st}, {"end?", &en}});
         auto [b, e] = span("count", s.AsString(), st, en);
         std::string_view hay = std::string_view(s.AsString()).substr(b, e - b);
         t.addSteps(hay.size() / 16);
         // An empty substring matches at each gap, so "abc" counts 4. It has to be answered here,
         // since the loop below advances by the substring's length and would stand still.
         if (sub.empty()) return Value::Int(static_cast<std::int64_t>(hay.size() + 1));
         std::int64_t n = 0;
         // Moves past each match, so overlaps aren't counted: "aaaa" holds "aa" twice.
         for (std::size_t i = hay.find(sub); i != std::string_view::npos; i = hay.find(sub, i + sub.size())) n++;
         return Value::Int(n);
       }},
      {"elems", [](Thread& t, const Value& s, const Args& a) {
         noArgs("elems", a);
         std::vector<Value> out;
         t.addSteps(s.AsString().size() / 4);
         // Splits into bytes, so a two-byte character such as é yields two strings.
         for (char c : s.AsString()) out.push_back(Value::String(std::string(1, c)));
         return Value::List(std::move(out));
       }},
      {"endswith", [](Thread&, const Value& s, const Args& a) { return strAffix("endswith", s, a, false); }},
      {"find", [](Thread&, const Value& s, const Args& a) { return strFind("find", s, a, false, false); }},
      {"format", [](Thread& t, const Value& s, const Args& a) {
         std::string out = formatMethod(s.AsString(), a);
         t.addSteps(out.size() / 16);
         return Value::String(std::move(out));
       }},
      {"index", [](Thread&, const Value& s, const Args& a) { return strFind("index", s, a, false, true); }},
      {"isalnum", [](Thread&, const Value& s, const Args& a) { return strIs("isalnum", s, a, [](int c) { return std::isalnum(c) != 0; }); }},
      {"isalpha", [](Thread&, const Value& s, const Args& a) { return strIs("isalpha", s, a, [](int c) { return std::isalpha(c) != 0; }); }},
      {"isdigit", [](Thread&, const Value& s, const Args& a) { return strIs("isdigit", s, a, [](int c) { return std::isdigit(c) != 0; }); }},
      {"isspace", [](Thread&, const Value& s, const Args& a) { return strIs("isspace", s, a, [](int c) { return isSpaceByte(static_cast<char>(c)); }); }},
      {"islower", [](Thread&, const Value& s, const Args& a) {
         noArgs("islower", a);
         const std::string& str = s.AsString();
         // Needs at least one lower-case letter and no upper-case one, so "a1" passes and "12"
         // doesn't.
         return Value::Bool(std::any_of(str.begin(), str.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); }) &&
                            std::none_of(str.begin(), str.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); }));
       }},
      {"isupper", [](Thread&, const Value& s, const Args& a) {
         noArgs("isupper", a);
         const std::string& str = s.AsString();
         return Value::Bool(std::any_of(str.begin(), str.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); }) &&
                            std::none_of(str.begin(), str.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); }));
       }},
      {"join", [](Thread& t, const Value& s, const Args& a) {
         Value it;
         unpack("join", a, {{"iterable", &it}});
         std::string out;
         // A flag is needed because an empty output doesn't prove that nothing was added: joining
         // "" and "a" with "," must give ",a".
         bool first = true;
         iterate(t, it, [&](const Value& x) {
           if (x.kind() != Kind::String) fail(fmt::format("join: in list, want string, got {}", TypeName(x)));
           if (!first) out += s.AsString();
           first = false;
           out += x.AsString();
           checkString(out.size());
         });
         t.addSteps(out.size() / 16);
         return Value::String(std::move(out));
       }},
      {"lower", [](Thread&, const Value& s, const Args& a) {
         noArgs("lower", a);
         return Value::String(asciiMap(s.AsString(), [](int c) { return std::tolower(c); }));
       }},
      {"lstrip", [](Thread&, const Value& s, const Args& a) { return strStrip("lstrip", s, a, true, false); }},
      {"partition", [](Thread&, const Value& s, const Args& a) { return strPartition("partition", s, a, false); }},
      {"removeprefix", [](Thread&, const Value& s, const Args& a) {
         std::string p;
         unpack("removeprefix", a, {{"prefix", &p}});
         const std::string& str = s.AsString();
         // Without the prefix the receiver itself is returned and no new string is built.
         return str.starts_with(p) ? Value::String(str.substr(p.size())) : s;
       }},
      {"removesuffix", [](Thread&, const Value& s, const Args& a) {
         std::string p;
         unpack("removesuffix", a, {{"suffix", &p}});
         const std::string& str = s.AsString();
         return str.ends_with(p) ? Value::String(str.substr(0, str.size() - p.size())) : s;
       }},
      {"replace", [](Thread& t, const Value& s, const Args& a) {
         std::string old, nw;
         std::int64_t count = -1;
         unpack("replace", a, {{"old", &old}, {"new", &nw}, {"count?", &count}});
         const std::string& str = s.AsString();
         std::string out;
         std::size_t i = 0;
         std::int64_t n = 0;
         while (count < 0 || n < count) {
           // An empty old text matches before each byte and once at the end. Replacing "" by "-"
           // in "ab" gives "-a-b-"; i then reaches 3, past the size of 2, and the search ends.
           std::size_t j = old.empty() ? (i <= str.size() ? i : std::string::npos) : str.find(old, i);
           if (j == std::string::npos) break;
           out.append(str, i, j - i);
           out += nw;
           n++;
           checkString(out.size());
           if (old.empty()) {
             // With an empty match, the byte after it has to be copied and stepped over here, or
             // the next round would match at the same place.
             if (j < str.size()) out += str[j];
             i = j + 1;
           } else {
             i = j + old.size();
           }
         }
         // Adds what follows the last replacement, including the untouched rest when count ended
         // the loop early.
         if (i < str.size()) out.append(str, i, std::string::npos);
         t.addSteps(out.size() / 16);
         return Value::String(std::move(out));
       }},
      {"rfind", [](Thread&, const Value& s, const Args& a) { return strFind("rfind", s, a, true, false); }},
      {"rindex", [](Thread&, const Value& s, const Args& a) { return strFind("rindex", s, a, true, true); }},
      {"rpartition", [](Thread&, const Value& s, const Args& a) { return strPartition("rpartition", s, a, true); }},
      {"rsplit", [](Thread& t, const Value& s, const Args& a) { return strSplit(t, "rsplit", s, a, true); }},
      {"rstrip", [](Thread&, const Value& s, const Args& a) { return strStrip("rstrip", s, a, false, true); }},
      {"split", [](Thread& t, const Value& s, const Args& a) { return strSplit(t, "split", s, a, false); }},
      {"splitlines", [](Thread&, const Value& s, const Args& a) {
         bool keep = false;
         unpack("splitlines", a, {{"keepends?", &keep}});
         std::vector<Value> out;
         const std::string& str = s.AsString();
         std::size_t i = 0;
         while (i < str.size()) {
           std::size_t j = str.find_first_of("\r\n", i);
           if (j == std::string::npos) {
             out.push_back(Value::String(str.substr(i)));
             break;
           }
           // j marks the end of the text and e the start of the next line, two bytes on for \r\n
           // and one otherwise. A break at the very end makes i equal to the size, so no empty
           // last line is added.
           std::size_t e = j + (str[j] == '\r' && j + 1 < str.size() && str[j + 1] == '\n' ? 2 : 1);
           out.push_back(Value::String(str.substr(i, (keep ? e : j) - i)));
           i = e;
         }
         return Value::List(std::move(out));
       }},
      {"startswith", [](Thread&, const Value& s, const Args& a) { return strAffix("startswith", s, a, true); }},
      {"strip", [](Thread&, const Value& s, const Args& a) { return strStrip("strip", s, a, true, true); }},
      {"title", [](Thread&, const Value& s, const Args& a) {
         noArgs("title", a);
         std::string out = s.AsString();
         bool prevLetter = false;
         for (char& c : out) {
           auto u = static_cast<unsigned char>(c);
           c = static_cast<char>(prevLetter ? std::tolower(u) : std::toupper(u));
           // Anything that isn't a letter starts a new word, so "it's" becomes "It'S".
           prevLetter = std::isalpha(u) != 0;
         }
         return Value::String(out);
       }},
      {"upper", [](Thread&, const Value& s, const Args& a) {
         noArgs("upper", a);
         return Value::String(asciiMap(s.AsString(), [](int c) { return std::toupper(c); }));
       }},
  };
  return m;
}

// Must run before the change: inserting or erasing while a loop walks the vector could invalidate
// what the loop holds. The counter is above zero while an iteration is active.
void mutateList(const Value& l, std::string_view what) {
  if (asList(l)->iterating > 0) fail(fmt::format("cannot {} list during iteration", what));
}
// Serves dicts and sets alike, since both use the same storage; TypeName puts the right word in
// the message.
void mutateDict(const Value& d, std::string_view what) {
  if (asDict(d)->iterating > 0) fail(fmt::format("cannot {} {} during iteration", what, TypeName(d)));
}

const MethodTable& listMethods() {
  static const MethodTable m = {
      {"append", [](Thread&, const Value& l, const Args& a) {
         Value x;
         unpack("append", a, {{"x", &x}});
         mutateList(l, "append to");
         checkList(l.Len() + 1);
         asList(l)->v.push_back(x);
         // Charged after the insertion, so that bytesOf measures the list at its new size; extend
         // and insert follow the same order.
         charge(*asList(l), bytesOf(*asList(l)));
         return Value();
       }},
      {"clear", [](Thread&, const Value& l, const Args& a) {
         noArgs("clear", a);
         mutateList(l, "clear");
         asList(l)->v.clear();
         return Value();
       }},
      {"extend", [](Thread& t, const Value& l, const Args& a) {
         Value x;
         unpack("extend", a, {{"iterable", &x}});
         mutateList(l, "extend");
         // Collected into a separate vector first, so extending a list with itself appends the
         // original elements instead of walking a list that grows.
         std::vector<Value> add = toVector(t, x);
         checkList(l.Len() + add.size());
         for (Value& v : add) asList(l)->v.push_back(std::move(v));
         charge(*asList(l), bytesOf(*asList(l)));
         return Value();
       }},
      {"index", [](Thread&, const Value& l, const Args& a) {
         Value x, st, en;
         unpack("index", a, {{"x", &x}, {"start?", &st}, {"end?", &en}});
         const auto& v = asList(l)->v;
         auto n = static_cast<std::int64_t>(v.size());
         auto at = [&](const Value& b, std::int64_t d) {
           if (b.IsNone()) return d;
           if (b.kind() != Kind::Int) fail(fmt::format("index: got {}, want int", TypeName(b)));
           // Same rule as for string positions: negative values count from the end and
           // out-of-range ones are clamped, so the loop stays within the list.
           std::int64_t i = b.AsInt() < 0 ? b.AsInt() + n : b.AsInt();
           return std::clamp<std::int64_t>(i, 0, n);
         };
         for (std::int64_t i = at(st, 0), e = at(en, n); i < e; i++) {
           tick();
           if (equalValues(v[static_cast<std::size_t>(i)], x)) return Value::Int(i);
         }
         fail(fmt::format("index: value not in list"));
       }},
      {"insert", [](Thread&, const Value& l, const Args& a) {
         std::int64_t i = 0;
         Value x;
         unpack("insert", a, {{"index", &i}, {"x", &x}});
         mutateList(l, "insert into");
         auto& v = asList(l)->v;
         checkList(v.size() + 1);
         auto n = static_cast<std::int64_t>(v.size());
         if (i < 0) i += n;
         // Out-of-range positions are clamped instead of refused. In a list of three, 99 appends
         // and -1 becomes 2, in front of the last element.
         i = std::clamp<std::int64_t>(i, 0, n);
         v.insert(v.begin() + i, x);
         charge(*asList(l), bytesOf(*asList(l)));
         return Value();
       }},
      {"pop", [](Thread&, const Value& l, const Args& a) {
         Value iv;
         unpack("pop", a, {{"index?", &iv}});
         mutateList(l, "pop from");
         auto& v = asList(l)->v;
         auto n = static_cast<std::int64_t>(v.size());
         // No index means the last element. The trailing 0 only gives the expression its type,
         // because fail doesn't return.
         std::int64_t i = iv.IsNone() ? n - 1 : iv.kind() == Kind::Int ? iv.AsInt() : (fail(fmt::format("pop: got {}, want int", TypeName(iv))), 0);
         if (i < 0) i += n;
         // Unlike insert, pop doesn't clamp. An empty list without an index also ends here: i
         // starts as -1, adding a length of 0 changes nothing, and the test fails it.
         if (i < 0 || i >= n) fail(fmt::format("pop: index {} out of range [{}:{}]", iv.IsNone() ? -1 : iv.AsInt(), -n, n));
         Value out = v[static_cast<std::size_t>(i)];
         v.erase(v.begin() + i);
         return out;
       }},
      {"remove", [](Thread&, const Value& l, const Args& a) {
         Value x;
         unpack("remove", a, {{"x", &x}});
         mutateList(l, "remove from");
         auto& v = asList(l)->v;
         for (std::size_t i = 0; i < v.size(); i++) {
           tick();
           if (equalValues(v[i], x)) {
             v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
             // Only the first equal element goes. Returning at once matters, because the erase
             // shifts the later elements.
             return Value();
           }
         }
         fail(fmt::format("remove: element not found"));
       }},
  };
  return m;
}

// Behind both dict() and the update method. The positional source is applied first and the
// keywords afterwards, so dict([("a", 1)], a=2) ends with a as 2. When a pair is malformed, the
// pairs before it are already stored.
void updateDict(Thread& t, const Value& d, const Args& a, std::string_view name) {
  if (a.positional.size() > 1) fail(fmt::format("{}: got {} arguments, want at most 1", name, a.positional.size()));
  auto* o = asDict(d);
  if (!a.positional.empty()) {
    const Value& src = a.positional[0];
    if (src.kind() == Kind::Dict) {
      for (auto& [k, v] : src.Entries()) o->Set(k, v);
    } else {
      std::size_t i = 0;
      iterate(t, src, [&](const Value& pair) {
        // A two-letter string is indexable and has length 2, so it is excluded by kind; otherwise
        // "ab" would be stored as key "a" with value "b".
        if (!pair.Indexable() || pair.kind() == Kind::String || pair.Len() != 2) {
          fail(fmt::format("{}: dictionary update sequence element #{} is not a pair", name, i));
        }
        o->Set(pair.At(0), pair.At(1));
        i++;
      });
    }
  }
  for (auto& [k, v] : a.named) o->Set(Value::String(k), v);
}

const MethodTable& dictMethods() {
  static const MethodTable m = {
      {"clear", [](Thread&, const Value& d, const Args& a) {
         noArgs("clear", a);
         mutateDict(d, "clear");
         asDict(d)->Clear();
         return Value();
       }},
      {"get", [](Thread&, const Value& d, const Args& a) {
         Value k, dflt;
         // An absent default stays None, so a missing key gives None instead of an error.
         unpack("get", a, {{"key", &k}, {"default?", &dflt}});
         const Value* v = asDict(d)->Get(k);
         return v ? *v : dflt;
       }},
      {"items", [](Thread& t, const Value& d, const Args& a) {
         noArgs("items", a);
         std::vector<Value> out;
         t.addSteps(d.Len() / 4);
         for (auto& [k, v] : d.Entries()) out.push_back(Value::Tuple({k, v}));
         return Value::List(std::move(out));
       }},
      {"keys", [](Thread& t, const Value& d, const Args& a) {
         noArgs("keys", a);
         std::vector<Value> out;
         t.addSteps(d.Len() / 4);
         for (auto& [k, v] : d.Entries()) out.push_back(k);
         return Value::List(std::move(out));
       }},
      {"pop", [](Thread&, const Value& d, const Args& a) {
         Value k, dflt;
         // After unpacking, an omitted default and an explicit None look the same, so the
         // arguments are examined directly. pop(k, None) returns None for a missing key, while
         // pop(k) fails.
         bool hasDefault = a.positional.size() > 1 || std::any_of(a.named.begin(), a.named.end(), [](auto& p) { return p.first == "default"; });
         unpack("pop", a, {{"key", &k}, {"default?", &dflt}});
         mutateDict(d, "delete from");
         Value old;
         if (asDict(d)->Erase(k, &old)) return old;
         if (hasDefault) return dflt;
         fail(fmt::format("pop: missing key {}", Repr(k)));
       }},
      {"popitem", [](Thread&, const Value& d, const Args& a) {
         noArgs("popitem", a);
         mutateDict(d, "delete from");
         // Removes the entry at the front of the dict's entries, not the one at the back.
         auto e = d.Entries();
         if (e.empty()) fail("popitem: empty dict");
         asDict(d)->Erase(e[0].first);
         return Value::Tuple({e[0].first, e[0].second});
       }},
      {"setdefault", [](Thread&, const Value& d, const Args& a) {
         Value k, dflt;
         unpack("setdefault", a, {{"key", &k}, {"default?", &dflt}});
         // A key that is present changes nothing, so it is answered before the iteration check and
         // stays allowed inside a loop over the dict.
         if (const Value* v = asDict(d)->Get(k)) return *v;
         mutateDict(d, "insert into");
         asDict(d)->Set(k, dflt);
         return dflt;
       }},
      {"update", [](Thread& t, const Value& d, const Args& a) {
         mutateDict(d, "insert into");
         updateDict(t, d, a, "update");
         return Value();
       }},
      {"values", [](Thread& t, const Value& d, const Args& a) {
         noArgs("values", a);
         std::vector<Value> out;
         t.addSteps(d.Len() / 4);
         for (auto& [k, v] : d.Entries()) out.push_back(v);
         return Value::List(std::move(out));
       }},
  };
  return m;
}

Value toSet(Thread& t, const Value& it) {
  // An existing set is returned itself, not copied, so callers must only read the result. The
  // users below either look elements up in it or hand it to binaryOp, which builds a new set.
  if (it.kind() == Kind::Set) return it;
  Value s = makeSet();
  iterate(t, it, [&](const Value& x) { asDict(s)->Set(x, Value()); });
  return s;
}

const MethodTable& setMethods() {
  static const MethodTable m = {
      {"add", [](Thread&, const Value& s, const Args& a) {
         Value x;
         unpack("add", a, {{"elem", &x}});
         // Adding an element that is already there isn't a change, so it is allowed even during
         // iteration; discard treats a missing element the same way.
         if (asDict(s)->Get(x)) return Value();
         mutateDict(s, "insert into");
         asDict(s)->Set(x, Value());
         return Value();
       }},
      {"clear", [](Thread&, const Value& s, const Args& a) {
         noArgs("clear", a);
         mutateDict(s, "clear");
         asDict(s)->Clear();
         return Value();
       }},
      {"difference", [](Thread& t, const Value& s, const Args& a) {
         Value o;
         unpack("difference", a, {{"other", &o}});
         // The method form accepts any iterable by converting it first, whereas the - operator
         // wants a set on both sides. The position is empty because there is no operator in the
         // source to point at.
         return binaryOp(t, Tok::Minus, s, toSet(t, o), {});
       }},
      {"discard", [](Thread&, const Value& s, const Args& a) {
         Value x;
         unpack("discard", a, {{"elem", &x}});
         if (!asDict(s)->Get(x)) return Value();
         mutateDict(s, "delete from");
         asDict(s)->Erase(x);
         return Value();
       }},
      {"intersection", [](Thread& t, const Value& s, const Args& a) {
         Value o;
         unpack("intersection", a, {{"other", &o}});
         return binaryOp(t, Tok::Amp, s, toSet(t, o), {});
       }},
      {"issubset", [](Thread& t, const Value& s, const Args& a) {
         Value o;
         unpack("issubset", a, {{"other", &o}});
         Value os = toSet(t, o);
         for (auto& [k, v] : s.Entries()) {
           // One element missing from the other set settles it. An empty receiver never gets here
           // and counts as a subset of anything.
           if (!asDict(os)->Get(k)) return Value::Bool(false);
         }
         return Value::Bool(true);
       }},
      {"issuperset", [](Thread& t, const Value& s, const Args& a) {
         Value o;
         unpack("issuperset", a, {{"other", &o}});
         for (auto& [k, v] : toSet(t, o).Entries()) {
           if (!asDict(s)->Get(k)) return Value::Bool(false);
         }
         return Value::Bool(true);
       }},
      {"pop", [](Thread&, const Value& s, const Args& a) {
         noArgs("pop", a);
         mutateDict(s, "delete from");
         auto e = s.Entries();
         if (e.empty()) fail("pop: empty set");
         asDict(s)->Erase(e[0].first);
         return e[0].first;
       }},
      {"remove", [](Thread&, const Value& s, const Args& a) {
         Value x;
         unpack("remove", a, {{"elem", &x}});
         // Checked before the lookup, so unlike discard this fails during iteration even when the
         // element is missing.
         mutateDict(s, "delete from");
         if (!asDict(s)->Erase(x)) fail(fmt::format("remove: missing key {}", Repr(x)));
         return Value();
       }},
      {"symmetric_difference", [](Thread& t, const Value& s, const Args& a) {
         Value o;
         unpack("symmetric_difference", a, {{"other", &o}});
         return binaryOp(t, Tok::Caret, s, toSet(t, o), {});
       }},
      {"union", [](Thread& t, const Value& s, const Args& a) {
         Value o;
         unpack("union", a, {{"other", &o}});
         return binaryOp(t, Tok::Pipe, s, toSet(t, o), {});
       }},
  };
  return m;
}

// The single place that ties a kind to its methods. getMethod and methodNames both go through it,
// and with them getattr, hasattr and dir. Kinds without methods give a null pointer, which those
// two test for.
const MethodTable* methodsOf(const Value& v) {
  switch (v.kind()) {
    case Kind::String: return &stringMethods();
    case Kind::List: return &listMethods();
    case Kind::Dict: return &dictMethods();
    case Kind::Set: return &setMethods();
    default: return nullptr;
  }
}

// ---- universal functions ----

std::int64_t floatToInt(double f, std::string_view name) {
  if (!std::isfinite(f)) fail(fmt::format("{}: cannot convert {} to integer", name, std::isnan(f) ? "nan" : f > 0 ? "+inf" : "-inf"));
  double t = std::trunc(f);
  // The bounds are -2^63 and 2^63, both exact as doubles, while the largest 64-bit integer isn't.
  // So the upper test uses >= and the lower one still admits -2^63. Truncation comes first, so
  // -3.7 becomes -3.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) fail("integer overflow");
  return static_cast<std::int64_t>(t);
}

Value intOf(const Args& a) {
  Value x;
  Value base;
  unpack("int", a, {{"x?", &x}, {"base?", &base}});
  // Tells int() from int(None): x is None in both, but only the call without arguments gives 0,
  // and the other reaches the conversion error.
  if (a.positional.empty() && a.named.empty()) return Value::Int(0);
  if (!base.IsNone() && x.kind() != Kind::String) fail("int: can't convert non-string with explicit base");
  switch (x.kind()) {
    case Kind::Bool: return Value::Int(x.AsBool() ? 1 : 0);
    case Kind::Int: return x;
    case Kind::Float: return Value::Int(floatToInt(x.AsFloat(), "int"));
    case Kind::String: {
      std::int64_t b = 10;
      if (!base.IsNone()) {
        if (base.kind() != Kind::Int) fail(fmt::format("int: for parameter base: got {}, want int", TypeName(base)));
        b = base.AsInt();
        // Base 0 is allowed as a request to read the base from the prefix.
        if (b != 0 && (b < 2 || b > 36)) fail("int: base must be an integer >= 2 && <= 36");
      }
      std::string s = x.AsString();
      std::string_view d = s;
      bool neg = false;
      if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
        neg = d[0] == '-';
        d.remove_prefix(1);
      }
      // Needs at least one character after the prefix, so a bare "0x" isn't stripped. "0x1F" loses
      // its prefix under base 16 or 0 and gives 31; under base 10 the prefix stays and the text is
      // refused.
      auto prefixed = [&](char c) { return d.size() > 2 && d[0] == '0' && std::tolower(static_cast<unsigned char>(d[1])) == c; };
      if ((b == 16 || b == 0) && prefixed('x')) { d.remove_prefix(2); b = 16; }
      else if ((b == 8 || b == 0) && prefixed('o')) { d.remove_prefix(2); b = 8; }
      else if ((b == 2 || b == 0) && prefixed('b')) { d.remove_prefix(2); b = 2; }
      else if (b == 0) {
        // With base 0 and no recognised prefix, a leading zero is ambiguous, so "010" is refused
        // while "0" alone is accepted.
        if (d.size() > 1 && d[0] == '0') fail(fmt::format("int: invalid literal with base 0: {}", Quote(s)));
        b = 10;
      }
      std::uint64_t v = 0;
      auto r = std::from_chars(d.data(), d.data() + d.size(), v, static_cast<int>(b));
      if (d.empty() || r.ptr != d.data() + d.size()) {
        if (r.ec == std::errc::result_out_of_range) fail("int: integer overflow");
        fail(fmt::format("int: invalid literal with base {}: {}", b, Quote(s)));
      }
      // The magnitude is held unsigned because the negative range reaches one further:
      // "-9223372036854775808" is accepted and the same digits without the sign are not. Negating
      // as unsigned below avoids overflowing on exactly that value.
      if (v > (neg ? 9223372036854775808ULL : 9223372036854775807ULL)) fail("int: integer overflow");
      return Value::Int(neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v));
    }
    default: fail(fmt::format("int: cannot convert {} to int", TypeName(x)));
  }
}

Value floatOf(const Args& a) {
  Value x;
  unpack("float", a, {{"x?", &x}});
  if (a.positional.empty() && a.named.empty()) return Value::Float(0);
  switch (x.kind()) {
    case Kind::Bool: return Value::Float(x.AsBool() ? 1 : 0);
    case Kind::Int: return Value::Float(static_cast<double>(x.AsInt()));
    case Kind::Float: return x;
    case Kind::String: {
      std::string s = x.AsString();
      // Lower-casing lets Inf, NaN and 1E5 match in any letter case; error messages still quote
      // the original text.
      std::string l = asciiMap(s, [](int c) { return std::tolower(c); });
      std::string_view body = l;
      bool neg = false;
      // from_chars accepts a leading minus but no plus, so the sign is removed here and applied at
      // the end. A second sign is refused below, since "--1" would otherwise leave "-1" for
      // from_chars to accept.
      if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
      }
      if (body == "inf" || body == "infinity") return Value::Float(neg ? -HUGE_VAL : HUGE_VAL);
      if (body == "nan") return Value::Float(std::nan(""));
      double f = 0;
      auto r = std::from_chars(body.data(), body.data() + body.size(), f);
      if (body.empty() || r.ptr != body.data() + body.size() || body[0] == '+' || body[0] == '-') {
        fail(fmt::format("float: invalid float literal: {}", s));
      }
      return Value::Float(neg ? -f : f);
    }
    default: fail(fmt::format("float: cannot convert {} to float", TypeName(x)));
  }
}

Value minMax(Thread& t, const Args& a, bool isMax) {
  std::string_view name = isMax ? "max" : "min";
  Value key;
  for (auto& [k, v] : a.named) {
    if (k != "key") fail(fmt::format("{}: unexpected keyword argument {}", name, k));
    key = v;
  }
  if (a.positional.empty()) fail(fmt::format("{}: got no arguments, want at least 1", name));
  // A single argument is taken as the collection to search and several arguments are the
  // candidates themselves, so max([3, 1]) and max(3, 1) agree.
  std::vector<Value> xs = a.positional.size() == 1 ? toVector(t, a.positional[0]) : a.positional;
  if (xs.empty()) fail(fmt::format("{}: argument is an empty sequence", name));
  Value best = xs[0];
  // The key of the current best is kept, so the key function runs once per element. Without a key,
  // elements are compared directly.
  Value bestKey = key.IsNone() ? best : callValue(t, key, Args{{best}, {}});
  for (std::size_t i = 1; i < xs.size(); i++) {
    tick();
    Value k = key.IsNone() ? xs[i] : callValue(t, key, Args{{xs[i]}, {}});
    int c = compareValues(k, bestKey, {});
    // The comparison is strict, so among equal keys the first element wins for both min and max.
    if (isMax ? c > 0 : c < 0) {
      best = xs[i];
      bestKey = k;
    }
  }
  return best;
}

Value sortedOf(Thread& t, const Args& a) {
  Value it, key;
  bool reverse = false;
  unpack("sorted", a, {{"iterable", &it}, {"key?", &key}, {"reverse?", &reverse}});
  std::vector<Value> xs = toVector(t, it);
  std::vector<Value> keys;
  // Keys are computed before sorting, one call per element, so script code for the key doesn't run
  // inside the comparison.
  for (const Value& x : xs) keys.push_back(key.IsNone() ? x : callValue(t, key, Args{{x}, {}}));
  // Sorts positions instead of elements, which keeps each element paired with its key without
  // moving either vector.
  std::vector<std::size_t> idx(xs.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t i, std::size_t j) {
    tick();
    int c = compareValues(keys[i], keys[j], {});
    // Turning the comparison round, instead of reversing the result, keeps equal elements in input
    // order. Sorting "a", "bb", "c" by length with reverse gives "bb", "a", "c".
    return reverse ? c > 0 : c < 0;
  });
  std::vector<Value> out;
  out.reserve(xs.size());
  for (std::size_t i : idx) out.push_back(xs[i]);
  return Value::List(std::move(out));
}

// Shared by print and fail. Strings appear as bare text and other values in repr form; sep is the
// only keyword accepted and must be a string.
std::string joinArgs(const Args& a, std::string_view name) {
  std::string sep = " ";
  for (auto& [k, v] : a.named) {
    if (k != "sep") fail(fmt::format("{}: unexpected keyword argument {}", name, k));
    if (v.kind() != Kind::String) fail(fmt::format("{}: for parameter sep: got {}, want string", name, TypeName(v)));
    sep = v.AsString();
  }
  std::string out;
  for (std::size_t i = 0; i < a.positional.size(); i++) {
    if (i) out += sep;
    out += strOf(a.positional[i]);
    checkString(out.size());
  }
  return out;
}

using Fn = Value (*)(Thread&, const Args&);

StringDict makeUniverse() {
  StringDict u;
  u["None"] = Value();
  u["True"] = Value::Bool(true);
  u["False"] = Value::Bool(false);
  auto add = [&](const char* name, Fn fn) {
    // Adapts a plain function to the signature that NewBuiltin takes. Errors leave through fail,
    // so the wrapper itself only ever returns a value. The function pointer is captured by value
    // and thus outlives this loop-free setup code.
    u[name] = NewBuiltin(name, [fn](Thread& t, const Args& a) -> Result<Value> { return fn(t, a); });
  };
  add("abs", [](Thread&, const Args& a) {
    Value x;
    unpack("abs", a, {{"x", &x}});
    if (x.kind() == Kind::Int) {
      // The smallest integer has no positive counterpart in 64 bits, so it is reported instead of
      // negated.
      if (x.AsInt() == INT64_MIN) overflow();
      return Value::Int(x.AsInt() < 0 ? -x.AsInt() : x.AsInt());
    }
    if (x.kind() == Kind::Float) return Value::Float(std::fabs(x.AsFloat()));
    fail(fmt::format("abs: got {}, want int or float", TypeName(x)));
  });
  add("all", [](Thread& t, const Args& a) {
    Value x;
    unpack("all", a, {{"x", &x}});
    bool r = true;
    // The callback can't stop the iteration, so the remaining elements are still visited, but
    // Truth is no longer evaluated once the answer is settled. An empty iterable gives true here
    // and false for any.
    iterate(t, x, [&](const Value& e) { r = r && Truth(e); });
    return Value::Bool(r);
  });
  add("any", [](Thread& t, const Args& a) {
    Value x;
    unpack("any", a, {{"x", &x}});
    bool r = false;
    iterate(t, x, [&](const Value& e) { r = r || Truth(e); });
    return Value::Bool(r);
  });
  add("bool", [](Thread&, const Args& a) {
    // Preset because an omitted optional argument leaves its target alone; bool() therefore gives
    // False.
    Value x = Value::Bool(false);
    unpack("bool", a, {{"x?", &x}});
    return Value::Bool(Truth(x));
  });
  add("dict", [](Thread& t, const Args& a) {
    Value d = Value::Dict();
    updateDict(t, d, a, "dict");
    return d;
  });
  add("dir", [](Thread&, const Args& a) {
    Value x;
    unpack("dir", a, {{"x", &x}});
    std::vector<Value> out;
    // Names come out in alphabetical order, because the method tables are sorted maps; a value
    // without methods gives an empty list.
    for (auto& n : methodNames(x)) out.push_back(Value::String(n));
    return Value::List(std::move(out));
  });
  add("enumerate", [](Thread& t, const Args& a) {
    Value x;
    std::int64_t start = 0;
    unpack("enumerate", a, {{"x", &x}, {"start?", &start}});
    std::vector<Value> out;
    for (Value& e : toVector(t, x)) out.push_back(Value::Tuple({Value::Int(start++), std::move(e)}));
    return Value::List(std::move(out));
  });
  // The explicit return type is needed because the body never returns a value.
  add("fail", [](Thread&, const Args& a) -> Value { fail("fail: " + joinArgs(a, "fail")); });
  add("float", [](Thread&, const Args& a) { return floatOf(a); });
  add("getattr", [](Thread&, const Args& a) {
    Value x, dflt;
    std::string name;
    unpack("getattr", a, {{"x", &x}, {"name", &name}, {"default?", &dflt}});
    if (auto m = getMethod(x, name)) return *m;
    if (a.positional.size() > 2 || !a.named.empty()) return dflt;
    fail(fmt::format("getattr: {} has no .{} field or method", TypeName(x), name));
  });
  add("hasattr", [](Thread&, const Args& a) {
    Value x;
    std::string name;
    unpack("hasattr", a, {{"x", &x}, {"name", &name}});
    return Value::Bool(getMethod(x, name).has_value());
  });
  add("hash", [](Thread&, const Args& a) {
    Value x;
    unpack("hash", a, {{"x", &x}});
    // Keeps the low 31 bits, so scripts always see a non-negative number.
    return Value::Int(static_cast<std::int64_t>(hashValue(x) & 0x7fffffff));
  });
  add("int", [](Thread&, const Args& a) { return intOf(a); });
  add("len", [](Thread&, const Args& a) {
    Value x;
    unpack("len", a, {{"x", &x}});
    if (!x.Indexable() && x.kind() != Kind::Dict && x.kind() != Kind::Set) fail(fmt::format("len: value of type {} has no len", TypeName(x)));
    return Value::Int(static_cast<std::int64_t>(x.Len()));
  });
  add("list", [](Thread& t, const Args& a) {
    // The empty tuple makes list() return an empty list. Elements are gathered into a new vector,
    // so list(x) on a list gives an independent copy.
    Value x = Value::Tuple();
    unpack("list", a, {{"x?", &x}});
    return Value::List(toVector(t, x));
  });
  add("max", [](Thread& t, const Args& a) { return minMax(t, a, true); });
  add("min", [](Thread& t, const Args& a) { return minMax(t, a, false); });
  add("print", [](Thread& t, const Args& a) {
    t.Print(joinArgs(a, "print"));
    return Value();
  });
  add("range", [](Thread&, const Args& a) {
    std::int64_t x = 0, y = 0, step = 1;
    unpack("range", a, {{"start_or_stop", &x}, {"stop?", &y}, {"step?", &step}});
    if (step == 0) fail("range: step argument must not be zero");
    // A lone argument lands in x although it means the stop, so range(5) becomes makeRange(0, 5,
    // 1). With more arguments x is the start.
    if (a.positional.size() + a.named.size() == 1) return makeRange(0, x, 1);
    return makeRange(x, y, step);
  });
  add("repr", [](Thread& t, const Args& a) {
    Value x;
    unpack("repr", a, {{"x", &x}});
    std::string s = reprOf(x);
    t.addSteps(s.size() / 16);
    return Value::String(std::move(s));
  });
  add("reversed", [](Thread& t, const Args& a) {
    Value x;
    unpack("reversed", a, {{"sequence", &x}});
    std::vector<Value> v = toVector(t, x);
    std::reverse(v.begin(), v.end());
    return Value::List(std::move(v));
  });
  add("set", [](Thread& t, const Args& a) {
    Value x = Value::Tuple();
    unpack("set", a, {{"x?", &x}});
    // Unlike toSet, this builds a new set even from a set, so changing the result leaves the
    // argument alone.
    Value s = makeSet();
    iterate(t, x, [&](const Value& e) { asDict(s)->Set(e, Value()); });
    return s;
  });
  add("sorted", [](Thread& t, const Args& a) { return sortedOf(t, a); });
  add("str", [](Thread& t, const Args& a) {
    Value x;
    unpack("str", a, {{"x", &x}});
    // A string is returned as it is; passing it through reprOf would add quotes, which is what
    // repr does.
    if (x.kind() == Kind::String) return x;
    std::string s = reprOf(x);
    t.addSteps(s.size() / 16);
    return Value::String(std::move(s));
  });
  add("tuple", [](Thread& t, const Args& a) {
    Value x = Value::Tuple();
    unpack("tuple", a, {{"x?", &x}});
    // Tuples offer scripts no method to change them, so sharing the same one is enough and no copy
    // is made.
    if (x.kind() == Kind::Tuple) return x;
    return Value::Tuple(toVector(t, x));
  });
  add("type", [](Thread&, const Args& a) {
    Value x;
    unpack("type", a, {{"x", &x}});
    return Value::String(std::string(TypeName(x)));
  });
  add("zip", [](Thread& t, const Args& a) {
    if (!a.named.empty()) fail(fmt::format("zip: unexpected keyword argument {}", a.named[0].first));
    std::vector<std::vector<Value>> cols;
    // Starts at the largest size so that the first column sets the length. The shortest column
    // decides: zip([1, 2], [3]) gives one row, (1, 3).
    std::size_t n = SIZE_MAX;
    for (const Value& x : a.positional) {
      cols.push_back(toVector(t, x));
      n = std::min(n, cols.back().size());
    }
    // Without any arguments n would still be the largest size, and the loop below would add empty
    // rows almost without end.
    if (cols.empty()) n = 0;
    std::vector<Value> out;
    for (std::size_t i = 0; i < n; i++) {
      std::vector<Value> row;
      for (auto& c : cols) row.push_back(c[i]);
      out.push_back(Value::Tuple(std::move(row)));
    }
    return Value::List(std::move(out));
  });
  return u;
}

// ---- literals ----

Value literalOf(const Expr& e) {
  // Walks the parsed tree and rebuilds values from literals alone. Calls, other names and
  // operators are never evaluated; they break out of the switch to the error at the end.
  switch (e.kind) {
    case EK::Literal: return e.lit;
    case EK::Ident:
      // These three arrive as identifiers, so they are recognised by name here and no other name
      // is looked up.
      if (e.name == "None") return Value();
      if (e.name == "True") return Value::Bool(true);
      if (e.name == "False") return Value::Bool(false);
      break;
    case EK::Unary:
      // A sign is accepted only directly in front of a number literal, so a second sign, which
      // nests another unary node, is refused. Strings are literals too and have to be excluded.
      if ((e.op == Tok::Minus || e.op == Tok::Plus) && e.a->kind == EK::Literal && e.a->lit.kind() != Kind::String) {
        const Value& v = e.a->lit;
        if (e.op == Tok::Plus) return v;
        if (v.kind() == Kind::Float) return Value::Float(-v.AsFloat());
        return Value::Int(-v.AsInt());
      }
      break;
    case EK::List:
    case EK::Tuple: {
      std::vector<Value> v;
      for (auto& x : e.items) v.push_back(literalOf(*x));
      return e.kind == EK::List ? Value::List(std::move(v)) : Value::Tuple(std::move(v));
    }
    case EK::Dict: {
      Value d = Value::Dict();
      // Keys and values alternate in one flat list, so each round takes two items: items 0 and 1
      // form the first entry.
      for (std::size_t i = 0; i + 1 < e.items.size(); i += 2) asDict(d)->Set(literalOf(*e.items[i]), literalOf(*e.items[i + 1]));
      return d;
    }
    default: break;
  }
  // Reports the innermost offending expression: in [1, f(x)] the position is that of the call, not
  // of the list.
  failAt(e.pos, "not a literal");
}

}  // namespace

const StringDict& universe() {
  // Built on the first call and then shared by all callers through a const reference.
  static const StringDict u = makeUniverse();
  return u;
}

std::optional<Value> getMethod(const Value& v, std::string_view name) {
  const MethodTable* t = methodsOf(v);
  // Both a kind without methods and an unknown name give an empty result, so each caller can word
  // its own error or, like hasattr, turn it into false.
  if (!t) return std::nullopt;
  // The table's transparent comparator lets a string_view be looked up without building a string.
  auto it = t->find(name);
  if (it == t->end()) return std::nullopt;
  Method m = it->second;
  auto o = std::shared_ptr<BuiltinObj>(new BuiltinObj);
  o->name = std::string(name);
  // Holding the receiver here keeps it alive for as long as the bound method exists, even if the
  // script drops its own reference.
  o->recv = v;
  // the receiver lives in the object (cleared with it), so the function reaches it through a plain pointer
  BuiltinObj* self = o.get();
  // Capturing o itself would make the object own a function that owns the object, a cycle that
  // reference counting alone can't free.
  o->fn = [m, self](Thread& th, const Args& a) -> Result<Value> { return m(th, self->recv, a); };
  track(o);
  return Value(Kind::Builtin, std::move(o));
}

// Returns an empty list for kinds without methods; otherwise the order is that of the map, sorted
// by name.
std::vector<std::string> methodNames(const Value& v) {
  std::vector<std::string> out;
  if (const MethodTable* t = methodsOf(v)) {
    for (auto& [k, m] : *t) out.push_back(k);
  }
  return out;
}

Result<Value> ParseLiteral(std::string_view text) {
  auto e = parseExpr("<literal>", text);
  // Syntax errors come back as a value and are passed on unchanged, while errors from literalOf
  // arrive as exceptions and are turned into the same kind of result below, with line and column
  // in front.
  if (!e) return std::unexpected(e.error());
  try {
    return literalOf(**e);
  } catch (const EvalFail& f) {
    return qel::Fail("<literal>:{}:{}: {}", f.pos.line, f.pos.col, f.msg);
  }
}

}  // namespace qel::starlark
