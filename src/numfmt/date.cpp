// The date and time layout of format codes: a serial number broken into its calendar and clock parts and written
// token by token.

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/unicode.h"
#include "base/utf8.h"
#include "numfmt/code_internal.h"
#include "numfmt/serial.h"

namespace qel::numfmt {
namespace {

// Turns a serial number into date and time text, one token at a time. formatDate splits the number
// with SplitSerial, fills a clock with the resulting parts and calls write for the tokens in
// order, each call appending to out. Some tokens depend on their neighbours: a short month token
// asks isMinute whether it stands for minutes, and a point between seconds and a digit writes the
// whole fraction, so afterSecondsDot keeps the digits behind it from being written again.
bool isSecondsToken(const ptok& t) { return t.kind == ptSecond || (t.kind == ptElapsed && t.s == "s"); }

// The decimal digits of v ("-" first when negative), padded on the left with "0" to width; never cut.
void padN(std::string& out, std::int64_t v, std::int64_t width) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::int64_t len = res.ptr - buf;
  if (width > len) out.append(static_cast<std::size_t>(width - len), '0');
  out.append(buf, res.ptr);
}

// Keeps references to the token list and the names, so both must outlive it.
struct clock {
  const std::vector<ptok>& tokens;
  std::int64_t year = 0, month = 1, day = 1;
  std::int64_t weekday = 0;
  std::int64_t hour = 0, minute = 0, second = 0;
  bool twelveHour = false;
  std::int64_t totalSeconds = 0;
  int decimals = 0;
  std::int64_t fraction = 0;
  const locale::Names& names;
  bool dayRun = false;  // the section has a "d" or "dd" run, so month names take their in-date form

  // The parts of a serial SplitSerial holds.
  clock(const std::vector<ptok>& toks, int d, const locale::Names& nm, const SerialParts& p)
      : tokens(toks), decimals(d), names(nm) {
    const std::int64_t dayNumber = p.Days;
    fraction = p.Fraction;
    hour = p.Seconds / 3600;
    minute = p.Seconds / 60 - 60 * hour;
    second = p.Seconds % 60;
    // Whole days count in here, so elapsed hours run past 23: one day and 3600 seconds make 90000,
    // which an elapsed "h" writes as 25.
    totalSeconds = dayNumber * 86400 + p.Seconds;
    CivilDate c = Civil(dayNumber);
    year = c.Year;
    month = c.Month;
    day = c.Day;
    // The remainder of a negative number is negative in C++, so 7 is added before the second one
    // to keep the index within 0 to 6: day 1 gives 0, day 0 gives 6, day -10 gives 3.
    weekday = ((dayNumber + 6) % 7 + 7) % 7;
    // Both flags need the whole list before the first write, since an AM/PM token can follow the
    // hour it changes.
    for (const ptok& t : tokens) {
      twelveHour = twelveHour || t.kind == ptAMPM;
      dayRun = dayRun || (t.kind == ptDay && t.n <= 2);
    }
  }

  void monthText(std::string& out, std::size_t pos) const {
    const std::int64_t n = tokens[pos].n;
    if (n <= 2) {
      padN(out, isMinute(tokens, pos) ? minute : month, n);
    } else if (n == 3) {
      out += names.Short[static_cast<std::size_t>(month - 1)];
    } else {
      const std::string& name = names.Month(static_cast<int>(month), !dayRun);
      if (n == 5) {
        // Only the first code point is kept, cut by its decoded byte size so that a multi-byte
        // letter stays whole.
        out += unicode::ToUpper(std::string_view(name).substr(0, utf8::Decode(name).size));
      } else {
        out += name;
      }
    }
  }

  void dayText(std::string& out, std::int64_t n) const {
    if (n <= 2) {
      padN(out, day, n);
    } else if (n == 3) {
      out += names.DaysShort[static_cast<std::size_t>(weekday)];
    } else {
      out += names.Days[static_cast<std::size_t>(weekday)];
    }
  }

  void elapsedText(std::string& out, const ptok& t) const {
    std::int64_t v = t.s == "h" ? totalSeconds / 3600 : t.s == "m" ? totalSeconds / 60 : totalSeconds;
    padN(out, v, t.n);
  }

  void write(std::string& out, std::size_t pos) const {
    const ptok& t = tokens[pos];
    switch (t.kind) {
      case ptLiteral:
        out += t.s;
        break;
      case ptDigit:
        if (!afterSecondsDot(tokens, pos)) out += t.s;
        break;
      case ptPoint:
        out += '.';
        if (pos > 0 && isSecondsToken(tokens[pos - 1]) && pos + 1 < tokens.size() && tokens[pos + 1].kind == ptDigit) {
          padN(out, fraction, decimals);
        }
        break;
      case ptComma:
        out += ',';
        break;
      case ptPercent:
        out += '%';
        break;
      case ptYear:
        if (t.n >= 3) {
          padN(out, year, 0);
        } else {
          padN(out, ((year % 100) + 100) % 100, 2);
        }
        break;
      case ptMonth:
        monthText(out, pos);
        break;
      case ptDay:
        dayText(out, t.n);
        break;
      case ptHour:
        // The twelve-hour form maps 0 to 12, 12 to 12 and 13 to 1.
        padN(out, twelveHour ? (hour + 11) % 12 + 1 : hour, t.n);
        break;
      case ptSecond:
        padN(out, second, t.n);
        break;
      case ptAMPM:
        if (!names.AM.empty()) {
          out += hour < 12 ? names.AM : names.PM;
        } else if (t.s == "A/P") {
          out += hour < 12 ? 'A' : 'P';
        } else {
          out += hour < 12 ? "AM" : "PM";
        }
        break;
      case ptElapsed:
        elapsedText(out, t);
        break;
      default:
        break;
    }
  }
};

}  // namespace

// Gives the longest run of "0" tokens right after a seconds point, at most 3, or 0 when there is
// none: "ss.00" gives 2.
int secondDecimals(const std::vector<ptok>& tokens) {
  int best = 0;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!isSecondsToken(tokens[i]) || tokens[i + 1].kind != ptPoint) continue;
    int count = 0;
    for (std::size_t j = i + 2; j < tokens.size() && tokens[j].kind == ptDigit && tokens[j].s == "0"; ++j) ++count;
    best = std::max(best, count);
  }
  return std::min(best, 3);
}

// The nearest date token before pos is asked first, then the nearest after it, with literals and
// AM/PM passed over: "mm" is minutes in "h:mm" and "mm:ss" but the month in "yyyy-mm-dd".
bool isMinute(const std::vector<ptok>& tokens, std::size_t pos) {
  for (std::size_t j = pos; j-- > 0;) {
    const ptok& t = tokens[j];
    if (!isDateKind(t.kind) || t.kind == ptAMPM) continue;
    if (t.kind == ptHour) return true;
    if (t.kind == ptElapsed && t.s == "h") return true;
    break;
  }
  for (std::size_t j = pos + 1; j < tokens.size(); ++j) {
    const ptok& t = tokens[j];
    if (!isDateKind(t.kind) || t.kind == ptAMPM) continue;
    if (t.kind == ptSecond) return true;
    if (t.kind == ptElapsed) return t.s == "s";
    return false;
  }
  return false;
}

bool afterSecondsDot(const std::vector<ptok>& tokens, std::size_t pos) {
  std::size_t j = pos;
  while (j > 0 && tokens[j - 1].kind == ptDigit) --j;
  if (j < 2) return false;  // the point must exist and not be the first token
  const std::size_t point = j - 1;
  return tokens[point].kind == ptPoint && isSecondsToken(tokens[point - 1]);
}

bool formatDate(std::string& out, const std::vector<ptok>& tokens, int decimals, const locale::Names& names,
                double x) {
  // With an elapsed token, a negative number is written as a minus sign and the parts of its
  // magnitude; otherwise the sign goes into the split.
  bool negElapsed =
      x < 0 && std::any_of(tokens.begin(), tokens.end(), [](const ptok& t) { return t.kind == ptElapsed; });
  auto parts = SplitSerial(negElapsed ? -x : x, decimals);
  // Nothing has been appended yet, so a failed split leaves out as it was.
  if (!parts) return false;
  if (negElapsed) out += '-';
  clock c(tokens, decimals, names, *parts);
  for (std::size_t i = 0; i < tokens.size(); ++i) c.write(out, i);
  return true;
}

}  // namespace qel::numfmt
