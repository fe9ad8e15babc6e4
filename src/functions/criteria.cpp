// The criterion language of the conditional functions and wildcard matching.

#include <algorithm>
#include <cmath>

#include "base/unicode.h"
#include "base/utf8.h"
#include "functions/args.h"
#include "value/entry.h"

namespace qel::functions {

namespace {

using Op = Criterion::Op;

// A text of length zero is as blank as an empty cell, so a formula giving "" meets "=" and fails
// "<>".
bool isBlank(const Value& v) { return v.Kind == value::KindEmpty || (v.Kind == value::KindText && v.Str.empty()); }

// c is the sign of the cell compared with the criterion, in that order; swapping the operands
// would turn "<" into ">".
bool cmpBy(Op op, int c) {
  switch (op) {
    case Op::Eq:
      return c == 0;
    case Op::Ne:
      return c != 0;
    case Op::Lt:
      return c < 0;
    case Op::Gt:
      return c > 0;
    case Op::Le:
      return c <= 0;
    case Op::Ge:
      return c >= 0;
  }
  return false;
}

bool ascii(std::string_view s) {
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// Right for bytes below 0x80 only: where char is signed, a higher byte would widen to a huge code
// point, so callers test ascii() first.
char32_t lowerAscii(char ch) { return static_cast<char32_t>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch); }

// Decoding to code points makes "?" take one whole letter such as "é", not one of its bytes.
// Lowering comes first and may change the length, so callers use the size of the result.
std::u32string runes(std::string_view s) {
  std::u32string out;
  std::string low = unicode::ToLower(s);
  for (std::size_t i = 0; i < low.size();) {
    auto d = utf8::Decode(low, i);
    out.push_back(d.rune);
    i += d.size;
  }
  return out;
}

// The matcher over code points already in lower case; p(k) and t(i) give them.
template <typename P, typename T>
bool matchRunes(const P& p, std::size_t pn, const T& t, std::size_t tn) {
  // i walks the text and k the pattern; star is the last "*" seen and m the text position where
  // its remainder was last tried.
  std::size_t i = 0, k = 0, m = 0;
  std::size_t star = std::u32string::npos;
  for (;;) {
    if (i == tn) {
      while (k < pn && p(k) == U'*') ++k;
      return k == pn;
    }
    if (k < pn) {
      char32_t pk = p(k);
      // "~" makes the next pattern character literal, so "~*" takes only a "*". A "~" that doesn't
      // pair up this way matches nothing, itself included.
      if (pk == U'~' && k + 1 < pn && p(k + 1) == t(i)) {
        ++i;
        k += 2;
        continue;
      }
      if (pk == U'?') {
        ++i;
        ++k;
        continue;
      }
      if (pk != U'~' && pk != U'*' && pk == t(i)) {
        ++i;
        ++k;
        continue;
      }
      if (pk == U'*') {
        star = k;
        m = i;
        ++k;
        continue;
      }
    }
    // On a mismatch the last "*" swallows one more character and the rest of the pattern is
    // retried. For "a*c" on "abcc", the rest "c" is tried at positions 1, 2 and 3, and the last
    // try reaches the end. Going back to the latest "*" is enough, as earlier ones already matched
    // with the least text.
    if (star == std::u32string::npos) return false;
    k = star + 1;
    i = m + 1;
    m = i;
  }
}

// The order of the texts in lower case, as byte strings; lower is b already in lower case.
int lowerCompare(std::string_view a, std::string_view lower) {
  if (ascii(a)) {
    // ASCII lowers byte by byte: no text is built for the cell.
    std::size_t n = std::min(a.size(), lower.size());
    for (std::size_t i = 0; i < n; ++i) {
      auto x = static_cast<unsigned char>(lowerAscii(a[i])), y = static_cast<unsigned char>(lower[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == lower.size() ? 0 : (a.size() < lower.size() ? -1 : 1);
  }
  int c = unicode::ToLower(a).compare(lower);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int numCmp(double a, double b) {
  // Numbers further apart than the shown comparison reaches are ordered as they are; most tests end here.
  if (a == b) return 0;
  // 0.1+0.2 and 0.3 differ by about 5.5e-17, under the limit of 3e-15, and so go on to SameShown.
  // NaN and infinity against a finite number also fall through, since their test here is false.
  if (std::fabs(a - b) > 1e-14 * std::max(std::fabs(a), std::fabs(b))) return a < b ? -1 : 1;
  if (value::SameShown(a, b)) return 0;
  // NaN sorts before every number and equals itself, which keeps the order total.
  if (std::isnan(a)) return std::isnan(b) ? 0 : -1;
  if (std::isnan(b)) return 1;
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool hasWildcards(std::string_view s) { return s.find_first_of("*?~") != std::string_view::npos; }

bool wildMatch(std::string_view pattern, std::string_view text) {
  if (ascii(pattern) && ascii(text)) {
    // The common case takes no allocation: every criterion test of a scan comes here.
    return matchRunes([&](std::size_t k) { return lowerAscii(pattern[k]); }, pattern.size(),
                      [&](std::size_t i) { return lowerAscii(text[i]); }, text.size());
  }
  std::u32string p = runes(pattern), t = runes(text);
  return matchRunes([&](std::size_t k) { return p[k]; }, p.size(), [&](std::size_t i) { return t[i]; }, t.size());
}

Criterion newCriterion(const Value& v) {
  Criterion c;
  if (v.Kind == value::KindText) {
    std::string_view s = v.Str;
    // The two-character operators must come first: otherwise "<=5" would be taken as "<" with the
    // operand "=5".
    static constexpr std::pair<std::string_view, Op> ops[] = {{"<=", Op::Le}, {">=", Op::Ge}, {"<>", Op::Ne},
                                                              {"<", Op::Lt},  {">", Op::Gt},  {"=", Op::Eq}};
    for (const auto& [text, op] : ops) {
      if (s.starts_with(text)) {
        c.op = op;
        s.remove_prefix(text.size());
        break;
      }
    }
    if (s.empty()) {
      c.kind = value::KindEmpty;
    } else if (auto p = value::ParseValue(s)) {
      c.kind = value::KindNumber;
      c.num = p->Num;
    } else if (unicode::EqualFold(s, "TRUE") || unicode::EqualFold(s, "FALSE")) {
      c.kind = value::KindBool;
      c.num = unicode::EqualFold(s, "TRUE") ? 1 : 0;
    } else {
      c.kind = value::KindText;
      c.text = std::string(s);
      c.lower = unicode::ToLower(s);
      c.wild = hasWildcards(s);
    }
    return c;
  }
  if (v.Kind == value::KindNumber || v.Kind == value::KindBool) {
    c.kind = v.Kind;
    c.num = v.Num;
  }
  return c;
}

bool Criterion::test(const Value& v) const {
  switch (kind) {
    case value::KindEmpty:
      if (op == Op::Eq) return isBlank(v);
      if (op == Op::Ne) return !isBlank(v);
      return false;
    case value::KindNumber:
    case value::KindBool:
      if (v.Kind == kind) return cmpBy(op, numCmp(v.Num, num));
      // Texts take part in "=" and "<>" only: "$5" equals 5, while ">4" never accepts it. Texts
      // that can't be parsed, or that parse as times, differ from every number.
      if (v.Kind == value::KindText && kind == value::KindNumber && (op == Op::Eq || op == Op::Ne)) {
        auto p = value::ParseValue(v.Str);
        if (p && !value::IsTime(p->Format.Kind)) return cmpBy(op, numCmp(p->Num, num));
      }
      return op == Op::Ne;
    case value::KindText:
      if (v.Kind != value::KindText) return op == Op::Ne;
      if (op == Op::Eq) return wildMatch(text, v.Str);
      if (op == Op::Ne) return !wildMatch(text, v.Str);
      // Ordering ignores wildcards: "*" and "?" compare as plain characters.
      return cmpBy(op, lowerCompare(v.Str, lower));
    default:
      return false;
  }
}

// Only the matrix's blank is tested, so an error stored in a cell of the range passes through and
// is left to the criteria.
std::expected<Matrix, Value> rangeArg(Arg a, Reader& r) {
  Matrix m = matrixArg(a, r);
  // An error blank of a sheet range is its missing sheet; of an array, only its fill.
  if (!m.arr && m.blank.Kind == value::KindError) return std::unexpected(std::move(m.blank));
  return m;
}

// Reads range and criterion pairs from start on, keeping ranges[i] and crits[i] in step. The
// leftmost failing pair decides the result, and within a pair a range error precedes a criterion
// error, which precedes a shape mismatch with the first range.
std::expected<CriteriaSet, Value> criteriaArgs(const CallArgs& args, std::size_t start, Reader& r) {
  CriteriaSet out;
  for (std::size_t i = start; i + 1 < args.size(); i += 2) {
    auto got = rangeArg(args[i], r);
    if (!got) return std::unexpected(std::move(got.error()));
    Matrix& m = *got;
    Value cv = r.eval1(args[i + 1]);
    if (cv.Kind == value::KindError) return std::unexpected(std::move(cv));
    if (!out.ranges.empty() && (m.rows != out.ranges[0].rows || m.cols != out.ranges[0].cols)) {
      return std::unexpected(value::ErrValue);
    }
    out.ranges.push_back(std::move(m));
    out.crits.push_back(newCriterion(cv));
  }
  return out;
}

}  // namespace qel::functions
