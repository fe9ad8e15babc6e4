// The statistics colour scales, data bars, icon sets and rank tests judge a cell by. A format's numbers are
// gathered once per cache lifetime; percentiles and rank cuts pick their order statistic by selection, since a
// whole-column rule may hold a million numbers and a full sort would cost more than every look of a frame.

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/numtext.h"
#include "base/text.h"
#include "base/unicode.h"
#include "sheet/rules/rules_internal.h"
#include "value/entry.h"

namespace qel::sheet::rules {

double nth(std::vector<double>& nums, std::size_t k) {
  std::int64_t lo = 0, hi = std::int64_t(nums.size()) - 1;
  auto K = std::int64_t(k);
  while (lo < hi) {
    std::int64_t mid = lo + (hi - lo) / 2;
    if (nums[std::size_t(mid)] < nums[std::size_t(lo)]) std::swap(nums[std::size_t(mid)], nums[std::size_t(lo)]);
    if (nums[std::size_t(hi)] < nums[std::size_t(lo)]) std::swap(nums[std::size_t(hi)], nums[std::size_t(lo)]);
    if (nums[std::size_t(hi)] < nums[std::size_t(mid)]) std::swap(nums[std::size_t(hi)], nums[std::size_t(mid)]);
    double pivot = nums[std::size_t(mid)];
    std::int64_t i = lo, j = hi;
    while (i <= j) {
      while (nums[std::size_t(i)] < pivot) ++i;
      while (nums[std::size_t(j)] > pivot) --j;
      if (i <= j) {
        std::swap(nums[std::size_t(i)], nums[std::size_t(j)]);
        ++i;
        --j;
      }
    }
    if (j < K && K < i) return nums[k];
    if (K >= i) {
      lo = i;
    } else {
      hi = j;
    }
  }
  return nums[k];
}

double percentile(std::vector<double>& nums, double p) {
  p = std::clamp(p, 0.0, 1.0);
  double r = double(nums.size() - 1) * p;
  auto k = static_cast<std::size_t>(r);
  double a = nth(nums, k);
  if (k + 1 >= nums.size()) return a;
  // After selection every number past k is at least a; the smallest of them is the next order statistic.
  double b = *std::min_element(nums.begin() + std::ptrdiff_t(k) + 1, nums.end());
  return a + (b - a) * (r - double(k));
}

double pointAt(const ScalePoint& p, std::vector<double>& nums, double lo, double hi) {
  double v = 0;
  if (auto parsed = value::ParseValue(TrimSpace(p.Value))) v = parsed->Num;
  switch (p.Kind) {
    case PointMin: return lo;
    case PointMax: return hi;
    case PointNum: return v;
    case PointPercent: return v * (hi - lo) / 100 + lo;
    case PointPercentile: return nums.empty() ? lo : percentile(nums, v / 100);
  }
  return v;
}

scaleStats::placed scaleStats::place(const value::Value& v) const {
  if (!ok || v.Kind != value::KindNumber || at.size() < 2) return {};
  std::size_t seg = (at.size() == 3 && v.Num > at[1]) ? 1 : 0;
  double a = at[seg], c = at[seg + 1];
  double pos = 0;
  if (a >= c) {
    pos = v.Num >= c ? 1 : 0;
  } else {
    pos = std::clamp((v.Num - a) / (c - a), 0.0, 1.0);
  }
  return {colors[seg], colors[seg + 1], true, pos};
}

std::pair<bool, double> rankCut(RuleOp op, std::string_view arg, std::vector<double>& nums) {
  if (nums.empty()) return {false, 0};
  auto count = double(nums.size());
  if (op == OpAboveAverage || op == OpBelowAverage) {
    double sum = 0;
    for (double x : nums) sum += x;
    return {true, sum / count};
  }
  double n = 0;
  if (auto v = numtext::ParseDouble(TrimSpace(arg))) n = *v;
  if (op == OpTopPercent || op == OpBottomPercent) n = std::floor(n * count / 100);
  n = std::max(std::trunc(n), 1.0);
  n = std::min(n, count);
  auto N = static_cast<std::size_t>(n);
  if (op == OpTop || op == OpTopPercent) return {true, nth(nums, nums.size() - N)};
  return {true, nth(nums, N - 1)};
}

// Equal values share a key: numbers by their value (1 and 1.0 alike), texts by their lower-cased form (not trimmed),
// booleans by their truth; empty cells, empty texts and errors have none.
std::optional<rankStats::key> rankStats::keyOf(const value::Value& v) {
  switch (v.Kind) {
    case value::KindNumber: return key{v.Kind, std::bit_cast<std::uint64_t>(v.Num), {}};
    case value::KindText:
      if (v.Str.empty()) return std::nullopt;
      return key{v.Kind, 0, unicode::ToLower(v.Str)};
    case value::KindBool: return key{v.Kind, v.Num != 0 ? 1u : 0u, {}};
    default: return std::nullopt;
  }
}

std::size_t rankStats::keyHash::operator()(const key& k) const {
  std::size_t h = std::hash<std::uint64_t>()(k.bits) ^ (std::size_t(k.kind) << 1);
  return k.text.empty() ? h : h ^ std::hash<std::string>()(k.text);
}

bool rankStats::match(RuleOp op, const value::Value& v) const {
  if (op == OpDuplicate || op == OpUnique) {
    std::optional<key> k = keyOf(v);
    if (!k) return false;
    auto it = count.find(*k);
    std::int64_t n = it == count.end() ? 0 : it->second;
    return op == OpDuplicate ? n >= 2 : n < 2;
  }
  if (!ok || v.Kind != value::KindNumber) return false;
  switch (op) {
    case OpTop:
    case OpTopPercent: return v.Num >= cut;
    case OpBottom:
    case OpBottomPercent: return v.Num <= cut;
    case OpAboveAverage: return v.Num > cut;
    case OpBelowAverage: return v.Num < cut;
    default: return false;
  }
}

}  // namespace qel::sheet::rules
