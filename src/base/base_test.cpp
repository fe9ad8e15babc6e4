#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <mutex>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/ctx.h"
#include "base/error.h"
#include "base/fifo_testing.h"
#include "base/file.h"
#include "base/fsum.h"
#include "base/renamein_testing.h"
#include "base/later.h"
#include "base/libcurl.h"
#include "base/numtext.h"
#include "base/pages.h"
#include "base/quote.h"
#include "base/smalldisk_testing.h"
#include "base/stack.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "base/wait_testing.h"

namespace qel {
namespace {

TEST(Error, WrapKeepsCodeAndAddsContext) {
  Error inner("no such cell", "missing");
  Error outer = Wrap(Wrap(inner, "sheet {}: ", Quote("Q1")), "open {}: ", Quote("a.qel"));
  EXPECT_EQ(outer.Message(), "open \"a.qel\": sheet \"Q1\": no such cell");
  EXPECT_TRUE(Is(outer, "missing"));
  EXPECT_FALSE(Is(outer, "other"));
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_EQ(outer.Cause()->Cause()->Message(), "no such cell");
}

TEST(Error, DetailTravelsThroughWrapping) {
  struct Where {
    int pos;
  };
  Error inner = Error("Missing )", "syntax").WithDetail(Where{7});
  Error outer = Wrap(inner, "cell {}: ", "A1");
  ASSERT_NE(Detail<Where>(outer), nullptr);
  EXPECT_EQ(Detail<Where>(outer)->pos, 7);
  EXPECT_EQ(Detail<int>(outer), nullptr);
  EXPECT_EQ(Detail<Where>(Error("plain")), nullptr);
}

Result<int> half(int v) {
  if (v % 2) return Fail("{} is odd", v);
  return v / 2;
}
Status quarter(int v, int& out) {
  auto h = half(v);
  QEL_TRY(h);
  auto q = half(*h);
  QEL_TRY(q);
  out = *q;
  return Ok();
}

TEST(Error, TryPropagates) {
  int out = 0;
  EXPECT_TRUE(quarter(8, out));
  EXPECT_EQ(out, 2);
  auto st = quarter(6, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "3 is odd");
}

TEST(Quote, Escapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl", "\"tab\\there\\nnl\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {std::string("\x01", 1), "\"\\x01\""},
      {"\x7F", "\"\\x7f\""},
      {"bad\xFFz", "\"bad\\xffz\""},
      {"\xC2\x85", "\"\\u0085\""},
      {"\xE2\x80\x8B", "\"\\u200b\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
  EXPECT_EQ(QuoteRune("\tx"), "'\\t'");
  EXPECT_EQ(QuoteRune("\xC3\xA9t"), "'\xC3\xA9'");
  EXPECT_EQ(QuoteRune("'"), "'\\''");
  EXPECT_EQ(QuoteRune("\""), "'\"'");
  EXPECT_EQ(QuoteRune(U'['), "'['");
}

// A message names an input of any size by a short prefix and its length; a literal keeps the whole text.
TEST(Quote, ALongInputShowsAPrefixAndItsLength) {
  const std::string big(10'485'760, 'k');
  EXPECT_EQ(Quote(big), "\"" + std::string(kQuotePrefix, 'k') + "\"… (10,485,760 bytes)");
  EXPECT_EQ(QuoteWhole(big).size(), big.size() + 2);
  const std::string edge(kQuoteWhole, 'e');
  EXPECT_EQ(Quote(edge), "\"" + edge + "\"");
  // The prefix is cut between characters, never inside one.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xC3\xA9";
  std::string prefix;
  for (std::size_t i = 0; i < kQuotePrefix; ++i) prefix += "\xC3\xA9";
  EXPECT_EQ(Quote(wide), "\"" + prefix + "\"… (200 bytes)");
  Error e = Wrap(Error("bad"), "sheet {}: ", Quote(big));
  EXPECT_LT(e.Message().size(), 200u);
  // Unquoted, the same cut.
  EXPECT_EQ(Cut(big), std::string(kQuotePrefix, 'k') + "… (10,485,760 bytes)");
  EXPECT_EQ(Cut(edge), edge);
  EXPECT_EQ(Cut(wide), prefix + "… (200 bytes)");
}

TEST(Quote, EscapeControlsKeepsWhatPrints) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"plain \"text\" \\ é 日本", "plain \"text\" \\ é 日本"},
           {"two\nlines\tand a tab", "two\nlines\tand a tab"},
           {"\x1b" "c\a\r", "\\x1bc\\a\\r"},
           {std::string("nul\0x", 5), "nul\\x00x"},
           {"del\x7f", "del\\x7f"},
           {"csi\xc2\x9b" "31m", "csi\\u009b31m"},
           {"bad\xff", "bad\\xff"},
           // Bidi controls would show the line other than it holds.
           {"abc\u202edef \u2066x\u2069 \u200fy", "abc\\u202edef \\u2066x\\u2069 \\u200fy"},
           // The spaces of number formats and the joiners of emoji and scripts show as they are.
           {"1\u202f234\u00a05", "1\u202f234\u00a05"},
           {"\U0001F469\u200d\U0001F4BB \u0915\u094d\u200d\u0937", "\U0001F469\u200d\U0001F4BB \u0915\u094d\u200d\u0937"},
           {"line\u2028sep", "line\\u2028sep"},
       }) {
    EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
  }
}

TEST(Quote, StripControlsLeavesWhatShows) {
  struct Case {
    std::string in, want, wantLines;  // without and with keepNewlines
  };
  for (const Case& c : std::vector<Case>{
           {"plain é 日本 \u202f", "plain é 日本 \u202f", "plain é 日本 \u202f"},
           {"\x1b]0;title\a", "]0;title", "]0;title"},
           {"two\nlines\tand\r\n", "twolinesand", "two\nlinesand\n"},
           {std::string("nul\0x\x7f", 6), "nulx", "nulx"},
           {"csi\xc2\x9b" "31m \xc2\x85", "csi31m ", "csi31m "},
           {"bad\xff", "bad\uFFFD", "bad\uFFFD"},
       }) {
    EXPECT_EQ(StripControls(c.in), c.want) << Quote(c.in);
    EXPECT_EQ(StripControls(c.in, true), c.wantLines) << Quote(c.in);
  }
}

TEST(Utf8, InvalidBytesCountAsOne) {
  std::string s = "a\xC3\xA9\xFF\xE2\x82z\xF0\x9F\x98\x80";  // a é <ff> <truncated e2 82> z 😀
  EXPECT_EQ(utf8::Count(s), 7u);
  EXPECT_FALSE(utf8::Valid(s));
  EXPECT_EQ(utf8::Sanitize(s), "a\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8::Prefix(s, 2), "a\xC3\xA9");
  EXPECT_EQ(utf8::Slice(s, 5, 2), "z\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8::Slice(s, 9, 2), "");
  // Overlong forms and surrogates are invalid.
  EXPECT_FALSE(utf8::Valid("\xC0\xAF"));
  EXPECT_FALSE(utf8::Valid("\xED\xA0\x80"));
  EXPECT_FALSE(utf8::Valid("\xF4\x90\x80\x80"));
  EXPECT_EQ(utf8::Encode(0xD800), "\xEF\xBF\xBD");
}

TEST(Text, ASCIIHelpers) {
  // Only ASCII white space goes: a no-break space is content in a protocol field.
  EXPECT_EQ(TrimSpace(" \t\r\n\v\fkey value\n"), "key value");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimSpace("\xC2\xA0x"), "\xC2\xA0x");
  EXPECT_TRUE(EqualFoldASCII("OTLP-None", "otlp-none"));
  EXPECT_FALSE(EqualFoldASCII("\xC3\x89", "\xC3\xA9"));  // É and é differ here; unicode::EqualFold folds them
  EXPECT_FALSE(EqualFoldASCII("none", "non"));
  EXPECT_FALSE(EqualFoldASCII("[", "{"));  // 0x5B and 0x7B are 32 apart but not letters
}

TEST(Unicode, CaseAndFold) {
  EXPECT_EQ(unicode::ToUpper("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(unicode::ToUpper("abc"), "ABC");
  EXPECT_EQ(unicode::ToLower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(unicode::SimpleUpper(U'\u00DF'), U'\u00DF');
  EXPECT_TRUE(unicode::EqualFold("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"));
  EXPECT_FALSE(unicode::EqualFold("ab", "abc"));
  EXPECT_EQ(unicode::Fold("ABC"), "abc");
  EXPECT_EQ(unicode::AsciiUpper("\xC3\xA9z"), "\xC3\xA9Z");
  EXPECT_TRUE(unicode::IsLetter(U'\u00E9'));
  EXPECT_FALSE(unicode::IsLetter(U'1'));
  EXPECT_TRUE(unicode::IsSpace(U'\u00A0'));
}

TEST(Unicode, GraphemesAndWidth) {
  struct Case {
    std::string in;
    std::size_t clusters;
    int width;
  } cases[] = {
      {"abc", 3, 3},
      {"\xE4\xB8\xAD\xE6\x96\x87", 2, 4},                                // 中文
      {"e\xCC\x81", 1, 1},                                               // e + combining acute
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1, 2},                        // thumbs up + skin tone
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1, 2},  // family ZWJ
      {"\xE2\x9D\xA4\xEF\xB8\x8F", 1, 2},                                // heart + VS16
      {"\xFF" "a", 2, 2},  // shown as U+FFFD
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::Graphemes(c.in).size(), c.clusters) << c.in;
    EXPECT_EQ(unicode::Width(c.in), c.width) << c.in;
  }
}

// Once a sum has passed the largest double and goes on at a smaller scale, terms far below that scale still keep
// every digit, whenever they come.
TEST(FSum, TinyTermsKeepTheirDigitsPastTheLargestDouble) {
  const double big = 1e308, tiny = 1e-300, sub = 3e-310;
  const struct {
    std::vector<double> terms;
    double want;
  } cases[] = {
      {{big, big, -big, -big, tiny}, tiny},
      {{tiny, big, big, -big, -big}, tiny},
      {{big, tiny, big, -big, -big}, tiny},
      {{big, big, sub, -big, sub, -big}, sub + sub},
      {{big, big, -big, -big, tiny, -tiny}, 0},
  };
  for (const auto& c : cases) {
    qel::FSum s;
    for (double x : c.terms) s.Add(x);
    EXPECT_EQ(s.Total(), c.want) << c.terms.size() << " terms ending " << c.terms.back();
    EXPECT_EQ(s.Mean(5), c.want / 5);
  }
  qel::FSum s;
  s.Add(big);
  s.Add(big);
  s.AddTimes(tiny, 3);
  s.AddTimes(-big, 2);
  EXPECT_EQ(s.Total(), tiny * 3);
}

TEST(NumText, Formatting) {
  EXPECT_EQ(numtext::Shortest(0.1), "0.1");
  EXPECT_EQ(numtext::Shortest(1e21), "1e+21");
  EXPECT_EQ(numtext::Shortest(123456789012), "123456789012");
  EXPECT_EQ(numtext::Shortest(1.2345678901234568e20), "1.2345678901234568e+20");
  EXPECT_EQ(numtext::Shortest(-1e20), "-1e+20");
  EXPECT_EQ(numtext::Fixed(2.5, 0), "2");
  EXPECT_EQ(numtext::Fixed(1.005, 2), "1.00");  // the binary value is below 1.005
  EXPECT_EQ(numtext::Fixed(-3.14159, 3), "-3.142");
  EXPECT_EQ(numtext::Scientific(12345, 3), "1.23e+04");
  EXPECT_EQ(numtext::General(0.1 + 0.2, 15), "0.3");
  EXPECT_EQ(numtext::General(1234567890123456789.0, 15), "1.23456789012346e+18");
  EXPECT_EQ(numtext::Int(-42), "-42");
}

TEST(NumText, StrictParse) {
  struct Case {
    std::string in;
    std::optional<double> want;
  } cases[] = {
      {"1", 1},          {"-2.5", -2.5},   {"+3", 3},       {".5", 0.5},     {"5.", 5},
      {"1e3", 1000},     {"1E-2", 0.01},   {"1e", {}},      {"", {}},        {"-", {}},
      {" 1", {}},        {"1 ", {}},       {"0x10", {}},    {"inf", {}},     {"nan", {}},
      {"1e999", {}},     {"1e-999", 0},    {"1,5", {}},     {"--1", {}},     {"1.2.3", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(numtext::ParseDouble(c.in), c.want) << c.in;
  EXPECT_EQ(numtext::ParseInt("-12"), -12);
  EXPECT_EQ(numtext::ParseInt("+7"), 7);
  EXPECT_EQ(numtext::ParseInt("99999999999999999999"), std::nullopt);
  EXPECT_EQ(numtext::ParseInt("1.0"), std::nullopt);
  EXPECT_EQ(numtext::ParseInt("+-1"), std::nullopt);
  EXPECT_EQ(numtext::ParseInt(""), std::nullopt);
}

// A text is accepted exactly when std::to_chars writes the value it reads as that text.
TEST(NumText, ShortestFixedParse) {
  struct Case {
    std::string in;
    std::optional<double> want;
  } cases[] = {
      {"0.1", 0.1},
      {"-2.5", -2.5},
      {"0", 0},
      {"42", 42},
      {"0.8444218515250481", 0.8444218515250481},
      {"0.30000000000000004", 0.1 + 0.2},
      {"0.30000000000000005", {}},  // reads as 0.1 + 0.2 too, but lies farther from it
      {"0.30000000000000003", {}},
      {"0.10000000000000001", {}},  // the 17-digit form of 0.1
      {"12345678901234568", 12345678901234568.0},
      {"12345678901234567", {}},  // not a double: it reads as ...568
      {"123456789012345683968", 123456789012345683968.0},  // whole numbers are written to their last digit
      {"123456789012345680000", {}},
      {"0.000012345678901234568", 0.000012345678901234568},
      {"0.000012345678901234567", {}},  // reads as the same double, farther from it
      {"9.999999999999998", 9.999999999999998},
      {"9.9999999999999982", {}},  // one digit more than it needs
      {"1.50", {}},
      {"01", {}},
      {".5", {}},
      {"5.", {}},
      {"+1", {}},
      {"1e5", {}},
      {"-", {}},
      {"", {}},
      {"1.2.3", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(numtext::ParseShortestFixed(c.in), c.want) << c.in;
  auto negZero = numtext::ParseShortestFixed("-0");
  ASSERT_TRUE(negZero);
  EXPECT_TRUE(std::signbit(*negZero));

  // Against the formatter over values of every magnitude a sheet holds: the shortest text of each, its 17-digit
  // text, and the texts one unit away in the last place.
  auto fixed = [](double v, int precision) {
    char buf[400];
    auto r = precision < 0 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                           : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    return std::string(buf, r.ptr);
  };
  std::uint64_t seed = 88172645463325252u;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 200000; ++i) {
    double unit = double(next() >> 11) / 9007199254740992.0;
    double v = std::ldexp(unit, int(next() % 90) - 40) * (next() % 2 ? 1 : -1);
    std::string shortest = fixed(v, -1);
    auto got = numtext::ParseShortestFixed(shortest);
    ASSERT_TRUE(got) << shortest;
    ASSERT_EQ(std::memcmp(&*got, &v, sizeof v), 0) << shortest;
    int exp10 = v == 0 ? 0 : int(std::floor(std::log10(std::fabs(v))));
    std::vector<std::string> others{fixed(v, std::clamp(16 - exp10, 0, 40))};
    std::string up = shortest, down = shortest;
    if (up.back() < '9') ++up.back();
    if (down.back() > '1' && down.find('.') != std::string::npos) --down.back();
    others.push_back(up);
    others.push_back(down);
    for (const std::string& t : others) {
      auto want = numtext::ParseDouble(t);
      if (want && fixed(*want, -1) != t) want.reset();
      ASSERT_EQ(numtext::ParseShortestFixed(t), want) << t;
    }
  }
}

// Texts of 16 and 17 digits whose integer is past 2^53, with the point anywhere up to 22 places in: the value read
// without the general parser is the same double, to the bit, and so is the verdict on the shortest form.
TEST(NumText, ShortestFixedParseOfLongDigits) {
  std::mt19937_64 next(2463534242u);
  std::vector<std::string> texts{"9007199254740993", "9007199254740992", "9007199254740995", "18014398509481985",
                                 "0.9007199254740993", "4503599627370497.5", "1.7976931348623157", "99999999999999999",
                                 "0.0000009007199254740993"};
  for (int i = 0; i < 100000; ++i) {
    std::string digits = std::to_string(9007199254740993u + next() % 90992800745259007u);  // up to 1e17
    std::size_t decimals = next() % 23;
    std::string t = digits;
    if (decimals >= digits.size()) t = "0." + std::string(decimals - digits.size(), '0') + digits;
    else if (decimals > 0) t.insert(digits.size() - decimals, ".");
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    std::optional<double> want = numtext::ParseDouble(t);
    char buf[400];
    if (want) {
      auto r = std::to_chars(buf, buf + sizeof buf, *want, std::chars_format::fixed);
      if (std::string_view(buf, std::size_t(r.ptr - buf)) != t) want.reset();
    }
    auto got = numtext::ParseShortestFixed(t);
    ASSERT_EQ(got.has_value(), want.has_value()) << t;
    if (got) {
      ASSERT_EQ(std::memcmp(&*got, &*want, sizeof *got), 0) << t;
    }
  }
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel-base-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FileTest, AtomicWriteKeepsModeAndLeavesNoTemporary) {
  std::string p = dir_ + "/book.qel";
  ASSERT_TRUE(WriteFileAtomic(p, "one", 0600));
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomic(p, "two"));
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(*ReadFile(p), "two");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

// The files a save replaces are let go once it is done: none stays open in this process (which would keep its
// blocks taken), saved over once or many times in a row.
TEST_F(FileTest, AReplacedFileIsLetGo) {
  std::string p = dir_ + "/book.qel";
  std::vector<std::pair<dev_t, ino_t>> replaced;
  auto save = [&](std::string_view data) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) replaced.emplace_back(st.st_dev, st.st_ino);
    return WriteFileAtomic(p, data);
  };
  ASSERT_TRUE(save("first"));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(save(std::string(100000, char('a' + i % 26))));
  ASSERT_EQ(replaced.size(), 20u);
  auto held = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      struct stat st{};
      if (::stat(e.path().c_str(), &st) != 0) continue;
      for (const auto& [dev, ino] : replaced) n += st.st_dev == dev && st.st_ino == ino;
    }
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (held() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(held(), 0);
  EXPECT_EQ(*ReadFile(p), std::string(100000, char('a' + 19)));
}

TEST_F(FileTest, FailureLeavesOldFile) {
  std::string p = dir_ + "/missing/x";
  auto st = WriteFileAtomic(p, "x");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("missing/x"), std::string::npos);
  auto r = ReadFile(dir_ + "/none");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), "not-exist"));
  ASSERT_TRUE(MakeDirs(dir_ + "/a/b/c", 0700));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/a/b/c/f", "ok"));
}

TEST_F(FileTest, StreamedWriteReplacesOnlyOnCommit) {
  std::string p = dir_ + "/out.csv";
  ASSERT_TRUE(WriteFileAtomic(p, "old"));
  auto entries = [&] {
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++n;
    return n;
  };
  {
    auto w = AtomicWriter::Create(p);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Write("new "));
    EXPECT_EQ(*ReadFile(p), "old");
    EXPECT_EQ(entries(), 2);
    // Released without Commit: the temporary goes and the old file stays.
  }
  EXPECT_EQ(*ReadFile(p), "old");
  EXPECT_EQ(entries(), 1);

  auto w = AtomicWriter::Create(p);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->Write("new "));
  ASSERT_TRUE(w->Write("text"));
  ASSERT_TRUE(w->Commit());
  EXPECT_EQ(*ReadFile(p), "new text");
  EXPECT_EQ(entries(), 1);
  auto again = w->Write("more");
  ASSERT_FALSE(again);
  EXPECT_EQ(*ReadFile(p), "new text");

  EXPECT_FALSE(AtomicWriter::Create(dir_ + "/missing/x"));
}

// The file a commit replaces has its cached pages let go while the commit's fsync waits for the disk; a temporary
// already synced has nothing to wait for, so its commit leaves them to the last close of the old file rather than
// waiting for them to be dropped.
TEST_F(FileTest, ACommitAfterSyncLeavesTheOldPagesToTheLastClose) {
  for (bool synced : {false, true}) {
    SCOPED_TRACE(synced ? "synced" : "not synced");
    const std::string p = dir_ + "/big.qel";
    const std::size_t size = std::size_t(4) << 20;
    ASSERT_TRUE(WriteFileAtomic(p, std::string(size, 'o')));
    ASSERT_TRUE(ReadFile(p));
    const int held = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);  // as a write lock holds the file
    ASSERT_GE(held, 0);
    auto w = AtomicWriter::Create(p);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Write(std::string(size, 'n')));
    if (synced) {
      ASSERT_TRUE(w->Sync());
    }
    ASSERT_TRUE(w->Commit());
    void* m = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, held, 0);
    ASSERT_NE(m, MAP_FAILED);
    std::vector<unsigned char> in(size / std::size_t(::sysconf(_SC_PAGESIZE)));
    ASSERT_EQ(::mincore(m, size, in.data()), 0);
    const auto resident = std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; });
    ::munmap(m, size);
    ::close(held);
    if (synced)
      EXPECT_EQ(resident, std::ptrdiff_t(in.size()));
    else
      EXPECT_LT(resident, std::ptrdiff_t(in.size()));
    EXPECT_EQ(*ReadFile(p), std::string(size, 'n'));
  }
}

// A writer still at work holds its temporary: however old it looks, it is not taken for a killed save's.
TEST_F(FileTest, StaleTemporariesSpareAWriterAtWork) {
  std::string p = dir_ + "/book.qel";
  ASSERT_TRUE(WriteFileAtomic(p, "old"));
  auto w = AtomicWriter::Create(p);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->Write(std::string(70000, 'x')));
  std::string tmp;
  for (auto& e : std::filesystem::directory_iterator(dir_)) {
    if (e.path().filename().string().ends_with(".tmp")) tmp = e.path().string();
  }
  ASSERT_FALSE(tmp.empty());
  constexpr std::int64_t kFuture = std::int64_t(4'000'000'000) * 1'000'000'000;
  RemoveStaleTemps(p, kFuture);
  EXPECT_TRUE(std::filesystem::exists(tmp));
  ASSERT_TRUE(w->Commit());
  EXPECT_EQ(ReadFile(p)->size(), 70000u);
  // Through a link, the temporaries beside its target are the ones looked at.
  std::filesystem::create_symlink("book.qel", dir_ + "/link.qel");
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/.book.qel.0123456789ab.tmp", "left by a kill"));
  RemoveStaleTemps(dir_ + "/link.qel", kFuture);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/.book.qel.0123456789ab.tmp"));
  EXPECT_TRUE(std::filesystem::exists(p));
}

TEST_F(FileTest, WritesThroughLinksAndKeepsLockedFiles) {
  namespace fs = std::filesystem;
  std::string real = dir_ + "/real.qel";
  ASSERT_TRUE(WriteFileAtomic(real, "one"));
  fs::create_symlink("real.qel", dir_ + "/link.qel");
  fs::create_symlink(dir_ + "/link.qel", dir_ + "/link2.qel");
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/link2.qel", "two"));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/link.qel"));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/link2.qel"));
  EXPECT_EQ(*ReadFile(real), "two");
  // A link to a file not made yet makes it.
  fs::create_symlink("later.qel", dir_ + "/dangling.qel");
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/dangling.qel", "three"));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/dangling.qel"));
  EXPECT_EQ(*ReadFile(dir_ + "/later.qel"), "three");
  // Pieces larger than the buffer and many small ones arrive in order.
  {
    auto w = AtomicWriter::Create(real);
    ASSERT_TRUE(w);
    std::string big(200000, 'b');
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(w->Write("s"));
    ASSERT_TRUE(w->Write(big));
    ASSERT_TRUE(w->Write("e"));
    ASSERT_TRUE(w->Commit());
    EXPECT_EQ(*ReadFile(real), std::string(1000, 's') + big + "e");
  }
  // A file no one may write is refused and stays as it was, through the link too.
  ::chmod(real.c_str(), 0444);
  auto st = WriteFileAtomic(dir_ + "/link.qel", "four");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("read-only"), std::string::npos);
  EXPECT_EQ(ReadFile(real)->size(), 201001u);
  ::chmod(real.c_str(), 0644);
  // Root replacing someone's file leaves it theirs.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(real.c_str(), 4321, 4322), 0);
    ASSERT_TRUE(WriteFileAtomic(real, "five"));
    struct stat after{};
    ASSERT_EQ(::stat(real.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 4321u);
    EXPECT_EQ(after.st_gid, 4322u);
  }
}

// A workbook's open never waits on a FIFO or a device: they are refused; a folder opens only where the caller
// asks to know of one.
TEST_F(FileTest, OpenRegularRefusesWhatIsNotAFile) {
  TestFifo fifo(dir_ + "/f.qel");
  ASSERT_TRUE(fifo.Made());
  auto opened = OpenRegular(fifo.Path());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(Is(opened.error(), "not-regular"));
  EXPECT_EQ(opened.error().Message(), fifo.Path() + " isn't a regular file");
  EXPECT_EQ(OpenRegular("/dev/null").error().Message(), "/dev/null isn't a regular file");

  bool folder = false;
  EXPECT_FALSE(OpenRegular(dir_)) << "a folder, unasked";
  auto dir = OpenRegular(dir_, &folder);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(folder);
  ::close(*dir);

  ASSERT_TRUE(WriteFileAtomic(dir_ + "/book.qel", "bytes"));
  auto file = OpenRegular(dir_ + "/book.qel", &folder);
  ASSERT_TRUE(file);
  EXPECT_FALSE(folder);
  auto read = ReadFd(*file, "book.qel");
  ::close(*file);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "bytes");

  auto missing = OpenRegular(dir_ + "/none.qel");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), "not-exist"));
  EXPECT_EQ(errno, ENOENT);
}

// A FIFO, a character device or a descriptor named as /dev/fd/N takes the bytes as a stream and stays what it was:
// nothing is renamed over it, its reader gets the whole content, and a device that can't take it says so. What
// takes no stream (a socket) is refused.
TEST_F(FileTest, StreamsAreWrittenIntoNotReplaced) {
  const std::string content = std::string(200000, 's') + "end";
  auto isKind = [](const std::string& path, mode_t kind) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
  };
  // The reader opens first and reads until the writer closes; it never waits for ever on a writer that renames.
  auto readAll = [](int fd) {
    std::string got;
    char buf[65536];
    for (;;) {
      struct pollfd p {fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return got + "<timed out>";
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return got;
      got.append(buf, std::size_t(n));
    }
  };

  std::string fifo = dir_ + "/out.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(rd, 0);
  std::string got;
  std::thread reader([&] { got = readAll(rd); });
  Status wrote = WriteFileAtomic(fifo, content);
  reader.join();
  ::close(rd);
  ASSERT_TRUE(wrote) << wrote.error().Message();
  EXPECT_EQ(got.size(), content.size());
  EXPECT_TRUE(got == content);
  EXPECT_TRUE(isKind(fifo, S_IFIFO));

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::string named = "/dev/fd/" + std::to_string(fds[1]);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::thread piped([&] { got = readAll(fds[0]); });
  wrote = WriteFileAtomic(named, "through a descriptor");
  ::close(fds[1]);
  piped.join();
  ::close(fds[0]);
  ASSERT_TRUE(wrote) << wrote.error().Message();
  EXPECT_EQ(got, "through a descriptor");

  ASSERT_TRUE(WriteFileAtomic("/dev/null", content));
  EXPECT_TRUE(isKind("/dev/null", S_IFCHR));
  auto full = WriteFileAtomic("/dev/full", "a byte too many");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().Message(), "write \"/dev/full\": No space left on device");
  EXPECT_TRUE(isKind("/dev/full", S_IFCHR));

  // A socket is refused before anything is written.
  std::string sock = dir_ + "/s";
  int sfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sfd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto refused = WriteFileAtomic(sock, "x");
  ::close(sfd);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "write \"" + sock + "\": not a regular file, a FIFO or a character device");
  EXPECT_TRUE(isKind(sock, S_IFSOCK));

  // Nothing was left beside them, nor in the temporary folder.
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"out.csv", "s"}));
  const char* tmpdir = std::getenv("TMPDIR");
  for (auto& e : std::filesystem::directory_iterator(tmpdir && *tmpdir ? tmpdir : "/tmp")) {
    std::string n = e.path().filename().string();
    EXPECT_FALSE(n.starts_with(".out.csv.") || n.starts_with(".full.") || n.starts_with(".null.")) << n;
  }
}

// A large file is read in stretches on several threads: every byte lands where it stood, whatever the size beside
// the stretches; a read that doesn't begin at the start of the file reads on from where it stands.
TEST_F(FileTest, ALargeFileReadsWholeInStretches) {
  const std::size_t mib = std::size_t(1) << 20;
  for (std::size_t size : {32 * mib, 32 * mib + 1, 41 * mib + 3}) {
    SCOPED_TRACE(size);
    std::string text(size, '\0');
    std::uint64_t x = size;
    for (char& c : text) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      c = char(x >> 56);
    }
    const std::string p = dir_ + "/big.qel";
    ASSERT_TRUE(WriteFileAtomic(p, text));
    auto got = ReadFile(p);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->size(), size);
    EXPECT_TRUE(*got == text);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
    auto rest = ReadFd(fd, p);
    ::close(fd);
    ASSERT_TRUE(rest);
    EXPECT_TRUE(*rest == std::string_view(text).substr(5));
  }
}

// A file read whole that isn't a regular file is refused before anything is read: a FIFO no one writes, which would
// hold the open for ever, and a device. A read of an open stream that is endless stops at the bound instead of
// exhausting memory.
TEST(ReadFile, EndlessInputIsRefused) {
  char tmpl[] = "/tmp/qel-readfile-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  {
    TestFifo fifo(dir + "/f.qel");
    ASSERT_TRUE(fifo.Made());
    for (const std::string& path : {dir + "/f.qel", std::string("/dev/zero"), dir}) {
      auto r = ReadFile(path);
      ASSERT_FALSE(r) << path;
      EXPECT_EQ(r.error().Message(), path + " isn't a regular file");
      EXPECT_TRUE(Is(r.error(), "not-regular")) << path;
    }
  }
  std::filesystem::remove_all(dir);
  int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto r = ReadFd(fd, "/dev/zero");
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "read \"/dev/zero\": larger than 1 GiB, more than one file may hold");
}

// A process ended by a signal in the middle of a save leaves no temporary beside the file.
TEST_F(FileTest, EndingSignalRemovesTheTemporary) {
  std::string p = dir_ + "/book.qel";
  ASSERT_TRUE(WriteFileAtomic(p, "old"));
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto w = AtomicWriter::Create(p);
      if (!w || !w->Write("half")) ::_exit(3);
      ::raise(sig);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << sig;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1) << sig;
    EXPECT_EQ(*ReadFile(p), "old");
  }
}


// A process that ends without its writers (std::_Exit, no destructor run) removes their temporaries first, and
// those of writers that make one after.
TEST_F(FileTest, MarkedTemporariesGoBeforeAnExitWithoutTheirWriters) {
  std::string p = dir_ + "/book.qel";
  ASSERT_TRUE(WriteFileAtomic(p, "old"));
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto w = AtomicWriter::Create(p);
    if (!w || !w->Write("half")) ::_exit(3);
    RemoveMarkedTemps();
    auto later = AtomicWriter::Create(p);
    if (!later || !later->Write("more")) ::_exit(4);
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(*ReadFile(p), "old");
}


// A writer that keeps a file inside its folder replaces a link put in the file's place, in that folder, and never
// writes where the link leads; an ordinary writer writes through it.
TEST_F(FileTest, ANoFollowWriterReplacesALinkRatherThanWritingThroughIt) {
  std::string p = dir_ + "/book.qel", elsewhere = dir_ + "/elsewhere.qel";
  ASSERT_TRUE(WriteFileAtomic(elsewhere, "theirs"));
  ASSERT_EQ(::symlink(elsewhere.c_str(), p.c_str()), 0);
  auto w = AtomicWriter::CreateNoFollow(p, 0600);
  ASSERT_TRUE(w) << w.error().Message();
  EXPECT_EQ(w->Target(), p);
  ASSERT_TRUE(w->Write("mine"));
  ASSERT_TRUE(w->Commit());
  struct stat st {};
  ASSERT_EQ(::lstat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*ReadFile(p), "mine");
  EXPECT_EQ(*ReadFile(elsewhere), "theirs");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2);
  // A regular file keeps its mode, as with Create.
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  auto again = AtomicWriter::CreateNoFollow(p);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->Write("again"));
  ASSERT_TRUE(again->Commit());
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(*ReadFile(p), "again");
}


// A save keeps a workbook's other hard links: they see the new content, the file keeps its inode and mode, and
// nothing is left beside it.
TEST_F(FileTest, AHardLinkedFileIsWrittenInPlace) {
  std::string p = dir_ + "/book.qel", other = dir_ + "/shared.qel";
  ASSERT_TRUE(WriteFileAtomic(p, std::string(100000, 'o'), 0640));
  ASSERT_EQ(::link(p.c_str(), other.c_str()), 0);
  struct stat before{}, after{};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  for (const std::string& content : {std::string("short"), std::string(300000, 'n'), std::string()}) {
    ASSERT_TRUE(WriteFileAtomic(p, content));
    EXPECT_EQ(*ReadFile(other), content) << content.size();
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 2);
  }
}

// What a commit wrote is known from the writer itself: a file another program renames over the path right after
// the rename is not taken for it, a hard-linked file written in place is the file named, and a stream has none.
TEST_F(FileTest, TheWrittenFileIsTheWritersOwn) {
  const std::string p = dir_ + "/book.qel", linked = dir_ + "/linked.qel", other = dir_ + "/other.qel";
  ASSERT_TRUE(WriteFileAtomic(p, "old"));
  ASSERT_TRUE(WriteFileAtomic(linked, "old"));
  ASSERT_EQ(::link(linked.c_str(), other.c_str()), 0);
  const std::string mine(1000, 'm');
  auto commit = [&](const std::string& path) {
    auto w = AtomicWriter::Create(path);
    EXPECT_TRUE(w);
    EXPECT_FALSE(w->Written());
    EXPECT_TRUE(w->Write(mine));
    EXPECT_TRUE(w->Commit());
    return w->Written();
  };
  struct stat named {};
  {
    RenameInAfterSave theirs("theirs");
    auto written = commit(p);
    ASSERT_TRUE(theirs.Renamed());
    ASSERT_TRUE(written);
    ASSERT_EQ(::stat(p.c_str(), &named), 0);
    EXPECT_EQ(written->st_size, off_t(mine.size()));
    EXPECT_NE(written->st_ino, named.st_ino);
    EXPECT_EQ(*ReadFile(p), "theirs");
  }
  auto written = commit(linked);
  ASSERT_TRUE(written);
  ASSERT_EQ(::stat(linked.c_str(), &named), 0);
  EXPECT_EQ(written->st_ino, named.st_ino);
  EXPECT_EQ(written->st_size, named.st_size);
  EXPECT_EQ(written->st_mtim.tv_sec, named.st_mtim.tv_sec);
  EXPECT_EQ(written->st_mtim.tv_nsec, named.st_mtim.tv_nsec);
  EXPECT_FALSE(commit("/dev/null"));
}

// A full disk, on a real file system made small: the error says why and that the file is as it was, and nothing
// is left beside it; a linked file is refused before a byte of it changes.
TEST_F(FileTest, AFullDiskSaysSoAndLeavesTheFileAsItWas) {
  SmallDisk disk(dir_ + "/small");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const std::string& mnt = disk.Dir();
  std::string p = mnt + "/d.qel", linked = mnt + "/e.qel";
  ASSERT_TRUE(WriteFileAtomic(p, "old"));
  auto st = WriteFileAtomic(p, std::string(200000, 'x'));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "write \"" + p + "\": No space left on device; the file is unchanged");
  EXPECT_EQ(*ReadFile(p), "old");
  auto fresh = WriteFileAtomic(mnt + "/new.qel", std::string(200000, 'x'));
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().Message(), "write \"" + mnt + "/new.qel\": No space left on device");
  // Linked: the new content fits as the temporary, but the file itself can't grow to it.
  ASSERT_TRUE(WriteFileAtomic(p, std::string(8192, 'o')));
  ASSERT_EQ(::link(p.c_str(), linked.c_str()), 0);
  // 10 pages of temporary beside 2 of file fit in 16; the file's growth to 10 does not.
  auto grown = WriteFileAtomic(p, std::string(40960, 'g'));
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().Message(), "write \"" + p + "\": No space left on device; the file is unchanged");
  EXPECT_EQ(*ReadFile(linked), std::string(8192, 'o'));
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(mnt)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"d.qel", "e.qel"}));
}
// What a caller lets go of later goes on another thread, in the order handed over, and is gone once waited for;
// what it is handed as a value is the value moved in, not a copy.
TEST(LetGoLater, GoesOnAnotherThreadInOrder) {
  struct gone {
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
  };
  auto log = std::make_shared<gone>();
  struct marker {
    std::shared_ptr<gone> log;
    int n = 0;
    marker(std::shared_ptr<gone> l, int k) : log(std::move(l)), n(k) {}
    marker(marker&& o) noexcept : log(std::move(o.log)), n(o.n) {}
    ~marker() {
      if (!log) return;  // moved from
      std::lock_guard lk(log->mu);
      log->order.push_back(n);
      log->threads.push_back(std::this_thread::get_id());
    }
  };
  LetGoLater(std::shared_ptr<const void>(std::make_shared<marker>(log, 1)));
  LetGoLater(marker(log, 2));
  std::vector<marker> many;
  many.emplace_back(log, 3);
  LetGoLater(std::move(many));
  {
    auto kept = std::make_shared<marker>(log, 4);
    LetGoAtEnd goes(kept);
  }
  LetGoneBefore();
  std::lock_guard lk(log->mu);
  EXPECT_EQ(log->order, (std::vector<int>{1, 2, 3, 4}));
  for (std::thread::id t : log->threads) EXPECT_NE(t, std::this_thread::get_id());
}

// Pages made present ahead of a writer keep what was written in them and read as zero where nothing was, also when
// the range begins and ends inside a page.
TEST(FaultInAhead, KeepsWhatIsWrittenAndZeroesTheRest) {
  const std::size_t n = std::size_t(8) << 20;
  void* m = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  char* p = static_cast<char*>(m);
  for (std::size_t i = 0; i < n / 2; i += 4096) p[i] = char(1 + i / 4096 % 200);
  FaultInAhead(p + 100, n - 200);
  std::stop_source stopped;
  stopped.request_stop();
  FaultInAhead(p, n, stopped.get_token());
  bool same = true;
  for (std::size_t i = 0; i < n; i += 4096) same = same && p[i] == (i < n / 2 ? char(1 + i / 4096 % 200) : 0);
  EXPECT_TRUE(same);
  ::munmap(m, n);
}

// What is let go while a hold lives waits for the hold to go, or for a while at most.
TEST(LetGoLater, WaitsWhileHeld) {
  struct marker {
    std::atomic<bool>* gone;
    explicit marker(std::atomic<bool>* g) : gone(g) {}
    marker(const marker&) = delete;
    ~marker() { gone->store(true); }
  };
  std::atomic<bool> gone{false};
  {
    HoldFrees hold;
    LetGoLater(std::shared_ptr<const void>(std::make_shared<marker>(&gone)));
    EXPECT_FALSE(gone.load());
  }
  LetGoneBefore();
  EXPECT_TRUE(gone.load());
  // A hold that lasts keeps nothing for long.
  std::atomic<bool> late{false};
  HoldFrees lasting;
  const auto start = std::chrono::steady_clock::now();
  LetGoLater(std::shared_ptr<const void>(std::make_shared<marker>(&late)));
  EXPECT_TRUE(qel::testing::WaitUntil([&] { return late.load(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, LaterQueue::kLongestHold);
}

TEST(Chan, DeliversInOrderAndDrainsAfterClose) {
  Chan<int> ch(4);
  std::jthread producer([&] {
    for (int i = 0; i < 100; ++i) ch.Send(i);
    ch.Close();
  });
  int want = 0;
  while (auto v = ch.Recv()) EXPECT_EQ(*v, want++);
  EXPECT_EQ(want, 100);
  EXPECT_FALSE(ch.Send(1));
  EXPECT_FALSE(ch.TryRecv());
}

TEST(Ctx, StopAndDeadline) {
  std::stop_source src;
  Ctx c{src.get_token()};
  EXPECT_FALSE(c.Done());
  src.request_stop();
  EXPECT_TRUE(Is(c.Err().error(), kCanceled));
  Ctx d = Ctx::Background().WithTimeout(std::chrono::seconds(-1));
  EXPECT_TRUE(d.Done());
  EXPECT_TRUE(Is(d.Err().error(), kDeadlineExceeded));
}

TEST(Clock, Replaceable) {
  auto fixed = std::chrono::system_clock::from_time_t(86400);
  {
    clock::ScopedClock sc(fixed);
    EXPECT_EQ(clock::Now(), fixed);
  }
  EXPECT_GT(clock::Now(), fixed);
}

int depth(int n) {
  volatile char pad[256];
  pad[0] = static_cast<char>(n);
  return n == 0 ? pad[0] : depth(n - 1) + 1;
}

TEST(RunWithStack, DeepRecursionCompletes) {
  int got = -1;
  ASSERT_TRUE(RunWithStack(256u << 20, [&] { got = depth(200000); }));
  EXPECT_EQ(got, 200000);
}

}  // namespace
}  // namespace qel

#include "base/process.h"

namespace qel {
namespace {

TEST(Process, CapturesOutputAndStatus) {
  ProcessOptions o;
  o.input = "hello\nworld\n";
  auto r = RunProcess("sh", {"-c", "cat; echo oops >&2; exit 3"}, o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->out, "hello\nworld\n");
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(r->timedOut);
}

TEST(Process, ArgumentsAreNotExpanded) {
  auto r = RunProcess("printf", {"%s|", "$HOME", "*", "a b"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "$HOME|*|a b|");
}

TEST(Process, EnvironmentAndFolder) {
  ProcessOptions o;
  o.env = std::vector<std::string>{"ONLY=1", "PATH=/usr/bin:/bin"};
  o.dir = "/tmp";
  auto r = RunProcess("sh", {"-c", "echo $ONLY $HOME; pwd"}, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "1\n/tmp\n");
}

TEST(Process, MissingProgramAndTimeout) {
  auto missing = RunProcess("qel-no-such-program-xyz", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), "not-found"));
  ProcessOptions o;
  o.timeout = std::chrono::milliseconds(200);
  auto slow = RunProcess("sh", {"-c", "sleep 20 & sleep 20; echo never"}, o);
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timedOut);
  EXPECT_EQ(slow->out, "");
  std::stop_source src;
  ProcessOptions s;
  s.stop = src.get_token();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    src.request_stop();
  });
  auto stopped = RunProcess("sleep", {"20"}, s);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->stopped);
}

TEST(Process, StreamGraceEndsTheWaitForStreamsHeldByOthers) {
  // The shell exits at once, but what it left behind keeps its standard output open; the grace lets go of it.
  ProcessOptions o;
  o.streamGrace = std::chrono::milliseconds(200);
  o.stop = std::stop_token{};
  auto start = std::chrono::steady_clock::now();
  auto r = RunProcess("sh", {"-c", "sleep 30 & echo hi"}, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 0);
  EXPECT_EQ(r->out, "hi\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "waited for the sleep";
}

TEST(LibCurl, LoadsOnceAndCallsThrough) {
  auto a = LoadCurl();
  ASSERT_TRUE(a) << a.error().Message();
  auto b = LoadCurl();
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  const Curl& curl = **a;
  EXPECT_STREQ(curl.easy_strerror(CURLE_OK), "No error");

  CURLU* u = curl.url_new();
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(curl.url_set(u, CURLUPART_URL, "https://example.org:8443/v1/x", 0), CURLUE_OK);
  char* host = nullptr;
  ASSERT_EQ(curl.url_get(u, CURLUPART_HOST, &host, 0), CURLUE_OK);
  EXPECT_STREQ(host, "example.org");
  curl.free(host);
  curl.url_cleanup(u);

  CURL* e = curl.easy_init();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(curl.setopt(e, CURLOPT_TIMEOUT_MS, 1500L), CURLE_OK);
  EXPECT_EQ(curl.setopt(e, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
  curl.easy_cleanup(e);
}

TEST(LibCurl, OpenNamesWhatCouldNotBeLoaded) {
  struct Case {
    std::initializer_list<const char*> names;
    const char* want;  // empty when the open succeeds; else a part of the message
  };
  const Case cases[] = {
      {{"libcurl.so.4"}, ""},
      {{"libqel-absent-a.so", "libcurl.so.4"}, ""},  // the fallback is tried
      {{"libqel-absent-a.so"}, "libcurl could not be loaded: libqel-absent-a.so: cannot open shared object file"},
      // The first reason is kept, not the fallback's.
      {{"libqel-absent-a.so", "libqel-absent-b.so"}, "libcurl could not be loaded: libqel-absent-a.so: "},
      // A library that loads but is not libcurl.
      {{"libc.so.6"}, "undefined symbol: curl_global_init"},
      {{}, "libcurl could not be loaded: no library named"},
  };
  for (const Case& c : cases) {
    std::string names;
    for (const char* n : c.names) names += std::string(n) + " ";
    SCOPED_TRACE(names);
    auto got = OpenCurl(c.names);
    if (*c.want == '\0') {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_NE(got->easy_setopt, nullptr);
      EXPECT_NE(got->free, nullptr);
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().Message().find(c.want), std::string::npos) << got.error().Message();
    }
  }
}

}  // namespace
}  // namespace qel
