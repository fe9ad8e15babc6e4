// Entry and display in a locale: the locale's marks, date order and month names to and from the canonical form.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "locale/locale.h"
#include "value/entry.h"
#include "value/entry_internal.h"
#include "value/format.h"

namespace qel::value {
namespace {

using locale::DateOrder;
using locale::Locale;

constexpr std::string_view kNoBreakSpace = "\u00A0";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The spaces that may stand between a number and its currency symbol or percent sign.
constexpr std::string_view kMarkSpaces[] = {" ", "\u00A0", "\u202F"};

std::string_view trimMarkSpacesLeft(std::string_view s) {
  for (bool more = true; more;) {
    more = false;
    for (std::string_view m : kMarkSpaces) {
      if (s.starts_with(m)) s.remove_prefix(m.size()), more = true;
    }
  }
  return s;
}
std::string_view trimMarkSpacesRight(std::string_view s) {
  for (bool more = true; more;) {
    more = false;
    for (std::string_view m : kMarkSpaces) {
      if (s.ends_with(m)) s.remove_suffix(m.size()), more = true;
    }
  }
  return s;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t k = s.find(sep);
    parts.push_back(s.substr(0, k));
    if (k == std::string_view::npos) return parts;
    s.remove_prefix(k + 1);
  }
}

std::string join(const std::vector<std::string_view>& parts, char sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// --- Towards the canonical form ---------------------------------------------------------------------------------

// The number with the locale's sign, currency, marks and percent in canonical characters, or nothing when a
// character is none of the locale's number characters.
std::optional<std::string> canonicalNumber(std::string_view t, const Locale& l) {
  char sign = 0;
  if (t.starts_with('-') || t.starts_with('+')) {
    sign = t[0];
    t.remove_prefix(1);
  }
  bool currency = false;
  if (!l.Currency.empty() && t.starts_with(l.Currency)) {
    t = trimMarkSpacesLeft(t.substr(l.Currency.size()));
    currency = true;
  } else if (!l.Currency.empty() && t.ends_with(l.Currency)) {
    t = trimMarkSpacesRight(t.substr(0, t.size() - l.Currency.size()));
    currency = true;
  }
  bool percent = t.ends_with('%');
  if (percent) t = trimMarkSpacesRight(t.substr(0, t.size() - 1));
  if (t.empty()) return std::nullopt;

  std::string out;
  if (sign != 0) out += sign;
  if (currency) out += '$';
  for (std::size_t i = 0; i < t.size();) {
    auto d = utf8::Decode(t, i);
    i += d.size;
    if (d.rune == static_cast<unsigned char>(l.Decimal)) {
      out += '.';
    } else if (l.IsGroup(d.rune)) {
      out += ',';
    } else if (d.rune < 0x80 && (isDigit(static_cast<char>(d.rune)) || d.rune == '+' || d.rune == '-' ||
                                 d.rune == 'E' || d.rune == 'e')) {
      out += static_cast<char>(d.rune);
    } else {
      return std::nullopt;
    }
  }
  if (percent) out += '%';
  return out;
}

// A date of numbers in the locale's order and separator as month/day/year. Shape is false when s does not look like
// such a date at all; a date-like text that cannot be read gives shape true and an empty text.
struct DateText {
  std::string Text;
  bool Shape = false;
};
DateText canonicalDate(std::string_view s, const Locale& l) {
  char sep = 0;
  for (char c : s) {
    if (isDigit(c)) continue;
    if (c != '/' && c != '-' && !(c == '.' && l.DateSep == '.')) return {};
    if (sep == 0) sep = c;
    if (c != sep) return {};
  }
  if (sep == 0) return {};
  if (sep == '.' && s.ends_with('.')) s.remove_suffix(1);  // 5.1.2024.
  std::vector<std::string_view> p = split(s, sep);
  if (p.size() < 2 || p.size() > 3) return {"", true};
  for (std::string_view part : p) {
    if (part.empty()) return {"", true};
  }
  auto join3 = [](std::string_view a, std::string_view b, std::string_view c) {
    return std::string(a) + "/" + std::string(b) + "/" + std::string(c);
  };
  if (p.size() == 3 && p[0].size() == 4) {
    if (l.Order == DateOrder::YMD) return {join3(p[1], p[2], p[0]), true};
    if (sep == '.') return {join3(p[0], p[1], p[2]), true};
    return {std::string(s), true};
  }
  switch (l.Order) {
    case DateOrder::DMY:
      return {p.size() == 3 ? join3(p[1], p[0], p[2]) : std::string(p[1]) + "/" + std::string(p[0]), true};
    case DateOrder::YMD:
      if (p.size() == 3) return {join3(p[1], p[2], p[0]), true};
      return {join(p, '/'), true};
    default:
      return {join(p, '/'), true};
  }
}

// The text with its leading date converted and a comma of fractional seconds made a point; the text unchanged when
// it does not start with a date of numbers, empty when it starts with one that cannot be read.
std::string canonicalDateTime(std::string_view t, const Locale& l) {
  std::size_t sp = t.find(' ');
  DateText d = canonicalDate(t.substr(0, sp), l);
  if (!d.Shape) return std::string(t);
  if (d.Text.empty() || sp == std::string_view::npos) return d.Text;
  std::string time(t.substr(sp + 1));
  if (l.Decimal == ',') {
    if (std::size_t c = time.find(','); c != std::string::npos) time[c] = '.';
  }
  return d.Text + " " + time;
}

// Month 1..12 of a word in the language's names, and whether a full (or stand-alone) name was typed.
struct LocalMonth {
  int Month = 0;
  bool Long = false;
};
std::string dropDot(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}
std::optional<LocalMonth> localMonth(std::string_view word, const locale::Names& names) {
  std::string w = dropDot(unicode::ToLower(word));
  if (w.empty()) return std::nullopt;
  for (int m = 0; m < 12; ++m) {
    if (w == unicode::ToLower(names.Months[m]) || (!names.Alone[m].empty() && w == unicode::ToLower(names.Alone[m]))) {
      return LocalMonth{m + 1, true};
    }
    if (w == dropDot(unicode::ToLower(names.Short[m]))) return LocalMonth{m + 1, false};
  }
  return std::nullopt;
}

// The words of t with the first local month name made English and the dots after day numbers dropped; found is
// whether a month name was converted.
std::pair<std::string, bool> canonicalMonthDate(std::string_view t, const Locale& l) {
  const locale::Names& names = l.Names();
  const locale::Names& english = locale::EnglishNames();
  if (&names == &english) return {"", false};
  std::string out;
  bool found = false;
  for (std::size_t i = 0; i < t.size();) {
    if (std::size_t n = detail::spaceAt(t, i)) {
      i += n;
      continue;
    }
    std::size_t start = i;
    while (i < t.size() && detail::spaceAt(t, i) == 0) ++i;
    std::string_view w = t.substr(start, i - start);
    if (!out.empty()) out += ' ';
    if (!found) {
      if (auto m = localMonth(w, names)) {
        out += m->Long ? english.Months[m->Month - 1] : english.Short[m->Month - 1];
        found = true;
        continue;
      }
    }
    if (w.size() >= 2 && w.back() == '.' && std::all_of(w.begin(), w.end() - 1, isDigit)) w.remove_suffix(1);
    out += w;
  }
  return {out, found};
}

// --- Towards the locale's form ----------------------------------------------------------------------------------

// A canonical number (accepted by the number reader) with the locale's marks and currency.
std::string localNumber(std::string_view t, const Locale& l) {
  std::string_view sign;
  if (t.starts_with('-') || t.starts_with('+')) {
    sign = t.substr(0, 1);
    t.remove_prefix(1);
  }
  bool currency = t.starts_with('$');
  if (currency) t.remove_prefix(1);
  std::string num;
  for (char c : t) {
    if (c == ',') {
      num += l.Group;
    } else if (c == '.') {
      num += l.Decimal;
    } else {
      num += c;
    }
  }
  std::string out(sign);
  if (!currency) return out + num;
  std::string_view space = l.Space ? kNoBreakSpace : "";
  if (l.After) return out + num + std::string(space) + l.Currency;
  return out + l.Currency + std::string(space) + num;
}

// A canonical date or date and time (accepted by the date reader) with its numeric date in the locale's order and
// separator; year-first dates, month-name dates and times alone stay as they are.
std::string localDateTime(std::string_view t, const Locale& l) {
  std::size_t sp = t.find(' ');
  std::string_view date = t.substr(0, sp);
  char sep = 0;
  for (char c : date) {
    if (isDigit(c)) continue;
    if ((c != '/' && c != '-') || (sep != 0 && c != sep)) return std::string(t);
    sep = c;
  }
  if (sep == 0) return std::string(t);
  std::vector<std::string_view> p = split(date, sep);
  if (p[0].size() == 4) return std::string(t);
  // p holds month, day and perhaps year.
  std::vector<std::string_view> shown = p;
  switch (l.Order) {
    case DateOrder::DMY:
      std::swap(shown[0], shown[1]);
      break;
    case DateOrder::YMD:
      if (p.size() == 3) shown = {p[2], p[0], p[1]};
      break;
    default:
      break;
  }
  std::string out = join(shown, shown.size() == 2 && l.DateSep == l.Decimal ? '/' : l.DateSep);
  if (sp == std::string_view::npos) return out;
  std::string time(t.substr(sp + 1));
  if (l.Decimal == ',') {
    if (std::size_t c = time.find('.'); c != std::string::npos) time[c] = ',';
  }
  return out + " " + time;
}

}  // namespace

Canonicalized Canonicalize(std::string_view text, const locale::Locale* loc) {
  if (locale::IsCanonical(loc)) return {std::string(text), ParseValue(text).has_value()};
  std::string_view t = detail::trimSpace(text);
  if (!t.empty()) {
    // Numbers first: where "." groups digits, "1.234" is a thousand and more, never a date.
    if (auto n = canonicalNumber(t, *loc); n && detail::parseNumberFormat(*n)) return {std::move(*n), true};
    if (std::string d = canonicalDateTime(t, *loc); !d.empty() && detail::parseDateTime(d)) {
      return {std::move(d), true};
    }
    if (auto [m, found] = canonicalMonthDate(t, *loc); found && detail::parseDateTime(m)) return {std::move(m), true};
  }
  return {std::string(text), false};
}

std::optional<Parsed> ParseValueIn(std::string_view text, const locale::Locale* loc) {
  if (locale::IsCanonical(loc)) return ParseValue(text);
  Canonicalized c = Canonicalize(text, loc);
  if (!c.IsValue) return std::nullopt;
  return ParseValue(c.Text);
}

std::string Localize(std::string_view text, const locale::Locale* loc) {
  if (locale::IsCanonical(loc)) return std::string(text);
  std::string_view t = detail::trimSpace(text);
  if (detail::parseNumberFormat(t)) return localNumber(t, *loc);
  if (detail::parseDateTime(t)) return localDateTime(t, *loc);
  return std::string(text);
}

std::string Format::CodeIn(const locale::Locale* loc) const {
  if (locale::IsCanonical(loc) || (!Pattern.empty() && (Kind == FormatKind::Custom || IsTime(Kind)))) return Code();
  const Locale& l = *loc;
  switch (Kind) {
    case FormatKind::Currency: {
      // The number part is the code of a number format with the same decimals.
      std::string number = Format{FormatKind::Number, Decimals, {}}.Code();
      std::string symbol = l.Currency;
      if (l.Space) symbol = l.After ? std::string(kNoBreakSpace) + symbol : symbol + std::string(kNoBreakSpace);
      if (l.After) return number + "\"" + symbol + "\"";
      return "\"" + symbol + "\"" + number;
    }
    case FormatKind::Date:
      return l.Date;
    case FormatKind::Time:
      return l.Time;
    case FormatKind::DateTime:
      return l.DateTime();
    default:
      return Code();
  }
}

}  // namespace qel::value
