// The delimited reader on all cores against the one-thread reading: cell for cell the same workbook, the same
// rows and notes, whatever the pieces the input is cut into.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fileio/csv_internal.h"
#include "fileio/fileio.h"
#include "fileio/sheetdiff_test.h"
#include "sheet/workbook.h"
#include "value/entry.h"

namespace qel::fileio {
namespace {

qel::Result<Delimited> readWith(std::string_view text, std::size_t chunkBytes, std::int64_t budget = -1) {
  StringReader r(text);
  return readDelimitedAs(Ctx::Background(), r, KindCSV, budget, nullptr, [](std::int64_t) {}, chunkBytes);
}

void expectSame(std::string_view name, std::string_view text, std::vector<std::size_t> chunks,
                std::int64_t budget = -1) {
  auto want = readWith(text, kOneThread, budget);
  ASSERT_TRUE(want) << name << ": " << want.error().Message();
  for (std::size_t chunk : chunks) {
    auto got = readWith(text, chunk, budget);
    ASSERT_TRUE(got) << name << " in pieces of " << chunk << ": " << got.error().Message();
    EXPECT_EQ(got->rows, want->rows) << name << " in pieces of " << chunk;
    EXPECT_EQ(got->notes, want->notes) << name << " in pieces of " << chunk;
    EXPECT_EQ(got->delim, want->delim) << name << " in pieces of " << chunk;
    EXPECT_EQ(differs(*want->sheet, *got->sheet), "") << name << " in pieces of " << chunk;
  }
}

TEST(CSVChunks, SameWorkbookAsOneThread) {
  struct Case {
    std::string name, text;
    std::int64_t budget = -1;
  } cases[] = {
      {"plain", "id,name,price\n1,apple,1.50\n2,pear,-0.25\n3,fig,1e3\n"},
      {"crlf and blank lines", "a,b\r\n\r\n\n1,2\r\n3,4"},
      {"no final line feed", "x,y\n5,6"},
      {"quoted delimiters and breaks", "\"a,b\",\"line\nbreak\",c\n\"x\"\"y\",\"\",z\n"},
      {"quoted crlf", "\"one\r\ntwo\",3\r\n4,5\r\n"},
      {"quote inside an unquoted field", "a\"b,\"c\nd\",e\nf,g\n"},
      {"literal quote in a quoted field", "\"ab\"cd,\"ef\"\ngh,\"i\"\"\"\n"},
      {"quote then carriage return", "\"a\"\rb\",c\nd,e\n"},
      {"unclosed quote", "a,b\n\"open,1\n2,3\n"},
      {"NUL bytes", std::string("a,b\nc\0d,e\n\0,\"q\0\"\n", 17)},
      {"trailing delimiters and ragged rows", "a,,\n,,b\n,\n1\n1,2,3,4,5\n"},
      {"entries that are not plain",
       "=1+2,'quoted,+5,-x,-5,TRUE,false,2024-01-05,5%,$3,1/2/2023,12:30,007,1.5e3,0.1000\n"
       "\t tabbed,caf\xC3\xA9,\"multi\nline\",  spaced  ,#N/A,1234567890123456789\n"},
      {"repeated texts", "dup,dup,dup\ndup,other,dup\n"},
      {"budget ends inside", "1,2,3\n4,5,6\n7,8,9\n10,11,12\n", 7},
      {"budget ends on a row's end", "1,2\n3,4\n5,6\n", 4},
      {"semicolons", "a;b;c\n1;2;3\n4;5;6\n"},
      {"empty", ""},
      {"lone carriage returns", "a,b\r1,\"two\rlines\"\r\r3,4\r\n5,6"},
      {"long fields over many pieces",
       "a,\"" + std::string(3000, 'q') + "\"\"\r\n\"\"\r" + std::string(3000, ',') + "\nx\"\r\n\"\r\n" +
           std::string(5000, 'u') + ",b\r\n\"" + std::string(4000, 'z') + "\"\r\n"},
  };
  // Pieces of one byte cut the input at every record end.
  for (const Case& c : cases) expectSame(c.name, c.text, {1, 3, 17, 4096, 0}, c.budget);
}

// 100,000 rows of mixed fields, a share of them quoted, with line breaks, dates and texts that repeat.
TEST(CSVChunks, GeneratedFileSameAsOneThread) {
  std::mt19937 rng(11);
  std::string text = "n,word,price,when,flag,note\n";
  for (int r = 0; r < 100000; r++) {
    text += std::to_string(rng() % 100000);
    text += ",w" + std::to_string(rng() % 500);
    text += ',' + std::to_string(int(rng() % 20000) - 10000) + '.' + std::to_string(rng() % 100);
    text += ",2024-" + std::to_string(1 + rng() % 12) + '-' + std::to_string(1 + rng() % 28);
    text += rng() % 2 ? ",TRUE" : ",no";
    switch (rng() % 6) {
      case 0: text += ",\"quoted, with \"\"marks\"\"\""; break;
      case 1: text += ",\"two\nlines\""; break;
      case 2: text += ",=SUM(A1)"; break;
      case 3: break;
      default: text += ",plain"; break;
    }
    text += r % 7 == 0 ? "\r\n" : "\n";
  }
  expectSame("generated", text, {1000, 65536, 0});
}

// The columns databases export (ids, ISO dates, short codes and words, quantities, prices, ratios, cities, signed
// integers, weights), with fields that only look like them among them: read on all cores, where each column's
// kind is read without the general entry reader, every cell is what the one-thread reading enters.
TEST(CSVChunks, MixedColumnsSameAsEntry) {
  const std::vector<std::string> odd = {
      "007",        "1e5",         " 12",        "12 ",          "2017-02-30", "2017-02-29", "2016-02-29", "2017-3-9",
      "2017-13-01", "0000-01-01",  "1899-12-31", "9999-12-31",   "2017-03-09 12:30", "-0", "-0.0", "-007", "-1e3",
      "-$5",        "-x",          "-",          "0.10",         ".5",         "5.",         "1,234",      "$3",
      "12%",        "TRUE",        "false",      "New York",     "Jan",        "Mar 5",      "5 PM",       "AM",
      "x1",         "A-1",         "Ab,c",       "12345678901234567890123",   "0.30000000000000004",
      "-1234567890123456789",      "1.0000000000000002",       "\"quoted, text\"", "\"2017-03-09\"", "'007",
      "=1+2",       "+5",          "caf\xC3\xA9", "\"tab\there\""};
  std::mt19937 rng(89);
  std::string text = "id,date,code,kind,qty,price,ratio,city,delta,weight\n";
  static const char* words[] = {"widget", "gadget", "bolt", "Springfield", "Riverside", "Oxford"};
  for (int r = 0; r < 20000; r++) {
    std::string f[10] = {std::to_string(r + 1),
                         fmt::format("{:04}-{:02}-{:02}", 2015 + rng() % 10, 1 + rng() % 12, 1 + rng() % 28),
                         fmt::format("{}{}-{:04}", char('A' + rng() % 26), char('A' + rng() % 26), rng() % 10000),
                         words[rng() % 6],
                         std::to_string(1 + rng() % 500),
                         fmt::format("{}.{:02}", rng() % 10000, rng() % 100),
                         fmt::format("{}.{:03}", rng() % 10, rng() % 1000),
                         words[3 + rng() % 3],
                         std::to_string(int(rng() % 100000) - 50000),
                         fmt::format("{}.{}", rng() % 1000, rng() % 10)};
    // Every twentieth row puts an odd field in some column.
    if (r % 20 == 0) f[rng() % 10] = odd[std::size_t(r / 20) % odd.size()];
    for (int c = 0; c < 10; c++) text += (c ? "," : "") + f[c];
    text += '\n';
  }
  expectSame("mixed", text, {4096, 0});
  // The ISO dates are the general reader's dates.
  auto got = readWith("2017-03-09,2016-02-29,2017-02-30\n", 0);
  ASSERT_TRUE(got) << got.error().Message();
  sheet::Cell scratch;
  for (int c = 0; c < 2; c++) {
    const sheet::Cell* cell = got->sheet->cells().get({c, 0}, scratch);
    ASSERT_TRUE(cell);
    auto want = value::ParseValue(cell->Input);
    ASSERT_TRUE(want) << cell->Input;
    EXPECT_EQ(cell->Value.Num, want->Num) << cell->Input;
    EXPECT_EQ(cell->Format, want->Format) << cell->Input;
  }
  EXPECT_EQ(got->sheet->Value({2, 0}).Kind, value::KindText);
}

// More columns than the placing threads, each of its own sort (numbers, texts that repeat and texts that don't,
// dates, booleans, blanks, quoted fields, a column whose kind changes midway), ragged rows, over several blocks
// of rows and pieces that end inside a block: the columns placed at once on all cores make the workbook the
// one-thread reading enters.
TEST(CSVChunks, ManyColumnsPlacedAtOnceSameAsOneThread) {
  const int cols = 2 * int(std::max(1u, std::thread::hardware_concurrency())) + 3;
  std::mt19937 rng(5);
  std::string text;
  for (int r = 0; r < 5000; r++) {
    // Ragged: a share of the rows stop early, a few run one field past the rest.
    int n = r % 11 == 0 ? int(rng() % cols) : r % 13 == 0 ? cols + 1 : cols;
    for (int c = 0; c < n; c++) {
      if (c) text += ',';
      switch (c % 9) {
        case 0: text += std::to_string(r); break;
        case 1: text += "w" + std::to_string(rng() % 7); break;
        case 2: text += fmt::format("{}{}-{:04}", char('A' + rng() % 26), char('A' + rng() % 26), rng() % 10000); break;
        case 3: text += fmt::format("20{:02}-{:02}-{:02}", rng() % 30, 1 + rng() % 12, 1 + rng() % 28); break;
        case 4: text += rng() % 2 ? "TRUE" : "false"; break;
        case 5: if (rng() % 3) text += fmt::format("{}.{:02}", rng() % 1000, rng() % 100); break;
        case 6: text += rng() % 4 ? "\"q, " + std::to_string(rng() % 5) + "\"" : "\"two\nlines\""; break;
        case 7: text += r < 2600 ? std::to_string(int(rng() % 1000) - 500) : "t" + std::to_string(rng() % 3); break;
        default: text += r % 5 ? fmt::format("{}%", rng() % 100) : "=1+" + std::to_string(c); break;
      }
    }
    text += '\n';
  }
  expectSame("many columns", text, {3000, 65536, 0});
  expectSame("many columns, budget", text, {3000, 0}, std::int64_t(cols) * 3000 + 7);
}

// Columns whose pieces repeat each other's texts, as dates do, are placed a run at a time with their texts merged:
// typed texts under several formats (ISO and other dates, percents, currency), plain texts among them, a piece
// whose cells of the column are all numbers, and blanks, across the blocks of rows. Each cell is what the
// one-thread reading enters, and the sheet's texts are counted as often as their cells hold them.
TEST(CSVChunks, TextsRepeatedAcrossPiecesSameAsOneThread) {
  std::vector<std::string> values;
  for (int d = 1; d <= 28; d++) values.push_back(fmt::format("2024-03-{:02}", d));
  for (int d = 1; d <= 6; d++) values.push_back(fmt::format("{}/2/2023", d));
  for (std::string v : {"5%", "$3", "12:30", "w1", "w2", "TRUE", "Mar 5"}) values.push_back(v);
  std::string text;
  for (int r = 0; r < 12000; r++) {
    const std::string& v = values[std::size_t(r * 7 % int(values.size()))];
    // Column B turns to numbers alone for a stretch longer than a piece, and C is blank now and then.
    std::string b = r >= 4000 && r < 6000 ? std::to_string(r) : v;
    text += std::to_string(r) + "," + b + "," + (r % 5 == 0 ? "" : values[std::size_t(r % int(values.size()))]) + "\n";
  }
  expectSame("repeated texts", text, {2048, 4096, 0});
}

// A field longer than a cell holds is refused whole, on either road, quoted or not; one at the limit is read.
TEST(CSVChunks, FieldPastTheCellLimitIsRefused) {
  struct Case {
    std::string name, text;
    bool ok;
  } cases[] = {
      {"at the limit", "a,b\n1," + std::string(kMaxFieldBytes, 'x') + "\n", true},
      {"one byte past", "a,b\n1," + std::string(kMaxFieldBytes + 1, 'x') + "\n", false},
      {"quoted past", "\"" + std::string(kMaxFieldBytes / 2, 'x') + "\"\"" + std::string(kMaxFieldBytes / 2, 'y') + "\"",
       false},
      {"no line end, far past", std::string(kMaxFieldBytes + kMaxFieldBytes / 2, 'x'), false},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {kOneThread, std::size_t(0)}) {
      auto got = readWith(c.text, chunk);
      if (c.ok) {
        ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
        sheet::Cell scratch;
        const sheet::Cell* cell = got->sheet->cells().get({1, 1}, scratch);
        ASSERT_TRUE(cell) << c.name;
        EXPECT_EQ(cell->Input.size(), kMaxFieldBytes) << c.name;
        continue;
      }
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error().Message().find("longer than the 32 MB a cell holds"), std::string::npos)
          << c.name << ": " << got.error().Message();
    }
  }
}

// A record wider than a sheet gives a sheet's width of fields; the rest are read past, quoted or not, and only
// counted for the note, on either road, so that a row of millions of fields costs only the columns kept.
TEST(CSVChunks, FieldsPastTheLastColumnAreCountedNotKept) {
  const std::size_t kept = recordReader::kKeptFields;
  auto row = [](std::size_t n, std::string_view field) {
    std::string r;
    for (std::size_t i = 0; i < n; i++) r.append(i ? "," : "").append(field);
    return r;
  };
  struct Case {
    std::string name, text;
    std::int64_t widthPast;  // of the first record
    std::string note;
  } cases[] = {
      {"unquoted, empty fields at the end", row(kept + 5000, "1") + ",,\na,b\n", std::int64_t(kept) + 5000,
       "only columns A to XFD fit; 5,000 columns left out"},
      {"quoted past the last column", row(kept, "1") + ",\"x,\ny\",,\"\",\nc\n", std::int64_t(kept) + 3,
       "only columns A to XFD fit; 3 columns left out"},
      {"a sheet's width, then empty fields", row(kept, "\"q\"") + ",,,\nz\n", 0, ""},
  };
  for (const Case& c : cases) {
    recordReader rr(c.text, ',');
    std::vector<std::string_view> fields;
    ASSERT_TRUE(*rr.Next(fields)) << c.name;
    EXPECT_EQ(fields.size(), kept) << c.name;
    EXPECT_EQ(rr.widthPast(), c.widthPast) << c.name;
    ASSERT_TRUE(*rr.Next(fields)) << c.name;
    EXPECT_LE(fields.size(), 2u) << c.name << ": the next record starts where the wide one ends";
    EXPECT_EQ(rr.widthPast(), 0) << c.name;

    for (std::size_t chunk : {kOneThread, std::size_t(0)}) {
      auto got = readWith(c.text, chunk);
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      std::vector<std::string> want;
      if (!c.note.empty()) want.push_back(c.note);
      EXPECT_EQ(got->notes, want) << c.name << " in pieces of " << chunk;
      EXPECT_TRUE(got->sheet->Filled({std::int64_t(kept) - 1, 0})) << c.name;
    }
    expectSame(c.name, c.text, {4096});
  }
}

// A record of short fields, `bytes` of them, then a short record: made as it is read, so that no test holds it.
class wideRecord : public ByteReader {
 public:
  explicit wideRecord(std::size_t bytes) : left_(bytes) {}
  qel::Result<std::size_t> Read(char* p, std::size_t n) override {
    if (left_ == 0) {
      std::string_view tail = std::string_view("1\nz\n").substr(std::min(tailAt_, std::size_t(4)));
      std::size_t k = std::min(n, tail.size());
      std::copy_n(tail.data(), k, p);
      tailAt_ += k;
      return k;
    }
    static const std::string pattern = [] {
      std::string t;
      for (int i = 0; i < 32769; i++) t += "1,";
      return t;
    }();
    std::size_t k = std::min({n, left_, pattern.size() - 2});
    std::copy_n(pattern.data() + at_ % 2, k, p);
    at_ += k;
    left_ -= k;
    return k;
  }

 private:
  std::size_t left_, at_ = 0, tailAt_ = 0;
};

constexpr std::size_t kGigabyte = std::size_t(1) << 30;

// A sanitizer maps its shadow memory on top of what the program asks for, so no data limit the tests below set
// leaves it room to run.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

// Reads a record of a gigabyte with half of that as all the memory the process may have, then ends the process:
// status 0 when it gave a sheet's width of cells and the note of the columns left out.
[[noreturn]] void readWideInLittleMemory(std::size_t chunk) {
  rlimit lim{};
  lim.rlim_cur = lim.rlim_max = kGigabyte / 2;
  ::setrlimit(RLIMIT_DATA, &lim);
  wideRecord r(kGigabyte);
  auto got = readDelimitedAs(Ctx::Background(), r, KindCSV, -1, nullptr, [](std::int64_t) {}, chunk);
  if (!got) {
    std::fprintf(stderr, "%s\n", got.error().Message().c_str());
    std::_Exit(2);
  }
  // The record's fields, kGigabyte / 2 + 1, less the sheet's width.
  const std::string note = "only columns A to XFD fit; 536,854,529 columns left out";
  bool ok = got->rows == 2 && got->notes == std::vector<std::string>{note} &&
            got->sheet->Filled({std::int64_t(recordReader::kKeptFields) - 1, 0}) && got->sheet->Filled({0, 1});
  if (!ok) std::fprintf(stderr, "rows %lld, notes %s\n", static_cast<long long>(got->rows),
                        got->notes.empty() ? "none" : got->notes[0].c_str());
  std::_Exit(ok ? 0 : 1);
}

// A record of a gigabyte takes the memory of the fields a row keeps, not of its bytes: read with far less memory
// than that, on either road, it gives a sheet's width of cells and the note of the columns left out.
TEST(CSVChunks, ARecordOfAGigabyteTakesTheMemoryOfItsKeptFields) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer needs more memory than the limit leaves";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (std::size_t chunk : {kOneThread, std::size_t(0)}) {
    SCOPED_TRACE(chunk);
    EXPECT_EXIT(readWideInLittleMemory(chunk), ::testing::ExitedWithCode(0), "");
  }
}

// Rows of distinct texts, `rows` of them, made as they are read.
class manyRows : public ByteReader {
 public:
  explicit manyRows(std::int64_t rows) : rows_(rows) {}
  qel::Result<std::size_t> Read(char* p, std::size_t n) override {
    while (buf_.size() - at_ < n && row_ < rows_) {
      buf_.erase(0, at_);
      at_ = 0;
      for (int k = 0; k < 1024 && row_ < rows_; k++, row_++) buf_ += fmt::format("text {0},{0}.5,row {0} of many\n", row_);
    }
    std::size_t k = std::min(n, buf_.size() - at_);
    std::copy_n(buf_.data() + at_, k, p);
    at_ += k;
    return k;
  }

 private:
  std::int64_t rows_, row_ = 0;
  std::string buf_;
  std::size_t at_ = 0;
};

// Imports more rows than the memory the process may have holds, then ends the process: status 0 when the import
// failed as one out of memory does.
[[noreturn]] void importPastTheMemory() {
  rlimit lim{};
  lim.rlim_cur = lim.rlim_max = std::size_t(256) << 20;
  ::setrlimit(RLIMIT_DATA, &lim);
  manyRows r(std::int64_t(50) << 20);
  auto got = ImportReader(Ctx::Background(), "many", r, {});
  if (got) std::_Exit(1);
  std::fprintf(stderr, "%s\n", got.error().Message().c_str());
  std::_Exit(got.error().Message() == "there isn't memory enough to hold the table" ? 0 : 2);
}

// An import that runs out of memory fails as an import does, whichever thread ran out, rather than ending the process.
TEST(CSVChunks, AnImportOutOfMemoryIsAnImportError) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer needs more memory than the limit leaves";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(importPastTheMemory(), ::testing::ExitedWithCode(0), "memory");
}

// What a lenient reading keeps as written gets a note, with its count and its first place, whichever road reads it.
TEST(CSVChunks, NulBytesAndStrayQuotesAreNoted) {
  struct Case {
    std::string text;
    std::vector<std::string> notes;
  } cases[] = {
      {"a,b\n1,2\n", {}},
      {"a,\"say \"\"hi\"\"\"\n", {}},
      {std::string("a,b\nc\0d,e\n\0,x\n", 14),
       {"2 fields with NUL bytes, left out of their text (a field of them alone left empty), e.g. A2"}},
      {"a,b\n\"open,1\n2,3\n", {"1 field with a quote never closed, read to the end of the file, e.g. A2"}},
      {"a,\"b\n", {"1 field with a quote never closed, read to the end of the file, e.g. B1"}},
      {"a,b\n1,2 \"inch\"\n\"x\"y,z\n",
       // The quote after "x" is kept as text inside the quoted field, which then never closes.
       {"1 field with a quote inside unquoted text, kept as written, e.g. B2",
        "1 quoted field with text after the closing quote, which is kept as text, e.g. A3",
        "1 field with a quote never closed, read to the end of the file, e.g. A3"}},
      {"a,b\n\"ab\"cd\",e\nf,\"g\"h\"\n",
       {"2 quoted fields with text after the closing quote, which is kept as text, e.g. A2"}},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {kOneThread, std::size_t(1), std::size_t(0)}) {
      auto got = readWith(c.text, chunk);
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->notes, c.notes) << testing::PrintToString(c.text) << " in pieces of " << chunk;
    }
  }
  // What the NUL note says is what the cells hold.
  auto nul = readWith(std::string("a,b\nc\0d,e\n\0,x\n", 14), kOneThread);
  ASSERT_TRUE(nul) << nul.error().Message();
  EXPECT_EQ(nul->sheet->Value(formula::Addr{0, 1}).String(), "cd");
  EXPECT_EQ(nul->sheet->Value(formula::Addr{0, 2}).Kind, value::KindEmpty);
}

}  // namespace
}  // namespace qel::fileio
