// The plain-number and fraction layouts of format codes.

#include <algorithm>
#include <charconv>
#include <cmath>

#include "numfmt/code_internal.h"
#include "numfmt/general.h"

namespace qel::numfmt {
namespace {

enum : std::uint8_t { roleNone = 255, roleInt = 0, roleFrac = 1, roleExp = 2 };

bool allZeros(std::string_view s) { return s.find_first_not_of('0') == std::string_view::npos; }

// What a placeholder left without a digit shows: "0" for "0", a space for "?", nothing for "#".
void addFill(std::string& out, const ptok& t) {
  if (t.s[0] == '0') out += '0';
  if (t.s[0] == '?') out += ' ';
}

// Leading spaces stay in front; the rest, from 4 characters on, is cut in threes from the right.
void appendGrouped(std::string& out, std::string_view text, const std::string& mark) {
  std::size_t lead = text.find_first_not_of(' ');
  if (lead == std::string_view::npos) lead = text.size();
  out.append(text.substr(0, lead));
  std::string_view rest = text.substr(lead);
  if (rest.size() < 4) {
    out.append(rest);
    return;
  }
  std::size_t first = rest.size() % 3 == 0 ? 3 : rest.size() % 3;
  out.append(rest.data(), first);
  for (std::size_t i = first; i < rest.size(); i += 3) {
    out.append(mark.data(), mark.size());
    out.append(rest.data() + i, 3);
  }
}

// 10^n for the exponents a double can have, without an intermediate overflow or underflow.
double divPow10(double x, int e) {
  if (e < -290) return x * 1e30 / std::pow(10.0, e + 30);
  return x / std::pow(10.0, e);
}

struct numDigits {
  FixedDigits d;
  int exp = 0;  // the exponent of a scientific section
};

numDigits scientific(int fracPlaces, double magnitude) {
  numDigits r;
  if (magnitude == 0 || !std::isfinite(magnitude)) {
    r.d = Fixed(fracPlaces, Rounding::HalfAwayFromZero, 0);
    return r;
  }
  int e = static_cast<int>(std::floor(std::log(magnitude) * 0.4342944819032518));
  // The logarithm may land one off near a power of ten; the mantissa always has one integer digit.
  for (int tries = 0; tries < 3; ++tries) {
    r.d = Fixed(fracPlaces, Rounding::HalfAwayFromZero, divPow10(magnitude, e));
    if (r.d.Int.size() > 1) {
      ++e;
    } else if (r.d.Int.empty() && !allZeros(r.d.Frac)) {
      --e;
    } else {
      break;
    }
  }
  r.exp = e;
  return r;
}

// Decimal digits of a whole number held in a double; non-finite values count as 0.
void appendWhole(std::string& out, double v) {
  if (!(v < 9007199254740992.0) || !(v >= 0)) {
    FixedDigits f = Fixed(0, Rounding::HalfAwayFromZero, std::isfinite(v) ? v : 0);
    out += f.Int.empty() ? "0" : f.Int;
    return;
  }
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(v));
  out.append(buf, res.ptr);
}

bool isDigitLiteral(const ptok& t) { return t.kind == ptLiteral && t.s.size() == 1 && t.s[0] >= '0' && t.s[0] <= '9'; }

void appendLiterals(std::string& out, const std::vector<ptok>& toks) {
  for (const ptok& t : toks) {
    if (t.kind == ptLiteral) out += t.s;
  }
}

// Pads a numerator on the left or a denominator on the right to its placeholders.
void appendPadded(std::string& out, std::string_view digits, const std::vector<ptok>& toks, bool left) {
  std::string pad;
  for (std::size_t i = digits.size(); i < toks.size(); ++i) {
    if (toks[i].kind == ptDigit) addFill(pad, toks[i]);
  }
  if (left) out += pad;
  out.append(digits);
  if (!left) out += pad;
}

// The best fraction for f in [0, 1): a fixed denominator's rounded numerator, or the closest n/d with d below
// 10^k (k denominator placeholders, at most 5); ties keep the smaller denominator.
void approximate(double f, const fracLayout& l, double& num, double& den) {
  if (l.fixed > 0) {
    den = static_cast<double>(l.fixed);
    num = std::round(den * f);
    return;
  }
  int k = std::min<int>(static_cast<int>(l.denominator.size()), 5);
  int maxDen = 1;
  for (int i = 0; i < k; ++i) maxDen *= 10;
  --maxDen;
  num = f >= 0.5 ? 1 : 0;
  den = 1;
  double best = std::fabs(f - num);
  for (int d = 2; d <= maxDen && best != 0; ++d) {
    double n = std::round(d * f);
    double err = std::fabs(f - n / d);
    if (err < best) {
      best = err;
      num = n;
      den = d;
    }
  }
}

}  // namespace

numLayout layoutNumber(std::vector<ptok> tokens) {
  numLayout l;
  l.tokens = std::move(tokens);
  const int n = static_cast<int>(l.tokens.size());
  l.role.assign(l.tokens.size(), roleNone);
  l.ordinal.assign(l.tokens.size(), 0);
  for (int i = 0; i < n; ++i) {
    const ptok& t = l.tokens[i];
    switch (t.kind) {
      case ptDigit: {
        auto& list = l.exponent >= 0 ? l.expPos : (l.point >= 0 ? l.fracPos : l.intPos);
        l.role[i] = l.exponent >= 0 ? roleExp : (l.point >= 0 ? roleFrac : roleInt);
        l.ordinal[i] = static_cast<int>(list.size());
        list.push_back(i);
        break;
      }
      case ptPoint:
        if (l.point < 0 && l.exponent < 0) l.point = i;
        break;
      case ptExponent:
        if (l.exponent < 0) l.exponent = i;
        break;
      case ptPercent:
        ++l.percents;
        break;
      case ptGeneral:
        l.general = true;
        break;
      default:
        break;
    }
  }
  if (!l.intPos.empty()) {
    bool comma = false, literal = false;
    for (int i = l.intPos.front() + 1; i < l.intPos.back(); ++i) {
      comma = comma || l.tokens[i].kind == ptComma;
      literal = literal || l.tokens[i].kind == ptLiteral;
    }
    l.grouped = comma && !literal;
    for (int i = l.intPos.back() + 1; i < n && l.tokens[i].kind == ptComma; ++i) ++l.scale;
  }
  return l;
}

void formatNumber(std::string& out, bool negative, const numLayout& l, const locale::Locale& loc, double magnitude) {
  const double given = magnitude;
  for (int i = 0; i < l.percents; ++i) magnitude *= 100;
  for (int i = 0; i < l.scale; ++i) magnitude /= 1000;
  const int fracCount = static_cast<int>(l.fracPos.size());
  // A percent of the largest numbers is past the largest double: the code's scaling then moves the decimal point
  // of the digits instead (by this many places to the right).
  const int shift = std::isfinite(magnitude) || !std::isfinite(given) ? 0 : 2 * l.percents - 3 * l.scale;

  numDigits nd;
  if (l.general && l.intPos.empty()) {
    nd.d.Int = GeneralIn(loc, magnitude);
    nd.d.Frac.assign(static_cast<std::size_t>(fracCount), '0');
  } else if (l.exponent >= 0) {
    nd = scientific(fracCount, shift > 0 ? given : magnitude);
    if (shift > 0) nd.exp += shift;
  } else if (shift > 0) {
    nd.d = Fixed(fracCount + shift, Rounding::HalfAwayFromZero, given);
    nd.d.Int += nd.d.Frac.substr(0, static_cast<std::size_t>(shift));
    nd.d.Frac.erase(0, static_cast<std::size_t>(shift));
  } else {
    nd.d = Fixed(fracCount, Rounding::HalfAwayFromZero, magnitude);
  }
  const std::string& ints = nd.d.Int;
  const std::string& fracs = nd.d.Frac;
  if (negative && !(allZeros(ints) && allZeros(fracs))) out += '-';

  // Fraction placeholders past `keep` sit in the trailing zeros that "#" and "?" hide.
  std::size_t keep = fracs.size();
  while (keep > 0 && fracs[keep - 1] == '0' && l.tokens[l.fracPos[keep - 1]].s[0] != '0') --keep;

  const int intCount = static_cast<int>(l.intPos.size());
  const int intLen = static_cast<int>(ints.size());
  // The text of integer placeholder j: the digit aligned to it from the right; the leftmost takes all that remain.
  auto addInt = [&](std::string& to, int j) {
    int idx = intLen - (intCount - j);
    if (j == 0 && idx >= 0) {
      to.append(ints, 0, static_cast<std::size_t>(idx) + 1);
    } else if (idx >= 0) {
      to += ints[idx];
    } else {
      addFill(to, l.tokens[l.intPos[j]]);
    }
  };
  const int firstInt = l.intPos.empty() ? -1 : l.intPos.front();

  const int n = static_cast<int>(l.tokens.size());
  for (int i = 0; i < n; ++i) {
    const ptok& t = l.tokens[i];
    switch (t.kind) {
      case ptLiteral:
        out += t.s;
        break;
      case ptDigit:
        if (l.role[i] == roleInt) {
          if (!l.grouped) {
            addInt(out, l.ordinal[i]);
          } else if (l.ordinal[i] == 0) {
            // Integer placeholders without a digit are the leftmost ones: their fills, then all the digits.
            const int fills = std::max(intCount - intLen, 0);
            if (fills == 0) {
              appendGrouped(out, ints, loc.Group);
            } else {
              std::string joined;
              for (int j = 0; j < fills; ++j) addFill(joined, l.tokens[l.intPos[j]]);
              joined += ints;
              appendGrouped(out, joined, loc.Group);
            }
          }
        } else if (l.role[i] == roleFrac) {
          std::size_t k = static_cast<std::size_t>(l.ordinal[i]);
          if (k < keep) {
            out += fracs[k];
          } else if (t.s[0] == '?') {
            out += ' ';
          }
        } else if (l.ordinal[i] == 0) {
          char buf[16];
          auto res = std::to_chars(buf, buf + sizeof buf, std::abs(nd.exp));
          std::size_t len = static_cast<std::size_t>(res.ptr - buf);
          if (l.expPos.size() > len) out.append(l.expPos.size() - len, '0');
          out.append(buf, len);
        }
        break;
      case ptPoint:
        if (i == l.point) out += loc.Decimal;
        break;
      case ptComma:
        if (firstInt < 0 || i < firstInt || (l.point >= 0 && i > l.point)) out += ',';
        break;
      case ptPercent:
        out += '%';
        break;
      case ptExponent:
        if (i == l.exponent) out += nd.exp < 0 ? "E-" : (t.s[0] == '+' ? "E+" : "E");
        break;
      case ptGeneral:
        if (!l.intPos.empty()) break;
        if (out.empty() && n == 1) {
          out.swap(nd.d.Int);  // the whole section is "General": hand its text over
        } else {
          out += ints;
        }
        break;
      default:
        break;
    }
  }
}

bool layoutFraction(const std::vector<ptok>& tokens, fracLayout& out) {
  const std::size_t n = tokens.size();
  std::size_t slash = 0;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (tokens[i].kind == ptLiteral && tokens[i].s == "/" && tokens[i - 1].kind == ptDigit &&
        (tokens[i + 1].kind == ptDigit || isDigitLiteral(tokens[i + 1]))) {
      slash = i;
      break;
    }
  }
  if (slash == 0) return false;
  std::size_t numStart = slash;
  while (numStart > 0 && tokens[numStart - 1].kind == ptDigit) --numStart;
  std::size_t denEnd = slash + 1;
  while (denEnd < n && (tokens[denEnd].kind == ptDigit || isDigitLiteral(tokens[denEnd]))) ++denEnd;

  out.numerator.assign(tokens.begin() + numStart, tokens.begin() + slash);
  out.denominator.assign(tokens.begin() + slash + 1, tokens.begin() + denEnd);
  out.suffix.assign(tokens.begin() + denEnd, tokens.end());

  std::string written;
  for (const ptok& t : out.denominator) written += t.s;
  std::int64_t fixed = 0;
  auto res = std::from_chars(written.data(), written.data() + written.size(), fixed);
  out.fixed = res.ec == std::errc() && res.ptr == written.data() + written.size() && fixed > 0 ? fixed : 0;

  std::size_t lastDigit = numStart;
  for (std::size_t i = 0; i < numStart; ++i) {
    if (tokens[i].kind == ptDigit) lastDigit = i;
  }
  out.wholeHasDigit = lastDigit < numStart;
  std::size_t wholeEnd = out.wholeHasDigit ? lastDigit + 1 : numStart;
  out.whole = layoutNumber(std::vector<ptok>(tokens.begin(), tokens.begin() + wholeEnd));
  out.gap.assign(tokens.begin() + wholeEnd, tokens.begin() + numStart);
  return true;
}

void formatFraction(std::string& out, bool negative, const locale::Locale& loc, double magnitude, const fracLayout& l) {
  if (!std::isfinite(magnitude)) magnitude = 0;
  double whole = std::floor(magnitude);
  double num = 0, den = 1;
  approximate(magnitude - whole, l, num, den);
  if (num == den) {
    num = 0;
    whole += 1;
  }
  if (!l.wholeHasDigit) {
    num += den * whole;
    whole = 0;
  }
  if (negative && (whole != 0 || num != 0)) out += '-';

  std::string wholeText;
  if (l.wholeHasDigit) {
    formatNumber(wholeText, false, l.whole, loc, whole);
  } else {
    appendLiterals(wholeText, l.whole.tokens);
  }
  const bool blank = isBlank(wholeText);

  if (num == 0 && l.wholeHasDigit) {
    out += blank ? std::string("0") : wholeText;
  } else if (num != 0 || l.fixed > 0) {
    out += wholeText;
    if (!blank) appendLiterals(out, l.gap);
    std::string digits;
    appendWhole(digits, num);
    appendPadded(out, digits, l.numerator, true);
    out += '/';
    digits.clear();
    appendWhole(digits, den);
    if (l.fixed > 0) {
      out += digits;
    } else {
      appendPadded(out, digits, l.denominator, false);
    }
  } else {
    out += wholeText;
    out += "0/1";
  }
  appendLiterals(out, l.suffix);
}

}  // namespace qel::numfmt
