// Typed JSON values of cells: plain values and objects naming a type, read and written.

#include "headless/value.h"

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <ranges>

#include "base/clock.h"
#include "base/numtext.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fileio/fileio.h"
#include "headless/seams_internal.h"
#include "headless/value_internal.h"
#include "numfmt/serial.h"
#include "qjson/qjson.h"
#include "sheet/entry.h"
#include "value/entry.h"

namespace qel::headless {

using value::Format;
using value::FormatKind;

namespace {

// The same eight names, in the same order, are spelled out for error messages in typeNames(). A
// type added here has to be added there and given a branch in recordOf, whose final else treats
// whatever is left as a duration or size.
constexpr std::string_view kTypes[] = {"currency", "percent", "date", "time", "duration", "size", "number", "text"};
// Cell numbers count days, so multiplying one by this gives nanoseconds, and dividing nanoseconds
// by it gives the cell number.
constexpr double kDayNanos = 86400e9;

// Strips only the four ASCII blanks. The result is a view into the caller's buffer and lives no
// longer than it does.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool isType(std::string_view k) {
  for (auto t : kTypes)
    if (t == k) return true;
  return false;
}

// --- The currency pattern: a quoted symbol or one of four bare ones, #,##0 and an optional decimal part ----------

struct Currency {
  std::string symbol;
  std::int64_t decimals = 0;
};

// Consumes the pattern from the front and succeeds only if nothing is left over: €#,##0.00 gives
// symbol € and 2 decimals, while a trailing section or colour makes it no currency pattern. This
// must accept the patterns recordOf builds, or numberObject could not write them with symbol and
// decimals.
std::optional<Currency> currencyPattern(std::string_view p) {
  Currency c;
  if (!p.empty() && p[0] == '"') {
    auto end = p.find('"', 1);
    // An unclosed quote and an empty quoted symbol are both refused, so a returned symbol is never
    // empty.
    if (end == std::string_view::npos || end == 1) return std::nullopt;
    c.symbol = std::string(p.substr(1, end - 1));
    p.remove_prefix(end + 1);
  } else {
    for (std::string_view s : {"€", "£", "¥", "₹"}) {
      if (p.starts_with(s)) {
        c.symbol = std::string(s);
        p.remove_prefix(s.size());
        break;
      }
    }
    if (c.symbol.empty()) return std::nullopt;
  }
  if (!p.starts_with("#,##0")) return std::nullopt;
  p.remove_prefix(5);
  if (p.empty()) return c;
  // A point needs at least one zero after it; "#,##0." is refused.
  if (p[0] != '.' || p.size() < 2) return std::nullopt;
  for (char ch : p.substr(1))
    if (ch != '0') return std::nullopt;
  // What remains is the point and its zeros, so ".00" has size 3 and gives 2.
  c.decimals = std::int64_t(p.size() - 1);
  return c;
}

// --- Text forms of numbers ----------------------------------------------------------------------------------------

// "." and up to six digits of the microseconds, trailing zeros dropped; "" for none.
std::string fraction(std::int64_t micros) {
  // Returning early for zero also lets the loop below stop: a nonzero count leaves a nonzero digit
  // before the point is reached. 500000 becomes ".500000" and then ".5".
  if (micros == 0) return "";
  std::string f = fmt::format(".{:06d}", micros);
  while (f.back() == '0') f.pop_back();
  return f;
}

// Takes microseconds since midnight: 52200000000 is 52200 seconds, written 14:30:00. Hours are not
// wrapped at 24, so a caller with a whole day or more has to carry it first, as dateText does.
std::string clockText(std::int64_t micros) {
  std::int64_t secs = micros / 1000000;
  return fmt::format("{:02d}:{:02d}:{:02d}{}", secs / 3600, secs / 60 % 60, secs % 60, fraction(micros % 1000000));
}

// Splits with floor, so the time of day counts forward even before day zero: -0.25 is day -1 at
// 18:00.
std::string dateText(double serial) {
  double whole = std::floor(serial);
  std::int64_t micros = std::int64_t(std::round((serial - whole) * 86400e6));
  // The clamp keeps the conversion to an integer in range for a huge serial, which a bare cast
  // would leave undefined.
  std::int64_t days = std::int64_t(std::clamp(whole, -10000000.0, 10000000.0));
  // Rounding can lift a time just short of midnight to a full day. It is carried into the date so
  // that the clock never shows 24:00:00.
  if (micros >= std::int64_t(86400e6)) {
    ++days;
    micros -= std::int64_t(86400e6);
  }
  numfmt::CivilDate d = numfmt::Civil(days);
  std::string text = fmt::format("{:04d}-{:02d}-{:02d}", d.Year, d.Month, d.Day);
  // Both tests are needed: after a carry, or when a tiny remainder rounds away, micros is 0 though
  // the serial was not whole, and the text then keeps its T00:00:00.
  if (micros == 0 && serial == whole) return text;
  return text + "T" + clockText(micros);
}

std::string timeText(double x) { return clockText(std::int64_t(std::round(x * 86400e6))); }

// The shortest duration literal; none past what 64-bit nanoseconds hold.
std::optional<std::string> durationText(double days) {
  // 0.0625 days is 5400000000000 ns, which neither a day nor an hour divides evenly but a minute
  // does, so the text is "90min".
  double ns = std::round(days * kDayNanos);
  // The bound lies just under 2^63, so the cast below cannot overflow. Written as a negated
  // less-than, the test turns away NaN as well.
  if (!(std::fabs(ns) < 9.2e18)) return std::nullopt;
  auto n = std::int64_t(ns);
  static constexpr std::pair<std::string_view, std::int64_t> units[] = {
      {"day", 86400000000000}, {"hr", 3600000000000}, {"min", 60000000000}, {"sec", 1000000000},
      {"ms", 1000000},         {"us", 1000}};
  // Units run from largest to smallest and the first exact divisor wins, so reordering the table
  // would change the text. Zero is divisible by the first and gives "0day".
  for (auto [name, size] : units)
    if (n % size == 0) return fmt::format("{}{}", n / size, name);
  return fmt::format("{}ns", n);
}

// --- Reading a number under its format ----------------------------------------------------------------------------

// Whether the object text reads back into exactly the format.
bool readsBack(const std::string& json, const Format& f) {
  // Goes through the real reader, parseValue and recordOf, so a change to a default there changes
  // by itself what numberObject has to spell out. Only the format is compared, not the number.
  auto t = parseValue(Value{json});
  return t && t->format == f;
}

// Builds the shortest object that still reads back to the format: the type alone, then with
// decimals, then with the full format code. 0.12 as a percent without decimals needs only the
// percent key, but with 2 decimals it needs the second form, since recordOf picks 0 decimals for a
// whole percentage.
std::string numberObject(double x, const Format& f) {
  auto build = [&](int extra) {
    std::string out;
    qjson::Encoder e(out);
    e.BeginObject();
    std::optional<Currency> cur = f.Kind == FormatKind::Custom ? currencyPattern(f.Pattern) : std::nullopt;
    FormatKind k = f.Kind;
    // A custom pattern that is no currency is written as the date or time kind its pattern shows,
    // or else as a plain number. Past this point Custom therefore means a currency pattern was
    // matched.
    if (k == FormatKind::Custom && !cur) {
      k = fileio::dateKind(f.Pattern);
      if (k == FormatKind::Custom) k = FormatKind::Number;
    }
    switch (k) {
      case FormatKind::Percent: e.Key("percent").Raw(jsonNumber(x)); break;
      case FormatKind::Accounting:
      case FormatKind::Currency:
      case FormatKind::Custom: e.Key("currency").Raw(jsonNumber(x)); break;
      case FormatKind::Time:
        // A time of day covers only 0 up to but not including 1. Other numbers fall through to a
        // date, which can carry the whole days too.
        if (x >= 0 && x < 1) {
          e.Key("time").String(timeText(x));
          break;
        }
        [[fallthrough]];
      case FormatKind::Date:
      case FormatKind::DateTime: e.Key("date").String(dateText(x)); break;
      case FormatKind::Duration:
        if (auto d = durationText(x)) {
          e.Key("duration").String(*d);
        } else {
          // Too long for 64-bit nanoseconds, so the length is written as a number of seconds, the
          // unit literalOf reads a bare number in.
          e.Key("duration").Raw(jsonNumber(x * 86400));
        }
        break;
      case FormatKind::Size: e.Key("size").Raw(jsonNumber(x)); break;
      default: e.Key("number").Raw(jsonNumber(x)); break;
    }
    // The dollar sign is what recordOf assumes when no symbol is given, so it is left out.
    if (cur && cur->symbol != "$") e.Key("symbol").String(cur->symbol);
    // recordOf takes decimals from 0 to 15. A currency pattern with more zeros is not clamped: its
    // object fails to read back and the format code is written instead.
    if (extra == 1) e.Key("decimals").Int(cur ? cur->decimals : std::clamp<std::int64_t>(f.Decimals, 0, 15));
    if (extra == 2) e.Key("format").String(f.Code());
    e.EndObject();
    return out;
  };
  std::string plain = build(0);
  if (readsBack(plain, f)) return plain;
  bool cur = f.Kind == FormatKind::Custom && currencyPattern(f.Pattern);
  if (value::HasDecimals(f.Kind) || cur) {
    std::string dec = build(1);
    if (readsBack(dec, f)) return dec;
  }
  // The last form is returned without a check, as there is nothing longer to fall back on.
  return build(2);
}

// --- Writing --------------------------------------------------------------------------------------------------------

Error typeErr(std::string_view type, std::string msg) { return Error(fmt::format("{}: {}", type, msg)); }

std::string nuonText(const nuon::Value& v) { return v.String(); }

bool isNumber(const nuon::Value& v) { return v.Kind == nuon::KindInt || v.Kind == nuon::KindFloat; }
double numberOf(const nuon::Value& v) { return v.Kind == nuon::KindInt ? double(v.Int) : v.Float; }

// A literal past the largest double reads as infinity, which a cell would keep as the text "inf".
Result<double> finiteOf(const nuon::Value& v) {
  double x = numberOf(v);
  if (!std::isfinite(x)) return Fail("the number is too large: a cell holds numbers up to about 1.8e308");
  return x;
}

// The cell a NUON size, duration or datetime literal makes.
typed literalCell(const nuon::Value& v) {
  typed t;
  // Tells whoever enters the cell that the format belongs to the value. Plain scalars in typedOf
  // leave the flag unset.
  t.formatted = true;
  switch (v.Kind) {
    case nuon::KindFilesize:
      t.input = numInput(double(v.Int));
      t.format = Format{FormatKind::Size, 1, ""};
      break;
    case nuon::KindDuration:
      t.input = numInput(double(v.Int) / kDayNanos);
      // Whole seconds need no pattern; anything finer gets one with milliseconds, so 1500000000 ns
      // shows its half second.
      t.format = Format{FormatKind::Duration, 0, v.Int % 1000000000 == 0 ? "" : "[h]:mm:ss.000"};
      break;
    default: {  // datetime: the wall clock of the local zone
      // The cast is needed because the system clock may tick more coarsely than a nanosecond, and
      // then the chrono types don't convert implicitly.
      auto tp = std::chrono::system_clock::time_point(std::chrono::seconds(v.Time.Unix)) +
                std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(v.Time.Nanos));
      double serial = numfmt::SerialOf(tp, std::chrono::seconds(clock::LocalOffsetSeconds(tp)));
      t.input = numInput(serial);
      t.format = Format{FormatKind::DateTime, 0, ""};
    }
  }
  return t;
}

// Fixed-width digits at s[i..i+n); -1 when any is not a digit.
int digits(std::string_view s, std::size_t i, std::size_t n) {
  // The length is checked first, so readStamp can ask for digits past the end of its text and
  // simply gets -1.
  if (i + n > s.size()) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return -1;
    v = v * 10 + (s[k] - '0');
  }
  return v;
}

struct Stamp {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  std::int64_t nanos = 0;
  bool hasTime = false;
  std::optional<int> zone;  // seconds east of UTC
};

// The date forms of a "date" value: 2026-09-29, with T or a blank and hh:mm[:ss[.frac]], and a zone only after T.
std::optional<Stamp> readStamp(std::string_view s) {
  Stamp st;
  // The length test comes first because the two dash positions are read directly.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  st.y = digits(s, 0, 4), st.mo = digits(s, 5, 2), st.d = digits(s, 8, 2);
  // The month is checked before DaysIn is asked about it, and the day is then held to that month,
  // so 2026-02-29 is refused.
  if (st.y < 0 || st.mo < 1 || st.mo > 12 || st.d < 1 || st.d > numfmt::DaysIn(st.y, st.mo)) return std::nullopt;
  if (s.size() == 10) return st;
  char sep = s[10];
  if (sep != 'T' && sep != ' ') return std::nullopt;
  std::size_t i = 11;
  st.h = digits(s, i, 2);
  if (st.h < 0 || st.h > 23 || i + 2 >= s.size() || s[i + 2] != ':') return std::nullopt;
  st.mi = digits(s, i + 3, 2);
  if (st.mi < 0 || st.mi > 59) return std::nullopt;
  st.hasTime = true;
  i += 5;
  if (i < s.size() && s[i] == ':') {
    st.sec = digits(s, i + 1, 2);
    if (st.sec < 0 || st.sec > 59) return std::nullopt;
    i += 3;
    if (i < s.size() && s[i] == '.') {
      std::size_t j = i + 1;
      // The first digit is worth 100000000 ns and each next one a tenth of that: ".25" gives
      // 250000000. After nine digits the scale is 0, so further digits are accepted but add
      // nothing.
      std::int64_t scale = 100000000;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
        st.nanos += (s[j] - '0') * scale;
        scale /= 10;
        ++j;
      }
      if (j == i + 1) return std::nullopt;
      i = j;
    }
  }
  if (i == s.size()) return st;
  // Text left over after a blank separator is refused, while after T it has to be a zone.
  if (sep != 'T' || s.size() - i < 1) return std::nullopt;
  if (s.substr(i) == "Z") {
    st.zone = 0;
    return st;
  }
  if ((s[i] != '+' && s[i] != '-') || s.size() - i != 6 || s[i + 3] != ':') return std::nullopt;
  int zh = digits(s, i + 1, 2), zm = digits(s, i + 4, 2);
  if (zh < 0 || zh > 23 || zm < 0 || zm > 59) return std::nullopt;
  // Hours and minutes share the sign: -05:30 is -(18000 + 1800) = -19800 seconds.
  st.zone = (s[i] == '-' ? -1 : 1) * (zh * 3600 + zm * 60);
  return st;
}

// Only the type "time" takes the first branch; everything else is read as a date. A datetime
// literal is accepted for both and keeps its date either way.
Result<typed> dateOrTime(std::string_view type, const nuon::Value& v) {
  if (v.Kind == nuon::KindDatetime) return literalCell(v);
  if (v.Kind != nuon::KindString)
    return std::unexpected(typeErr(type, fmt::format("{} is a string: 2026-09-29, 2026-09-29T14:30:00, 14:30",
                                                     nuonText(v))));
  std::string s = std::string(trim(v.Str));
  typed t;
  t.formatted = true;
  if (type == "time") {
    // Times go through the parser for cell entries, which is why forms such as 2:30 PM work. The
    // kind is checked because that parser also accepts other numbers.
    auto p = value::ParseValue(s);
    if (!p || p->Format.Kind != FormatKind::Time)
      return std::unexpected(typeErr(type, fmt::format("{} isn't a time of day: 14:30, 14:30:05, 2:30 PM", Quote(s))));
    t.input = numInput(p->Num);
    t.format = Format{FormatKind::Time, 0, ""};
    return t;
  }
  auto st = readStamp(s);
  if (!st)
    return std::unexpected(typeErr(type, fmt::format("{} isn't a date: 2026-09-29, 2026-09-29T14:30:00", Quote(s))));
  // A stamp with a zone names an instant, so it goes through literalCell and ends up as the local
  // wall clock. One without a zone is stored below just as written.
  if (st->zone) {
    nuon::Civil c{st->y, st->mo, st->d, st->h, st->mi, st->sec, int(st->nanos)};
    nuon::Value dt;
    dt.Kind = nuon::KindDatetime;
    dt.Time = nuon::TimeOf(c, *st->zone);
    return literalCell(dt);
  }
  // The time is a fraction of the day: 14:30 is 52200 seconds, and 52200 / 86400 adds about
  // 0.604167 to the date's serial.
  double serial = numfmt::DateSerial(st->y, st->mo, st->d) +
                  (st->h * 3600.0 + st->mi * 60.0 + st->sec + double(st->nanos) / 1e9) / 86400.0;
  t.input = numInput(serial);
  t.format = Format{st->hasTime ? FormatKind::DateTime : FormatKind::Date, 0, ""};
  return t;
}

// "duration" and "size": a literal string, a number of seconds or bytes, or the literal itself.
Result<typed> literalOf(std::string_view type, const nuon::Value& v) {
  bool dur = type == "duration";
  std::string_view hint = dur ? "90min, 1.5hr, 2day, or a number of seconds" : "1.5kb, 3MiB, or a number of bytes";
  nuon::Value lit = v;
  if (v.Kind == nuon::KindString) {
    auto p = nuon::Parse(v.Str);
    if (!p) return std::unexpected(typeErr(type, fmt::format("{} isn't nushell's {}: {}", Quote(v.Str), type, hint)));
    lit = *p;
  } else if (isNumber(v)) {
    // Seconds are scaled to nanoseconds before rounding, so 1.5 keeps its half second as
    // 1500000000, while 1.5 bytes becomes 2.
    double x = std::round(numberOf(v) * (dur ? 1e9 : 1));
    // Past the 64-bit count of nanoseconds or bytes the literal would silently become zero.
    if (!(std::fabs(x) < 9.2e18)) return std::unexpected(typeErr(type, fmt::format("the number is too large: {}", hint)));
    lit = nuon::Value{};
    lit.Kind = dur ? nuon::KindDuration : nuon::KindFilesize;
    lit.Int = std::int64_t(x);
  }
  // A string may parse well and still be the wrong kind, such as "3MiB" for a duration or "90"
  // without a unit.
  if (lit.Kind != (dur ? nuon::KindDuration : nuon::KindFilesize))
    return std::unexpected(typeErr(type, fmt::format("{} isn't a {}: {}", nuonText(lit), type, hint)));
  return literalCell(lit);
}

std::string fieldErr(std::string_view key) {
  return fmt::format("{} isn't a field of a value: name one type ({}), with symbol, decimals or format", Quote(key),
                     typeNames());
}

// Collects all fields first and builds the cell afterwards, so the order of keys in the object
// doesn't matter.
Result<typed> recordOf(const nuon::Value& v) {
  std::string type, symbol, code;
  std::optional<std::int64_t> decimals;
  // Points into the record's own fields, so it is valid only as long as v is.
  const nuon::Value* val = nullptr;
  // A known key with an unfit value, such as decimals of 16 or a numeric symbol, matches no branch
  // and ends in the same error as an unknown key. So does a second type name, because type is
  // already set.
  for (const nuon::Field& f : v.Fields) {
    if (f.Key == "symbol" && f.Value.Kind == nuon::KindString) {
      symbol = f.Value.Str;
    } else if (f.Key == "decimals" && f.Value.Kind == nuon::KindInt && f.Value.Int >= 0 && f.Value.Int <= 15) {
      decimals = f.Value.Int;
    } else if (f.Key == "format" && f.Value.Kind == nuon::KindString) {
      code = f.Value.Str;
    } else if (type.empty() && isType(f.Key)) {
      type = f.Key;
      val = &f.Value;
    } else {
      return std::unexpected(Error(fieldErr(f.Key)));
    }
  }
  if (type.empty()) return std::unexpected(Error(fmt::format("a value's object names its type: {}", typeNames())));
  typed t;
  if (type == "text") {
    if (val->Kind != nuon::KindString) return std::unexpected(typeErr(type, "text is a string"));
    t.input = textInput(val->Str);
  } else if (type == "number" || type == "percent" || type == "currency") {
    if (!isNumber(*val)) return std::unexpected(typeErr(type, fmt::format("{} is a number", nuonText(*val))));
    auto finite = finiteOf(*val);
    if (!finite) return std::unexpected(typeErr(type, finite.error().Message()));
    double x = *finite;
    t.input = numInput(x);
    t.formatted = true;
    if (type == "number") {
      // The decimals are filled in near the end of this function. Without them the number stays
      // Auto, with no fixed number of places.
      t.format = Format{decimals ? FormatKind::Number : FormatKind::Auto, 0, ""};
    } else if (type == "percent") {
      double p = x * 100;
      // The tolerance absorbs binary rounding: 0.07 * 100 is slightly above 7 but still counts as
      // whole and gets 0 decimals, while 0.125 gives 12.5 and gets 2.
      t.format = Format{FormatKind::Percent, std::fabs(p - std::round(p)) <= 1e-9 ? 0 : 2, ""};
    } else {
      std::int64_t d = decimals.value_or(2);
      if (!symbol.empty() && symbol != "$") {
        std::string sym;
        // A quote inside the symbol would end the quoted part of the pattern early, so quotes are
        // dropped.
        for (char c : symbol)
          if (c != '"') sym += c;
        std::string pat = "\"" + sym + "\"#,##0";
        if (d > 0) pat += "." + std::string(std::size_t(d), '0');
        t.format = Format{FormatKind::Custom, 0, pat};
      } else {
        t.format = Format{FormatKind::Currency, d, ""};
      }
    }
  } else if (type == "date" || type == "time") {
    auto r = dateOrTime(type, *val);
    if (!r) return r;
    t = std::move(*r);
  } else {
    auto r = literalOf(type, *val);
    if (!r) return r;
    t = std::move(*r);
  }
  // Applies to the kinds that have decimals. A custom currency already holds its zeros in the
  // pattern.
  if (decimals && value::HasDecimals(t.format.Kind)) t.format.Decimals = *decimals;
  // Comes last so that an explicit code replaces the format chosen from the type and decimals; the
  // input stays the same. An empty code counts as none.
  if (!code.empty()) {
    t.format = FormatOfCode(code);
    t.formatted = true;
  }
  return t;
}

}  // namespace

// --- Conversions ------------------------------------------------------------------------------------------------------

std::string_view typeNames() { return "currency, percent, date, time, duration, size, number, text"; }

std::string jsonNumber(double x) {
  // JSON has no infinity or NaN.
  if (!std::isfinite(x)) return "null";
  // Below 2^53 every whole double is an exact integer, so it can be written without a point or
  // exponent.
  if (x == std::floor(x) && std::fabs(x) < 9007199254740992.0) return numtext::Int(std::int64_t(x));
  nuon::Value f;
  f.Kind = nuon::KindFloat;
  f.Float = x;
  return f.String();
}

// Gives the text to be typed into a cell, unlike jsonNumber, which writes output.
std::string numInput(double x) {
  double m = std::fabs(x);
  // Zero lies below the range tested next and would otherwise go to the shortest form; negative
  // zero loses its sign here too.
  if (x == 0) return "0";
  if (m >= 0.000001 && m < 1e21) {
    std::string s = jsonNumber(x);
    // Whole numbers from 2^53 up are written as floats, and a ".0" at their end is dropped.
    if (s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
  }
  return numtext::Shortest(x);
}

// Makes an entry that stays text: "123" becomes '123, since without the apostrophe the cell would
// read it as a number. Text that starts with an apostrophe gets another, so its own one is kept.
std::string textInput(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Skips the second half of a Windows line end, so the pair becomes one blank instead of two.
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  }
  if (out.empty()) return out;
  std::string up = unicode::AsciiUpper(trim(out));
  if (out[0] == '\'' || sheet::IsFormulaEntry(out) || value::ParseValue(out) || up == "TRUE" || up == "FALSE")
    out.insert(out.begin(), '\'');
  return out;
}

value::Format FormatOfCode(std::string_view code) {
  // Built once on the first call; C++ makes the initialization of a local static thread-safe.
  static const std::map<std::string, Format, std::less<>> table = [] {
    std::map<std::string, Format, std::less<>> t;
    // From the last kind back: of two kinds writing the same code the one listed later is kept (General writes no
    // code and adds nothing).
    for (FormatKind kind : std::views::reverse(value::kFormatKinds)) {
      // emplace keeps the first entry for a code, so if a kind writes the same code for several
      // counts, the highest count stays.
      for (int d = value::HasDecimals(kind) ? 15 : 0; d >= 0; --d) {
        Format f{kind, d, ""};
        std::string c = f.Code();
        if (!c.empty()) t.emplace(c, f);
      }
    }
    return t;
  }();
  if (auto it = table.find(code); it != table.end()) return it->second;
  // A bare leading dollar is looked up again in its quoted form: $#,##0.00 is tried as
  // "$"#,##0.00.
  if (code.starts_with("$")) {
    std::string again = "\"$\"" + std::string(code.substr(1));
    if (auto it = table.find(again); it != table.end()) return it->second;
  }
  FormatKind k = fileio::dateKind(code);
  // An unlisted code keeps its text as the pattern. A date or time pattern also keeps its kind, so
  // it is still treated as one.
  return Format{value::IsTime(k) ? k : FormatKind::Custom, 0, std::string(code)};
}

Value valueOf(const value::Value& v, const value::Format& f) {
  switch (v.Kind) {
    case value::KindEmpty: return Value{"null"};
    case value::KindText: return Value{qjson::String(v.Str)};
    case value::KindBool: return Value{v.Num != 0 ? "true" : "false"};
    case value::KindNumber:
      // These two formats add nothing a reader would need, so the number is written bare and not
      // as an object.
      if (f.Kind == FormatKind::Auto || f.Kind == FormatKind::Text) return Value{jsonNumber(v.Num)};
      return Value{numberObject(v.Num, f)};
    default: return Value{qjson::String(v.String())};
  }
}

// Values whose kind NUON has a literal for become that literal. Formats such as currency and
// percent are dropped and leave the bare number.
nuon::Value cellNUON(const value::Value& v, const value::Format& f) {
  nuon::Value n;
  switch (v.Kind) {
    case value::KindEmpty: return n;
    case value::KindBool:
      n.Kind = nuon::KindBool;
      n.Bool = v.Num != 0;
      return n;
    case value::KindNumber: {
      FormatKind k = f.Kind == FormatKind::Custom ? fileio::dateKind(f.Pattern) : f.Kind;
      if (k == FormatKind::Date || k == FormatKind::DateTime || (k == FormatKind::Time && (v.Num < 0 || v.Num >= 1))) {
        // The wall clock the serial names, told in the local zone.
        double whole = std::floor(v.Num);
        // Turns the serial into seconds from 1970: 25569 gives 0 and 25569.5 gives 43200. The
        // fraction is rounded to whole seconds, so the literal has no nanoseconds.
        auto secs = std::int64_t((whole - 25569) * 86400) + std::int64_t(std::round((v.Num - whole) * 86400));
        auto tp = std::chrono::system_clock::time_point(std::chrono::seconds(secs));
        long off = clock::LocalOffsetSeconds(tp);
        n.Kind = nuon::KindDatetime;
        // The seconds above treat the wall clock as if it were UTC; subtracting the offset gives
        // the instant at which local clocks show that time.
        n.Time = nuon::Time{secs - off, 0, std::int32_t(off)};
        return n;
      }
      if (k == FormatKind::Duration) {
        double ns = std::round(v.Num * kDayNanos);
        // A duration too long for 64 bits falls through to the plain number of days below.
        if (std::fabs(ns) < 9.2e18) {
          n.Kind = nuon::KindDuration;
          n.Int = std::int64_t(ns);
          return n;
        }
      }
      if (k == FormatKind::Size && std::fabs(v.Num) < 9.2e18) {
        n.Kind = nuon::KindFilesize;
        n.Int = std::int64_t(std::round(v.Num));
        return n;
      }
      if (v.Num == std::floor(v.Num) && std::fabs(v.Num) < 9007199254740992.0) return nuon::IntValue(std::int64_t(v.Num));
      n.Kind = nuon::KindFloat;
      n.Float = v.Num;
      return n;
    }
    case value::KindText: return nuon::StringValue(v.Str);
    default: return nuon::StringValue(v.String());
  }
}

Result<typed> typedOf(const nuon::Value& v) {
  typed t;
  switch (v.Kind) {
    case nuon::KindNothing: return t;
    // Entered without an apostrophe, so the cell reads a boolean; the string "TRUE" goes through
    // textInput and stays text.
    case nuon::KindBool: t.input = v.Bool ? "TRUE" : "FALSE"; return t;
    case nuon::KindInt:
    case nuon::KindFloat: {
      auto x = finiteOf(v);
      if (!x) return std::unexpected(std::move(x.error()));
      t.input = numInput(*x);
      return t;
    }
    case nuon::KindString: t.input = textInput(v.Str); return t;
    case nuon::KindFilesize:
    case nuon::KindDuration:
    case nuon::KindDatetime: return literalCell(v);
    case nuon::KindRecord: return recordOf(v);
    default:
      return Fail("{} isn't a cell's value: write a number, text, true, false, null or an object naming its type ({})",
                  nuonText(v), typeNames());
  }
}

// The NUON parser reads JSON as a subset, so bare literals such as 5min are accepted too and reach
// literalCell through typedOf.
Result<typed> parseValue(const Value& v) {
  auto n = nuon::Parse(v.JSON);
  if (!n) return Fail("{} isn't a value: {}", v.JSON, n.error().Message());
  return typedOf(*n);
}

}  // namespace qel::headless
