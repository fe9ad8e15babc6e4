/*
 * Checks the scanner by walking JSON texts and comparing a written trace of what it met, or the
 * message it failed with, to the expected text. Most table tests go through topMessage, which
 * reads from memory and calls walkTop, which in turn calls walk for each member's value. Other
 * tests drive single operations directly, and several repeat one input over buffers of a few bytes
 * so that reads cut strings, escapes and numbers. The trace format is shared by the expected
 * strings, so a change to walk or walkTop means changing the tables too.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "qjson/scanner.h"

namespace qel::qjson {
namespace {

// Walks any value the way the workbook reader does, writing what it met: objects through fields, arrays through
// elements, strings through text (with their plain flag and text), everything else raw.
Status walk(scanner& s, std::string& out, int depth = 0) {
  auto c = s.peek();
  if (!c) return std::unexpected(c.error());
  // Past this depth the value is taken whole by raw, which does not recurse, so the helper's own
  // recursion stays bounded.
  if (depth > 40) {
    auto r = s.raw();
    if (!r) return std::unexpected(r.error());
    out += "raw(" + std::string(*r) + ")";
    return Ok();
  }
  switch (*c) {
    case '{':
      out += '{';
      QEL_TRY(s.fields([&](std::string_view key, bool plain) -> Status {
        out += "<" + std::string(key) + (plain ? "" : "*") + ">";
        QEL_TRY(walk(s, out, depth + 1));
        out += "</" + std::string(key) + ">";  // the key must outlive the member's value
        return Ok();
      }));
      out += '}';
      return Ok();
    case '[':
      out += '[';
      QEL_TRY(s.elements([&]() -> Status {
        out += ' ';
        return walk(s, out, depth + 1);
      }));
      out += ']';
      return Ok();
    case '"': {
      auto t = s.text();
      if (!t) return std::unexpected(t.error());
      // unquote is static and leaves the scanner's buffers alone, so the view in t is still good
      // when it is written below.
      auto text = scanner::unquote(t->Bytes, t->Plain);
      if (!text) return std::unexpected(text.error());
      out += "s(" + std::string(t->Bytes) + (t->Plain ? "" : "*") + "=" + *text + ")";
      return Ok();
    }
    default: {
      // null comes before raw because it answers false without consuming anything: tru goes on to
      // raw as it stands, while nul fails here.
      auto isNull = s.null();
      if (!isNull) return std::unexpected(isNull.error());
      if (*isNull) {
        out += "null";
        return Ok();
      }
      auto r = s.raw();
      if (!r) return std::unexpected(r.error());
      out += "raw(" + std::string(*r) + ")";
      return Ok();
    }
  }
}

// The top of a workbook file: the literal null, or an object walked member by member.
Result<std::string> walkTop(Reader& r) {
  scanner s(r);
  std::string out;
  // A top value beginning with n is settled here, so nul is reported as a bad token; any other
  // wrong start, such as a semicolon, is refused by fields.
  auto isNull = s.null();
  if (!isNull) return std::unexpected(isNull.error());
  if (*isNull) return std::string("null");
  out += '{';
  QEL_TRY(s.fields([&](std::string_view key, bool plain) -> Status {
    // Unlike walk, the top level writes no closing tag: {"a":1} gives {<a>raw(1)}, while the same
    // object one level down would give {<a>raw(1)</a>}.
    out += "<" + std::string(key) + (plain ? "" : "*") + ">";
    return walk(s, out);
  }));
  out += '}';
  return out;
}

std::string topMessage(std::string_view in) {
  Reader r(in);
  auto got = walkTop(r);
  // The prefix keeps a successful trace from being mistaken for an error message in the same
  // table.
  return got ? "ok " + *got : got.error().Message();
}

TEST(Scanner, Messages) {
  struct Case {
    std::string_view in, want;
  };
  // Two rows differ by one space: in 1; the semicolon does not end a bare value, so raw returns it
  // with the digit, while in 1 ; the space ends the value and the list then meets the semicolon
  // where a comma or brace belongs.
  const Case cases[] = {
      {"", "unexpected EOF"},
      {" \t\r\n", "unexpected EOF"},
      {"[1]", "invalid JSON: '[' where '{' was expected"},
      {";", "invalid JSON: ';' where '{' was expected"},
      {"\x01", "invalid JSON: '\\x01' where '{' was expected"},
      {"\xC3", "invalid JSON: '\xC3\x83' where '{' was expected"},  // the byte as the character of its value
      {"nul", "invalid JSON: \"nul\""},
      {"nulls", "invalid JSON: \"nulls\""},
      {"{", "unexpected EOF"},
      {"{a:1}", "invalid JSON: 'a' where '\"' was expected"},
      {"{\"a\" 1}", "invalid JSON: '1' where ':' was expected"},
      {"{\"a\":1 ;}", "invalid JSON: ';' where \",\" or '}' was expected"},
      {"{\"a\":1;}", "ok {<a>raw(1;)}"},
      {"{\"a\":1,}", "invalid JSON: '}' where '\"' was expected"},
      {"{\"a\":}", "invalid JSON: '}' where a value was expected"},
      {"{\"a\":,}", "invalid JSON: ',' where a value was expected"},
      {"{\"a\":]", "invalid JSON: ']' where a value was expected"},
      {"{\"a\":1", "unexpected EOF"},
      {"{\"a\":1\n", "unexpected EOF"},
      {"{\"a", "unexpected EOF"},
      {"{\"a\":\"abc", "unexpected EOF"},
      {"{\"a\":\"abc\\", "unexpected EOF"},
      {"{\"a\":\"abc\\\"}", "unexpected EOF"},
      {"{\"a\":[1,2", "unexpected EOF"},
      {"{\"a\":[1,2 3]}", "invalid JSON: '3' where \",\" or ']' was expected"},
      {"{\"a\":[1,]}", "invalid JSON: ']' where a value was expected"},
      {"{\"a\":{\"b\":[\"]\"", "unexpected EOF"},
      {"{\"a\":nul}", "invalid JSON: \"nul\""},
      {"{\"a\":nulls}", "invalid JSON: \"nulls\""},
      {"{\"a\":\"x\\q\"}", "invalid JSON: 'q' where an escape was expected"},
      {"{\"a\":\"\x01\"}", "invalid JSON: control character '\\x01' in string"},
      {"{\"a\":\"\t\"}", "invalid JSON: control character '\\t' in string"},
      {"{\"a\":\"\\u12x4\"}", "invalid JSON: 'x' where a hexadecimal digit was expected"},
      // The scanner walks structure only: a bad literal inside raw bytes is left to whoever decodes them.
      {"{\"a\":tru}", "ok {<a>raw(tru)}"},
      {"{\"a\":1:2}", "ok {<a>raw(1:2)}"},
  };
  for (const auto& c : cases) {
    // The input is printed escaped, so control bytes stay readable in a failure.
    EXPECT_EQ(topMessage(c.in), c.want) << testing::PrintToString(std::string(c.in));
  }
}

TEST(Scanner, ElementsAndExpect) {
  Reader r(std::string_view("{ }"));
  scanner s(r);
  // The opening byte is refused before the handler could be called.
  auto st = s.elements([] { return Ok(); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "invalid JSON: '{' where '[' was expected");
  EXPECT_TRUE(Is(st.error(), kInvalidJSON));

  Reader r2(std::string_view("\n\t:"));
  // expect skips the line feed and the tab first, so the message names the colon, not the white
  // space.
  scanner s2(r2);
  st = s2.expect(',');
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "invalid JSON: ':' where ',' was expected");

  Reader r3(std::string_view("  "));
  scanner s3(r3);
  auto c = s3.next();
  ASSERT_FALSE(c);
  EXPECT_TRUE(Is(c.error(), kUnexpectedEOF));
}

TEST(Scanner, Walks) {
  struct Case {
    std::string_view in, want;
  };
  // In the row "ends\\" the first backslash consumes the second, so the quotation mark after them
  // closes the string. In "a\"b" the backslash consumes the quotation mark, and the string runs on
  // to the next one.
  const Case cases[] = {
      {"null", "null"},
      {" null ", "null"},
      {"{}", "{}"},
      {"{\"version\": 2, \"cells\": {}}", "{<version>raw(2)<cells>{}}"},
      {R"({"a":"a\"b"})", R"({<a>s(a\"b*=a"b)})"},
      {R"({"a":"ends\\"})", R"({<a>s(ends\\*=ends\)})"},
      {R"({"a":"\\\"\\"})", R"({<a>s(\\\"\\*=\"\)})"},
      {R"({"a\u0062":1})", R"({<a\u0062*>raw(1)})"},
      {"{\"x\":[ null , true,-1.5e3,\"\"]}", "{<x>[ null raw(true) raw(-1.5e3) s(=)]}"},
      {"{\"é\":\"\xC3\xA9\"}", "{<é>s(é=é)}"},
      {"{\"a\":\"\xFF\"}", "{<a>s(\xFF*=\xEF\xBF\xBD)}"},
      {"{\"a\":\"\xC0\xAF\"}", "{<a>s(\xC0\xAF*=\xEF\xBF\xBD\xEF\xBF\xBD)}"},
      {"{\"a\":\"x\\u00e9\\ud83d\\ude00\"}", "{<a>s(x\\u00e9\\ud83d\\ude00*=x\xC3\xA9\xF0\x9F\x98\x80)}"},
      {"{\"a\":{\"b\":{\"c\":[]}},\"d\":0}", "{<a>{<b>{<c>[]</c>}</b>}<d>raw(0)}"},
      // Bytes after the top object are not read.
      {"{\"a\":1} trailing [", "{<a>raw(1)}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(topMessage(c.in), "ok " + std::string(c.want)) << c.in;
  }
}

TEST(Scanner, RawIsByteExact) {
  // The input puts a closing bracket and a closing brace inside strings, one of them before an
  // escaped backslash, and white space around values: what lies inside a value must be kept, what
  // lies around it dropped.
  std::string_view in =
      "{\"a\" : [ 1, \"]\" , {\"b\":2 } ]\n,\"c\":  -1.5e3 ,\"d\":\"x\\u0041\\\"\" , \"e\":true,"
      "\"f\":{ \"g\" : \"}\\\\\" }\t,\"g\":12}";
  const std::string_view want[] = {"[ 1, \"]\" , {\"b\":2 } ]", "-1.5e3", "\"x\\u0041\\\"\"", "true",
                                   "{ \"g\" : \"}\\\\\" }", "12"};
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
    std::istringstream is{std::string(in)};
    // Size 0 stands for the reader of memory; the other sizes read the same text through a stream.
    std::unique_ptr<Reader> r = size == 0 ? std::make_unique<Reader>(in) : std::make_unique<Reader>(is, size);
    scanner s(*r);
    std::vector<std::string> got;
    auto st = s.fields([&](std::string_view, bool) -> Status {
      auto v = s.raw();
      if (!v) return std::unexpected(v.error());
      // The copy is needed because the view is good only until the next scanner operation.
      got.emplace_back(*v);
      return Ok();
    });
    ASSERT_TRUE(st) << st.error().Message();
    ASSERT_EQ(got.size(), std::size(want));
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "buffer " << size;
  }
}

TEST(Scanner, NestedCountsWithoutMatchingKinds) {
  // The depth goes 1, 2, 3 over the opening bytes and 2, 1, 0 over the closing ones, so the second
  // closing brace ends the value that a square bracket began.
  Reader r(std::string_view(R"( [{"b":[1]}}] )"));
  scanner s(r);
  auto v = s.nested();
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(*v, R"([{"b":[1]}})");
  // The real closing bracket is left unread, which shows that nested stopped exactly where its
  // count reached zero.
  auto rest = s.next();
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, ']');
}

TEST(Scanner, NumberEndingTheInputIsWhole) {
  // With one byte per read the eight bytes are gathered over eight crossings; with the full buffer
  // the number comes in one read. Both must learn from the next, empty read that it has ended.
  for (std::size_t size : {std::size_t{1}, std::size_t{4}, Reader::kBufferSize}) {
    std::istringstream is("  -12.5e+3");
    Reader r(is, size);
    scanner s(r);
    auto v = s.raw();
    ASSERT_TRUE(v) << v.error().Message();
    EXPECT_EQ(*v, "-12.5e+3");
  }
}

// ahead gathers at least what it is asked for past a small buffer, keeps the bytes not yet read in front, and
// tells when it holds the rest; skip consumes, and the walk goes on after the skipped bytes.
TEST(Scanner, AheadAndSkip) {
  // The text is 1895 bytes long: more than the two small buffers hold, and less than the largest.
  std::string in = "[";
  for (int i = 0; i < 500; ++i) in += std::to_string(i) + ",";
  in += "500]";
  for (std::size_t size : {std::size_t(3), std::size_t(64), std::size_t(65536)}) {
    std::istringstream is(in);
    Reader r(is, size);
    scanner sc(r);
    ASSERT_TRUE(sc.expect('['));
    // Starts as true so that the check below proves ahead wrote false.
    bool ended = true;
    // With a buffer of 3, two unread bytes remain after the bracket; the buffer grows to 100 and a
    // read of 98 fills it. With 65536 the first read already holds 1894 unread bytes, so ahead
    // reads nothing and has met no end.
    auto a = sc.ahead(100, ended);
    ASSERT_TRUE(a);
    EXPECT_GE(a->size(), 100u);
    EXPECT_EQ(*a, std::string_view(in).substr(1, a->size()));
    EXPECT_EQ(ended, false);
    sc.skip(4);  // "0,1,"
    auto n = sc.raw();
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, "2");
    // Asks for more than can be left, which forces reads until one gives nothing; that is what
    // sets ended.
    auto rest = sc.ahead(in.size(), ended);
    ASSERT_TRUE(rest);
    EXPECT_TRUE(ended);
    // Six bytes are gone: the bracket, the four skipped and the 2 that raw consumed.
    EXPECT_EQ(*rest, std::string_view(in).substr(6));
  }
  Reader mem(std::string_view("[1, 2]"));
  scanner sc(mem);
  bool ended = false;
  auto a = sc.ahead(2, ended);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, "[1, 2]");  // a reader of memory has every byte at hand
  EXPECT_TRUE(ended);
}

// left tells the bytes not read yet where the input's size is known: a reader of memory and one of a regular
// file's descriptor, whatever its buffer holds; a stream or a pipe has no size.
TEST(Scanner, LeftOfAKnownSize) {
  std::string in = "[";
  for (int i = 0; i < 500; ++i) in += std::to_string(i) + ",";
  in += "500]";
  Reader mem(in);
  scanner m(mem);
  ASSERT_TRUE(m.expect('['));
  EXPECT_EQ(m.left(), in.size() - 1);

  char path[] = "/tmp/qel-scanner-left-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, in.data(), in.size()), ssize_t(in.size()));
  // Writing left the offset at the end of the file, and left counts from the offset.
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  for (std::size_t size : {std::size_t(3), std::size_t(64), std::size_t(65536)}) {
    // Each reader moves the offset of the one shared descriptor, so every round starts by going
    // back.
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    Reader r(fd, size);
    scanner sc(r);
    EXPECT_EQ(sc.left(), in.size()) << size;
    ASSERT_TRUE(sc.expect('['));
    EXPECT_EQ(sc.left(), in.size() - 1) << size;
    bool ended = false;
    ASSERT_TRUE(sc.ahead(100, ended));
    sc.skip(4);  // "0,1,"
    // With a buffer of 3, the offset is now 3 + 98 = 101 and the window holds 100 - 4 = 96 bytes,
    // so 1895 - 101 + 96 = 1890 are left, which is the size less 5.
    EXPECT_EQ(sc.left(), in.size() - 5) << size;
  }
  ::close(fd);
  ::unlink(path);

  std::istringstream is(in);
  Reader stream(is);
  EXPECT_EQ(scanner(stream).left(), std::nullopt);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Ten bytes fit in the pipe's own buffer, so the write does not wait for a reader.
  ASSERT_EQ(::write(fds[1], in.data(), 10), 10);
  Reader piped(fds[0]);
  EXPECT_EQ(scanner(piped).left(), std::nullopt);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Scanner, PlainFlag) {
  struct Case {
    std::string_view in;
    bool plain;
  };
  // Byte 127 counts as plain, since only bytes below 32 are control characters in JSON. The last
  // rows are invalid UTF-8 of different kinds: a stray byte, an overlong form, an encoded
  // surrogate and a character cut short.
  const Case cases[] = {
      {"\"\"", true},           {"\"abc\"", true},         {"\"\xC3\xA9\xF0\x9F\x98\x80\"", true},
      {"\"a\\nb\"", false},     {"\"a\\\\\"", false},      {"\"a\x01\"", false},
      {"\"a\x7f\"", true},      {"\"\xFF\"", false},       {"\"\xC0\xAF\"", false},
      {"\"\xED\xA0\x80\"", false}, {"\"\xE2\x82\"", false},
  };
  for (const auto& c : cases) {
    Reader r(c.in);
    scanner s(r);
    auto t = s.text();
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_EQ(t->Plain, c.plain) << testing::PrintToString(std::string(c.in));
    // The bytes come back untouched whether or not they are plain.
    EXPECT_EQ(t->Bytes, c.in.substr(1, c.in.size() - 2));
  }
}

TEST(Scanner, StringLongerThanTheBufferIsReadWhole) {
  std::string big(200000, 'x');
  // An escaped quotation mark near the front: if it ended the string, only the first hundred or so
  // bytes would come back.
  big[100] = '\\';
  big[101] = '"';
  // Each copy is 200000 bytes against a buffer of 65536, so it spans at least four reads. In the
  // array the text is followed by a bracket that still belongs to the string and must not close
  // the array.
  std::string in = "{\"k\":\"" + big + "\",\"n\":[\"" + big + "]\"]}";
  std::istringstream is(in);
  Reader r(is);
  scanner s(r);
  std::vector<std::string> got;
  auto st = s.fields([&](std::string_view key, bool) -> Status {
    if (key == "k") {
      auto t = s.text();
      if (!t) return std::unexpected(t.error());
      got.emplace_back(t->Bytes);
    } else {
      auto v = s.raw();
      if (!v) return std::unexpected(v.error());
      got.emplace_back(*v);
    }
    return Ok();
  });
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], big);
  EXPECT_EQ(got[1], "[\"" + big + "]\"]");
}

// Every value must read the same however the reads cut the input: in place, through a descriptor, and through a
// stream with buffers of every small size (cuts inside escapes, before closing quotes, inside literals).
TEST(Scanner, SameForEveryBufferSize) {
  const std::string_view inputs[] = {
      R"({"version": 4, "sheets": [{"name":"A\"b", "cells": {"A1": "1", "B2": {"input":"x\\","bold":true}}}]})",
      R"({"a":"\\\\\\\"\\","b":[[],[[]],{},"[{"],"c":-0.5e-3,"d":null,"e":false,"f":"\u00e9\ud83d\ude00"})",
      "{\"\xC3\xA9\":\"\xF0\x9F\x98\x80\xFF\",\"t\":\"a\\tb\",\"n\":123}",
  };
  for (std::string_view in : inputs) {
    Reader mem(in);
    auto want = walkTop(mem);
    ASSERT_TRUE(want) << want.error().Message();

    char path[] = "/tmp/qjson_scan_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    // The range runs from one byte per read to a buffer one byte larger than the input, which
    // takes everything in a single read.
    for (std::size_t size = 1; size <= in.size() + 1; ++size) {
      std::istringstream is{std::string(in)};
      Reader r(is, size);
      auto got = walkTop(r);
      ASSERT_TRUE(got) << "buffer " << size << ": " << got.error().Message();
      EXPECT_EQ(*got, *want) << "buffer " << size;
      // Cut one byte short, every size must end in the same premature end.
      std::istringstream cut{std::string(in.substr(0, in.size() - 1))};
      // The byte cut off is the top object's closing brace, so every value before it is whole and
      // only the list's wait for a comma or brace can fail.
      Reader rc(cut, size);
      auto short_ = walkTop(rc);
      ASSERT_FALSE(short_);
      EXPECT_EQ(short_.error().Message(), "unexpected EOF") << "buffer " << size;
    }
    // The loop above read from streams only, so the descriptor still stands at the start of the
    // file.
    Reader r(fd, 5);
    auto got = walkTop(r);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, *want);
    close(fd);
    unlink(path);
  }
}

TEST(Scanner, ReadErrorComesBackInsteadOfEOF) {
  // A directory can be opened for reading, but read on its descriptor fails, which gives a real
  // read error without special hardware or a fake source.
  int fd = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  Reader r(fd);
  scanner s(r);
  auto c = s.peek();
  close(fd);
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().Message(), "unexpected EOF");
  EXPECT_TRUE(c.error().Message().starts_with("read: ")) << c.error().Message();
}

TEST(Scanner, StreamsSetToThrowEndAndFailAsErrors) {
  std::istringstream is("{\"a\":1}");
  // The seven bytes come as 3, 3 and 1. The last read is short, sets failbit and so throws, yet
  // its one byte, the closing brace, must still be used.
  is.exceptions(std::ios::failbit | std::ios::badbit);
  Reader r(is, 3);
  auto got = walkTop(r);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "{<a>raw(1)}");

  struct Failing : std::streambuf {
    int_type underflow() override { throw std::runtime_error("disk gone"); }
  };
  // An istream catches what its buffer throws and sets badbit, and rethrows only when its
  // exception mask has that bit. Both ways must end in the same held error.
  for (bool throws : {false, true}) {
    Failing buf;
    std::istream in(&buf);
    if (throws) in.exceptions(std::ios::badbit);
    Reader rf(in);
    scanner s(rf);
    auto c = s.peek();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Message(), "read: the stream failed");
  }
}

TEST(Scanner, KeyOfEachLevelSurvivesNestedMembers) {
  Reader r(std::string_view(R"({"outer":{"inner-key-longer-than-small-strings":{"x":1}},"second":2})"));
  scanner s(r);
  std::vector<std::string> seen;
  // A std::function, because the handler has to name itself to walk the objects inside.
  std::function<Status(std::string_view, bool)> handler = [&](std::string_view key, bool) -> Status {
    std::string before(key);
    auto c = s.peek();
    if (!c) return std::unexpected(c.error());
    if (*c == '{') {
      QEL_TRY(s.fields(handler));
    } else {
      auto v = s.raw();
      if (!v) return std::unexpected(v.error());
    }
    // The view points into the key slot of this level; had a nested object reused that slot, the
    // text would differ from the copy made before the walk.
    if (key != before) return Fail("key changed under a nested object: {} became {}", before, key);
    seen.push_back(before);
    return Ok();
  };
  auto st = s.fields(handler);
  ASSERT_TRUE(st) << st.error().Message();
  // A key is stored after its value has been walked, so the innermost comes first.
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "inner-key-longer-than-small-strings", "outer", "second"}));
}

TEST(Scanner, MembersDecodeKeys) {
  Reader r(std::string_view(R"({"plain":1,"esc\u0041ped":2,"bad\x":3})"));
  scanner s(r);
  std::vector<std::string> keys;
  auto st = s.members([&](std::string_view key) -> Status {
    keys.emplace_back(key);
    auto v = s.raw();
    if (!v) return std::unexpected(v.error());
    return Ok();
  });
  // The third key holds an escape that JSON does not know, so its handler is never called and the
  // first two keys remain.
  EXPECT_EQ(keys, (std::vector<std::string>{"plain", "escAped"}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "invalid JSON: 'x' where an escape was expected");
}

TEST(Scanner, QuoteAndUnquote) {
  EXPECT_EQ(scanner::quote("a\\\"b"), "\"a\\\"b\"");
  // The flag is taken at its word: with true, a backslash and an n come back as those two bytes,
  // although the decoder would make a line feed of them.
  auto plain = scanner::unquote("a\\n", true);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "a\\n");
  auto decoded = scanner::unquote("a\\n\\/", false);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, "a\n/");
}

}  // namespace
}  // namespace qel::qjson
