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
// sum is. Infinite or NaN terms make the total infinite or NaN, as plain addition does.

#include <cmath>

namespace qel {

class FSum {
 public:
  void Add(double x) {
    if (scaled_) {
      addAt(x * kDown);
    } else if (!addAt(x)) {
      scale();
      addAt(x * kDown);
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
      addAt(x * kDown * n);
      return;
    }
    Add(p);
    const double e = std::fma(x, n, -p);
    c_ += scaled_ ? e * kDown : e;
  }
  // The sum, infinite past the largest double.
  double Total() const { return scaled_ ? (s_ + c_) * kUp : s_ + c_; }
  // The sum over n.
  double Mean(double n) const { return scaled_ ? (s_ + c_) / n * kUp : (s_ + c_) / n; }

  bool operator==(const FSum&) const = default;

 private:
  static constexpr double kDown = 0x1p-64;
  static constexpr double kUp = 0x1p64;

  void scale() {
    s_ *= kDown;
    c_ *= kDown;
    scaled_ = true;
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
    const double z = t - s_;
    c_ += (s_ - (t - z)) + (x - z);
    s_ = t;
    return true;
  }

  double s_ = 0;
  double c_ = 0;
  bool scaled_ = false;
};

}  // namespace qel
