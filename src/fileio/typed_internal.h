#pragma once
// Typed values of databases and Parquet files as cells. SQLite and Parquet hand over integers, reals, texts, blobs,
// times and decimals rather than entry text; each becomes one fileCell, which either loads through the import
// builder (whole-file imports) or becomes a live cell (linked sources that read page by page). Both roads start
// from the same record, so a value looks the same imported or linked, except that a non-finite number is the text
// "#NUM!" in an import and the error value in a linked source, and a linked source judges a date text after
// flattening its line breaks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fileio/builder_internal.h"
#include "fileio/fileio.h"
#include "parquet/parquet.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::fileio {

// A calendar date and clock with its zone left out: serial numbers ignore the zone's offset.
struct civilTime {
  std::int64_t Year = 1899;
  int Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0;
  std::int64_t Nanos = 0;
  bool operator==(const civilTime&) const = default;
};

// One typed source value as a cell: the value (empty, number, text, boolean or the error "#NUM!"), its format,
// and whether it is text the source stored without a type of its own (so that a date text may become a date).
struct fileCell {
  value::Value V;
  value::Format F;
  bool untyped = false;

  // Loads the cell through the builder, with no style.
  void put(builder& b, formula::Addr a) const;
  // The live cell of a linked source.
  LiveCell typed() const&;
  LiveCell typed() &&;
};

// --- SQLite ----------------------------------------------------------------------------------------------------

// One value of a result row as the database hands it over, after the column's declared type has been applied
// (booleans and times are not storage classes of their own).
struct sqliteValue {
  enum Type { Null, Integer, Bool, Real, Time, Text, Blob } T = Null;
  std::int64_t I = 0;   // Integer; Bool 0 or 1
  double R = 0;         // Real
  civilTime Clock;      // Time
  std::string_view S;   // Text, Blob
  bool Written = false; // Time read from its text, whose date holds however far it lies (serialOf's bounds don't)
};

// The cell of a database value, and whether it is a blob shown as its size.
std::pair<fileCell, bool> sqliteCell(const sqliteValue& v);

// --- Parquet ---------------------------------------------------------------------------------------------------

struct parquetColumn {
  parquet::LogicalType logical;
  parquet::Type kind = parquet::Type::Int32;
  bool repeated = false;
  bool interval = false;
};

// One cell of a row from the column's values there (several for a list); joined when it joins a list's values.
std::pair<fileCell, bool> parquetCells(std::span<const parquet::Value> values, const parquetColumn& col);
// The live cell of one value of a column of one value per row, written over out, for the columns of plain
// numbers and booleans (the cell parquetCells would give, without making one per value); false, and out left
// alone, for every other column.
bool parquetNumberInto(const parquet::Value& v, const parquetColumn& col, LiveCell& out);
// Whether the column is one of those plain numbers and booleans.
bool parquetPlainNumbers(const parquetColumn& col);
// The kind and number of a value of such a column, as parquetNumberInto gives them (the error is "#NUM!").
value::Kind parquetNumber(const parquet::Value& v, const parquetColumn& col, double& x);
// A non-null value, typed when it has a typed reading, else its text.
fileCell parquetCell(const parquet::Value& v, const parquetColumn& col);
// Whether a DECIMAL value has more significant digits than a number keeps (15), so that its cell is rounded.
bool parquetRounded(const parquet::Value& v, const parquetColumn& col);
// The typed reading of a value; false when it has none.
std::pair<fileCell, bool> parquetValue(const parquet::Value& v, const parquetColumn& col);
// Byte arrays as their bytes; every other value in the reader's text form.
std::string parquetText(const parquet::Value& v);
// 1970-01-01 UTC plus v units (milliseconds when the unit is missing), the nanoseconds held within 64 bits.
civilTime timestamp(std::int64_t v, parquet::TimeUnit unit);
// The unscaled integer of a decimal divided by ten to the scale; false for an empty byte array and other kinds.
std::pair<double, bool> decimal(const parquet::Value& v, std::int32_t scale);
// The decimals of n FIXED_LEN_BYTE_ARRAY values of 1 to 16 bytes each, back to back, as decimal reads each.
void decimals(const char* p, std::size_t width, std::size_t n, std::int32_t scale, double* out);

// --- Reading texts in bulk --------------------------------------------------------------------------------------

// The cells that texts judged to (a text may read as a date), remembered by the stored bytes, so that a column of
// few distinct texts is judged once per text rather than once per row. The reading depends on the bytes alone.
class textReadings {
 public:
  struct reading {
    value::Kind kind = value::KindEmpty;
    double num = 0;
    std::string str;
  };
  // The reading of the bytes, judged by judge (bytes → LiveCell) when not remembered.
  template <class Judge>
  const reading& get(std::string_view bytes, Judge&& judge) {
    if (slots_.empty()) slots_.resize(kSlots);
    // Most texts of a column are a few bytes long: FNV-1a over them costs less than the library's hash.
    std::uint64_t h = 14695981039346656037ull;
    for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    slot& s = slots_[h % kSlots];
    if (!s.used || s.bytes != bytes) {
      LiveCell c = judge(bytes);
      s.bytes.assign(bytes);
      s.r = reading{c.V.Kind, c.V.Num, std::move(c.V.Str)};
      s.used = true;
    }
    return s.r;
  }

 private:
  struct slot {
    std::string bytes;
    reading r;
    bool used = false;
  };
  static constexpr std::size_t kSlots = 256;
  std::vector<slot> slots_;
};

// --- Shared by the importers -----------------------------------------------------------------------------------

// A text that reads as a date, a time or a date and time loads as typed input; any other as text.
void textOrDate(builder& b, formula::Addr a, std::string_view text);
// Days since 1899-12-30 of the date and clock, the time of day as the fraction; within about 292 years of that
// epoch (later and earlier times give the bounds' serials).
double serialOf(const civilTime& t);
// serialOf without the bounds, as Parquet instants are read: for a date written out as text.
double writtenSerial(const civilTime& t);
// The inverse: the day rounded down, the seconds of the rest rounded half away from zero; none for a serial that
// names no date (numfmt::SplitSerial).
std::optional<civilTime> timeOf(double serial);
// The date and clock of seconds (and nanoseconds) after 1970-01-01 00:00 UTC.
civilTime civilOfUnix(std::int64_t secs, std::int64_t nanos);

}  // namespace qel::fileio
