#pragma once
// A small Starlark interpreter for macros: the language core (None, bool, int, float, string, list, tuple, dict,
// set, range, functions and built-ins), the universal built-in functions and the string, list, dict and set methods,
// run under a step limit with cancellation from another thread.
//
// Dialect, fixed: `while` loops, `set`, and `if`/`for`/`while` at the top level are allowed; top-level names may be
// reassigned; a function may not call itself, directly or through others (it fails when it does); `load` parses and
// resolves but fails when it runs, as no module loader exists.
//
// Integers are 64-bit: arithmetic that leaves that range fails with "integer overflow" instead of growing.
// Strings are byte strings holding UTF-8; len, indexing and slicing count bytes.
//
// Untrusted scripts: nesting in the parser is bounded, calls and evaluation depth are bounded, every step counts
// against the limit and so does the size of every string or list a step builds; one string holds at most 16 MiB,
// one list or tuple 4,194,304 elements and one dict or set as many entries, and a thread may cap the memory its
// live values hold together (SetMaxMemory), so a script can neither crash the process nor run or grow without
// bound.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"

namespace qel::starlark {

class Thread;
struct Object;
struct Meter;

enum class Kind : std::uint8_t { None, Bool, Int, Float, String, List, Tuple, Dict, Set, Range, Function, Builtin };

// A Starlark value. Small values are held inline; strings, containers and functions are shared, so copying a Value
// copies a reference (a list seen through two Values is one list, as in the language).
class Value {
 public:
  Value() = default;  // None
  static Value Bool(bool b);
  static Value Int(std::int64_t i);
  static Value Float(double f);
  static Value String(std::string s);
  static Value List(std::vector<Value> elems = {});
  static Value Tuple(std::vector<Value> elems = {});
  static Value Dict();  // empty; fill with SetKey

  Kind kind() const { return kind_; }
  bool IsNone() const { return kind_ == Kind::None; }
  bool AsBool() const { return u_.b; }
  std::int64_t AsInt() const { return u_.i; }
  double AsFloat() const { return u_.f; }
  const std::string& AsString() const;  // only for Kind::String

  // Sequences that can be indexed: list, tuple, range and string (a string's elements are its bytes).
  bool Indexable() const;
  std::size_t Len() const;        // for indexable values, dicts and sets; 0 otherwise
  Value At(std::size_t i) const;  // element i < Len() of an indexable value
  // Entries of a dict in insertion order (key, value), or of a set (element, None).
  std::vector<std::pair<Value, Value>> Entries() const;
  // Inserts or replaces a dict entry; fails for a key that cannot be hashed or a dict being iterated.
  Status SetKey(Value key, Value v) const;

  // The name of the built-in function or of the Starlark function; empty for other values.
  std::string_view FuncName() const;

  Object* obj() const { return obj_.get(); }
  // Internal: wraps a heap object of the given kind.
  Value(Kind k, std::shared_ptr<Object> o) : kind_(k), obj_(std::move(o)) {}

 private:
  Kind kind_ = Kind::None;
  union {
    bool b;
    std::int64_t i;
    double f;
  } u_{};
  std::shared_ptr<Object> obj_;
};

// ---- Text of values ----

// The type name a script sees: "NoneType", "bool", "int", "float", "string", "list", "tuple", "dict", "set",
// "range", "function", "builtin_function_or_method".
std::string_view TypeName(const Value& v);
// repr(v): strings as string literals ("a\tb"), floats always with a point or exponent (1.0, 1e+21, +inf, nan),
// containers as their literals; a container inside itself prints as [...].
std::string Repr(const Value& v);
// The Starlark string literal of a text: double quotes, \" \\ \a \b \f \n \r \t \v, \xNN for other control bytes,
// DEL and bytes of invalid UTF-8, \uNNNN or \UNNNNNNNN for other characters that do not print.
std::string StringLiteral(std::string_view s);
// The value of one literal expression: None, True, False, numbers (with an optional sign), strings, and lists,
// tuples and dicts of literals. Fails on anything else (names, calls, operators) with a positioned message.
Result<Value> ParseLiteral(std::string_view text);

// The truth value of v, as the language defines it.
bool Truth(const Value& v);

// ---- Built-in functions supplied by the host ----

// The arguments of a call: positional ones in order, then the named ones in the order written.
struct Args {
  std::vector<Value> positional;
  std::vector<std::pair<std::string, Value>> named;
};

// A built-in function's body. The Thread is the one running the script. A failure ends the script; its message is
// reported as written, with the built-in's frame innermost in the call stack.
using BuiltinFn = std::function<Result<Value>(Thread&, const Args&)>;

// A built-in function value named `name` (the name shows in errors and in repr as <built-in function name>).
Value NewBuiltin(std::string name, BuiltinFn fn);

// One parameter for UnpackArgs: its name and where the argument goes. A name ending in "?" is optional (the
// destination keeps its value when the argument is left out). The destination's type is the parameter's type:
// std::string takes strings, std::int64_t ints, bool True or False, Value anything.
struct Param {
  Param(const char* n, std::string* p) : name(n), str(p) {}
  Param(const char* n, std::int64_t* p) : name(n), i(p) {}
  Param(const char* n, bool* p) : name(n), b(p) {}
  Param(const char* n, Value* p) : name(n), any(p) {}
  const char* name;
  std::string* str = nullptr;
  std::int64_t* i = nullptr;
  bool* b = nullptr;
  Value* any = nullptr;
};

// Matches args to params by position, then by name. Refusals, each beginning with fname and ": ": a missing
// argument, too many positional arguments, an unexpected or repeated keyword, and an argument of the wrong type
// ("get: for parameter ref: got int, want string").
Status UnpackArgs(std::string_view fname, const Args& args, std::initializer_list<Param> params);

// ---- Running ----

// Names visible to a script besides its own globals and the universal built-ins.
using StringDict = std::map<std::string, Value, std::less<>>;

// Error codes (Is(err, code)) of a run stopped from outside its script.
inline constexpr const char* kTooManySteps = "starlark.steps";
inline constexpr const char* kCancelled = "starlark.cancelled";
inline constexpr const char* kOutOfMemory = "starlark.memory";

// The execution state of one script: its name, print hook, step counter and limit, and cancel reason. One Thread
// runs on one OS thread at a time; only Cancel may be called from elsewhere. Destroying a Thread empties the lists,
// dicts, sets and functions its scripts made (to free reference cycles), so values it produced are to be read
// before it goes.
class Thread {
 public:
  explicit Thread(std::string name = {});
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  const std::string& Name() const { return name_; }
  // Receives the text of each print call; without a hook printed text is dropped.
  void SetPrint(std::function<void(std::string_view)> fn) { print_ = std::move(fn); }
  // Hands text to the print hook (what the script's print calls do).
  void Print(std::string_view text) const {
    if (print_) print_(text);
  }
  // The step limit; 0 means none. Reaching it fails the script with a message containing "too many steps".
  void SetMaxSteps(std::uint64_t n) { maxSteps_ = n; }
  std::uint64_t Steps() const { return steps_; }
  // The most memory the strings, lists, tuples and dicts the thread's scripts make may hold at once, in bytes;
  // 0 means no limit. Going over fails the script with "out of memory: the script holds more than %d MiB". Set it
  // before the script runs; what is already made is not counted.
  void SetMaxMemory(std::uint64_t bytes);
  // The bytes the thread's live values hold now; 0 without a limit.
  std::int64_t Memory() const;
  // Also stop when ctx is done (its stop token or deadline); the reason is ctx's error text.
  void SetContext(Ctx ctx) { ctx_ = std::move(ctx); }
  // Asks the script to stop at its next step, failing with "cancelled: " and the reason. Safe from any thread; the
  // first reason wins.
  void Cancel(std::string_view reason);

  // Internal to the interpreter.
  struct Impl;
  Impl& impl() { return *impl_; }
  void addSteps(std::uint64_t n);  // counts n steps; throws the private evaluation failure past the limit
  const std::shared_ptr<Meter>& meter() const { return meter_; }
  void overMemory() { nextCheck_ = 0; }  // the next step stops the script

 private:
  void checkStop();
  std::string name_;
  std::function<void(std::string_view)> print_;
  std::uint64_t maxSteps_ = 0;
  std::uint64_t steps_ = 0;
  std::uint64_t nextCheck_ = 0;
  std::shared_ptr<Meter> meter_;
  Ctx ctx_;
  std::atomic<bool> cancelled_{false};
  std::mutex reasonMu_;
  std::string reason_;
  std::unique_ptr<Impl> impl_;
  friend struct Interp;
};

// A position in a script: file name, line and column counted from 1. String() is "file:line:column".
struct Position {
  std::string file;
  int line = 0;
  int col = 0;
  std::string String() const;
};

// The detail (Detail<T>(err)) of each kind of failure:
// a syntax error, with the parser's message;
struct SyntaxError {
  Position pos;
  std::string msg;
};
// the resolver's errors in source order (undefined names, break outside a loop, return outside a function ...);
struct ResolveError {
  Position pos;
  std::string msg;
};
using ResolveErrors = std::vector<ResolveError>;
// and an evaluation error with the call stack, outermost frame first. Each frame is a function's name and the
// position it was at: the failing expression for the innermost script frame, the call being made for the others.
// A built-in function's frame has the file "<builtin>" and no line.
struct Frame {
  std::string name;
  Position pos;
};
struct EvalError {
  std::string msg;
  std::vector<Frame> stack;
  // "Traceback (most recent call last):" then one line per frame, then "Error: " and msg.
  std::string Backtrace() const;
};

// Every failure's Message() is "file:line:column: msg" (the innermost script position) or msg when there is none.

// Parses and resolves src without running it. isPredeclared tells which names the host will supply.
Status Check(std::string_view filename, std::string_view src,
             const std::function<bool(std::string_view)>& isPredeclared);

// Runs src as a file named filename with the host's predeclared names; returns the script's globals.
Result<StringDict> ExecFile(Thread& thread, std::string_view filename, std::string_view src,
                            const StringDict& predeclared);

// Calls a function value (a script's or a built-in) on thread.
Result<Value> Call(Thread& thread, const Value& fn, const Args& args);

}  // namespace qel::starlark
