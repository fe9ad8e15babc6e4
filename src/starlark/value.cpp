// Values: construction, the hash table behind dicts and sets, equality, ordering, hashing and repr.
#include <cmath>
#include <cstring>

#include "base/numtext.h"
#include "base/quote.h"
#include "starlark/starlark_internal.h"

namespace qel::starlark {
namespace {

// Past this depth hashing and comparison fail, while repr writes an ellipsis and carries on.
constexpr int kMaxValueDepth = 1000;  // nesting of containers walked by ==, <, hash and repr

// True while the loop in releaseLater runs on this thread. Both variables are per thread, so they
// need no lock.
thread_local bool tDraining = false;
thread_local std::vector<Value> tPending;

// Folds v into the running hash h. The shifts of h make the result depend on order, so (1, 2) and
// (2, 1) normally hash apart.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// Must agree with equalValues: keys that compare equal need the same hash, or a dict lookup would
// miss them. Lists, dicts, sets and ranges fall to the default and fail; a tuple is hashable only
// if its elements are.
std::uint64_t hashDepth(const Value& v, int depth) {
  if (depth > kMaxValueDepth) fail("hash: value nested too deeply");
  switch (v.kind()) {
    case Kind::None: return 0x4e6f6e65;
    case Kind::Bool: return v.AsBool() ? 1 : 0;  // True == 1 in no sense here: bools hash apart from ints below
    case Kind::Int: return std::hash<std::int64_t>{}(v.AsInt()) * 31 + 7;
    case Kind::Float: {
      double f = v.AsFloat();
      // A whole float hashes as the int of the same value, because 1.0 == 1 and both must find the
      // same dict entry. The bound on the size keeps the cast within 64 bits.
      if (f == std::floor(f) && std::fabs(f) < 9.2e18) return std::hash<std::int64_t>{}(static_cast<std::int64_t>(f)) * 31 + 7;
      if (std::isnan(f)) return 0x6e616e;
      return std::hash<double>{}(f);
    }
    case Kind::String: return std::hash<std::string>{}(v.AsString());
    case Kind::Tuple: {
      std::uint64_t h = 0x7475706c;
      for (const Value& e : asTuple(v)->v) {
        tick();
        h = mix(h, hashDepth(e, depth + 1));
      }
      return h;
    }
    case Kind::Function:
    // Functions and builtins are equal only to themselves, so the object's address serves as the
    // hash.
    case Kind::Builtin: return std::hash<const void*>{}(v.obj());
    default: fail(fmt::format("unhashable type: {}", TypeName(v)));
  }
}

bool isNumber(const Value& v) { return v.kind() == Kind::Int || v.kind() == Kind::Float; }

// Exact comparison of an int and a float (no rounding of large ints).
int cmpIntFloat(std::int64_t i, double f) {
  if (std::isnan(f)) return 2;  // unordered
  if (f >= 9.3e18) return -1;
  if (f <= -9.3e18) return 1;
  // Comparing with the floor keeps the int exact; the fraction then breaks a tie. For 2 and 2.5
  // the floor is 2, the ints match, and 2.5 > 2 gives -1. It holds below zero too: -3 against -2.5
  // has floor -3 and again gives -1.
  double fi = std::floor(f);
  auto t = static_cast<std::int64_t>(fi);
  if (i < t) return -1;
  if (i > t) return 1;
  return f > fi ? -1 : 0;
}

int cmpNum(const Value& a, const Value& b) {
  if (a.kind() == Kind::Int && b.kind() == Kind::Int) return a.AsInt() < b.AsInt() ? -1 : a.AsInt() > b.AsInt();
  if (a.kind() == Kind::Int) return cmpIntFloat(a.AsInt(), b.AsFloat());
  if (b.kind() == Kind::Int) {
    int c = cmpIntFloat(b.AsInt(), a.AsFloat());
    // The operands were swapped, so the sign is turned round. The 2 for unordered must pass
    // unchanged, since callers test for that very value.
    return c == 2 ? 2 : -c;
  }
  double x = a.AsFloat(), y = b.AsFloat();
  if (std::isnan(x) || std::isnan(y)) return 2;
  return x < y ? -1 : x > y;
}

const std::vector<Value>& seqOf(const Value& v) {
  return v.kind() == Kind::List ? asList(v)->v : asTuple(v)->v;
}

}  // namespace

// Destroys the elements without recursion. A call made while this thread is already draining, such
// as from the destructor of a container being freed, only queues its elements and returns; the
// outermost call frees them in its loop. The call stack therefore stays flat however deeply values
// are nested.
void releaseLater(std::vector<Value>& elems) {
  for (Value& e : elems) {
    // Values without an object have nothing to free later and go with the clear below.
    if (e.obj() != nullptr) tPending.push_back(std::move(e));
  }
  elems.clear();
  if (tDraining) return;
  tDraining = true;
  while (!tPending.empty()) {
    // Taken out and popped before it is destroyed at the end of the turn, because its destruction
    // may push onto tPending and move the vector's storage.
    Value v = std::move(tPending.back());
    tPending.pop_back();
  }
  tDraining = false;
}

// Throws without a position; failAt is for callers that know the place in the script.
[[noreturn]] void fail(std::string msg) { throw EvalFail{std::move(msg), {}, {}}; }
[[noreturn]] void failAt(Pos p, std::string msg) { throw EvalFail{std::move(msg), p, {}}; }

// The limit itself is allowed: exactly kMaxString bytes pass. The list and dict checks work the
// same way.
void checkString(std::size_t n) {
  if (n > kMaxString) fail(fmt::format("string too long: {} bytes, and a string holds at most {}", n, kMaxString));
}
void checkList(std::size_t n) {
  if (n > kMaxList) fail(fmt::format("list too long: {} elements, and a list holds at most {}", n, kMaxList));
}
void checkDict(std::size_t n) {
  if (n > kMaxDict) fail(fmt::format("dict too large: {} entries, and a dict holds at most {}", n, kMaxDict));
}

// Sizes use capacity, not length, so that storage a vector has reserved but not filled is counted
// as well.
std::size_t bytesOf(const StrObj& o) { return sizeof(StrObj) + o.s.capacity(); }
std::size_t bytesOf(const ListObj& o) { return sizeof(ListObj) + o.v.capacity() * sizeof(Value); }
std::size_t bytesOf(const TupleObj& o) { return sizeof(TupleObj) + o.v.capacity() * sizeof(Value); }
// Keys, values and liveness by slot, and one index node (hash, slot, links) per entry.
std::size_t bytesOf(const DictObj& o) {
  // live is a vector of bool, whose capacity is in bits, hence the division by 8.
  return sizeof(DictObj) + (o.keys.capacity() + o.vals.capacity()) * sizeof(Value) + o.live.capacity() / 8 +
         o.index.size() * 48;
}

// ---- construction ----

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.u_.b = b;
  return v;
}
Value Value::Int(std::int64_t i) {
  Value v;
  v.kind_ = Kind::Int;
  v.u_.i = i;
  return v;
}
Value Value::Float(double f) {
  Value v;
  v.kind_ = Kind::Float;
  v.u_.f = f;
  return v;
}
Value Value::String(std::string s) {
  auto o = std::make_shared<StrObj>();
  o->s = std::move(s);
  charge(*o, bytesOf(*o));
  return Value(Kind::String, std::move(o));
}
Value Value::List(std::vector<Value> elems) {
  auto o = std::shared_ptr<ListObj>(new ListObj);  // not make_shared: a weak reference must not pin the storage
  o->v = std::move(elems);
  charge(*o, bytesOf(*o));
  // Lists, dicts and sets are tracked because they can be changed after they are made and so can
  // come to hold themselves. Strings cannot hold values, and a tuple can be part of a cycle only
  // through one of the tracked kinds.
  track(o);
  return Value(Kind::List, std::move(o));
}
Value Value::Tuple(std::vector<Value> elems) {
  auto o = std::make_shared<TupleObj>();
  o->v = std::move(elems);
  charge(*o, bytesOf(*o));
  return Value(Kind::Tuple, std::move(o));
}
Value Value::Dict() {
  // Allocated apart from its control block for the same reason as a list.
  auto o = std::shared_ptr<DictObj>(new DictObj);
  charge(*o, bytesOf(*o));
  track(o);
  return Value(Kind::Dict, std::move(o));
}
Value makeSet() {
  auto o = std::shared_ptr<DictObj>(new DictObj);
  // Sets share DictObj and its hash table with dicts; this flag tells repr to leave out the
  // values.
  o->isSet = true;
  charge(*o, bytesOf(*o));
  track(o);
  return Value(Kind::Set, std::move(o));
}
Value makeRange(std::int64_t start, std::int64_t stop, std::int64_t step) {
  auto o = std::make_shared<RangeObj>();
  o->start = start;
  o->stop = stop;
  o->step = step;
  return Value(Kind::Range, std::move(o));
}

Value NewBuiltin(std::string name, BuiltinFn fn) {
  auto o = std::make_shared<BuiltinObj>();
  o->name = std::move(name);
  o->fn = std::move(fn);
  return Value(Kind::Builtin, std::move(o));
}

// These casts check nothing: the caller must have looked at kind() first. asDict serves both Dict
// and Set.
ListObj* asList(const Value& v) { return static_cast<ListObj*>(v.obj()); }
TupleObj* asTuple(const Value& v) { return static_cast<TupleObj*>(v.obj()); }
DictObj* asDict(const Value& v) { return static_cast<DictObj*>(v.obj()); }

std::int64_t RangeObj::Len() const {
  if (step > 0 && start < stop) return static_cast<std::int64_t>((static_cast<unsigned __int128>(stop - start) + step - 1) / step);
  // Counting down, both the distance and the negated step are worked out in 128 bits, since
  // neither need fit in 64. The division rounds up: range(9, -1, -3) has span 10 and step 3, so
  // (10 + 2) / 3 = 4 elements, namely 9, 6, 3 and 0.
  if (step < 0 && start > stop) {
    auto span = static_cast<unsigned __int128>(static_cast<__int128>(start) - stop);
    auto st = static_cast<unsigned __int128>(-static_cast<__int128>(step));
    return static_cast<std::int64_t>((span + st - 1) / st);
  }
  // Reached when start is already at or past stop in the direction of the step, and for a step of
  // zero, which must never get to a division.
  return 0;
}

const std::string& Value::AsString() const { return static_cast<StrObj*>(obj_.get())->s; }

bool Value::Indexable() const {
  return kind_ == Kind::List || kind_ == Kind::Tuple || kind_ == Kind::Range || kind_ == Kind::String;
}

// Counts bytes for a string, not characters. Kinds without a length also give 0, so 0 alone does
// not show that a value is an empty container.
std::size_t Value::Len() const {
  switch (kind_) {
    case Kind::String: return AsString().size();
    case Kind::List:
    case Kind::Tuple: return seqOf(*this).size();
    case Kind::Range: return static_cast<std::size_t>(static_cast<RangeObj*>(obj_.get())->Len());
    case Kind::Dict:
    case Kind::Set: return asDict(*this)->count;
    default: return 0;
  }
}

// Does no bounds check: i must be below Len(). A string gives a single byte, which may be only a
// part of a UTF-8 character, and kinds that cannot be indexed give None.
Value Value::At(std::size_t i) const {
  switch (kind_) {
    case Kind::String: return Value::String(std::string(1, AsString()[i]));
    case Kind::List:
    case Kind::Tuple: return seqOf(*this)[i];
    case Kind::Range: {
      auto* r = static_cast<RangeObj*>(obj_.get());
      return Value::Int(r->start + static_cast<std::int64_t>(i) * r->step);
    }
    default: return Value();
  }
}

std::vector<std::pair<Value, Value>> Value::Entries() const {
  std::vector<std::pair<Value, Value>> out;
  if (kind_ != Kind::Dict && kind_ != Kind::Set) return out;
  auto* d = asDict(*this);
  for (std::size_t i = 0; i < d->keys.size(); i++) {
    // Erased entries leave dead slots behind, which are skipped; the rest come out in insertion
    // order.
    if (d->live[i]) out.emplace_back(d->keys[i], d->vals[i]);
  }
  return out;
}

Status Value::SetKey(Value key, Value v) const {
  if (kind_ != Kind::Dict) return qel::Fail("SetKey: not a dict");
  auto* d = asDict(*this);
  // Refuses even a key that is already present, where only the value would change.
  if (d->iterating > 0) return qel::Fail("cannot insert into dict during iteration");
  try {
    d->Set(key, std::move(v));
  } catch (const EvalFail& f) {
    return std::unexpected(Error(f.msg));
  }
  return Ok();
}

// The view points at text owned by the function, so it must not outlive the value. Other kinds
// give an empty view.
std::string_view Value::FuncName() const {
  if (kind_ == Kind::Builtin) return static_cast<BuiltinObj*>(obj_.get())->name;
  if (kind_ == Kind::Function) return static_cast<FuncObj*>(obj_.get())->def->name;
  return {};
}

// ---- dict ----

const Value* DictObj::Get(const Value& k) const {
  std::uint64_t h = hashValue(k);
  auto [lo, hi] = index.equal_range(h);
  for (auto it = lo; it != hi; ++it) {
    if (equalValues(keys[it->second], k)) return &vals[it->second];
  }
  return nullptr;
}

void DictObj::Set(const Value& k, Value v) {
  std::uint64_t h = hashValue(k);
  auto [lo, hi] = index.equal_range(h);
  for (auto it = lo; it != hi; ++it) {
    if (equalValues(keys[it->second], k)) {
      // The slot and the first key stay: setting 1.0 in a dict that holds 1 changes the value, but
      // the key still prints as 1 and keeps its place in the order.
      vals[it->second] = std::move(v);
      return;
    }
  }
  // Comes before any change, so a full dict is left as it was.
  checkDict(count + 1);
  // keys.size() is the slot the push below will fill, so the index entry has to be added first.
  // keys, vals and live must grow together, as one slot number serves all three.
  index.emplace(h, keys.size());
  keys.push_back(k);
  vals.push_back(std::move(v));
  live.push_back(true);
  count++;
  // Passes the full present size, not the growth.
  charge(*this, bytesOf(*this));
}

bool DictObj::Erase(const Value& k, Value* old) {
  std::uint64_t h = hashValue(k);
  auto [lo, hi] = index.equal_range(h);
  for (auto it = lo; it != hi; ++it) {
    std::size_t i = it->second;
    if (equalValues(keys[i], k)) {
      if (old) *old = vals[i];
      index.erase(it);
      // The slot is emptied but not removed, because removal would shift later slots and make
      // their numbers in the index wrong. Clearing the key and value lets go of the objects they
      // held.
      keys[i] = Value();
      vals[i] = Value();
      live[i] = false;
      count--;
      // Compacts only when more than half the slots are dead, so its cost is spread over many
      // erasures. With 17 entries the ninth erasure leaves 8, and 16 < 17 triggers it; a dict of
      // 16 slots or fewer never does.
      if (keys.size() > 16 && count * 2 < keys.size()) Compact();
      return true;
    }
  }
  return false;
}

// Closes the gaps while keeping the order: live slots 0, 2 and 5 become 0, 1 and 2. Slot numbers
// change, so the index is built afresh and any number kept from before is stale.
void DictObj::Compact() {
  std::vector<Value> k2, v2;
  k2.reserve(count);
  v2.reserve(count);
  index.clear();
  for (std::size_t i = 0; i < keys.size(); i++) {
    if (!live[i]) continue;
    index.emplace(hashValue(keys[i]), k2.size());
    k2.push_back(std::move(keys[i]));
    v2.push_back(std::move(vals[i]));
  }
  keys = std::move(k2);
  vals = std::move(v2);
  live.assign(keys.size(), true);
}

// ---- comparison ----

std::uint64_t hashValue(const Value& v) { return hashDepth(v, 0); }

bool equalValues(const Value& a, const Value& b, int depth) {
  if (depth > kMaxValueDepth) fail("comparison of values nested too deeply");
  // Comes before the kind check so that 1 == 1.0 holds. Bool is not a number here, so 1 == True is
  // false. A nan compares as unordered and is thus unequal even to itself.
  if (isNumber(a) && isNumber(b)) return cmpNum(a, b) == 0;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::None: return true;
    case Kind::Bool: return a.AsBool() == b.AsBool();
    case Kind::String: return a.AsString() == b.AsString();
    case Kind::List:
    case Kind::Tuple: {
      // Identity settles it at once, which also lets a list that contains itself be compared with
      // itself.
      if (a.obj() == b.obj()) return true;
      const auto &x = seqOf(a), &y = seqOf(b);
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); i++) {
        tick();
        if (!equalValues(x[i], y[i], depth + 1)) return false;
      }
      return true;
    }
    case Kind::Dict:
    case Kind::Set: {
      if (a.obj() == b.obj()) return true;
      auto *x = asDict(a), *y = asDict(b);
      if (x->count != y->count) return false;
      for (std::size_t i = 0; i < x->keys.size(); i++) {
        if (!x->live[i]) continue;
        tick();
        // Looked up by key, so the order of insertion does not matter. With equal counts, finding
        // each key of x in y is enough.
        const Value* w = y->Get(x->keys[i]);
        if (w == nullptr || !equalValues(x->vals[i], *w, depth + 1)) return false;
      }
      return true;
    }
    case Kind::Range: {
      auto *x = static_cast<RangeObj*>(a.obj()), *y = static_cast<RangeObj*>(b.obj());
      std::int64_t n = x->Len();
      if (n != y->Len()) return false;
      // Ranges are equal when they yield the same numbers: range(0, 3, 2) and range(0, 4, 2) both
      // give 0 and 2. All empty ranges are equal, and with one element the step plays no part.
      if (n == 0) return true;
      if (x->start != y->start) return false;
      return n == 1 || x->step == y->step;
    }
    default: return a.obj() == b.obj();
  }
}

int compareValues(const Value& a, const Value& b, Pos p, int depth) {
  if (depth > kMaxValueDepth) failAt(p, "comparison of values nested too deeply");
  if (isNumber(a) && isNumber(b)) {
    int c = cmpNum(a, b);
    return c == 2 ? 0 : c;  // nan is neither less nor greater; callers treat it by the operator
  }
  if (a.kind() == b.kind()) {
    switch (a.kind()) {
      case Kind::String: {
        int c = a.AsString().compare(b.AsString());
        // compare() may return any negative or positive number; this brings it down to -1, 0 or 1.
        return c < 0 ? -1 : c > 0;
      }
      case Kind::Bool: return static_cast<int>(a.AsBool()) - static_cast<int>(b.AsBool());
      case Kind::List:
      case Kind::Tuple: {
        const auto &x = seqOf(a), &y = seqOf(b);
        for (std::size_t i = 0; i < x.size() && i < y.size(); i++) {
          // The first unequal pair decides. Testing equality first lets pairs pass that have no
          // order: [None, 1] < [None, 2] skips the None pair and orders 1 and 2. If no pair
          // differs, the shorter sequence is the smaller.
          if (!equalValues(x[i], y[i], depth + 1)) return compareValues(x[i], y[i], p, depth + 1);
        }
        return x.size() < y.size() ? -1 : x.size() > y.size();
      }
      default: break;
    }
  }
  // Also reached when both kinds are the same but have no order, such as two dicts.
  failAt(p, fmt::format("unsupported comparison: {} <=> {}", TypeName(a), TypeName(b)));
}

bool Truth(const Value& v) {
  switch (v.kind()) {
    case Kind::None: return false;
    case Kind::Bool: return v.AsBool();
    case Kind::Int: return v.AsInt() != 0;
    case Kind::Float: return v.AsFloat() != 0;
    case Kind::String:
    case Kind::List:
    case Kind::Tuple:
    case Kind::Dict:
    case Kind::Set:
    case Kind::Range: return v.Len() != 0;
    // Functions and builtins are true.
    default: return true;
  }
}

// ---- text ----

std::string_view TypeName(const Value& v) {
  switch (v.kind()) {
    case Kind::None: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::String: return "string";
    case Kind::List: return "list";
    case Kind::Tuple: return "tuple";
    case Kind::Dict: return "dict";
    case Kind::Set: return "set";
    case Kind::Range: return "range";
    case Kind::Function: return "function";
    case Kind::Builtin: return "builtin_function_or_method";
  }
  return "?";
}

std::string StringLiteral(std::string_view s) { return QuoteWhole(s); }

namespace {
// The containers now being printed on this thread, from the outermost in. An object that appears
// twice side by side is no cycle, since it has left the stack by the second time.
thread_local std::vector<const Object*> tReprStack;
}

void reprTo(std::string& out, const Value& v, int depth) {
  switch (v.kind()) {
    case Kind::None: out += "None"; return;
    case Kind::Bool: out += v.AsBool() ? "True" : "False"; return;
    case Kind::Int: out += numtext::Int(v.AsInt()); return;
    case Kind::Float: {
      double f = v.AsFloat();
      if (std::isnan(f)) {
        out += "nan";
      } else if (std::isinf(f)) {
        out += f > 0 ? "+inf" : "-inf";
      } else {
        std::string t = numtext::Shortest(f);
        // Without this a whole float would read back as an int: 3 becomes 3.0, while 1e+16 already
        // shows what it is.
        if (t.find_first_of(".e") == std::string::npos) t += ".0";
        out += t;
      }
      return;
    }
    case Kind::String: out += QuoteWhole(v.AsString()); return;
    case Kind::Range: {
      auto* r = static_cast<RangeObj*>(v.obj());
      // The start can be left out only when the step is too: range(0, 6, 2) has to name all three.
      if (r->step != 1) {
        out += fmt::format("range({}, {}, {})", r->start, r->stop, r->step);
      } else if (r->start != 0) {
        out += fmt::format("range({}, {})", r->start, r->stop);
      } else {
        out += fmt::format("range({})", r->stop);
      }
      return;
    }
    case Kind::Function: out += fmt::format("<function {}>", v.FuncName()); return;
    case Kind::Builtin: {
      auto* b = static_cast<BuiltinObj*>(v.obj());
      if (!b->recv.IsNone()) {
        out += fmt::format("<built-in method {} of {} value>", b->name, TypeName(b->recv));
      } else {
        out += fmt::format("<built-in function {}>", b->name);
      }
      return;
    }
    default: break;
  }
  // containers: a cycle or a very deep nesting prints as an ellipsis
  const char* open = v.kind() == Kind::List ? "[" : v.kind() == Kind::Tuple ? "(" : v.kind() == Kind::Set ? "set([" : "{";
  const char* close = v.kind() == Kind::List ? "]" : v.kind() == Kind::Tuple ? ")" : v.kind() == Kind::Set ? "])" : "}";
  for (const Object* o : tReprStack) {
    if (o == v.obj()) {
      out += open;
      out += "...";
      out += close;
      return;
    }
  }
  if (depth > kMaxValueDepth) {
    out += "...";
    return;
  }
  // Tested before the push, so a failure here leaves nothing on the stack.
  if (out.size() > kMaxString) fail("value too large to print");
  tReprStack.push_back(v.obj());
  // Pops even when a nested call throws. An address left behind would make a later value at that
  // address print as a cycle.
  struct Pop {
    ~Pop() { tReprStack.pop_back(); }
  } pop;
  if (v.kind() == Kind::Set && v.Len() == 0) {
    out += "set()";
  } else {
    out += open;
    if (v.kind() == Kind::List || v.kind() == Kind::Tuple) {
      const auto& e = seqOf(v);
      for (std::size_t i = 0; i < e.size(); i++) {
        if (i) out += ", ";
        tick();
        reprTo(out, e[i], depth + 1);
      }
      // (1) would read as a number in parentheses, so a tuple of one needs the comma.
      if (v.kind() == Kind::Tuple && e.size() == 1) out += ",";
    } else {
      auto* d = asDict(v);
      // The loop index cannot tell where a comma goes, because slot 0 may be dead.
      bool first = true;
      for (std::size_t i = 0; i < d->keys.size(); i++) {
        if (!d->live[i]) continue;
        if (!first) out += ", ";
        first = false;
        tick();
        reprTo(out, d->keys[i], depth + 1);
        if (!d->isSet) {
          out += ": ";
          reprTo(out, d->vals[i], depth + 1);
        }
      }
    }
    out += close;
  }
}

// Never passes an EvalFail on to the caller: the text written so far is kept and ends in an
// ellipsis.
std::string Repr(const Value& v) {
  std::string out;
  try {
    reprTo(out, v);
  } catch (const EvalFail&) {
    out += "...";
  }
  return out;
}

}  // namespace qel::starlark
