/*
 * Runs JSON text through the decoder and checks the trees, error messages and source spans that
 * come out, then the lookup and typed reads on those trees. Tables of cases pair an input with the
 * exact result expected. The round-trip tests join the decoder with the encoder and Compact over
 * files in the test data directory, so a change in one of them can show up as a disagreement with
 * the others. The kept inputs also go through the scanner, which reads the same bytes by way of a
 * Reader.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "qjson/qjson.h"
#include "qjson/scanner.h"

namespace qel::qjson {
namespace {

// A failed encoding is recorded by EXPECT, and the text written so far is still returned, so the
// caller's comparison runs as well.
std::string encoded(const Value& v) {
  std::string out;
  auto st = AppendValue(out, v);
  EXPECT_TRUE(st);
  return out;
}

TEST(Decode, Kinds) {
  auto v = Decode(R"( {"n":null,"t":true,"f":false,"i":-12,"x":2.5e-3,"s":"a\u00e9","a":[1,[]],"o":{}} )");
  // ASSERT ends the test here, because the lines below dereference the result.
  ASSERT_TRUE(v) << v.error().Message();
  ASSERT_EQ(v->Kind, KindObject);
  ASSERT_EQ(v->Members.size(), 8u);
  const auto& m = v->Members;
  EXPECT_EQ(m[0].Value.Kind, KindNull);
  EXPECT_EQ(m[1].Value.Kind, KindBool);
  EXPECT_TRUE(m[1].Value.Bool);
  EXPECT_FALSE(m[2].Value.Bool);
  EXPECT_EQ(m[3].Value.Num, -12);
  EXPECT_EQ(m[4].Value.Num, 2.5e-3);
  EXPECT_EQ(m[5].Value.Str, "a\xC3\xA9");
  ASSERT_EQ(m[6].Value.Kind, KindArray);
  ASSERT_EQ(m[6].Value.Elems.size(), 2u);
  // The inner "[]" takes the path for empty containers and must still be given its kind.
  EXPECT_EQ(m[6].Value.Elems[1].Kind, KindArray);
  EXPECT_EQ(m[7].Value.Kind, KindObject);
  EXPECT_TRUE(m[7].Value.Members.empty());
}

// Pins the exact wording. Cut-off input must give "unexpected EOF", while a wrong byte or token
// gives "invalid JSON" with the culprit named.
TEST(Decode, Messages) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", "unexpected EOF"},
      {"  ", "unexpected EOF"},
      {"[", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {"{\"a\"", "unexpected EOF"},
      {"{\"a\":", "unexpected EOF"},
      {"\"abc", "unexpected EOF"},
      {"\"abc\\", "unexpected EOF"},
      {"\"\\u12", "unexpected EOF"},
      {"tru", "invalid JSON: \"tru\""},
      {"nulls", "invalid JSON: \"nulls\""},
      {"01", "invalid JSON: \"01\""},
      {"1.", "invalid JSON: \"1.\""},
      {".5", "invalid JSON: '.' where a value was expected"},
      {"-", "invalid JSON: \"-\""},
      {"+1", "invalid JSON: '+' where a value was expected"},
      {"1e", "invalid JSON: \"1e\""},
      {"0x10", "invalid JSON: \"0x10\""},
      {"NaN", "invalid JSON: 'N' where a value was expected"},
      {"1e999", "invalid JSON: number 1e999 out of range"},
      {"[1,]", "invalid JSON: ']' where a value was expected"},
      {"[1 2]", "invalid JSON: '2' where \",\" or ']' was expected"},
      {"[1}", "invalid JSON: '}' where \",\" or ']' was expected"},
      {"{\"a\":1,}", "invalid JSON: '}' where '\"' was expected"},
      {"{\"a\" 1}", "invalid JSON: '1' where ':' was expected"},
      {"{\"a\":1]", "invalid JSON: ']' where \",\" or '}' was expected"},
      {"{a:1}", "invalid JSON: 'a' where '\"' was expected"},
      {"1 2", "invalid JSON: '2' where the end was expected"},
      {"{} x", "invalid JSON: 'x' where the end was expected"},
      {"[1\"a\"]", "invalid JSON: '\"' where \",\" or ']' was expected"},
      {"\"a\nb\"", "invalid JSON: control character '\\n' in string"},
      {"{\"a\x01\":1}", "invalid JSON: control character '\\x01' in string"},
      {"\"\\q\"", "invalid JSON: 'q' where an escape was expected"},
      {"\"\\U0041\"", "invalid JSON: 'U' where an escape was expected"},
      {"\"\\u12g4\"", "invalid JSON: 'g' where a hexadecimal digit was expected"},
  };
  for (const auto& c : cases) {
    auto v = Decode(c.in);
    ASSERT_FALSE(v) << testing::PrintToString(std::string(c.in));
    EXPECT_EQ(v.error().Message(), c.want) << testing::PrintToString(std::string(c.in));
    // The code is checked beside the message, since callers can test an error with Is without
    // reading its text.
    EXPECT_TRUE(Is(v.error(), c.want == "unexpected EOF" ? kUnexpectedEOF : kInvalidJSON));
  }
  // A number of a hundred thousand digits is named by its start.
  const std::string digits(100000, '9');
  auto huge = Decode(digits);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().Message(),
            "invalid JSON: number " + std::string(64, '9') + "… (100,000 bytes) out of range");
}

// Invalid bytes are replaced one by one, not sequence by sequence. The three bytes ED A0 80, an
// encoded surrogate, give three U+FFFD, and F4 90 80 80, beyond U+10FFFF, gives four. An escaped
// surrogate without its partner gives one.
TEST(Decode, InvalidUtf8AndSurrogatesReadAsReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string_view in;
    std::string want;
  };
  const Case cases[] = {
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\"\xFF\"", r},
      {"\"a\xFF\xFE" "b\"", "a" + r + r + "b"},
      {"\"\xE2\x82" "b\"", r + r + "b"},
      {"\"\xC0\xAF\"", r + r},
      {"\"\xED\xA0\x80\"", r + r + r},
      {"\"\xF4\x90\x80\x80\"", r + r + r + r},
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
      {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
      {"\"\\ud83d\"", r},
      {"\"\\ud83dx\"", r + "x"},
      {"\"\\ude00\"", r},
      {"\"\\ud83d\\u0041\"", r + "A"},
      {"\"\\ud83d\\ud83d\\ude00\"", r + "\xF0\x9F\x98\x80"},
      {"\"\\u0000\"", std::string(1, '\0')},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
  };
  for (const auto& c : cases) {
    auto v = Decode(c.in);
    ASSERT_TRUE(v) << testing::PrintToString(std::string(c.in)) << v.error().Message();
    EXPECT_EQ(v->Str, c.want) << testing::PrintToString(std::string(c.in));
    // Keys decode the same way.
    std::string object = "{" + std::string(c.in) + ":0}";
    // The same literal is used as a key with the value 0, which takes it through the object's call
    // of StringBody.
    auto o = Decode(object);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->Members.at(0).Key, c.want);
  }
}

// The input mixes spaces, tabs and a line break around the tokens, so a span that starts too early
// or ends too late shows at once.
TEST(Decode, RawSpansAreByteExact) {
  std::string_view in = " { \"a\" :\t[ 1 ,\"x\\\"]\" , {\"b\" : -0.50e+1 } ] ,\n\"\\u0063\": \"\\u00e9\" , \"d\":{ } } ";
  auto v = Decode(in);
  ASSERT_TRUE(v) << v.error().Message();
  // The text has one space at each end, and the outer span must leave out just those two bytes.
  EXPECT_EQ(v->Raw, in.substr(1, in.size() - 2));
  ASSERT_EQ(v->Members.size(), 3u);
  const auto& a = v->Members[0];
  EXPECT_EQ(a.RawKey, "\"a\"");
  EXPECT_EQ(a.Value.Raw, "[ 1 ,\"x\\\"]\" , {\"b\" : -0.50e+1 } ]");
  ASSERT_EQ(a.Value.Elems.size(), 3u);
  EXPECT_EQ(a.Value.Elems[0].Raw, "1");
  EXPECT_EQ(a.Value.Elems[1].Raw, "\"x\\\"]\"");
  // Raw keeps the escape as written while Str holds it decoded; the ']' inside the string must not
  // end the array.
  EXPECT_EQ(a.Value.Elems[1].Str, "x\"]");
  EXPECT_EQ(a.Value.Elems[2].Raw, "{\"b\" : -0.50e+1 }");
  EXPECT_EQ(a.Value.Elems[2].Members[0].Value.Raw, "-0.50e+1");
  // -0.50e+1 is -0.5 times 10, which is -5; the span keeps the original spelling.
  EXPECT_EQ(a.Value.Elems[2].Members[0].Value.Num, -5);
  EXPECT_EQ(v->Members[1].Key, "c");
  EXPECT_EQ(v->Members[1].RawKey, "\"\\u0063\"");
  EXPECT_EQ(v->Members[1].Value.Raw, "\"\\u00e9\"");
  EXPECT_EQ(v->Members[2].Value.Raw, "{ }");
  // Every span is a view into the decoded text itself.
  EXPECT_GE(a.Value.Raw.data(), in.data());
  EXPECT_LE(a.Value.Raw.data() + a.Value.Raw.size(), in.data() + in.size());
}

TEST(Decode, NestingIsBounded) {
  auto nest = [](int n, char open, char close) { return std::string(n, open) + std::string(n, close); };
  std::string arrays = nest(kMaxDepth, '[', ']');
  EXPECT_TRUE(Decode(arrays));
  std::string objects;
  for (int i = 0; i < kMaxDepth; ++i) objects += "{\"a\":";
  // The innermost 1 is not a container and adds no level, so this object is exactly at the limit.
  objects += "1" + std::string(kMaxDepth, '}');
  EXPECT_TRUE(Decode(objects));
  // An array one level too deep, a million brackets that are never closed, and the deepest
  // permitted object wrapped once more. The second must fail on depth, at level 1001, long before
  // the missing ends could be noticed.
  for (std::string deep : {nest(kMaxDepth + 1, '[', ']'), std::string(1000000, '['), "{\"a\":" + objects + "}"}) {
    auto v = Decode(deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Message(), "invalid JSON: nesting deeper than 1000 levels");
    // Compact runs the same check and so hands the text back unchanged.
    EXPECT_EQ(Compact(deep), deep);
  }
}

TEST(Decode, FindMatchesKeysRegardlessOfCaseAndTheLastWins) {
  auto v = Decode(R"({"Input":"a","bold":true,"INPUT":"b","Straße":1,"ǅ":2})");
  ASSERT_TRUE(v);
  ASSERT_NE(v->Find("input"), nullptr);
  // "Input" and "INPUT" both match; the later one holds "b".
  EXPECT_EQ(v->Find("input")->Str, "b");
  EXPECT_EQ(v->Find("BOLD")->Raw, "true");
  EXPECT_EQ(v->Find("bol"), nullptr);
  EXPECT_EQ(v->Find("STRASSE"), nullptr);  // simple folding: ß is not SS
  // The key has a non-ASCII letter, so the comparison goes through Unicode folding, which must
  // still fold the plain letters around it.
  EXPECT_NE(v->Find("strAße"), nullptr);
  // The member's key is the titlecase form of the digraph and the key asked for is the lowercase
  // one.
  EXPECT_NE(v->Find("ǆ"), nullptr);
  auto arr = Decode("[1]");
  ASSERT_TRUE(arr);
  // On a value that is not an object the lookup finds nothing and does not fail.
  EXPECT_EQ(arr->Find("x"), nullptr);
}

TEST(Decode, FieldsOfRecords) {
  // The last number is 2^63, one more than the largest 64-bit signed integer: it decodes as a
  // number, but reading it as an integer must fail.
  auto v = Decode(R"({"s":"x","n":null,"b":true,"i":7,"neg":-2,"f":1.5,"e":1e3,"big":9223372036854775808})");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->Find("s")->AsString(), "x");
  EXPECT_EQ(*v->Find("n")->AsString(), "");
  EXPECT_EQ(*v->Find("n")->AsBool(), false);
  EXPECT_EQ(*v->Find("n")->AsInt(), 0);
  EXPECT_EQ(*v->Find("b")->AsBool(), true);
  EXPECT_EQ(*v->Find("i")->AsInt(), 7);
  EXPECT_EQ(*v->Find("neg")->AsInt(), -2);
  EXPECT_EQ(*v->Find("f")->AsNumber(), 1.5);
  // Works for results of differing types, so the checks below can compare the text of an error, or
  // "ok" if there was none.
  auto msg = [](const auto& r) { return r ? std::string("ok") : r.error().Message(); };
  EXPECT_EQ(msg(v->Find("s")->AsBool()), "a string where a boolean was expected");
  EXPECT_EQ(msg(v->Find("b")->AsString()), "a boolean where a string was expected");
  EXPECT_EQ(msg(v->Find("s")->AsNumber()), "a string where a number was expected");
  EXPECT_EQ(msg(v->AsInt()), "an object where an integer was expected");
  EXPECT_EQ(msg(v->Find("f")->AsInt()), "a number 1.5 where an integer was expected");
  // The value is 1000, but its spelling has an exponent, so it is refused as an integer.
  EXPECT_EQ(msg(v->Find("e")->AsInt()), "a number 1e3 where an integer was expected");
  EXPECT_EQ(msg(v->Find("big")->AsInt()), "a number 9223372036854775808 where an integer was expected");
}

// Spaces inside strings stay and numbers keep their spelling. Invalid input must come back whole:
// dropping the space in "1 2" would turn two values into the number 12.
TEST(Compact, RemovesOnlyTheSpaceBetweenTokens) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {" { \"a b\" : [ 1 , 2.50 ,\t\"x \\\" y\" ] ,\n \"c\" : { } } ", "{\"a b\":[1,2.50,\"x \\\" y\"],\"c\":{}}"},
      {"\"\\u00e9 \\\\\"", "\"\\u00e9 \\\\\""},
      {" 1E+2 ", "1E+2"},
      {"[ true , false , null ]", "[true,false,null]"},
      // Not valid JSON: unchanged.
      {"{ \"a\" : tru }", "{ \"a\" : tru }"},
      {"[1 , 2", "[1 , 2"},
      {"", ""},
      {"  ", "  "},
      {"1 2", "1 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(Compact(c.in), c.want) << c.in;
}

// Each file of testdata/roundtrip decodes, encodes to the text of its .want file (or, without one, to its own
// compact form), and that text decodes to a tree that encodes the same again.
TEST(RoundTrip, Corpus) {
  std::filesystem::path dir = std::filesystem::path(QEL_TESTDATA) / "roundtrip";
  // Counts the files used, so that a directory without matching files fails the test and doesn't
  // pass with nothing checked.
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".json") continue;
    ++seen;
    SCOPED_TRACE(e.path().filename().string());
    auto text = ReadFile(e.path().string());
    ASSERT_TRUE(text);
    auto v = Decode(*text);
    ASSERT_TRUE(v) << v.error().Message();
    std::string once = encoded(*v);
    auto wantPath = e.path();
    wantPath.replace_extension(".want");
    // The compact form is the default expectation; a .want file replaces it where encoding changes
    // the text.
    std::string want = Compact(*text);
    if (std::filesystem::exists(wantPath)) {
      auto w = ReadFile(wantPath.string());
      ASSERT_TRUE(w);
      want = *w;
      while (!want.empty() && want.back() == '\n') want.pop_back();
    }
    EXPECT_EQ(once, want);
    auto back = Decode(once);
    ASSERT_TRUE(back) << back.error().Message();
    // The second encoding must equal the first, so one round trip reaches a stable form.
    EXPECT_EQ(encoded(*back), once);
    // The encoder's output must have no space between tokens left to remove.
    EXPECT_EQ(Compact(once), once);
  }
  EXPECT_GT(seen, 0);
}

// Inputs the fuzzer once failed on: each scans and decodes to a value or a clean error.
TEST(RoundTrip, KeptCrashers) {
  std::filesystem::path dir = std::filesystem::path(QEL_TESTDATA) / "crashers";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename() == "README") continue;
    SCOPED_TRACE(e.path().filename().string());
    auto bytes = ReadFile(e.path().string());
    ASSERT_TRUE(bytes);
    // Failing to decode is an accepted outcome here. Only input that does decode has to survive
    // encoding and decoding again.
    if (auto v = Decode(*bytes)) {
      std::string text = encoded(*v);
      auto back = Decode(text);
      ASSERT_TRUE(back);
      EXPECT_EQ(encoded(*back), encoded(*v));
    }
    Reader r(*bytes);
    scanner s(r);
    // Reads until raw() reports that it can't go on, whether at the end or at an error; nothing is
    // asserted about which, only that the loop finishes.
    while (s.raw()) {
    }
  }
}

}  // namespace
}  // namespace qel::qjson
