/*
 * Checks how growing files are followed and how NUON text becomes rows of cells. The tail tests
 * open a tail with a head to judge the format by, then feed it slices that cut records at awkward
 * places and compare what each Feed returns. The output tests read NUON text with NUONRows or add
 * it to a sheet with AppendTable. Most comparisons go through helpers that turn typed cells into
 * plain strings, and tests that care about kinds or formats look at the cells themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "sheet/entry.h"
#include "sheet/workbook.h"

namespace qel::fileio {
namespace {

// A row as texts: numbers in General, "" for empty cells.
std::vector<std::string> texts(const LiveRow& row) {
  // The format does not show in these strings: a cell entered as 5% reads "0.05". An empty row and
  // a header that was not reported both give an empty list.
  std::vector<std::string> out;
  for (const LiveCell& c : row) out.push_back(c.V.String());
  return out;
}

std::vector<std::vector<std::string>> texts(const std::vector<LiveRow>& rows) {
  std::vector<std::vector<std::string>> out;
  for (const LiveRow& r : rows) out.push_back(texts(r));
  return out;
}

using Texts = std::vector<std::string>;
using Table = std::vector<Texts>;

// Feeds each piece in turn and records what each Feed returned.
struct Step {
  std::string bytes;
  Texts header;  // empty: no header change expected
  // The rows this one Feed completes, not the sum so far.
  Table rows;
};

// The head serves just to choose encoding, delimiter and locale. It is not parsed as input, so the
// steps must feed the file again from its first byte.
void runSteps(Kind kind, std::string_view head, const std::vector<Step>& steps, const locale::Locale* loc = nullptr) {
  auto t = NewTail(kind, head, loc);
  ASSERT_TRUE(t) << t.error().Message();
  for (std::size_t i = 0; i < steps.size(); i++) {
    SCOPED_TRACE(i);
    std::string buf = steps[i].bytes;
    auto [got, st] = t->Feed(buf);
    buf.assign(buf.size(), '#');  // the slice is the caller's again once Feed returns
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(texts(got.Header), steps[i].header);
    EXPECT_EQ(texts(got.Rows), steps[i].rows);
  }
}

// A record counts once its end is certain: "a,b" alone yields nothing, as more of the field could
// follow, and the next slice then completes both the header and the first row.
TEST(Tail, DelimitedRecordsCompleteAcrossFeeds) {
  struct Case {
    const char* name;
    Kind kind;
    std::string head;
    std::vector<Step> steps;
  };
  // The cuts fall before a line end, inside quotes, at a quoted line break and right after a
  // byte-order mark. The expected texts also fix smaller rules: a quoted line break becomes a
  // space, a blank line gives no row, and "=1+2" is not calculated.
  std::vector<Case> cases = {
      {"header cut before its line end", KindCSV, "a,b\n1,2\n",
       {{"a,b", {}, {}}, {"\n1,2\n", {"a", "b"}, {{"1", "2"}}}}},
      {"quoted field cut in the middle", KindCSV, "h,i\n",
       {{"h,i\n\"x,", {"h", "i"}, {}}, {"y\",2\n", {}, {{"x,y", "2"}}}}},
      {"quoted line break cut", KindCSV, "h\n",
       {{"h\n\"one\n", {"h"}, {}}, {"two\"\n3\n", {}, {{"one two"}, {"3"}}}}},
      {"byte-order mark is no part of the header", KindCSV, "\xEF\xBB\xBFname,n\n",
       {{"\xEF\xBB\xBF", {}, {}}, {"name,n\nx,1\n", {"name", "n"}, {{"x", "1"}}}}},
      {"tab separated", KindTSV, "", {{"a\tb\n1\t\n", {"a", "b"}, {{"1", ""}}}}},
      {"semicolons sniffed from the head", KindCSV, "a;b;c\n1;2;3\n4;5;6\n",
       {{"a;b;c\n1;2;3\n", {"a", "b", "c"}, {{"1", "2", "3"}}}}},
      {"blank lines and CRLF", KindCSV, "a\r\n", {{"a\r\n\r\n1\r\n", {"a"}, {{"1"}}}}},
      {"formulas and apostrophes stay text", KindCSV, "f\n", {{"f\n=1+2\n'7\n", {"f"}, {{"=1+2"}, {"'7"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runSteps(c.kind, c.head, c.steps);
  }
}

TEST(Tail, DelimitedCellsAreTypedEntries) {
  auto t = NewTail(KindCSV, "", nullptr);
  ASSERT_TRUE(t);
  // The first line is taken as the header, so just one row comes back. The comma after the last
  // text opens a sixth, empty field, and the tab inside the fifth is no delimiter here and turns
  // into a space.
  auto [got, st] = t->Feed("n,p,d,b,t,e\n12,5%,2024-03-05,TRUE,a\tb,\n");
  ASSERT_TRUE(st);
  ASSERT_EQ(got.Rows.size(), 1u);
  const LiveRow& r = got.Rows[0];
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].V, (value::Value{value::KindNumber, 12, ""}));
  EXPECT_EQ(r[1].V.Num, 0.05);
  EXPECT_EQ(r[1].F.Kind, value::FormatKind::Percent);
  EXPECT_EQ(r[2].V.Kind, value::KindNumber);
  EXPECT_EQ(r[2].F.Kind, value::FormatKind::Date);
  EXPECT_EQ(r[3].V.Kind, value::KindBool);
  EXPECT_EQ(r[4].V, (value::Value{value::KindText, 0, "a b"}));
  EXPECT_EQ(r[5].V.Kind, value::KindEmpty);
}

// The tail has short cuts for plain numbers and plain texts. These inputs lie on both sides of
// them, such as "007", "12." and "-0", and must give the same value and format as a full reading
// of the entry.
TEST(Tail, CellsMatchTheEntryPath) {
  const std::vector<std::string> inputs = {"12",   "-3.50", "007",  "0.5",       ".5",   "1e5", "12.",
                                           "-0",   "5%",    "x1",   "true",      "FALSE", " x ", "Jan 5",
                                           "#N/A", "a'b",   "12:30", "\xC3\xA9t\xC3\xA9"};
  std::string line;
  // None of the inputs holds a comma or a quote, so they can be joined without quoting.
  for (const std::string& in : inputs) line += (line.empty() ? "" : ",") + in;
  auto t = NewTail(KindCSV, "", nullptr);
  ASSERT_TRUE(t);
  auto [got, st] = t->Feed("h\n" + line + "\n");
  ASSERT_TRUE(st);
  ASSERT_EQ(got.Rows.size(), 1u);
  // The row has 18 fields under a header of one, and it must not be cut to the header's width.
  ASSERT_EQ(got.Rows[0].size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); i++) {
    SCOPED_TRACE(inputs[i]);
    auto c = sheet::readEntry(inputs[i], {}, true, false, {});
    ASSERT_TRUE(c && *c);
    EXPECT_EQ(got.Rows[0][i].V, (*c)->Value);
    EXPECT_EQ(got.Rows[0][i].F, (*c)->Format);
  }
}

TEST(Tail, DecimalCommaFromTheLocaleAndTheHead) {
  const locale::Locale* de = locale::Lookup("de-DE");
  ASSERT_NE(de, nullptr);
  // The locale's decimal comma makes the semicolon the preferred delimiter, so "1,5" stays one
  // field and reads as 1.5.
  auto t = NewTail(KindCSV, "x;y\n1,5;2\n", de);
  ASSERT_TRUE(t);
  auto [got, st] = t->Feed("x;y\n1,5;2\n");
  ASSERT_TRUE(st);
  ASSERT_EQ(got.Rows.size(), 1u);
  EXPECT_EQ(got.Rows[0][0].V.Num, 1.5);
  // A head whose numbers plainly use decimal commas switches an en-US tail to them.
  auto u = NewTail(KindCSV, "x;y\n1,5;2,25\n3,5;4,75\n", nullptr);
  ASSERT_TRUE(u);
  auto [got2, st2] = u->Feed("x;y\n1,5;2,25\n");
  ASSERT_TRUE(st2);
  ASSERT_EQ(got2.Rows.size(), 1u);
  EXPECT_EQ(got2.Rows[0][1].V.Num, 2.25);
}

// A header is reported whole whenever a key adds a column, and not otherwise. Rows keep the width
// known when they were made: the row 2, b has two cells although the same Feed later adds z, while
// the row of z has three, the first two empty.
TEST(Tail, TablesGrowColumnsAsKeysAppear) {
  runSteps(KindJSON, "",
           {{"{\"a\": 1, \"b\": \"x\"}\n{\"a\": 2", {"a", "b"}, {{"1", "x"}}},
            {", \"b\": \"y\"}\n", {}, {{"2", "y"}}},
            {"{\"a\": 3, \"c\": true}\n", {"a", "b", "c"}, {{"3", "", "TRUE"}}}});
  // A NUON table gives its columns before its rows; a record of the stream may still add one.
  runSteps(KindNUON, "",
           {{"[[n, s]; [1, a], [2, ", {"n", "s"}, {{"1", "a"}}}, {"b]]\n{z: 9}\n", {"n", "s", "z"}, {{"2", "b"}, {"", "", "9"}}}});
}

// A name that looks like a number or a formula must stay text with no format. The apostrophe
// textCell puts in front is used up by the entry reading, so a name that starts with one keeps its
// own.
TEST(Tail, HeaderNamesAreText) {
  LiveCell c = textCell("12");
  EXPECT_EQ(c.V, (value::Value{value::KindText, 0, "12"}));
  EXPECT_TRUE(c.F.IsZero());
  EXPECT_EQ(textCell("a\nb\tc").V.Str, "a b c");
  EXPECT_EQ(textCell("=1").V.Str, "=1");
  EXPECT_EQ(textCell("'q").V.Str, "'q");
}

TEST(Tail, ErrorsAndClosing) {
  auto bad = NewTail(KindXLSX, "", nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "can't follow XLSX files as they grow");

  auto t = NewTail(KindCSV, "", nullptr);
  ASSERT_TRUE(t);
  // An empty slice is no end of input: it returns at once without rows or error, and the tail
  // stays open.
  auto [none, st0] = t->Feed("");
  EXPECT_TRUE(st0);
  EXPECT_TRUE(none.Header.empty());
  EXPECT_TRUE(none.Rows.empty());
  t->Close();
  // Closing twice must be harmless. A later Feed waits until the parser has ended and then reports
  // the closed tail instead of reading the slice.
  t->Close();
  auto [after, st1] = t->Feed("a\n");
  ASSERT_FALSE(st1);
  EXPECT_EQ(st1.error().Message(), "the tail is closed");
  EXPECT_TRUE(after.Rows.empty());

  // A syntax error comes with the rows before it, and again from every later Feed.
  auto j = NewTail(KindNUON, "", nullptr);
  ASSERT_TRUE(j);
  auto [rows, st2] = j->Feed("{a: 1}\n{a: 2}\n{a: }\n");
  ASSERT_FALSE(st2);
  // The line is counted over the whole input, and the bad record is the third.
  EXPECT_NE(st2.error().Message().find("line 3"), std::string::npos) << st2.error().Message();
  EXPECT_EQ(texts(rows.Rows), (Table{{"1"}, {"2"}}));
  auto [later, st3] = j->Feed("{a: 3}\n");
  ASSERT_FALSE(st3);
  EXPECT_EQ(st3.error().Message(), st2.error().Message());
  EXPECT_TRUE(later.Rows.empty());
}

TEST(Tail, ReleasedWithoutCloseEndsItsParser) {
  // The parser waits for input inside a record; dropping the tail (and moving one over another) must not hang.
  auto t = NewTail(KindCSV, "", nullptr);
  ASSERT_TRUE(t);
  (void)t->Feed("a,\"open");
  auto u = NewTail(KindJSON, "", nullptr);
  ASSERT_TRUE(u);
  (void)u->Feed("[{\"a\": ");
  *t = std::move(*u);
  // The moved tail brings its parser along, still waiting in the middle of the record, so this
  // slice completes what was fed through u.
  auto [got, st] = t->Feed("1}]");
  ASSERT_TRUE(st);
  EXPECT_EQ(texts(got.Rows), (Table{{"1"}}));
}

TEST(Tail, RowsOfASheetStartAtA1) {
  auto wb = sheet::NewBook();
  sheet::Sheet& s = *wb->Sheet(0);
  auto [h0, r0] = Rows(s);
  EXPECT_TRUE(h0.empty());
  EXPECT_TRUE(r0.empty());
  // Addresses are column, then row, so the used range ends at column 3, row 3. Rows must return
  // the blank first row as a header of four empty cells and three rows below it, with nothing
  // trimmed at the top or left.
  ASSERT_TRUE(s.Set({2, 2}, "5%"));
  ASSERT_TRUE(s.Set({3, 3}, "x"));
  auto [h, rows] = Rows(s);
  EXPECT_EQ(texts(h), (Texts{"", "", "", ""}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(texts(rows), (Table{{"", "", "", ""}, {"", "", "0.05", ""}, {"", "", "", "x"}}));
  EXPECT_EQ(rows[1][2].F.Kind, value::FormatKind::Percent);
}

}  // namespace
}  // namespace qel::fileio

namespace qel::fileio {
namespace {

// Records give their keys as columns, while bare values go under a single column named "value".
// White space alone gives neither header nor rows, and no error.
TEST(Outputs, NUONRowsShapes) {
  struct Case {
    const char* name;
    std::string nuon;
    Texts header;
    Table rows;
  };
  std::vector<Case> cases = {
      {"records printed one after another", "{a: 1}\n{a: 2}\n{a: 3}\n", {"a"}, {{"1"}, {"2"}, {"3"}}},
      {"values printed one after another", "1\n2\n", {"value"}, {{"1"}, {"2"}}},
      {"a single string", "  \"hello\"\n", {"value"}, {{"hello"}}},
      {"a table", "[[x, y]; [1, 2], [3, 4]]", {"x", "y"}, {{"1", "2"}, {"3", "4"}}},
      {"only white space", " \n\t ", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = NUONRows(Ctx::Background(), c.nuon, -1);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(texts(got->Header), c.header);
    EXPECT_EQ(texts(got->Rows), c.rows);
    EXPECT_EQ(got->Note, "");
  }
}

TEST(Outputs, NUONRowsErrorsAndNotes) {
  auto bad = NUONRows(Ctx::Background(), "[{a: 1}, {a: ]", -1);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("line 1, column"), std::string::npos) << bad.error().Message();

  std::stop_source stop;
  // The stop is requested before the call, so the result does not depend on timing.
  stop.request_stop();
  auto cancelled = NUONRows(Ctx{stop.get_token()}, "[1, 2]", -1);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(Is(cancelled.error(), kCanceled));

  // The budget leaves rows out and says so in the one note.
  auto cut = NUONRows(Ctx::Background(), "[[a, b]; [1, 2], [3, 4], [5, 6]]", 4);
  ASSERT_TRUE(cut) << cut.error().Message();
  EXPECT_EQ(texts(cut->Rows), (Table{{"1", "2"}}));
  EXPECT_EQ(cut->Note, "only the first 2 rows fit in max-cells (4 cells); 2 rows left out");
}

// A grid as an output view shows it: names in row 0, rows below.
sheet::Sheet& grid(const std::shared_ptr<sheet::Workbook>& wb, const Table& cells) {
  sheet::Sheet& s = *wb->Sheet(0);
  for (std::size_t r = 0; r < cells.size(); r++) {
    for (std::size_t c = 0; c < cells[r].size(); c++) {
      // Blank texts are skipped so that their cells stay unfilled. The rest is set as typed
      // entries, so "1" becomes a number.
      if (cells[r][c].empty()) continue;
      EXPECT_TRUE(s.Set({std::int64_t(c), std::int64_t(r)}, cells[r][c]));
    }
  }
  return s;
}

Table sheetTexts(const sheet::Sheet& s) {
  auto [h, rows] = Rows(s);
  // The names come first, so row r of the result is row r of the sheet.
  Table out{texts(h)};
  for (auto& r : texts(rows)) out.push_back(r);
  return out;
}

TEST(Outputs, AppendTableMatchesAndAddsColumns) {
  auto wb = sheet::NewBook();
  sheet::Sheet& s = grid(wb, {{"a", "b"}, {"1", "2"}});
  // The two numbers match the rows below the names and the columns already in the grid. Keys find
  // their columns by name, so b before a makes no difference. The count of rows returned covers
  // the added ones, 2, while the count of columns is the new total, 3.
  auto [n, st] = AppendTable(Ctx::Background(), s, 1, 2, "{b: 4, a: 3}\n{c: x, a: 5}\n");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(n.Rows, 2);
  EXPECT_EQ(n.Cols, 3);
  EXPECT_EQ(sheetTexts(s), (Table{{"a", "b", "c"}, {"1", "2", ""}, {"3", "4", ""}, {"5", "", "x"}}));

  // Of two equal names the later column takes the key; a new key still goes right of every used column.
  auto wb2 = sheet::NewBook();
  sheet::Sheet& d = grid(wb2, {{"k", "k"}});
  auto [n2, st2] = AppendTable(Ctx::Background(), d, 0, 2, "[[k, z]; [7, 8]]");
  ASSERT_TRUE(st2) << st2.error().Message();
  EXPECT_EQ(n2.Cols, 3);
  EXPECT_EQ(sheetTexts(d), (Table{{"k", "k", "z"}, {"", "7", "8"}}));
}

TEST(Outputs, AppendTableKeepsWidthsAndPartialRows) {
  auto wb = sheet::NewBook();
  sheet::Sheet& s = grid(wb, {{"when", "n"}});
  // The third record is broken, yet the two before it stay in the sheet and are counted.
  auto [n, st] = AppendTable(Ctx::Background(), s, 0, 2, "{when: 2024-03-05T10:00:00Z, n: 1}\n{n: 2}\n{n: }\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(n.Rows, 2);
  EXPECT_EQ(n.Cols, 2);
  // An import would widen a column of datetimes; appending must leave the width as it was.
  EXPECT_EQ(s.ColWidth(0), 10);
  EXPECT_EQ(s.Value({1, 2}).Num, 2);
  EXPECT_EQ(s.Value({0, 1}).Kind, value::KindNumber);

  std::stop_source stop;
  stop.request_stop();
  auto [none, cancelled] = AppendTable(Ctx{stop.get_token()}, s, 2, 2, "{n: 3}");
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(Is(cancelled.error(), kCanceled));
  EXPECT_EQ(none.Rows, 0);
  // A call cancelled from the start must not have written its record.
  EXPECT_FALSE(s.Filled({1, 3}));
}

}  // namespace
}  // namespace qel::fileio
