#pragma once
// qel's own JSON layer for its file records: the workbook file, the comparison's raw model and the records other
// subsystems keep in it (views, charts, pivots, rules, regions, notebook cells).
//
//   AppendString   a text as a JSON string, escaped the one way every file of ours is written
//   Encoder        compact records: no spaces, members in the order the caller gives, optional members left out
//   Decode         one JSON value to a small tree that keeps member order and every value's raw bytes
//   Compact        a JSON text with the white space between its tokens removed
//   scanner        (scanner.h) the streaming walker that reads a large file without holding it
//
// Reading is strict JSON (RFC 8259) with two leniencies that keep any file readable: a byte of a string that is not
// valid UTF-8 reads as U+FFFD, and a \u escape of a lone surrogate reads as U+FFFD. Decoding bounds nesting at
// kMaxDepth levels, so no input can exhaust the stack.
//
// Messages: syntax errors read "invalid JSON: ';' where '{' was expected" or "invalid JSON: \"tru\"" (a literal or
// number that is not one) and carry the code kInvalidJSON; an input that ends inside a value gives
// "unexpected EOF" (code kUnexpectedEOF).
//
// Everything here is a pure function of its arguments and safe on any thread; an Encoder belongs to one caller.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace qel::qjson {

// --- Errors ----------------------------------------------------------------------------------------------------

// Codes for Is(); each is also the exact text of its plain error.
inline constexpr const char* kInvalidJSON = "invalid JSON";
inline constexpr const char* kUnexpectedEOF = "unexpected EOF";

// The "invalid JSON" error value, which every syntax error wraps.
Error ErrInvalidJSON();
// The "unexpected EOF" error of a premature end of input.
Error ErrUnexpectedEOF();

// Arrays and objects nested deeper than this fail to decode with "invalid JSON: nesting deeper than 1000 levels".
inline constexpr int kMaxDepth = 1000;

// --- Writing ---------------------------------------------------------------------------------------------------

// Appends s as a JSON string: a quotation mark and backslash take a backslash; bytes 8, 9, 10, 12 and 13 are
// \b, \t, \n, \f and \r, other bytes below 32 \u00xx (lower-case hex); "<", ">" and "&" are \u003c, \u003e and
// \u0026; U+2028 and U+2029 are \u2028 and \u2029; each byte that is not part of valid UTF-8 becomes U+FFFD (its
// three bytes); every other character is written as its UTF-8 bytes. Text of printable ASCII without any of
// " \ < > & is copied between the quotation marks in one piece.
void AppendString(std::string& out, std::string_view s);
std::string String(std::string_view s);

// Appends compact JSON to a buffer: commas and colons are placed by the encoder, no spaces. The caller gives a
// well-formed sequence (a Key before every value inside an object, matched Begin and End). A number that JSON
// cannot hold (NaN, an infinity) writes nothing and is held as the encoder's error.
class Encoder {
 public:
  explicit Encoder(std::string& out) : out_(out) {}

  Encoder& BeginObject();
  Encoder& EndObject();
  Encoder& BeginArray();
  Encoder& EndArray();
  // A member's key (written with AppendString) and its colon; the next call writes the member's value.
  Encoder& Key(std::string_view key);

  Encoder& String(std::string_view s);
  Encoder& Bool(bool b);
  Encoder& Null();
  // The shortest text that reads back as the same double (numtext::Shortest): 0.1, -3, 1e+21.
  Encoder& Number(double v);
  Encoder& Int(std::int64_t v);
  // Bytes that already are one JSON value, written unchanged.
  Encoder& Raw(std::string_view json);

  // Members of records whose field is left out when empty: the member is written only when the value is not
  // empty, not false, not zero.
  Encoder& OmitEmpty(std::string_view key, std::string_view s);
  Encoder& OmitFalse(std::string_view key, bool b);
  Encoder& OmitZero(std::string_view key, std::int64_t v);

  // The first error met ("unsupported value: NaN", "+Inf", "-Inf"), or Ok.
  Status Err() const;

 private:
  void sep();
  std::string& out_;
  bool comma_ = false;
  std::optional<Error> err_;
};

// --- Values ----------------------------------------------------------------------------------------------------

enum Kind : std::uint8_t {
  KindNull = 0,
  KindBool = 1,
  KindNumber = 2,
  KindString = 3,
  KindArray = 4,
  KindObject = 5,
};

// "null", "a boolean", "a number", "a string", "an array", "an object".
std::string_view KindName(Kind k);

struct Member;

// One decoded JSON value. Raw is the value's exact bytes in the decoded text (white space inside arrays and
// objects included, none around it), so a decoded tree stays valid only while that text lives; a Value built by
// hand leaves Raw empty.
struct Value {
  qjson::Kind Kind = KindNull;
  bool Bool = false;
  double Num = 0;                // a number's value
  std::string Str;               // a string's text, escapes decoded
  std::vector<Value> Elems;      // an array's elements
  std::vector<Member> Members;   // an object's members in their order, duplicates kept
  std::string_view Raw;

  // The value of the last member whose key equals key regardless of letter case (Unicode simple folding), as the
  // record decoding of our files matches keys; null for a missing key or a value that is not an object.
  const Value* Find(std::string_view key) const;

  // The value as a field of a record: null gives the empty value; any other kind of the wrong type fails with
  // "a number where a string was expected" (and the like).
  Result<std::string> AsString() const;
  Result<bool> AsBool() const;
  Result<double> AsNumber() const;
  // A number written as an integer that fits 64 bits: 7 and -2 read, 1.5 and 1e3 fail
  // ("a number 1.5 where an integer was expected").
  Result<std::int64_t> AsInt() const;

  // A member of a record read as a field: a missing member gives the empty text (false), one of the wrong type
  // fails with the key in front ("name: a number where a string was expected").
  Result<std::string> TextAt(std::string_view key) const;
  Result<bool> FlagAt(std::string_view key) const;
};

struct Member {
  std::string Key;          // decoded
  std::string_view RawKey;  // the key's bytes in the decoded text, with its quotation marks
  qjson::Value Value;
};

// --- Reading ---------------------------------------------------------------------------------------------------

// Decodes exactly one JSON value, with white space around it; "invalid JSON: 'x' where the end was expected" when
// something follows it. The tree's views point into text.
Result<Value> Decode(std::string_view text);
// A tree decoded from a temporary string would point into freed bytes: keep the text in a variable first.
template <typename T>
  requires std::is_same_v<T, std::string>
Result<Value> Decode(T&& temporary) = delete;
// The text of the body of a JSON string (the bytes between its quotation marks): escapes decoded, invalid UTF-8 as
// U+FFFD; "invalid JSON: control character '\n' in string" and "invalid JSON: 'q' where an escape was expected" and
// the like for bytes that JSON does not allow there.
Result<std::string> Unquote(std::string_view body);
// The same value with all white space between tokens removed; member order, string contents with their escapes and
// number forms unchanged. Text that is not one valid JSON value is returned unchanged.
std::string Compact(std::string_view text);

// Appends the value as compact JSON: members in their order, strings escaped by AppendString, numbers as their Raw
// bytes when they have them (else by Number). Fails only for a hand-built number that JSON cannot hold.
Status AppendValue(std::string& out, const Value& v);

}  // namespace qel::qjson
