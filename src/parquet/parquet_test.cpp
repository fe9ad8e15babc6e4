/*
 * Tests the Parquet reader three ways: against fixture files whose contents are written down in
 * JSON, against small files built in memory, and against damaged bytes. The corpus tests run for
 * each fixture and compare schema, rows and single columns with the expected data; the expectation
 * decides in which form a Value is turned into JSON before the two are compared. Most damage tests
 * go through readAll, which opens a byte string, reads its rows and seeks in its columns, and
 * stops at the first error. Values only view the reader's memory, so tests that keep them past the
 * next read copy the bytes first.
 */
#include "parquet/parquet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <lz4.h>
#include <zstd.h>
#include <lz4frame.h>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/file.h"
#include "parquet/codec_internal.h"
#include "parquet/testwriter.h"

namespace qel::parquet {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The fixture folder; the build must define QEL_TESTDATA as a string.
const std::string kData = QEL_TESTDATA;

std::string hexOf(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  // The bytes are taken unsigned so that the shift gives an index from 0 to 15: 0xb2 picks d[11]
  // and d[2], "b2". A signed char would give a negative index.
  for (unsigned char c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// The unscaled integer of a big-endian two's complement decimal.
std::string unscaledOf(std::string_view b) {
  // Starting from -1 extends the sign of a negative number: ff 85 goes -1, then -1 * 256 + 255 =
  // -1, then -1 * 256 + 133 = -123. Starting from 0 would give 65413. No bytes at all give 0. The
  // value must fit in 128 bits, so at most 16 bytes may come in.
  __int128 v = (!b.empty() && (static_cast<unsigned char>(b[0]) & 0x80)) ? -1 : 0;
  for (unsigned char c : b) v = v * 256 + c;
  bool neg = v < 0;
  unsigned __int128 u = neg ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
  std::string s;
  // Digits come out lowest first, so each goes in front. The loop body runs once even for zero,
  // which gives "0" and not an empty string.
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u);
  return neg ? "-" + s : s;
}

// A value as the generator writes it down.
json cellOf(const Value& v, const json& expected) {
  // A null becomes JSON null whatever was expected, so a null in place of a value shows up as a
  // mismatch.
  if (v.Null) return nullptr;
  // The expected cell picks only the form, never the value: an object with "hex" asks for raw
  // bytes, one with "unscaled" for a decimal's integer, and anything else for the reader's own
  // text. Plain cells must therefore be strings in the JSON, numbers included.
  if (expected.is_object() && expected.contains("hex")) return json{{"hex", hexOf(v.Bytes)}};
  if (expected.is_object() && expected.contains("unscaled")) return json{{"unscaled", unscaledOf(v.Bytes)}};
  return Text(v);
}

json cellsOf(const std::vector<Value>& vals, const json& expected) {
  // Outside lists a row must hold exactly one value for the column, a null counting as one. None
  // or several give a marker string, so that the comparison fails instead of the index.
  if (!expected.is_array()) return vals.size() == 1 ? cellOf(vals[0], expected) : json("<several values>");
  json a = json::array();
  for (std::size_t i = 0; i < vals.size(); i++) {
    // Values beyond the expected ones are still turned into text. The array then has the wrong
    // length, and the failure message shows the extras.
    a.push_back(cellOf(vals[i], i < expected.size() ? expected[i] : json()));
  }
  return a;
}

json expectedOf(const std::string& name) {
  // Variants of one data set share one expectation: duck_types-v2_zstd reads
  // duck_types.expected.json. A name without a dash is used whole, since substr takes npos as "to
  // the end".
  std::string set = name.substr(0, name.find('-'));
  auto text = ReadFile(kData + "/" + set + ".expected.json");
  EXPECT_TRUE(text) << text.error().Message();
  return json::parse(*text);
}

// The parameter is a fixture's file name without its extension.
class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, SchemaAndRowGroups) {
  json e = expectedOf(GetParam());
  auto f = File::OpenPath(kData + "/" + GetParam() + ".parquet");
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(f->NumRows(), e["rows"].get<std::int64_t>());
  std::vector<std::int64_t> groups;
  for (const auto& g : f->RowGroups()) groups.push_back(g.NumRows);
  // Row groups depend on how a file was written, so they are listed under the file's name, while
  // rows and columns are shared by the whole set.
  EXPECT_EQ(groups, e["files"][GetParam()]["groups"].get<std::vector<std::int64_t>>());
  // hyparquet-writer writes page indexes for chunks of several pages, so seeks in its files take the index;
  // DuckDB's take the page headers.
  if (GetParam().starts_with("hy-")) {
    int indexed = 0;
    for (const auto& g : f->RowGroups()) {
      for (const auto& c : g.Columns) indexed += c.OffsetIndexOffset.has_value();
    }
    EXPECT_GT(indexed, 4);
  }
  ASSERT_EQ(f->Columns().size(), e["columns"].size());
  for (std::size_t i = 0; i < f->Columns().size(); i++) {
    const Column& c = f->Columns()[i];
    const json& x = e["columns"][i];
    SCOPED_TRACE(c.Name());
    EXPECT_EQ(c.Path, x["path"].get<std::vector<std::string>>());
    EXPECT_EQ(TypeName(c.Physical), x["physical"].get<std::string>());
    // A missing converted type is checked too, as "". The logical type, unit and scale below are
    // compared only when the expectation gives them.
    EXPECT_EQ(c.Converted ? std::string(ConvertedTypeName(*c.Converted)) : "",
              x["converted"].is_null() ? "" : x["converted"].get<std::string>());
    if (!x["logical"].is_null()) {
      EXPECT_EQ(LogicalKindName(c.Logical.Kind), x["logical"].get<std::string>());
    }
    if (!x["unit"].is_null()) {
      // Indexed by the unit's enum number, so the order here must follow the enum; entry 0 stands
      // for no unit.
      static const char* units[] = {"", "MILLIS", "MICROS", "NANOS"};
      EXPECT_EQ(units[static_cast<int>(c.Logical.Unit)], x["unit"].get<std::string>());
    }
    if (!x["scale"].is_null()) {
      EXPECT_EQ(c.Logical.Scale, x["scale"].get<int>());
    }
    EXPECT_EQ(c.MaxRep, x["maxRep"].get<int>());
    // Compares addresses: Find must return the very element of Columns(), not an equal copy.
    EXPECT_EQ(f->Find(c.Path), &c);
  }
}

TEST_P(Corpus, RowsMatchTheWriter) {
  json e = expectedOf(GetParam());
  auto f = File::OpenPath(kData + "/" + GetParam() + ".parquet");
  ASSERT_TRUE(f) << f.error().Message();
  const json& data = e["data"];
  std::vector<Row> buf(7);  // a batch size that does not divide pages or groups
  std::size_t row = 0;
  for (int g = 0; g < static_cast<int>(f->RowGroups().size()); g++) {
    auto rr = f->ReadRows(g);
    ASSERT_TRUE(rr) << rr.error().Message();
    while (true) {
      auto n = rr->Read(buf);
      ASSERT_TRUE(n) << n.error().Message();
      if (*n == 0) break;
      for (std::size_t i = 0; i < *n; i++, row++) {
        // Guards data[row] below: a reader that gives too many rows fails here. Too few are caught
        // by the count after the loop.
        ASSERT_LT(row, data.size());
        const Row& r = buf[i];
        // Split the row into the runs of each column.
        std::size_t at = 0;
        for (std::size_t c = 0; c < f->Columns().size(); c++) {
          // The values of a row must come in column order, as this takes the run at the front that
          // belongs to column c and leaves the rest for later columns.
          std::vector<Value> vals;
          while (at < r.size() && r[at].ColumnIndex == static_cast<int>(c)) vals.push_back(r[at++]);
          ASSERT_EQ(cellsOf(vals, data[row][c]), data[row][c])
              << "row " << row << " column " << f->Columns()[c].Name();
        }
        // Anything left over belongs to no column or came out of order.
        EXPECT_EQ(at, r.size());
      }
    }
  }
  EXPECT_EQ(row, data.size());
}

// Each column read alone, then read again from seeks to scattered rows.
TEST_P(Corpus, ColumnsReadAndSeek) {
  json e = expectedOf(GetParam());
  auto f = File::OpenPath(kData + "/" + GetParam() + ".parquet");
  ASSERT_TRUE(f) << f.error().Message();
  const json& data = e["data"];
  std::vector<Value> buf(100);
  for (std::size_t c = 0; c < f->Columns().size(); c++) {
    SCOPED_TRACE(f->Columns()[c].Name());
    // The index in data of the group's first row, since rows are counted from 0 within each group
    // but run on through the expected data.
    std::int64_t first = 0;
    for (int g = 0; g < static_cast<int>(f->RowGroups().size()); g++) {
      std::int64_t rows = f->RowGroups()[g].NumRows;
      auto cr = f->ReadColumn(g, static_cast<int>(c));
      ASSERT_TRUE(cr) << cr.error().Message();
      // Whole chunk: every row's values, in order.
      std::vector<std::vector<Value>> byRow;
      std::vector<std::string> keep;  // values are only valid until the next read
      keep.reserve(1 << 16);
      // Rows of values, each with the index of its bytes in keep. An index stays right when keep
      // grows, while a view into a short string would dangle once that string moves.
      std::vector<std::vector<std::pair<Value, std::size_t>>> held;
      while (true) {
        auto n = cr->Read(buf);
        ASSERT_TRUE(n) << n.error().Message();
        if (*n == 0) break;
        for (std::size_t i = 0; i < *n; i++) {
          // Repetition level 0 starts a new row. As held outlives the batch, a row cut by the end
          // of buf goes on in the next read.
          if (buf[i].RepLevel == 0) held.emplace_back();
          ASSERT_FALSE(held.empty());
          keep.emplace_back(buf[i].Bytes);
          held.back().emplace_back(buf[i], keep.size() - 1);
        }
      }
      // Must hold before held[r] is indexed up to rows.
      ASSERT_EQ(static_cast<std::int64_t>(held.size()), rows);
      for (std::int64_t r = 0; r < rows; r++) {
        std::vector<Value> vals;
        for (auto& [v, k] : held[r]) {
          Value x = v;
          // The view copied from buf is stale by now, so it is pointed at the kept bytes.
          x.Bytes = keep[k];
          vals.push_back(x);
        }
        const json& want = data[first + r][c];
        ASSERT_EQ(cellsOf(vals, want), want) << "row " << first + r;
      }
      // Seeks, backwards and forwards, each followed by reading that one row.
      for (std::int64_t target : {rows - 1, rows / 2, std::int64_t{0}, rows / 3 + 1, rows - 2}) {
        // A group of 100 rows is sought at 99, 50, 0, 34 and 98. In a group of one row the last
        // two targets are 1 and -1 and are skipped.
        if (target < 0 || target >= rows) continue;
        auto st = cr->Seek(target);
        ASSERT_TRUE(st) << st.error().Message();
        std::vector<Value> vals;
        std::vector<std::string> bytes;
        bool done = false;
        while (!done) {
          // One value at a time, as the end of a row only shows when the next row's first value
          // arrives.
          Value one[1];
          auto n = cr->Read(one);
          ASSERT_TRUE(n) << n.error().Message();
          if (*n == 0) break;
          // This value belongs to the next row and is dropped. The last row of a group ends by the
          // empty read above instead.
          if (!vals.empty() && one[0].RepLevel == 0) break;
          bytes.emplace_back(one[0].Bytes);
          vals.push_back(one[0]);
        }
        // Set only after the loop, when bytes no longer grows and its strings stay in place.
        for (std::size_t i = 0; i < vals.size(); i++) vals[i].Bytes = bytes[i];
        const json& want = data[first + target][c];
        ASSERT_EQ(cellsOf(vals, want), want) << "seek to row " << first + target;
      }
      first += rows;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(testwriter::fixtureNames(kData)),
                         [](const auto& info) {
                           std::string n = info.param;
                           // Test names may hold only letters, digits and underscores, so
                           // hy-snappy runs as hy_snappy.
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// ---- Levels ----

// Old writers packed levels as BIT_PACKED: exactly one entry per value, most significant bit first, no length.
TEST(Levels, BitPackedDefinitionLevels) {
  testwriter::Writer w({{.name = "x", .type = Type::Int32, .optional = true}});
  // Nulls take no space among the values: ten levels, six of them 1, go with six numbers.
  std::vector<std::int32_t> present{1, 2, 3, 4, 5, 6};
  // 1 0 1 1 0 0 1 0 | 1 1
  w.group(10, {{{10, std::string("\xb2\xc0", 2), testwriter::plain(present), 4}}});
  std::string bytes = w.finish();
  // Taken before the bytes are moved into the source.
  auto size = static_cast<std::int64_t>(bytes.size());
  auto f = File::Open(MemorySource(std::move(bytes)), size);
  ASSERT_TRUE(f) << f.error().Message();
  std::vector<Row> rows(16);
  auto rr = f->ReadRows(0);
  ASSERT_TRUE(rr);
  auto n = rr->Read(rows);
  ASSERT_TRUE(n) << n.error().Message();
  ASSERT_EQ(*n, 10u);
  std::vector<std::string> got;
  for (std::size_t i = 0; i < *n; i++) got.push_back(Text(rows[i].at(0)));
  EXPECT_EQ(got, (std::vector<std::string>{"1", "<null>", "2", "3", "<null>", "<null>", "4", "<null>", "5", "6"}));
}

// ---- Damage ----

std::string fileBytes(const std::string& name) {
  auto b = ReadFile(kData + "/" + name);
  EXPECT_TRUE(b) << b.error().Message();
  // A file that cannot be read fails the test but gives an empty string, over which the callers'
  // loops do nothing.
  return b ? *b : std::string();
}

// Reads everything a file holds; the outcome is an error or success, never a crash.
Status readAll(std::string bytes) {
  auto size = static_cast<std::int64_t>(bytes.size());
  auto f = File::Open(MemorySource(std::move(bytes)), size);
  if (!f) return std::unexpected(f.error());
  std::vector<Row> rows(64);
  for (int g = 0; g < static_cast<int>(f->RowGroups().size()); g++) {
    auto rr = f->ReadRows(g);
    if (!rr) return std::unexpected(rr.error());
    while (true) {
      auto n = rr->Read(rows);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
    }
    for (int c = 0; c < static_cast<int>(f->Columns().size()); c++) {
      auto cr = f->ReadColumn(g, c);
      if (!cr) return std::unexpected(cr.error());
      // The last row makes the seek go as far as it can. An empty group has no row to seek to.
      if (f->RowGroups()[g].NumRows > 0) QEL_TRY(cr->Seek(f->RowGroups()[g].NumRows - 1));
    }
  }
  return Ok();
}

TEST(Damage, OpenErrors) {
  // Strings with zero bytes need their length given, or they would end at the first zero. The
  // footer length is little-endian: ff ff 00 00 is 65535, more than the 16 bytes of the file.
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"", "not a Parquet file: only 0 bytes"},
      {"PAR1PAR1", "not a Parquet file: only 8 bytes"},
      {std::string("PAR1\0\0\0\0\0\0\0\0PAR1", 16), "damaged Parquet file: bad file metadata"},
      {std::string("PAR1....\xff\xff\0\0PAR1", 16), "damaged Parquet file: footer of 65535 bytes in a file of 16"},
      {std::string("PAR1........PARE", 16), "encrypted Parquet files are not supported"},
      {"hello, this is plain text", "not a Parquet file (no PAR1 mark)"},
  };
  for (const auto& c : cases) {
    auto f = File::Open(MemorySource(c.bytes), static_cast<std::int64_t>(c.bytes.size()));
    ASSERT_FALSE(f) << c.message;
    // Only the start is compared, so a message may go on with more detail.
    EXPECT_EQ(f.error().Message().substr(0, c.message.size()), c.message);
  }
  auto missing = File::OpenPath(kData + "/no-such-file.parquet");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("no-such-file.parquet"), std::string::npos);
}

// Every cut of a file's tail (the footer) and a sweep of cuts through its pages give errors, not crashes.
TEST(Damage, TruncatedFiles) {
  for (const char* name : {"duck_nested.parquet", "hy-snappy.parquet", "duck_types-v2_zstd.parquet"}) {
    std::string b = fileBytes(name);
    // Steps of 97 while more than 600 bytes are cut off, then of 1. A file of 1000 bytes is cut to
    // 0, 97, 194, 291, 388 and 485 bytes, then to every length up to 999; the whole file is never
    // tried.
    for (std::size_t cut = 0; cut < b.size(); cut += (b.size() - cut > 600 ? 97 : 1)) {
      EXPECT_FALSE(readAll(b.substr(0, cut))) << name << " cut at " << cut;
    }
  }
}

// Page damage: a single flipped byte inside the data pages must give an error or some values, never a crash.
TEST(Damage, FlippedBytes) {
  for (const char* name : {"duck_nested.parquet", "hy-uncompressed.parquet", "duck_types-v1_uncompressed.parquet"}) {
    std::string b = fileBytes(name);
    // Leaves out the leading mark and the last eight bytes, the footer length and closing mark, so
    // the file still looks like Parquet. The footer's metadata lies within the range and is hit as
    // well.
    for (std::size_t at = 4; at + 8 < b.size(); at += 13) {
      // A fresh copy for each position, so that damage does not add up.
      std::string d = b;
      d[at] = static_cast<char>(d[at] ^ 0x5a);
      (void)readAll(d);
    }
  }
}

// Inputs the fuzzer found; each must end in an error or success, without a crash.
TEST(Damage, FuzzCrashers) {
  fs::path dir = fs::path(kData) / "crashers";
  // Checked first because directory_iterator throws when the folder does not exist.
  if (!fs::exists(dir)) GTEST_SKIP() << "no crashers kept";
  for (const auto& e : fs::directory_iterator(dir)) {
    auto b = ReadFile(e.path().string());
    ASSERT_TRUE(b);
    (void)readAll(*b);
  }
}

TEST(Damage, SeekOutsideTheGroup) {
  auto f = File::OpenPath(kData + "/duck_groups.parquet");
  ASSERT_TRUE(f);
  auto cr = f->ReadColumn(1, 0);
  ASSERT_TRUE(cr);
  EXPECT_FALSE(cr->Seek(-1));
  // Rows count from 0, so the row count itself is the first one outside. The file has two groups,
  // which makes group 2 the first missing one.
  EXPECT_FALSE(cr->Seek(f->RowGroups()[1].NumRows));
  EXPECT_FALSE(f->ReadColumn(2, 0));
  EXPECT_FALSE(f->ReadColumn(0, 99));
  EXPECT_FALSE(f->ReadRows(-1));
}

// A reused buffer must not leak one column's bytes into another column's numbers.
TEST(Columns, ReusedBufferHoldsOnlyThisColumn) {
  auto f = File::OpenPath(kData + "/duck_groups.parquet");
  ASSERT_TRUE(f);
  std::vector<Value> buf(64);
  auto text = f->ReadColumn(0, 3);
  ASSERT_TRUE(text);
  ASSERT_TRUE(text->Read(buf));
  auto ints = f->ReadColumn(0, 1);
  ASSERT_TRUE(ints);
  auto n = ints->Read(buf);
  ASSERT_TRUE(n);
  ASSERT_GT(*n, 0u);
  // The first read left views of text in buf. A reader that set only the number would leave them
  // there.
  for (std::size_t i = 0; i < *n; i++) EXPECT_TRUE(buf[i].Bytes.empty());
}

// ---- Values ----

TEST(Text, Forms) {
  auto real = [](double d) {
    Value v;
    v.Kind = Type::Double;
    v.Bits = std::bit_cast<std::uint64_t>(d);
    return v;
  };
  auto flt = [](float x) {
    Value v;
    v.Kind = Type::Float;
    // A float's pattern fills the low 32 bits and leaves the upper half zero.
    v.Bits = std::bit_cast<std::uint32_t>(x);
    return v;
  };
  auto int96 = [](std::string_view hex) {
    // Value only views its bytes, so they need a place that outlasts the call. Four slots are used
    // in turn: a fifth call would overwrite the bytes of the first, so more than four such cases
    // need more slots.
    static std::string keep[4];
    static int k = 0;
    std::string& b = keep[k++ % 4];
    b.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) b += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    Value v;
    v.Kind = Type::Int96;
    v.Bytes = b;
    return v;
  };
  Value t;
  t.Kind = Type::Boolean;
  t.Bits = 1;
  Value i32;
  i32.Kind = Type::Int32;
  // Negative numbers are sign-extended to all 64 bits, not just the low 32.
  i32.Bits = static_cast<std::uint64_t>(std::int64_t{-5});
  Value null;
  // Kind is left unset on purpose of the check: Null alone must decide the text.
  null.Null = true;
  Value bytes;
  bytes.Kind = Type::ByteArray;
  bytes.Bytes = std::string_view("a\0b", 3);
  // Floats print the fewest digits that read back as the same float, hence "0.1" for 0.1f and not
  // the digits of its double. Int96 bytes are little-endian and signed: a lone 01 in front is 1,
  // and a lone 80 at the end is -2^95.
  struct Case {
    Value v;
    std::string text;
  } cases[] = {
      {t, "true"},
      {i32, "-5"},
      {null, "<null>"},
      {real(1e6), "1e+06"},
      {real(123456.5), "123456.5"},
      {real(2.5e-7), "2.5e-07"},
      {real(0.0001), "0.0001"},
      {real(-0.0), "-0"},
      {real(1e21), "1e+21"},
      {real(0.1), "0.1"},
      {real(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {real(-std::numeric_limits<double>::infinity()), "-Inf"},
      {flt(0.1f), "0.1"},
      {flt(3.4e38f), "3.4e+38"},
      {int96("010000000000000000000000"), "1"},
      {int96("ffffffffffffffffffffffff"), "-1"},
      {int96("000000000000000000000080"), "-39614081257132168796771975168"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.v), c.text);
  EXPECT_EQ(Text(bytes), std::string("a\0b", 3));
}

// ---- Codecs the fixtures cannot carry ----

// A page is decompressed whole, so the size its header claims must be one its values can take: a page of a
// thousand numbers may not claim a gigabyte, however small its stored bytes; a page of texts, whose values have no
// width, may not claim more than 250 times its stored bytes once it claims more than 16 MiB.
TEST(Codec, PageSizesBoundedByTheirValues) {
  auto zstd = [](const std::string& raw) {
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    // The bound is only the room zstd may need; the string is then cut to what was written.
    out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3));
    return out;
  };
  std::vector<std::int64_t> nums(1000);
  for (std::size_t i = 0; i < nums.size(); i++) nums[i] = std::int64_t(i) * 7;
  const std::string numBytes = testwriter::plain(nums);
  // Each text takes 4 + 1000 bytes, so the page is 1004000 bytes when decompressed.
  const std::string texts = testwriter::plainBytes(std::vector<std::string>(1000, std::string(1000, 'z')));
  struct Case {
    std::string name;
    Type type;
    std::string raw;
    // -1 puts the true size into the page header.
    std::int64_t declared;
    std::string err;  // empty: every value read
  } cases[] = {
      {"numbers, true size", Type::Int64, numBytes, -1, ""},
      {"numbers claiming a gigabyte", Type::Int64, numBytes, std::int64_t{1} << 30, "page claims 1073741824 bytes"},
      {"numbers claiming past their width", Type::Int64, numBytes, 1000 * 33 + (64 << 10) + 1, "page claims"},
      {"texts squeezed 1000 times, under 16 MiB", Type::ByteArray, texts, -1, ""},
      {"texts claiming a gigabyte", Type::ByteArray, texts, std::int64_t{1} << 30, "page claims 1073741824 bytes"},
  };
  for (const Case& c : cases) {
    testwriter::Writer w({{.name = "x", .type = c.type}});
    w.codec = static_cast<int>(Codec::Zstd);
    // The leaf is required, so the page has no definition levels.
    testwriter::Page p{1000, "", c.raw};
    p.stored = zstd(c.raw);
    p.declared = c.declared;
    w.group(1000, {{p}});
    std::string bytes = w.finish();
    Status st = readAll(bytes);
    if (c.err.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().Message();
    } else {
      ASSERT_FALSE(st) << c.name;
      // The text shows that the claimed size was refused, and not that decompression failed later.
      EXPECT_NE(st.error().Message().find(c.err), std::string::npos) << c.name << ": " << st.error().Message();
    }
  }
}

TEST(Codec, Lz4FramingsAndDamage) {
  std::string raw;
  for (int i = 0; i < 5000; i++) raw += static_cast<char>('a' + (i * 7 % 13));
  std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))), '\0');
  block.resize(static_cast<std::size_t>(
      LZ4_compress_default(raw.data(), block.data(), static_cast<int>(raw.size()), static_cast<int>(block.size()))));
  std::string frame(LZ4F_compressFrameBound(raw.size(), nullptr), '\0');
  frame.resize(LZ4F_compressFrame(frame.data(), frame.size(), raw.data(), raw.size(), nullptr));
  std::string out(raw.size(), '\0');
  for (const std::string& src : {block, frame}) {
    // Cleared so that the second round cannot pass on bytes left by the first.
    std::fill(out.begin(), out.end(), '\0');
    auto st = detail::Decompress(Codec::Lz4, src, out);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(out, raw);
  }
  ASSERT_TRUE(detail::Decompress(Codec::Lz4Raw, block, out));
  EXPECT_EQ(out, raw);
  // A wrong size, damaged input and an unsupported codec are errors.
  std::string small(10, '\0');
  // Ten bytes of room for 5000 must be refused, not filled in part.
  EXPECT_FALSE(detail::Decompress(Codec::Lz4Raw, block, small));
  EXPECT_FALSE(detail::Decompress(Codec::Zstd, block, out));
  EXPECT_FALSE(detail::Decompress(Codec::Snappy, block, out));
  EXPECT_FALSE(detail::Decompress(Codec::Gzip, block, out));
  EXPECT_FALSE(detail::Decompress(Codec::Brotli, block, out));
  EXPECT_FALSE(detail::Decompress(Codec::Lzo, block, out));
}

}  // namespace
}  // namespace qel::parquet
