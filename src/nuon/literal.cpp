// The typing of bare words: what a word that stands unquoted where a value belongs means.

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "nuon/nuon_internal.h"

namespace qel::nuon::detail {
namespace {

// The factor is the number of nanoseconds (durations) or bytes (sizes) in one unit.
struct unit {
  std::string_view name;
  std::int64_t factor;
};

// Looked up letter for letter: there is no s, m, h or d, and the Greek mu is not the micro sign.
constexpr std::array<unit, 9> kDurations{{
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},
    {"ms", 1'000'000},
    {"sec", 1'000'000'000},
    {"min", 60'000'000'000},
    {"hr", 3'600'000'000'000},
    {"day", 86'400'000'000'000},
    {"wk", 604'800'000'000'000},
}};

// Looked up in lower case.
constexpr std::array<unit, 13> kSizes{{
    {"b", 1},
    {"kb", 1'000},
    {"mb", 1'000'000},
    {"gb", 1'000'000'000},
    {"tb", 1'000'000'000'000},
    {"pb", 1'000'000'000'000'000},
    {"eb", 1'000'000'000'000'000'000},
    {"kib", std::int64_t{1} << 10},
    {"mib", std::int64_t{1} << 20},
    {"gib", std::int64_t{1} << 30},
    {"tib", std::int64_t{1} << 40},
    {"pib", std::int64_t{1} << 50},
    {"eib", std::int64_t{1} << 60},
}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// std::from_chars stops at an underscore, so number text passes through here before parseInt or
// parseFloat sees it.
std::string withoutUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

// A signed 64-bit integer in base 2, 8, 10 or 16 with an optional sign of its own.
std::optional<std::int64_t> parseInt(std::string_view s, int base) {
  // std::from_chars takes a minus but no plus, so the plus is removed by hand. Without the second
  // check "+-5" would then read as -5.
  bool plus = !s.empty() && s[0] == '+';
  if (plus) s.remove_prefix(1);
  if (s.empty() || (plus && s[0] == '-')) return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // The whole text must be used up, and overflow fails too. parseNumber relies on both to move on
  // to parseFloat for "1.5" or 9223372036854775808.
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// An optional sign, digits with an optional point, an optional exponent. Too large gives an infinity, too small zero
// or the nearest subnormal.
std::optional<double> parseFloat(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // The one allowed sign is gone by now; std::from_chars would still accept a second minus.
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // This check also holds for a number out of range, because r.ptr then still points past the
  // matched text.
  if (r.ptr != s.data() + s.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Which way it left the range: the decimal exponent of the first significant digit, plus the exponent.
    std::size_t i = 0;
    // `lead` becomes the power of ten of the first significant digit: 123.4 has whole = 3 and lead
    // = 2, while 0.001 has zeros = 2 and lead = -3.
    long lead = 0, zeros = 0, whole = 0;
    bool seen = false, point = false;
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
      if (s[i] == '.') {
        point = true;
      } else if (!seen && s[i] != '0') {
        seen = true;
        if (point) lead = -(zeros + 1);
        whole = point ? 0 : 1;
      } else if (!seen) {
        zeros += point ? 1 : 0;
      } else if (!point) {
        ++whole;
      }
    }
    if (whole > 0) lead = whole - 1;
    long exp = 0;
    bool eneg = false;
    if (i < s.size()) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
      for (; i < s.size(); ++i) {
        // Exponent digits stop counting once exp reaches a million, which keeps a very long
        // exponent from overflowing and still decides the direction.
        if (exp < 1'000'000) exp = exp * 10 + (s[i] - '0');
      }
    }
    // Only numbers far outside the double range get here, so the sign of the combined exponent is
    // enough: 123.4e400 gives 402 and an infinity, 0.001e-400 gives -403 and zero.
    bool over = seen && lead + (eneg ? -exp : exp) >= 0;
    v = over ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc{}) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

// A filter on characters, not a full grammar: "1.2.3" passes here and fails later in parseFloat.
// It keeps out words such as "inf" and "nan", which std::from_chars would read as numbers.
// Underscores may not be first or last.
bool numeric(std::string_view w) {
  bool digit = false;
  for (std::size_t i = 0; i < w.size(); ++i) {
    char c = w[i];
    if (isDigit(c)) {
      digit = true;
    } else if (c == '.') {
    } else if (c == '_') {
      if (i == 0 || i + 1 == w.size()) return false;
    } else if (c == 'e' || c == 'E') {
      if (!digit) return false;
    } else if (c == '+' || c == '-') {
      if (i != 0 && w[i - 1] != 'e' && w[i - 1] != 'E') return false;
    } else {
      return false;
    }
  }
  return digit;
}

// Expects a word that parseNumber has accepted and tells whether JSON would spell it the same way.
// Forms such as +1, .5, 1_000, 1. and 1.e5 are refused.
bool jsonNumber(std::string_view w) {
  if (w.starts_with('-')) w.remove_prefix(1);
  if (w.empty() || !isDigit(w[0]) || w.find('_') != std::string_view::npos) return false;
  // A leading zero must stand alone before the point or exponent: 0, 0.5 and 0e1 pass, 007 and
  // 0x1F do not.
  if (w[0] == '0' && w.size() > 1 && w[1] != '.' && w[1] != 'e' && w[1] != 'E') return false;
  return !w.ends_with('.') && w.find(".e") == std::string_view::npos && w.find(".E") == std::string_view::npos;
}

std::optional<Value> parseNumber(std::string_view w) {
  // The prefix needs at least one character after it, so "0b" is not a binary number here; it goes
  // on to parseUnit and means zero bytes.
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'o' || w[1] == 'b')) {
    int base = w[1] == 'x' ? 16 : w[1] == 'o' ? 8 : 2;
    if (auto n = parseInt(withoutUnderscores(w.substr(2)), base)) return IntValue(*n);
    return std::nullopt;
  }
  if (!numeric(w)) return std::nullopt;
  std::string s = withoutUnderscores(w);
  // Integers come first to stay exact. What parseInt refuses becomes a float: 1e3, 2.5, or whole
  // numbers past 64 bits.
  if (auto n = parseInt(s, 10)) return IntValue(*n);
  if (auto f = parseFloat(s)) return Value{.Kind = KindFloat, .Float = *f};
  return std::nullopt;
}

// The unit name is cut off from the right: "1.5kb" splits into "1.5" and "kb". Bytes from 0x80 up
// count as part of the name, so that the two-byte micro sign is not split.
std::optional<Value> parseUnit(std::string_view w) {
  std::size_t cut = w.size();
  while (cut > 0) {
    auto c = static_cast<unsigned char>(w[cut - 1]);
    if (!((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && c < 0x80) break;
    --cut;
  }
  std::string_view num = w.substr(0, cut), name = w.substr(cut);
  // An exponent is not allowed before a unit, so "1e3kb" has no meaning as a size.
  if (num.empty() || name.empty() || !numeric(num) || num.find_first_of("eE") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string digits = withoutUnderscores(num);
  std::optional<double> f = parseFloat(digits);
  if (!f) return std::nullopt;

  const unit* u = nullptr;
  Kind kind = KindDuration;
  for (const unit& d : kDurations) {
    if (d.name == name) u = &d;
  }
  // Sizes are tried only when no duration matches, and in any letter case: "KB" equals "kb", but
  // "MS" is neither a duration nor a size.
  if (u == nullptr) {
    kind = KindFilesize;
    std::string lower(name);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const unit& s : kSizes) {
      if (s.name == lower) u = &s;
    }
  }
  if (u == nullptr) return std::nullopt;

  // A whole number is multiplied exactly: past 2^53 a product of floats would lose the last digits, and the
  // writer's 9223372036854775807ns must read back as itself.
  if (auto n = parseInt(digits, 10)) {
    std::int64_t product = 0;
    // A product that does not fit refuses the word instead of wrapping: 10eb is past the 64-bit
    // range.
    if (__builtin_mul_overflow(*n, u->factor, &product)) return std::nullopt;
    return Value{.Kind = kind, .Int = product};
  }
  // Reached by fractions and by whole numbers too long for parseInt. The result is cut toward
  // zero: 1.5kb is 1500 and 0.5b is 0.
  double product = *f * static_cast<double>(u->factor);
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // Converting a double outside the 64-bit range is undefined, so the range is checked first. The
  // upper bound is excluded and the lower one allowed, since -2^63 fits and 2^63 does not. An
  // infinite product fails here too.
  if (std::isnan(product) || product >= kLimit || product < -kLimit) return std::nullopt;
  return Value{.Kind = kind, .Int = static_cast<std::int64_t>(product)};
}

// Reads n digits at s[i...]; false when they are not all digits.
bool digits(std::string_view s, std::size_t& i, std::size_t n, int& out) {
  // The position moves only when all n digits are there; `out` may be overwritten even on failure.
  if (i + n > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!isDigit(s[i + k])) return false;
    out = out * 10 + (s[i + k] - '0');
  }
  i += n;
  return true;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs at least 10 characters, which typedWord checks: the first dash is read without a bounds
// test. The text may end after the day, the minute, the second or its fraction, and then counts as
// offset 0.
std::optional<Time> parseDate(std::string_view w) {
  std::size_t i = 0;
  int year = 0, month = 0, day = 0;
  if (!digits(w, i, 4, year) || w[i++] != '-' || !digits(w, i, 2, month) || i >= w.size() || w[i++] != '-' ||
      !digits(w, i, 2, day)) {
    return std::nullopt;
  }
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  // February has 29 days in 2000 and 2024 but 28 in 1900.
  int dim = kMonthDays[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
  if (day > dim) return std::nullopt;
  Civil c{.Year = year, .Month = month, .Day = day};
  if (i == w.size()) return TimeOf(c, 0);

  if (w[i++] != 'T') return std::nullopt;
  int hour = 0;
  // The hour may have one digit or two, so T9:05 and T09:05 are the same; minutes and seconds need
  // two.
  if (!digits(w, i, 1, hour)) return std::nullopt;
  if (i < w.size() && isDigit(w[i])) hour = hour * 10 + (w[i++] - '0');
  if (hour > 23 || i >= w.size() || w[i++] != ':' || !digits(w, i, 2, c.Minute) || c.Minute > 59) {
    return std::nullopt;
  }
  c.Hour = hour;
  if (i == w.size()) return TimeOf(c, 0);

  // A zone can only follow the seconds: 2024-01-01T10:30Z is refused because a colon is expected
  // here.
  if (w[i++] != ':' || !digits(w, i, 2, c.Second) || c.Second > 59) return std::nullopt;
  if (i < w.size() && w[i] == '.') {
    ++i;
    std::size_t start = i;
    int nanos = 0;
    for (; i < w.size() && isDigit(w[i]); ++i) {
      // Digits past the ninth are dropped without rounding, which also keeps `nanos` within an
      // int.
      if (i - start < 9) nanos = nanos * 10 + (w[i] - '0');
    }
    if (i == start) return std::nullopt;
    // Shorter fractions are scaled up to nanoseconds: .5 is read as 5 and becomes 500000000.
    for (std::size_t n = i - start; n < 9; ++n) nanos *= 10;
    c.Nanos = nanos;
  }
  if (i == w.size()) return TimeOf(c, 0);

  if (w[i] == 'Z') return i + 1 == w.size() ? std::optional(TimeOf(c, 0)) : std::nullopt;
  if (w[i] != '+' && w[i] != '-') return std::nullopt;
  int sign = w[i++] == '-' ? -1 : 1;
  int oh = 0, om = 0;
  if (!digits(w, i, 2, oh) || oh > 23 || i >= w.size() || w[i++] != ':' || !digits(w, i, 2, om) || om > 59 ||
      i != w.size()) {
    return std::nullopt;
  }
  // The offset is in seconds and the sign covers the minutes too: -05:30 gives -19800.
  return TimeOf(c, sign * (oh * 3600 + om * 60));
}

}  // namespace

// The second member of the result is true only for words that are JSON tokens as they stand: null,
// true, false and the numbers jsonNumber accepts.
std::optional<literal> typedWord(std::string_view w) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (w == "null") return literal{Value{}, true};
  if (w == "true" || w == "false") return literal{Value{.Kind = KindBool, .Bool = w == "true"}, true};
  if (w == "NaN" || w == "-NaN") {
    return literal{Value{.Kind = KindFloat, .Float = std::numeric_limits<double>::quiet_NaN()}, false};
  }
  if (w == "inf" || w == "+inf" || w == "infinity" || w == "+infinity") {
    return literal{Value{.Kind = KindFloat, .Float = kInf}, false};
  }
  if (w == "-inf" || w == "-infinity") return literal{Value{.Kind = KindFloat, .Float = -kInf}, false};
  if (auto n = parseNumber(w)) return literal{std::move(*n), jsonNumber(w)};
  if (auto u = parseUnit(w)) return literal{std::move(*u), false};
  // The length test covers both w[4] and the reads in parseDate; the shortest date, 2024-01-31,
  // has exactly ten characters.
  if (w.size() >= 10 && w[4] == '-' && isDigit(w[0])) {
    if (auto t = parseDate(w)) return literal{Value{.Kind = KindDatetime, .Time = *t}, false};
  }
  return std::nullopt;
}

// Always gives a value: a word without a type, such as 2023-02-30 or 10eb, stays a string.
literal classify(std::string_view word) {
  if (auto l = typedWord(word)) return std::move(*l);
  return literal{StringValue(std::string(word)), false};
}

// Any base other than 'x' and 'b' is read as octal. No digits give an empty result, and one bad
// digit refuses the whole text.
std::optional<std::vector<std::uint8_t>> decodeBinary(std::string_view digits, char base) {
  std::size_t group = base == 'x' ? 2 : base == 'b' ? 8 : 3;
  unsigned radix = base == 'x' ? 16 : base == 'b' ? 2 : 8;
  std::vector<std::uint8_t> out;
  out.reserve(digits.size() / group + 1);
  // A short first group counts as if it had zeros in front: hex "abc" has pad = 1 and gives the
  // bytes 0a bc.
  std::size_t pad = (group - digits.size() % group) % group;
  unsigned acc = 0;
  std::size_t inGroup = pad;
  for (char ch : digits) {
    unsigned d = 0;
    if (ch >= '0' && ch <= '9') {
      d = static_cast<unsigned>(ch - '0');
    } else if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f') {
      d = static_cast<unsigned>((ch | 0x20) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (d >= radix) return std::nullopt;
    acc = acc * radix + d;
    if (++inGroup == group) {
      // Only octal can exceed a byte, as three digits reach 777, which is 511.
      if (acc > 255) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
      inGroup = 0;
    }
  }
  return out;
}

}  // namespace qel::nuon::detail
