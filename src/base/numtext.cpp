// Numbers as text and back without the C locale: shortest round trip, fixed decimals, significant digits, strict
// parsing.

#include "base/numtext.h"

#include <array>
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

bool writesAs(double v, std::string_view s) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return r.ec == std::errc{} && std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)) == s;
}

constexpr int kMaxPow5 = 27;  // 5^27 < 2^63

constexpr auto kPow5 = [] {
  std::array<std::uint64_t, kMaxPow5 + 1> p{};
  p[0] = 1;
  for (int i = 1; i <= kMaxPow5; ++i) p[std::size_t(i)] = p[std::size_t(i - 1)] * 5;
  return p;
}();

using u128 = unsigned __int128;

// mant 2^e 10^j exactly, as p 2^s with p = mant 5^j (118 bits at most for mant below 2^55 and j up to kMaxPow5):
// one product serves every comparison against decimals of one place.
struct scaled {
  u128 p;
  int s;
};

scaled scale(std::uint64_t mant, int e, int j) { return {u128(mant) * kPow5[std::size_t(j)], e + j}; }

// The sign of x - a, exactly.
int compareTo(const scaled& x, std::uint64_t a) {
  const u128 p = x.p;
  const int s = x.s;
  if (s >= 0) {
    if (s >= 128 || (s > 0 && (p >> (128 - s)) != 0)) return 1;  // far above any a
    const u128 l = p << s;
    return l > a ? 1 : l < a ? -1 : 0;
  }
  if (-s >= 128) return p == 0 ? (a == 0 ? 0 : -1) : (a == 0 ? 1 : -1);
  const u128 q = p >> -s;
  if (q != a) return q > a ? 1 : -1;
  return (p & ((u128(1) << -s) - 1)) != 0 ? 1 : 0;
}

constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t kExact = std::uint64_t(1) << 53;
constexpr std::uint64_t kHidden = std::uint64_t(1) << 52;

// A positive normal double's significand (hidden bit included) and exponent: v = mant 2^e.
struct parts {
  std::uint64_t mant;
  int e;
  int biased;
};
parts partsOf(double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof v);
  const int biased = int(bits >> 52 & 0x7FF);
  return {(bits & (kHidden - 1)) | kHidden, biased - 1075, biased};
}

// The double nearest digits / 10^decimals (ties to even), for a quotient that is a normal double; none otherwise.
// An integer past 2^53 rounds once on its way to a double and again in the division, so the quotient may miss by a
// unit in the last place: it is moved to the double whose rounding interval holds the decimal, decided exactly in
// integers as ParseShortestFixed decides its neighbours.
std::optional<double> nearest(std::uint64_t digits, int decimals) {
  double v = double(digits) / kTens[decimals];
  for (int tries = 0; tries < 3; ++tries) {
    const parts p = partsOf(v);
    if (p.biased == 0 || p.biased == 0x7FF) return std::nullopt;
    const bool even = (p.mant & 1) == 0;
    const int above = compareTo(scale(2 * p.mant + 1, p.e - 1, decimals), digits);
    if (above < 0 || (above == 0 && !even)) {
      v = std::nextafter(v, 2 * v);
      continue;
    }
    const bool power = p.mant == kHidden && p.biased > 1;
    const scaled lo = power ? scale(4 * p.mant - 1, p.e - 2, decimals) : scale(2 * p.mant - 1, p.e - 1, decimals);
    const int below = compareTo(lo, digits);
    if (below > 0 || (below == 0 && !even)) {
      v = std::nextafter(v, 0.0);
      continue;
    }
    return v;
  }
  return std::nullopt;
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
  // One pass: the digits as one integer (exact up to 19 of them) and the place of the point.
  std::size_t point = std::string_view::npos;
  std::uint64_t digits = 0, shorter = 0;  // shorter: the digits without the last
  std::size_t count = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    unsigned d = unsigned(m[i] - '0');
    if (d < 10) {
      shorter = digits;
      digits = digits * 10 + d;
      ++count;
    } else if (m[i] == '.' && point == std::string_view::npos && i + 1 < m.size()) {
      point = i;
    } else {
      return std::nullopt;
    }
  }
  if (point != std::string_view::npos && m.back() == '0') return std::nullopt;
  const int decimals = point == std::string_view::npos ? 0 : int(m.size() - point - 1);
  double v = 0;
  std::optional<double> near;
  if (count <= 19 && digits < kExact && std::size_t(decimals) < std::size(kTens)) {
    // Both the integer and the power of ten are exact in a double: one division rounds correctly, the same
    // double the full parse gives.
    v = double(digits) / kTens[decimals];
  } else if (count <= 19 && std::size_t(decimals) < std::size(kTens) && (near = nearest(digits, decimals))) {
    v = *near;
  } else {
    auto r = std::from_chars(m.data(), m.data() + m.size(), v, std::chars_format::fixed);
    if (r.ec != std::errc{} || r.ptr != m.data() + m.size() || std::isinf(v)) return std::nullopt;
  }
  double value = neg ? -v : v;
  auto written = [&]() -> std::optional<double> {
    if (writesAs(value, s)) return value;
    return std::nullopt;
  };
  // Long texts (far fractions, whole numbers spelt out past 17 digits) are rare: they are formatted and compared.
  // Leading zeros do not count in the integer, so it has as many digits as the text has significant ones.
  constexpr std::uint64_t e15 = 1000000000000000, e17 = 100 * e15;
  if (count > 19 || digits >= e17 || m.size() > 48) return written();
  if (point == std::string_view::npos) {
    // A whole number below 2^53 reads exactly, and no text with fewer characters names it.
    if (v < 9007199254740992.0) return value;
    return written();
  }
  // Two different decimals of at most 15 significant digits never read as the same double, and a text with fewer
  // decimals has no more significant digits: nothing shorter names the value.
  if (digits < e15) return value;
  // The decimals that read as v form one interval around it. A text with fewer decimals inside it exists only when
  // one of the two neighbours of s with one decimal less is inside. Among the texts with as many decimals as s, the
  // shortest form writes the one nearest v, which is s when v lies within half a unit of s's last place: that is
  // decided exactly, in integers. Only a v on the half itself is left to the formatter.
  if (decimals + 1 > kMaxPow5) return written();
  const parts vp = partsOf(v);
  const int biased = vp.biased;
  if (biased == 0) return written();  // subnormal
  const std::uint64_t mant = vp.mant;
  const int e = vp.e;
  const scaled at = scale(mant, e, decimals + 1);
  const int below = compareTo(at, digits * 10 - 5);
  const int above = compareTo(at, digits * 10 + 5);
  if (below == 0 || above == 0) return written();
  if (below < 0 || above > 0) return std::nullopt;
  // The ends of the interval, halfway to the doubles on either side (a quarter below at a power of two), belong
  // to it when v's last bit is even, as reading rounds a tie to even.
  const bool even = (mant & 1) == 0;
  const bool power = mant == (std::uint64_t(1) << 52) && biased > 1;
  const scaled lo = power ? scale(4 * mant - 1, e - 2, decimals - 1) : scale(2 * mant - 1, e - 1, decimals - 1);
  const scaled hi = scale(2 * mant + 1, e - 1, decimals - 1);
  auto inside = [&](std::uint64_t a) {
    int l = compareTo(lo, a), h = compareTo(hi, a);
    return (l < 0 || (l == 0 && even)) && (h > 0 || (h == 0 && even));
  };
  if (inside(shorter) || inside(shorter + 1)) return std::nullopt;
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
