/*
 * Drives a protocol server from outside and the pieces under it directly: records turned into
 * schemas and JSON, the schema check, the JSON writer, URI templates and line framing. The session
 * tests build a Harness, whose server holds small tools that echo, block, fail or ask the client
 * back, and a Peer that plays the client on the other end of a socket pair. A request goes out as
 * one line through Send, and Recv takes the next line the server wrote, so many tests prove that
 * something is not answered by checking which message comes next. The handlers run on other
 * threads than the test, which is why the state they share with it is atomic or under a mutex. A
 * Peer is declared after the server and the locals its handlers capture, so that its session ends
 * before they go.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "base/wait_testing.h"
#include "mcpkit/json_text.h"
#include "mcpkit/server.h"
#include "mcpkit/tool.h"
#include "mcpkit/uri_template_internal.h"

namespace mk = qel::mcpkit;
using mk::Json;
using namespace std::chrono_literals;

namespace {

// ---- Schemas and records ----

struct bookIn {
  std::string path;
  // OmitEmpty does two things in these tests: an empty value is left out when encoded, and the key
  // is not listed as required in the schema.
  static constexpr auto Fields() { return std::tuple{mk::Field("path", &bookIn::path, "the workbook", mk::OmitEmpty)}; }
};
struct cellOut {
  std::string cell;
  static constexpr auto Fields() { return std::tuple{mk::Field("cell", &cellOut::cell)}; }
};
// Holds one field of each kind the field table is tested with: an embedded record, a string, a
// number, a list, an optional record and a map.
struct readIn {
  bookIn book;
  std::string range;
  int max_cells = 0;
  std::vector<std::string> sheets;
  std::optional<cellOut> spill;
  std::map<std::string, double> widths;
  static constexpr auto Fields() {
    // Embed puts the inner record's keys straight into this object: the JSON has "path" beside
    // "range", and no "book" key.
    return std::tuple{mk::Embed(&readIn::book),
                      mk::Field("range", &readIn::range, "the range"),
                      mk::Field("max_cells", &readIn::max_cells, "the most cells", mk::OmitEmpty),
                      mk::Field("sheets", &readIn::sheets),
                      mk::Field("spill", &readIn::spill, "", mk::OmitEmpty),
                      mk::Field("widths", &readIn::widths, "", mk::OmitEmpty)};
  }
};

TEST(Records, SchemaFollowsTheFieldTable) {
  Json s = mk::SchemaOf<readIn>();
  EXPECT_EQ(s["type"], "object");
  EXPECT_EQ(s["additionalProperties"], false);
  // Only the fields without OmitEmpty are required, and path, which comes in through the embedded
  // record, keeps its own flag.
  EXPECT_EQ(s["required"], Json::parse(R"(["range","sheets"])"));
  EXPECT_EQ(s["properties"]["path"], Json::parse(R"({"type":"string","description":"the workbook"})"));
  EXPECT_EQ(s["properties"]["max_cells"]["type"], "integer");
  // A list admits null as well as an array; the decode test below reads such a null as an empty
  // list.
  EXPECT_EQ(s["properties"]["sheets"], Json::parse(R"({"type":["null","array"],"items":{"type":"string"}})"));
  EXPECT_EQ(s["properties"]["spill"]["type"], Json::parse(R"(["null","object"])"));
  EXPECT_EQ(s["properties"]["widths"]["additionalProperties"]["type"], "number");
}

TEST(Records, EncodeAndDecodeRoundTrip) {
  // Here max_cells is 0, the path and the widths are empty and spill is unset, so those four keys
  // must vanish; sheets would be written even if empty, since it has no OmitEmpty.
  readIn in;
  in.range = "A1:B2";
  in.sheets = {"Q1"};
  Json j = mk::Encode(in);
  EXPECT_EQ(j, Json::parse(R"({"range":"A1:B2","sheets":["Q1"]})"));  // empty OmitEmpty keys left out
  EXPECT_TRUE(mk::Validate(mk::SchemaOf<readIn>(), j));
  // A record given up is encoded as a copy of it is, its texts taken instead of copied.
  readIn full = in;
  full.book.path = "b.qel";
  full.spill = cellOut{"D4"};
  full.widths = {{"A", 1.5}};
  // Encoded before the move further down, because afterwards the strings of full hold unspecified
  // values and could not be encoded again for the comparison.
  const Json copied = mk::Encode(full);
  EXPECT_EQ(
      copied,
      Json::parse(R"({"path":"b.qel","range":"A1:B2","sheets":["Q1"],"spill":{"cell":"D4"},"widths":{"A":1.5}})"));
  EXPECT_EQ(mk::Encode(std::move(full)), copied);

  readIn back;
  // Null for sheets and a nested object for spill are the two shapes the encoder did not give in
  // the first half of the test.
  ASSERT_TRUE(mk::Decode(Json::parse(R"({"path":"b.qel","range":"C3","max_cells":5,"sheets":null,
                                         "spill":{"cell":"D4"},"widths":{"A":1.5}})"),
                         back));
  EXPECT_EQ(back.book.path, "b.qel");
  EXPECT_EQ(back.max_cells, 5);
  EXPECT_TRUE(back.sheets.empty());
  // Stops the test here if spill is unset, since the next line dereferences it.
  ASSERT_TRUE(back.spill.has_value());
  EXPECT_EQ(back.spill->cell, "D4");
  EXPECT_EQ(back.widths.at("A"), 1.5);
}

TEST(Records, DecodeRefusesWhatTheRecordCannotHold) {
  // An int holds at most 2147483647 where it has 32 bits, so 1e12 is a whole number that does not
  // fit and is told apart from 2.5, which is no integer at all. An error inside a list names the
  // key, then the index, as in "sheets: [1]: ...", while the schema check joins the two as in
  // "a[1][0]".
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"range":"A1","sheet":"x"})", "unknown key \"sheet\""},
      {R"({"range":7})", "range: got integer, want string"},
      {R"({"max_cells":"10"})", "max_cells: got string, want integer"},
      {R"({"max_cells":1e12})", "max_cells: 1000000000000 is out of range"},
      {R"({"max_cells":2.5})", "max_cells: got number, want integer"},
      {R"({"sheets":["a",1]})", "sheets: [1]: got integer, want string"},
      {R"([])", "got array, want object"},
  };
  for (const auto& c : cases) {
    readIn v;
    auto st = mk::Decode(Json::parse(c.json), v);
    // The error may only be read from a failed status, so a case that decodes after all ends the
    // test here, with its JSON shown.
    ASSERT_FALSE(st) << c.json;
    EXPECT_EQ(st.error().Message(), c.error) << c.json;
  }
}

TEST(Schema, ValidateKeywords) {
  // A typed value in the style of a cell value: a bare scalar, or an object naming its type.
  Json typed = Json::parse(R"({"anyOf":[
      {"type":["number","string","boolean","null"]},
      {"type":"object","required":["percent"],"additionalProperties":false,
       "properties":{"percent":{"type":"number"},"decimals":{"type":"integer","minimum":0,"maximum":15}}}]})");
  // Lengths count characters and not bytes: "éé" is four bytes but passes maxLength 3, and "éééé"
  // fails it with four characters. A number with no fraction, such as 2.0, counts as an integer.
  // The value 1 fails the oneOf case because it is both a number and an integer, and exactly one
  // form must match.
  struct Case {
    Json schema;
    const char* value;
    bool ok;
  } cases[] = {
      {typed, R"(3.5)", true},
      {typed, R"(null)", true},
      {typed, R"({"percent":0.12,"decimals":15})", true},
      {typed, R"({"percent":0.12,"decimals":16})", false},
      {typed, R"({"percent":0.12,"decimals":2.0})", true},
      {typed, R"({"percent":"x"})", false},
      {typed, R"([1])", false},
      {Json::parse(R"({"type":"integer"})"), "1.0", true},
      {Json::parse(R"({"type":"integer"})"), "1.5", false},
      {Json::parse(R"({"enum":["a","b"]})"), R"("b")", true},
      {Json::parse(R"({"enum":["a","b"]})"), R"("c")", false},
      {Json::parse(R"({"type":"string","minLength":2,"maxLength":3})"), R"("éé")", true},
      {Json::parse(R"({"type":"string","maxLength":3})"), R"("éééé")", false},
      {Json::parse(R"({"type":"array","items":{"type":"integer"},"maxItems":2})"), "[1,2]", true},
      {Json::parse(R"({"type":"array","items":{"type":"integer"},"maxItems":2})"), "[1,2,3]", false},
      {Json::parse(R"({"type":"array","items":{"type":"integer"}})"), "[1,\"x\"]", false},
      {Json::parse(R"({"type":"object","additionalProperties":{"type":"number"}})"), R"({"a":1})", true},
      {Json::parse(R"({"type":"object","additionalProperties":{"type":"number"}})"), R"({"a":"1"})", false},
      {Json::parse(R"({"oneOf":[{"type":"number"},{"type":"integer"}]})"), "1", false},
      {Json::parse(R"({"not":{"type":"null"}})"), "null", false},
      {Json::object(), R"({"anything":[1,2]})", true},
  };
  for (const auto& c : cases) {
    Json v = Json::parse(c.value);
    // Compares only whether the value was admitted; the wording of the refusals is tested on its
    // own below.
    EXPECT_EQ(mk::Validate(c.schema, v).has_value(), c.ok) << c.schema.dump() << " " << c.value;
  }
  // The failure lies inside a nested record, so the message must carry the whole way to it,
  // spill.cell.
  auto st = mk::Validate(mk::SchemaOf<readIn>(), Json::parse(R"({"range":"A1","sheets":[],"spill":{"cell":3}})"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "spill.cell: got integer, want string");
}

// What a refused value is told, keyword by keyword: where it fails (keys joined by dots, items by index) and why;
// the first failure in the order the keywords and the value's keys are checked.
TEST(Schema, RefusalsSayWhereAndWhy) {
  // The cases fix the order of the checks as well as the words. Type comes before enum, so 1
  // against a string enum is told as a wrong type. An unknown key comes before a missing required
  // one, and a missing key before a wrong type in another key. Malformed keywords, such as
  // "type":5 or "enum":"a", are passed over rather than refused.
  struct Case {
    const char* schema;
    const char* value;
    const char* error;  // empty: admitted
  } cases[] = {
      {"false", "1", "not allowed"},
      {"true", "1", ""},
      {R"({"type":"integer"})", R"("1")", "got string, want integer"},
      {R"({"type":["null","array"]})", "3", "got integer, want null or array"},
      {R"({"type":["string",5,"object"]})", "1.5", "got number, want string or object"},
      {R"({"type":[5]})", "1", "got integer, want "},
      {R"({"type":5})", "1", ""},
      {R"({"type":"date"})", R"("x")", "got string, want date"},
      {R"({"type":"integer"})", "2.0", ""},
      {R"({"type":"integer"})", "18446744073709551615", ""},
      {R"({"type":["boolean","null"]})", "false", ""},
      {R"({"enum":["a",1]})", R"("b")", R"("b" is not one of ["a",1])"},
      {R"({"enum":"a"})", R"("b")", ""},
      {R"({"const":{"a":1}})", R"({"a":2})", R"({"a":2} is not {"a":1})"},
      {R"({"type":"string","enum":["a"]})", "1", "got integer, want string"},
      {R"({"minimum":1})", "0", "0 is less than 1"},
      {R"({"maximum":2.5})", "3", "3 is more than 2.5"},
      {R"({"exclusiveMinimum":1})", "1", "1 is not more than 1"},
      {R"({"exclusiveMaximum":1})", "1.0", "1.0 is not less than 1"},
      {R"({"minimum":1,"maximum":"x"})", R"("x")", ""},
      {R"({"minLength":2})", R"("é")", "shorter than 2 characters"},
      {R"({"maxLength":1})", R"("ab")", "longer than 1 characters"},
      {R"({"minItems":2})", "[1]", "fewer than 2 items"},
      {R"({"maxItems":1})", "[1,2]", "more than 1 items"},
      {R"({"items":{"type":"integer"}})", R"([1,"x"])", "[1]: got string, want integer"},
      {R"({"items":[{"type":"string"}]})", "[1]", ""},
      {R"({"items":{"properties":{"a":{"type":"string"}}}})", R"([{"a":"x"},{"a":1}])",
       "[1].a: got integer, want string"},
      {R"({"properties":{"a":{"properties":{"b":{"type":"null"}}}}})", R"({"a":{"b":1}})",
       "a.b: got integer, want null"},
      {R"({"properties":{"a":{"items":{"items":false}}}})", R"({"a":[[],[1]]})", "a[1][0]: not allowed"},
      {R"({"properties":{"":{"type":"string"}}})", R"({"":1})", "got integer, want string"},
      {R"({"properties":{"a":{"required":["b"]}}})", R"({"a":{}})", R"(a: missing required key "b")"},
      {R"({"required":["z","a"],"properties":{"a":{"type":"integer"},"z":{}}})", "{}", R"(missing required key "z")"},
      {R"({"required":["b"],"properties":{"a":{"type":"string"}}})", R"({"a":1})", R"(missing required key "b")"},
      {R"({"required":["b",3],"properties":{"a":{"type":"string"},"b":{}}})", R"({"a":1})",
       R"(missing required key "b")"},
      {R"({"required":["a","a"],"properties":{"a":{}}})", R"({"a":1})", ""},
      {R"({"required":["a"],"properties":{"a":{"type":"string"}}})", R"({"a":1})", "a: got integer, want string"},
      {R"({"required":["a"],"properties":{"a":{}},"additionalProperties":false})", R"({"a":1,"b":2})",
       R"(unknown key "b"; the keys are a (required))"},
      // A key the schema does not name is told before the required key it was probably meant to be.
      {R"({"required":["ref"],"properties":{"ref":{},"max":{},"text":{}},"additionalProperties":false})",
       R"({"range":"A1"})", R"(unknown key "range"; the keys are ref (required), max, text)"},
      {R"({"properties":{"a":{"required":["x"],"properties":{"x":{},"y":{}},"additionalProperties":false}}})",
       R"({"a":{"z":1}})", R"(a: unknown key "z"; the keys are x (required), y)"},
      {R"({"properties":{"a":{},"c":{"type":"string"}}})", R"({"a":1,"b":2,"c":3})", "c: got integer, want string"},
      {R"({"required":["c"],"properties":{"b":{},"c":{}}})", R"({"a":1,"c":3})", ""},
      {R"({"required":["q"],"properties":{"a":{}}})", R"({"a":1,"q":2})", ""},
      {R"({"required":["a"]})", R"([])", ""},
      {R"({"properties":{"a":{}},"additionalProperties":false})", R"({"a":1,"b":2})",
       R"(unknown key "b"; the keys are a)"},
      {R"({"properties":{"b":{"type":"string"}},"additionalProperties":false})", R"({"a":1,"b":2})",
       R"(unknown key "a"; the keys are b)"},
      {R"({"properties":{"b":{"type":"string"}},"additionalProperties":false})", R"({"c":1,"b":2})",
       "b: got integer, want string"},
      {R"({"additionalProperties":{"type":"number"}})", R"({"a":1,"x":"1"})", "x: got string, want number"},
      {R"({"additionalProperties":false})", R"({"a":1})", R"(unknown key "a")"},
      {R"({"additionalProperties":true,"properties":{"a":{}}})", R"({"b":1})", ""},
      {R"({"additionalProperties":7})", R"({"b":1})", ""},
      {R"({"properties":7,"additionalProperties":false})", R"({"b":1})", R"(unknown key "b")"},
      {R"({"allOf":[{"type":"number"},{"minimum":5}]})", "3", "3 is less than 5"},
      {R"({"anyOf":[{"type":"number"},{"type":"null"}]})", R"("x")", "string matches none of the allowed forms"},
      {R"({"properties":{"a":{"anyOf":[false]}}})", R"({"a":[]})", "a: array matches none of the allowed forms"},
      {R"({"anyOf":[false,{"type":"string"}]})", R"("x")", ""},
      {R"({"anyOf":[]})", "1", "integer matches none of the allowed forms"},
      {R"({"oneOf":[]})", "null", "null matches 0 of the forms, want exactly one"},
      {R"({"not":{"anyOf":[]}})", R"("x")", ""},
      {R"({"oneOf":[{"type":"number"},{"type":"integer"}]})", "1", "integer matches 2 of the forms, want exactly one"},
      {R"({"oneOf":[{"type":"null"}]})", "{}", "object matches 0 of the forms, want exactly one"},
      {R"({"oneOf":[{"type":"null"},{"type":"object"}]})", "{}", ""},
      {R"({"not":{"type":"null"}})", "null", "matches a form that is not allowed"},
      {R"({"anyOf":[{"type":"null"}],"allOf":[{"type":"string"}]})", "1", "got integer, want string"},
      {R"({"description":"d","title":"t","format":"f","default":3})", "1", ""},
  };
  for (const auto& c : cases) {
    auto st = mk::Validate(Json::parse(c.schema), Json::parse(c.value));
    // An admitted value gives the empty string, so one comparison serves both kinds of case, and
    // an unexpected refusal shows its message in the failure.
    EXPECT_EQ(st ? std::string() : st.error().Message(), c.error) << c.schema << " " << c.value;
  }
  // A value the text form can't hold.
  auto nan = mk::Validate(Json::parse(R"({"type":"integer"})"), Json(std::nan("")));
  // NaN must not slip through the rule that a float without a fraction is an integer, as 2.0 does.
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().Message(), "got number, want integer");
}

// The reference the writer is measured against. The replace handler matters: with the library's
// default one, dump throws on text that is not UTF-8, and several values below are such text.
std::string libraryDump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Texts of every kind, one stretch of the writer and the next, and bytes that are not UTF-8 (replaced as the
// library replaces them).
TEST(JsonText, TheLibrarysDumpByteForByte) {
  // The numbers cover both ends of the 64-bit range, negative zero, the smallest subnormal double,
  // and NaN and infinity, which the library writes as null. The broken texts cover a lone 0xFF, a
  // stray continuation byte, an overlong form, an encoded surrogate, a code point past U+10FFFF,
  // and sequences cut short by the end of the text or by another byte.
  std::vector<Json> values = {
      nullptr,
      true,
      false,
      0,
      -1,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      0.1,
      1.0,
      -0.0,
      1e300,
      5e-324,
      123456789.125,
      -2.5e-7,
      std::nan(""),
      INFINITY,
      "",
      "plain",
      "quote \" backslash \\ slash /",
      "\b\f\n\r\t",
      std::string("\x00\x01\x1f\x7f", 4),
      "é € 😀 \xc2\x85",
      "\xff",
      "a\x80z",
      "\xc0\x80",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\xf5",
      "cut \xe2\x82",
      "\xe2\x28\xa1",
      Json::array(),
      Json::object(),
      Json::binary({1, 2, 3}),
      Json::parse(R"({"b":[1,2.5,{"c":null}],"a":"x","":{},"k\"ey":"é","z\u0001":[]})"),
  };
  // Long texts: every kind of byte at random, so that escapes and sequences fall across the writer's stretches.
  std::mt19937 rng(7);
  // Mixes plain bytes, bytes that need an escape, and characters of two, three and four bytes. The
  // generator has a fixed seed and is used through a plain remainder, so the same texts come up in
  // every run and a failure can be repeated.
  const std::vector<std::string> pieces = {"a", "b", "\"", "\\", "\n", "\x01", "é", "€", "😀", "\x7f", " "};
  // Each text ends between 20000 and 20003 bytes long, because the last piece added may have up to
  // four bytes.
  for (int k = 0; k < 6; ++k) {
    std::string t;
    while (t.size() < 20000) t += pieces[rng() % pieces.size()];
    // One bad byte deep in the last text, perhaps in the middle of a longer character, so the
    // replacement is also tested far from the start. Index 12345 is in range because the text has
    // at least 20000 bytes.
    if (k == 5) t[12345] = '\xfe';
    values.emplace_back(t);
  }
  // Places characters across multiples of 4096 in the text: the two bytes of "é" are at 4095 and
  // 4096, and the emoji starts at 4095 + 2 + 4094 = 8191 and so crosses 8192. The quote after it
  // needs an escape right behind that crossing.
  values.emplace_back(std::string(4095, 'a') + "é" + std::string(4094, 'b') + "😀\"");
  Json all = Json::array();
  for (const Json& v : values) {
    // The message shows only the first 80 bytes, since some values run to 20000 and more.
    EXPECT_EQ(mk::JsonText(v), libraryDump(v)) << libraryDump(v).substr(0, 80);
    all.push_back(v);
    // Puts the value behind a plain key and behind a key made from its own dump, so that keys need
    // escapes too. Cutting the dump at 40 bytes can split a character, which gives keys that are
    // not UTF-8.
    all.push_back({{"v", v}, {libraryDump(v).substr(0, 40), v}});
  }
  // The whole collection in one text shows that nothing carries over from one value to the next,
  // for instance from one that ended in a broken sequence.
  EXPECT_EQ(mk::JsonText(all), libraryDump(all));
  // A node whose text is given is written as that text.
  Json msg = {{"id", 1}, {"result", {{"content", {{{"text", libraryDump(all)}}}}, {"structuredContent", all}}}};
  // A reference and not a copy, because the writer is told which node to replace by its address,
  // and a copy would not lie inside msg.
  const Json& node = msg["result"]["structuredContent"];
  EXPECT_EQ(mk::JsonText(msg, &node, mk::JsonText(all)), libraryDump(msg));
  // A given text that is plainly not the node's own proves that it is used as it stands. The node
  // is the last thing in the message, so the expected text is the dump without its two closing
  // braces and the node's dump, with "7}}" put in their place.
  EXPECT_EQ(mk::JsonText(msg, &node, "7"),
            libraryDump(msg).substr(0, libraryDump(msg).size() - 2 - libraryDump(all).size()) + "7}}");
}

TEST(UriTemplate, Matching) {
  struct Case {
    const char* tmpl;
    const char* uri;
    bool match;
  } cases[] = {
      {"qel://{+book}/{sheet}!{+range}", "qel://data/budget.qel/Q3%20plan!A1:D20", true},
      {"qel://{+book}/{sheet}!{+range}", "qel://budget.qel/Q3 plan!A1", false},  // a space is not unreserved
      {"qel://{+book}/table/{name}", "qel://a/b/c.qel/table/Sales", true},
      {"qel://{+book}/table/{name}", "qel://a.qel/table/Sales/x", false},
      {"qel://{+book}/notebook/{sheet}/{cell}", "qel://b.qel/notebook/Cells/2", true},
      {"qel://{+book}/notebook/{sheet}/{cell}", "http://b.qel/notebook/Cells/2", false},
      {"demo://notes/{name}", "demo://notes/", true},
      {"demo://fixed", "demo://fixed", true},
      {"demo://fixed", "demo://fixed2", false},
  };
  for (const auto& c : cases) {
    auto t = mk::detail::ParseUriTemplate(c.tmpl);
    ASSERT_TRUE(t) << c.tmpl;
    EXPECT_EQ(mk::detail::MatchUriTemplate(*t, c.uri), c.match) << c.tmpl << " " << c.uri;
  }
  // In turn: a brace never closed, a closing brace never opened, an operator that is not
  // supported, and an empty name.
  for (const char* bad : {"a{b", "a}b", "x/{?q}", "x/{}"}) EXPECT_FALSE(mk::detail::ParseUriTemplate(bad)) << bad;
  // Long hostile URIs stay linear.
  auto t = mk::detail::ParseUriTemplate("qel://{+a}/{b}!{+c}/{d}!{+e}");
  // The template needs two exclamation marks and the URI has none, so there is no match, but the
  // slash after an open part could be placed at any of 200000 spots. A matcher that tried the
  // combinations would not finish in reasonable time.
  EXPECT_FALSE(mk::detail::MatchUriTemplate(*t, "qel://" + std::string(200000, '/') + "x"));
}

// ---- Transport ----

TEST(Transport, Framing) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The bytes in buffered count as read before the first ones from the pipe, so "pre" and "fix"
  // make one message. The limit of 8 bytes lets "prefix" pass with its 6.
  auto tr = mk::NewStreamTransport(p[0], p[1], {.maxMessageBytes = 8, .buffered = "pre", .ownFds = true});
  std::thread writer([fd = p[1]] {
    // Covers a line ended by CR LF, blank lines that must give no message, a line split over two
    // writes, and an oversized line that also arrives in two pieces, 0123456789 and then abc.
    for (std::string_view chunk : {"fix\r\n\n\r\n", "sp", "lit\n", "0123456789", "abc\nok\n"}) {
      ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
      // The pause makes it likely that the reader gets each chunk by itself, so that joining them
      // is really tested.
      std::this_thread::sleep_for(5ms);
    }
  });
  EXPECT_EQ(*tr->Read(), "prefix");
  EXPECT_EQ(*tr->Read(), "split");
  // The line of 13 bytes gives a single error. Its rest, up to the newline, is dropped as well,
  // since the next read gives "ok" and not "abc".
  auto big = tr->Read();
  ASSERT_FALSE(big);
  EXPECT_TRUE(qel::Is(big.error(), mk::kTooLarge));
  EXPECT_EQ(*tr->Read(), "ok");
  // A std::thread that is still joinable when it is destroyed ends the process, so it is joined
  // before the scope closes.
  writer.join();
}

TEST(Transport, EndOfInputAndClose) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // No newline follows, so the last line is ended only by the end of the input; it still counts as
  // a message, and the read after it reports the end.
  ASSERT_EQ(::write(p[1], "tail", 4), 4);
  ::close(p[1]);
  // Nothing is written in this part, so the read end of the pipe stands in for both directions.
  auto tr = mk::NewStreamTransport(p[0], p[0], {.ownFds = true});
  EXPECT_EQ(*tr->Read(), "tail");
  auto end = tr->Read();
  ASSERT_FALSE(end);
  EXPECT_TRUE(qel::Is(end.error(), mk::kEndOfInput));

  int q[2];
  ASSERT_EQ(::pipe(q), 0);
  auto blocked = mk::NewStreamTransport(q[0], q[1], {.ownFds = true});
  std::thread closer([&] {
    // The delay gives the main thread time to enter Read first. A Close that came earlier should
    // give the same result, so the test does not depend on it.
    std::this_thread::sleep_for(20ms);
    blocked->Close();
  });
  auto r = blocked->Read();  // woken by Close although no byte came
  closer.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(qel::Is(r.error(), mk::kEndOfInput));
}

TEST(Transport, WriteToDepartedPeerFailsWithoutSignal) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  // The write end is given for both directions because the test never reads. A write to a pipe
  // with no reader raises SIGPIPE, which by default ends the process.
  auto tr = mk::NewStreamTransport(p[1], p[1], {.ownFds = true});
  EXPECT_FALSE(tr->Write("hello"));  // EPIPE, and the process is still here
}

// ---- A server and a peer playing the client over a socket pair ----

struct echoIn {
  std::string text;
  static constexpr auto Fields() { return std::tuple{mk::Field("text", &echoIn::text)}; }
};
struct echoOut {
  std::string text;
  static constexpr auto Fields() { return std::tuple{mk::Field("text", &echoOut::text)}; }
};
// Carries the client's answer back as the tool's result. A declined request has no content, and
// OmitEmpty then keeps the key out of the result.
struct askOut {
  std::string action;
  Json content;
  static constexpr auto Fields() {
    return std::tuple{mk::Field("action", &askOut::action), mk::Field("content", &askOut::content, "", mk::OmitEmpty)};
  }
};
struct rootsOut {
  std::vector<std::string> uris;
  static constexpr auto Fields() { return std::tuple{mk::Field("uris", &rootsOut::uris)}; }
};

// A server with one tool for each behaviour the session tests need. Some handlers capture this, so
// a Harness must outlive the sessions connected to it, and each test declares it before its Peer.
struct Harness {
  mk::Server server;
  // Set by the handler of block on its own thread and polled by the test: the first says that the
  // call is running, the second that it ended because it was stopped and not because its time ran
  // out.
  std::atomic<bool> blockStarted{false}, blockStopped{false};
  // hold runs until let go, whatever its stop token says, as a call deep in work that looks at it late.
  std::atomic<int> holding{0};
  // A test that calls hold must set this before it waits for the session to end, or the call stays
  // until the waiting helper gives up.
  std::atomic<bool> letGo{false};

  explicit Harness(mk::ServerOptions opts = {}) : server({"test", "", "0.1"}, std::move(opts)) {
    EXPECT_TRUE((mk::AddTool<echoIn, echoOut>(
        server, {.name = "echo"},
        [](mk::ToolCall&, const echoIn& in) -> qel::Result<echoOut> { return echoOut{in.text}; })));
    EXPECT_TRUE((mk::AddTool<mk::NoArgs, echoOut>(
        server, {.name = "block"}, [this](mk::ToolCall& call, const mk::NoArgs&) -> qel::Result<echoOut> {
          blockStarted = true;
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lk(m);
          // The predicate is never true, so only a stop request or the 10 seconds end the wait.
          // The stop token itself wakes the wait, and no one needs to notify the condition
          // variable.
          cv.wait_for(lk, call.ctx.stop, 10s, [] { return false; });
          // Asks the token again after the wait, because the result of wait_for is false both for
          // a stop and for a timeout.
          blockStopped = call.ctx.stop.stop_requested();
          return echoOut{"unblocked"};
        })));
    EXPECT_TRUE((mk::AddTool<mk::NoArgs, echoOut>(
        server, {.name = "hold"}, [this](mk::ToolCall&, const mk::NoArgs&) -> qel::Result<echoOut> {
          // The count lets a test see how many hold calls are inside the handler, including one
          // that was cancelled but has not returned.
          ++holding;
          qel::testing::WaitUntil([&] { return letGo.load(); });
          --holding;
          return echoOut{"held"};
        })));
    EXPECT_TRUE((mk::AddTool<mk::NoArgs, echoOut>(server, {.name = "greedy"},
                                                  [](mk::ToolCall&, const mk::NoArgs&) -> qel::Result<echoOut> {
                                                    // Stands for a call that runs out of memory; the
                                                    // exception must become an answer under the call's
                                                    // id and not end the process.
                                                    throw std::bad_alloc();
                                                  })));
    EXPECT_TRUE((mk::AddTool<mk::NoArgs, echoOut>(server, {.name = "slow"},
                                                  [](mk::ToolCall&, const mk::NoArgs&) -> qel::Result<echoOut> {
                                                    // Long enough for a test to end the input or send
                                                    // more lines while the call is still running.
                                                    std::this_thread::sleep_for(150ms);
                                                    return echoOut{"done"};
                                                  })));
    EXPECT_TRUE((mk::AddTool<mk::NoArgs, askOut>(server, {.name = "ask"},
                                                 [](mk::ToolCall& call, const mk::NoArgs&) -> qel::Result<askOut> {
                                                   // Blocks this call until the client answers, the
                                                   // call is cancelled or the input ends. A client that
                                                   // did not declare elicitation gives an error here,
                                                   // which is passed on as the tool's error.
                                                   auto r = call.session.Elicit(call.ctx, {"Sure?", nullptr});
                                                   if (!r) return std::unexpected(r.error());
                                                   return askOut{r->action, r->content};
                                                 })));
    EXPECT_TRUE((mk::AddTool<mk::NoArgs, rootsOut>(server, {.name = "roots"},
                                                   [](mk::ToolCall& call, const mk::NoArgs&) -> qel::Result<rootsOut> {
                                                     auto r = call.session.ListRoots(call.ctx);
                                                     if (!r) return std::unexpected(r.error());
                                                     rootsOut out;
                                                     // The list holds only entries with a usable uri: in
                                                     // the round trip test below, the client's entry with
                                                     // a number as its uri does not appear.
                                                     for (auto& root : *r) out.uris.push_back(root.uri);
                                                     return out;
                                                   })));
    // Registered without a record type, because a typed handler could not return a number where
    // its own schema wants a string. This way the check of the result against outputSchema has
    // something to refuse.
    EXPECT_TRUE(server.AddTool({.name = "badout", .outputSchema = mk::SchemaOf<echoOut>()},
                               [](mk::ToolCall&, const Json&) -> qel::Result<mk::CallToolResult> {
                                 mk::CallToolResult r;
                                 r.structuredContent = {{"text", 5}};
                                 return r;
                               }));
    EXPECT_TRUE(server.AddResourceTemplate(
        {.uriTemplate = "t://{x}", .name = "t"}, [](mk::ResourceRead& r) -> qel::Result<mk::ReadResourceResult> {
          if (r.uri == "t://gone") return std::unexpected(mk::ResourceNotFound(r.uri));
          // A plain failure, unlike an unknown resource, is expected to reach the client as an
          // internal error.
          if (r.uri == "t://bad") return qel::Fail("cannot read");
          return mk::ReadResourceResult{{{r.uri, "text/plain", "x", {}, nullptr}}, nullptr};
        }));
  }
};

// The client's side of one session. It has no thread of its own, so the server's messages wait in
// the socket until the test calls Recv, and a test that never reads makes the server's writes
// stall.
class Peer {
 public:
  // The default limit is 16 MiB, well above the 4 MiB messages that some tests send; a test of the
  // limit passes a smaller one.
  explicit Peer(mk::Server& s, std::size_t maxMessage = std::size_t{16} << 20) {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    // The server gets one end for both reading and writing. ownFds is not set, as the Peer itself
    // closes both ends in its destructor.
    session = s.Connect(mk::NewStreamTransport(fds_[0], fds_[0], {.maxMessageBytes = maxMessage}));
  }
  // Lets go of the client's end, both ways, before waiting for the session: a call whose answer is still being
  // written must not wait on a reader that is no more.
  ~Peer() {
    Hangup();
    // Must come before the descriptors are closed: a session still at work could otherwise use a
    // number that the system has meanwhile given to another file.
    session.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Adds the newline that ends a message, so the text must not end in one; newlines inside it make
  // several messages of one call.
  void Send(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::size_t off = 0;
    // A socket may take only part of a large text, so the rest is sent in further turns. The write
    // blocks while the socket is full, which is why tests that send a lot without reading do it on
    // a second thread.
    while (off < line.size()) {
      ssize_t w = ::write(fds_[1], line.data() + off, line.size() - off);
      ASSERT_GT(w, 0);
      off += static_cast<std::size_t>(w);
    }
  }
  // This dump throws on text that is not UTF-8, so tests that send broken bytes write the line by
  // hand and use Send.
  void SendJson(const Json& j) { Send(j.dump()); }
  // The next message from the server, or null after the wait (a short one only where nothing should come).
  Json Recv(std::chrono::milliseconds wait = qel::testing::Patience()) {
    std::optional<std::string> line = RecvLine(wait);
    return line ? Json::parse(*line) : Json(nullptr);
  }
  // The next message as the server wrote it.
  std::optional<std::string> RecvLine(std::chrono::milliseconds wait = qel::testing::Patience()) {
    // The deadline is fixed once, so a message that trickles in slowly cannot stretch the wait.
    auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // Looks in the buffer before the socket, since one read may have brought several lines;
      // polling first could wait for bytes that are already here.
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      // Cut down to whole milliseconds, so less than one left counts as none. This also keeps a
      // negative timeout, which would wait without end, away from poll.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd pfd{fds_[1], POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t r = ::read(fds_[1], chunk, sizeof chunk);
      // Zero means that the server's end is closed. A last piece without a newline stays in the
      // buffer and is not given out as a message.
      if (r <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(r));
    }
  }
  // Returns the next message, whichever it is. It is the answer to msg only if nothing else is on
  // its way, so a test with calls still running should know what may arrive first.
  Json Ask(const Json& msg) {
    SendJson(msg);
    return Recv();
  }
  // Does the whole opening exchange and returns the server's answer to initialize. The version
  // decides whether batches are taken, and the capabilities decide what the server may ask of this
  // client.
  Json Init(std::string_view version = "2025-06-18", Json caps = Json::object()) {
    Json r = Ask({{"jsonrpc", "2.0"},
                  {"id", 0},
                  {"method", "initialize"},
                  {"params", {{"protocolVersion", version}, {"capabilities", caps}, {"clientInfo", {{"name", "t"}}}}}});
    // Sent only after the answer has come, as the protocol orders it.
    Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    return r;
  }
  // Closes only the sending half: the server sees the end of the input, while the answers it still
  // writes can be read.
  void EndInput() { ::shutdown(fds_[1], SHUT_WR); }
  // Closes both halves, so a server blocked in a write to this client fails at once instead of
  // waiting for a reader.
  void Hangup() { ::shutdown(fds_[1], SHUT_RDWR); }

  // Open to the tests, which close the session, wait for its end and ask how many messages it
  // dropped.
  std::shared_ptr<mk::Session> session;

 private:
  int fds_[2] = {-1, -1};
  std::string buf_;
};

Json callTool(int id, std::string_view name, Json args = Json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", args}}}};
}

TEST(Dispatch, ErrorsAndIds) {
  Harness h;
  Peer peer(h.server);
  ASSERT_EQ(peer.Init()["result"]["protocolVersion"], "2025-06-18");
  // The cases share one session, so they also show that no refusal ends it. A line with bytes that
  // are not UTF-8 is still answered under its id, 21 or "u", while one that breaks off is answered
  // under null even though an id stood in it. An id must be a string or an integer: null, 1.5 and
  // {} are refused and answered under null. Zero, negative and empty ids are valid.
  struct Case {
    const char* name;
    std::string send;
    Json id;   // the id the answer carries
    int code;  // 0: a result
  } cases[] = {
      {"malformed JSON", R"({"jsonrpc":"2.0","id":1,"method":)", nullptr, mk::kParseError},
      {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":21,\"method\":\"ping\",\"params\":{\"x\":\"\xff\xfe\"}}", 21,
       mk::kParseError},
      {"invalid UTF-8, a string id", "{\"params\":{\"x\":\"caf\xe9\"},\"jsonrpc\":\"2.0\",\"id\":\"u\",\"method\":\"ping\"}",
       "u", mk::kParseError},
      {"too deep", std::string(100, '[') + std::string(100, ']'), nullptr, mk::kParseError},
      {"not an object", "42", nullptr, mk::kInvalidRequest},
      {"no jsonrpc", R"({"id":3,"method":"ping"})", 3, mk::kInvalidRequest},
      {"method not a string", R"({"jsonrpc":"2.0","id":4,"method":5})", 4, mk::kInvalidRequest},
      {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", nullptr, mk::kInvalidRequest},
      {"fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", nullptr, mk::kInvalidRequest},
      {"object id", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", nullptr, mk::kInvalidRequest},
      {"unknown method", R"({"jsonrpc":"2.0","id":"m","method":"tools/frobnicate"})", "m", mk::kMethodNotFound},
      {"params not an object", R"({"jsonrpc":"2.0","id":6,"method":"tools/list","params":[1]})", 6, mk::kInvalidParams},
      {"call without name", R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{}})", 7, mk::kInvalidParams},
      {"unknown tool", callTool(8, "nope").dump(), 8, mk::kInvalidParams},
      {"arguments not an object",
       R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"echo","arguments":"x"}})", 9,
       mk::kInvalidParams},
      {"read without uri", R"({"jsonrpc":"2.0","id":10,"method":"resources/read","params":{}})", 10,
       mk::kInvalidParams},
      {"resource not found", R"({"jsonrpc":"2.0","id":11,"method":"resources/read","params":{"uri":"u://x"}})", 11,
       mk::kInvalidParams},
      {"subscriptions not offered",
       R"({"jsonrpc":"2.0","id":12,"method":"resources/subscribe","params":{"uri":"t://a"}})", 12, mk::kMethodNotFound},
      {"initialize twice",
       R"({"jsonrpc":"2.0","id":13,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", 13,
       mk::kInvalidRequest},
      {"reader's error", R"({"jsonrpc":"2.0","id":14,"method":"resources/read","params":{"uri":"t://bad"}})", 14,
       mk::kInternalError},
      {"string id", R"({"jsonrpc":"2.0","id":"a b","method":"ping"})", "a b", 0},
      {"empty string id", R"({"jsonrpc":"2.0","id":"","method":"ping"})", "", 0},
      {"zero id", R"({"jsonrpc":"2.0","id":0,"method":"ping"})", 0, 0},
      {"negative id", R"({"jsonrpc":"2.0","id":-5,"method":"ping"})", -5, 0},
      {"largest id", R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})", 18446744073709551615ull, 0},
      {"tool result", callTool(15, "echo", {{"text", "hi"}}).dump(), 15, 0},
      {"template read", R"({"jsonrpc":"2.0","id":16,"method":"resources/read","params":{"uri":"t://ok"}})", 16, 0},
  };
  for (const auto& c : cases) {
    peer.Send(c.send);
    Json r = peer.Recv();
    // Recv gives null when nothing came in time, so this tells a missing answer from a wrong one.
    ASSERT_TRUE(r.is_object()) << c.name << ": no answer";
    EXPECT_EQ(r["jsonrpc"], "2.0") << c.name;
    EXPECT_EQ(r["id"], c.id) << c.name << ": " << r.dump();
    if (c.code == 0) {
      EXPECT_TRUE(r.contains("result")) << c.name << ": " << r.dump();
    } else {
      EXPECT_EQ(r["error"]["code"], c.code) << c.name << ": " << r.dump();
    }
  }
}

TEST(Dispatch, NotificationsAndResponsesGetNoReply) {
  Harness h;
  Peer peer(h.server);
  peer.Init();
  peer.Send(R"({"jsonrpc":"2.0","method":"notifications/whatever","params":{"a":1}})");
  peer.Send(R"({"jsonrpc":"2.0","method":"tools/list"})");  // a request without id is a notification
  peer.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":999}})");
  peer.Send(R"({"jsonrpc":"2.0","id":12345,"result":{}})");  // an answer to nothing we asked
  // The ping is the probe: a reply to one of the four lines before it would turn up here in its
  // place.
  Json r = peer.Ask({{"jsonrpc", "2.0"}, {"id", "after"}, {"method", "ping"}});
  EXPECT_EQ(r["id"], "after");
  EXPECT_EQ(r["result"], Json::object());
}

TEST(Dispatch, ToolErrorsAreResults) {
  Harness h;
  Peer peer(h.server);
  peer.Init();
  // What goes wrong inside a known tool is a result with isError set, and not a protocol error as
  // for an unknown tool. Bad arguments, a bad result and a failing handler all count as that. With
  // "txt" the required "text" is missing too, but the unknown key is told, since it points at the
  // typing mistake. The last two fail because Init declared no capabilities.
  struct Case {
    Json call;
    const char* text;
  } cases[] = {
      {callTool(1, "echo", {{"text", 1}}), "invalid arguments for echo: text: got integer, want string"},
      {callTool(2, "echo", {{"text", "a"}, {"more", 1}}),
       "invalid arguments for echo: \"more\" is not an argument of echo; it takes text (required)"},
      {callTool(7, "echo", {{"txt", "a"}}),
       "invalid arguments for echo: \"txt\" is not an argument of echo; it takes text (required)"},
      {callTool(3, "echo"), "invalid arguments for echo: missing required key \"text\""},
      {callTool(4, "badout"), "tool badout gave a result its output schema refuses: text: got integer, want string"},
      {callTool(5, "ask"), "elicitation: the client cannot ask its user"},
      {callTool(6, "roots"), "roots/list: the client offers no roots"},
  };
  for (const auto& c : cases) {
    Json r = peer.Ask(c.call);
    EXPECT_EQ(r["result"]["isError"], true) << r.dump();
    EXPECT_EQ(r["result"]["content"][0]["text"], c.text) << r.dump();
  }
}

// The value may be any JSON, so the record type itself never refuses what a tool puts there; only
// a stricter schema can.
struct itemOut {
  std::string name;
  Json value;
  static constexpr auto Fields() {
    return std::tuple{mk::Field("name", &itemOut::name), mk::Field("value", &itemOut::value)};
  }
};
struct itemsOut {
  std::vector<itemOut> items;
  bool cut = false;
  std::int64_t total = 0;
  static constexpr auto Fields() {
    return std::tuple{mk::Field("items", &itemsOut::items), mk::Field("cut", &itemsOut::cut, "", mk::OmitEmpty),
                      mk::Field("total", &itemsOut::total, "", mk::OmitEmpty)};
  }
};

// A result of a few items and one of many thousand (whose text is written while it is checked) are answered as
// the library's dump of the message writes it, its text the structured content's text; a result the tool's schema
// refuses deep in its list is refused with what the check says.
TEST(Dispatch, AResultIsSentAsItsTextAndRefusedAsItsCheckSays) {
  Harness h;
  // Fifteen kinds, dealt out in turn by index. The order matters: the boolean is at index 12, and
  // the refusals tested at the end name items[12].
  const std::vector<Json> kinds = {"plain",
                                   "tab\t \"quoted\" back\\slash",
                                   "é € 😀",
                                   std::string("\x01\x7f", 2),
                                   "\xff not UTF-8",
                                   0,
                                   -7,
                                   18446744073709551615u,
                                   2.5,
                                   1.0,
                                   1e-300,
                                   nullptr,
                                   true,
                                   Json::array(),
                                   Json::parse(R"({"date":"2026-09-29","n":[1,{"x":null}]})")};
  auto make = [&](std::size_t n) {
    itemsOut out;
    for (std::size_t i = 0; i < n; ++i) out.items.push_back({"item " + std::to_string(i), kinds[i % kinds.size()]});
    // For 3 items cut is false and left out of the answer; for 40000 it is true. So the small and
    // the large result also differ in their keys.
    out.cut = n > 10;
    out.total = static_cast<std::int64_t>(n) * 3;
    return out;
  };
  // The text argument carries the number of items to make. The handler refers to locals of the
  // test, which is sound because the Peer is declared after them and its session ends first.
  EXPECT_TRUE((mk::AddTool<echoIn, itemsOut>(
      h.server, {.name = "items"},
      [&](mk::ToolCall&, const echoIn& in) -> qel::Result<itemsOut> { return make(std::stoul(in.text)); })));
  // Its own schema, which refuses a deep item of a kind the record allows.
  Json strict = mk::SchemaOf<itemsOut>();
  // Changes only the schema that the tool announces, not the record, so the handler succeeds and
  // the refusal can only come from the check of the result.
  strict["properties"]["items"]["items"]["properties"]["value"] = Json::parse(R"({"not":{"type":"boolean"}})");
  EXPECT_TRUE((mk::AddTool<echoIn, itemsOut>(
      h.server, {.name = "strict", .outputSchema = strict},
      [&](mk::ToolCall&, const echoIn& in) -> qel::Result<itemsOut> { return make(std::stoul(in.text)); })));
  Peer peer(h.server);
  peer.Init();
  int id = 1;
  for (std::size_t n : {std::size_t{3}, std::size_t{40000}}) {
    peer.SendJson(callTool(id++, "items", {{"text", std::to_string(n)}}));
    // Takes the raw line, because parsing it first would lose the very bytes that are compared
    // below.
    std::optional<std::string> line = peer.RecvLine();
    ASSERT_TRUE(line);
    Json r = Json::parse(*line);
    // Parsing the line and dumping it with the library must give the line back, which holds only
    // if the server wrote spacing, escapes and numbers as the library does.
    EXPECT_EQ(*line, libraryDump(r)) << n;
    const Json& res = r["result"];
    EXPECT_FALSE(res.contains("isError")) << line->substr(0, 300);
    // What the client reads: the bytes that aren't UTF-8 replaced.
    const itemsOut want = make(n);
    // The expected value goes through a dump and a parse, because item 4 and each fifteenth after
    // it hold a 0xFF byte that the client sees as U+FFFD. Compared directly, the large result
    // would differ.
    EXPECT_EQ(res["structuredContent"], Json::parse(libraryDump(mk::Encode(want)))) << n;
    ASSERT_EQ(res["content"].size(), 1u);
    EXPECT_EQ(res["content"][0]["type"], "text");
    EXPECT_EQ(res["content"][0]["text"], libraryDump(res["structuredContent"])) << n;
  }
  // 13 is the smallest count that reaches the boolean at index 12. With 40000 there are thousands
  // of refused items, and the first one must still be the one that is named.
  for (std::size_t n : {std::size_t{13}, std::size_t{40000}}) {
    Json r = peer.Ask(callTool(id++, "strict", {{"text", std::to_string(n)}}));
    EXPECT_EQ(r["result"]["isError"], true) << r.dump().substr(0, 300);
    // The refused record must not go out beside the error.
    EXPECT_FALSE(r["result"].contains("structuredContent"));
    EXPECT_EQ(
        r["result"]["content"][0]["text"],
        "tool strict gave a result its output schema refuses: items[12].value: matches a form that is not allowed");
  }
}

// What a handler leaves to finish runs once the answer is made and before it is sent, in the order said, each whatever
// the one before gave: a step that fails is the answer instead (as the handler's error), and the handler's own
// error stands over a step's. Outside a call a step runs at once.
TEST(Dispatch, StepsLeftToFinishRunBeforeTheAnswerAndTheirFailureIsIt) {
  Harness h;
  std::mutex mu;
  std::vector<std::string> ran;  // under mu
  auto step = [&](std::string name, bool ok) {
    // The name and the outcome are copied into the step, because it runs after this helper has
    // returned and its parameters are gone; the mutex and the list outlive it and are taken by
    // reference.
    return [&, name, ok]() -> qel::Status {
      std::lock_guard lk(mu);
      ran.push_back(name);
      if (!ok) return qel::Fail("{} failed", name);
      return qel::Ok();
    };
  };
  // text: which steps fail ("f" a step that fails, "o" one that doesn't), then "!" when the handler fails itself.
  EXPECT_TRUE((mk::AddTool<echoIn, echoOut>(
      h.server, {.name = "finish"}, [&](mk::ToolCall&, const echoIn& in) -> qel::Result<echoOut> {
        // With "f!" the loop leaves one failing step and stops at the mark. AnswerAfter itself
        // succeeds even for a step that will fail, since inside a call nothing runs yet.
        for (std::size_t i = 0; i < in.text.size() && in.text[i] != '!'; ++i)
          EXPECT_TRUE(mk::AnswerAfter(step("step " + std::to_string(i), in.text[i] == 'o')));
        // Taken only after the steps are left, and released when the handler returns. The steps
        // lock the same mutex, so they must not run while it is held here.
        std::lock_guard lk(mu);
        ran.push_back("handler");
        if (in.text.ends_with("!")) return qel::Fail("the handler failed");
        return echoOut{in.text};
      })));
  Peer peer(h.server);
  peer.Init();
  // In "ofo" step 2 still runs after step 1 has failed, and in "ff" the first failure is the one
  // told. In "f!" the step runs although the handler failed, but its own error is not shown.
  struct Case {
    const char* steps;
    const char* error;  // the answer's error; none: answered as the handler said
    std::vector<std::string> ran;
  } cases[] = {
      {"oo", nullptr, {"handler", "step 0", "step 1"}},
      {"ofo", "step 1 failed", {"handler", "step 0", "step 1", "step 2"}},
      {"ff", "step 0 failed", {"handler", "step 0", "step 1"}},
      {"f!", "the handler failed", {"handler", "step 0"}},
  };
  int id = 1;
  for (const Case& c : cases) {
    {
      std::lock_guard lk(mu);
      ran.clear();
    }
    Json r = peer.Ask(callTool(id++, "finish", {{"text", c.steps}}));
    // The answer is sent after the steps, so the list is complete by now; the lock makes what the
    // other thread wrote visible here.
    std::lock_guard lk(mu);
    EXPECT_EQ(ran, c.ran) << c.steps;
    if (c.error) {
      EXPECT_EQ(r["result"]["isError"], true) << c.steps << " " << r.dump();
      EXPECT_EQ(r["result"]["content"][0]["text"], c.error) << c.steps;
    } else {
      EXPECT_FALSE(r["result"].contains("isError")) << c.steps << " " << r.dump();
      EXPECT_EQ(r["result"]["structuredContent"]["text"], c.steps);
    }
  }
  // Outside a call: at once, its failure returned.
  ran.clear();
  // Called on the test's own thread, where no call is running, so the step has run by the time
  // this returns.
  EXPECT_TRUE(mk::AnswerAfter(step("alone", true)));
  auto failed = mk::AnswerAfter(step("alone again", false));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "alone again failed");
  EXPECT_EQ(ran, (std::vector<std::string>{"alone", "alone again"}));
}

TEST(Lifecycle, VersionsAndRequestsBeforeInitialize) {
  Harness h;
  {
    // No Init here: a tool call is refused before the session is initialized, but a ping is
    // answered. An initialize without a version is refused for its params.
    Peer peer(h.server);
    Json early = peer.Ask(callTool(1, "echo", {{"text", "x"}}));
    EXPECT_EQ(early["error"]["code"], mk::kInvalidRequest);
    EXPECT_TRUE(peer.Ask({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}}).contains("result"));
    Json bad = peer.Ask({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "initialize"}, {"params", Json::object()}});
    EXPECT_EQ(bad["error"]["code"], mk::kInvalidParams);
  }
  // A version the server knows is echoed, and an unknown one such as 1999-01-01 gets 2025-11-25,
  // leaving it to the client whether to go on.
  for (auto [asked, got] : {std::pair{"2024-11-05", "2024-11-05"}, std::pair{"2025-03-26", "2025-03-26"},
                            std::pair{"2025-11-25", "2025-11-25"}, std::pair{"1999-01-01", "2025-11-25"}}) {
    // A new session for each version, since a second initialize on the same one is refused.
    Peer peer(h.server);
    Json r = peer.Init(asked);
    EXPECT_EQ(r["result"]["protocolVersion"], got) << asked;
    EXPECT_EQ(peer.session->ProtocolVersion(), got);
    EXPECT_EQ(r["result"]["serverInfo"], Json::parse(R"({"name":"test","version":"0.1"})"));
    // Prompts are not announced because this server has none, and resources lack subscribe because
    // no handler for it was given.
    EXPECT_EQ(r["result"]["capabilities"],
              Json::parse(R"({"tools":{"listChanged":true},"resources":{"listChanged":true}})"));
  }
}

TEST(Lifecycle, Batches) {
  Harness h;
  {
    Peer peer(h.server);
    // Batches are taken in a session of this version; the same test shows one refused under
    // 2025-06-18.
    peer.Init("2025-03-26");
    // Five entries give four answers: the ping, the slow call, the bare 7, which is an invalid
    // request with a null id, and the unknown method.
    peer.Send(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/x"},)"
              R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"slow"}},7,)"
              R"({"jsonrpc":"2.0","id":3,"method":"nope"}])");
    Json r = peer.Recv();
    ASSERT_TRUE(r.is_array()) << r.dump();
    ASSERT_EQ(r.size(), 4u);  // the notification gets nothing; the slow call's answer is waited for
    std::map<std::string, Json> byId;
    // Keyed by the id's JSON text, so the test does not depend on the order within the batch, and
    // the null id gets a key of its own.
    for (const Json& one : r) byId[one["id"].dump()] = one;
    EXPECT_TRUE(byId["1"].contains("result"));
    EXPECT_EQ(byId["2"]["result"]["structuredContent"]["text"], "done");
    EXPECT_EQ(byId["3"]["error"]["code"], mk::kMethodNotFound);
    EXPECT_EQ(byId["null"]["error"]["code"], mk::kInvalidRequest);
    // An empty batch is an invalid request and gets a single error, not an empty array.
    EXPECT_EQ(peer.Ask(Json::parse("[]"))["error"]["code"], mk::kInvalidRequest);
    peer.Send(R"([{"jsonrpc":"2.0","method":"notifications/x"}])");  // only notifications: no answer at all
    EXPECT_EQ(peer.Ask({{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "ping"}})["id"], "p");
  }
  Peer peer(h.server);
  peer.Init("2025-06-18");
  // The batch is refused as a whole with one error under a null id; the ping inside it is not run.
  Json r = peer.Ask(Json::parse(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"));
  EXPECT_EQ(r["error"]["code"], mk::kInvalidRequest);
  EXPECT_EQ(r["id"], nullptr);
}

TEST(Transport, LargeMessages) {
  Harness h;
  {
    Peer peer(h.server);
    peer.Init();
    // 4 MiB is more than a socket usually buffers, so both the request and the answer have to
    // travel in pieces.
    std::string big(4u << 20, 'x');
    big[1000] = '\n';  // escaped in JSON, so still one line
    Json r = peer.Ask(callTool(1, "echo", {{"text", big}}));
    EXPECT_EQ(r["result"]["structuredContent"]["text"], big);
  }
  Peer peer(h.server, 1u << 20);
  peer.Init();
  // A message past the limit is answered under its id, found at its start or as its last member.
  const std::string text(2u << 20, 'y');
  // An oversized message is never parsed whole, so its id is looked for only near its two ends. An
  // id that lies between two long texts is not found, and one that merely looks like a member,
  // inside a string at the end, must not be taken; both are answered under null.
  struct Case {
    const char* name;
    std::string send;
    Json id;
  } cases[] = {
      {"id first", callTool(2, "echo", {{"text", text}}).dump(), 2},
      {"id last", R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo","arguments":{"text":")" + text +
                      R"("}}, "id" : "end" })",
       "end"},
      {"id last, negative", R"({"method":"ping","params":{"x":")" + text + R"("},"id":-7})", -7},
      {"id inside a string at the end", R"({"method":"ping","params":{"x":")" + text + R"(,"id":4"}})", nullptr},
      {"id in the middle", R"({"method":"ping","params":{"x":")" + text + R"("},"id":5,"p":")" + text + R"("})",
       nullptr},
  };
  for (const Case& c : cases) {
    Json r = peer.Ask(Json::parse("null"));  // keeps the order: a null message, then the case
    EXPECT_EQ(r["error"]["code"], mk::kInvalidRequest) << c.name;
    peer.Send(c.send);
    r = peer.Recv();
    EXPECT_EQ(r["error"]["code"], mk::kInvalidRequest) << c.name;
    EXPECT_EQ(r["id"], c.id) << c.name;
  }
  // The rest of each oversized line was dropped up to its newline, so the session is still in step
  // and serves a normal call.
  EXPECT_EQ(peer.Ask(callTool(3, "echo", {{"text", "small"}}))["result"]["structuredContent"]["text"], "small");
}

// An answer past the reply limit is not sent: the call gets an error that says why, and the session goes on.
TEST(Transport, AnswersPastTheLimitBecomeErrors) {
  Harness h({.maxReplyBytes = 1u << 20});
  Peer peer(h.server);
  peer.Init();
  // The text is 600 * 1024 = 614400 bytes and appears both in the content and in the structured
  // result, so the answer takes at least 1228800 bytes, over the limit of 1048576.
  Json r = peer.Ask(callTool(1, "echo", {{"text", std::string(600u << 10, 'y')}}));  // twice over: text and record
  EXPECT_EQ(r["id"], 1);
  EXPECT_EQ(r["result"]["isError"], true) << r.dump().substr(0, 200);
  EXPECT_EQ(r["result"]["content"][0]["text"],
            "the answer takes 1.2 MB, more than the 1.0 MB one answer may: ask for less at once");
  // Twice 409600 bytes is 819200, under the limit even with the message around it, so this answer
  // is sent.
  const std::string fits(400u << 10, 'z');
  EXPECT_EQ(peer.Ask(callTool(2, "echo", {{"text", fits}}))["result"]["structuredContent"]["text"], fits);
}

TEST(Concurrency, CancelledCallStopsAndGetsNoAnswer) {
  Harness h;
  Peer peer(h.server);
  peer.Init();
  peer.SendJson(callTool(7, "block"));
  // Cancelling before the handler runs would test another case, that of a waiting call, so the
  // test first sees it started.
  ASSERT_TRUE(qel::testing::WaitUntil([&] { return h.blockStarted.load(); }));
  // The reader keeps serving while the call runs.
  EXPECT_EQ(peer.Ask(callTool(8, "echo", {{"text", "meanwhile"}}))["id"], 8);
  peer.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,"reason":"enough"}})");
  EXPECT_TRUE(qel::testing::WaitUntil([&] { return h.blockStopped.load(); }));
  // Answers under id 7 would be read here before the ping's, or in the short wait after it.
  Json next = peer.Ask({{"jsonrpc", "2.0"}, {"id", 9}, {"method", "ping"}});
  EXPECT_EQ(next["id"], 9) << "the cancelled call answered: " << next.dump();
  EXPECT_TRUE(peer.Recv(100ms).is_null());
}

// Many more calls than may run at once, sent without waiting: the session reads on as calls end, and every one
// is answered with its result, none refused.
TEST(Concurrency, PipelinedCallsAreAllAnswered) {
  // At 150 ms each, 300 slow calls would take 45 seconds one after another, so they fill the
  // places and queue up behind them. The 3000 quick ones test the hand-over from one call to the
  // next.
  struct Case {
    int calls;
    const char* tool;
  } cases[] = {{300, "slow"}, {3000, "echo"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls);
    Harness h;
    Peer peer(h.server);
    peer.Init();
    std::string all;
    for (int i = 1; i <= c.calls; ++i) {
      Json args = std::string_view(c.tool) == "echo" ? Json{{"text", std::to_string(i)}} : Json::object();
      all += callTool(i, c.tool, args).dump() + "\n";
    }
    // Send adds the last newline itself.
    all.pop_back();
    // Sending and reading must overlap: if the test sent everything before it read, both
    // directions of the socket could fill up, with the server waiting to write and the test too.
    std::jthread sender([&] { peer.Send(all); });
    // A set, so that a call answered twice leaves the count short and fails the check at the end.
    std::set<int> results;
    for (int n = 0; n < c.calls; ++n) {
      Json r = peer.Recv();
      ASSERT_TRUE(r.is_object()) << "answers stopped after " << n;
      ASSERT_TRUE(r.contains("result")) << r.dump();
      results.insert(r["id"].get<int>());
    }
    EXPECT_EQ(results.size(), std::size_t(c.calls));
  }
}

// A call waiting for the client's answer to the server's own request holds no place: with room for one call, the
// next call runs meanwhile, and the reader still reads the answer the waiting call needs.
TEST(Concurrency, ACallWaitingOnTheClientLeavesRoomForOthers) {
  Harness h({.maxCalls = 1});
  Peer peer(h.server);
  peer.Init("2025-06-18", {{"elicitation", Json::object()}});
  peer.SendJson(callTool(1, "ask"));
  // This is the server's own request, with an id the server chose. The answer must carry that id
  // and not the 1 of the tool call.
  Json req = peer.Recv();
  ASSERT_EQ(req["method"], "elicitation/create") << req.dump();
  EXPECT_EQ(peer.Ask(callTool(2, "echo", {{"text", "meanwhile"}}))["result"]["structuredContent"]["text"], "meanwhile");
  // The line sent is a response, which gets no reply; what comes back is the result of call 1, now
  // free to finish.
  Json r = peer.Ask({{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", {{"action", "decline"}}}});
  EXPECT_EQ(r["id"], 1);
  EXPECT_EQ(r["result"]["structuredContent"]["action"], "decline");
}

// Past the calls that may run at once the reader reads on: the client's cancellations behind the waiting requests
// are read, a cancelled call's place goes at once to the next waiting (while the cancelled call still runs), a
// waiting call cancelled never runs nor answers, and the end of the input is seen and ends the session.
TEST(Concurrency, PastTheBoundTheReaderReadsOn) {
  Harness h({.maxCalls = 2});
  Peer peer(h.server);
  peer.Init();
  peer.SendJson(callTool(1, "hold"));
  peer.SendJson(callTool(2, "hold"));
  // Both places must be taken before more is sent, or call 3 could run at once and prove nothing.
  ASSERT_TRUE(qel::testing::WaitUntil([&] { return h.holding.load() == 2; }));
  peer.SendJson(callTool(3, "echo", {{"text", "third"}}));
  peer.SendJson(callTool(4, "echo", {{"text", "cancelled while waiting"}}));
  // Call 4 is cancelled before call 1 gives up its place, so the place can only go to call 3.
  peer.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":4}})");
  peer.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  Json r = peer.Recv();
  ASSERT_TRUE(r.is_object()) << "the waiting call never ran";
  EXPECT_EQ(r["id"], 3) << r.dump();
  // Both hold calls are still in their handlers, so call 3 ran in the place of a cancelled call
  // that had not returned.
  EXPECT_EQ(h.holding.load(), 2) << "the cancelled call had ended";
  peer.EndInput();
  // Comes after the end of the input, so the session must keep call 2 alive and still send its
  // answer; call 1 ends too, but silently.
  h.letGo = true;
  r = peer.Recv();
  EXPECT_EQ(r["id"], 2) << r.dump();
  EXPECT_TRUE(peer.session->Wait());
  EXPECT_TRUE(peer.Recv(100ms).is_null()) << "a cancelled call answered";
}

// What waits for its turn is bounded: past the bound a request is answered at once, under its id, that the server
// is busy; and a call whose memory runs out answers so under its own id.
TEST(Concurrency, BusyIsAnsweredUnderTheRequestsId) {
  Harness h({.maxCalls = 1, .maxWaiting = 1});
  Peer peer(h.server);
  peer.Init();
  peer.SendJson(callTool(1, "hold"));
  ASSERT_TRUE(qel::testing::WaitUntil([&] { return h.holding.load() == 1; }));
  peer.SendJson(callTool(2, "echo", {{"text", "waits"}}));
  // Call 1 runs and call 2 fills the single waiting place, so call 3 is refused straight away,
  // ahead of both.
  Json busy = peer.Ask(callTool(3, "echo", {{"text", "too many"}}));
  EXPECT_EQ(busy["id"], 3) << busy.dump();
  EXPECT_EQ(busy["error"]["code"], -32000);
  EXPECT_EQ(busy["error"]["message"], "Server busy: 1 calls are running and 1 more wait to start; send fewer at once");
  h.letGo = true;
  std::set<int> answered;
  // Collected in a set because the test does not rely on which of the two answers arrives first.
  for (int i = 0; i < 2; ++i) answered.insert(peer.Recv()["id"].get<int>());
  EXPECT_EQ(answered, (std::set<int>{1, 2}));
  // The memory failure uses the same code as the busy answer, so a client can treat both as a
  // reason to try again later.
  Json out = peer.Ask(callTool(4, "greedy"));
  EXPECT_EQ(out["id"], 4) << out.dump();
  EXPECT_EQ(out["error"]["code"], -32000);
  EXPECT_EQ(out["error"]["message"], "Server busy: out of memory for the call (std::bad_alloc)");
}

TEST(Concurrency, DuplicateIdOfARunningCallIsRefused) {
  Harness h;
  Peer peer(h.server);
  peer.Init();
  peer.SendJson(callTool(1, "block"));
  ASSERT_TRUE(qel::testing::WaitUntil([&] { return h.blockStarted.load(); }));
  // While call 1 runs its id is taken: a second call under it could not be told apart when
  // answered or cancelled.
  Json dup = peer.Ask(callTool(1, "echo", {{"text", "x"}}));
  EXPECT_EQ(dup["error"]["code"], mk::kInvalidRequest);
  // The handler of block ends early only when stopped, so the flag checked below shows that Close
  // reached the running call.
  peer.session->Close();  // cancels the blocked call and ends the session
  EXPECT_TRUE(peer.session->Wait());
  EXPECT_TRUE(h.blockStopped);
}

TEST(Lifecycle, EndOfInputLetsRunningCallsAnswer) {
  Harness h;
  Peer peer(h.server);
  peer.Init();
  peer.SendJson(callTool(1, "slow"));
  // The call is most likely still in its 150 ms sleep when the server sees the end of the input,
  // which must not cancel it.
  peer.EndInput();
  Json r = peer.Recv();
  EXPECT_EQ(r["result"]["structuredContent"]["text"], "done");
  EXPECT_TRUE(peer.session->Wait());
}

// A client that asks for an answer larger than the socket holds and never reads: whether it ends its input or
// the session is closed (as an interrupt closes it), the session ends, the call's worker joined, and what could
// not be written is counted.
TEST(Lifecycle, AnEndingSessionDoesNotWaitOnAClientThatReadsNothing) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "end of input");
    Harness h;
    Peer peer(h.server);
    peer.Init();
    peer.SendJson(callTool(1, "echo", {{"text", std::string(4u << 20, 'x')}}));
    peer.SendJson(callTool(2, "echo", {{"text", "after"}}));
    if (close) {
      peer.session->Close();
    } else {
      peer.EndInput();
    }
    std::atomic<bool> ended{false};
    // Waits on a second thread, so that a session that never ends makes the test fail instead of
    // hang. It is declared after the Peer and the flag, so it is joined before either goes.
    std::jthread waiter([&] {
      EXPECT_TRUE(peer.session->Wait());
      ended = true;
    });
    bool ok = qel::testing::WaitUntil([&] { return ended.load(); });
    if (!ok) peer.Hangup();  // so that the waiter, and the test, end
    ASSERT_TRUE(ok) << "the session did not end";
    // Closed at once, the session may have read none of the calls.
    if (!close) {
      // The 4 MiB answer cannot have been written whole to a client that does not read, so at
      // least that one is counted.
      EXPECT_GE(peer.session->Dropped(), 1u);
    }
  }
}

// Thousands of calls sent at once, then the end of the input, by a client that reads none of the answers: the
// session ends within its grace and the stall, not after a look at the input per buffered request.
TEST(Lifecycle, AClosedInputEndsTheSessionWhateverIsBuffered) {
  Harness h;
  Peer peer(h.server);
  peer.Init();
  // The first answer is larger than the socket holds; the calls behind it fit in the socket as requests.
  std::string many = callTool(1, "echo", {{"text", std::string(4u << 20, 'x')}}).dump();
  // 999 small calls behind the large one, joined by newlines; Send adds the last.
  for (int i = 2; i <= 1000; ++i) many += "\n" + callTool(i, "echo", {{"text", "x"}}).dump();
  // The first request alone may block the writer until the server reads it, so the sending has its
  // own thread, and the input is closed right behind the last call.
  std::jthread sender([&] {
    peer.Send(many);
    peer.EndInput();
  });
  std::atomic<bool> ended{false};
  std::jthread waiter([&] {
    EXPECT_TRUE(peer.session->Wait());
    ended = true;
  });
  bool ok = qel::testing::WaitUntil([&] { return ended.load(); });
  if (!ok) peer.Hangup();  // so that the sender, the waiter and the test end
  ASSERT_TRUE(ok) << "the session did not end";
  EXPECT_GE(peer.session->Dropped(), 1u);
}

TEST(ServerRequests, ElicitationAndRootsRoundTrips) {
  Harness h;
  Peer peer(h.server);
  // Declares both capabilities; without them the ask and roots tools fail before any request
  // reaches the client.
  peer.Init("2025-06-18", {{"elicitation", Json::object()}, {"roots", {{"listChanged", true}}}});

  peer.SendJson(callTool(1, "ask"));
  Json req = peer.Recv();
  ASSERT_EQ(req["method"], "elicitation/create") << req.dump();
  EXPECT_EQ(req["params"]["message"], "Sure?");
  EXPECT_EQ(req["params"]["requestedSchema"]["type"], "object");
  Json r =
      peer.Ask({{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", {{"action", "accept"}, {"content", {{"a", 1}}}}}});
  EXPECT_EQ(r["result"]["structuredContent"], Json::parse(R"({"action":"accept","content":{"a":1}})"));

  peer.SendJson(callTool(2, "roots"));
  req = peer.Recv();
  ASSERT_EQ(req["method"], "roots/list");
  // The second of the three roots has a number as its uri and is left out, without failing the
  // other two.
  r = peer.Ask(
      {{"jsonrpc", "2.0"},
       {"id", req["id"]},
       {"result", {{"roots", {{{"uri", "file:///a"}}, {{"uri", 5}}, {{"uri", "file:///b"}, {"name", "b"}}}}}}});
  EXPECT_EQ(r["result"]["structuredContent"]["uris"], Json::parse(R"(["file:///a","file:///b"])"));

  // A client error, and an answer that is not a valid elicitation result, are the tool's errors.
  peer.SendJson(callTool(3, "roots"));
  req = peer.Recv();
  r = peer.Ask({{"jsonrpc", "2.0"}, {"id", req["id"]}, {"error", {{"code", -32001}, {"message", "no"}}}});
  EXPECT_EQ(r["result"]["content"][0]["text"], "client: no");
  peer.SendJson(callTool(4, "ask"));
  req = peer.Recv();
  // "maybe" is not an action the protocol knows, so the answer is refused and the waiting call
  // ends with an error.
  r = peer.Ask({{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", {{"action", "maybe"}}}});
  EXPECT_EQ(r["result"]["isError"], true);

  // Cancelling a call that waits for the client cancels the server's own request too.
  peer.SendJson(callTool(5, "ask"));
  req = peer.Recv();
  ASSERT_EQ(req["method"], "elicitation/create");
  peer.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})");
  // Call 5 itself gets no answer, so the next message is the server taking back its own request,
  // under that request's id. The ping after it shows that nothing else was sent.
  Json cancel = peer.Recv();
  EXPECT_EQ(cancel["method"], "notifications/cancelled");
  EXPECT_EQ(cancel["params"]["requestId"], req["id"]);
  EXPECT_EQ(peer.Ask({{"jsonrpc", "2.0"}, {"id", 6}, {"method", "ping"}})["id"], 6);

  // At the end of input a request still waiting for the client fails, and the call answers.
  peer.SendJson(callTool(7, "ask"));
  req = peer.Recv();
  ASSERT_EQ(req["method"], "elicitation/create");
  // With the input closed the client's answer can never come, so the waiting request fails, and
  // the call can still report that over the open half.
  peer.EndInput();
  r = peer.Recv();
  EXPECT_EQ(r["id"], 7);
  EXPECT_EQ(r["result"]["isError"], true);
  EXPECT_TRUE(peer.session->Wait());
}

TEST(ServerRequests, ListChangedAndSubscriptions) {
  // Raised on a thread of the session and read by the test. It is declared before the server,
  // whose handler refers to it.
  std::atomic<int> rootsChanged{0};
  mk::Server server({"s", "", "1"}, {.rootsListChanged = [&](mk::Session&) { ++rootsChanged; },
                                     .subscribe = [](mk::Session&, std::string_view uri) -> qel::Status {
                                       if (uri == "r://no") return qel::Fail("not that one");
                                       return qel::Ok();
                                     },
                                     .unsubscribe = [](mk::Session&, std::string_view) { return qel::Ok(); }});
  auto read = [](mk::ResourceRead& r) -> qel::Result<mk::ReadResourceResult> {
    return mk::ReadResourceResult{{{r.uri, "text/plain", "x", {}, nullptr}}, nullptr};
  };
  // Connected but never initialized, so at the end it must have received none of the notices that
  // the other session got.
  Peer early(server);  // not initialised: hears nothing
  Peer peer(server);
  Json init = peer.Init();
  // Subscribe appears because the server was given a handler for it.
  EXPECT_EQ(init["result"]["capabilities"]["resources"], Json::parse(R"({"listChanged":true,"subscribe":true})"));
  ASSERT_TRUE(server.AddResource({.uri = "r://a", .name = "a"}, read));
  EXPECT_EQ(peer.Recv()["method"], "notifications/resources/list_changed");
  ASSERT_TRUE(server.AddPrompt({.name = "p"}, [](mk::PromptGet&) -> qel::Result<mk::GetPromptResult> { return {}; }));
  EXPECT_EQ(peer.Recv()["method"], "notifications/prompts/list_changed");
  std::vector<std::string> gone = {"r://a"};
  server.RemoveResources(gone);
  EXPECT_EQ(peer.Recv()["method"], "notifications/resources/list_changed");
  server.RemoveResources(gone);  // nothing removed: nothing said
  EXPECT_TRUE(peer.Recv(50ms).is_null());

  EXPECT_TRUE(
      peer.Ask({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "resources/subscribe"}, {"params", {{"uri", "r://a"}}}})
          .contains("result"));
  Json refused =
      peer.Ask({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "resources/subscribe"}, {"params", {{"uri", "r://no"}}}});
  EXPECT_EQ(refused["error"]["message"], "not that one");
  server.ResourceUpdated("r://b");
  server.ResourceUpdated("r://a");
  EXPECT_EQ(peer.Recv(),
            Json::parse(R"({"jsonrpc":"2.0","method":"notifications/resources/updated","params":{"uri":"r://a"}})"));
  peer.Ask({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "resources/unsubscribe"}, {"params", {{"uri", "r://a"}}}});
  server.ResourceUpdated("r://a");
  EXPECT_TRUE(peer.Recv(50ms).is_null());

  peer.Send(R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})");
  // The ping is a barrier: the session has taken the notification before it answers, so the count
  // can be checked without waiting.
  peer.Ask({{"jsonrpc", "2.0"}, {"id", 4}, {"method", "ping"}});
  EXPECT_EQ(rootsChanged, 1);
  EXPECT_TRUE(early.Recv(50ms).is_null());
}

}  // namespace
