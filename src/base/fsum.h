#pragma once
// A running sum of doubles that keeps the rounding error of every addition and adds it back at the end, for every
// additive fold of the system (SUM and its conditional kin, the averages, the dispersions, the pivot's sums).
//
// A plain loop rounds once per term, so a million amounts with two decimals end some units of the ninth decimal
// away from their sum, and that noise shows in every text written with all the digits a double holds. Here each
// addition's error is found exactly (Knuth's two-sum) and gathered apart, so the total carries the error of about
// one rounding: the amounts sum to the double nearest their exact sum. The cost is a few more additions per term
// off the critical path, which a fold that reads its terms from cells does not notice.
//
// A sum that passes the largest double though its terms do not (two cells of 1.7E+308) goes on at 2^-64 of its
// size instead of becoming infinite, so that a mean within range is still reached; Total is then infinite, as the
// sum is. Terms too small to keep all their digits at that scale (below 2^-958) are summed apart at their own, so
// that 1E+308 twice, less 1E+308 twice, plus 1E-300 is still 1E-300. Infinite or NaN terms make the total infinite
// or NaN, as plain addition does.

#include <cmath>

namespace qel {

class FSum {
 public:
  void Add(double x) {
    if (scaled_) {
      addScaled(x);
    } else if (!addAt(x)) {
      scale();
      addScaled(x);
    }
  }
  // x added n times (n a whole number below 2^53): the product's own rounding error is kept as well.
  void AddTimes(double x, double n) {
    const double p = x * n;
    if (!std::isfinite(p) || scaled_) {
      // Past the largest double the product goes in at 2^-64, its error far below the sum's digits.
      if (!std::isfinite(x)) {
        Add(p);
        return;
      }
      if (!scaled_) scale();
      if (std::fabs(x) < kSmall) {
        twoSum(smallS_, smallC_, p);
        smallC_ += std::fma(x, n, -p);
      } else {
        addAt(x * kDown * n);
      }
      return;
    }
    Add(p);
    const double e = std::fma(x, n, -p);
    c_ += scaled_ ? e * kDown : e;
  }
  // The sum, infinite past the largest double.
  double Total() const { return scaled_ ? (s_ + c_) * kUp + (smallS_ + smallC_) : s_ + c_; }
  // The sum over n.
  double Mean(double n) const {
    return scaled_ ? (s_ + c_) / n * kUp + (smallS_ + smallC_) / n : (s_ + c_) / n;
  }

  bool operator==(const FSum&) const = default;

 private:
  static constexpr double kDown = 0x1p-64;
  static constexpr double kUp = 0x1p64;
  // Below this a term times kDown falls among the subnormals and loses digits.
  static constexpr double kSmall = 0x1p-958;

  // The sum that is about to pass the largest double is never small itself, but the errors gathered so far may be.
  void scale() {
    s_ *= kDown;
    if (std::fabs(c_) < kSmall) {
      smallC_ = c_;
      c_ = 0;
    } else {
      c_ *= kDown;
    }
    scaled_ = true;
  }
  // Adds x (unscaled) to a scaled sum: at 2^-64, or apart where that would lose its digits.
  void addScaled(double x) {
    if (std::fabs(x) < kSmall) {
      twoSum(smallS_, smallC_, x);
    } else {
      addAt(x * kDown);
    }
  }
  // Adds x at the sum's present scale; false, changing nothing, where finite terms would pass the largest double
  // of an unscaled sum.
  bool addAt(double x) {
    const double t = s_ + x;
    if (!std::isfinite(t)) [[unlikely]] {
      if (!scaled_ && std::isfinite(s_) && std::isfinite(x)) return false;
      s_ = t;
      return true;
    }
    twoSum(s_, c_, x);
    return true;
  }
  // s + x into s, the error of that addition into c (Knuth's two-sum).
  static void twoSum(double& s, double& c, double x) {
    const double t = s + x;
    const double z = t - s;
    c += (s - (t - z)) + (x - z);
    s = t;
  }

  double s_ = 0;
  double c_ = 0;
  // Once scaled: the terms too small for the scale, at their own.
  double smallS_ = 0;
  double smallC_ = 0;
  bool scaled_ = false;
};

}  // namespace qel
