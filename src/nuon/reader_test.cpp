/*
 * Drives Reader over strings and over hand-made stream buffers. The table of cases drains a text
 * completely and compares its rows, the final error, the header and the JSON flag. The stream
 * tests swap in a buffer that splits the text into small pieces, one that forbids reading ahead,
 * and one that throws halfway. Together they hold the reader to giving a row once its last byte is
 * in, and to telling a syntax error, a stream failure and the end of input apart.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "nuon/nuon.h"
#include "nuon/testutil_test.h"

namespace qel::nuon {
namespace {

using namespace testutil;

// Every row the reader gives as the NUON text of its record, then the message of the error that ended it ("" for
// the end of input).
struct Drained {
  std::vector<std::string> rows;
  std::string end;
};

// Calls Next until it fails. The end of input is an error as well, so IsEOF sorts it out and
// leaves end empty, while another error leaves its message there beside the rows read before it.
Drained drain(Reader& r) {
  Drained d;
  for (;;) {
    auto row = r.Next();
    if (!row) {
      if (!IsEOF(row.error())) d.end = row.error().Message();
      return d;
    }
    d.rows.push_back(RecordValue(std::move(*row)).String());
  }
}

// A text and what the reader must show once drained. header holds the columns of the last table
// entered, and json tells whether nothing outside JSON was met on the way.
struct ReadCase {
  std::string name;
  std::string text;
  std::vector<std::string> rows;
  std::string end;
  std::vector<std::string> header;
  bool json;
};

class Reads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reads, Rows) {
  const ReadCase& c = GetParam();
  Reader r(c.text);
  Drained d = drain(r);
  EXPECT_EQ(d.rows, c.rows);
  EXPECT_EQ(d.end, c.end);
  // Header and JSON are compared after the drain because both change while rows are read.
  EXPECT_EQ(r.Header(), c.header);
  EXPECT_EQ(r.JSON(), c.json);
}

using Rows = std::vector<std::string>;
using Names = std::vector<std::string>;

// A broken text still gives the rows before the fault: `[1; 2]` yields 1 and then the error. An
// unclosed table is reported as an unterminated list here, unlike in Parse, because step checks
// for the end before it looks at the state. The outermost '[' is taken by Reader::open without
// counting toward the depth, so with 258 brackets the 257th counted one, at column 258, is the
// first to fail. In badColumn the header stays empty, since it is stored only after the column
// names pass.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Reads,
    ::testing::Values(
        ReadCase{"empty", "", {}, "", {}, true}, ReadCase{"blank", " \n\t", {}, "", {}, true},
        ReadCase{"commentOnly", "# nothing here\n", {}, "", {}, false},
        ReadCase{"emptyList", "[]", {}, "", {}, true},
        ReadCase{"emptyTable", "[[a, b]; ]", {}, "", {"a", "b"}, false},
        ReadCase{"table", "[[a, b]; [1, 2], [3, 4]]", {"{a: 1, b: 2}", "{a: 3, b: 4}"}, "", {"a", "b"}, false},
        ReadCase{"jsonArray", "[{\"a\": 1}, {\"a\": 2, \"b\": \"x\"}]", {"{a: 1}", "{a: 2, b: x}"}, "", {}, true},
        ReadCase{"jsonArrayWithComment", "[{\"a\": 1}, # one\n {\"a\": 2}]", {"{a: 1}", "{a: 2}"}, "", {}, false},
        ReadCase{"jsonLines", "{\"a\": 1}\n{\"b\": 2}\n", {"{a: 1}", "{b: 2}"}, "", {}, true},
        ReadCase{"commaBetweenRecords", "{\"a\": 1},\n{\"b\": 2}", {"{a: 1}"}, "line 1, column 9: unexpected ','",
                 {}, true},
        ReadCase{"scalars", "[1, 2]", {"{value: 1}", "{value: 2}"}, "", {}, true},
        ReadCase{"scalar", "42", {"{value: 42}"}, "", {}, true},
        ReadCase{"lists", "[[1, 2], [3]]", {"{value: [1, 2]}", "{value: [3]}"}, "", {}, true},
        ReadCase{"tableRowTooLong", "[[a]; [1], [2, 3]]", {"{a: 1}"},
                 "line 1, column 18: a row of 2 values in a table of 1 columns", {"a"}, false},
        ReadCase{"tableRowNotList", "[[a]; 1]", {}, "line 1, column 7: expected a table row, [...]", {"a"}, false},
        ReadCase{"badColumn", "[[{}]; [1]]", {}, "line 1, column 7: a column name must be a string, not a record",
                 {}, false},
        ReadCase{"unclosed", "[", {}, "line 1, column 2: unterminated list", {}, true},
        ReadCase{"unclosedAfterRows", "[1, 2", {"{value: 1}", "{value: 2}"}, "line 1, column 6: unterminated list",
                 {}, true},
        ReadCase{"unclosedTable", "[[a]; [1]", {"{a: 1}"}, "line 1, column 10: unterminated list", {"a"}, false},
        ReadCase{"tableThenRecord", "[[a]; [1]]\n{b: 2}", {"{a: 1}", "{b: 2}"}, "", {"a"}, false},
        ReadCase{"laterTableReplacesHeader", "[[a]; [1]] [[b]; [2]]", {"{a: 1}", "{b: 2}"}, "", {"b"}, false},
        ReadCase{"repeatedKeysKept", "{a: 1, a: 2}", {"{a: 1, a: 2}"}, "", {}, false},
        ReadCase{"mixedTopLevel", "1 \"x\" [true] {\"c\": null}",
                 {"{value: 1}", "{value: x}", "{value: true}", "{c: null}"}, "", {}, true},
        ReadCase{"semicolonInList", "[1; 2]", {"{value: 1}"}, "line 1, column 3: unexpected ';'", {}, true},
        ReadCase{"bomFirst", "\xEF\xBB\xBF[{\"a\": 1}]", {"{a: 1}"}, "", {}, true},
        ReadCase{"topLevelListNotCounted", std::string(256, '[') + std::string(256, ']'),
                 {"{value: " + std::string(255, '[') + std::string(255, ']') + "}"}, "", {}, true},
        ReadCase{"nestedTooDeep", std::string(258, '[') + std::string(258, ']'), {},
                 "line 1, column 258: nested more than 256 deep", {}, true}),
    [](const auto& info) { return info.param.name; });

// Hands its text over a few bytes at a time, as a pipe does, so that rows and words cross buffer refills.
class Trickle : public std::streambuf {
 public:
  // chunk must be at least 1, because underflow returns the first byte of the piece it exposes.
  Trickle(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}

 protected:
  // Exposes the next piece of text_ in place, without copying. With chunk 3 and seven bytes left,
  // the calls give 3, 3 and 1 bytes, then the end.
  int_type underflow() override {
    if (pos_ >= text_.size()) return traits_type::eof();
    std::size_t n = std::min(chunk_, text_.size() - pos_);
    char* p = text_.data() + pos_;
    setg(p, p, p + n);
    pos_ += n;
    return traits_type::to_int_type(*p);
  }

 private:
  std::string text_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

TEST(Reader, StreamInPieces) {
  // Longer than the scanner's 65536-byte buffer, so this one string must survive several refills
  // whatever the chunk size.
  std::string big(200'000, 'x');
  std::string text = "[[name, n]; [a, 1], [\"" + big + "\", 2], [r###'x'###, 3]]\n{z: 0x[0A FF]}";
  // Pieces of one byte split every multi-byte token, and pieces of 100,000 offer more than the
  // scanner's buffer has room for.
  for (std::size_t chunk : {1, 3, 4096, 100'000}) {
    Trickle buf(text, chunk);
    std::istream in(&buf);
    Reader r = NewReader(in);
    Drained d = drain(r);
    ASSERT_EQ(d.end, "") << chunk;
    ASSERT_EQ(d.rows.size(), 4u) << chunk;
    EXPECT_EQ(d.rows[0], "{name: a, n: 1}");
    EXPECT_EQ(d.rows[1], "{name: " + big + ", n: 2}");
    EXPECT_EQ(d.rows[2], "{name: x, n: 3}");
    EXPECT_EQ(d.rows[3], "{z: 0x[0AFF]}");
    // The record after the table leaves the header as it was.
    EXPECT_EQ(r.Header(), (Names{"name", "n"}));
  }
}

// Gives its chunks one by one, and only as many as it has been allowed to: asking for more fails the test, as a
// reader that waited for a fuller buffer would hang on a pipe.
class Gate : public std::streambuf {
 public:
  explicit Gate(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  // How many chunks may have been handed over so far; the test raises it before each call to Next.
  std::size_t allowed = 0;

 protected:
  int_type underflow() override {
    // The end is checked before the allowance, so asking again after the last chunk is an ordinary
    // end of input and not a failure.
    if (next_ >= chunks_.size()) return traits_type::eof();
    if (next_ >= allowed) {
      ADD_FAILURE() << "read ahead of the row in hand";
      return traits_type::eof();
    }
    std::string& c = chunks_[next_++];
    // The get area points into chunks_, which must therefore stay unchanged, and a chunk must not
    // be empty because its first byte is returned.
    setg(c.data(), c.data(), c.data() + c.size());
    return traits_type::to_int_type(c[0]);
  }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
};

TEST(Reader, RowAsSoonAsItsEndArrives) {
  // The first chunk holds a whole row and the start of the next, so the first call must return at
  // '}' and the second must wait for one more chunk only.
  Gate gate({"{a: 1}\n{a:", " 2}", "\n"});
  std::istream in(&gate);
  Reader r(in);
  gate.allowed = 1;
  auto row = r.Next();
  ASSERT_TRUE(row);
  EXPECT_EQ(RecordValue(*row).String(), "{a: 1}");
  gate.allowed = 2;
  row = r.Next();
  ASSERT_TRUE(row) << row.error().Message();
  EXPECT_EQ(RecordValue(*row).String(), "{a: 2}");
  gate.allowed = 3;
  EXPECT_TRUE(IsEOF(r.Next().error()));
}

// Gives `[1, 2` once and throws on the next request for bytes.
class Failing : public std::streambuf {
 protected:
  int_type underflow() override {
    if (sent_) throw std::runtime_error("disk on fire");
    sent_ = true;
    // Five bytes, which leaves out the NUL that ends the array.
    setg(text_, text_, text_ + 5);
    return traits_type::to_int_type(text_[0]);
  }

 private:
  char text_[6] = "[1, 2";
  bool sent_ = false;
};

TEST(Reader, StreamFailurePassesThrough) {
  Failing buf;
  std::istream in(&buf);
  Reader r(in);
  auto first = r.Next();
  ASSERT_TRUE(first);
  // The throw happens during this call, while the scanner looks past the 2. The word simply ends
  // there, so the row is still given and the failure waits for the next call.
  auto next = r.Next();
  ASSERT_TRUE(next);
  auto failed = r.Next();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "read: disk on fire");
  // Without the stored stream error this would look like an unterminated list.
  EXPECT_EQ(AsSyntaxError(failed.error()), nullptr);
  EXPECT_FALSE(IsEOF(failed.error()));
}

}  // namespace
}  // namespace qel::nuon
