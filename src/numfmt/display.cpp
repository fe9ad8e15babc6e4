// Byte sizes, the accounting column and the decimal edit of codes.

#include <algorithm>
#include <array>
#include <cmath>

#include "base/utf8.h"
#include "numfmt/code.h"
#include "numfmt/code_internal.h"
#include "numfmt/general.h"

namespace qel::numfmt {
namespace {

constexpr int kMaxDecimals = 15;

constexpr std::array<std::string_view, 7> sizeUnits = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};

int clampDecimals(std::int64_t d) { return static_cast<int>(std::clamp<std::int64_t>(d, 0, kMaxDecimals)); }

// x cut to `decimals` places; the tiny factor keeps values such as 1.1 from losing their last digit to binary
// representation.
double truncTo(int decimals, double x) {
  double p = std::pow(10.0, decimals);
  return std::trunc(x * p * 1.000000000001) / p;
}

// "0" or "0." and `decimals` zeros.
std::string decimalsCode(int decimals) {
  std::string code = "0";
  if (decimals > 0) code += "." + std::string(static_cast<std::size_t>(decimals), '0');
  return code;
}

// Positions that one section's decimal edit needs.
struct sectionScan {
  std::size_t point = std::string_view::npos;  // the first "."
  std::size_t last = std::string_view::npos;   // the last digit placeholder
};

// Walks a section as the lexer reads it: quoted text, the character after "*", "\" and "_", and bracket contents
// (colours, conditions, locale tags such as [$€-407], whose digits are no placeholders) are skipped; an "e" or
// "E" after a placeholder starts the exponent, whose digits never count.
sectionScan scanSection(std::string_view s) {
  sectionScan r;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '"') {
      std::size_t end = s.find('"', i + 1);
      i = end == std::string_view::npos ? s.size() : end + 1;
    } else if (c == '[') {
      std::size_t end = s.find(']', i + 1);
      i = end == std::string_view::npos ? s.size() : end + 1;
    } else if ((c == '*' || c == '\\' || c == '_') && i + 1 < s.size()) {
      i += 1 + utf8::Decode(s, i + 1).size;
    } else if (c == '0' || c == '#' || c == '?') {
      r.last = i++;
    } else if ((c == 'e' || c == 'E') && r.last != std::string_view::npos) {
      break;
    } else {
      if (c == '.' && r.point == std::string_view::npos) r.point = i;
      ++i;
    }
  }
  return r;
}

std::string adjustSection(std::string_view section, std::int64_t delta) {
  const sectionScan sc = scanSection(section);
  std::string s(section);
  if (sc.last == std::string_view::npos) return s;
  if (delta > 0) {
    std::string zeros(static_cast<std::size_t>(std::min<std::int64_t>(delta, kMaxDecimals)), '0');
    if (sc.point == std::string_view::npos) {
      s.insert(sc.last + 1, "." + zeros);
    } else if (sc.point > sc.last) {
      // A point that follows every placeholder ("0.") takes the new places right after it.
      s.insert(sc.point + 1, zeros);
    } else {
      s.insert(sc.last + 1, zeros);
    }
    return s;
  }
  if (sc.point == std::string_view::npos || sc.last < sc.point) return s;
  const std::size_t places = utf8::Count(section.substr(sc.point + 1, sc.last - sc.point));
  if (delta <= -static_cast<std::int64_t>(places)) {
    s.erase(sc.point, sc.last + 1 - sc.point);
    return s;
  }
  // Remove the last -delta code points that end at the last placeholder.
  std::size_t start = sc.last + 1;
  for (std::int64_t k = -delta; k > 0; --k) {
    do {
      --start;
    } while (start > sc.point + 1 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80);
  }
  s.erase(start, sc.last + 1 - start);
  return s;
}

}  // namespace

std::string SizeIn(std::int64_t decimals, const locale::Locale& loc, double x) {
  std::string out = x < 0 ? "-" : "";
  double v = std::fabs(x);
  if (!std::isfinite(v)) return out + "∞ B";
  std::size_t unit = 0;
  while (v >= 1000 && unit + 1 < sizeUnits.size()) {
    v /= 1000;
    ++unit;
  }
  const int d = unit == 0 ? 0 : clampDecimals(decimals);
  out += FormatIn(decimalsCode(d), loc, truncTo(d, v));
  out += ' ';
  out += sizeUnits[unit];
  return out;
}

std::optional<std::string> AccountingIn(std::int64_t decimals, std::int64_t width, const locale::Locale& loc,
                                        double x) {
  const int d = clampDecimals(decimals);
  FixedDigits r = Fixed(d, Rounding::HalfAwayFromZero, x);
  std::string body;
  if (r.Int.find_first_not_of('0') == std::string::npos && r.Frac.find_first_not_of('0') == std::string::npos) {
    body = "-" + std::string(static_cast<std::size_t>(d) + 1, ' ');
  } else {
    std::string code = "#,##0";
    if (d > 0) code += "." + std::string(static_cast<std::size_t>(d), '0');
    std::string text = FormatIn(code, loc, std::fabs(x));
    body = x < 0 ? "(" + text + ")" : text + " ";
  }
  const auto cur = static_cast<std::int64_t>(utf8::Count(loc.Currency));
  const auto bodyLen = static_cast<std::int64_t>(utf8::Count(body));
  if (loc.After) {
    if (!body.empty() && body.back() == ' ') body.pop_back();
    std::string text = body + " " + loc.Currency + " ";
    const auto len = static_cast<std::int64_t>(utf8::Count(text));
    if (len > width) return std::nullopt;
    return std::string(static_cast<std::size_t>(width - len), ' ') + text;
  }
  const std::int64_t m = width - cur - bodyLen;
  if (m < 0) return std::nullopt;
  if (m == 0) return loc.Currency + body;
  return " " + loc.Currency + std::string(static_cast<std::size_t>(m - 1), ' ') + body;
}

std::string AdjustDecimals(std::string_view code, std::int64_t delta) {
  std::vector<std::string_view> sections = splitSections(code);
  for (std::string_view s : sections) {
    for (const ptok& t : lexPattern(s)) {
      if (isDateKind(t.kind)) return std::string(code);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out += ';';
    out += adjustSection(sections[i], delta);
  }
  return out;
}

}  // namespace qel::numfmt
