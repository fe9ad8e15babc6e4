#pragma once
// The function registry: every spreadsheet function formulas can call is one `FuncDef`, kept in one table keyed
// by its upper-case name and built once, before the first formula is parsed. The parser (through `Lookup`), the
// evaluator, format inference and help read the same definitions.
//
// Adding a family of functions
//   1. Write one source file, say `text.cpp`, with a function `void registerText(Family& f)` in namespace
//      qel::functions that calls `f.add({...})` once per function (hooks built from args.h and the makers below).
//   2. Name that function in the family list of families.cpp (one declaration and one entry) and add the source
//      file to SOURCES in CMakeLists.txt.
// The registry calls every family once, in the list's order, the first time any definition is looked up. A name
// registered twice, or an entry whose fields disagree (Mismatch), aborts at start.
//
// Hooks. Every evaluation hook receives its arguments unevaluated (`CallArgs`) with the `Reader` and evaluates
// what it needs through the argument readers of args.h, so IF evaluates one branch only. `arrays` says how the
// evaluator treats array arguments:
//   0  scalar: inside element-wise evaluation (ARRAYFORMULA, array operands) called once per entry;
//   1  the same, but its arguments are evaluated with arrays wanted, and when none was read as an array its own
//      result (an array too) is returned whole (IF, IFERROR, CHOOSE, INDEX);
//   2  whole-array: never called per entry, always runs with arrays wanted (FILTER, SEQUENCE, LET, MAP).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/formula.h"
#include "functions/eval.h"
#include "numfmt/general.h"
#include "value/format.h"

namespace qel::functions {

using Hook = std::function<Value(const CallArgs& args, Reader& r)>;
// The inferred format of any node (format inference passes it to the hooks).
using FormatOfNode = std::function<value::Format(const Node& n)>;
using FormatHook = std::function<value::Format(std::span<const Node> args, const FormatOfNode& of)>;
// Builds a judgement question; the error, when set, is the value the evaluation shows instead.
using RemoteHook = std::function<std::pair<RemoteCall, std::optional<Value>>(const CallArgs& args, Reader& r)>;

enum ArrayUse : std::uint8_t { ArrScalar = 0, ArrAware = 1, ArrWhole = 2 };

// What an error explanation and a step-by-step walk make of a call of the function.
enum Role : std::uint8_t {
  RoleNone = 0,
  RoleLookup,   // its "#N/A" means no match was found
  RoleIf,       // evaluates argument 1 when argument 0 is true, the rest otherwise
  RoleIfNa,     // evaluates argument 1 only when argument 0 is "#N/A"
  RoleIfError,  // evaluates argument 1 only when argument 0 is an error
  RoleChoose,   // evaluates only the argument argument 0 picks
};

// Which arguments of an order statistic a Sorter can hand out sorted (sorter.h).
enum Order : std::uint8_t {
  OrderNone = 0,
  OrderFirst,  // only the first argument is data (LARGE's k, PERCENTILE's p follow it)
  OrderAll,    // every argument is data
};

// The windowed path over paged ranges on a streaming Reader (stream.h); nothing means the call cannot stream and
// the function's own hook runs.
using StreamHook = std::optional<Value> (*)(const CallArgs& args, Reader& r);
// The exact-decimal evaluation (decimal_mode.h): the value, and false when it declines and the function's own hook
// runs.
using DecimalHook = std::function<std::pair<Value, bool>(const CallArgs& args, Reader& r)>;

// The fields of one function, as a family writes them: f.add({.Name = "ABS", .Args = "value", ...}).
struct FuncFields {
  std::string Name;  // upper case, as formulas write it
  std::string Args;  // argument help, optional ones in brackets
  std::string Desc;
  std::int64_t Min = 0;
  std::int64_t Max = -1;  // negative: no limit
  std::int64_t step = 0;  // arguments beyond Min come in groups of step
  bool Volatile = false;
  Hook eval;
  FormatHook format;  // absent: the result has no format of its own
  RemoteHook remote;  // judgement functions only
  ArrayUse arrays = ArrScalar;
  formula::Binding binds = formula::BindNone;
  // Facts that packages above read from here, so that none of them keeps a list of function names.
  std::string_view xlsxPrefix;  // the prefix XLSX stores before the name ("_xlfn.", "_xlfn._xlws."); empty for none
  bool noXlsx = false;          // XLSX has no form for it: a formula calling it is not written as a formula
  bool spills = false;          // its result may spill: XLSX marks a formula calling it as a dynamic array
  bool streams = false;         // over a paged sheet it runs with no cell budget (stream.h)
  Role role = RoleNone;
  Order order = OrderNone;      // over one paged range its numbers come sorted from the book, unbudgeted
  StreamHook window;            // its windowed path; set only with streams
  DecimalHook decimal;          // its form in exact-decimal mode
};

// What is wrong with the fields as one entry, empty when nothing: a windowed path on an entry that does not
// stream would be held to the cell budget it was written to escape.
std::string Mismatch(const FuncFields& f);

// One function of the registry; the parser's Func of a call node is always one.
struct FuncDef final : formula::Func, FuncFields {
  explicit FuncDef(FuncFields f)
      : FuncFields(std::move(f)), sig_{Name, FuncFields::Args, Min, Max, step, binds} {}

  const formula::Signature& Signature() const override { return sig_; }
  bool Remote() const { return static_cast<bool>(remote); }
  std::pair<RemoteCall, std::optional<Value>> Question(const CallArgs& args, Reader& r) const {
    return remote(args, r);
  }

 private:
  formula::Signature sig_;
};

// Streamed evaluation: offered every call outside element-wise evaluation (never on a streaming Reader); a value
// means it took the call and the hook does not run.
using Streamer = std::optional<Value> (*)(Reader& r, const FuncDef& d, const CallArgs& args);

// What a family's registration function fills.
class Family {
 public:
  virtual ~Family() = default;
  // Registers one definition; a name already registered aborts.
  virtual const FuncDef& add(FuncFields d) = 0;
  // Installs streamed evaluation (at most once).
  virtual void setStreamer(Streamer s) = 0;
};

// --- Looking functions up --------------------------------------------------------------------------------------

// The definition of an upper-case name, the alias AVG standing for AVERAGE; null when there is none.
const FuncDef* Find(std::string_view name);
// Find as the parser's lookup.
const formula::Lookup& FuncLookup();
// Every definition, sorted by Name in byte order.
std::vector<const FuncDef*> Funcs();
// The definition ARRAYFORMULA, which also reads a bare top-level range whole.
const FuncDef& ArrayFormula();

// --- The value walk --------------------------------------------------------------------------------------------

// Given a value and whether it was written in the formula (direct) rather than found in a cell, range or array;
// an error it returns ends the walk.
using Visitor = std::function<std::optional<Value>(const Value& v, bool direct)>;
// Told that the value just visited comes `more` times again, in place of that many visits: an array's Fill stands
// for up to every cell of whole columns, far too many to visit one by one. It is called right after that visit,
// while the visited value is still at hand. A walk without one visits each.
using Repeat = std::function<void(std::int64_t more)>;
// Walks every argument in order with eachOf; the first error.
std::optional<Value> each(const CallArgs& args, Reader& r, const Visitor& f, const Repeat& again = {});
// One argument: omitted visits nothing; a cell reference its cell, a range its stored cells in row order (a
// missing sheet gives "#REF!"), an array its entries (eachEntry), a function value "#VALUE!", any other value
// itself (direct).
std::optional<Value> eachOf(Arg a, Reader& r, const Visitor& f, const Repeat& again = {});
// The non-empty stored entries, then the Fill once per unstored entry when it is not empty (visited once and
// repeated through `again` when there is one).
std::optional<Value> eachEntry(const Array& a, const Visitor& f, const Repeat& again = {});

// --- Hook makers shared by the families ------------------------------------------------------------------------

// An aggregating hook: a copy of start gets every value of every argument (ranges through rangeAgg, other
// arguments through the value walk with coerce = direct), then finish gives the result.
Hook aggregateFrom(Agg start, std::function<Value(const Agg&)> finish);
// aggregateFrom of the counting start.
Hook counter(std::function<Value(const Agg&)> finish);
// agg with the range added: a ready aggregate of the Book when agg is still the untouched summing start, else Fold.
std::optional<Value> rangeAgg(Agg& agg, Reader& r, const Rect& rect, std::string_view sheet);
// A hook that converts every argument to one number first (errors and failed conversions are the result) and
// hands the numbers to g.
Hook numeric(std::function<Value(std::span<const double> nums, Reader& r)> g);
// The list function of numeric applying f to the first number ("#NUM!" for a NaN or an infinity).
std::function<Value(std::span<const double>, Reader&)> math1(double (*f)(double));
// The hook of ROUND and its kin: the number (argument 0) rounded at the places (argument 1, default 0, clamped to
// ±308) in mode m on its 15-digit decimal form.
Hook rounder(numfmt::Rounding m);
// A hook that gives v whatever its arguments.
Hook constant(Value v);
// A hook counting the truth of every value of its arguments (blank values and texts from cells skipped); g of
// (trues, counted) is the result, "#VALUE!" when nothing counted.
Hook logical(bool (*g)(std::int64_t trues, std::int64_t counted));

// The truth of a value: "TRUE"/"FALSE" texts by name, the empty text false, an error itself, anything else
// non-zero through ToNum (whose error is passed back).
std::expected<bool, Value> truth(const Value& v);

}  // namespace qel::functions
