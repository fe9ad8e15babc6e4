// Exact decimal arithmetic on GMP integers: 34 significant digits, rounding half to even.

#include "decimal/decimal.h"

#include <gmp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/numtext.h"

namespace qel::decimal {

using u128 = unsigned __int128;

// The one door to a Decimal's fields for the operations below.
struct Access {
  static Decimal make(bool neg, u128 coef, std::int64_t exp) {
    Decimal d;
    d.neg_ = neg;
    d.coef_ = coef;
    d.exp_ = static_cast<std::int32_t>(exp);
    return d;
  }
  static u128 coef(const Decimal& d) { return d.coef_; }
  static std::int64_t exp(const Decimal& d) { return d.exp_; }
  static bool neg(const Decimal& d) { return d.neg_; }
};

namespace {

static_assert(sizeof(mp_limb_t) == 8 && GMP_NAIL_BITS == 0, "limbs are assumed to be 64 plain bits");

constexpr int kMaxDigits = 38;  // every coefficient below 10^38 fits 128 bits
constexpr std::int64_t kMaxTextExponent = 999'999'999;

constexpr std::array<u128, kMaxDigits + 1> kPow10 = [] {
  std::array<u128, kMaxDigits + 1> t{};
  t[0] = 1;
  for (int i = 1; i <= kMaxDigits; ++i) t[i] = t[i - 1] * 10;
  return t;
}();

int digits(u128 c) {
  if (c == 0) return 1;
  auto hi = static_cast<std::uint64_t>(c >> 64);
  int bits = hi != 0 ? 128 - std::countl_zero(hi) : 64 - std::countl_zero(static_cast<std::uint64_t>(c));
  int n = (bits * 1233) >> 12;  // bits × log10(2), never above the true count
  return c >= kPow10[n] ? n + 1 : n;
}

// Powers of ten as GMP limbs, made at compile time so that a wide operand never computes or allocates one.
// 10^96 bounds every wide intermediate: no operation's exact result spans more than 78 digits.
constexpr int kMaxWidePow = 96;
constexpr int kPowLimbs = 6;
struct LimbPow {
  std::array<mp_limb_t, kPowLimbs> limb{};
  int size = 0;
};
constexpr std::array<LimbPow, kMaxWidePow + 1> kPow10Limbs = [] {
  std::array<LimbPow, kMaxWidePow + 1> t{};
  t[0].limb[0] = 1;
  t[0].size = 1;
  for (int k = 1; k <= kMaxWidePow; ++k) {
    u128 carry = 0;
    for (int i = 0; i < kPowLimbs; ++i) {
      u128 x = static_cast<u128>(t[k - 1].limb[i]) * 10 + carry;
      t[k].limb[i] = static_cast<mp_limb_t>(x);
      carry = x >> 64;
    }
    int n = kPowLimbs;
    while (n > 1 && t[k].limb[n - 1] == 0) --n;
    t[k].size = n;
  }
  return t;
}();

// Read-only GMP views that borrow their limbs (from the table, or held inline), so that an operand never
// allocates. Both must outlive their uses.
class Pow10 {
 public:
  explicit Pow10(std::int64_t k) {
    assert(k >= 0 && k <= kMaxWidePow);
    mpz_roinit_n(z_, kPow10Limbs[k].limb.data(), kPow10Limbs[k].size);
  }
  Pow10(const Pow10&) = delete;
  Pow10& operator=(const Pow10&) = delete;
  mpz_srcptr get() const { return z_; }

 private:
  mpz_t z_;
};

class Wide {
 public:
  explicit Wide(u128 x) : limb_{static_cast<mp_limb_t>(x), static_cast<mp_limb_t>(x >> 64)} {
    mpz_roinit_n(z_, limb_, limb_[1] != 0 ? 2 : limb_[0] != 0 ? 1 : 0);
  }
  Wide(const Wide&) = delete;
  Wide& operator=(const Wide&) = delete;
  mpz_srcptr get() const { return z_; }

 private:
  mp_limb_t limb_[2];
  mpz_t z_;
};

// An mpz_t that frees itself, with room for every wide intermediate so that it allocates once. Only ever a local
// of one operation.
class Big {
 public:
  Big() { mpz_init2(v_, 64 * (kPowLimbs + 1)); }
  ~Big() { mpz_clear(v_); }
  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;

  mpz_ptr get() { return v_; }
  mpz_srcptr get() const { return v_; }
  // The value, which the caller knows to be below 2^128.
  u128 small() const {
    return (static_cast<u128>(mpz_getlimbn(v_, 1)) << 64) | static_cast<u128>(mpz_getlimbn(v_, 0));
  }
  bool fits() const { return mpz_size(v_) <= 2; }
  int digits() const {
    if (mpz_sgn(v_) == 0) return 1;
    auto n = static_cast<int>(mpz_sizeinbase(v_, 10));  // exact or one too many
    return mpz_cmp(v_, Pow10(n - 1).get()) < 0 ? n - 1 : n;
  }

 private:
  mpz_t v_;
};

// Where the discarded digits of a rounding lie relative to half a unit of the last kept digit.
enum class Tail { Exact, Below, Half, Above };

Tail withSticky(Tail t, bool sticky) {
  if (!sticky) return t;
  return t == Tail::Exact ? Tail::Below : t == Tail::Half ? Tail::Above : t;
}

// Splits c (of n digits) into c / 10^d and the tail of c % 10^d, for d >= 1.
std::pair<u128, Tail> split(u128 c, int n, std::int64_t d) {
  if (d > n) return {0, c == 0 ? Tail::Exact : Tail::Below};
  u128 p = kPow10[d];
  u128 lo = c % p;
  u128 half = p / 2;
  return {c / p, lo == 0 ? Tail::Exact : lo < half ? Tail::Below : lo == half ? Tail::Half : Tail::Above};
}

// The same for a wide c, which is left holding the remainder; the quotient must have at most 38 digits.
std::pair<u128, Tail> split(Big& c, int n, std::int64_t d) {
  if (d > n) return {0, mpz_sgn(c.get()) == 0 ? Tail::Exact : Tail::Below};
  Pow10 p(d);
  Big q;
  mpz_tdiv_qr(q.get(), c.get(), c.get(), p.get());
  if (mpz_sgn(c.get()) == 0) return {q.small(), Tail::Exact};
  mpz_mul_2exp(c.get(), c.get(), 1);
  int cmp = mpz_cmp(c.get(), p.get());
  return {q.small(), cmp < 0 ? Tail::Below : cmp == 0 ? Tail::Half : Tail::Above};
}

bool roundsAway(u128 kept, Tail t, Rounding mode) {
  if (t == Tail::Exact) return false;
  switch (mode) {
    case Rounding::Down: return false;
    case Rounding::Up: return true;
    case Rounding::HalfUp: return t != Tail::Below;
    case Rounding::HalfEven: return t == Tail::Above || (t == Tail::Half && (kept & 1) != 0);
  }
  return false;
}

Outcome fail(Conditions c, Conditions* raised) {
  if (raised != nullptr) *raised |= c;
  return std::unexpected(c);
}

Outcome done(Decimal d, Conditions c, Conditions* raised) {
  if (c & Errors) return fail(c, raised);
  if (raised != nullptr) *raised |= c;
  return d;
}

std::int64_t etiny(const Context& ctx) { return std::int64_t{ctx.Emin} - ctx.Precision + 1; }

// Rounds the exact value (-1)^neg × c × 10^exp — with `sticky` standing for further nonzero digits below c — to
// the context and checks the exponent range. C is u128 or Big; a Big is consumed.
template <typename C>
Outcome finish(bool neg, C&& c, std::int64_t exp, bool sticky, const Context& ctx, Conditions* raised) {
  assert(ctx.Precision >= 1 && ctx.Precision <= kMaxDigits);
  int n;
  bool nonzero;
  if constexpr (std::is_same_v<std::remove_cvref_t<C>, u128>) {
    n = digits(c);
    nonzero = c != 0;
  } else {
    n = c.digits();
    nonzero = mpz_sgn(c.get()) != 0;
  }
  Conditions cond = 0;
  bool tiny = nonzero && exp + n - 1 < ctx.Emin;
  std::int64_t drop = std::max<std::int64_t>(n - ctx.Precision, 0);
  if (tiny) drop = std::max(drop, etiny(ctx) - exp);
  u128 kept;
  Tail tail = Tail::Exact;
  if (drop > 0) {
    std::tie(kept, tail) = split(c, n, drop);
    cond |= Rounded;
  } else if constexpr (std::is_same_v<std::remove_cvref_t<C>, u128>) {
    kept = c;
  } else {
    kept = c.small();
  }
  tail = withSticky(tail, sticky);
  exp += drop;
  if (tail != Tail::Exact) cond |= Inexact;
  if (roundsAway(kept, tail, ctx.Round)) {
    ++kept;
    if (kept == kPow10[ctx.Precision]) {  // 99…9 carried into one digit too many; the dropped digit is a zero
      kept /= 10;
      ++exp;
    }
  }
  if (tiny) cond |= Subnormal | ((cond & Inexact) ? Conditions{Underflow} : 0);
  if (kept == 0) {
    if (exp > ctx.Emax) exp = ctx.Emax, cond |= Clamped;
    if (exp < etiny(ctx)) exp = etiny(ctx), cond |= Clamped;
  } else if (exp + digits(kept) - 1 > ctx.Emax) {
    cond |= Overflow | Inexact | Rounded;
  }
  return done(Access::make(neg, kept, exp), cond, raised);
}

// Sum of (-1)^na × ca and (-1)^nb × cb, both already aligned to the exponent exp.
Outcome addAligned(bool na, u128 ca, bool nb, u128 cb, std::int64_t exp, const Context& ctx, Conditions* raised) {
  if (na == nb) return finish(na, ca + cb, exp, false, ctx, raised);
  if (ca == cb) return finish(false, u128{0}, exp, false, ctx, raised);
  return ca > cb ? finish(na, ca - cb, exp, false, ctx, raised) : finish(nb, cb - ca, exp, false, ctx, raised);
}

Outcome addImpl(const Decimal& a, bool bneg, const Decimal& b, const Context& ctx, Conditions* raised) {
  using A = Access;
  bool aneg = A::neg(a);
  u128 ac = A::coef(a), bc = A::coef(b);
  std::int64_t ae = A::exp(a), be = A::exp(b);
  if (ac == 0 && bc == 0) return finish(aneg && bneg, u128{0}, std::min(ae, be), false, ctx, raised);
  if (ac == 0 || bc == 0) {
    // x + 0: x, with its exponent lowered toward the zero's as far as the precision allows.
    bool xneg = ac != 0 ? aneg : bneg;
    u128 xc = ac != 0 ? ac : bc;
    std::int64_t xe = ac != 0 ? ae : be, ze = ac != 0 ? be : ae;
    std::int64_t s = std::clamp<std::int64_t>(xe - ze, 0, std::max(0, ctx.Precision - digits(xc)));
    return finish(xneg, xc * kPow10[s], xe - s, false, ctx, raised);
  }
  int an = digits(ac), bn = digits(bc);
  // Let a be the operand with the larger leading digit.
  if (ae + an < be + bn) std::swap(aneg, bneg), std::swap(ac, bc), std::swap(ae, be), std::swap(an, bn);
  std::int64_t aadj = ae + an - 1, badj = be + bn - 1;
  // A b wholly below both a's last digit and the first digit the rounding drops changes only which side of a the
  // sum lies on, so a single unit just below stands in for it and the alignment stays narrow.
  std::int64_t floor = std::min(ae, aadj - ctx.Precision - 1);
  if (badj < floor) bc = 1, bn = 1, be = floor - 1;
  std::int64_t exp = std::min(ae, be);
  std::int64_t sa = ae - exp, sb = be - exp;
  if (an + sa <= kMaxDigits && bn + sb <= kMaxDigits) {
    return addAligned(aneg, ac * kPow10[sa], bneg, bc * kPow10[sb], exp, ctx, raised);
  }
  Big x;
  mpz_mul(x.get(), Wide(ac).get(), Pow10(sa).get());
  if (aneg == bneg) {
    mpz_addmul(x.get(), Wide(bc).get(), Pow10(sb).get());
  } else {
    mpz_submul(x.get(), Wide(bc).get(), Pow10(sb).get());
  }
  int sign = mpz_sgn(x.get());
  if (sign == 0) return finish(false, u128{0}, exp, false, ctx, raised);
  mpz_abs(x.get(), x.get());
  return finish(sign > 0 ? aneg : bneg, x, exp, false, ctx, raised);
}

}  // namespace

Decimal Decimal::FromInt(std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  return Access::make(v < 0, v < 0 ? 0 - u : u, 0);
}

Outcome Decimal::FromText(std::string_view s) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  std::size_t intBegin = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  std::string_view intPart = s.substr(intBegin, i - intBegin), fracPart;
  if (i < s.size() && s[i] == '.') {
    std::size_t f = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    fracPart = s.substr(f, i - f);
  }
  if (intPart.empty() && fracPart.empty()) return std::unexpected(InvalidOperation);
  std::int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    std::size_t e0 = i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      exp = exp * 10 + (s[i] - '0');
      if (exp > kMaxTextExponent) return std::unexpected(InvalidOperation);
    }
    if (i == e0) return std::unexpected(InvalidOperation);
    if (eneg) exp = -exp;
  }
  if (i != s.size()) return std::unexpected(InvalidOperation);

  // The digits as one run; trailing zeros beyond 38 digits move into the exponent.
  auto at = [&](std::size_t k) { return k < intPart.size() ? intPart[k] : fracPart[k - intPart.size()]; };
  std::size_t total = intPart.size() + fracPart.size(), first = 0, end = total;
  while (first < total && at(first) == '0') ++first;
  exp -= static_cast<std::int64_t>(fracPart.size());
  while (end - first > kMaxDigits && at(end - 1) == '0') --end, ++exp;
  if (end - first > kMaxDigits) return std::unexpected(InvalidOperation);
  if (exp < -kMaxTextExponent || exp > kMaxTextExponent) return std::unexpected(InvalidOperation);
  u128 c = 0;
  for (std::size_t k = first; k < end; ++k) c = c * 10 + static_cast<unsigned>(at(k) - '0');
  return Access::make(neg, c, exp);
}

Outcome Decimal::FromDouble(double v) {
  if (!std::isfinite(v)) return std::unexpected(InvalidOperation);
  // Scientific form, because the plain form writes large whole numbers with all the digits of their binary value.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  auto d = FromText(std::string_view(buf, r.ptr - buf));
  // A whole number is held at exponent 0, as FromInt holds it.
  if (d && d->exp_ > 0 && digits(d->coef_) + d->exp_ <= kMaxDigits) {
    d->coef_ *= kPow10[d->exp_];
    d->exp_ = 0;
  }
  return d;
}

std::string Decimal::Text() const {
  // The coefficient's digits, in at most two 19-digit halves.
  char buf[48];
  char* p = buf;
  constexpr std::uint64_t k19 = 10'000'000'000'000'000'000u;
  if (coef_ >= k19) {
    p = std::to_chars(p, buf + sizeof buf, static_cast<std::uint64_t>(coef_ / k19)).ptr;
    char low[20];
    char* q = std::to_chars(low, low + sizeof low, static_cast<std::uint64_t>(coef_ % k19)).ptr;
    p = std::fill_n(p, 19 - (q - low), '0');
    p = std::copy(low, q, p);
  } else {
    p = std::to_chars(p, buf + sizeof buf, static_cast<std::uint64_t>(coef_)).ptr;
  }
  std::string_view ds(buf, p - buf);
  auto n = static_cast<std::int64_t>(ds.size());
  std::int64_t adj = exp_ + n - 1;
  std::string out;
  out.reserve(ds.size() + 16);
  if (neg_) out += '-';
  if (exp_ <= 0 && adj >= -6) {
    std::int64_t point = n + exp_;  // digits before the point
    if (exp_ == 0) {
      out += ds;
    } else if (point > 0) {
      out.append(ds.substr(0, point)).append(".").append(ds.substr(point));
    } else {
      out.append("0.").append(static_cast<std::size_t>(-point), '0').append(ds);
    }
    return out;
  }
  out += ds[0];
  if (n > 1) out.append(".").append(ds.substr(1));
  out += adj < 0 ? "E-" : "E+";
  char e[24];
  out.append(e, std::to_chars(e, e + sizeof e, adj < 0 ? -adj : adj).ptr);
  return out;
}

std::optional<double> Decimal::ToDouble() const {
  // Both factors exact, one correctly rounded operation: the nearest double, as reading the text would give.
  static constexpr double kExact10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (coef_ <= (u128{1} << 53) && exp_ >= -22 && exp_ <= 22) {
    double c = static_cast<double>(static_cast<std::uint64_t>(coef_));
    double v = exp_ >= 0 ? c * kExact10[exp_] : c / kExact10[-exp_];
    return neg_ ? -v : v;
  }
  return numtext::ParseDouble(Text());
}

std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) {
  bool az = a.coef_ == 0, bz = b.coef_ == 0;
  if (az && bz) return std::weak_ordering::equivalent;
  int sa = az ? 0 : a.neg_ ? -1 : 1, sb = bz ? 0 : b.neg_ ? -1 : 1;
  if (sa != sb) return sa <=> sb;
  // Same sign, both nonzero: compare magnitudes, then flip for negatives.
  std::int64_t aadj = a.exp_ + digits(a.coef_), badj = b.exp_ + digits(b.coef_);
  std::weak_ordering mag = std::weak_ordering::equivalent;
  if (aadj != badj) {
    mag = aadj <=> badj;
  } else if (a.exp_ >= b.exp_) {  // equal leading positions: the scaled coefficient has no more digits than the other
    mag = a.coef_ * kPow10[a.exp_ - b.exp_] <=> b.coef_;
  } else {
    mag = a.coef_ <=> b.coef_ * kPow10[b.exp_ - a.exp_];
  }
  return sa < 0 ? 0 <=> mag : mag;
}

Outcome Add(const Decimal& a, const Decimal& b, const Context& ctx, Conditions* raised) {
  return addImpl(a, Access::neg(b), b, ctx, raised);
}

Outcome Sub(const Decimal& a, const Decimal& b, const Context& ctx, Conditions* raised) {
  return addImpl(a, !Access::neg(b), b, ctx, raised);
}

Outcome Mul(const Decimal& a, const Decimal& b, const Context& ctx, Conditions* raised) {
  using A = Access;
  bool neg = A::neg(a) != A::neg(b);
  std::int64_t exp = A::exp(a) + A::exp(b);
  u128 ac = A::coef(a), bc = A::coef(b);
  if ((ac >> 64) == 0 && (bc >> 64) == 0) return finish(neg, ac * bc, exp, false, ctx, raised);
  Big x;
  mpz_mul(x.get(), Wide(ac).get(), Wide(bc).get());
  return finish(neg, x, exp, false, ctx, raised);
}

Outcome Div(const Decimal& a, const Decimal& b, const Context& ctx, Conditions* raised) {
  using A = Access;
  u128 ac = A::coef(a), bc = A::coef(b);
  if (bc == 0) return fail(ac == 0 ? DivisionUndefined : DivisionByZero, raised);
  bool neg = A::neg(a) != A::neg(b);
  std::int64_t ideal = A::exp(a) - A::exp(b);
  if (ac == 0) return finish(neg, u128{0}, ideal, false, ctx, raised);
  // Scale the dividend so that the quotient has at least one digit more than the precision; the remainder then
  // only tells whether anything lies below.
  int an = digits(ac), bn = digits(bc);
  std::int64_t k = std::max(0, ctx.Precision + bn - an + 1);
  std::int64_t exp = ideal - k;
  if (an + k <= kMaxDigits) {
    u128 n = ac * kPow10[k];
    u128 q = n / bc, r = n % bc;
    if (r == 0) {
      while (exp < ideal && q % 10 == 0) q /= 10, ++exp;
    }
    return finish(neg, q, exp, r != 0, ctx, raised);
  }
  Big n, q, r;
  mpz_mul(n.get(), Wide(ac).get(), Pow10(k).get());
  mpz_tdiv_qr(q.get(), r.get(), n.get(), Wide(bc).get());
  bool sticky = mpz_sgn(r.get()) != 0;
  if (!sticky) {
    while (exp < ideal && mpz_divisible_ui_p(q.get(), 10)) mpz_divexact_ui(q.get(), q.get(), 10), ++exp;
  }
  if (q.fits()) return finish(neg, q.small(), exp, sticky, ctx, raised);
  return finish(neg, q, exp, sticky, ctx, raised);
}

Outcome Quantize(const Decimal& x, int exp, const Context& ctx, Conditions* raised) {
  using A = Access;
  if (exp > ctx.Emax || exp < etiny(ctx)) return fail(InvalidOperation, raised);
  bool neg = A::neg(x);
  u128 c = A::coef(x);
  std::int64_t xe = A::exp(x);
  if (c == 0) return Access::make(neg, 0, exp);
  int n = digits(c);
  Conditions cond = 0;
  u128 kept;
  if (exp <= xe) {
    if (n + (xe - exp) > ctx.Precision) return fail(InvalidOperation, raised);
    kept = c * kPow10[xe - exp];
  } else {
    Tail tail;
    std::tie(kept, tail) = split(c, n, exp - xe);
    cond |= Rounded;
    if (tail != Tail::Exact) cond |= Inexact;
    if (roundsAway(kept, tail, ctx.Round)) ++kept;
    if (kept != 0 && digits(kept) > ctx.Precision) return fail(cond | InvalidOperation, raised);
  }
  if (kept != 0) {
    std::int64_t adj = exp + digits(kept) - 1;
    if (adj > ctx.Emax) return fail(cond | InvalidOperation, raised);
    if (adj < ctx.Emin) cond |= Subnormal | ((cond & Inexact) ? Conditions{Underflow} : 0);
  }
  return done(Access::make(neg, kept, exp), cond, raised);
}

}  // namespace qel::decimal
