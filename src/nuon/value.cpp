// NUON values: comparison, text, and the civil dates and times of datetimes.

#include <cmath>

#include "base/utf8.h"
#include "nuon/nuon.h"
#include "nuon/nuon_internal.h"

namespace qel::nuon {
namespace {

constexpr std::int64_t kDay = 86400;

// Quotient rounded down, where C++ division cuts toward zero. With a positive b the remainder a -
// q * b then lies in 0 to b - 1, which dates before 1970 and months below 1 rely on: -1 over 86400
// gives -1, leaving 86399.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (month 1 to 12).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Years run from March here, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  std::int64_t era = floorDiv(y, 400);
  std::int64_t yoe = y - era * 400;
  // The month counts from March as 0, and (153 * month + 2) / 5 is the number of days before it:
  // April gives 155 / 5 = 31.
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 itself, era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, through the same eras and years that start in March. It fills the
// date fields of c only.
void civilFromDays(std::int64_t z, Civil& c) {
  z += 719468;
  std::int64_t era = floorDiv(z, 146097);
  std::int64_t doe = z - era * 146097;
  // Leap days come out before the division by 365. The last term keeps the final day of an era,
  // 146096, in year 399; without it 146000 / 365 would give 400.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  c.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.Year = yoe + era * 400 + (c.Month <= 2);
}

bool equalLists(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!Equal(a[i], b[i])) return false;
  }
  return true;
}

// Fields are compared by position, so the same keys in another order make unequal records, and
// repeated keys count.
bool equalFields(const std::vector<Field>& a, const std::vector<Field>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Key != b[i].Key || !Equal(a[i].Value, b[i].Value)) return false;
  }
  return true;
}

}  // namespace

std::string_view String(Kind k) {
  switch (k) {
    case KindNothing: return "nothing";
    case KindBool: return "bool";
    case KindInt: return "int";
    case KindFloat: return "float";
    case KindString: return "string";
    case KindFilesize: return "filesize";
    case KindDuration: return "duration";
    case KindDatetime: return "datetime";
    case KindBinary: return "binary";
    case KindList: return "list";
    case KindRecord: return "record";
  }
  return "unknown";
}

// Shifts the instant by its offset and then splits it as if it were UTC. Rounding days down keeps
// secs from 0 to 86399: an instant of -1 at offset 0 is day -1, 23:59:59.
Civil CivilOf(const Time& t) {
  Civil c;
  std::int64_t local = t.Unix + t.Offset;
  std::int64_t days = floorDiv(local, kDay);
  std::int64_t secs = local - days * kDay;
  civilFromDays(days, c);
  c.Hour = static_cast<int>(secs / 3600);
  c.Minute = static_cast<int>(secs / 60 % 60);
  c.Second = static_cast<int>(secs % 60);
  c.Nanos = t.Nanos;
  return c;
}

// Fields out of range carry into their neighbours. Only the month must be brought into 1 to 12
// first, since daysFromCivil needs it; month 13 of 2023 has m0 = 12 and becomes month 1 of 2024.
// Day, hour, minute and second are just added up.
Time TimeOf(const Civil& c, std::int32_t offset) {
  std::int64_t m0 = static_cast<std::int64_t>(c.Month) - 1;
  std::int64_t year = c.Year + floorDiv(m0, 12);
  int month = static_cast<int>(m0 - floorDiv(m0, 12) * 12) + 1;
  std::int64_t days = daysFromCivil(year, month, 1) + (static_cast<std::int64_t>(c.Day) - 1);
  std::int64_t nanos = c.Nanos;
  std::int64_t secs = days * kDay + static_cast<std::int64_t>(c.Hour) * 3600 +
                      static_cast<std::int64_t>(c.Minute) * 60 + c.Second + floorDiv(nanos, 1000000000) - offset;
  // Whole seconds in Nanos went into secs above, so what is left is 0 to 999999999; -1 becomes one
  // second less and 999999999.
  return Time{secs, static_cast<std::int32_t>(nanos - floorDiv(nanos, 1000000000) * 1000000000), offset};
}

std::string Value::String() const {
  std::string out;
  Append(out, *this);
  return out;
}

Value IntValue(std::int64_t n) { return Value{.Kind = KindInt, .Int = n}; }
Value StringValue(std::string s) { return Value{.Kind = KindString, .Str = std::move(s)}; }
Value RecordValue(std::vector<Field> fields) { return Value{.Kind = KindRecord, .Fields = std::move(fields)}; }

bool Equal(const Value& a, const Value& b) {
  if (a.Kind != b.Kind) return false;
  switch (a.Kind) {
    case KindNothing: return true;
    case KindBool: return a.Bool == b.Bool;
    case KindInt:
    case KindFilesize:
    case KindDuration: return a.Int == b.Int;
    // NaN equals NaN here, unlike with ==, so a value holding one still equals its copy. 0.0 and
    // -0.0 are equal too.
    case KindFloat: return a.Float == b.Float || (std::isnan(a.Float) && std::isnan(b.Float));
    case KindString: return a.Str == b.Str;
    case KindBinary: return a.Bytes == b.Bytes;
    case KindDatetime:
      return a.Time.Unix == b.Time.Unix && a.Time.Nanos == b.Time.Nanos && a.Time.Offset == b.Time.Offset;
    case KindList: return equalLists(a.List, b.List);
    case KindRecord: return equalFields(a.Fields, b.Fields);
  }
  // Reached only by kinds outside the enumerators above, which are equal on their kind alone.
  return true;
}

std::string SyntaxError::Error() const { return fmt::format("line {}, column {}: {}", Line, Col, Msg); }

::qel::Error ToError(const SyntaxError& e) { return ::qel::Error(e.Error(), std::string(ErrSyntax)).WithDetail(e); }

const SyntaxError* AsSyntaxError(const ::qel::Error& err) { return Detail<SyntaxError>(err); }

namespace detail {

// Copies s, turning each run of consecutive invalid bytes into a single U+FFFD; inBad remembers
// that the run already has its mark.
void appendValidRuns(std::string& buf, std::string_view s) {
  bool inBad = false;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      buf += static_cast<char>(c);
      ++i;
      inBad = false;
      continue;
    }
    utf8::Decoded d = utf8::Decode(s, i);
    // A genuine U+FFFD in the text decodes to the same rune but takes three bytes, so the size of
    // 1 is what marks an invalid byte.
    if (d.rune == utf8::kReplacement && d.size == 1) {
      if (!inBad) utf8::Append(buf, utf8::kReplacement);
      inBad = true;
    } else {
      buf.append(s.substr(i, d.size));
      inBad = false;
    }
    i += d.size;
  }
}

std::string validRuns(std::string&& s) {
  // Valid text is moved through without a copy.
  if (utf8::Valid(s)) return std::move(s);
  std::string out;
  out.reserve(s.size() + 2);
  appendValidRuns(out, s);
  return out;
}

}  // namespace detail
}  // namespace qel::nuon
