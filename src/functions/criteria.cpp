// The criterion language of the conditional functions and wildcard matching.

#include <cmath>

#include "base/unicode.h"
#include "base/utf8.h"
#include "functions/args.h"
#include "value/entry.h"

namespace qel::functions {

namespace {

bool isBlank(const Value& v) { return v.Kind == value::KindEmpty || (v.Kind == value::KindText && v.Str.empty()); }

bool cmpBy(std::string_view op, int c) {
  if (op == "=") return c == 0;
  if (op == "<>") return c != 0;
  if (op == "<") return c < 0;
  if (op == ">") return c > 0;
  if (op == "<=") return c <= 0;
  return c >= 0;
}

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

}  // namespace

int numCmp(double a, double b) {
  if (value::SameShown(a, b)) return 0;
  if (std::isnan(a)) return std::isnan(b) ? 0 : -1;
  if (std::isnan(b)) return 1;
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool hasWildcards(std::string_view s) { return s.find_first_of("*?~") != std::string_view::npos; }

bool wildMatch(std::string_view pattern, std::string_view text) {
  std::u32string p = runes(pattern), t = runes(text);
  std::size_t i = 0, k = 0, m = 0;
  std::size_t star = std::u32string::npos;
  for (;;) {
    if (i == t.size()) {
      while (k < p.size() && p[k] == U'*') ++k;
      return k == p.size();
    }
    if (k < p.size()) {
      if (p[k] == U'~' && k + 1 < p.size() && p[k + 1] == t[i]) {
        ++i;
        k += 2;
        continue;
      }
      if (p[k] == U'?') {
        ++i;
        ++k;
        continue;
      }
      if (p[k] != U'~' && p[k] != U'*' && p[k] == t[i]) {
        ++i;
        ++k;
        continue;
      }
      if (p[k] == U'*') {
        star = k;
        m = i;
        ++k;
        continue;
      }
    }
    if (star == std::u32string::npos) return false;
    k = star + 1;
    i = m + 1;
    m = i;
  }
}

Criterion newCriterion(const Value& v) {
  Criterion c;
  if (v.Kind == value::KindText) {
    std::string_view s = v.Str;
    for (std::string_view op : {"<=", ">=", "<>", "<", ">", "="}) {
      if (s.starts_with(op)) {
        c.op = std::string(op);
        s.remove_prefix(op.size());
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
      if (op == "=") return isBlank(v);
      if (op == "<>") return !isBlank(v);
      return false;
    case value::KindNumber:
    case value::KindBool:
      if (v.Kind == kind) return cmpBy(op, numCmp(v.Num, num));
      if (v.Kind == value::KindText && kind == value::KindNumber && (op == "=" || op == "<>")) {
        auto p = value::ParseValue(v.Str);
        if (p && !value::IsTime(p->Format.Kind)) return cmpBy(op, numCmp(p->Num, num));
      }
      return op == "<>";
    case value::KindText:
      if (v.Kind != value::KindText) return op == "<>";
      if (op == "=") return wildMatch(text, v.Str);
      if (op == "<>") return !wildMatch(text, v.Str);
      {
        std::string a = unicode::ToLower(v.Str), b = unicode::ToLower(text);
        int c = a.compare(b);
        return cmpBy(op, c < 0 ? -1 : (c > 0 ? 1 : 0));
      }
    default:
      return false;
  }
}

std::expected<CriteriaSet, Value> criteriaArgs(const CallArgs& args, std::size_t start, Reader& r) {
  CriteriaSet out;
  for (std::size_t i = start; i + 1 < args.size(); i += 2) {
    Matrix m = matrixArg(args[i], r);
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
