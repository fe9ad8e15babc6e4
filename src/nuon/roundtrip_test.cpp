// Written text reads back as the value it was written from: over generated values, through the table writer and
// the row reader, through the real `nu` when one is at hand, and over the inputs the fuzzer once crashed on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/file.h"
#include "base/process.h"
#include "nuon/nuon.h"
#include "nuon/testutil_test.h"

namespace qel::nuon {
namespace {

using namespace testutil;

class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  Value value(int depth = 0) {
    int kinds = depth >= 3 ? 9 : 11;
    switch (pick(kinds)) {
      case 0: return Nothing();
      case 1: return B(pick(2) == 1);
      case 2: return I(integer());
      case 3: return F(real());
      case 4: return S(text());
      case 5: return Size(integer());
      case 6: return Dur(integer());
      case 7: return datetime();
      case 8: {
        std::vector<std::uint8_t> b(static_cast<std::size_t>(pick(5)));
        for (auto& x : b) x = static_cast<std::uint8_t>(pick(256));
        return Bin(std::move(b));
      }
      case 9: return pick(3) == 0 ? table(depth) : list(depth);
      default: return R(fields(depth));
    }
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string text() {
    static const char* const pieces[] = {
        "a", "Z", "_", "x1", "-", ".", "0", "9", " ", "\"", "'", "`", "\\", "\n", "\r", "\t", "\x01", "\x1b",
        "\x7f", "#", ":", ",", ";", "[", "]", "{", "}", "(", "$", "é", "µ", "μ", "\xF0\x9F\x98\x80",
        "\xEF\xBF\xBD", "\xE2\x80\xA8", "٣", "true", "null", "NaN", "inf", "0x", "r#'", "1e5", "10kb", "3day",
        "2024-01-15", "2024-01-15T10:30", std::string("\0", 1).c_str()};
    std::string s;
    int n = pick(6);
    for (int i = 0; i < n; ++i) {
      int k = pick(static_cast<int>(std::size(pieces)));
      if (k == static_cast<int>(std::size(pieces)) - 1) {
        s += '\0';
      } else {
        s += pieces[k];
      }
    }
    return s;
  }

 private:
  std::mt19937_64 rng_;

  std::int64_t integer() {
    switch (pick(5)) {
      case 0: return pick(3) - 1;
      case 1: return std::numeric_limits<std::int64_t>::max() - pick(2);
      case 2: return std::numeric_limits<std::int64_t>::min() + pick(2);
      case 3: return static_cast<std::int64_t>(rng_());
      default: return pick(2000000) - 1000000;
    }
  }

  double real() {
    switch (pick(6)) {
      case 0: return kNaN;
      case 1: return pick(2) ? kInf : -kInf;
      case 2: return pick(2) ? 0.0 : -0.0;
      case 3: return (pick(2000) - 1000) / 8.0;
      default: {
        std::uint64_t bits = rng_();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
    }
  }

  Value datetime() {
    int nanos = 0;
    switch (pick(4)) {
      case 0: break;
      case 1: nanos = pick(1000) * 1000000; break;
      case 2: nanos = pick(1000000) * 1000; break;
      default: nanos = pick(1000000000);
    }
    std::int32_t offset = (pick(48 * 60 - 1) - (24 * 60 - 1)) * 60;
    return D(pick(10000), 1 + pick(12), 1 + pick(28), pick(24), pick(60), pick(60), nanos, offset);
  }

  Value list(int depth) {
    std::vector<Value> l(static_cast<std::size_t>(pick(4)));
    for (auto& v : l) v = value(depth + 1);
    return L(std::move(l));
  }

  std::vector<Field> fields(int depth) {
    std::vector<Field> f(static_cast<std::size_t>(pick(4)));
    for (auto& x : f) x = Field{pick(3) == 0 ? "k" : text(), value(depth + 1)};
    return f;
  }

  // A list of records with the same keys, which is written in the table form.
  Value table(int depth) {
    std::vector<Field> first = fields(depth);
    std::vector<Value> rows{R(first)};
    for (int i = pick(3); i > 0; --i) {
      std::vector<Field> f = first;
      for (auto& x : f) x.Value = value(depth + 2);
      rows.push_back(R(std::move(f)));
    }
    return L(std::move(rows));
  }
};

TEST(RoundTrip, GeneratedValues) {
  Gen gen(20240305);
  for (int i = 0; i < 20000; ++i) {
    Value v = gen.value();
    std::string text = v.String();
    auto back = Parse(text);
    ASSERT_TRUE(back) << text << ": " << back.error().Message();
    ASSERT_EQ(*back, v) << text << " read back as " << back->String();

    std::string json;
    AppendJSON(json, v);
    auto fromJSON = Parse(json);
    ASSERT_TRUE(fromJSON) << json << ": " << fromJSON.error().Message();
    Reader r(json);
    while (r.Next()) {
    }
    EXPECT_TRUE(r.JSON()) << json;
  }
}

TEST(RoundTrip, TableWriterThroughReader) {
  Gen gen(7);
  for (int t = 0; t < 200; ++t) {
    std::vector<std::string> cols;
    for (int c = gen.pick(4) + 1; c > 0; --c) cols.push_back(gen.text());
    std::vector<std::vector<Value>> rows(static_cast<std::size_t>(gen.pick(5)));
    std::ostringstream out;
    TableWriter w(out, cols);
    for (auto& row : rows) {
      for (std::size_t c = 0; c < cols.size(); ++c) row.push_back(gen.value(1));
      ASSERT_TRUE(w.Write(row));
    }
    ASSERT_TRUE(w.Close());

    std::string text = out.str();
    Reader r(text);
    for (const auto& row : rows) {
      auto got = r.Next();
      ASSERT_TRUE(got) << out.str() << ": " << got.error().Message();
      ASSERT_EQ(got->size(), cols.size()) << text;
      for (std::size_t c = 0; c < cols.size(); ++c) {
        EXPECT_EQ((*got)[c].Key, cols[c]);
        EXPECT_EQ((*got)[c].Value, row[c]) << text;
      }
    }
    auto end = r.Next();
    ASSERT_FALSE(end);
    EXPECT_TRUE(IsEOF(end.error())) << end.error().Message();
    if (!rows.empty()) {
      EXPECT_EQ(r.Header(), cols);
    }
  }
}

// The real nu, when QEL_NU names it or it is on PATH, reads the text we write as the same value: it parses our
// text and writes it back with its own writer, which we read and compare. Each value goes inside a list, because
// nu takes a bare word standing alone at the top of its input for a command call.
std::string findNu() {
  if (const char* p = std::getenv("QEL_NU"); p != nullptr && *p != '\0') return p;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
      std::filesystem::path p = std::filesystem::path(dir) / "nu";
      if (!dir.empty() && std::filesystem::exists(p)) return p.string();
    }
  }
  return {};
}

TEST(RoundTrip, NuReadsOurText) {
  std::string nu = findNu();
  if (nu.empty()) GTEST_SKIP() << "no nu: set QEL_NU to the nu program to run this check";

  std::vector<Value> values{
      F(2), F(-0.0), F(1e100), F(1e-7), F(kNaN), F(-kInf), Size(1536), Dur(1500000000),
      Dur(-(std::int64_t{1} << 53)), I(std::numeric_limits<std::int64_t>::min()),
      D(2024, 3, 5, 14, 7, 9, 250000000, 3600), D(2024, 1, 1, 0, 0, 0, 1500, -(5 * 3600 + 30 * 60)), Bin({0x0A, 0xFF}),
      Bin({}), S("true"), S("naïve"), S("a\x1b[0m\t\"\\"), S(""), S("-a"), S("a:b"), S("#x"),
      L({R({{"a", I(1)}, {"b c", I(2)}}), R({{"a", I(3)}, {"b c", I(4)}})}), L({R({{"a", I(1)}}), R({{"b", I(2)}})}),
      R({}), L({}), R({{"1", Nothing()}, {"k", L({B(true), B(false)})}})};
  Gen gen(99);
  while (values.size() < 400) {
    Value v = gen.value(1);
    // nu keeps a record's keys unique (ours may repeat them), and reads sizes and durations through a float, so
    // that past 2^53 it keeps only the nearest float's digits.
    std::function<bool(const Value&)> nuExact = [&](const Value& x) {
      if ((x.Kind == KindFilesize || x.Kind == KindDuration) && (x.Int > (std::int64_t{1} << 53) || x.Int < -(std::int64_t{1} << 53))) {
        return false;
      }
      for (std::size_t i = 0; i < x.Fields.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (x.Fields[i].Key == x.Fields[j].Key) return false;
        }
        if (!nuExact(x.Fields[i].Value)) return false;
      }
      for (const Value& e : x.List) {
        if (!nuExact(e)) return false;
      }
      return true;
    };
    if (nuExact(v)) values.push_back(std::move(v));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // One value per run, so that a difference names its value.
    std::string text = L({values[i]}).String();
    ProcessOptions opts;
    opts.input = text;
    opts.timeout = std::chrono::seconds(30);
    auto run = RunProcess(nu, {"--no-config-file", "--stdin", "-c", "$in | from nuon | to nuon"}, opts);
    ASSERT_TRUE(run) << run.error().Message();
    ASSERT_EQ(run->exitCode, 0) << text << "\n" << run->err;
    auto back = Parse(run->out);
    ASSERT_TRUE(back) << text << " came back from nu as " << run->out << ": " << back.error().Message();
    EXPECT_EQ(*back, L({values[i]})) << text << " came back from nu as " << run->out;
  }
}

// Inputs that once crashed the parser; each must now give a value that reads back as itself, or a clean error.
TEST(RoundTrip, KeptCrashers) {
  std::filesystem::path dir = std::filesystem::path(QEL_TESTDATA) / "crashers";
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename() == "README") continue;
    ++seen;
    auto bytes = ReadFile(e.path().string());
    ASSERT_TRUE(bytes);
    auto v = Parse(*bytes);
    if (v) {
      auto back = Parse(v->String());
      ASSERT_TRUE(back) << e.path();
      EXPECT_EQ(*back, *v) << e.path();
    }
    Reader r(*bytes);
    while (r.Next()) {
    }
  }
  SUCCEED() << seen << " kept inputs";
}

}  // namespace
}  // namespace qel::nuon
