/*
 * Tests the Parquet import from three sides. The corpus test imports fixture files and compares
 * them cell by cell with a JSON description of the same data: infoOf boils a column down to its
 * kind, wantOf turns a JSON value into the expected cell, and the notes the import should give are
 * built up along the way. The list tests call parquetCells and decimal directly on hand-made
 * values. The remaining tests mostly build small files with the test writer, store them through
 * writeTmp and import them, to reach limits, far dates, damaged files and cancellation. One of
 * them changes the process's time zone and puts it back before it asserts anything.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/utf8.h"
#include "fileio/fileio.h"
#include "fileio/parquet_internal.h"
#include "parquet/testwriter.h"
#include "sheet/workbook.h"

namespace qel::fileio {
namespace {

namespace fs = std::filesystem;
namespace pw = parquet::testwriter;
using nlohmann::json;
using value::FormatKind;

// Holds the .parquet fixtures as well as their .expected.json descriptions; the corpus test also
// takes its list of names from here.
const std::string kData = QEL_PARQUET_TESTDATA;

// The process id in the directory name keeps test processes running at the same time from
// overwriting each other's files. Creating a directory that already exists is no error, so each
// call may do it again.
std::string tmpPath(std::string_view name) {
  auto dir = fs::temp_directory_path() / ("qel_fileio_parquet_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return (dir / name).string();
}

// A failed write is recorded by EXPECT_TRUE but doesn't end the test: the path comes back either
// way.
std::string writeTmp(std::string_view name, const std::string& bytes) {
  std::string p = tmpPath(name);
  EXPECT_TRUE(WriteFileAtomic(p, bytes));
  return p;
}

// ---- Every fixture, cell by cell ----

std::string unhex(const std::string& h) {
  std::string s;
  // Two hex digits make one byte, so "ff9c" gives the bytes 0xFF 0x9C; a leftover odd digit at the
  // end is ignored by the i + 1 bound.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

std::string flat(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); i++) {
    // A CR LF pair counts as one line break and becomes one space, where a lone CR, LF or tab
    // becomes a space each: "a\r\nb" gives "a b".
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      out += ' ';
      i++;
    } else {
      out += (s[i] == '\t' || s[i] == '\n' || s[i] == '\r') ? ' ' : s[i];
    }
  }
  return out;
}

// 128 bits because the unscaled integers of DECIMAL(38) columns don't fit 64. The bool neg doubles
// as the number of characters to skip: "-128" drops one character, reads 128 and negates it.
__int128 bigInt(const std::string& digits) {
  bool neg = digits[0] == '-';
  __int128 v = 0;
  for (char c : digits.substr(neg)) v = v * 10 + (c - '0');
  return neg ? -v : v;
}

// What a column of the generator's description is, from its logical or its converted type.
struct ColInfo {
  std::string physical, kind;  // kind: TIMESTAMP, TIME, DATE, DECIMAL, INTERVAL, UNSIGNED, UUID or ""
  double unitSeconds = 1e-3;
  int scale = 0;
};

// The first match wins. A column may be described by its logical type, its older converted type or
// both, so most kinds accept either name; INTERVAL and the unsigned integers are recognized by the
// converted type alone.
ColInfo infoOf(const json& c) {
  ColInfo i;
  i.physical = c["physical"];
  std::string logical = c["logical"].is_null() ? "" : c["logical"].get<std::string>();
  std::string conv = c["converted"].is_null() ? "" : c["converted"].get<std::string>();
  if (logical == "TIMESTAMP" || conv.starts_with("TIMESTAMP")) i.kind = "TIMESTAMP";
  else if (logical == "TIME" || conv.starts_with("TIME_")) i.kind = "TIME";
  else if (logical == "DATE" || conv == "DATE") i.kind = "DATE";
  else if (logical == "DECIMAL" || conv == "DECIMAL") i.kind = "DECIMAL";
  else if (conv == "INTERVAL") i.kind = "INTERVAL";
  else if (conv.starts_with("UINT")) i.kind = "UNSIGNED";
  else if (logical == "UUID") i.kind = "UUID";
  std::string unit = c["unit"].is_null() ? "" : c["unit"].get<std::string>();
  // A missing unit counts as milliseconds, like any name other than MICROS and NANOS.
  i.unitSeconds = unit == "MICROS" ? 1e-6 : unit == "NANOS" ? 1e-9 : 1e-3;
  if (!c["scale"].is_null()) i.scale = c["scale"];
  return i;
}

// The cell a workbook must hold for one value the generator wrote.
struct Want {
  // A Want left at its defaults is the empty cell. A tolerance of 0 asks for the exact number;
  // otherwise it is relative to the size of the expected number once that exceeds 1.
  value::Value v;
  FormatKind kind = FormatKind::Auto;
  std::int64_t decimals = 0;
  double tolerance = 0;
};

Want number(double x, FormatKind k = FormatKind::Auto, double tol = 0) { return {{value::KindNumber, x, {}}, k, 0, tol}; }
// Text as a cell holds it: line breaks and tabs flattened, invalid UTF-8 replaced, control characters dropped;
// nothing left is an empty cell.
Want text(std::string s) {
  // Flattening has to come first: tabs and line breaks are control characters themselves, and the
  // loop below would drop them instead of leaving a space.
  std::string f = flat(std::move(s)), out;
  for (std::size_t i = 0; i < f.size();) {
    utf8::Decoded d = utf8::Decode(f, i);
    if (!(d.rune < 0x20 || (d.rune >= 0x7F && d.rune <= 0x9F))) {
      // Bytes that don't decode are replaced by the encoded replacement character; everything else
      // is copied byte for byte from the source.
      if (d.rune == utf8::kReplacement) {
        utf8::Append(out, d.rune);
      } else {
        out.append(f, i, d.size);
      }
    }
    i += d.size;
  }
  if (out.empty()) return {};
  return {{value::KindText, 0, out}};
}

// The text a value shows when a list joins it.
std::string joinedText(const json& x) { return x.is_object() ? unhex(x["hex"]) : x.get<std::string>(); }

// An integer column's number: the generator writes the bits as a signed integer, unsigned columns read them as
// unsigned.
double integer(const std::string& s, const ColInfo& c) {
  __int128 v = bigInt(s);
  // A negative number is moved up by the width of the type: an unsigned INT32 column written as
  // "-1" becomes 2^32 - 1 = 4294967295.
  if (c.kind == "UNSIGNED" && v < 0) v += static_cast<__int128>(1) << (c.physical == "INT32" ? 32 : 64);
  return static_cast<double>(v);
}

// The order of the cases matters: arrays recurse into single values, objects with "unscaled" are
// taken before those with "hex", and only then is the value read as a string whose meaning depends
// on the column.
Want wantOf(const json& x, const ColInfo& c) {
  if (x.is_null()) return {};
  if (x.is_array()) {
    std::vector<const json*> vals;
    for (const json& e : x) {
      if (!e.is_null()) vals.push_back(&e);
    }
    // A list of one element is not joined: its cell keeps the type and format the element would
    // have alone, and a lone null gives an empty cell.
    if (x.size() == 1) return wantOf(x[0], c);
    if (vals.empty()) return {};
    std::string s;
    // Nulls were left out above, so ["a", null, "b"] is expected as "a, b" and a list of nulls as
    // an empty cell.
    for (const json* e : vals) s += (s.empty() ? "" : ", ") + joinedText(*e);
    return text(s);
  }
  if (x.is_object() && x.contains("unscaled")) {
    // The unscaled integer over a power of ten: "12345" at scale 2 is 123.45. The division may
    // differ from the importer's in the last bits, hence the tolerance.
    Want w = number(static_cast<double>(bigInt(x["unscaled"])) / std::pow(10.0, c.scale), FormatKind::Number, 1e-12);
    // The format shows 0 to 15 decimals, so a scale of 20 shows 15 and a negative scale shows
    // none.
    w.decimals = std::clamp(c.scale, 0, 15);
    return w;
  }
  if (x.is_object() && c.kind == "UUID") {
    std::string h = x["hex"];
    return text(h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20));
  }
  if (x.is_object()) {
    std::string b = unhex(x["hex"]);
    if (c.kind == "INTERVAL") {
      // Twelve bytes hold three 32-bit integers: months, days and milliseconds. A month counts as
      // 30 days, so 1 month, 2 days and 43,200,000 ms make 32.5 days.
      std::uint32_t p[3];
      std::memcpy(p, b.data(), 12);
      return number(30.0 * p[0] + p[1] + p[2] / 86'400'000.0, FormatKind::Duration, 1e-12);
    }
    return text(b);
  }
  std::string s = x;
  // Cells count days, and 25569 is the day number of 1970-01-01: 129,600,000 ms after the epoch
  // are 1.5 days and give 25570.5.
  if (c.kind == "TIMESTAMP") return number(25569 + static_cast<double>(bigInt(s)) * c.unitSeconds / 86400, FormatKind::DateTime, 1e-9);
  // A time of day is a fraction of a day: 43,200,000 ms give 0.5.
  if (c.kind == "TIME") return number(static_cast<double>(bigInt(s)) * c.unitSeconds / 86400, FormatKind::Time, 1e-12);
  if (c.kind == "DATE") return number(25569 + std::stod(s), FormatKind::Date);
  if (c.kind == "DECIMAL") {
    Want w = number(std::stod(s) / std::pow(10.0, c.scale), FormatKind::Number, 1e-12);
    w.decimals = std::clamp(c.scale, 0, 15);
    return w;
  }
  if (c.physical == "BOOLEAN") return {{value::KindBool, s == "true" ? 1.0 : 0.0, {}}};
  if (c.physical == "INT32" || c.physical == "INT64") return number(integer(s, c));
  if (c.physical == "FLOAT" || c.physical == "DOUBLE") {
    // These values have no number in a cell; the workbook is expected to hold the text #NUM! in
    // their place.
    if (s == "NaN" || s == "+Inf" || s == "-Inf") return text("#NUM!");
    // A FLOAT reads as the decimal it shows, not as its binary value widened.
    return number(std::strtod(s.c_str(), nullptr));
  }
  if (s.empty()) return {};
  return text(s);
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, ImportsWhatTheWriterWrote) {
  std::string name = GetParam();
  // Fixtures whose names differ only after the first dash share one description: "x-y" reads
  // x.expected.json. Without a dash, find gives npos and substr keeps the whole name.
  auto text = ReadFile(kData + "/" + name.substr(0, name.find('-')) + ".expected.json");
  ASSERT_TRUE(text);
  json e = json::parse(*text);
  Progress prog;
  Options o;
  o.Progress = &prog;
  auto res = Import(Ctx::Background(), kData + "/" + name + ".parquet", o);
  ASSERT_TRUE(res) << res.error().Message();
  const sheet::Sheet& s = *res->Sheet;
  EXPECT_EQ(res->Kind, KindParquet);
  // The header is counted as a row, hence the one on top; for the same reason data row r is looked
  // up in sheet row r + 1 below.
  EXPECT_EQ(res->Rows, e["rows"].get<std::int64_t>() + 1);
  EXPECT_EQ(prog.Get().first, res->Rows);
  EXPECT_EQ(s.Name(), name);

  std::vector<ColInfo> cols;
  bool lists = false;
  for (std::size_t c = 0; c < e["columns"].size(); c++) {
    const json& col = e["columns"][c];
    std::string path;
    for (const auto& p : col["path"]) path += (path.empty() ? "" : ".") + p.get<std::string>();
    EXPECT_EQ(s.Value({std::int64_t(c), 0}), (value::Value{value::KindText, 0, path}));
    EXPECT_TRUE(s.CellStyle({std::int64_t(c), 0}).Bold);
    cols.push_back(infoOf(col));
  }
  const json& data = e["data"];
  // DECIMALs of more than 15 significant digits are rounded in their cells, and the import says so.
  std::int64_t rounded = 0;
  std::string firstRounded;
  for (std::size_t r = 0; r < data.size(); r++) {
    for (std::size_t c = 0; c < cols.size(); c++) {
      const json& x = data[r][c];
      if (cols[c].kind == "DECIMAL" && (x.is_string() || (x.is_object() && x.contains("unscaled")))) {
        std::string d = x.is_string() ? x.get<std::string>() : x["unscaled"].get<std::string>();
        std::erase(d, '-');
        // Significant digits run from the first nonzero digit to the last: "00123400" has four.
        // Zeros at either end don't count because a number keeps them without loss.
        std::size_t first = d.find_first_not_of('0'), last = d.find_last_not_of('0');
        // The increment comes last in the condition, so it counts just the values that pass the
        // digit test, and the first of them, going row by row and left to right, names the cell in
        // the note.
        if (first != std::string::npos && last - first + 1 > 15 && rounded++ == 0)
          firstRounded = formula::Addr{std::int64_t(c), std::int64_t(r + 1)}.String();
      }
      if (x.is_array()) {
        std::size_t n = 0;
        for (const json& v : x) n += !v.is_null();
        // Joining is noted for a list of several elements with at least one that isn't null;
        // [null, null] leaves an empty cell and no note.
        lists |= x.size() > 1 && n > 0;
      }
      Want w = wantOf(x, cols[c]);
      formula::Addr a{std::int64_t(c), std::int64_t(r + 1)};
      value::Value got = s.Value(a);
      SCOPED_TRACE(::testing::Message() << "row " << r << " column " << c << " " << x.dump());
      // A wrong kind ends the test here, since the number or text comparisons below would then say
      // nothing useful.
      ASSERT_EQ(got.Kind, w.v.Kind) << got.String();
      if (w.v.Kind == value::KindNumber) {
        if (w.tolerance > 0) {
          EXPECT_NEAR(got.Num, w.v.Num, w.tolerance * std::max(1.0, std::fabs(w.v.Num)));
        } else {
          EXPECT_EQ(got.Num, w.v.Num);
        }
        value::Format f = s.CellFormat(a);
        // A number beyond the plain range is entered in exponent form, which reads as scientific.
        if (!(w.kind == FormatKind::Auto && f.Kind == FormatKind::Scientific)) {
          EXPECT_EQ(f.Kind, w.kind);
        }
        if (w.kind == FormatKind::Number) {
          EXPECT_EQ(f.Decimals, w.decimals);
        }
      } else {
        EXPECT_EQ(got, w.v) << ::testing::PrintToString(got.Str) << " " << ::testing::PrintToString(w.v.Str);
      }
    }
  }
  // The notes are compared as a whole list, so their order counts (joined lists before rounded
  // decimals) and an unexpected extra note fails the test too.
  std::vector<std::string> notes;
  if (lists) notes.push_back("repeated values joined with commas");
  if (rounded > 0)
    notes.push_back(fmt::format("{} rounded to the 15 digits a number keeps, e.g. {}",
                                rounded == 1 ? "1 decimal" : fmt::format("{} decimals", rounded), firstRounded));
  EXPECT_EQ(res->Notes, notes);
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(pw::fixtureNames(kData)), [](const auto& info) {
  // GoogleTest allows only letters, digits and underscores in the names of parameterized tests, so
  // the dashes of the file names have to go.
  std::string n = info.param;
  std::replace(n.begin(), n.end(), '-', '_');
  return n;
});

// ---- Lists ----

// Joined values show as their own cells would: decimals with their point, UUIDs in hexadecimal.
TEST(ParquetLists, JoinedTextsOfTypedValues) {
  using parquet::Type;
  auto val = [](Type t, std::uint64_t bits, std::string_view bytes = {}) {
    parquet::Value v;
    v.Kind = t;
    v.Bits = bits;
    // Bytes is a view, so whatever it points at must outlive the value: the literals and the uuid
    // string below do.
    v.Bytes = bytes;
    return v;
  };
  auto col = [](Type t, parquet::LogicalKind k, int scale = 0) {
    parquetColumn c;
    c.kind = t;
    c.logical.Kind = k;
    c.logical.Scale = scale;
    return c;
  };
  using parquet::LogicalKind;
  std::string uuid("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01\x23\x45\x67\x89\xab\xcd\xef", 16);
  // The numbers behind the texts: -5 at scale 2 is -0.05, 7 at scale -2 is 700, and the bytes FF
  // 9C are -100, which at scale 3 shows all its decimals as -0.100.
  struct Case {
    std::vector<parquet::Value> vals;
    parquetColumn col;
    std::string want;
  } cases[] = {
      {{val(Type::Int32, 12345), val(Type::Int32, std::uint64_t(-5))}, col(Type::Int32, LogicalKind::Decimal, 2),
       "123.45, -0.05"},
      {{val(Type::Int64, 7), val(Type::Int64, 0)}, col(Type::Int64, LogicalKind::Decimal, -2), "700, 0"},
      {{val(Type::ByteArray, 0, "\xff\x9c"), val(Type::ByteArray, 0, "\x01")}, col(Type::ByteArray, LogicalKind::Decimal, 3),
       "-0.100, 0.001"},
      {{val(Type::FixedLenByteArray, 0, uuid), val(Type::FixedLenByteArray, 0, uuid)},
       col(Type::FixedLenByteArray, LogicalKind::Uuid), "12345678-9abc-def0-0123-456789abcdef, 12345678-9abc-def0-0123-456789abcdef"},
  };
  for (const Case& c : cases) {
    auto [cell, joined] = parquetCells(c.vals, c.col);
    EXPECT_TRUE(joined);
    EXPECT_EQ(cell.V, (value::Value{value::KindText, 0, c.want}));
  }
}

// Byte-array DECIMALs are big-endian two's complement of any length: the number is the unscaled integer rounded
// once, over the scale.
TEST(ParquetLists, ByteArrayDecimalsAsNumbers) {
  // Takes ints because a list of chars would reject values such as 0xff as narrowing.
  auto bytes = [](std::initializer_list<int> bs) {
    std::string s;
    for (int b : bs) s += static_cast<char>(b);
    return s;
  };
  std::string big(16, '\0');
  big[0] = '\x01';  // 2^120
  // The leading zero byte leaves the value alone but makes it longer than 128 bits, so a reading
  // through a 128-bit integer alone wouldn't do.
  std::string wide = bytes({0}) + big;  // 17 bytes, the same value
  // FF 9C is -100 and gives -0.1 at scale 3; ten FF bytes are -1, whatever the length; 2^53 + 1
  // lies halfway between two doubles and goes to the even one, 2^53. The comparison below is
  // exact, so rounding twice would show.
  struct Case {
    std::string b;
    int scale;
    double want;
  } cases[] = {
      {bytes({0xff, 0x9c}), 3, -0.1},
      {bytes({0x80}), 0, -128},
      {bytes({0x7f, 0xff}), 2, 327.67},
      {bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), 2, -0.01},
      {bytes({0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}), 0, 9007199254740992.0},  // 2^53 + 1, rounded
      {big, 0, std::ldexp(1.0, 120)},
      {wide, 0, std::ldexp(1.0, 120)},
  };
  for (const Case& c : cases) {
    parquet::Value v;
    v.Kind = parquet::Type::FixedLenByteArray;
    v.Bytes = c.b;
    auto [x, ok] = decimal(v, c.scale);
    EXPECT_TRUE(ok);
    EXPECT_EQ(x, c.want) << c.b.size() << " bytes, scale " << c.scale;
  }
}

// ---- The walk over a file ----

pw::Page nulls(std::int64_t n) { return {n, pw::defRun(n, 0), ""}; }

// Metadata of 3,000,000 rows: reading stops once the grid is full (the second group's page is garbage, so reading
// it would fail) and the row count comes from the metadata.
TEST(ParquetImport, StopsAtTheLastRowOfTheGrid) {
  pw::Writer w({{.name = "x", .type = parquet::Type::Int32, .optional = true}});
  // The grid has 1,048,576 rows and the header takes one, so even this first group holds one row
  // too many. Of 3,000,001 rows in all, 1,951,425 are left out.
  w.group(1'048'576, {{nulls(1'048'576)}});
  std::size_t at = w.pages().size();
  w.group(1'951'424, {{nulls(1'951'424)}});
  // Overwrites the pages from where the second group starts. It has to happen before finish, so
  // that the metadata added there stays readable.
  std::fill(w.pages().begin() + std::ptrdiff_t(at), w.pages().end(), '\xff');
  std::string path = writeTmp("big.parquet", w.finish(3'000'000));
  auto res = Import(Ctx::Background(), path, {});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Rows, 3'000'001);
  EXPECT_EQ(res->Notes, std::vector<std::string>{"only the first 1,048,576 rows fit; 1,951,425 rows left out"});
}

// No writer of the fixtures makes INT96 times any more; older Hive and Spark files still hold them. They are
// read in UTC whatever the local zone.
TEST(ParquetImport, Int96TimesAreUTC) {
  // An INT96 time is eight bytes of nanoseconds within the day followed by four bytes of Julian
  // day number.
  auto int96 = [](std::int64_t nanos, std::uint32_t julian) {
    std::string b(12, '\0');
    std::memcpy(b.data(), &nanos, 8);
    std::memcpy(b.data() + 8, &julian, 4);
    return b;
  };
  pw::Writer w({{.name = "t", .type = parquet::Type::Int96}});
  std::string values = int96(12 * 3'600'000'000'000, 2'440'589) + int96(0, 2'451'545);  // 1970-01-02 12:00, 2000-01-01
  w.group(2, {{{2, "", values}}});
  std::string path = writeTmp("int96.parquet", w.finish());
  const char* tz = std::getenv("TZ");
  // Copied before setenv, which may change or free the text getenv pointed at; the pointer itself
  // is only tested for null afterwards.
  std::string saved = tz ? tz : "";
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  auto res = Import(Ctx::Background(), path, {});
  // The zone is restored before the first assertion, because a failing ASSERT returns at once and
  // would leave later tests in New York time.
  tz ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Sheet->Value({0, 1}).Num, 25570.5);
  EXPECT_EQ(res->Sheet->Value({0, 2}).Num, 36526);
  EXPECT_EQ(res->Sheet->CellFormat({0, 2}).Kind, FormatKind::DateTime);
}

// 9999-12-31, the usual open end of a validity range, lies beyond 64-bit nanoseconds; it keeps its date.
TEST(ParquetImport, FarTimestampsKeepTheirDates) {
  pw::Writer w({{.name = "until", .type = parquet::Type::Int64, .converted = parquet::ConvertedType::TIMESTAMP_MICROS}});
  // 2,932,896 days after the epoch is cell day 25569 + 2,932,896 = 2,958,465. The same instant in
  // nanoseconds is about 2.5e20, past the 9.2e18 that 64 bits hold.
  std::vector<std::int64_t> us{2'932'896LL * 86'400'000'000LL, -719'162LL * 86'400'000'000LL};  // 9999-12-31, 0001-01-01
  w.group(2, {{{2, "", pw::plain(us)}}});
  auto res = Import(Ctx::Background(), writeTmp("far.parquet", w.finish()), {});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Sheet->Value({0, 1}).Num, 2'958'465);
  EXPECT_EQ(res->Sheet->Value({0, 2}).Num, -693'593);
}

// Values whose cells can't be what the file holds are noted with their count and first cell: DECIMAL(38)s past the
// 15 digits a number keeps, and dates past 9999 (a database's infinite date) or an INT96 day beyond any calendar.
TEST(ParquetImport, RoundedDecimalsAndFarDatesAreNoted) {
  auto be16 = [](__int128 v) {
    std::string b(16, '\0');
    // Fills from the last byte to the first, so the most significant byte ends up in front; the
    // shift keeps the sign, so a negative value fills the upper bytes with FF.
    for (int i = 15; i >= 0; --i, v >>= 8) b[std::size_t(i)] = char(v & 0xff);
    return b;
  };
  const __int128 big = __int128(1234567890123456789LL) * 100000000000000000LL;  // 35 digits
  pw::Writer w({{.name = "amount",
                 .type = parquet::Type::FixedLenByteArray,
                 .typeLength = 16,
                 .converted = parquet::ConvertedType::DECIMAL,
                 .scale = 2,
                 .precision = 38},
                {.name = "until", .type = parquet::Type::Int64, .converted = parquet::ConvertedType::TIMESTAMP_MICROS}});
  // The epoch, a time far past year 9999, and 9999-12-31, the last day that still shows. Only the
  // middle one is noted, and being data row 2 it sits in B3.
  std::vector<std::int64_t> us{0, std::numeric_limits<std::int64_t>::max(), 2'932'896LL * 86'400'000'000LL};
  w.group(3, {{{3, "", be16(12345) + be16(big) + be16(-big)}}, {{3, "", pw::plain(us)}}});
  auto res = Import(Ctx::Background(), writeTmp("odd.parquet", w.finish()), {});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Sheet->Value({0, 1}).Num, 123.45);
  EXPECT_EQ(res->Notes, (std::vector<std::string>{"2 decimals rounded to the 15 digits a number keeps, e.g. A3",
                                                  "1 date outside the years 1 to 9999 that a cell shows, e.g. B3"}));
}

TEST(ParquetImport, CellBudgetStopsReading) {
  Options o;
  o.MaxCells = 4 * 10 + 4;  // the header and ten rows of four columns
  auto res = Import(Ctx::Background(), kData + "/duck_groups.parquet", o);
  ASSERT_TRUE(res) << res.error().Message();
  // The row count still comes from the whole file, 2300 rows and the header, though reading
  // stopped after sheet row 10.
  EXPECT_EQ(res->Rows, 2301);
  ASSERT_EQ(res->Notes.size(), 1u);
  EXPECT_TRUE(res->Notes[0].starts_with("only the first 11 rows fit in max-cells (44 cells)")) << res->Notes[0];
  EXPECT_EQ(res->Sheet->Value({0, 10}).Num, 9);
  EXPECT_EQ(res->Sheet->Value({0, 11}).Kind, value::KindEmpty);
}

TEST(ParquetImport, Errors) {
  std::string good = *ReadFile(kData + "/duck_groups.parquet");
  std::string cut = good;
  // Parquet's footer is found from the end of the file, so it still reads; the page offsets it
  // holds no longer match the bytes that moved up.
  cut.erase(5000, 3000);  // pages damaged, footer intact
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {tmpPath("missing.parquet"), "open "},
      {writeTmp("text.parquet", "just some text, not a file of columns"), "not a Parquet file (no PAR1 mark)"},
      {writeTmp("short.parquet", good.substr(0, good.size() - 10)), "not a Parquet file"},
      {writeTmp("cut.parquet", cut), ""},
  };
  for (const Case& c : cases) {
    auto res = Import(Ctx::Background(), c.path, {});
    ASSERT_FALSE(res) << c.path;
    EXPECT_TRUE(res.error().Message().starts_with(c.message)) << res.error().Message();
  }
  // The stop is requested before the import starts, so the outcome doesn't depend on timing.
  std::stop_source stop;
  stop.request_stop();
  auto res = Import(Ctx{stop.get_token()}, kData + "/duck_groups.parquet", {});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "canceled");
}

}  // namespace
}  // namespace qel::fileio
