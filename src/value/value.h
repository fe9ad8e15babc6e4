#pragma once
// The one cell value of qel: what a cell holds after entry or recalculation, what every formula function receives
// and returns, what files and exports read and write.
//
// A Value is a small record passed and stored by copy; the zero Value is the empty value. Besides the record this
// header gives the three error values this package owns, a value's plain text, its number for arithmetic and the
// one ordering that sorting, lookups and the comparison operators share.
//
// Everything here is a pure function of its arguments and safe on any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qel::value {

// Which kind of value a Value holds.
enum Kind : std::int64_t {
  KindEmpty = 0,   // no value: an empty cell or an omitted argument
  KindNumber = 1,  // a number in Num; dates and times are numbers too (serial days)
  KindText = 2,    // text in Str
  KindBool = 3,    // Num 1 for TRUE, 0 for FALSE
  KindError = 4,   // an error whose text, such as "#VALUE!", is in Str
  KindArray = 5,   // the evaluator's handle of an array or lambda held aside (Num indexes it); never reaches a cell
};

struct Value {
  ::qel::value::Kind Kind = KindEmpty;
  double Num = 0;   // the number; 0 or 1 for a boolean; 0 for empty, text and errors
  std::string Str;  // the text of a text value, the text of an error; empty otherwise

  // The plain text of the value, for wherever a value becomes text without a number format (concatenation, text
  // functions, raw exports): a number in the General format, a boolean "TRUE" when Num is not 0 (NaN included)
  // else "FALSE", and for every other kind Str unchanged.
  std::string String() const;

  // Same kind, number and text.
  bool operator==(const Value&) const = default;
};

// A value whose text lies elsewhere (in a page of a file, or a buffer of values read in bulk) and lives as long as
// that storage: what a walk over many cells hands out where a Value per cell would copy every text.
struct ValueView {
  ::qel::value::Kind Kind = KindEmpty;
  double Num = 0;
  std::string_view Str;

  ValueView() = default;
  ValueView(::qel::value::Kind k, double n, std::string_view s) : Kind(k), Num(n), Str(s) {}
  explicit ValueView(const Value& v) : Kind(v.Kind), Num(v.Num), Str(v.Str) {}
  Value value() const { return Value{Kind, Num, std::string(Str)}; }
};

// --- Errors ----------------------------------------------------------------------------------------------------

// The error values this package owns. An error is known by its text: any KindError value with the same Str is the
// same error. The evaluator owns the others ("#DIV/0!", "#NAME?", "#REF!", ...). Being inline, they are ready before
// any namespace-scope variable defined after this header in any file that includes it.
inline const Value ErrValue{KindError, 0, "#VALUE!"};
inline const Value ErrNA{KindError, 0, "#N/A"};
inline const Value ErrNum{KindError, 0, "#NUM!"};

// --- Arithmetic ------------------------------------------------------------------------------------------------

// The number of a value for arithmetic, or the error the caller must return instead.
//   empty: 0; number and boolean: Num (TRUE is 1);
//   text: whatever typed entry reads from it (ParseValue: "12", " 1,234.5 ", "$5", "50%", "2024-03-05", "5:30 PM"),
//         else ErrValue (the empty text included);
//   error and array handle: the value itself, passed through unchanged.
// Allocates only when it passes an incoming error through.
std::expected<double, Value> ToNum(const Value& v);

// --- Ordering --------------------------------------------------------------------------------------------------

// The order of sorting, sorted searches, SWITCH, XLOOKUP and filter conditions; callers use only the sign
// (negative: a first; 0: equal; positive: b first).
//   Numbers, empties, errors and array handles sort before every text, and texts before every boolean. An empty
//   value facing a text counts as the empty text; otherwise it counts as the number 0. Within a class the Num
//   fields decide (NaN equals everything; errors are 0). Texts compare without regard to case: ASCII letters fold
//   to upper case byte by byte ("_" sorts after the letters), and from the first non-ASCII byte on the rests are
//   upper-cased by the Unicode mapping and compared by code point.
// Allocates nothing while both texts are ASCII.
int Compare(const Value& a, const Value& b);
// Compare, except that two numbers equal as shown (SameShown) are equal: the order of the comparison operators of
// formulas (=, <>, <, <=, >, >=).
int CompareShown(const Value& a, const Value& b);
// Whether two numbers are equal as shown: exactly equal, or of the same sign, both non-zero, within 1e-14 of each
// other relative to the larger, and equal when written with 15 significant digits. NaN equals nothing.
bool SameShown(double a, double b);

}  // namespace qel::value
