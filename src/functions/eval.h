#pragma once
// The formula evaluator: computes a syntax tree of package formula at one cell, reading the workbook only through
// the `Book` interface.
//
// A host (the recalculation engine, the large-source engine) implements `Book` over its cells, makes one `Reader`
// per book with `NewReader` and calls `evalTop` for each formula. Everything the evaluator knows of cells comes
// through the Book; it opens nothing, starts no threads and takes no locks. Formula failures are error values,
// never failures of an operation.
//
// Values. Plain values are `value::Value`s. Inside one evaluation an array or a function value travels as a
// handle: a Value of kind KindArray whose Num indexes the Reader's arena. Handles never leave `evalTop`: an array
// result is kept as `Spilled` and its top-left entry returned; a function value shows "#VALUE!".
//
// Nesting. A Book read may compute another formula cell and so re-enter `evalTop` on the same or another Reader.
// All Readers of one workbook share one depth counter. At `MaxDepth` the host abandons the whole evaluation by
// throwing `DepthUnwind` from inside its Book operation and catching it around its outermost `evalTop`; then it
// sets the counter to 0 and calls `Reset` on every Reader. This is the one exception of the design: on every exit
// the evaluator lowers its scan level, cuts local scopes back and restores element-wise state, so a Reader is
// consistent again after `Reset`. A host whose work is cancelled leaves the same way, from `Book::Poll`, which the
// evaluator calls at intervals even in a formula that reads no cell.
//
// A Reader is used by one thread at a time.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/fsum.h"
#include "formula/code.h"
#include "formula/formula.h"
#include "formula/ref.h"
#include "value/value.h"

namespace qel::functions {

using formula::Addr;
using formula::Node;
using formula::Rect;
using value::Value;

// --- Error values ----------------------------------------------------------------------------------------------

// The error values the evaluator owns (package value owns "#VALUE!", "#N/A" and "#NUM!"). An error is known by its
// text.
inline const Value ErrDiv0{value::KindError, 0, "#DIV/0!"};
inline const Value ErrName{value::KindError, 0, "#NAME?"};
inline const Value ErrRef{value::KindError, 0, "#REF!"};

// Arrays that formulas build store at most this many entries; a larger one is "#VALUE!".
inline constexpr std::int64_t MaxArray = 2097152;
// How many arrays this thread has refused to build for passing MaxArray. "#VALUE!" says nothing of why; the error
// explanation compares this before and after evaluating a call to tell that cause from a wrong type of value.
std::uint64_t ArraysRefused();
// The most text, in bytes, that one array an operator builds holds: its entries each within MaxTextLen, a join over
// two million cells would otherwise hold tens of gigabytes. A larger one is "#VALUE!", counted by ArraysRefused and
// by TextArraysRefused.
inline constexpr std::size_t MaxArrayText = std::size_t{256} << 20;
std::uint64_t TextArraysRefused();
// The most memory, in bytes, that the arrays of one evaluation hold together (entries and their text). A formula
// keeps every array it builds until it is done, so a chain of operators over large ranges, or a REDUCE that stacks,
// would otherwise hold many arrays each within MaxArray. Past it an array is "#VALUE!", counted by ArraysRefused
// and by HeldArraysRefused.
inline constexpr std::size_t MaxHeldArrays = std::size_t{512} << 20;
std::uint64_t HeldArraysRefused();
// The longest text, in bytes, that joining ("&") and the text functions return; a longer one is "#VALUE!".
inline constexpr std::size_t MaxTextLen = 50000;
// Whether a text of n bytes may be built: the one check of MaxTextLen. A false answer is a refusal, counted for
// TextsRefused.
bool TextFits(std::size_t n);
// How many texts this thread has refused to build for passing MaxTextLen; the error explanation compares it before
// and after evaluating a call, as for ArraysRefused.
std::uint64_t TextsRefused();
// The host's nesting limit across formula cells.
inline constexpr std::int64_t MaxDepth = 65536;
// How much deeper the shared depth may grow inside the outermost lambda a Reader is applying: a lambda that calls
// itself nests without bound, so past this it gives "#NUM!" instead of exhausting the stack.
inline constexpr std::int64_t MaxLambdaDepth = 4096;

// Thrown by a host from inside a Book operation to abandon the whole evaluation at the depth limit, or when its
// work is stopped (Book::Poll), and caught by the same host around its outermost evalTop. Nothing else throws
// through the evaluator.
struct DepthUnwind {};
// How many function calls and lambda applications the evaluator makes between two Book::Poll calls.
inline constexpr std::uint32_t PollEvery = 512;

// --- Value constructors ----------------------------------------------------------------------------------------

// A number value; "#NUM!" for a NaN or an infinity.
Value num(double x);
inline Value boolean(bool b) { return Value{value::KindBool, b ? 1.0 : 0.0, {}}; }
inline Value str(std::string s) { return Value{value::KindText, 0, std::move(s)}; }
inline bool isErr(const Value& v) { return v.Kind == value::KindError; }
// ToNum of package value.
inline std::expected<double, Value> toNum(const Value& v) { return value::ToNum(v); }
inline std::int64_t clampInt(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// --- Arrays ----------------------------------------------------------------------------------------------------

// An array value: Rows × Cols entries of which the top-left DRows × DCols are stored (row by row in V) and every
// other entry reads as Fill. A range read as an array stores only up to its last used row and column, so a whole
// column with ten used rows stores ten. Entries are plain values, never handles. Shared and never changed once
// handed out.
struct Array {
  std::int64_t Rows = 0;
  std::int64_t Cols = 0;
  std::int64_t DRows = 0;
  std::int64_t DCols = 0;
  std::vector<Value> V;
  Value Fill;

  const Value& At(std::int64_t r, std::int64_t c) const {
    return r < DRows && c < DCols ? V[static_cast<std::size_t>(r * DCols + c)] : Fill;
  }
  void Set(std::int64_t r, std::int64_t c, Value v) { V[static_cast<std::size_t>(r * DCols + c)] = std::move(v); }
  std::int64_t size() const { return Rows * Cols; }
  // The entry seen at (r, c) of a larger result: a single row repeats down, a single column across; "#N/A"
  // beyond the array's end.
  Value bcast(std::int64_t r, std::int64_t c) const;
};
using ArrayRef = std::shared_ptr<const Array>;

// A fully stored rows × cols array of empty values, or null when it exceeds MaxArray entries.
std::shared_ptr<Array> NewArray(std::int64_t rows, std::int64_t cols);

// --- Aggregates ------------------------------------------------------------------------------------------------

// A running aggregate, filled by Add; hosts fill it in Fold and RangeAgg. The sum is compensated (base/fsum.h).
struct Agg {
  FSum sum;
  double prod = 1;
  std::int64_t count = 0;  // values added that are neither empty nor errors
  std::int64_t nums = 0;   // numbers added
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  bool counting = false;  // errors are counted in errs instead of ending the aggregation
  std::int64_t errs = 0;

  // Adds one value: empty changes nothing; an error ends the aggregation (its copy is returned) unless counting;
  // anything else counts, and a number (or any value with coerce, through ToNum, whose error is returned) goes
  // into sum, prod, min and max. Texts and booleans without coerce are only counted.
  std::optional<Value> Add(const Value& v, bool coerce);
  // What n more Adds of v would add, after an Add of v that gave no error: the counts, the sum and the product
  // grow by n copies at once (min and max already hold v), for the repeated Fill of a whole-column array.
  void AddAgain(const Value& v, bool coerce, std::int64_t n);
  // Add of a number, for folds that hold the number without a Value.
  void AddNumber(double x) {
    ++count;
    addNum(x);
  }

 private:
  void addNum(double x);
};
// The summing start and the counting start.
inline Agg SummingStart() { return Agg{}; }
inline Agg CountingStart() {
  Agg a;
  a.counting = true;
  return a;
}

// --- Judgement questions and streamed calls (records the Book passes along) -------------------------------------

// A JSON-like value of a judgement question: nothing, a number, a text, a logical value, a list or a map of
// texts to values (in order).
struct RemoteField;
struct RemoteValue {
  std::variant<std::monostate, double, std::string, bool, std::vector<RemoteValue>, std::vector<RemoteField>> V;
  // Written out alternative by alternative: the variant's own comparison of this recursive type sends clang into
  // endless instantiation.
  bool operator==(const RemoteValue&) const;
};
// One member of a record value. A struct rather than a std::pair: a pair's constructors ask whether a RemoteValue
// can be made before the type is complete, which some compilers reject; the member names stay a pair's.
struct RemoteField {
  std::string first;
  RemoteValue second;
  bool operator==(const RemoteField&) const = default;
};
using RemoteMap = std::vector<RemoteField>;
// A question for the judgement service.
struct RemoteCall {
  std::string Kind;  // "noul", "choice" or "score"
  RemoteValue State;
  std::string Instructions;
  RemoteValue Criteria;
  bool operator==(const RemoteCall&) const = default;
};
// The service's answer.
struct RemoteAnswer {
  double Noul = 0;
  std::string Choice;
  double Score = 0;
  double Confidence = 0;
  std::string Failed;
  bool operator==(const RemoteAnswer&) const = default;
};

// One argument of a call handed to a Book's Stream: a range of a paged sheet, or a plain value.
struct StreamArg {
  std::string Sheet;  // empty for a plain value
  Rect R;
  Value V;
};
// A function call over ranges of paged sheets.
struct StreamCall {
  std::string Fn;  // the registry's canonical name
  bool Dec = false;
  std::vector<StreamArg> Args;
  // Called inside element-wise evaluation: evaluated there too, so that its ranges are read whole and a function
  // of single values is applied to each entry, as on a sheet.
  bool Lift = false;
};

// --- The Book --------------------------------------------------------------------------------------------------

class RangeIndexes;

// The rows of one range read front to back a window at a time, for the streamed walks over paged sources.
class RangeRows {
 public:
  virtual ~RangeRows() = default;
  // The next rows of the range, at most n of them: rows × the range's columns cells in row-major order, blank cells
  // empty, valid until the next call. Fewer than n only where the rows that may hold data end; none after them.
  virtual std::span<const value::ValueView> Next(std::int64_t n) = 0;
};

// The evaluator's view of a workbook. A sheet name is the text the reference holds: empty for the formula's own
// sheet, any other looked up by the host without regard to case. A stored cell holds something in the host's
// store (a constant or a formula); blank cells are not stored.
class Book {
 public:
  virtual ~Book() = default;

  struct Used {
    Rect used;         // the smallest rectangle inside r holding every stored cell of r; meaningful when any
    bool any = false;  // r holds at least one stored cell
    bool ok = false;   // the sheet exists
  };

  // The answer to a judgement question; when the Value is an error the asking function returns it.
  virtual std::pair<RemoteAnswer, Value> Ask(const RemoteCall& call) = 0;
  virtual Used Bounds(std::string_view sheet, const Rect& r) = 0;
  // One cell's value: empty when blank, computed first when it is a formula not yet computed in this pass (which
  // may re-enter evalTop), "#REF!" when the sheet does not exist.
  virtual Value Cell(std::string_view sheet, Addr a) = 0;
  // Adds every stored cell of r to agg with Add (coerce off), stopping at and returning the first error Add gives;
  // a missing sheet gives "#REF!" and adds nothing, so that no count takes it for a cell.
  virtual std::optional<Value> Fold(std::string_view sheet, const Rect& r, Agg& agg) = 0;
  // Whether the sheet (never the empty name) exists and is a paged source read through Stream.
  virtual bool Paged(std::string_view sheet) = 0;
  // When true, agg and err are what folding r into the summing start would give, obtained without folding.
  virtual bool RangeAgg(std::string_view sheet, const Rect& r, Agg& agg, std::optional<Value>& err) = 0;
  // Writes the stored cells of r at or after start in row order into addrs (at most addrs.size()), and their
  // values into vals when vals is not empty (vals.size() == addrs.size()); returns how many, or a negative number
  // when the sheet does not exist. With vals it may stop right after an error entry; without, it computes nothing.
  virtual std::int64_t Scan(std::string_view sheet, const Rect& r, Addr start, std::span<Addr> addrs,
                            std::span<Value> vals) = 0;
  // The result of a streamable call over paged ranges: the array when present, else the value.
  virtual std::pair<Value, ArrayRef> Stream(const StreamCall& call) = 0;
  // The indexes the host keeps over lines of the sheet (rangeindex.h), told of every change to their cells; null
  // when it keeps none, and then lookups and criteria walk the cells.
  virtual RangeIndexes* Indexes(std::string_view sheet) {
    (void)sheet;
    return nullptr;
  }
  // Asked every PollEvery function calls and lambda applications, so that a formula reading no cells (a REDUCE
  // over millions of steps) can still be stopped: a host whose work is cancelled throws DepthUnwind from it.
  virtual void Poll() {}
  // The rows of r from its first, read in bulk; null when the book has no such reading (then the walks scan).
  virtual std::unique_ptr<RangeRows> Rows(std::string_view sheet, const Rect& r) {
    (void)sheet;
    (void)r;
    return nullptr;
  }
};

// --- The Reader ------------------------------------------------------------------------------------------------

class Reader;
class ArgFrame;
struct FuncDef;
struct Lambda;

// One argument of a function call as its hook receives it: the node as written, and the frame that may stand in
// for it (an element-wise call, or a call whose arguments were computed ahead). Evaluate it only through the
// Reader and the argument readers of args.h.
struct Arg {
  const Node* n = nullptr;
  ArgFrame* f = nullptr;
  std::size_t i = 0;
  // The omitted argument (nothing written between separators).
  bool omitted() const { return n == nullptr || n->Is<formula::Empty>(); }
};

// The arguments of one call.
class CallArgs {
 public:
  CallArgs() = default;
  explicit CallArgs(std::span<const Node> nodes, ArgFrame* f = nullptr) : nodes_(nodes), f_(f) {}
  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  Arg operator[](std::size_t i) const { return Arg{&nodes_[i], f_, i}; }
  // Argument i, or an omitted argument past the end.
  Arg at(std::size_t i) const { return i < nodes_.size() ? (*this)[i] : Arg{}; }
  std::span<const Node> nodes() const { return nodes_; }
  ArgFrame* frame() const { return f_; }

 private:
  std::span<const Node> nodes_;
  ArgFrame* f_ = nullptr;
};

// Stands in for some arguments of one call. The element-wise call is one; streamed evaluation makes another whose
// arguments are values computed ahead.
class ArgFrame {
 public:
  virtual ~ArgFrame() = default;
  // Whether argument i is stood in for (else it is evaluated as written).
  virtual bool stands(std::size_t i) const = 0;
  // Argument i's value at the call's current position.
  virtual Value one(Reader& r, std::size_t i) = 0;
  // Argument i's whole value (a handle for an array), evaluated at most once.
  virtual Value whole(Reader& r, std::size_t i) = 0;
};

// Watches the values of operations and calls while a formula evaluates (the formula stepper).
class Observer {
 public:
  virtual ~Observer() = default;
  // n is a Unary, Binary, Call or Invoke node of the tree being evaluated and v its value (maybe a handle).
  virtual void Saw(Reader& r, const Node& n, const Value& v) = 0;
};

// One local name bound by LET or a LAMBDA parameter.
struct Binding {
  std::string_view name;    // as written where bound (points into the tree)
  const Node* ref = nullptr;  // a range or cell reference node when bound by reference
  Value val;                // the bound value otherwise; may be a handle
};

// A function value: parameter names, the body and the scope it saw when it was made.
struct Lambda {
  std::vector<std::string_view> params;
  const Node* body = nullptr;
  std::vector<Binding> scope;
};

// The evaluation state that every function hook receives.
class Reader {
 public:
  Reader(Book& book, std::int64_t& depth, bool stream = false);

  // --- For hosts ---
  // The array the last finished evalTop produced as its result, or null.
  const ArrayRef& Spilled() const { return spilled_; }
  // Back to rest after an abandoned evaluation: clears the evaluation state, nesting, outer states, spilled and
  // the arena; keeps scan buffers and the range cache.
  void Reset();
  // Empties the range cache; hosts call it when a recalculation pass begins and when it ends.
  void Forget() {
    // Clearing walks the whole bucket array, which keeps the size of the largest pass: an edit's passes, which
    // cache nothing, skip it.
    if (!ranges_.empty()) ranges_.clear();
    if (!kept_.empty()) kept_.clear();
  }
  // Watches evaluations (null for none).
  void SetObserver(Observer* o) { observer_ = o; }

  // --- For function hooks ---
  // One step of a loop inside a function that calls no other (a lookup over an array, a sort, a product of
  // matrices), counted with the calls and applications, so that such a loop is polled as often as they are.
  // n counts the steps of work an entry of the loop does (the products behind one entry of a matrix product).
  void step(std::uint32_t n = 1) {
    steps_ += std::min(n, PollEvery);
    if (steps_ < PollEvery) return;
    steps_ = 0;
    book_->Poll();
  }
  functions::Book& book() { return *book_; }
  std::int64_t& depth() { return *depth_; }
  bool stream() const { return stream_; }
  Addr here() const { return st_.here; }
  bool wantArr() const { return st_.wantArr; }
  std::int64_t lift() const { return st_.lift; }

  // One node in the current state.
  Value eval(const Node& n);
  // One argument in the caller's context (a frame's entry when it stands for the argument).
  Value eval(Arg a);
  // A call of d with these arguments, as a call node is evaluated (element by element inside element-wise
  // evaluation, offered to streamed evaluation first, reduced by the caller's mode).
  Value callDef(const FuncDef& d, const CallArgs& args);
  // Scalar mode: lift level 0 and no arrays while it runs; the result is never a handle.
  Value eval1(const Node& n);
  Value eval1(Arg a);
  // Array mode: the lift level raised by one and arrays wanted while it runs; a handle is not reduced.
  Value evalArr(const Node& n);
  // An argument's whole value with arrays kept (an element-wise argument gives its whole value).
  Value wholeArg(Arg a);
  // The value itself, or the scalar reading of a handle when arrays are not wanted.
  Value reduce(Value v);
  // The scalar reading of a handle whatever the mode: the top-left entry (Fill when none is stored), "#VALUE!" for
  // a function value.
  Value scalar(Value v);

  // Handles. An array made by a hook ends with result(): 1 × 1 gives its entry, an empty one "#N/A", any other
  // its new handle.
  Value result(ArrayRef a);
  // The array or lambda a handle names, or null.
  const ArrayRef* arrayOf(const Value& v) const;
  const Lambda* lambdaOf(const Value& v) const;
  bool isHandle(const Value& v) const { return v.Kind == value::KindArray; }
  Value hold(std::shared_ptr<const Lambda> l);

  // The node an argument stands for when it is a reference: an element-wise argument written as a range or cell
  // reference gives that node, a local name bound by reference its node; anything else the node itself.
  const Node* refOf(Arg a) const;
  const Node* refOf(const Node* n) const;

  // The implicit intersection of a rectangle with here: the cell, or nothing.
  std::optional<Addr> intersect(const Rect& r) const;
  // The range as a value: a single cell's value, or a handle of its Array (through the range cache).
  Value rangeArray(std::string_view sheet, const Rect& r);
  // What a function made of a range's values and keeps through the pass, forgotten with the range cache (the
  // sorted numbers of the order statistics, which a LARGE inside a LAMBDA asks for once per application): the
  // slot for the range, empty at first.
  std::shared_ptr<const void>& keptFor(std::string_view sheet, const Rect& r) {
    return kept_[RangeKey{std::string(sheet), r}];
  }

  // Visits the stored cells of the rectangle in row order with their values until the visitor gives false.
  // A missing sheet visits once with r.From and "#REF!".
  void cells(std::string_view sheet, const Rect& r, const std::function<bool(Addr, const Value&)>& visit);
  // Visits the addresses of the stored cells without computing any value.
  void stored(std::string_view sheet, const Rect& r, const std::function<bool(Addr)>& visit);

  // Local names.
  const Binding* lookupName(std::string_view name) const;
  Value local(std::string_view name);
  Binding bind(std::string_view name, Arg x);
  std::vector<Binding>& scope() { return st_.scope; }
  // A lambda called with values (each parameter bound by value), at lift level 0.
  Value call(const Lambda& l, std::span<const Value> args);

 private:
  friend Value evalTop(const Node& t, Reader& r, Addr a, bool wantArr);
  friend class LiftFrame;
  friend struct ScopeGuard;
  friend struct ModeGuard;

  struct EvalState {
    Addr here;
    bool wantArr = false;
    std::int64_t lift = 0;
    std::vector<Binding> scope;
  };
  struct ScanBuf {
    std::vector<Addr> addrs;
    std::vector<Value> vals;
  };
  struct RangeKey {
    std::string sheet;
    Rect r;
    bool operator==(const RangeKey&) const = default;
  };
  struct RangeKeyHash {
    std::size_t operator()(const RangeKey& k) const;
  };
  using Held = std::variant<ArrayRef, std::shared_ptr<const Lambda>>;

  Value evalCall(const formula::Call& c, const Node& n);
  Value evalUnary(const formula::Unary& u);
  Value evalBinary(const formula::Binary& b);
  Value combine(std::string_view op, const Value& l, const Value& r);
  Value evalLeftChain(const Node& n);
  Value invoke(const formula::Invoke& v);
  Value apply(const Lambda& l, std::vector<Binding> params);
  Value literal(const formula::Array& a);
  Value readRange(std::string_view sheet, const Rect& r);
  Value liftCall(const FuncDef& d, const CallArgs& args);
  // The scan buffer of the current scan level, made on first use.
  ScanBuf* levelBuf();
  // One call or application more: every PollEvery of them the Book is polled.
  void tick() {
    if (++steps_ < PollEvery) return;
    steps_ = 0;
    book_->Poll();
  }

  functions::Book* book_;
  std::int64_t* depth_;
  bool stream_;
  std::vector<std::unique_ptr<ScanBuf>> bufs_;
  std::int64_t level_ = 0;
  EvalState st_;
  std::vector<Held> arena_;
  std::size_t arenaBytes_ = 0;  // what the arrays in arena_ hold, for MaxHeldArrays
  std::int64_t nest_ = 0;
  std::int64_t binaries_ = 0;  // operator nodes being evaluated, one inside another
  std::int64_t applying_ = 0;  // lambda applications under way, one inside another
  std::int64_t lambdaBase_ = 0;  // the shared depth when the outermost of them began
  std::uint32_t steps_ = 0;      // calls and applications since the last Book::Poll
  std::vector<EvalState> outer_;
  ArrayRef spilled_;
  std::unordered_map<RangeKey, ArrayRef, RangeKeyHash> ranges_;
  std::unordered_map<RangeKey, std::shared_ptr<const void>, RangeKeyHash> kept_;
  Observer* observer_ = nullptr;
};

// A Reader over a book sharing a depth counter (which must outlive it).
inline std::unique_ptr<Reader> NewReader(Book& book, std::int64_t& depth) {
  return std::make_unique<Reader>(book, depth);
}

// Evaluates tree t at cell a. With wantArr a bare range reads whole; an array result is kept as Spilled and its
// top-left entry returned; a function value gives "#VALUE!". Never returns a handle.
Value evalTop(const Node& t, Reader& r, Addr a, bool wantArr);

// The value of compiled code at cell a, its operands read through book as evalTop reads them, when every operand is
// a number and every operation gives a finite number (so plain arithmetic gives what evalTop gives); none
// otherwise, and the caller evaluates the tree. Like evalTop it may re-enter through the Book's reads.
// Exact lookups of the code (Code::Find) are answered through lookups, the reader evaluating the formula, when
// given; without one such code gives none.
std::optional<double> RunCode(const formula::Code& c, Addr a, Book& book, Reader* lookups = nullptr);
// The number the exact lookup of a number key into table t of code c finds, searched as VLOOKUP and XLOOKUP
// search (through the line's index where the host keeps one); none when nothing matches or the cell found holds
// no number, which the formula itself then answers.
std::optional<double> FindNumber(Reader& r, const formula::Code& c, const formula::Code::Table& t, double key);

// --- Operators, shared with the function families ---------------------------------------------------------------

// A binary operator on two plain values ("+", "-", "*", "/", "^", "&", comparisons, "#AND#", "#OR#").
Value binaryOp(std::string_view op, const Value& l, const Value& r);
// The power rule of "^" and POWER.
Value powerOf(double b, double e);
// Applies op to every entry of the handle(s) a and b (b absent for one operand), broadcasting, and gives the
// element-wise result.
Value elementwise(Reader& r, const Value& a, const Value* b, const std::function<Value(const Value&, const Value&)>& op);

}  // namespace qel::functions
