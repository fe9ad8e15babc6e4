#pragma once
// A value axis: a range cut into a few equal intervals of whole cells, with round steps (0, 20, 40, …), the user's
// bounds, or whole decades on a logarithmic axis, and tick labels in the units of the data's number format
// (percent, dollar sign, K, M and B, thousands separators). The plans decide the axis length and the room a tick
// needs; they draw the axis.

#include <string>
#include <string_view>

#include "sheet/features.h"
#include "value/format.h"

namespace qel::chart {

// How tick values are written: units from the number format and, on a linear axis, a suffix and decimals chosen
// once for the whole axis.
struct tickLabels {
  double mul = 1;  // 100 for percent
  bool dollar = false, percent = false;
  const char* suffix = "";
  double div = 1;
  int decimals = 0;
};

struct scale {
  double lo = 0;  // value at the axis start; the exponent of ten on a logarithmic axis
  double hi = 1;
  double step = 1;  // between ticks (decades on a logarithmic axis)
  int n = 1;        // intervals: ticks 0..n
  int k = 1;        // cells per interval: the axis is n × k cells
  bool log = false;
  tickLabels fmt;

  // The unclamped position of v in cells from the axis start (−infinity for v ≤ 0 on a logarithmic axis).
  double pos(double v) const;
  // pos clamped to 0..n × k; NaN gives 0.
  double at(double v) const;
  // The value of tick i.
  double tick(int i) const;
  // The text of a tick's value; on a logarithmic axis each tick picks its own suffix and decimals.
  std::string label(double v) const;
};

// The value axis of a chart over [lo, hi] with the chart's bounds and log option.
scale newAxis(int length, int minGap, int maxIntervals, const value::Format& format, double lo, double hi,
              const sheet::ChartOptions& options);
// An automatic linear scale: the range widened to hold 0 when it is one value, then to whole round steps.
scale newScale(int length, int minGap, int maxIntervals, const value::Format& format, double lo, double hi);
// A linear scale with one or both ends fixed.
scale newFixedScale(bool hasMin, bool hasMax, int length, int minGap, int maxIntervals, const value::Format& format,
                    double lo, double hi);
// One candidate of newFixedScale with n intervals (k and labels unset); false when it has none.
bool fixedTicks(bool hasMin, bool hasMax, int n, double lo, double hi, scale& out);
// Whole decades.
scale newLogScale(int length, int minGap, const value::Format& format, double lo, double hi);
// The round step (1, 2, 2.5 or 5 times a power of ten) at least x; 1 for x ≤ 0, NaN or infinity.
double niceStep(double x);
// The labels of a scale in a format.
tickLabels tickFormat(const scale& s, const value::Format& format);
// "1234567.25" → "1,234,567.25".
std::string groupDigits(std::string_view digits);

}  // namespace qel::chart
