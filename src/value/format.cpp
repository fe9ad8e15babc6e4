// Format kinds, their default codes and the decimal edit.

#include "value/format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "numfmt/code.h"

namespace qel::value {
namespace {

constexpr std::int64_t kMaxDecimals = 15;

constexpr std::string_view kNames[] = {
    "auto",     "text", "number", "percent",  "scientific", "accounting", "financial",
    "currency", "date", "time",   "datetime", "duration",   "custom",     "size",
};
static_assert(std::size(kNames) == std::size(kFormatKinds), "every format kind has a name, and only they do");

// The names are found by a kind's value, so the list of kinds must hold each value at its own place.
constexpr bool kindsInValueOrder() {
  for (std::size_t i = 0; i < std::size(kFormatKinds); ++i)
    if (static_cast<std::size_t>(kFormatKinds[i]) != i) return false;
  return true;
}
static_assert(kindsInValueOrder());

// The decimals suffix of a code: "" below 1, else "." and at most 15 zeros.
std::string decimalsSuffix(std::int64_t decimals) {
  if (decimals < 1) return {};
  return "." + std::string(static_cast<std::size_t>(std::min(decimals, kMaxDecimals)), '0');
}

// a + b kept within 0..15 without overflowing on extreme inputs.
std::int64_t clampedSum(std::int64_t a, std::int64_t b) {
  std::int64_t s = 0;
  if (__builtin_add_overflow(a, b, &s)) s = b > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  return std::clamp<std::int64_t>(s, 0, kMaxDecimals);
}

// Digits after the point in the shortest plain decimal that reads back as x, at most 10.
std::int64_t visibleDecimals(double x) {
  if (x == 0 || !std::isfinite(x)) return 0;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = s.find('e');
  std::int64_t digits = 0;
  for (char c : s.substr(0, e)) digits += c >= '0' && c <= '9';
  int exp = 0;
  std::string_view ex = s.substr(e + 1);
  if (ex.front() == '+') ex.remove_prefix(1);
  std::from_chars(ex.data(), ex.data() + ex.size(), exp);
  // d.ddd × 10^exp has (digits - 1 - exp) decimals in plain notation.
  return std::clamp<std::int64_t>(digits - 1 - exp, 0, 10);
}

}  // namespace

std::string_view String(FormatKind k) {
  auto i = static_cast<std::size_t>(k);
  return i < std::size(kNames) ? kNames[i] : kNames[0];
}

bool HasDecimals(FormatKind k) {
  switch (k) {
    case FormatKind::Number:
    case FormatKind::Percent:
    case FormatKind::Scientific:
    case FormatKind::Accounting:
    case FormatKind::Financial:
    case FormatKind::Currency:
    case FormatKind::Size:
      return true;
    default:
      return false;
  }
}

bool IsTime(FormatKind k) { return k >= FormatKind::Date && k <= FormatKind::Duration; }

std::string Format::Code() const {
  if (!Pattern.empty() && (Kind == FormatKind::Custom || IsTime(Kind))) return Pattern;
  const std::string d = decimalsSuffix(Decimals);
  switch (Kind) {
    case FormatKind::Number:
      return "#,##0" + d;
    case FormatKind::Percent:
      return "0" + d + "%";
    case FormatKind::Scientific:
      return "0" + d + "E+00";
    case FormatKind::Accounting:
      return "_(\"$\"* #,##0" + d + "_);_(\"$\"* \\(#,##0" + d + "\\);_(\"$\"* \"-\"??_);_(@_)";
    case FormatKind::Financial:
      return "#,##0" + d + ";(#,##0" + d + ")";
    case FormatKind::Currency:
      return "\"$\"#,##0" + d;
    case FormatKind::Date:
      return "m/d/yyyy";
    case FormatKind::Time:
      return "h:mm:ss am/pm";
    case FormatKind::DateTime:
      return "m/d/yyyy h:mm:ss";
    case FormatKind::Duration:
      return "[h]:mm:ss";
    case FormatKind::Size:
      return SizeCode(Decimals);
    default:  // auto, text, custom without a pattern, unknown kinds: General
      return {};
  }
}

std::string SizeCode(std::int64_t decimals) {
  const std::string d = decimalsSuffix(decimals);
  return "[<1000]0\" B\";[<1000000]0" + d + ",\" kB\";0" + d + ",,\" MB\"";
}

Format Format::WithDecimals(std::int64_t delta, double x) const {
  Format f = *this;
  if (Kind == FormatKind::Auto) {
    std::int64_t n = clampedSum(visibleDecimals(x), delta);
    f.Kind = FormatKind::Custom;
    f.Decimals = 0;
    f.Pattern = n == 0 ? "0" : "0." + std::string(static_cast<std::size_t>(n), '0');
  } else if (HasDecimals(Kind)) {
    // Start from the decimals the code shows, so that one step is always visible even when a file stored a count
    // outside 0..15.
    f.Decimals = clampedSum(std::clamp<std::int64_t>(Decimals, 0, kMaxDecimals), delta);
  } else if (Kind == FormatKind::Custom) {
    f.Pattern = numfmt::AdjustDecimals(Pattern, delta);
  }
  return f;
}

}  // namespace qel::value
