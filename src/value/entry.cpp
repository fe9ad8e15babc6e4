// Typed entry in the canonical form: numbers, dates, times and both together.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "base/clock.h"
#include "base/numtext.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "locale/locale.h"
#include "numfmt/serial.h"
#include "value/entry_internal.h"

namespace qel::value {
namespace detail {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool allDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), isDigit); }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }
bool asciiLetterOrDigit(char c) { return isDigit(c) || (asciiUpper(c) >= 'A' && asciiUpper(c) <= 'Z'); }


// True when s holds only digits and `sep`.
bool digitsAnd(std::string_view s, char sep) {
  return std::all_of(s.begin(), s.end(), [sep](char c) { return isDigit(c) || c == sep; });
}

// Splits s at `sep` into at most N parts; the result is the count of parts, which may exceed N (then only the
// first N are stored).
template <std::size_t N>
std::size_t splitAt(std::string_view s, char sep, std::array<std::string_view, N>& out) {
  std::size_t n = 0;
  for (;;) {
    std::size_t k = s.find(sep);
    if (n < N) out[n] = s.substr(0, k);
    ++n;
    if (k == std::string_view::npos) return n;
    s.remove_prefix(k + 1);
  }
}

// Splits s into words at white space, and at commas when `commas` is set; counts as splitAt does.
template <std::size_t N>
std::size_t words(std::string_view s, bool commas, std::array<std::string_view, N>& out) {
  std::size_t n = 0, i = 0;
  auto gap = [&](std::size_t at) -> std::size_t {
    if (commas && s[at] == ',') return 1;
    return spaceAt(s, at);
  };
  while (i < s.size()) {
    if (std::size_t g = gap(i)) {
      i += g;
      continue;
    }
    std::size_t start = i;
    while (i < s.size() && gap(i) == 0) ++i;
    if (n < N) out[n] = s.substr(start, i - start);
    ++n;
  }
  return n;
}

// Digits only, 1 to maxLen of them.
std::optional<std::int64_t> smallInt(std::string_view s, std::size_t maxLen) {
  if (s.empty() || s.size() > maxLen || !allDigits(s)) return std::nullopt;
  return numtext::ParseInt(s);
}

std::int64_t currentYear() {
  auto now = clock::Now();
  double serial = numfmt::SerialOf(now, std::chrono::seconds(clock::LocalOffsetSeconds(now)));
  return numfmt::Civil(static_cast<std::int64_t>(std::floor(serial))).Year;
}

// A date from its parts; a missing year text means the current year.
std::optional<Reading> ymd(std::optional<std::string_view> yearText, std::int64_t month, std::string_view dayText,
                           std::string_view pattern) {
  std::int64_t year = 0;
  if (yearText) {
    if (yearText->size() == 3) return std::nullopt;
    auto y = smallInt(*yearText, 4);
    if (!y) return std::nullopt;
    year = *y;
    if (yearText->size() <= 2) year += year < 30 ? 2000 : 1900;
  } else {
    year = currentYear();
  }
  auto day = smallInt(dayText, 2);
  if (month < 1 || month > 12 || !day || *day < 1 || *day > numfmt::DaysIn(year, month)) return std::nullopt;
  return Reading{numfmt::DateSerial(year, month, *day), FormatKind::Date, 0, pattern};
}

std::optional<Reading> ymdText(std::optional<std::string_view> yearText, std::string_view monthText,
                               std::string_view dayText, std::string_view pattern) {
  auto month = smallInt(monthText, 2);
  if (!month) return std::nullopt;
  return ymd(yearText, *month, dayText, pattern);
}

// An English month name, full or by its first three letters, with one trailing "." allowed.
struct MonthName {
  std::int64_t Month = 0;
  bool Long = false;
};
std::optional<MonthName> monthName(std::string_view w) {
  if (w.ends_with('.')) w.remove_suffix(1);
  const auto& months = locale::EnglishNames().Months;
  for (std::size_t i = 0; i < months.size(); ++i) {
    std::string_view full = months[i];
    if (EqualFoldASCII(w, full)) return MonthName{static_cast<std::int64_t>(i) + 1, full.size() > 3};
    if (w.size() == 3 && EqualFoldASCII(w, full.substr(0, 3)))
      return MonthName{static_cast<std::int64_t>(i) + 1, false};
  }
  return std::nullopt;
}

std::optional<Reading> parseDate(std::string_view t) {
  std::array<std::string_view, 3> p;
  if (t.find('/') != std::string_view::npos && digitsAnd(t, '/')) {
    switch (splitAt(t, '/', p)) {
      case 2:
        return ymdText(std::nullopt, p[0], p[1], "");
      case 3:
        if (p[0].size() == 4) return ymdText(p[0], p[1], p[2], "yyyy/mm/dd");
        return ymdText(p[2], p[0], p[1], "");
      default:
        return std::nullopt;
    }
  }
  if (std::count(t.begin(), t.end(), '-') == 2 && digitsAnd(t, '-')) {
    splitAt(t, '-', p);
    if (p[0].size() == 4) return ymdText(p[0], p[1], p[2], "yyyy-mm-dd");
    return ymdText(p[2], p[0], p[1], "");
  }
  std::size_t n = words(t, true, p);
  if (n < 2 || n > 3) return std::nullopt;
  std::optional<std::string_view> year;
  if (n == 3) year = p[2];
  if (auto m = monthName(p[0])) return ymd(year, m->Month, p[1], m->Long ? "mmmm d, yyyy" : "mmm d, yyyy");
  if (auto m = monthName(p[1])) return ymd(year, m->Month, p[0], m->Long ? "d mmmm yyyy" : "d mmm yyyy");
  return std::nullopt;
}

std::optional<Reading> parseTime(std::string_view t) {
  char meridiem = 0;
  if (t.size() >= 2 && asciiUpper(t.back()) == 'M') {
    char c = asciiUpper(t[t.size() - 2]);
    if (c == 'A' || c == 'P') {
      meridiem = c;
      t = trimSpace(t.substr(0, t.size() - 2));
    }
  }
  std::array<std::string_view, 3> p;
  std::size_t n = splitAt(t, ':', p);
  if (n > 3 || (n == 1 && meridiem == 0)) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i].empty() || !isDigit(p[i][0])) return std::nullopt;
  }
  if (!allDigits(p[0])) return std::nullopt;
  auto hours = numtext::ParseInt(p[0]);
  if (!hours) return std::nullopt;
  std::int64_t minutes = 0;
  if (n >= 2) {
    if (p[1].size() != 2 || !allDigits(p[1])) return std::nullopt;
    minutes = (p[1][0] - '0') * 10 + (p[1][1] - '0');
    if (minutes >= 60) return std::nullopt;
  }
  double seconds = 0;
  if (n == 3) {
    if (p[2].find_first_of("eE+-") != std::string_view::npos) return std::nullopt;
    auto s = numtext::ParseDouble(p[2]);
    if (!s || *s >= 60) return std::nullopt;
    seconds = *s;
  }
  std::int64_t h = *hours;
  Reading r{0, FormatKind::Time, 0, ""};
  if (meridiem != 0) {
    if (h < 1 || h > 12) return std::nullopt;
    if (h == 12) h = 0;
    if (meridiem == 'P') h += 12;
  } else if (h < 24) {
    r.Pattern = "h:mm:ss";
  } else {
    r.Kind = FormatKind::Duration;
  }
  r.Num = ((3600 * static_cast<double>(h) + 60 * static_cast<double>(minutes)) + seconds) / 86400;
  return r;
}

}  // namespace

Parsed Reading::toParsed() const { return Parsed{Num, Format{Kind, Decimals, std::string(Pattern)}}; }

std::size_t spaceAt(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  // ASCII, nearly every byte of an entry, without the character database: its white space is tab to carriage
  // return and the space.
  if (auto b = static_cast<unsigned char>(s[i]); b < 0x80) return b == ' ' || (b >= 0x09 && b <= 0x0D) ? 1 : 0;
  auto d = utf8::Decode(s, i);
  return d.rune != utf8::kReplacement && unicode::IsSpace(d.rune) ? d.size : 0;
}

std::string_view trimSpace(std::string_view s) {
  while (std::size_t n = spaceAt(s, 0)) s.remove_prefix(n);
  while (!s.empty()) {
    // Step back to the start of the last code point: at most three continuation bytes.
    std::size_t i = s.size() - 1;
    while (i > 0 && s.size() - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    std::size_t n = spaceAt(s, i);
    if (n == 0 || i + n != s.size()) break;
    s.remove_suffix(n);
  }
  return s;
}

std::optional<Reading> parseNumberFormat(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  bool currency = s.starts_with('$');
  if (currency) s.remove_prefix(1);
  bool percent = s.ends_with('%');
  if (percent) s.remove_suffix(1);
  if (s.empty() || !(isDigit(s[0]) || s[0] == '.')) return std::nullopt;

  bool grouped = s.find(',') != std::string_view::npos;
  if (grouped) {
    // One "." at most before the fraction, which holds no ","; groups of 1 to 3 then exactly 3 before it.
    std::string_view whole = s.substr(0, s.find('.'));
    if (whole.size() < s.size() && s.substr(whole.size()).find(',') != std::string_view::npos) return std::nullopt;
    std::array<std::string_view, 1> first;
    splitAt(whole, ',', first);
    if (first[0].empty() || first[0].size() > 3) return std::nullopt;
    for (std::size_t k = first[0].size(); k < whole.size(); k += 4) {
      if (whole[k] != ',' || k + 4 > whole.size() || whole.substr(k + 1, 3).find(',') != std::string_view::npos) {
        return std::nullopt;
      }
    }
  }

  // The digits without commas, with room for the exponent a percent appends; on the stack unless very long.
  std::array<char, 64> small;
  std::string big;
  char* buf = small.data();
  if (s.size() + 3 > small.size()) {
    big.resize(s.size() + 3);
    buf = big.data();
  }
  std::size_t len = 0;
  for (char c : s) {
    if (c != ',') buf[len++] = c;
  }
  std::string_view digits(buf, len);
  auto v = numtext::ParseDouble(digits);
  if (!v) return std::nullopt;
  double x = *v;
  if (percent) {
    // Reading "12.5e-2" gives exactly the double nearest 0.125, which dividing by 100 need not.
    std::copy_n("e-2", 3, buf + len);
    auto scaled = numtext::ParseDouble(std::string_view(buf, len + 3));
    x = scaled ? *scaled : x / 100;
  }
  if (negative) x = -x;

  bool point = digits.find('.') != std::string_view::npos;
  bool exponent = digits.find_first_of("eE") != std::string_view::npos;
  Reading r{x, FormatKind::Auto, 0, ""};
  if (currency) {
    r.Kind = FormatKind::Currency;
    r.Decimals = point ? 2 : 0;
  } else if (percent) {
    r.Kind = FormatKind::Percent;
    r.Decimals = point ? 2 : 0;
  } else if (exponent) {
    r.Kind = FormatKind::Scientific;
    r.Decimals = 2;
  } else if (grouped) {
    r.Kind = FormatKind::Number;
    r.Decimals = point ? 2 : 0;
  }
  return r;
}

std::optional<Reading> parseDateTime(std::string_view t) {
  if (t.empty() || !asciiLetterOrDigit(t[0])) return std::nullopt;
  if (auto r = parseTime(t)) return r;
  if (auto r = parseDate(t)) return r;
  std::size_t split = t.rfind(' ');
  if (split == std::string_view::npos || split == 0) return std::nullopt;
  std::string_view last = t.substr(split + 1);
  if (EqualFoldASCII(last, "AM") || EqualFoldASCII(last, "PM")) {
    std::size_t earlier = t.rfind(' ', split - 1);
    if (earlier != std::string_view::npos && earlier > 0) split = earlier;
  }
  std::string_view timePart = trimSpace(t.substr(split + 1));
  auto date = parseDate(trimSpace(t.substr(0, split)));
  auto time = parseTime(timePart);
  if (!date || !time || time->Kind != FormatKind::Time) return std::nullopt;
  bool meridiem = std::any_of(timePart.begin(), timePart.end(), [](char c) { return asciiUpper(c) == 'M'; });
  return Reading{date->Num + time->Num, FormatKind::DateTime, 0, meridiem ? "m/d/yyyy h:mm:ss am/pm" : ""};
}

// One word of printable ASCII that starts with a letter and holds no comma, as most texts of a file are: it reads
// as no value, since every number form starts with a digit, a sign, "$" or ".", every time with a digit, a date of
// digits holds no letter, and a date in words has two words at least.
bool letterWord(std::string_view t) {
  if (t.empty() || asciiUpper(t[0]) < 'A' || asciiUpper(t[0]) > 'Z') return false;
  for (char c : t) {
    if (c <= ' ' || c > '~' || c == ',') return false;
  }
  return true;
}

std::optional<Reading> parseValue(std::string_view t) {
  if (letterWord(t)) return std::nullopt;
  if (auto r = parseNumberFormat(t)) return r;
  return parseDateTime(t);
}

}  // namespace detail

std::optional<Parsed> ParseValue(std::string_view text) {
  if (auto r = detail::parseValue(detail::trimSpace(text))) return r->toParsed();
  return std::nullopt;
}

std::optional<Parsed> ParseDateTime(std::string_view text) {
  if (auto r = detail::parseDateTime(detail::trimSpace(text))) return r->toParsed();
  return std::nullopt;
}

}  // namespace qel::value
