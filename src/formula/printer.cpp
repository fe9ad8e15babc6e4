// The canonical printer. Parentheses are regenerated from the binding strength of each node, only where needed.

#include <charconv>
#include <cmath>

#include "formula/formula_internal.h"

namespace qel::formula {

namespace {

// Trees made by hand may hold an operator the parser never makes; it binds tightest, so it is always bracketed.
int opPower(std::string_view op) {
  int p = binaryPrec(op);
  return p != 0 ? p : 100;
}

int unaryPower(std::string_view op) {
  if (op == "%") return 80;
  if (op == "#NOT#") return 20;
  return 75;
}

int power(const Node& n) {
  if (auto* b = n.As<Binary>()) return opPower(b->Op);
  if (auto* u = n.As<Unary>()) return unaryPower(u->Op);
  return 100;
}

void printNode(textOut& out, const Node& n);

// Most operators are one byte: stored without a call to memcpy.
void writeOp(textOut& out, const std::string& op) {
  if (op.size() == 1) {
    out.push_back(op[0]);
  } else {
    out += op;
  }
}

void printChild(textOut& out, const Node& n, bool parens) {
  if (parens) out.push_back('(');
  printNode(out, n);
  if (parens) out.push_back(')');
}

void printArgs(textOut& out, const Nodes& args) {
  out.push_back('(');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back(',');
    printNode(out, args[i]);
  }
  out.push_back(')');
}

void printUnary(textOut& out, const Unary& u) {
  int p = unaryPower(u.Op);
  if (u.Op == "%") {
    printChild(out, u.X, power(u.X) < p);
    out.push_back('%');
    return;
  }
  writeOp(out, u.Op);
  printChild(out, u.X, power(u.X) < p);
}

void writeSheet(textOut& out, const std::string& sheet) {
  if (sheet.empty()) return;
  appendQuotedSheet(out, sheet);
  out.push_back('!');
}

struct printer {
  textOut& out;

  void operator()(const Num& x) const { appendNum(out, x.V); }
  void operator()(const Str& x) const {
    out.push_back('"');
    for (char c : x.V) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  void operator()(const Bool& x) const { out += x.V ? std::string_view("TRUE") : std::string_view("FALSE"); }
  void operator()(const Empty&) const {}
  void operator()(const RefErr&) const { out += "#REF!"; }
  void operator()(const Name& x) const { out += x.Name; }
  void operator()(const Local& x) const { out += x.Name; }
  void operator()(const Ref& x) const {
    writeSheet(out, x.Sheet);
    appendRefString(out, x.Addr, x.Abs);
  }
  void operator()(const Range& x) const {
    writeSheet(out, x.Sheet);
    appendRangeString(out, x.Rect.From, x.Rect.To, x.Abs[0], x.Abs[1]);
  }
  void operator()(const TableBox& x) const { out += x->String(); }
  void operator()(const Unary& x) const { printUnary(out, x); }
  void operator()(const Binary& x) const {
    int p = opPower(x.Op);
    printChild(out, x.L, power(x.L) < p);
    writeOp(out, x.Op);
    printChild(out, x.R, power(x.R) <= p);
  }
  void operator()(const Call& x) const {
    if (x.Fn != nullptr) out += x.Fn->Signature().Name;
    printArgs(out, x.Args);
  }
  void operator()(const Invoke& x) const {
    printNode(out, x.Fn);
    printArgs(out, x.Args);
  }
  void operator()(const Array& x) const {
    out.push_back('{');
    for (std::size_t r = 0; r < x.Rows.size(); ++r) {
      if (r > 0) out.push_back(';');
      for (std::size_t c = 0; c < x.Rows[r].size(); ++c) {
        if (c > 0) out.push_back(',');
        printNode(out, x.Rows[r][c]);
      }
    }
    out.push_back('}');
  }
};

void printNode(textOut& out, const Node& n) {
  if (n) std::visit(printer{out}, n.Var());
}

}  // namespace

// Plain digits from 1e-6 up to 1e21, else a capital "E" with a sign and two or more exponent digits; always the
// fewest digits that read back as the same double.
void appendNum(textOut& out, double v) {
  char buf[40];
  double m = std::fabs(v);
  if (v == 0) {
    out.push_back('0');
    return;
  }
  if (m < 1e15 && v == std::trunc(v)) {
    // Whole numbers print as their digits.
    if (v < 0) out.push_back('-');
    appendDigits(out, static_cast<std::uint64_t>(m), 0);
    return;
  }
  if (m >= 1e-6 && m < 1e9) {
    // Most fractions typed in formulas have a few decimals: the smallest k with n / 10^k == v gives those
    // digits. Both n (below 10^15) and 10^k are exact doubles and the division rounds correctly, so the text
    // reads back as v; a text with fewer digits would have been found at a smaller k, and no two texts of at
    // most 15 digits read as the same double, so these are the digits the general path finds too.
    static constexpr double scale[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
    for (int k = 1; k <= 6; ++k) {
      double n = std::nearbyint(m * scale[k]);
      if (n < 1e15 && n / scale[k] == m) {
        if (v < 0) out.push_back('-');
        appendDigits(out, static_cast<std::uint64_t>(n), k);
        return;
      }
    }
  }
  if (std::isnan(v) || std::isinf(v)) {
    // Only rewriters can build such a number; it has no literal form, so it prints as an expression that makes it.
    out += std::isnan(v) ? "(0/0)" : (v > 0 ? "(1E+308*10)" : "(-1E+308*10)");
    return;
  }
  // The shortest digits come from the exponent form; plain numbers are laid out from them, so a large value shows
  // its shortest digits followed by zeros rather than its full binary expansion.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e = sci.find('e');
  if (!(m >= 1e-6 && m < 1e21)) {
    out.append(sci.substr(0, e));
    out.push_back('E');
    out.append(sci.substr(e + 1));
    return;
  }
  if (v < 0) {
    out.push_back('-');
    sci.remove_prefix(1);
    --e;
  }
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  char digits[20];
  std::size_t nd = 0;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits[nd++] = c;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits, nd);
    return;
  }
  auto intDigits = static_cast<std::size_t>(exp) + 1;
  if (nd <= intDigits) {
    out.append(digits, nd);
    out.append(intDigits - nd, '0');
    return;
  }
  out.append(digits, intDigits);
  out.push_back('.');
  out.append(digits + intDigits, nd - intDigits);
}

std::string Expr(const Node& n) {
  textOut out;
  printNode(out, n);
  return out.str();
}

std::string Text(const Node& tree) {
  textOut out;
  out.push_back('=');
  printNode(out, tree);
  return out.str();
}

}  // namespace qel::formula
