// Typed cells of databases and Parquet files: dates, times and instants as serials, and numbers and texts as values.

#include "fileio/typed_internal.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "base/utf8.h"
#include "numfmt/serial.h"
#include "value/entry.h"

namespace qel::fileio {

namespace {

using value::FormatKind;

constexpr std::int64_t kNsPerSec = 1'000'000'000;
constexpr std::int64_t kNsPerHour = 3600 * kNsPerSec;
constexpr std::int64_t kNsPerDay = 24 * kNsPerHour;

// Days from 1970-01-01 to serial 0.
constexpr std::int64_t kUnixSerial = 25569;

void civilFromDays(std::int64_t unixDays, civilTime& t) {
  numfmt::CivilDate d = numfmt::Civil(unixDays + kUnixSerial);
  t.Year = d.Year;
  t.Month = int(d.Month);
  t.Day = int(d.Day);
}

std::int64_t clamp64(__int128 v) {
  constexpr __int128 lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
  return std::int64_t(std::clamp(v, lo, hi));
}

double hoursOf(std::int64_t ns) { return double(ns / kNsPerHour) + double(ns % kNsPerHour) / 3.6e12; }

// The serial of nanoseconds after 1970-01-01 UTC, by serialOf's arithmetic but over 128 bits: files mark open
// ends with far dates such as 9999-12-31, which lie beyond 64-bit nanoseconds and must not be moved.
double serialOfUnixNanos(__int128 ns) {
  __int128 span = ns + __int128(kUnixSerial) * kNsPerDay;
  return (double(span / kNsPerHour) + double(span % kNsPerHour) / 3.6e12) / 24;
}

fileCell number(double x, value::Format f) {
  if (std::isnan(x) || std::isinf(x)) return fileCell{value::ErrNum, {}, false};
  return fileCell{value::Value{value::KindNumber, x, {}}, std::move(f), false};
}

fileCell text(std::string s, bool untyped) {
  return fileCell{value::Value{value::KindText, 0, std::move(s)}, {}, untyped};
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

std::int64_t unitNanos(parquet::TimeUnit u) {
  switch (u) {
    case parquet::TimeUnit::Micros:
      return 1000;
    case parquet::TimeUnit::Nanos:
      return 1;
    default:
      return 1'000'000;
  }
}

bool isDateKind(FormatKind k) { return k == FormatKind::Date || k == FormatKind::Time || k == FormatKind::DateTime; }

}  // namespace

// --- Times -----------------------------------------------------------------------------------------------------

namespace {

__int128 unixNanosOf(const civilTime& t) {
  __int128 days = std::int64_t(numfmt::DateSerial(t.Year, t.Month, t.Day)) - kUnixSerial;
  return days * kNsPerDay + __int128(t.Hour) * kNsPerHour + __int128(t.Minute) * 60 * kNsPerSec +
         __int128(t.Second) * kNsPerSec + t.Nanos;
}

}  // namespace

double serialOf(const civilTime& t) {
  // The span from the Unix epoch stops at the bounds of 64-bit nanoseconds (1677 and 2262); its serial is counted
  // from serial 0 again, so that a time inside them comes out as it always did.
  return serialOfUnixNanos(clamp64(unixNanosOf(t)));
}

double writtenSerial(const civilTime& t) { return serialOfUnixNanos(unixNanosOf(t)); }

civilTime civilOfUnix(std::int64_t secs, std::int64_t nanos) {
  secs += nanos / kNsPerSec;
  nanos %= kNsPerSec;
  if (nanos < 0) {
    nanos += kNsPerSec;
    secs--;
  }
  std::int64_t days = secs / 86400, rest = secs % 86400;
  if (rest < 0) {
    rest += 86400;
    days--;
  }
  civilTime t;
  civilFromDays(days, t);
  t.Hour = int(rest / 3600);
  t.Minute = int(rest / 60 % 60);
  t.Second = int(rest % 60);
  t.Nanos = nanos;
  return t;
}

std::optional<civilTime> timeOf(double serial) {
  auto split = numfmt::SplitSerial(serial);
  if (!split) return std::nullopt;
  const numfmt::SerialParts& p = *split;
  civilTime t;
  civilFromDays(p.Days - kUnixSerial, t);
  t.Hour = int(p.Seconds / 3600);
  t.Minute = int(p.Seconds / 60 % 60);
  t.Second = int(p.Seconds % 60);
  return t;
}

// --- Cells -----------------------------------------------------------------------------------------------------

void textOrDate(builder& b, formula::Addr a, std::string_view t) {
  auto p = value::ParseValue(t);
  if (p && isDateKind(p->Format.Kind)) {
    b.entry(a, t);
  } else {
    b.text(a, t);
  }
}

void fileCell::put(builder& b, formula::Addr a) const {
  switch (V.Kind) {
    case value::KindNumber:
      b.number(a, F, V.Num);
      break;
    case value::KindText:
      if (untyped) {
        textOrDate(b, a, V.Str);
      } else {
        b.text(a, V.Str, F);
      }
      break;
    case value::KindBool:
      b.boolean(a, V.Num != 0);
      break;
    case value::KindError:
      b.number(a, {}, std::numeric_limits<double>::quiet_NaN());
      break;
    default:
      break;
  }
}

LiveCell fileCell::typed() && {
  if (!untyped) return LiveCell{std::move(V), std::move(F)};
  return static_cast<const fileCell&>(*this).typed();
}

LiveCell fileCell::typed() const& {
  if (!untyped) return LiveCell{V, F};
  std::string flat;
  flatten(V.Str, flat);
  if (flat.empty()) return {};
  if (auto p = value::ParseValue(flat); p && isDateKind(p->Format.Kind)) {
    return LiveCell{value::Value{value::KindNumber, p->Num, {}}, p->Format};
  }
  return LiveCell{value::Value{value::KindText, 0, std::move(flat)}, {}};
}

std::pair<fileCell, bool> sqliteCell(const sqliteValue& v) {
  switch (v.T) {
    case sqliteValue::Null:
      return {fileCell{}, false};
    case sqliteValue::Integer:
      return {number(double(v.I), {}), false};
    case sqliteValue::Bool:
      return {fileCell{value::Value{value::KindBool, v.I != 0 ? 1.0 : 0.0, {}}, {}, false}, false};
    case sqliteValue::Real:
      return {number(v.R, {}), false};
    case sqliteValue::Time: {
      const civilTime& t = v.Clock;
      bool clock = t.Hour != 0 || t.Minute != 0 || t.Second != 0 || t.Nanos != 0;
      double serial = v.Written ? writtenSerial(t) : serialOf(t);
      return {number(serial, value::Format{clock ? FormatKind::DateTime : FormatKind::Date}), false};
    }
    case sqliteValue::Text:
      return {text(std::string(v.S), true), false};
    case sqliteValue::Blob:
      if (utf8::Valid(v.S)) return {text(std::string(v.S), true), false};
      return {text("(" + plural(std::int64_t(v.S.size()), "byte", "bytes") + ")", false), true};
  }
  return {fileCell{}, false};
}

// --- Parquet ---------------------------------------------------------------------------------------------------

civilTime timestamp(std::int64_t v, parquet::TimeUnit unit) {
  std::int64_t ns = clamp64(__int128(v) * unitNanos(unit));
  return civilOfUnix(0, ns);
}

namespace {

// A big-endian two's-complement integer of 1 to 16 bytes, as an integer of 128 bits rounded to a double once at
// the end (and no chain of floating-point steps): the last eight bytes in one load, the ones before them
// sign-extended above.
[[gnu::always_inline]] inline double unscaledOf(const char* p, std::size_t n) {
  std::int64_t hi = std::int8_t(p[0]);
  std::uint64_t lo;
  if (n >= 8) {
    for (std::size_t i = 1; i + 8 < n; i++) hi = hi * 256 + std::uint8_t(p[i]);
    std::memcpy(&lo, p + n - 8, 8);
    lo = std::byteswap(lo);
    if (n == 8) hi = std::int64_t(lo) >> 63;
  } else {
    for (std::size_t i = 1; i < n; i++) hi = hi * 256 + std::uint8_t(p[i]);
    lo = std::uint64_t(hi);
    hi >>= 63;
  }
  // Within 64 bits, as nearly all are, the conversion is one instruction.
  return hi == std::int64_t(lo) >> 63
             ? static_cast<double>(std::int64_t(lo))
             : static_cast<double>(static_cast<__int128>(static_cast<unsigned __int128>(hi) << 64 | lo));
}

double tenTo(std::int32_t scale) {
  // The powers of ten a double holds exactly, which pow gives exactly too: a column of decimals asks for one per
  // value, and pow would cost more than the rest of reading it.
  static constexpr double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  return scale >= 0 && scale < std::int32_t(std::size(exact)) ? exact[scale]
         : scale > 308                                      ? std::numeric_limits<double>::infinity()
                                                            : std::pow(10.0, double(scale));
}

}  // namespace

std::pair<double, bool> decimal(const parquet::Value& v, std::int32_t scale) {
  double unscaled = 0;
  switch (v.Kind) {
    case parquet::Type::Int32:
      unscaled = v.Int32();
      break;
    case parquet::Type::Int64:
      unscaled = double(v.Int64());
      break;
    case parquet::Type::ByteArray:
    case parquet::Type::FixedLenByteArray: {
      if (v.Bytes.empty()) return {0, false};
      if (const std::size_t n = v.Bytes.size(); n <= 16) {
        unscaled = unscaledOf(v.Bytes.data(), n);
        break;
      }
      bool neg = std::uint8_t(v.Bytes[0]) >= 0x80;
      // A negative two's-complement integer is minus (its inverted bits plus one).
      for (char c : v.Bytes) unscaled = unscaled * 256 + double(neg ? std::uint8_t(~std::uint8_t(c)) : std::uint8_t(c));
      if (neg) unscaled = -(unscaled + 1);
      break;
    }
    default:
      return {0, false};
  }
  return {unscaled / tenTo(scale), true};
}

void decimals(const char* p, std::size_t width, std::size_t n, std::int32_t scale, double* out) {
  const double pow = tenTo(scale);
  for (std::size_t i = 0; i < n; i++, p += width) out[i] = unscaledOf(p, width) / pow;
}

std::string parquetText(const parquet::Value& v) {
  if (v.Kind == parquet::Type::ByteArray || v.Kind == parquet::Type::FixedLenByteArray) return std::string(v.Bytes);
  return parquet::Text(v);
}

namespace {

std::pair<fileCell, bool> done(fileCell c) { return {std::move(c), true}; }

// A FLOAT as the double of the shortest decimal that reads back as it, so that 0.1 stored in 32 bits shows as 0.1
// and not as 0.100000001490116.
double floatValue(const parquet::Value& v) {
  double d = v.Real();
  if (!std::isfinite(d)) return d;
  std::string t = parquet::Text(v);  // the same digits a joined list shows
  std::from_chars(t.data(), t.data() + t.size(), d);
  return d;
}

// The number of an integer or real value; false for the other physical types.
bool physicalNumber(const parquet::Value& v, const parquetColumn& col, double& x) {
  using parquet::Type;
  // Unsigned integer columns (UINT_32, UINT_64) hold their values in the signed physical types.
  bool unsignedInt = col.logical.Kind == parquet::LogicalKind::Integer && !col.logical.Signed;
  switch (col.kind) {
    case Type::Int32: x = unsignedInt ? double(std::uint32_t(v.Bits)) : v.Int32(); return true;
    case Type::Int64: x = unsignedInt ? double(v.Bits) : double(v.Int64()); return true;
    case Type::Float: x = floatValue(v); return true;
    case Type::Double: x = v.Real(); return true;
    default: return false;
  }
}

// The readings of an interval and of the physical types.
std::pair<fileCell, bool> byPhysical(const parquet::Value& v, const parquetColumn& col) {
  using parquet::Type;
  if (col.interval && v.Bytes.size() == 12) {
    double x = 30.0 * le32(v.Bytes, 0) + le32(v.Bytes, 4) + le32(v.Bytes, 8) / 86'400'000.0;
    return done(number(x, value::Format{FormatKind::Duration}));
  }
  switch (col.kind) {
    case Type::Boolean:
      return done(fileCell{value::Value{value::KindBool, v.Bits != 0 ? 1.0 : 0.0, {}}, {}, false});
    case Type::Int96: {
      if (v.Bytes.size() < 12) return {fileCell{}, false};
      std::int64_t nanos = std::int64_t(std::uint64_t(le32(v.Bytes, 0)) | std::uint64_t(le32(v.Bytes, 4)) << 32);
      std::int64_t day = le32(v.Bytes, 8);
      return done(number(serialOfUnixNanos(__int128(day - 2'440'588) * kNsPerDay + nanos),
                         value::Format{FormatKind::DateTime}));
    }
    default: {
      double x = 0;
      if (physicalNumber(v, col, x)) return done(number(x, {}));
      return {fileCell{}, false};
    }
  }
}

}  // namespace

std::pair<fileCell, bool> parquetValue(const parquet::Value& v, const parquetColumn& col) {
  using parquet::LogicalKind;
  using parquet::Type;
  switch (col.logical.Kind) {
    case LogicalKind::Timestamp:
      return done(number(serialOfUnixNanos(__int128(v.Int64()) * unitNanos(col.logical.Unit)),
                         value::Format{FormatKind::DateTime}));
    case LogicalKind::Time: {
      std::int64_t n = col.kind == Type::Int32 ? v.Int32() : v.Int64();
      std::int64_t ns = clamp64(__int128(n) * unitNanos(col.logical.Unit));
      return done(number(hoursOf(ns) / 24, value::Format{FormatKind::Time}));
    }
    case LogicalKind::Decimal: {
      if (auto [x, ok] = decimal(v, col.logical.Scale); ok) {
        value::Format f{FormatKind::Number, std::clamp<std::int64_t>(col.logical.Scale, 0, 15), {}};
        return done(number(x, f));
      }
      return byPhysical(v, col);
    }
    case LogicalKind::Date:
      return done(number(25569.0 + v.Int32(), value::Format{FormatKind::Date}));
    default:
      return byPhysical(v, col);
  }
}

namespace {

// The exact digits of a DECIMAL with its scale (12345 of scale 2 is 123.45); empty when the value has no
// integer of at most 128 bits.
std::string decimalText(const parquet::Value& v, std::int32_t scale) {
  __int128 u;
  if (v.Kind == parquet::Type::Int32) {
    u = v.Int32();
  } else if (v.Kind == parquet::Type::Int64) {
    u = v.Int64();
  } else if ((v.Kind == parquet::Type::ByteArray || v.Kind == parquet::Type::FixedLenByteArray) &&
             !v.Bytes.empty() && v.Bytes.size() <= 16) {
    u = std::int8_t(v.Bytes[0]);
    for (std::size_t i = 1; i < v.Bytes.size(); i++) u = u * 256 + std::uint8_t(v.Bytes[i]);
  } else {
    return {};
  }
  if (scale < -60 || scale > 60) return {};
  bool neg = u < 0;
  unsigned __int128 m = neg ? -static_cast<unsigned __int128>(u) : static_cast<unsigned __int128>(u);
  std::string d;
  do {
    d.insert(d.begin(), char('0' + int(m % 10)));
    m /= 10;
  } while (m != 0);
  if (scale < 0) {
    if (d != "0") d.append(std::size_t(-scale), '0');
  } else if (scale > 0) {
    if (d.size() <= std::size_t(scale)) d.insert(0, std::size_t(scale) + 1 - d.size(), '0');
    d.insert(d.size() - std::size_t(scale), 1, '.');
  }
  return neg ? "-" + d : d;
}

// The text of a value in its column: a UUID in its usual hexadecimal form (its 16 bytes taken as they stand
// would be unreadable), a DECIMAL with its point where the scale puts it, any other value as parquetText gives it.
std::string columnText(const parquet::Value& v, const parquetColumn& col) {
  if (col.logical.Kind == parquet::LogicalKind::Decimal) {
    std::string t = decimalText(v, col.logical.Scale);
    return t.empty() ? parquetText(v) : t;
  }
  if (col.logical.Kind != parquet::LogicalKind::Uuid || v.Bytes.size() != 16) return parquetText(v);
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += digits[std::uint8_t(v.Bytes[i]) >> 4];
    s += digits[std::uint8_t(v.Bytes[i]) & 15];
  }
  return s;
}

}  // namespace

bool parquetRounded(const parquet::Value& v, const parquetColumn& col) {
  if (col.logical.Kind != parquet::LogicalKind::Decimal || v.Null) return false;
  // Values of up to 15 digits fit an Int64 of at most 10^15; the exact text decides only the longer ones.
  if (v.Kind == parquet::Type::Int32) return false;
  if (v.Kind == parquet::Type::Int64 && v.Int64() < 1'000'000'000'000'000 && v.Int64() > -1'000'000'000'000'000)
    return false;
  std::string t = decimalText(v, col.logical.Scale);
  std::erase_if(t, [](char c) { return c == '-' || c == '.'; });
  std::size_t first = t.find_first_not_of('0'), last = t.find_last_not_of('0');
  return first != std::string::npos && last - first + 1 > 15;
}

fileCell parquetCell(const parquet::Value& v, const parquetColumn& col) {
  if (auto [c, ok] = parquetValue(v, col); ok) return c;
  return text(columnText(v, col), true);
}

namespace {

// parquetPlainNumbers and parquetNumber, which a row read cell by cell asks of every cell.
bool plainNumbers(const parquetColumn& col) {
  using parquet::LogicalKind;
  using parquet::Type;
  if (col.interval || col.repeated) return false;
  if (col.logical.Kind != LogicalKind::None && col.logical.Kind != LogicalKind::Integer) return false;
  return col.kind == Type::Boolean || col.kind == Type::Int32 || col.kind == Type::Int64 || col.kind == Type::Float ||
         col.kind == Type::Double;
}

value::Kind numberOf(const parquet::Value& v, const parquetColumn& col, double& x) {
  x = 0;
  if (v.Null) return value::KindEmpty;
  if (col.kind == parquet::Type::Boolean) {
    x = v.Bits != 0 ? 1.0 : 0.0;
    return value::KindBool;
  }
  physicalNumber(v, col, x);
  if (std::isnan(x) || std::isinf(x)) {
    x = 0;
    return value::KindError;
  }
  return value::KindNumber;
}

}  // namespace

bool parquetPlainNumbers(const parquetColumn& col) { return plainNumbers(col); }

value::Kind parquetNumber(const parquet::Value& v, const parquetColumn& col, double& x) { return numberOf(v, col, x); }

bool parquetNumberInto(const parquet::Value& v, const parquetColumn& col, LiveCell& out) {
  if (!plainNumbers(col)) return false;
  double x;
  out.V.Kind = numberOf(v, col, x);
  out.V.Num = x;
  if (out.V.Kind == value::KindError) {
    out.V.Str = value::ErrNum.Str;
  } else {
    out.V.Str.clear();
  }
  out.F.Kind = FormatKind::Auto;
  out.F.Decimals = 0;
  out.F.Pattern.clear();
  return true;
}

std::pair<fileCell, bool> parquetCells(std::span<const parquet::Value> values, const parquetColumn& col) {
  if (values.size() == 1) {
    if (values[0].Null) return {fileCell{}, false};
    return {parquetCell(values[0], col), false};
  }
  std::string joined;
  bool any = false;
  for (const parquet::Value& v : values) {
    if (v.Null) continue;
    if (any) joined += ", ";
    joined += columnText(v, col);
    any = true;
  }
  if (!any) return {fileCell{}, false};
  return {text(std::move(joined), false), true};
}

}  // namespace qel::fileio
