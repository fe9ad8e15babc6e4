// Value axes: a range cut into round steps that fit the cells, the user's bounds, logarithmic decades and the tick
// labels.

#include "chart/scale.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numtext.h"

namespace qel::chart {

namespace {

constexpr double eps = 1e-9;

int clampLen(int length) { return std::max(length, 1); }

// Trying the most intervals first keeps the labels as dense as the room allows.
int firstTry(int length, int minGap, int maxIntervals) {
  return std::min(maxIntervals, std::max(length / std::max(minGap, 1), 1));
}

// One interval over the whole range, which stands when no candidate fits. With k at least 1 the
// axis has a cell even for a length of 0.
scale fallback(int length, double lo, double hi) {
  scale s;
  s.lo = lo;
  s.hi = hi;
  s.step = hi - lo;
  s.n = 1;
  s.k = clampLen(length);
  return s;
}

// The suffix and decimals for values up to max(|lo|, |hi|) that lie step apart, in the units already chosen.
void sized(tickLabels& f, double lo, double hi, double step) {
  const double size = std::max(std::abs(lo), std::abs(hi)) * f.mul, st = step * f.mul;
  f.suffix = "", f.div = 1, f.decimals = 0;
  // The step counts as well as the size: an axis to 12,000 in steps of 500 gets no K.
  if (size >= 1e9 && st >= 1e8) {
    f.suffix = "B", f.div = 1e9;
  } else if (size >= 1e6 && st >= 1e5) {
    f.suffix = "M", f.div = 1e6;
  } else if (size >= 1e4 && st >= 1e3) {
    f.suffix = "K", f.div = 1e3;
  }
  const double r = st / f.div;
  if (r >= 1 || !(r > 0) || std::isinf(r)) return;
  // h places bring the step's first digit before the point, and a leftover fraction adds one: 0.2
  // becomes 2 and takes one decimal, 0.25 becomes 2.5 and takes two.
  int h = int(std::ceil(-std::log10(r) - eps));
  double scaled = r * std::pow(10, h);
  f.decimals = std::min(h + (std::abs(scaled - std::round(scaled)) > 1e-6 ? 1 : 0), 15);
}

std::string labelWith(const tickLabels& f, double v) {
  double a = v * f.mul / f.div;
  // Noise such as -1.1e-16 must print without a minus. The sign comes off before grouping because
  // groupDigits would count it as a digit and give "-,100".
  bool minus = a < 0 && std::abs(a) > 1e-12;
  if (minus) {
    a = std::abs(a);
  } else if (std::abs(a) <= 1e-12) {
    a = 0;
  }
  // Nought is nought in any unit: an axis reads "0" at its zero, not "0.0M".
  const bool nought = a == 0 && *f.suffix != 0;
  return fmt::format("{}{}{}{}{}", minus ? "-" : "", f.dollar ? "$" : "",
                     nought ? std::string("0") : groupDigits(numtext::Fixed(a, f.decimals)), nought ? "" : f.suffix,
                     f.percent ? "%" : "");
}

}  // namespace

double niceStep(double x) {
  if (!(x > 0) || std::isinf(x)) return 1;
  double p = std::pow(10, std::floor(std::log10(x)));
  // For 16.7, p is 10 and the answer 20. The factor forgives rounding, so 5.000000001 stays at 5
  // and the result can lie a hair below x.
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * p * 1.000000001 >= x) return m * p;
  return 10 * p;
}

double scale::pos(double v) const {
  // On a logarithmic axis lo and hi are exponents, so v must become one before the division.
  if (log) v = v <= 0 ? -std::numeric_limits<double>::infinity() : std::log10(v);
  return double(n) * k * (v - lo) / (hi - lo);
}

double scale::at(double v) const {
  double p = pos(v);
  // Clamping would let NaN through.
  if (std::isnan(p)) return 0;
  return std::clamp(p, 0.0, double(n) * k);
}

double scale::tick(int i) const {
  double v = lo + i * step;
  return log ? std::pow(10, v) : v;
}

std::string scale::label(double v) const {
  if (!log) return labelWith(fmt, v);
  // The copy keeps the percent and dollar settings; passing v as its own step sizes this tick
  // alone.
  tickLabels f = fmt;
  sized(f, v, v, v);
  return labelWith(f, v);
}

tickLabels tickFormat(const scale& s, const value::Format& format) {
  tickLabels f;
  using K = value::FormatKind;
  if (format.Kind == K::Percent) {
    f.mul = 100;
    f.percent = true;
  }
  f.dollar = format.Kind == K::Accounting || format.Kind == K::Currency;
  // Reads f.mul, so the percent factor must be set first: a step of 0.25 counts as 25 and needs no
  // decimals.
  sized(f, s.lo, s.hi, s.step);
  return f;
}

std::string groupDigits(std::string_view digits) {
  std::size_t dot = digits.find('.');
  std::string_view whole = digits.substr(0, dot);
  std::string out;
  out.reserve(digits.size() + whole.size() / 3);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  if (dot != std::string_view::npos && dot + 1 < digits.size()) {
    out += '.';
    out += digits.substr(dot + 1);
  }
  return out;
}

scale newScale(int length, int minGap, int maxIntervals, const value::Format& format, double lo, double hi) {
  if (lo == hi) {
    if (lo == 0) {
      hi = 1;
    } else if (lo > 0) {
      lo = 0;
    } else {
      hi = 0;
    }
  }
  scale s = fallback(length, lo, hi);
  for (int n = firstTry(length, minGap, maxIntervals); n >= 1; --n) {
    double step = niceStep((hi - lo) / n);
    // Both ends move out to multiples of the step: 3 to 97 with n = 6 has a raw step of 15.7,
    // rounded to 20, and becomes 0 to 100. The count is then 5, not n, so k is worked out from
    // count.
    double lo2 = std::floor(lo / step + eps) * step, hi2 = std::ceil(hi / step - eps) * step;
    int count = int(std::round((hi2 - lo2) / step));
    if (count <= 0) continue;
    int k = length / count;
    // The last try gives up the minimum gap and takes any interval of at least one cell.
    if (k >= minGap || (n == 1 && k > 0)) {
      s.lo = lo2, s.hi = hi2, s.step = step, s.n = count, s.k = k;
      break;
    }
  }
  s.fmt = tickFormat(s, format);
  return s;
}

bool fixedTicks(bool hasMin, bool hasMax, int n, double lo, double hi, scale& out) {
  if (hasMin && hasMax) {
    out.lo = lo, out.hi = hi, out.step = (hi - lo) / n, out.n = n;
    return true;
  }
  // The fixed end stays put and the free one moves out to a whole number of steps: from 10 towards
  // 20 with n = 6, the step is 2 and the count 5.
  double step = niceStep((hi - lo) / n);
  int count = int(std::ceil((hi - lo) / step - eps));
  if (count < 1) return false;
  out.step = step, out.n = count;
  if (hasMin) {
    out.lo = lo, out.hi = lo + count * step;
  } else {
    out.lo = hi - count * step, out.hi = hi;
  }
  return true;
}

scale newFixedScale(bool hasMin, bool hasMax, int length, int minGap, int maxIntervals, const value::Format& format,
                    double lo, double hi) {
  scale taken = fallback(length, lo, hi), odd;
  bool haveTaken = false, haveOdd = false;
  for (int n = firstTry(length, minGap, maxIntervals); n >= 1 && !haveTaken; --n) {
    scale c;
    if (!fixedTicks(hasMin, hasMax, n, lo, hi, c)) continue;
    c.k = length / c.n;
    if (!(c.k >= minGap || (n <= 1 && c.k > 0))) continue;
    // Two fixed ends leave no room to round the step. 0 to 100 in 6 is put aside as odd and 5
    // steps of 20 win; 0 to 7 has no round division, so its first, densest one is used.
    if (hasMin && hasMax && niceStep(c.step) != c.step) {
      if (!haveOdd) odd = c, haveOdd = true;
      continue;
    }
    taken = c, haveTaken = true;
  }
  scale s = haveTaken ? taken : haveOdd ? odd : taken;
  s.fmt = tickFormat(s, format);
  return s;
}

scale newLogScale(int length, int minGap, const value::Format& format, double lo, double hi) {
  if (hi <= 0) lo = 1, hi = 10;
  // Zero and below have no logarithm, so the axis then starts from a tenth of hi.
  int e0 = int(std::floor(std::log10(lo <= 0 ? hi / 10 : lo) + eps));
  int e1 = int(std::ceil(std::log10(hi) - eps));
  if (e1 <= e0) e1 = e0 + 1;
  const int d = e1 - e0;
  int n = 1, k = 0, s = 1;
  for (int step : {1, 2, 3, 5, 10, 20, 50, 100}) {
    s = step;
    // Rounds up so the last interval covers e1. For 15 decades in 6 cells with a gap of 2, steps
    // of 1, 2 and 3 leave too few cells; 5 gives 3 intervals of 2.
    n = (d + step - 1) / step;
    k = length / n;
    if (k >= minGap || n == 1) break;
  }
  scale out;
  out.lo = e0;
  out.hi = e0 + n * s;
  out.step = s;
  out.n = n;
  out.k = std::max(k, 1);
  out.log = true;
  out.fmt = tickFormat(out, format);
  return out;
}

scale newAxis(int length, int minGap, int maxIntervals, const value::Format& format, double lo, double hi,
              const sheet::ChartOptions& o) {
  if (o.HasMin) lo = o.Min;
  if (o.HasMax) hi = o.Max;
  // A lone bound beyond the data makes its own range: a minimum of 10 over data up to 5 gives 10
  // to 20. The 1.0 keeps a bound of 0 from giving an empty range.
  if (o.HasMin && !o.HasMax && lo >= hi) hi = lo + std::max(std::abs(lo), 1.0);
  if (o.HasMax && !o.HasMin && lo >= hi) lo = hi - std::max(std::abs(hi), 1.0);
  if (lo > hi) std::swap(lo, hi);
  if (o.Log) return newLogScale(length, minGap, format, lo, hi);
  // Equal bounds fall through to newScale, which widens them to take in 0.
  if ((o.HasMin || o.HasMax) && hi > lo)
    return newFixedScale(o.HasMin, o.HasMax, length, minGap, maxIntervals, format, lo, hi);
  return newScale(length, minGap, maxIntervals, format, lo, hi);
}

}  // namespace qel::chart
