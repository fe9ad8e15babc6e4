// Plain text, numbers for arithmetic and the ordering of values.

#include "value/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "base/unicode.h"
#include "numfmt/general.h"
#include "value/entry_internal.h"

namespace qel::value {
namespace {

int sign(int c) { return (c > 0) - (c < 0); }

// Case-insensitive order of two texts. ASCII prefixes compare in place; only the tails after the first non-ASCII
// byte are upper-cased, since full case mapping may change their lengths.
int compareText(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 0x80 || y >= 0x80) {
      return sign(unicode::ToUpper(a.substr(i)).compare(unicode::ToUpper(b.substr(i))));
    }
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int classRank(Kind k) {
  switch (k) {
    case KindText:
      return 1;
    case KindBool:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

std::string Value::String() const {
  switch (Kind) {
    case KindNumber:
      return numfmt::General(Num);
    case KindBool:
      return Num != 0 ? "TRUE" : "FALSE";  // NaN is not 0
    default:
      return Str;
  }
}

std::expected<double, Value> ToNum(const Value& v) {
  switch (v.Kind) {
    case KindEmpty:
      return 0.0;
    case KindNumber:
    case KindBool:
      return v.Num;
    case KindText:
      // The reading without its Format, whose pattern text would cost an allocation.
      if (auto r = detail::parseValue(detail::trimSpace(v.Str))) return r->Num;
      return std::unexpected(ErrValue);
    default:
      return std::unexpected(v);
  }
}

int Compare(const Value& a, const Value& b) {
  // An empty value facing a text is the empty text; Str of an empty value is already empty.
  Kind ka = a.Kind == KindEmpty && b.Kind == KindText ? KindText : a.Kind;
  Kind kb = b.Kind == KindEmpty && a.Kind == KindText ? KindText : b.Kind;
  int ra = classRank(ka), rb = classRank(kb);
  if (ra != rb) return ra - rb;
  if (ka == KindText) return compareText(a.Str, b.Str);
  if (a.Num < b.Num) return -1;
  if (a.Num > b.Num) return 1;
  return 0;
}

int CompareShown(const Value& a, const Value& b) {
  int c = Compare(a, b);
  if (c != 0 && a.Kind == KindNumber && b.Kind == KindNumber && SameShown(a.Num, b.Num)) return 0;
  return c;
}

bool SameShown(double a, double b) {
  if (a == b) return true;
  if (a == 0 || b == 0) return false;
  if ((a < 0) != (b < 0)) return false;
  if (!(std::fabs(a - b) <= 1e-14 * std::max(std::fabs(a), std::fabs(b)))) return false;  // NaN fails here
  // One digit, the point, 14 digits and the exponent: the 15 significant digits a cell shows.
  char x[32], y[32];
  auto rx = std::to_chars(x, x + sizeof x, a, std::chars_format::scientific, 14);
  auto ry = std::to_chars(y, y + sizeof y, b, std::chars_format::scientific, 14);
  return std::string_view(x, rx.ptr) == std::string_view(y, ry.ptr);
}

}  // namespace qel::value
