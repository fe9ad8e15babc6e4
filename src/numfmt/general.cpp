// The General format, decimal rounding from the 15-digit form, and literal clipping.

#include "numfmt/general.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qel::numfmt {
namespace {

// Decimal digits and the exponent of the leading one: the value is d[0].d[1]d[2]... × 10^exp.
struct Sci {
  std::string digits;
  int exp = 0;
};

// Splits std::to_chars scientific output ("1.2345e+06") into digits and exponent.
Sci splitSci(std::string_view s) {
  Sci r;
  std::size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c >= '0' && c <= '9') r.digits += c;
  }
  std::string_view ex = s.substr(e + 1);
  if (!ex.empty() && ex.front() == '+') ex.remove_prefix(1);
  std::from_chars(ex.data(), ex.data() + ex.size(), r.exp);
  return r;
}

// |x| (finite, non-zero) with `precision` digits after the leading one, or the shortest digits when negative.
Sci sciOf(double x, int precision) {
  char small[64];
  std::string big;
  char* first = small;
  char* last = small + sizeof small;
  if (precision > 24) {
    big.resize(static_cast<std::size_t>(precision) + 40);
    first = big.data();
    last = first + big.size();
  }
  auto res = precision < 0 ? std::to_chars(first, last, std::fabs(x), std::chars_format::scientific)
                           : std::to_chars(first, last, std::fabs(x), std::chars_format::scientific, precision);
  return splitSci(std::string_view(first, static_cast<std::size_t>(res.ptr - first)));
}

// The 15-digit form of a magnitude a in [1e-5, 1e15), the range most cells hold, computed exactly: a is m × 2^q,
// and a × 10^(14-E) = m × 5^(14-E) × 2^(q+14-E) stays below 2^100, so one 128-bit product and a shift give the
// digits with the exact remainder for the rounding (ties to even, as the general conversion rounds).
bool exact15(double a, Sci& out) {
  static constexpr double kPow10[] = {1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,  1e4, 1e5,
                                      1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  static constexpr std::uint64_t kPow5[] = {1ULL,
                                            5ULL,
                                            25ULL,
                                            125ULL,
                                            625ULL,
                                            3125ULL,
                                            15625ULL,
                                            78125ULL,
                                            390625ULL,
                                            1953125ULL,
                                            9765625ULL,
                                            48828125ULL,
                                            244140625ULL,
                                            1220703125ULL,
                                            6103515625ULL,
                                            30517578125ULL,
                                            152587890625ULL,
                                            762939453125ULL,
                                            3814697265625ULL,
                                            19073486328125ULL,
                                            95367431640625ULL,
                                            476837158203125ULL};
  constexpr std::uint64_t kLow = 100000000000000ULL;  // 10^14
  constexpr std::uint64_t kHigh = 10 * kLow;
  if (!(a >= 1e-5 && a < 1e15)) return false;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &a, sizeof bits);
  const int biased = static_cast<int>(bits >> 52);  // a is positive and normal here
  const std::uint64_t m = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
  const int q = biased - 1075;  // a = m × 2^q
  // floor(log10(2^(q+52))) by a fixed-point log10(2), then one step up when a passes the next power of ten; the
  // range checks below mend what is still off.
  int e = ((q + 52) * 78913) >> 18;
  if (e + 6 <= 20 && a >= kPow10[e + 6]) ++e;
  for (int tries = 0; tries < 3; ++tries) {
    const int k = 14 - e;
    if (k < 0 || k > 21) return false;
    const unsigned __int128 v = static_cast<unsigned __int128>(m) * kPow5[k];
    const int shift = -(q + k);
    std::uint64_t n = 0;
    bool up = false;
    if (shift <= 0) {
      n = static_cast<std::uint64_t>(v << -shift);
    } else {
      n = static_cast<std::uint64_t>(v >> shift);
      const unsigned __int128 rem = v & ((static_cast<unsigned __int128>(1) << shift) - 1);
      const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
      up = rem > half || (rem == half && (n & 1));
    }
    if (n < kLow) {
      --e;
      continue;
    }
    if (n >= kHigh) {
      ++e;
      continue;
    }
    if (up) ++n;
    if (n == kHigh) {
      n = kLow;
      ++e;
    }
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.digits.assign(buf, res.ptr);
    out.exp = e;
    return true;
  }
  return false;
}

// The 15-digit decimal form of |x|: the exact binary value correctly rounded to 15 significant digits.
//
// For a normal double the shortest round-trip digits S lie within half an ulp of x, and half an ulp is less than
// 0.12 units of the 15th digit. So S with at most 15 digits is the 15-digit form itself, and S with a tail clear of
// the half-way point rounds to it; only tails near one half need the slower exact conversion. Subnormals, whose ulp
// is large, always take it.
Sci digits15(double x) {
  if (Sci s; exact15(std::fabs(x), s)) return s;
  if (std::fabs(x) >= std::numeric_limits<double>::min()) {
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t e = text.find('e');
    char d[17];
    std::size_t n = 0;
    for (char c : text.substr(0, e)) {
      if (c >= '0' && c <= '9' && n < sizeof d) d[n++] = c;
    }
    const int tail = n <= 15 ? 0 : (d[15] - '0') * 10 + (n > 16 ? d[16] - '0' : 0);
    if (tail < 35 || tail > 65) {
      for (; n < 15; ++n) d[n] = '0';
      Sci s;
      std::string_view ex = text.substr(e + 1);
      if (!ex.empty() && ex.front() == '+') ex.remove_prefix(1);
      std::from_chars(ex.data(), ex.data() + ex.size(), s.exp);
      if (tail > 65) {
        int i = 14;
        for (; i >= 0 && d[i] == '9'; --i) d[i] = '0';
        if (i < 0) {
          d[0] = '1';
          ++s.exp;
        } else {
          ++d[i];
        }
      }
      s.digits.assign(d, 15);
      return s;
    }
  }
  return sciOf(x, 14);
}

// Reads a decimal text as the nearest double; false when it overflows.
bool readDouble(std::string_view s, double& out) {
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return res.ec == std::errc();
}

// Plain notation (no exponent) of ±digits × 10^exp, trailing fraction zeros dropped.
std::string layPlain(bool negative, const Sci& s) {
  std::string_view d = s.digits;
  while (d.size() > 1 && d.back() == '0') d.remove_suffix(1);
  std::string out;
  if (s.exp < 0) {
    const auto zeros = static_cast<std::size_t>(-s.exp - 1);
    out.reserve(negative + 2 + zeros + d.size());
    if (negative) out += '-';
    out += "0.";
    out.append(zeros, '0');
    out += d;
    return out;
  }
  const std::size_t intLen = static_cast<std::size_t>(s.exp) + 1;
  out.reserve(negative + std::max(intLen, d.size() + 1));
  if (negative) out += '-';
  if (d.size() <= intLen) {
    out += d;
    out.append(intLen - d.size(), '0');
  } else {
    out += d.substr(0, intLen);
    out += '.';
    out += d.substr(intLen);
  }
  return out;
}

// Exponent notation: mantissa digits with a point after the first (when more than one), "E", sign, two or more
// exponent digits.
std::string layExp(bool negative, const Sci& s) {
  std::string out = negative ? "-" : "";
  out += s.digits.substr(0, 1);
  if (s.digits.size() > 1) {
    out += '.';
    out += s.digits.substr(1);
  }
  out += s.exp < 0 ? "E-" : "E+";
  int e = std::abs(s.exp);
  if (e < 10) out += '0';
  out += std::to_string(e);
  return out;
}

// The shortest plain decimal that reads back as x (finite, non-zero).
std::string plainShortest(double x) { return layPlain(std::signbit(x), sciOf(x, -1)); }

// x correctly rounded to n decimals in plain form (exact binary ties to even).
std::string plainFixed(double x, int n) {
  // Large enough for any double: 309 integer digits, the point, the sign and up to `n` decimals.
  std::string buf(static_cast<std::size_t>(n) + 330, '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, n);
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  return buf;
}

std::string withDecimalMark(std::string s, char mark) {
  if (std::size_t i = s.find('.'); i != std::string::npos) s[i] = mark;
  return s;
}

// The fixed-point try of GeneralFit: fewer decimals of x until the text fits. Empty when no fixed form serves.
std::string fewerDecimals(int width, double x, const std::string& text) {
  std::size_t pos = text.find('.');
  if (pos == std::string::npos || pos > static_cast<std::size_t>(width)) return {};
  int n = pos == static_cast<std::size_t>(width) ? 0 : width - static_cast<int>(pos) - 1;
  for (; n >= 0; --n) {
    std::string t = plainFixed(x, n);
    if (t.size() > static_cast<std::size_t>(width)) continue;
    double back = 0;
    readDouble(t, back);
    if (back == 0 && x != 0) return {};
    if (t.find('.') != std::string::npos) {
      while (t.back() == '0') t.pop_back();
      if (t.back() == '.') t.pop_back();
    }
    return t;
  }
  return {};
}

// The digits of `Fixed` cut from the decimal digits s of |x| (finite, non-zero).
FixedDigits fixedFrom(Sci s, int decimals, Rounding mode) {
  const std::size_t fracLen = decimals > 0 ? static_cast<std::size_t>(decimals) : 0;
  std::string d = std::move(s.digits);
  long p = static_cast<long>(s.exp) + 1;  // integer digits
  if (p < 0) {
    d.insert(0, static_cast<std::size_t>(-p), '0');
    p = 0;
  }
  const long c = p + decimals;  // digits kept
  if (c < 0) {
    // The rounding place lies above the first digit.
    std::string in;
    if (mode == Rounding::AwayFromZero) in = "1" + std::string(static_cast<std::size_t>(-decimals), '0');
    return {in, std::string(fracLen, '0')};
  }
  if (static_cast<std::size_t>(c) < d.size()) {
    bool up = false;
    if (mode == Rounding::HalfAwayFromZero) {
      up = d[c] >= '5';
    } else if (mode == Rounding::AwayFromZero) {
      up = d.find_first_not_of('0', c) != std::string::npos;
    }
    d.resize(static_cast<std::size_t>(c));
    if (up) {
      long i = c - 1;
      for (; i >= 0 && d[i] == '9'; --i) d[i] = '0';
      if (i < 0) {
        d.insert(d.begin(), '1');
        ++p;
      } else {
        ++d[i];
      }
    }
  }
  d.resize(static_cast<std::size_t>(p) + fracLen, '0');
  std::string in = d.substr(0, static_cast<std::size_t>(p));
  in.erase(0, std::min(in.find_first_not_of('0'), in.size()));
  return {in, d.substr(static_cast<std::size_t>(p))};
}

// The exact decimal digits of |x| (finite, non-zero): a double is m × 2^q, whose expansion ends at most -q places
// after the point.
Sci exactDigits(double x) {
  int e2 = 0;
  std::frexp(x, &e2);
  const int fracBits = std::max(0, 53 - e2);
  const int lead = static_cast<int>(std::floor(std::log10(std::fabs(x)))) + 1;
  return sciOf(x, std::max(lead + fracBits, 17));
}

// The sign of v - d for a whole double v and the digits d of a whole number (no leading zeros; empty for zero).
int compareWhole(double v, std::string_view d) {
  char buf[330];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
  std::string_view t(buf, static_cast<std::size_t>(res.ptr - buf));
  if (t == "0") t = {};
  if (t.size() != d.size()) return t.size() < d.size() ? -1 : 1;
  int c = t.compare(d);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

FixedDigits Fixed(int decimals, Rounding mode, double x) {
  if (x == 0 || !std::isfinite(x)) {
    return {"", std::string(decimals > 0 ? static_cast<std::size_t>(decimals) : 0, '0')};
  }
  return fixedFrom(digits15(x), decimals, mode);
}

double Round(int decimals, Rounding mode, double x) {
  if (x == 0 || !std::isfinite(x)) return 0;
  // The 15-digit form decides wherever the place asked is one of its digits, even where it lies on the other
  // side of the number: 434.99999999999994 shows as 435 and rounds down to 435, and a product that shows as
  // ...732.52 at its last digit rounds to ...732.52, whatever digits the binary value has past it. Below its last
  // digit it would round at a place not asked for: the whole numbers of 16 and 17 digits a double holds exactly
  // would lose their last digits (ROUND(9007199254740991, 0) would give ...990). The same holds at the last digit
  // of a number of 16 digits or more, which is tens or coarser: the form has already rounded away a whole unit the
  // double holds, and ROUNDUP at tens would fall below its argument. There the number's own digits are rounded,
  // and a place past them leaves the number as it is: its shortest digits, but for a whole place rounded up or
  // down, its exact ones, since the shortest may lie on the other side of the number (2^60 is ...846976, its
  // shortest digits ...847000, which are no rounding down of it at thousands).
  Sci s = digits15(x);
  const bool within = decimals < 14 - s.exp || (decimals == 14 - s.exp && s.exp < 15);
  const bool exact = !within && decimals <= 0 && mode != Rounding::HalfAwayFromZero;
  FixedDigits f = fixedFrom(within ? std::move(s) : (exact ? exactDigits(x) : sciOf(x, -1)), decimals, mode);
  std::string text = f.Int.empty() ? "0" : f.Int;
  if (!f.Frac.empty()) text += "." + f.Frac;
  double v = 0;
  if (!readDouble(text, v)) {
    // Past the largest double. At a place finer than the 15-digit form the carry comes from digits no cell shows
    // (1.7976931348623157E+308 at 10^294): the number is its own rounding. Otherwise the rounding carried past the
    // largest double (callers treat that as not finite).
    if (!within) return x;
    v = HUGE_VAL;
  }
  if (exact && v >= 0x1p53) {
    // The nearest double to a whole number past 2^53 may lie on the other side of it, and so of the number: the
    // neighbour on the side of the rounding is taken instead.
    const int c = compareWhole(v, f.Int);
    const bool up = mode == Rounding::AwayFromZero;
    if (up ? c < 0 : c > 0) v = std::nextafter(v, up ? HUGE_VAL : 0.0);
  }
  if (v == 0) return 0;
  return std::signbit(x) ? -v : v;
}

std::optional<double> ShownMultiple(double x, double factor, bool up) {
  if (x == 0 || factor == 0 || !std::isfinite(x) || !std::isfinite(factor)) return std::nullopt;
  const Sci xs = digits15(x), fs = digits15(factor);
  if (xs.exp >= 15) return std::nullopt;
  // Each form as a whole number of at most 15 digits times a power of ten, trailing zeros dropped.
  auto whole = [](std::string_view d, int exp, std::int64_t& m, int& pow10) {
    while (d.size() > 1 && d.back() == '0') d.remove_suffix(1);
    std::from_chars(d.data(), d.data() + d.size(), m);
    pow10 = exp - static_cast<int>(d.size()) + 1;
  };
  std::int64_t xm = 0, fm = 0;
  int xp = 0, fp = 0;
  whole(xs.digits, xs.exp, xm, xp);
  whole(fs.digits, fs.exp, fm, fp);
  if (fp < xs.exp - 14) return std::nullopt;
  using i128 = __int128;
  auto tenTo = [](int n) {
    i128 t = 1;
    for (int i = 0; i < n; ++i) t *= 10;
    return t;
  };
  const bool negX = std::signbit(x), negF = std::signbit(factor);
  i128 k = 0;
  // Both at the finer of their last places. The factor's digits above x's by more than its 15 digits can reach:
  // the quotient lies strictly between -1 and 1.
  if (fp - xp > 22) {
    const bool positive = negX == negF;
    k = up ? (positive ? 1 : 0) : (positive ? 0 : -1);
  } else {
    const int unit = std::min(xp, fp);
    i128 xi = static_cast<i128>(xm) * tenTo(xp - unit), fi = static_cast<i128>(fm) * tenTo(fp - unit);
    if (negX) xi = -xi;
    if (negF) fi = -fi;
    k = xi / fi;
    const bool inexact = xi % fi != 0;
    const bool positive = (xi < 0) == (fi < 0);
    if (inexact && up && positive) ++k;
    if (inexact && !up && !positive) --k;
  }
  if (k == 0) return 0.0;
  i128 p = k * static_cast<i128>(fm);
  const bool neg = (p < 0) != negF;
  if (p < 0) p = -p;
  std::string digits;
  for (; p > 0; p /= 10) digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(p % 10)));
  double v = 0;
  if (!readDouble(digits + "e" + std::to_string(fp), v)) {
    if (fp < 0) return std::nullopt;  // below the smallest double: the binary values decide
    v = HUGE_VAL;
  }
  return neg ? -v : v;
}

double Fifteen(double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  const Sci s = digits15(x);
  const std::string text = s.digits + "e" + std::to_string(s.exp - 14);
  double v = 0;
  if (!readDouble(text, v)) return x;
  return std::signbit(x) ? -v : v;
}

std::optional<double> MultipleOf(double k, double factor) {
  if (!std::isfinite(k) || !std::isfinite(factor) || k != std::trunc(k)) return std::nullopt;
  if (k == 0 || factor == 0) return 0.0;
  // Each as a whole number of at most 15 digits and a power of ten.
  auto split = [](std::string_view digits, int exp, std::uint64_t& whole, int& pow10) {
    while (digits.size() > 1 && digits.back() == '0') digits.remove_suffix(1);
    if (digits.size() > 15) return false;
    std::from_chars(digits.data(), digits.data() + digits.size(), whole);
    pow10 = exp - static_cast<int>(digits.size()) + 1;
    return true;
  };
  char buf[330];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(k), std::chars_format::fixed, 0);
  const std::string_view kd(buf, static_cast<std::size_t>(res.ptr - buf));
  // A computed factor (0.1 * 3 is 0.30000000000000004) counts as the decimal it shows.
  const Sci f = digits15(factor);
  std::uint64_t km = 0, fm = 0;
  int ke = 0, fe = 0;
  if (!split(kd, static_cast<int>(kd.size()) - 1, km, ke) || !split(f.digits, f.exp, fm, fe)) return std::nullopt;
  auto p = static_cast<unsigned __int128>(km) * fm;
  int e = ke + fe;
  for (; p % 10 == 0; p /= 10) ++e;
  if (p >= 1000000000000000ULL) return std::nullopt;
  const std::string text = std::to_string(static_cast<std::uint64_t>(p)) + "e" + std::to_string(e);
  double v = 0;
  if (!readDouble(text, v)) {
    if (e < 0) return std::nullopt;  // below the smallest double: the binary product decides
    v = HUGE_VAL;
  }
  return std::signbit(k) != std::signbit(factor) ? -v : v;
}

std::string General(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  if (x == 0) return "0";
  Sci s = digits15(x);
  double r = 0;
  // For a normal double the 15-digit form is the shortest text of the double it reads back as (two decimals of 15
  // digits lie further apart than one ulp), so it is laid out as it stands. Past the largest double it reads back
  // as nothing and is shown all the same. Only among subnormals does the read-back double have fewer digits.
  if (std::fabs(x) < std::numeric_limits<double>::min()) {
    std::string fifteen = s.digits.substr(0, 1) + "." + s.digits.substr(1) + "e" + std::to_string(s.exp);
    if (readDouble(fifteen, r)) return layExp(std::signbit(x), sciOf(r, -1));
  }
  while (s.digits.size() > 1 && s.digits.back() == '0') s.digits.pop_back();
  if (s.exp >= 21 || s.exp < -9) return layExp(std::signbit(x), s);
  return layPlain(std::signbit(x), s);
}

std::string GeneralIn(const locale::Locale& loc, double x) { return withDecimalMark(General(x), loc.Decimal); }

std::string GeneralFit(int width, double x) {
  if (width <= 0) return {};
  const auto w = static_cast<std::size_t>(width);
  std::string text = General(x);
  if (!std::isfinite(x)) return text.size() <= w ? text : std::string(w, '#');
  if (text.find('E') != std::string::npos) text = plainShortest(x);
  if (text.size() <= w) return text;
  if (std::string t = fewerDecimals(width, x, text); !t.empty()) return t;
  for (int n = width; n >= 0; --n) {
    std::string t = layExp(std::signbit(x), sciOf(x, n));
    if (t.size() <= w) return t;
  }
  return std::string(w, '#');
}

std::string GeneralFitIn(int width, const locale::Locale& loc, double x) {
  return withDecimalMark(GeneralFit(width, x), loc.Decimal);
}

std::string Entered(std::string_view text) {
  std::string out(text);
  int significant = 0;
  for (char& c : out) {
    if (c == 'e' || c == 'E') break;
    if (c < '0' || c > '9') continue;
    if (significant == 0 && c == '0') continue;
    if (++significant > 15) c = '0';
  }
  return out;
}

}  // namespace qel::numfmt
