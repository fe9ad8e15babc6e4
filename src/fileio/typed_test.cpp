/*
 * Checks how values decoded from SQLite and Parquet become cells, and how dates become serial
 * numbers and back. Most tests run a table of inputs through one conversion and hand the resulting
 * cell, with its expected contents, to expectCell; small helpers assemble the Parquet values and
 * columns. Others compare two routes to the same answer: a sheet filled through the builder
 * against typed(), the in-place number reader against the general one, and decimal against a plain
 * division. The tests share no mutable state, so they can run alone or in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "fileio/typed_internal.h"
#include "sheet/workbook.h"

namespace qel::fileio {
namespace {

using value::FormatKind;

// The defaults let a case name just what matters to it: a number leaves str empty, and a cell
// without a format of its own expects Auto. Members are filled by position in the tables, so their
// order here is part of each case.
struct Want {
  value::Kind kind;
  double num = 0;
  std::string str;
  FormatKind fmt = FormatKind::Auto;
};

// Compares the kind first, then only the field that kind uses, so a text's number and a number's
// text go unchecked. The failure message carries the case name, as the tables run many cases from
// one line.
void expectCell(const fileCell& c, const Want& w, const std::string& what) {
  EXPECT_EQ(c.V.Kind, w.kind) << what;
  if (w.kind == value::KindNumber || w.kind == value::KindBool) {
    // The tolerance leaves room for rounding in fractions of a day: 1e-9 of a day is about 0.09
    // milliseconds, far below the one second that separates the midnight case from the one after
    // it.
    EXPECT_NEAR(c.V.Num, w.num, 1e-9) << what;
  }
  if (w.kind == value::KindText || w.kind == value::KindError) {
    EXPECT_EQ(c.V.Str, w.str) << what;
  }
  // Just the kind of the format is compared. Decimal places need their own check, as the decimal
  // cases further down have.
  EXPECT_EQ(c.F.Kind, w.fmt) << what;
}

TEST(TypedCells, SQLiteValues) {
  // The byte 0xFF can't occur in UTF-8, so this blob can't pass as text, and 2,048 bytes is long
  // enough to show the thousands separator in the size.
  std::string blob2k(2048, '\xff');
  civilTime midnight{2023, 3, 15, 0, 0, 0, 0};
  civilTime second{2023, 3, 15, 0, 0, 1, 0};
  struct Case {
    std::string name;
    sqliteValue in;
    Want want;
    // untyped is expected for texts and for blobs that read as UTF-8; sized is expected where the
    // blob is replaced by its byte count. No case expects both.
    bool untyped, sized;
  } cases[] = {
      {"null", {}, {value::KindEmpty}, false, false},
      {"integer", {sqliteValue::Integer, 42}, {value::KindNumber, 42}, false, false},
      {"boolean", {sqliteValue::Bool, 1}, {value::KindBool, 1}, false, false},
      {"real", {sqliteValue::Real, 0, 2.5}, {value::KindNumber, 2.5}, false, false},
      {"infinity", {sqliteValue::Real, 0, std::numeric_limits<double>::infinity()}, {value::KindError, 0, "#NUM!"},
       false, false},
      {"midnight is a date", {sqliteValue::Time, 0, 0, midnight}, {value::KindNumber, 45000, "", FormatKind::Date},
       false, false},
      {"a second later is a date and time",
       {sqliteValue::Time, 0, 0, second},
       {value::KindNumber, 45000 + 1.0 / 86400, "", FormatKind::DateTime},
       false,
       false},
      {"text", {sqliteValue::Text, 0, 0, {}, "hello"}, {value::KindText, 0, "hello"}, true, false},
      {"utf-8 blob", {sqliteValue::Blob, 0, 0, {}, "caf\xc3\xa9"}, {value::KindText, 0, "caf\xc3\xa9"}, true, false},
      {"binary blob", {sqliteValue::Blob, 0, 0, {}, blob2k}, {value::KindText, 0, "(2,048 bytes)"}, false, true},
      {"one byte", {sqliteValue::Blob, 0, 0, {}, "\x80"}, {value::KindText, 0, "(1 byte)"}, false, true},
  };
  for (const Case& c : cases) {
    auto [cell, sized] = sqliteCell(c.in);
    expectCell(cell, c.want, c.name);
    EXPECT_EQ(cell.untyped, c.untyped) << c.name;
    EXPECT_EQ(sized, c.sized) << c.name;
  }
}

TEST(TypedCells, ImportAndLinkedRoads) {
  builder b(Ctx::Background(), -1);
  // The second member of the pair, the sized flag, is dropped here, since none of these values is
  // a blob.
  fileCell inf = sqliteCell({sqliteValue::Real, 0, std::numeric_limits<double>::infinity()}).first;
  fileCell date = sqliteCell({sqliteValue::Text, 0, 0, {}, "2024-03-05"}).first;
  fileCell num = sqliteCell({sqliteValue::Text, 0, 0, {}, "12"}).first;
  // A carriage return and line feed together must become one space, not two: the expected text is
  // "a b".
  fileCell split = sqliteCell({sqliteValue::Text, 0, 0, {}, "a\r\nb"}).first;
  // put takes the import road into a sheet, while typed(), called on the same cells below, gives
  // the cell of a linked source. Both start from one fileCell, so a difference in result comes
  // from the road alone.
  inf.put(b, {0, 0});
  date.put(b, {1, 0});
  num.put(b, {2, 0});
  split.put(b, {3, 0});
  std::vector<std::string> notes;
  sheet::Sheet* s = b.finish(notes);

  // An import shows a non-finite number as text; a linked source as the error value.
  EXPECT_EQ(s->Value({0, 0}).Kind, value::KindText);
  EXPECT_EQ(s->Value({0, 0}).Str, "#NUM!");
  EXPECT_EQ(inf.typed().V, value::ErrNum);

  EXPECT_EQ(s->Value({1, 0}).Kind, value::KindNumber);
  EXPECT_EQ(s->DisplayFormat({1, 0}).Kind, FormatKind::Date);
  // The date came in as text, and both roads must read it as a date. Comparing their numbers with
  // each other checks that they agree without spelling out the serial.
  LiveCell ld = date.typed();
  EXPECT_EQ(ld.V.Num, s->Value({1, 0}).Num);
  EXPECT_EQ(ld.F.Kind, FormatKind::Date);

  // A text that reads as a plain number stays text on both roads.
  EXPECT_EQ(s->Value({2, 0}), (value::Value{value::KindText, 0, "12"}));
  EXPECT_EQ(num.typed().V, (value::Value{value::KindText, 0, "12"}));

  EXPECT_EQ(s->Value({3, 0}).Str, "a b");
  EXPECT_EQ(split.typed().V.Str, "a b");
}

TEST(TypedCells, SerialNumbers) {
  // Serial 0 is midnight on 30 December 1899, so noon of that day is 0.5. The Unix epoch lies
  // 25,569 days later.
  EXPECT_DOUBLE_EQ(serialOf({1899, 12, 30, 12, 0, 0, 0}), 0.5);
  EXPECT_EQ(timeOf(0.5), (civilTime{1899, 12, 30, 12, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(serialOf({1970, 1, 1}), 25569);
  EXPECT_EQ(timeOf(45000), (civilTime{2023, 3, 15}));
  // A negative serial still counts its time of day forward from midnight: -1.25 is two days back
  // plus 0.75 of a day, hence 18:00 on the 28th rather than 06:00.
  EXPECT_EQ(timeOf(-1.25), (civilTime{1899, 12, 28, 18, 0, 0, 0}));
  // Half a second rounds away from zero, into the next day when it must.
  EXPECT_EQ(timeOf(1 - 0.4 / 86400), (civilTime{1899, 12, 31}));
  // Far times stop at the bounds of 64-bit nanoseconds around the Unix epoch instead of wrapping, each at the
  // serial of its own bound.
  EXPECT_EQ(serialOf({3000, 1, 1}), serialOf({2262, 4, 11, 23, 47, 16, 854'775'807}));
  // Both years lie past the upper bound, so they collapse into one serial.
  EXPECT_EQ(serialOf({4000, 1, 1}), serialOf({3000, 1, 1}));
  // The upper bound ends in .854 of a second and rounds up to :17, while the lower one ends in
  // .145 and rounds down to :43.
  EXPECT_EQ(timeOf(serialOf({3000, 1, 1})), (civilTime{2262, 4, 11, 23, 47, 17, 0}));
  EXPECT_EQ(serialOf({1500, 1, 1}), serialOf({1677, 9, 21, 0, 12, 43, 145'224'192}));
  EXPECT_EQ(timeOf(serialOf({1000, 6, 1})), (civilTime{1677, 9, 21, 0, 12, 43, 0}));
  EXPECT_DOUBLE_EQ(serialOf({2200, 1, 1}), 109575) << "inside the bounds, as near them as anywhere";
}

// The number is stored as its 64-bit two's complement pattern whatever the type, so -7 as an Int32
// sets the upper half of Bits as well. A 32-bit reading has to take the low half.
parquet::Value intValue(std::int64_t v, parquet::Type t = parquet::Type::Int64) {
  parquet::Value x;
  x.Bits = std::uint64_t(v);
  x.Kind = t;
  return x;
}

// The view carries its own length, so a payload with zero bytes inside arrives whole when it comes
// from a std::string. A bare literal would end at its first zero.
parquet::Value bytesValue(std::string_view b, parquet::Type t = parquet::Type::ByteArray) {
  parquet::Value x;
  x.Bytes = b;
  x.Kind = t;
  return x;
}

// Leaves the interval and repeated flags alone; a test that needs one sets it on the returned
// column.
parquetColumn column(parquet::Type t, parquet::LogicalKind k = parquet::LogicalKind::None, std::int32_t scale = 0,
                     parquet::TimeUnit unit = parquet::TimeUnit::None) {
  parquetColumn c;
  c.kind = t;
  c.logical.Kind = k;
  c.logical.Scale = scale;
  c.logical.Unit = unit;
  return c;
}

TEST(TypedCells, ParquetValues) {
  using parquet::LogicalKind;
  using parquet::TimeUnit;
  using parquet::Type;
  // The explicit length 12 keeps the embedded zeros, at the first of which the literal would
  // otherwise end. The expected 32.5 counts the month as 30 days, adds 2, and takes 43,200,000 ms
  // as half a day.
  std::string interval("\x01\0\0\0\x02\0\0\0\x00\x2e\x93\x02", 12);  // 1 month, 2 days, 43,200,000 ms
  std::string int96(12, '\0');
  // The day number sits in the last four bytes, lowest first: 0x00253D8C is 2,440,588. The eight
  // bytes before it stay zero and give midnight.
  int96[8] = char(0x8c), int96[9] = char(0x3d), int96[10] = char(0x25);  // Julian day 2,440,588: 1970-01-01
  // Byte decimals are big-endian two's complement: 0xFF85 is 65,413, less 65,536 gives -123, and
  // the scale of 1 in its case makes that -12.3.
  std::string negDecimal("\xff\x85", 2);                                   // -123
  double nan = std::numeric_limits<double>::quiet_NaN();
  parquet::Value dbl;
  dbl.Kind = Type::Double;
  // Bits holds the raw pattern of a double, so the NaN is copied bytewise; a numeric conversion to
  // an integer would lose it.
  std::memcpy(&dbl.Bits, &nan, 8);
  parquetColumn intervalCol = column(Type::FixedLenByteArray);
  // An interval is marked by this flag and not by a logical kind, so its column has
  // LogicalKind::None.
  intervalCol.interval = true;
  struct Case {
    std::string name;
    parquet::Value v;
    parquetColumn col;
    Want want;
    bool typed = true;
  } cases[] = {
      {"date 0", intValue(0, Type::Int32), column(Type::Int32, LogicalKind::Date), {value::KindNumber, 25569, "", FormatKind::Date}},
      {"timestamp micros 0", intValue(0), column(Type::Int64, LogicalKind::Timestamp, 0, TimeUnit::Micros),
       {value::KindNumber, 25569, "", FormatKind::DateTime}},
      {"timestamp without unit is millis", intValue(86'400'000), column(Type::Int64, LogicalKind::Timestamp),
       {value::KindNumber, 25570, "", FormatKind::DateTime}},
      {"time", intValue(43'200'000, Type::Int32), column(Type::Int32, LogicalKind::Time, 0, TimeUnit::Millis),
       {value::KindNumber, 0.5, "", FormatKind::Time}},
      {"decimal", intValue(12345), column(Type::Int64, LogicalKind::Decimal, 2), {value::KindNumber, 123.45, "", FormatKind::Number}},
      {"negative byte decimal", bytesValue(negDecimal), column(Type::ByteArray, LogicalKind::Decimal, 1),
       {value::KindNumber, -12.3, "", FormatKind::Number}},
      {"empty byte decimal reads by its type", bytesValue(""), column(Type::ByteArray, LogicalKind::Decimal, 1),
       {value::KindEmpty}, false},
      {"interval", bytesValue(interval, Type::FixedLenByteArray), intervalCol, {value::KindNumber, 32.5, "", FormatKind::Duration}},
      {"short interval", bytesValue("abc", Type::FixedLenByteArray), intervalCol, {value::KindEmpty}, false},
      {"boolean", intValue(1, Type::Boolean), column(Type::Boolean), {value::KindBool, 1}},
      {"int32", intValue(-7, Type::Int32), column(Type::Int32), {value::KindNumber, -7}},
      {"int96 in UTC", bytesValue(int96, Type::Int96), column(Type::Int96), {value::KindNumber, 25569, "", FormatKind::DateTime}},
      {"NaN", dbl, column(Type::Double), {value::KindError, 0, "#NUM!"}},
      {"byte array has no typed reading", bytesValue("x"), column(Type::ByteArray, LogicalKind::String), {value::KindEmpty}, false},
  };
  for (const Case& c : cases) {
    auto [cell, typed] = parquetValue(c.v, c.col);
    EXPECT_EQ(typed, c.typed) << c.name;
    // Where no typed reading exists the cell's contents are not compared, so the Want of those
    // rows is a mere filler.
    if (typed) expectCell(cell, c.want, c.name);
  }
  // The number of decimals shown follows the scale up to 15: a scale of 20 gives 15, a scale of 2
  // stays 2.
  EXPECT_EQ(parquetValue(intValue(12345), column(Type::Int64, LogicalKind::Decimal, 20)).first.F.Decimals, 15);
  EXPECT_EQ(parquetValue(intValue(12345), column(Type::Int64, LogicalKind::Decimal, 2)).first.F.Decimals, 2);

  // parquetCell goes one step further than parquetValue: what has no typed reading, such as a byte
  // array or an interval of the wrong length, comes out as text.
  fileCell text = parquetCell(bytesValue("x"), column(Type::ByteArray));
  expectCell(text, {value::KindText, 0, "x"}, "text");
  EXPECT_TRUE(text.untyped);
  fileCell shortInterval = parquetCell(bytesValue("abc", Type::FixedLenByteArray), intervalCol);
  expectCell(shortInterval, {value::KindText, 0, "abc"}, "short interval as text");
}

TEST(TypedCells, ParquetLists) {
  parquetColumn col = column(parquet::Type::ByteArray);
  col.repeated = true;
  parquet::Value a = bytesValue("a"), b = bytesValue("b"), null;
  null.Null = true;
  // The null sits in the middle so that a skipped element shows: the result is "a, b", with no
  // empty place between two commas.
  std::vector<parquet::Value> three{a, null, b};
  auto [joined, isJoined] = parquetCells(three, col);
  expectCell(joined, {value::KindText, 0, "a, b"}, "joined");
  EXPECT_TRUE(isJoined);
  // A joined list is not flagged untyped, unlike the single text of the test before.
  EXPECT_FALSE(joined.untyped);

  // An empty list and a list of one both count as not joined; the single value keeps its number
  // kind instead of turning into text.
  auto [none, noneJoined] = parquetCells({}, col);
  EXPECT_EQ(none.V.Kind, value::KindEmpty);
  EXPECT_FALSE(noneJoined);

  parquetColumn ints = column(parquet::Type::Int64);
  std::vector<parquet::Value> one{intValue(5)};
  auto [single, singleJoined] = parquetCells(one, ints);
  expectCell(single, {value::KindNumber, 5}, "single");
  EXPECT_FALSE(singleJoined);
}

// The in-place road of a scan gives the very cell the general one gives, over a cell that held something else,
// and refuses the columns it does not read.
TEST(TypedCells, ParquetNumbersInPlace) {
  using parquet::LogicalKind;
  using parquet::Type;
  auto real = [](double d, Type t) {
    parquet::Value v;
    v.Kind = t;
    if (t == Type::Float) {
      // The value is narrowed first, so the bits are those of the nearest float. Widened back, 0.1
      // would show extra digits, which the short-digits case guards against.
      float f = static_cast<float>(d);
      std::uint32_t b = 0;
      std::memcpy(&b, &f, 4);
      // A float fills the low 32 bits of Bits and leaves the upper half zero.
      v.Bits = b;
    } else {
      std::memcpy(&v.Bits, &d, 8);
    }
    return v;
  };
  parquet::Value null = intValue(0);
  null.Null = true;
  parquetColumn u32 = column(Type::Int32, LogicalKind::Integer), u64 = column(Type::Int64, LogicalKind::Integer);
  // With the sign off, the bits of -1 stand for the largest value of their width, 4,294,967,295
  // for 32 bits. Reading them as signed would give -1 instead.
  u32.logical.Signed = u64.logical.Signed = false;
  double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    parquet::Value v;
    parquetColumn col;
  } cases[] = {
      {"int64", intValue(-42), column(Type::Int64)},
      {"int32", intValue(-7, Type::Int32), column(Type::Int32)},
      {"uint32", intValue(-1, Type::Int32), u32},
      {"uint64", intValue(-1), u64},
      {"double", real(2.5, Type::Double), column(Type::Double)},
      {"float keeps its short digits", real(0.1, Type::Float), column(Type::Float)},
      {"infinity", real(-inf, Type::Double), column(Type::Double)},
      {"NaN", real(std::nan(""), Type::Double), column(Type::Double)},
      {"false", intValue(0, Type::Boolean), column(Type::Boolean)},
      {"true", intValue(1, Type::Boolean), column(Type::Boolean)},
      {"null number", null, column(Type::Int64)},
      {"null boolean", null, column(Type::Boolean)},
  };
  for (const Case& c : cases) {
    // Each field starts with something that must not survive, so a field the reader forgets to
    // reset shows up as a difference from the general road.
    LiveCell out{{value::KindText, 3, "left over"}, {FormatKind::Custom, 2, "0.00"}};
    ASSERT_TRUE(parquetNumberInto(c.v, c.col, out)) << c.name;
    std::span<const parquet::Value> one(&c.v, 1);
    // The general road takes a list, so the value is passed as a span of one. Its result is the
    // expected cell, and the table holds no expected values.
    LiveCell want = parquetCells(one, c.col).first.typed();
    EXPECT_EQ(out.V.Kind, want.V.Kind) << c.name;
    EXPECT_EQ(out.V.Str, want.V.Str) << c.name;
    EXPECT_EQ(out.F, want.F) << c.name;
    // Num is compared for the kinds that use it, and exactly, since both roads should compute the
    // same double. For other kinds a differing Num is allowed.
    if (want.V.Kind == value::KindNumber || want.V.Kind == value::KindBool) {
      EXPECT_EQ(out.V.Num, want.V.Num) << c.name;
    }
  }

  parquetColumn repeated = column(Type::Int64), interval = column(Type::FixedLenByteArray);
  repeated.repeated = true;
  interval.interval = true;
  std::pair<std::string, parquetColumn> refused[] = {
      {"date", column(Type::Int32, LogicalKind::Date)},
      {"decimal", column(Type::Int64, LogicalKind::Decimal, 2)},
      {"timestamp", column(Type::Int64, LogicalKind::Timestamp)},
      {"int96", column(Type::Int96)},
      {"text", column(Type::ByteArray, LogicalKind::String)},
      {"interval", interval},
      {"list", repeated},
  };
  for (const auto& [name, col] : refused) {
    LiveCell out{{value::KindText, 0, "kept"}, {}};
    // The same integer goes to each column, so the cases differ by the column alone. A refusal
    // must also leave the text of the cell untouched, so that a caller can turn to the general
    // road.
    EXPECT_FALSE(parquetNumberInto(intValue(1), col, out)) << name;
    EXPECT_EQ(out.V.Str, "kept") << name;
  }
}

TEST(TypedCells, DecimalsDivideByTheExactPowerOfTen) {
  // Every scale, the small ones read from a table, gives what dividing by pow gives, bit for bit.
  for (std::int32_t scale : {-3, -1, 0, 1, 2, 7, 15, 21, 22, 23, 40, 308, 309}) {
    for (std::int64_t unscaled : {std::int64_t(0), std::int64_t(1), std::int64_t(-12345), std::int64_t(987654321123),
                                  std::numeric_limits<std::int64_t>::max()}) {
      parquet::Value v;
      v.Kind = parquet::Type::Int64;
      v.Bits = std::uint64_t(unscaled);
      // Past 308 the power of ten exceeds the range of a double, so the divisor is infinity and
      // the result a zero that keeps the sign of the number.
      const double want = scale > 308 ? double(unscaled) / std::numeric_limits<double>::infinity()
                                      : double(unscaled) / std::pow(10.0, double(scale));
      auto [got, ok] = decimal(v, scale);
      ASSERT_TRUE(ok);
      // Comparing bytes is stricter than ==, which holds 0.0 and -0.0 equal: -12345 at scale 309
      // has to give -0.0.
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << unscaled << " scale " << scale << ": " << got;
    }
  }
}

TEST(TypedCells, Timestamps) {
  // The remainder below a second is kept in nanoseconds: 1500 ms is one second and 500,000,000 ns.
  EXPECT_EQ(timestamp(1500, parquet::TimeUnit::Millis), (civilTime{1970, 1, 1, 0, 0, 1, 500'000'000}));
  // Times before the epoch round down to the second, so the fraction stays positive: -1 ns is the
  // last nanosecond of 1969.
  EXPECT_EQ(timestamp(-1, parquet::TimeUnit::Nanos), (civilTime{1969, 12, 31, 23, 59, 59, 999'999'999}));
  // A product beyond 64 bits is held at the bound rather than wrapping into the past.
  EXPECT_GT(timestamp(std::numeric_limits<std::int64_t>::max(), parquet::TimeUnit::Millis).Year, 2200);
}

}  // namespace
}  // namespace qel::fileio
