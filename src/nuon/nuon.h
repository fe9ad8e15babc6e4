#pragma once
// NUON, the data notation of the Nushell shell: JSON widened with bare words, comments, typed literals (sizes,
// durations, datetimes, binary data) and a compact table form. This package is qel's one reader and writer of it;
// it reads JSON too, and writes JSON.
//
//   Value        the value model every user shares: eleven kinds, deep equality, canonical text
//   Append       canonical NUON text of a value; TableWriter streams one table row by row
//   Parse        NUON or JSON text to one value; a bad input is a SyntaxError with its line and column
//   Reader       NUON or JSON text from a stream one row at a time (tables, arrays of objects, JSON lines)
//   AppendJSON   compact JSON text of a value
//
// Values are plain data; nothing here changes a value after building it. The parser bounds nesting at 256 levels,
// so no input can exhaust the stack. Everything is safe on any thread; a Reader or TableWriter belongs to one
// caller at a time.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qel::nuon {

namespace detail {
class scanner;
}

// --- Values ----------------------------------------------------------------------------------------------------

// The kind of a Value. Any other number is possible in a Kind; it names itself "unknown".
enum Kind : std::uint8_t {
  KindNothing = 0,   // the null value
  KindBool = 1,      // Bool
  KindInt = 2,       // Int, a signed 64-bit integer
  KindFloat = 3,     // Float, NaN and the infinities included
  KindString = 4,    // Str, UTF-8 text
  KindFilesize = 5,  // Int, a number of bytes (may be negative)
  KindDuration = 6,  // Int, a number of nanoseconds (may be negative)
  KindDatetime = 7,  // Time, an instant with its zone offset
  KindBinary = 8,    // Bytes
  KindList = 9,      // List
  KindRecord = 10,   // Fields
};

// "nothing", "bool", "int", "float", "string", "filesize", "duration", "datetime", "binary", "list", "record";
// "unknown" for any other number.
std::string_view String(Kind k);

// An instant and the zone it is told in. Normalised: 0 <= Nanos < 1,000,000,000.
struct Time {
  std::int64_t Unix = 0;    // seconds since 1970-01-01T00:00:00Z
  std::int32_t Nanos = 0;   // nanoseconds past Unix
  std::int32_t Offset = 0;  // the zone: seconds east of UTC
};

// The calendar date and clock time of an instant as read in some zone (proleptic Gregorian calendar).
struct Civil {
  std::int64_t Year = 1970;
  int Month = 1;  // 1 to 12
  int Day = 1;    // 1 to 31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Nanos = 0;
};

// The date and time of t in its own zone.
Civil CivilOf(const Time& t);
// The instant whose date and time in the zone of `offset` seconds east of UTC are c. Fields out of their range
// carry into the next larger one (month 13 is January of the next year, day 0 the last day of the month before,
// a negative hour goes back into the day before), as long as the result stays within the 64-bit seconds.
Time TimeOf(const Civil& c, std::int32_t offset);

struct Field;

// One NUON value. Only the payload field of its kind is meaningful; the others stay zero. Value{} is nothing.
struct Value {
  ::qel::nuon::Kind Kind = KindNothing;
  bool Bool = false;
  std::int64_t Int = 0;
  double Float = 0;
  std::string Str;
  ::qel::nuon::Time Time;
  std::vector<std::uint8_t> Bytes;
  std::vector<Value> List;
  std::vector<Field> Fields;

  // The canonical NUON text (Append to an empty buffer).
  std::string String() const;
};

// One key and value of a record. A record keeps its fields in order; keys may repeat.
struct Field {
  std::string Key;
  ::qel::nuon::Value Value;
};

Value IntValue(std::int64_t n);
Value StringValue(std::string s);
Value RecordValue(std::vector<Field> fields);

// Deep equality. Values of different kinds never equal (int 1 is not float 1.0). Floats are equal when numerically
// equal (0.0 equals -0.0) or both NaN. Datetimes need the same instant and the same offset (10:00+01:00 differs
// from 09:00+00:00). Lists compare place by place; records field by field, keys byte for byte, order mattering.
// Two values of the same unknown kind number are equal.
bool Equal(const Value& a, const Value& b);
inline bool operator==(const Value& a, const Value& b) { return Equal(a, b); }
inline bool operator==(const Field& a, const Field& b) { return a.Key == b.Key && Equal(a.Value, b.Value); }

// --- Canonical NUON text ---------------------------------------------------------------------------------------

// Appends the canonical NUON text of v to buf and returns buf. Never fails. The forms:
//   null, true, false; ints in decimal; floats as the shortest digits that read back, in positional notation with
//   ".0" added when there is no point (3.0, 0.0000001, 1 and 21 zeros then .0), NaN, inf, -inf; filesizes as 1536b;
//   durations as 1500000000ns; datetimes as 2024-03-05T14:07:09.250+01:00 in their own zone (a fraction of 3, 6
//   or 9 digits only when there are nanoseconds; UTC as +00:00); binary as 0x[0AFF]; lists as [1, 2]; records as
//   {a: 1, "b c": 2}; a non-empty list of records that all have the first record's keys, in the same order, as the
//   table [[a, b]; [1, 2], [3, 4]].
// A string is written bare when it starts with a letter or '_', goes on with letters, digits, '_', '-' and '.', and
// would not read back as anything but a string (null, true, inf, nan, ... are quoted in every letter case); else
// it is quoted with \" \\ \n \r \t and \u{1b} for the other controls and DEL. Invalid UTF-8 bytes are written as
// U+FFFD, one per byte.
std::string& Append(std::string& buf, const Value& v);

// Streams one NUON table: the header and the first row on the first line, each later row on a line of its own
// after the comma that ends the line before, the closing bracket after the last row; "[]\n" when no row was
// written. Each row is handed to the stream in one write (the stream's own buffer does the batching); the row
// text is built in one buffer reused from row to row, so memory stays bounded by the longest row.
class TableWriter {
 public:
  TableWriter(std::ostream& out, std::vector<std::string> columns);

  // Writes one row, its values in column order (their number is not checked against the columns). Returns the
  // stream's write error; after one every later call returns it again.
  Status Write(std::span<const Value> row);
  // Ends the table and flushes the stream. Returns the first error.
  Status Close();

 private:
  std::ostream* w_;
  std::vector<std::string> columns_;
  std::int64_t rows_ = 0;
  std::string buf_;
  std::optional<::qel::Error> err_;

  Status put();
};

TableWriter NewTableWriter(std::ostream& out, std::vector<std::string> columns);

// The code of the error a TableWriter gives when its stream fails.
inline constexpr std::string_view ErrWrite = "nuon.write";

// --- JSON text -------------------------------------------------------------------------------------------------

// Appends v as compact JSON (no blanks anywhere) and returns buf. Never fails. Filesizes and durations are bare
// integers (bytes, nanoseconds); NaN and the infinities are null; datetimes are strings holding their NUON text;
// binary is an array of byte numbers ([10,255]); a list of records is an array of objects, never the table form.
// Strings escape \" \\ \n \r \t and the other controls as \u001b; everything else, '/' and DEL included, is
// written as it is, each run of invalid UTF-8 as one U+FFFD.
std::string& AppendJSON(std::string& buf, const Value& v);
// Appends fields as one JSON object, keys in order, repeated keys as often as they occur.
std::string& AppendJSONRecord(std::string& buf, std::span<const Field> fields);

// --- Parsing ---------------------------------------------------------------------------------------------------

// The failure of reading NUON or JSON text. Line and Col count from 1 (Col in characters) and place the fault at the
// next unread character when it was found.
struct SyntaxError {
  std::int64_t Line = 0;
  std::int64_t Col = 0;
  std::string Msg;

  // "line %d, column %d: %s"
  std::string Error() const;
  bool operator==(const SyntaxError&) const = default;
};

// The code of every syntax error; the SyntaxError itself rides as the error's detail (AsSyntaxError).
inline constexpr std::string_view ErrSyntax = "nuon.syntax";
::qel::Error ToError(const SyntaxError& e);
// The SyntaxError that err is or wraps, or null.
const SyntaxError* AsSyntaxError(const ::qel::Error& err);

// Reads NUON text, or JSON text, as one value. The grammar is lenient: commas are optional and may repeat, keys
// need no quotes, and comments (#), single-quoted, backtick-quoted and raw strings (r#'...'#) are allowed. Bare
// words are typed by their form: null, true, false, ints (also 0x1F, 0o17, 0b1010, 1_000), floats (1e3, .5, NaN,
// inf), sizes (10KB, 2KiB), durations (1.5hr, 3µs), datetimes (2024-01-15, 2024-01-15T10:30:00.5+02:00); any
// other word is a string. Fails with a SyntaxError: "no value", "unexpected ',' after the value",
// "nested more than 256 deep", "unterminated list", ...
Result<Value> Parse(std::string_view text);

// Reads NUON or JSON text one row at a time without holding the whole value. A row is a record's fields; any other
// value gives the single field "value". The text may hold any run of top-level values: a table gives one row per
// table row and sets Header; a list gives one row per element (the usual JSON array of objects); records one after
// another (JSON lines) give one row each. The top-level list does not count toward the nesting limit.
class Reader {
 public:
  // Reads through a 64 KiB buffer from the stream, which the caller owns and keeps open. Bytes are taken from it
  // as they become available, so a stream that blocks for more input (a pipe, a growing file) gives each row as
  // soon as its end arrives.
  explicit Reader(std::istream& in);
  // Reads bytes the caller keeps alive while the reader is used.
  explicit Reader(std::string_view text);
  explicit Reader(const char* text) : Reader(std::string_view(text)) {}
  Reader(std::string&&) = delete;  // the reader would outlive the bytes
  ~Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;

  // The next row. At the end of the input between top-level values the error has the code ErrEOF (IsEOF); a syntax
  // error is a SyntaxError; a failure of the stream passes through. After an error the reader is not read further.
  Result<std::vector<Field>> Next();
  // The column names of the table whose header was read last; empty until a table is met.
  const std::vector<std::string>& Header() const { return header_; }
  // True while nothing outside JSON has been met; asked after the last row, whether the whole input was JSON.
  bool JSON() const;

 private:
  std::unique_ptr<detail::scanner> s_;
  std::uint8_t state_ = 0;  // 0 between top-level values, 1 in a top-level list, 2 in a top-level table's rows
  std::vector<std::string> header_;

  Result<bool> step(std::vector<Field>& row);
  Result<bool> open(std::vector<Field>& row);
};

Reader NewReader(std::istream& in);

// The code of the end-of-input error of Reader::Next.
inline constexpr std::string_view ErrEOF = "nuon.eof";
inline bool IsEOF(const ::qel::Error& err) { return Is(err, ErrEOF); }

}  // namespace qel::nuon
