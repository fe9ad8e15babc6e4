// The tree-walking evaluator, the Thread, and the entry points ExecFile, Check and Call.
#include <algorithm>
#include <cmath>

#include "starlark/starlark_internal.h"

namespace qel::starlark {

namespace {
// The evaluator recurses on the native stack, so this bound turns runaway nesting into a script
// error before that stack can run out.
constexpr int kMaxDepth = 2000;  // nested evaluation (expressions, blocks and calls together)
thread_local Thread* tThread = nullptr;
}  // namespace

// Globals of one executed file, stored by index with a parallel bound flag, since an unassigned
// global differs from one holding None. Functions hold their module and its globals hold the
// functions, a cycle that reference counting can't free; Clear breaks it.
struct Module : Object {
  std::shared_ptr<File> file;
  std::vector<Value> globals;
  std::vector<bool> bound;
  StringDict predeclared;
  void Clear() override {
    globals.clear();
    bound.clear();
    predeclared.clear();
  }
};

// One call stack entry. The names are views, so their owners must outlive the frame; def is null
// for builtins and otherwise serves the recursion check in callStarlark.
struct Rec {
  std::string_view name;
  std::string_view file;
  Pos pos;
  const FuncDef* def;
};

struct Thread::Impl {
  // Weak, so tracking keeps no object alive; the Thread destructor uses the list to break the
  // cycles that remain.
  std::vector<std::weak_ptr<Object>> tracked;
  std::size_t pruneAt = 1024;
  std::vector<Rec> stack;
  int depth = 0;
};

Thread::Thread(std::string name) : name_(std::move(name)), impl_(std::make_unique<Impl>()) {
  impl_->stack.reserve(kMaxDepth + 8);
}

// Clears each tracked object still alive, which drops the references that hold cycles together.
// The current thread is unset first, so that code run by Clear neither counts steps nor adds to
// the tracked list while it is being walked.
Thread::~Thread() {
  Thread* prev = tThread;
  tThread = nullptr;
  for (auto& w : impl_->tracked) {
    // The locked pointer keeps the object alive until its own Clear has returned, even if Clear
    // drops the last other reference to it.
    if (auto o = w.lock()) o->Clear();
  }
  tThread = prev;
}

// May be called from another system thread while a script runs. The first reason wins, and it is
// stored before the flag, so that checkStop, on seeing the flag, finds the text ready under the
// mutex.
void Thread::Cancel(std::string_view reason) {
  std::lock_guard lock(reasonMu_);
  if (cancelled_.load()) return;
  reason_ = std::string(reason);
  cancelled_.store(true);
}

// Zero removes the limit. Any other value starts a new meter at zero, and objects charged earlier
// stay on the meter they already have. The cap at INT64_MAX keeps the signed limit from turning
// negative.
void Thread::SetMaxMemory(std::uint64_t bytes) {
  if (bytes == 0) {
    meter_.reset();
    return;
  }
  meter_ = std::make_shared<Meter>();
  meter_->max = static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX));
}

std::int64_t Thread::Memory() const { return meter_ ? meter_->live.load(std::memory_order_relaxed) : 0; }

namespace {
[[noreturn]] void outOfMemory(const Meter& m) {
  throw EvalFail{fmt::format("out of memory: the script holds more than {} MiB", m.max >> 20), {}, kOutOfMemory};
}
}  // namespace

// Takes the object's whole current size, not the growth, and books the difference. An object
// charged 100 and now 160 bytes adds 60 to live; one that shrinks subtracts. An object joins the
// current thread's meter on its first charge and stays with it.
void charge(Object& o, std::size_t bytes) {
  if (!o.meter) {
    if (tThread == nullptr || !tThread->meter()) return;
    o.meter = tThread->meter();
  }
  auto now = static_cast<std::int64_t>(bytes);
  std::int64_t live = o.meter->live.fetch_add(now - o.charged, std::memory_order_relaxed) + now - o.charged;
  // Recorded before the limit test, so the object's figure still agrees with the meter if the next
  // line ends the evaluation.
  o.charged = now;
  // fetch_add returns the old total, so live was computed with the difference added once more.
  // Only a thread that owns the same meter is told, since an object may be charged while another
  // thread is current.
  if (live > o.meter->max && tThread != nullptr && tThread->meter() == o.meter) tThread->overMemory();
}

// Asks before a large allocation whether it would fit, and books nothing. The first comparison
// also ensures that the cast to a signed type in the second can't go negative.
void need(std::size_t bytes) {
  if (tThread == nullptr || !tThread->meter()) return;
  const Meter& m = *tThread->meter();
  if (bytes > static_cast<std::size_t>(m.max) ||
      m.live.load(std::memory_order_relaxed) + static_cast<std::int64_t>(bytes) > m.max)
    outOfMemory(m);
}

// Runs for every expression and statement, so it costs one comparison until nextCheck_ is reached;
// the slower tests are all in checkStop.
void Thread::addSteps(std::uint64_t n) {
  steps_ += n;
  if (steps_ >= nextCheck_) checkStop();
}

void Thread::checkStop() {
  if (meter_ && meter_->live.load(std::memory_order_relaxed) > meter_->max) outOfMemory(*meter_);
  if (maxSteps_ != 0 && steps_ > maxSteps_) {
    // A large addition can overshoot the limit. Pulling the count back leaves it at the limit, so
    // the very next step exceeds it again and a script can't go on after this failure.
    steps_ = maxSteps_;
    throw EvalFail{fmt::format("too many steps (the limit is {})", maxSteps_), {}, kTooManySteps};
  }
  if (cancelled_.load(std::memory_order_relaxed)) {
    std::lock_guard lock(reasonMu_);
    throw EvalFail{"cancelled: " + reason_, {}, kCancelled};
  }
  // nextCheck_ - 256 is normally the count at the previous check, so the context is asked only
  // when a multiple of 1024 was crossed. With checks at 1000 and 1256 the quotients are 0 and 1
  // and it is asked; at 1512 both are 1 and it is skipped. The first check, with nextCheck_ still
  // 0, asks too.
  if (steps_ / 1024 != (nextCheck_ - 256) / 1024 || nextCheck_ == 0) {
    if (auto st = ctx_.Err(); !st) throw EvalFail{"cancelled: " + st.error().Message(), {}, kCancelled};
  }
  std::uint64_t next = steps_ + 256;
  // Keeps the step limit exact: with a limit of 100 the next check falls at 101, the first count
  // over it, and not at 256.
  if (maxSteps_ != 0 && next > maxSteps_ + 1) next = maxSteps_ + 1;
  nextCheck_ = next;
}

// Registers an object that can be part of a reference cycle, so that the Thread destructor can
// clear it. Without a current thread nothing is registered.
void track(const std::shared_ptr<Object>& o) {
  Thread* t = tThread;
  if (t == nullptr) return;
  auto& im = t->impl();
  im.tracked.push_back(o);
  if (im.tracked.size() >= im.pruneAt) {
    std::erase_if(im.tracked, [](const std::weak_ptr<Object>& w) { return w.expired(); });
    // Doubling keeps pruning cheap on average: if 500 objects survive, the next sweep waits until
    // the list holds 2024.
    im.pruneAt = im.tracked.size() * 2 + 1024;
  }
}

void tick() {
  if (tThread != nullptr) tThread->addSteps(1);
}

namespace {

// Makes t the current thread for charge, need, track and tick. The previous one is restored on
// exit, so entry points may nest, even with different Thread objects.
struct ThreadScope {
  explicit ThreadScope(Thread& t) : prev(tThread) { tThread = &t; }
  ~ThreadScope() { tThread = prev; }
  Thread* prev;
};

// Counts one level of native recursion for as long as it lives.
struct DepthGuard {
  explicit DepthGuard(Thread::Impl& i) : im(i) {
    if (++im.depth > kMaxDepth) {
      // A constructor that throws gets no destructor call, so the increment has to be undone by
      // hand.
      --im.depth;
      fail("evaluation nested too deeply");
    }
  }
  ~DepthGuard() { --im.depth; }
  Thread::Impl& im;
};

// Takes the call stack into f, the first time a failure passes a frame.
void captureStack(Thread& t, EvalFail& f) {
  // The failure is caught again in each enclosing frame as it unwinds; only the innermost catch
  // sees the full stack, so later ones must not overwrite it.
  if (f.haveStack) return;
  f.haveStack = true;
  auto& st = t.impl().stack;
  // A failure raised with its own position is more exact than the last one the frame recorded.
  // Builtin frames have no source position to correct.
  if (!st.empty() && f.pos.line > 0 && st.back().file != "<builtin>") st.back().pos = f.pos;
  for (const Rec& r : st) {
    f.stack.push_back({std::string(r.name), {std::string(r.file), r.pos.line, r.pos.col}});
  }
}

struct FrameScope {
  FrameScope(Thread& t, Rec r) : st(t.impl().stack) { st.push_back(r); }
  ~FrameScope() { st.pop_back(); }
  std::vector<Rec>& st;
};

enum class Flow { Normal, Break, Continue, Return };

// State of one running function body or file. mod and modp are the same module: the raw pointer is
// for quick access, the shared one is handed to functions defined here.
struct Fr {
  Thread& t;
  Module* mod;
  std::shared_ptr<Module> modp;
  std::shared_ptr<Env> env;
  std::size_t rec;  // index of this frame in the thread's stack
  Value ret;
  Rec& r() { return t.impl().stack[rec]; }
};

Value eval(Fr& f, const Expr& e);
Flow exec(Fr& f, const std::vector<StmtP>& body);

[[noreturn]] void notIterable(const Value& v) { fail(fmt::format("{} value is not iterable", TypeName(v))); }

// Marks a list, dict or set as being iterated for the life of the guard, so that mutation fails.
struct IterGuard {
  // Uses a count and not a flag, because loops over the same list can nest: two loops make 2, and
  // the end of the inner one leaves 1, so the list stays locked. The value must outlive the guard,
  // which keeps a bare pointer into it.
  explicit IterGuard(const Value& v) {
    if (v.kind() == Kind::List) {
      counter = &asList(v)->iterating;
    } else if (v.kind() == Kind::Dict || v.kind() == Kind::Set) {
      counter = &asDict(v)->iterating;
    }
    if (counter) ++*counter;
  }
  ~IterGuard() {
    if (counter) --*counter;
  }
  int* counter = nullptr;
};

bool iterable(const Value& v) {
  switch (v.kind()) {
    case Kind::List: case Kind::Tuple: case Kind::Dict: case Kind::Set: case Kind::Range: return true;
    default: return false;
  }
}

// The next element of an iterable at position i (dict and set positions skip removed entries).
bool nextElem(const Value& v, std::size_t& i, Value& out) {
  switch (v.kind()) {
    case Kind::List:
    case Kind::Tuple: {
      const auto& e = v.kind() == Kind::List ? asList(v)->v : asTuple(v)->v;
      if (i >= e.size()) return false;
      out = e[i++];
      return true;
    }
    case Kind::Range:
      if (i >= v.Len()) return false;
      out = v.At(i++);
      return true;
    case Kind::Dict:
    // Removed keys stay in place with live set to false. With keys a, b, c and b removed, i goes
    // from 0 to 1, then skips to 2 for c and ends at 3.
    case Kind::Set: {
      auto* d = asDict(v);
      while (i < d->keys.size() && !d->live[i]) i++;
      if (i >= d->keys.size()) return false;
      out = d->keys[i++];
      return true;
    }
    default: return false;
  }
}

std::int64_t toIndex(const Value& v, std::string_view what) {
  if (v.kind() != Kind::Int) fail(fmt::format("{}: got {}, want int", what, TypeName(v)));
  return v.AsInt();
}

void assign(Fr& f, const Expr& x, Value v);

// Reads a variable by the scope and index stored in the expression. The bound flags tell a
// variable not yet assigned from one that holds None.
Value getVar(Fr& f, const Expr& e) {
  switch (e.scope) {
    case Scope::Local: {
      Env& env = *f.env;
      if (!env.bound[e.index]) failAt(e.pos, fmt::format("local variable {} referenced before assignment", e.name));
      return env.slots[e.index];
    }
    case Scope::Free: {
      Env* env = f.env.get();
      // Each unit of depth is one enclosing function, so depth 2 reads from the env two parents
      // up.
      for (int d = 0; d < e.depth && env; d++) env = env->parent.get();
      // A chain that ends early, or an env without that slot, is reported like an unassigned
      // variable and not read out of range.
      if (!env || static_cast<std::size_t>(e.index) >= env->bound.size() || !env->bound[e.index]) {
        failAt(e.pos, fmt::format("local variable {} referenced before assignment", e.name));
      }
      return env->slots[e.index];
    }
    case Scope::Global:
      if (!f.mod->bound[e.index]) failAt(e.pos, fmt::format("global variable {} referenced before assignment", e.name));
      return f.mod->globals[e.index];
    case Scope::Predeclared: {
      auto it = f.mod->predeclared.find(e.name);
      if (it == f.mod->predeclared.end()) failAt(e.pos, fmt::format("undefined: {}", e.name));
      return it->second;
    }
    // The result of find isn't tested, so only names present in universe() may carry this scope.
    case Scope::Universal: return universe().find(e.name)->second;
    case Scope::Unresolved: break;
  }
  failAt(e.pos, fmt::format("undefined: {}", e.name));
}

// Every scope other than Local is written as a module global, so targets must be resolved to Local
// or Global before they get here.
void setVar(Fr& f, const Expr& x, Value v) {
  if (x.scope == Scope::Local) {
    f.env->slots[x.index] = std::move(v);
    f.env->bound[x.index] = true;
  } else {
    f.mod->globals[x.index] = std::move(v);
    f.mod->bound[x.index] = true;
  }
}

// Expects a list, dict or set, because anything that isn't a list is read as a dict.
void checkMutable(const Value& v, std::string_view what) {
  int it = v.kind() == Kind::List ? asList(v)->iterating : asDict(v)->iterating;
  if (it > 0) fail(fmt::format("cannot {} {} during iteration", what, TypeName(v)));
}

void setIndex(const Value& c, const Value& k, Value v, Pos p) {
  if (c.kind() == Kind::List) {
    checkMutable(c, "assign to element of");
    auto& e = asList(c)->v;
    std::int64_t i = toIndex(k, "list index");
    std::int64_t n = static_cast<std::int64_t>(e.size());
    // Negative indexes count from the end: with three elements, -1 becomes 2, while -4 becomes -1
    // and is rejected. The message prints the index as the script wrote it.
    if (i < 0) i += n;
    if (i < 0 || i >= n) failAt(p, fmt::format("list index {} out of range [{}:{}]", k.AsInt(), -n, n));
    e[static_cast<std::size_t>(i)] = std::move(v);
  } else if (c.kind() == Kind::Dict) {
    checkMutable(c, "insert into");
    asDict(c)->Set(k, std::move(v));
  } else {
    failAt(p, fmt::format("{} value does not support item assignment", TypeName(c)));
  }
}

// Dicts and sets are refused even though loops accept them. The element count must match exactly,
// and it is tested before any target is assigned.
void unpack(Fr& f, const Expr& x, const Value& v) {
  if (!iterable(v) || v.kind() == Kind::Dict || v.kind() == Kind::Set) {
    failAt(x.pos, fmt::format("got {} in sequence assignment", TypeName(v)));
  }
  std::size_t n = v.Len();
  if (n != x.items.size()) {
    failAt(x.pos, fmt::format("too {} values to unpack (got {}, want {})", n > x.items.size() ? "many" : "few", n,
                              x.items.size()));
  }
  // All elements are copied out first, because an assignment may change the source. For a = [1,
  // 2], the statement a[1], a[0] = a gives [2, 1]; reading as it goes would give [1, 1].
  std::vector<Value> elems;
  for (std::size_t i = 0; i < n; i++) elems.push_back(v.At(i));
  for (std::size_t i = 0; i < n; i++) assign(f, *x.items[i], std::move(elems[i]));
}

// The value is already computed when the container and key of an index target are evaluated. Calls
// unpack for list and tuple targets, which calls back here, so nested targets work.
void assign(Fr& f, const Expr& x, Value v) {
  switch (x.kind) {
    case EK::Ident: setVar(f, x, std::move(v)); return;
    case EK::List:
    case EK::Tuple: unpack(f, x, v); return;
    case EK::Index: {
      Value c = eval(f, *x.a);
      Value k = eval(f, *x.b);
      setIndex(c, k, std::move(v), x.pos);
      return;
    }
    case EK::Dot: {
      // Evaluated only to name its type in the error; no value has assignable fields.
      Value c = eval(f, *x.a);
      failAt(x.pos, fmt::format("can't assign to .{} field of {}", x.name, TypeName(c)));
    }
    default: failAt(x.pos, "cannot assign to this expression");
  }
}

Value indexValue(const Value& c, const Value& k, Pos p) {
  if (c.kind() == Kind::Dict) {
    const Value* v = asDict(c)->Get(k);
    if (!v) failAt(p, fmt::format("key {} not in dict", Repr(k)));
    return *v;
  }
  if (!c.Indexable()) failAt(p, fmt::format("unhandled index operation {}[{}]", TypeName(c), TypeName(k)));
  if (k.kind() != Kind::Int) failAt(p, fmt::format("{} index: got {}, want int", TypeName(c), TypeName(k)));
  std::int64_t n = static_cast<std::int64_t>(c.Len());
  std::int64_t i = k.AsInt();
  if (i < 0) i += n;
  if (i < 0 || i >= n) failAt(p, fmt::format("{} index {} out of range [{}:{}]", TypeName(c), k.AsInt(), -n, n));
  return c.At(static_cast<std::size_t>(i));
}

// Missing bounds arrive as None. Strings, lists and tuples are copied, while a range yields
// another range without visiting its elements.
Value sliceValue(const Value& c, const Value& lo, const Value& hi, const Value& stepv, Pos p) {
  if (!c.Indexable()) failAt(p, fmt::format("invalid slice operand {}", TypeName(c)));
  std::int64_t n = static_cast<std::int64_t>(c.Len());
  std::int64_t step = 1;
  if (!stepv.IsNone()) {
    step = toIndex(stepv, "slice step");
    if (step == 0) failAt(p, "zero is not a valid slice step");
  }
  // Clamps an index to what the loop below may start or stop at: 0 to n going forwards, -1 to n -
  // 1 going backwards. The default returns before n is added, so a default stop of -1 keeps
  // meaning "before the first element". For five elements, [::-1] runs from 4 down to 0, but an
  // explicit stop of -1 becomes 4.
  auto bound = [&](const Value& v, std::int64_t dflt) {
    if (v.IsNone()) return dflt;
    std::int64_t i = toIndex(v, "slice index");
    if (i < 0) i = i + n;
    if (step > 0) return std::clamp<std::int64_t>(i, 0, n);
    return std::clamp<std::int64_t>(i, -1, n - 1);
  };
  std::int64_t start = bound(lo, step > 0 ? 0 : n - 1);
  std::int64_t stop = bound(hi, step > 0 ? n : -1);
  if (c.kind() == Kind::Range) {
    auto* r = static_cast<RangeObj*>(c.obj());
    // Maps positions back to values: range(10, 20, 2)[1:3] becomes start 10 + 1*2 = 12, stop 10 +
    // 3*2 = 16, step 2, which holds 12 and 14.
    return makeRange(r->start + start * r->step, r->start + stop * r->step, r->step * step);
  }
  if (c.kind() == Kind::String) {
    const std::string& s = c.AsString();
    // The test matters for a crossed slice: in "hello"[3:1] the length would be -2, which substr
    // takes as a huge count, returning "lo" and not an empty string.
    if (step == 1) return Value::String(start < stop ? s.substr(start, stop - start) : std::string());
    std::string out;
    for (std::int64_t i = start; step > 0 ? i < stop : i > stop; i += step) out += s[static_cast<std::size_t>(i)];
    return Value::String(std::move(out));
  }
  std::vector<Value> out;
  for (std::int64_t i = start; step > 0 ? i < stop : i > stop; i += step) out.push_back(c.At(static_cast<std::size_t>(i)));
  if (c.kind() == Kind::List) return Value::List(std::move(out));
  return Value::Tuple(std::move(out));
}

Value callStarlark(Thread& t, const Value& fnv, const Args& args);

// Defaults are evaluated here, once per definition, and shared by all calls. The function keeps
// the defining env alive through closure. def is a bare pointer into the parsed file, which the
// module holds.
Value makeFunction(Fr& f, const std::shared_ptr<FuncDef>& def) {
  auto o = std::shared_ptr<FuncObj>(new FuncObj);
  o->def = def.get();
  o->module = f.modp;
  o->closure = f.env;
  for (auto& prm : def->params) {
    // Only parameters of kind 0 get an entry, with nullopt for those lacking a default;
    // callStarlark indexes this vector by parameter slot.
    if (prm.kind != 0) continue;
    o->defaults.push_back(prm.dflt ? std::optional<Value>(eval(f, *prm.dflt)) : std::nullopt);
  }
  // The env or module that this function refers to may come to hold the function itself, so it
  // must be registered for clearing.
  track(o);
  return Value(Kind::Function, std::move(o));
}

// Handles clause ci and recurses for the rest. In [x for x in s if x], clause 0 loops, clause 1
// filters, and at 2 the element is evaluated and stored. It runs in the caller's frame without an
// env of its own, so lambdas created in different rounds share the same slots.
void comprehension(Fr& f, const Expr& e, std::size_t ci, const Value& out) {
  if (ci == e.clauses.size()) {
    if (e.dictComp) {
      Value k = eval(f, *e.a);
      Value v = eval(f, *e.b);
      asDict(out)->Set(k, std::move(v));
    } else {
      auto& l = asList(out)->v;
      checkList(l.size() + 1);
      l.push_back(eval(f, *e.a));
      charge(*asList(out), bytesOf(*asList(out)));
    }
    return;
  }
  const Clause& cl = e.clauses[ci];
  if (!cl.isFor) {
    if (Truth(eval(f, *cl.expr))) comprehension(f, e, ci + 1, out);
    return;
  }
  Value seq = eval(f, *cl.expr);
  if (!iterable(seq)) failAt(cl.expr->pos, fmt::format("{} value is not iterable", TypeName(seq)));
  IterGuard g(seq);
  std::size_t i = 0;
  Value x;
  while (nextElem(seq, i, x)) {
    f.t.addSteps(1);
    assign(f, *cl.target, x);
    comprehension(f, e, ci + 1, out);
  }
}

// Evaluates the callee first, then the arguments from left to right, flattening * and ** into
// plain positional and named ones. Binding them to parameters is left to the callee.
Value callExpr(Fr& f, const Expr& e) {
  Value fn = eval(f, *e.a);
  Args args;
  for (std::size_t i = 0; i < e.items.size(); i++) {
    Value v = eval(f, *e.items[i]);
    switch (e.forms[i]) {
      case ArgForm::Pos: args.positional.push_back(std::move(v)); break;
      case ArgForm::Named: args.named.emplace_back(e.argNames[i], std::move(v)); break;
      case ArgForm::Star:
        if (!iterable(v)) failAt(e.items[i]->pos, fmt::format("argument after * must be iterable, not {}", TypeName(v)));
        for (Value& x : toVector(f.t, v)) args.positional.push_back(std::move(x));
        break;
      case ArgForm::StarStar:
        if (v.kind() != Kind::Dict) failAt(e.items[i]->pos, fmt::format("argument after ** must be a mapping, not {}", TypeName(v)));
        for (auto& [k, x] : v.Entries()) {
          if (k.kind() != Kind::String) failAt(e.items[i]->pos, fmt::format("keywords must be strings, not {}", TypeName(k)));
          // Catches a key that repeats a keyword already given to the left. Other clashes, such as
          // with a positional argument, come out when callStarlark binds the parameters.
          for (auto& [n, y] : args.named) {
            if (n == k.AsString()) failAt(e.items[i]->pos, fmt::format("multiple values for keyword argument {}", n));
          }
          args.named.emplace_back(k.AsString(), x);
        }
        break;
    }
  }
  // Evaluating the arguments moved the frame's position, so it is set back to the call itself,
  // where a backtrace should point.
  f.r().pos = e.pos;
  return callValue(f.t, fn, args);
}

Value evalInner(Fr& f, const Expr& e) {
  switch (e.kind) {
    case EK::Ident: return getVar(f, e);
    case EK::Literal: return e.lit;
    case EK::List: {
      std::vector<Value> v;
      v.reserve(e.items.size());
      for (auto& x : e.items) v.push_back(eval(f, *x));
      return Value::List(std::move(v));
    }
    case EK::Tuple: {
      std::vector<Value> v;
      v.reserve(e.items.size());
      for (auto& x : e.items) v.push_back(eval(f, *x));
      return Value::Tuple(std::move(v));
    }
    case EK::Dict: {
      Value d = Value::Dict();
      // Keys and values alternate in items, so entry n has its key at 2n and its value at 2n + 1.
      for (std::size_t i = 0; i + 1 < e.items.size(); i += 2) {
        Value k = eval(f, *e.items[i]);
        Value v = eval(f, *e.items[i + 1]);
        // A repeated key in a literal is an error, unlike in a dict comprehension, where the later
        // value replaces the earlier one.
        if (asDict(d)->Get(k)) failAt(e.items[i]->pos, fmt::format("duplicate key: {}", Repr(k)));
        asDict(d)->Set(k, std::move(v));
      }
      return d;
    }
    case EK::Unary: {
      Value x = eval(f, *e.a);
      switch (e.op) {
        case Tok::Not: return Value::Bool(!Truth(x));
        case Tok::Minus:
          if (x.kind() == Kind::Int) {
            // The negated value of INT64_MIN doesn't fit in 64 bits, and negating it would be
            // undefined behaviour.
            if (x.AsInt() == INT64_MIN) failAt(e.pos, "integer overflow");
            return Value::Int(-x.AsInt());
          }
          if (x.kind() == Kind::Float) return Value::Float(-x.AsFloat());
          break;
        case Tok::Plus:
          if (x.kind() == Kind::Int || x.kind() == Kind::Float) return x;
          break;
        case Tok::Tilde:
          if (x.kind() == Kind::Int) return Value::Int(~x.AsInt());
          break;
        default: break;
      }
      failAt(e.pos, fmt::format("unknown unary op: {}{}", tokText(e.op), TypeName(x)));
    }
    case EK::Binary: {
      Value x = eval(f, *e.a);
      Value y = eval(f, *e.b);
      return binaryOp(f.t, e.op, x, y, e.pos);
    }
    // And and Or return an operand, not a bool, and evaluate the right side only when needed: 0 or
    // 5 gives 5, and 0 and f() gives 0 without calling f.
    case EK::And: {
      Value x = eval(f, *e.a);
      return Truth(x) ? eval(f, *e.b) : x;
    }
    case EK::Or: {
      Value x = eval(f, *e.a);
      return Truth(x) ? x : eval(f, *e.b);
    }
    // The condition is in b; a is the value when it holds and c the value otherwise. Only the
    // chosen one is evaluated.
    case EK::Cond: return Truth(eval(f, *e.b)) ? eval(f, *e.a) : eval(f, *e.c);
    case EK::Index: {
      Value c = eval(f, *e.a);
      Value k = eval(f, *e.b);
      return indexValue(c, k, e.pos);
    }
    case EK::Slice: {
      Value c = eval(f, *e.items[0]);
      Value lo = e.a ? eval(f, *e.a) : Value();
      Value hi = e.b ? eval(f, *e.b) : Value();
      Value st = e.c ? eval(f, *e.c) : Value();
      Value r = sliceValue(c, lo, hi, st, e.pos);
      // Copying is charged by size, so a slice of 1600 elements costs 100 further steps and large
      // slices can't slip past the step limit.
      f.t.addSteps(r.Len() / 16);
      return r;
    }
    case EK::Dot: {
      Value x = eval(f, *e.a);
      if (auto m = getMethod(x, e.name)) return *m;
      failAt(e.pos, fmt::format("{} has no .{} field or method", TypeName(x), e.name));
    }
    case EK::Call: return callExpr(f, e);
    case EK::Lambda: return makeFunction(f, e.fn);
    case EK::Comp: {
      Value out = e.dictComp ? Value::Dict() : Value::List();
      comprehension(f, e, 0, out);
      return out;
    }
  }
  failAt(e.pos, "unknown expression");
}

Value eval(Fr& f, const Expr& e) {
  f.t.addSteps(1);
  // Names and literals don't recurse, so they skip the depth guard. They don't move the frame's
  // position either; getVar passes the exact one with its errors.
  if (e.kind == EK::Ident || e.kind == EK::Literal) return e.kind == EK::Literal ? e.lit : getVar(f, e);
  DepthGuard g(f.t.impl());
  f.r().pos = e.pos;
  return evalInner(f, e);
}

Flow forLoop(Fr& f, const Stmt& s) {
  Value seq = eval(f, *s.rhs);
  if (!iterable(seq)) failAt(s.rhs->pos, fmt::format("{} value is not iterable", TypeName(seq)));
  // Declared after seq, so it is destroyed first, while the list or dict it points into still
  // exists. It unlocks the value on break, return and failure alike.
  IterGuard g(seq);
  std::size_t i = 0;
  Value x;
  while (nextElem(seq, i, x)) {
    assign(f, *s.lhs, x);
    // Continue needs no test: exec has already left the body, and the loop simply takes the next
    // element.
    Flow fl = exec(f, s.body);
    if (fl == Flow::Break) break;
    if (fl == Flow::Return) return fl;
  }
  return Flow::Normal;
}

Flow execStmt(Fr& f, const Stmt& s) {
  f.t.addSteps(1);
  f.r().pos = s.pos;
  switch (s.kind) {
    case SK::Expr: eval(f, *s.rhs); return Flow::Normal;
    case SK::Assign: {
      Value v = eval(f, *s.rhs);
      assign(f, *s.lhs, std::move(v));
      return Flow::Normal;
    }
    case SK::AugAssign: {
      const Expr& x = *s.lhs;
      // The right side is evaluated before the target is read, so a call in it that changes the
      // target is seen by combine.
      Value y = eval(f, *s.rhs);
      Tok op = static_cast<Tok>(static_cast<int>(s.op) - static_cast<int>(Tok::PlusEq) + static_cast<int>(Tok::Plus));
      if (s.op == Tok::PipeEq) op = Tok::Pipe;
      if (s.op == Tok::CaretEq) op = Tok::Caret;
      if (s.op == Tok::AmpEq) op = Tok::Amp;
      if (s.op == Tok::ShlEq) op = Tok::Shl;
      if (s.op == Tok::ShrEq) op = Tok::Shr;
      if (s.op == Tok::PercentEq) op = Tok::Percent;
      if (s.op == Tok::SlashSlashEq) op = Tok::SlashSlash;
      if (s.op == Tok::SlashEq) op = Tok::Slash;
      if (s.op == Tok::StarEq) op = Tok::Star;
      if (s.op == Tok::MinusEq) op = Tok::Minus;
      if (s.op == Tok::PlusEq) op = Tok::Plus;
      auto combine = [&](const Value& old) {
        if (op == Tok::Plus && old.kind() == Kind::List) {
          // list += iterable extends the list in place
          checkMutable(old, "extend");
          if (!iterable(y)) failAt(s.pos, fmt::format("unknown binary op: list += {}", TypeName(y)));
          // Taken as a copy before the list grows, so a += a turns [1, 2] into [1, 2, 1, 2]
          // without reading from the vector being extended.
          std::vector<Value> add = toVector(f.t, y);
          auto& l = asList(old)->v;
          checkList(l.size() + add.size());
          f.t.addSteps(add.size() / 4);
          for (Value& a : add) l.push_back(std::move(a));
          charge(*asList(old), bytesOf(*asList(old)));
          // Returns the same list object, which the caller stores back. Other names for the list
          // therefore see the new elements, unlike with a = a + b, which goes through binaryOp.
          return old;
        }
        return binaryOp(f.t, op, old, y, s.pos);
      };
      if (x.kind == EK::Ident) {
        setVar(f, x, combine(getVar(f, x)));
      } else if (x.kind == EK::Index) {
        // Container and key are evaluated once and used for both the read and the write, so l[f()]
        // += 1 calls f a single time.
        Value c = eval(f, *x.a);
        Value k = eval(f, *x.b);
        setIndex(c, k, combine(indexValue(c, k, x.pos)), x.pos);
      } else {
        assign(f, x, combine(eval(f, x)));
      }
      return Flow::Normal;
    }
    case SK::If: {
      DepthGuard g(f.t.impl());
      if (Truth(eval(f, *s.rhs))) return exec(f, s.body);
      return exec(f, s.orelse);
    }
    case SK::For: {
      DepthGuard g(f.t.impl());
      return forLoop(f, s);
    }
    case SK::While: {
      DepthGuard g(f.t.impl());
      // The condition costs at least one step per round, so an endless loop still reaches the step
      // limit and notices cancellation.
      while (Truth(eval(f, *s.rhs))) {
        Flow fl = exec(f, s.body);
        if (fl == Flow::Break) break;
        if (fl == Flow::Return) return fl;
        // The body left the position at its last statement; a failure while testing the condition
        // should point at the loop.
        f.r().pos = s.pos;
      }
      return Flow::Normal;
    }
    case SK::Def: setVar(f, *s.lhs, makeFunction(f, s.def)); return Flow::Normal;
    case SK::Return:
      f.ret = s.rhs ? eval(f, *s.rhs) : Value();
      return Flow::Return;
    case SK::Break: return Flow::Break;
    case SK::Continue: return Flow::Continue;
    case SK::Pass: return Flow::Normal;
    case SK::Load: failAt(s.pos, fmt::format("cannot load {}: no module loader", s.module));
  }
  return Flow::Normal;
}

// Stops at the first statement that doesn't end normally and hands its Flow up, until a loop or
// function body consumes it.
Flow exec(Fr& f, const std::vector<StmtP>& body) {
  for (auto& s : body) {
    Flow fl = execStmt(f, *s);
    if (fl != Flow::Normal) return fl;
  }
  return Flow::Normal;
}

// Every slot starts unbound. The env is tracked because a closure stored in one of its slots would
// refer back to it.
std::shared_ptr<Env> newEnv(int n, std::shared_ptr<Env> parent) {
  auto env = std::shared_ptr<Env>(new Env);
  env->slots.resize(static_cast<std::size_t>(n));
  env->bound.assign(static_cast<std::size_t>(n), false);
  env->parent = std::move(parent);
  track(env);
  return env;
}

// Binds arguments to slots in a fixed order: positional, then * and ** collectors, then named,
// then defaults. A slot's bound flag is what reveals a parameter given twice or not at all.
Value callStarlark(Thread& t, const Value& fnv, const Args& args) {
  auto* fo = static_cast<FuncObj*>(fnv.obj());
  const FuncDef& d = *fo->def;
  // Recursion is refused by definition and not by function object, so two closures made from the
  // same def can't call each other either.
  for (const Rec& r : t.impl().stack) {
    if (r.def == &d) fail(fmt::format("function {} called recursively", d.name));
  }
  if (!fo->module) fail(fmt::format("function {} is no longer callable", d.name));
  auto env = newEnv(d.numLocals, fo->closure);
  // Parameters fill the first slots, keyword-only ones last. For def f(a, b, *, c), numParams is 3
  // and numKwonly 1, so two positional arguments are accepted.
  int npos = d.numParams - d.numKwonly;
  std::size_t given = args.positional.size();
  std::vector<Value> extra;
  for (std::size_t i = 0; i < given; i++) {
    if (static_cast<int>(i) < npos) {
      env->slots[i] = args.positional[i];
      env->bound[i] = true;
    } else if (d.varargs >= 0) {
      extra.push_back(args.positional[i]);
    } else {
      fail(fmt::format("function {} accepts {}{} positional argument{} ({} given)", d.name,
                       std::any_of(fo->defaults.begin(), fo->defaults.begin() + npos,
                                   [](const std::optional<Value>& v) { return v.has_value(); })
                           ? "at most "
                           : "",
                       npos, npos == 1 ? "" : "s",
                       given));
    }
  }
  if (d.varargs >= 0) {
    env->slots[d.varargs] = Value::Tuple(std::move(extra));
    env->bound[d.varargs] = true;
  }
  Value kw;
  if (d.kwargs >= 0) {
    // kw and the slot refer to the same dict, so the named arguments added below show up in the
    // function's variable.
    kw = Value::Dict();
    env->slots[d.kwargs] = kw;
    env->bound[d.kwargs] = true;
  }
  for (auto& [name, v] : args.named) {
    int slot = -1;
    // Only the first numParams names are searched, so an argument named like the * or **
    // collector, or like a plain local, isn't taken for a parameter.
    for (int i = 0; i < d.numParams; i++) {
      if (d.localNames[i] == name) slot = i;
    }
    if (slot < 0) {
      if (d.kwargs < 0) fail(fmt::format("function {} got an unexpected keyword argument {}", d.name, name));
      if (asDict(kw)->Get(Value::String(name))) fail(fmt::format("function {} got multiple values for keyword argument {}", d.name, name));
      asDict(kw)->Set(Value::String(name), v);
      continue;
    }
    if (env->bound[slot]) fail(fmt::format("function {} got multiple values for parameter {}", d.name, name));
    env->slots[slot] = v;
    env->bound[slot] = true;
  }
  // Collects every missing parameter before failing, so that one message names them all.
  std::vector<std::string_view> missing;
  for (int i = 0; i < d.numParams; i++) {
    if (env->bound[i]) continue;
    if (fo->defaults[i]) {
      env->slots[i] = *fo->defaults[i];
      env->bound[i] = true;
    } else {
      missing.push_back(d.localNames[i]);
    }
  }
  if (!missing.empty()) {
    std::string names;
    for (auto m : missing) names += (names.empty() ? "" : ", ") + std::string(m);
    fail(fmt::format("function {} missing {} argument{} ({})", d.name, missing.size(), missing.size() == 1 ? "" : "s",
                     names));
  }
  DepthGuard g(t.impl());
  // Pushed only after binding, so errors in the arguments are reported in the caller's frame. Fr
  // below takes the last stack index as its own and must come after this line.
  FrameScope fs(t, Rec{d.name, fo->module->file->name, d.pos, &d});
  Fr f{t, fo->module.get(), fo->module, std::move(env), t.impl().stack.size() - 1, {}};
  try {
    if (d.lambdaBody) return eval(f, *d.lambdaBody);
    // The Flow isn't needed: ret holds the returned value, or None if the body ran to its end.
    exec(f, d.body);
    return f.ret;
  } catch (EvalFail& e) {
    // Must happen in this catch, while the frame is still on the stack; FrameScope pops it once
    // the exception leaves the function.
    captureStack(t, e);
    throw;
  }
}

// Builds the public error. Its text is prefixed with the innermost position in script source, so a
// failure inside a builtin is shown at the line that called it. The full stack travels along as
// the detail.
Error toError(EvalFail& f) {
  EvalError d{f.msg, std::move(f.stack)};
  std::string text = f.msg;
  for (auto it = d.stack.rbegin(); it != d.stack.rend(); ++it) {
    if (it->pos.file != "<builtin>") {
      text = it->pos.String() + ": " + f.msg;
      break;
    }
  }
  return Error(std::move(text), f.code).WithDetail(std::move(d));
}

}  // namespace

// The one way to call any value, from scripts and builtins alike, so depth and the call stack stay
// right when a builtin calls back into a script function.
Value callValue(Thread& t, const Value& fn, const Args& args) {
  if (fn.kind() == Kind::Function) return callStarlark(t, fn, args);
  if (fn.kind() != Kind::Builtin) fail(fmt::format("invalid call of non-function ({})", TypeName(fn)));
  auto* b = static_cast<BuiltinObj*>(fn.obj());
  if (!b->fn) fail(fmt::format("function {} is no longer callable", b->name));
  DepthGuard g(t.impl());
  FrameScope fs(t, Rec{b->name, "<builtin>", {}, nullptr});
  try {
    auto r = b->fn(t, args);
    // Builtins report failure through their Result. Rethrowing it as EvalFail keeps the code and
    // lets the catch below capture the stack with the builtin's frame on top.
    if (!r) throw EvalFail{r.error().Message(), {}, r.error().Code()};
    return std::move(*r);
  } catch (EvalFail& e) {
    captureStack(t, e);
    throw;
  }
}

// The value stays locked while fn runs, so a callback that tries to change the list, dict or set
// being walked fails.
void iterate(Thread&, const Value& v, const std::function<void(const Value&)>& fn) {
  if (!iterable(v)) notIterable(v);
  IterGuard g(v);
  std::size_t i = 0;
  Value x;
  while (nextElem(v, i, x)) fn(x);
}

// Returns an independent copy, so the caller may change v afterwards. One step is charged for
// every four elements.
std::vector<Value> toVector(Thread& t, const Value& v) {
  std::vector<Value> out;
  if (v.kind() == Kind::List || v.kind() == Kind::Tuple) {
    t.addSteps(v.Len() / 4);
    const auto& e = v.kind() == Kind::List ? asList(v)->v : asTuple(v)->v;
    return e;
  }
  if (!iterable(v)) notIterable(v);
  t.addSteps(v.Len() / 4);
  // The result is a plain vector that no meter sees, so the room is tested before reserving; a
  // short range expression can stand for a huge number of elements.
  need(v.Len() * sizeof(Value));
  checkList(v.Len());
  out.reserve(v.Len());
  iterate(t, v, [&](const Value& x) { out.push_back(x); });
  return out;
}

// Parses and resolves first, so syntax and name errors return before the thread is touched. The
// thread must outlive any use of returned functions, since its destructor clears the module they
// run in.
Result<StringDict> ExecFile(Thread& thread, std::string_view filename, std::string_view src,
                            const StringDict& predeclared) {
  auto parsed = parseFile(filename, src);
  if (!parsed) return std::unexpected(parsed.error());
  std::shared_ptr<File> file = std::move(*parsed);
  QEL_TRY(resolveFile(*file, [&](std::string_view n) { return predeclared.count(n) > 0; }));
  ThreadScope ts(thread);
  auto mod = std::shared_ptr<Module>(new Module);
  mod->file = file;
  mod->globals.resize(file->globals.size());
  mod->bound.assign(file->globals.size(), false);
  mod->predeclared = predeclared;
  track(mod);
  auto& im = thread.impl();
  // Starts from a clean stack, so this must not be called on a thread that is already running a
  // script, whose frames would be dropped.
  im.depth = 0;
  im.stack.clear();
  FrameScope fs(thread, Rec{"<toplevel>", file->name, {1, 1}, file->top.get()});
  // The stack was just cleared, so the top-level frame is entry 0.
  Fr f{thread, mod.get(), mod, newEnv(file->top->numLocals, nullptr), 0, {}};
  try {
    exec(f, file->stmts);
  } catch (EvalFail& e) {
    captureStack(thread, e);
    return std::unexpected(toError(e));
  }
  StringDict out;
  for (std::size_t i = 0; i < file->globals.size(); i++) {
    // A global whose assignment never ran, for example in an if branch not taken, is left out of
    // the result.
    if (mod->bound[i]) out[file->globals[i]] = mod->globals[i];
  }
  return out;
}

// Finds syntax and name errors without running anything, so it needs no Thread; the caller
// supplies the test for predeclared names.
Status Check(std::string_view filename, std::string_view src,
             const std::function<bool(std::string_view)>& isPredeclared) {
  auto parsed = parseFile(filename, src);
  if (!parsed) return std::unexpected(parsed.error());
  return resolveFile(**parsed, isPredeclared);
}

// Unlike ExecFile it keeps the depth and stack as they are, so calls made during a run go on
// counting towards the same depth limit.
Result<Value> Call(Thread& thread, const Value& fn, const Args& args) {
  ThreadScope ts(thread);
  try {
    return callValue(thread, fn, args);
  } catch (EvalFail& e) {
    // Has an effect only for failures raised before callValue pushed a frame, such as a value that
    // can't be called or arguments that don't fit.
    captureStack(thread, e);
    return std::unexpected(toError(e));
  }
}

// Prints the outermost call first and the failing one last, followed by the bare message without
// the position that toError puts in front.
std::string EvalError::Backtrace() const {
  std::string out = "Traceback (most recent call last):\n";
  for (const Frame& fr : stack) {
    if (fr.pos.file == "<builtin>") {
      out += fmt::format("  <builtin>: in {}\n", fr.name);
    } else {
      out += fmt::format("  {}: in {}\n", fr.pos.String(), fr.name);
    }
  }
  return out + "Error: " + msg;
}

}  // namespace qel::starlark
