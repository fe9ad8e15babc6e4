#pragma once
// Shared inside the interpreter: heap objects, the syntax tree, and the evaluator's failure.
//
// Evaluation errors unwind with the private exception EvalFail, thrown anywhere below ExecFile or Call and caught there;
// it never leaves the package. This keeps the tree walker readable where every operation may fail.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "starlark/starlark.h"

namespace qel::starlark {

struct Pos {
  int line = 0;
  int col = 0;
};

// ---- Heap objects ----

// The memory a thread's objects hold, shared with every object charged to it so that an object outliving the
// thread still gives its bytes back; objects may die on any thread, hence the atomic count.
struct Meter {
  std::atomic<std::int64_t> live{0};
  std::int64_t max = 0;
};

struct Object {
  virtual ~Object() {
    if (meter) meter->live.fetch_sub(charged, std::memory_order_relaxed);
  }
  // Drops references to other objects (used to free cycles when a Thread ends).
  virtual void Clear() {}
  std::shared_ptr<Meter> meter;  // of the thread that made the object, when that thread's memory is limited
  std::int64_t charged = 0;      // bytes counted against it
};

struct StrObj : Object {
  std::string s;
};

// Elements of a container whose destruction could nest deeply are handed to a queue drained by the outermost
// destructor, so dropping a list nested a million deep does not exhaust the stack.
void releaseLater(std::vector<Value>& elems);

struct ListObj : Object {
  std::vector<Value> v;
  int iterating = 0;
  ~ListObj() override { releaseLater(v); }
  void Clear() override { v.clear(); }
};

struct TupleObj : Object {
  std::vector<Value> v;
  ~TupleObj() override { releaseLater(v); }
};

// An insertion-ordered hash table; a set is one whose values are all None. Removed entries leave holes that are
// compacted once they outnumber the live ones.
struct DictObj : Object {
  std::vector<Value> keys, vals;
  std::vector<bool> live;
  std::unordered_multimap<std::uint64_t, std::size_t> index;
  std::size_t count = 0;
  int iterating = 0;
  bool isSet = false;
  ~DictObj() override {
    releaseLater(keys);
    releaseLater(vals);
  }
  void Clear() override {
    keys.clear();
    vals.clear();
    live.clear();
    index.clear();
    count = 0;
  }
  // These throw EvalFail for an unhashable key.
  const Value* Get(const Value& k) const;
  void Set(const Value& k, Value v);
  bool Erase(const Value& k, Value* old = nullptr);
  void Compact();
};

struct RangeObj : Object {
  std::int64_t start = 0, stop = 0, step = 1;
  std::int64_t Len() const;
};

struct FuncDef;
struct Module;
struct Env : Object {
  std::vector<Value> slots;
  std::vector<bool> bound;
  std::shared_ptr<Env> parent;
  void Clear() override {
    slots.clear();
    bound.clear();
    parent.reset();
  }
};

struct FuncObj : Object {
  const FuncDef* def = nullptr;
  std::shared_ptr<Module> module;
  std::shared_ptr<Env> closure;
  std::vector<std::optional<Value>> defaults;  // one per plain parameter
  void Clear() override {
    module.reset();
    closure.reset();
    defaults.clear();
  }
};

struct BuiltinObj : Object {
  std::string name;
  BuiltinFn fn;
  Value recv;  // for a bound method, the receiver
  void Clear() override {
    recv = Value();
    fn = nullptr;
  }
};

// Registers an object that may take part in a reference cycle with the thread now running (if any).
void track(const std::shared_ptr<Object>& o);

// ---- Failure ----

struct EvalFail {
  std::string msg;
  Pos pos;           // where, when known; the frame's position otherwise
  std::string code;  // kTooManySteps, kCancelled or empty
  std::vector<Frame> stack;  // taken by the innermost call that sees the failure
  bool haveStack = false;
};
// Counts one step of work on the running thread (container walks in ==, hash and repr count per element).
void tick();
[[noreturn]] void fail(std::string msg);
[[noreturn]] void failAt(Pos p, std::string msg);

// ---- Syntax tree ----

enum class Tok : std::uint8_t {
  Eof, Newline, Indent, Outdent, Ident, Int, Float, String,
  // punctuation
  LParen, RParen, LBrack, RBrack, LBrace, RBrace, Comma, Colon, Semi, Dot, Assign,
  Plus, Minus, Star, Slash, SlashSlash, Percent, StarStar, Amp, Pipe, Caret, Tilde, Shl, Shr,
  Eq, Ne, Lt, Le, Gt, Ge,
  PlusEq, MinusEq, StarEq, SlashEq, SlashSlashEq, PercentEq, AmpEq, PipeEq, CaretEq, ShlEq, ShrEq,
  // keywords
  And, Break, Continue, Def, Elif, Else, For, If, In, Lambda, Load, Not, NotIn, Or, Pass, Return, While,
};
const char* tokText(Tok t);

enum class Scope : std::uint8_t { Unresolved, Local, Free, Global, Predeclared, Universal };

struct Expr;
using ExprP = std::unique_ptr<Expr>;
struct Stmt;
using StmtP = std::unique_ptr<Stmt>;

enum class EK : std::uint8_t {
  Ident, Literal, List, Tuple, Dict, Unary, Binary, And, Or, Cond, Index, Slice, Dot, Call, Lambda, Comp,
};

// A call argument's form.
enum class ArgForm : std::uint8_t { Pos, Named, Star, StarStar };

struct Clause {  // for or if of a comprehension
  bool isFor = true;
  ExprP target;  // for
  ExprP expr;    // the iterable or the condition
};

struct Expr {
  EK kind;
  Pos pos;
  Tok op = Tok::Eof;  // unary and binary operators
  std::string name;   // identifier, attribute or named argument
  Value lit;
  ExprP a, b, c;              // operands (Cond: a if b else c; Slice: x[a:b:c] with x in items[0])
  std::vector<ExprP> items;   // elements; Dict as key, value pairs; Call arguments
  std::vector<ArgForm> forms; // Call: one per argument
  std::vector<std::string> argNames;
  std::vector<Clause> clauses;  // Comp: a is the element (b the value for a dict comprehension)
  bool dictComp = false;
  std::shared_ptr<FuncDef> fn;  // Lambda
  // resolution of an identifier
  Scope scope = Scope::Unresolved;
  int index = 0;
  int depth = 0;  // Free: how many closures out
};

enum class SK : std::uint8_t { Expr, Assign, AugAssign, If, For, While, Def, Return, Break, Continue, Pass, Load };

struct Stmt {
  SK kind;
  Pos pos;
  Tok op = Tok::Eof;  // augmented assignment
  ExprP lhs, rhs;     // Assign, AugAssign, For (lhs target, rhs iterable), If/While (rhs condition), Return, Expr
  std::vector<StmtP> body, orelse;
  std::shared_ptr<FuncDef> def;
  std::string module;                          // Load
  std::vector<std::pair<ExprP, std::string>> loads;  // local name (an Ident), name in the module
};

struct ParamDef {
  std::string name;
  Pos pos;
  ExprP dflt;
  int kind = 0;  // 0 plain, 1 *args, 2 **kwargs, 3 bare * (separator)
};

struct FuncDef {
  std::string name;
  Pos pos;
  std::vector<ParamDef> params;
  std::vector<StmtP> body;
  ExprP lambdaBody;
  int numLocals = 0;
  int numParams = 0;   // plain parameters, including keyword-only
  int numKwonly = 0;   // of those, after * or *args
  int varargs = -1;    // slot of *args
  int kwargs = -1;     // slot of **kwargs
  std::vector<std::string> localNames;
};

struct File {
  std::string name;
  std::vector<StmtP> stmts;
  std::shared_ptr<FuncDef> top;  // the top level as a function (its locals are comprehension variables)
  std::vector<std::string> globals;
};

// Parses src. A failure carries a SyntaxError detail.
Result<std::unique_ptr<File>> parseFile(std::string_view filename, std::string_view src);
Result<ExprP> parseExpr(std::string_view filename, std::string_view src);
// Resolves names; a failure carries ResolveErrors.
Status resolveFile(File& f, const std::function<bool(std::string_view)>& isPredeclared);

// ---- Values ----

std::uint64_t hashValue(const Value& v);  // throws EvalFail when unhashable
bool equalValues(const Value& a, const Value& b, int depth = 0);  // throws EvalFail when nested too deeply
int compareValues(const Value& a, const Value& b, Pos p, int depth = 0);  // throws EvalFail when not ordered
void reprTo(std::string& out, const Value& v, int depth = 0);
Value makeSet();
Value makeRange(std::int64_t start, std::int64_t stop, std::int64_t step);
ListObj* asList(const Value& v);
TupleObj* asTuple(const Value& v);
DictObj* asDict(const Value& v);  // dict or set
// Caps on one value, whatever the thread's memory allows; each fails the script with a sentence naming the cap.
inline constexpr std::size_t kMaxString = std::size_t{1} << 24;  // bytes of a string
inline constexpr std::size_t kMaxList = std::size_t{1} << 22;    // elements of a list or tuple
inline constexpr std::size_t kMaxDict = std::size_t{1} << 22;    // entries of a dict or set
void checkString(std::size_t n);
void checkList(std::size_t n);
void checkDict(std::size_t n);

// Memory of the running thread: charge sets what the object holds now (when the thread limits memory), and a
// thread over its limit stops at its next step; need fails at once when bytes more would not fit.
void charge(Object& o, std::size_t bytes);
void need(std::size_t bytes);
std::size_t bytesOf(const StrObj& o);
std::size_t bytesOf(const ListObj& o);
std::size_t bytesOf(const TupleObj& o);
std::size_t bytesOf(const DictObj& o);

// The universal built-ins and the methods of built-in types.
const StringDict& universe();
// The bound method `name` of v, or nullopt.
std::optional<Value> getMethod(const Value& v, std::string_view name);
std::vector<std::string> methodNames(const Value& v);

// Iterates an iterable value, calling f for each element; fails for a value that is not iterable.
void iterate(Thread& t, const Value& v, const std::function<void(const Value&)>& f);
std::vector<Value> toVector(Thread& t, const Value& v);
// Calls fn with args on t (used by built-ins such as sorted with key=).
Value callValue(Thread& t, const Value& fn, const Args& args);
// Binary operator on values (for augmented assignment as well).
Value binaryOp(Thread& t, Tok op, const Value& x, const Value& y, Pos p);

}  // namespace qel::starlark
