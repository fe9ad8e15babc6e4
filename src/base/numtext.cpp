#include "base/numtext.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace qel::numtext {
namespace {

std::string toChars(double v, std::chars_format f, int precision) {
  char buf[400];  // fixed notation of 1e308 with 15 decimals fits
  auto r = precision < 0 ? std::to_chars(buf, buf + sizeof buf, v, f) : std::to_chars(buf, buf + sizeof buf, v, f, precision);
  if (r.ec != std::errc{}) return {};
  return std::string(buf, r.ptr);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a validated plain decimal magnitude.
double magnitude(std::string_view m) {
  double v = 0;
  std::from_chars(m.data(), m.data() + m.size(), v, std::chars_format::fixed);
  return v;
}

bool writesAs(double v, std::string_view s) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return r.ec == std::errc{} && std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)) == s;
}

// Adds one unit in the last place of a plain decimal magnitude held in buf[0..n), carrying over the point; gives
// the new length (one more when the carry runs off the front).
std::size_t increment(char* buf, std::size_t n) {
  for (std::size_t i = n; i-- > 0;) {
    if (buf[i] == '.') continue;
    if (buf[i] != '9') {
      ++buf[i];
      return n;
    }
    buf[i] = '0';
  }
  std::memmove(buf + 1, buf, n);
  buf[0] = '1';
  return n + 1;
}

}  // namespace

std::string Shortest(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  // Plain notation of a large whole number spells out every digit of its binary value (123456789012345683968);
  // past 17 digits the scientific form is the one with the shortest digits that read back.
  std::size_t digits = s.size() - (s.starts_with('-') ? 1 : 0);
  if (digits > 17 && s.find_first_of(".e") == std::string_view::npos) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    s = std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
  }
  return std::string(s);
}

std::string Fixed(double v, int decimals) { return toChars(v, std::chars_format::fixed, decimals < 0 ? 0 : decimals); }

std::string Scientific(double v, int digits) {
  return toChars(v, std::chars_format::scientific, digits < 1 ? 0 : digits - 1);
}

std::string General(double v, int digits) { return toChars(v, std::chars_format::general, digits < 1 ? 1 : digits); }

std::string Int(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::optional<double> ParseDouble(std::string_view s) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  std::size_t body = i;
  std::size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++intDigits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++fracDigits;
  }
  if (intDigits + fracDigits == 0) return std::nullopt;
  long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    std::size_t e0 = i;
    while (i < s.size() && isDigit(s[i])) {
      if (exp < 100000) exp = exp * 10 + (s[i] - '0');
      ++i;
    }
    if (i == e0) return std::nullopt;
    if (eneg) exp = -exp;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(s.data() + body, s.data() + s.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is not a number we can hold.
    if (static_cast<long>(intDigits) + exp < 0 || (intDigits == 0 && exp <= 0)) {
      v = 0;
    } else {
      return std::nullopt;
    }
  } else if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  if (std::isinf(v)) return std::nullopt;
  return neg ? -v : v;
}

std::optional<double> ParseShortestFixed(std::string_view s) {
  bool neg = !s.empty() && s.front() == '-';
  std::string_view m = s.substr(neg ? 1 : 0);
  if (m.empty() || !isDigit(m.front())) return std::nullopt;
  if (m[0] == '0' && m.size() > 1 && m[1] != '.') return std::nullopt;
  std::size_t point = std::string_view::npos;
  int significant = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    char c = m[i];
    if (c == '.') {
      if (point != std::string_view::npos || i + 1 == m.size()) return std::nullopt;
      point = i;
    } else if (!isDigit(c)) {
      return std::nullopt;
    } else if (significant > 0 || c != '0') {
      ++significant;
    }
  }
  if (point != std::string_view::npos && m.back() == '0') return std::nullopt;
  double v = 0;
  auto r = std::from_chars(m.data(), m.data() + m.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc{} || r.ptr != m.data() + m.size() || std::isinf(v)) return std::nullopt;
  double value = neg ? -v : v;
  auto written = [&]() -> std::optional<double> {
    if (writesAs(value, s)) return value;
    return std::nullopt;
  };
  // Long texts (far fractions, whole numbers spelt out past 17 digits) are rare: they are formatted and compared.
  if (significant > 17 || m.size() > 48) return written();
  if (point == std::string_view::npos) {
    // A whole number below 2^53 reads exactly, and no text with fewer characters names it.
    if (v < 9007199254740992.0) return value;
    return written();
  }
  // Two different decimals of at most 15 significant digits never read as the same double, and a text with fewer
  // decimals has no more significant digits: nothing shorter names the value.
  if (significant <= 15) return value;
  // The decimals that read as v form one interval around it. A text with fewer decimals inside it exists only when
  // one of the two neighbours of s with one decimal less is inside; s is the one the shortest form writes when,
  // besides, its neighbours with as many decimals are outside or farther from v than s. Closer is decided by the
  // value halfway between: reading is monotone, so a midpoint that reads below v lies below it.
  char buf[64];
  std::size_t n = m.size() - 1;
  std::memcpy(buf, m.data(), n);
  if (buf[n - 1] == '.') --n;
  if (magnitude({buf, n}) == v) return std::nullopt;
  n = increment(buf, n);
  if (magnitude({buf, n}) == v) return std::nullopt;
  const char last = m.back();
  std::memcpy(buf, m.data(), m.size());
  if (last > '1') {
    buf[m.size() - 1] = char(last - 1);
    if (magnitude({buf, m.size()}) == v) {
      buf[m.size()] = '5';
      if (!(magnitude({buf, m.size() + 1}) < v)) return written();
    }
  }
  if (last < '9') {
    buf[m.size() - 1] = char(last + 1);
    if (magnitude({buf, m.size()}) == v) {
      buf[m.size() - 1] = last;
      buf[m.size()] = '5';
      if (!(magnitude({buf, m.size() + 1}) > v)) return written();
    }
  }
  return value;
}

std::optional<std::int64_t> ParseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  if (s[0] == '+') i = 1;
  if (i >= s.size()) return std::nullopt;
  if (s[i] == '-' && i == 1) return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  if (s.size() > i && s[i] == '-' && s.size() == i + 1) return std::nullopt;
  return v;
}

std::string DurationText(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d == nanoseconds::zero()) return "0s";
  std::string sign = d < nanoseconds::zero() ? "-" : "";
  if (d < nanoseconds::zero()) d = -d;
  if (d < seconds(1)) {
    if (d < microseconds(1)) return sign + Int(d.count()) + "ns";
    if (d < milliseconds(1)) return sign + General(d.count() / 1e3, 15) + "µs";
    return sign + General(d.count() / 1e6, 15) + "ms";
  }
  auto h = duration_cast<hours>(d);
  auto m = duration_cast<minutes>(d - h);
  double s = static_cast<double>((d - h - m).count()) / 1e9;
  std::string out = sign;
  if (h.count() > 0) out += Int(h.count()) + "h";
  if (h.count() > 0 || m.count() > 0) out += Int(m.count()) + "m";
  return out + General(s, 15) + "s";
}

}  // namespace qel::numtext
