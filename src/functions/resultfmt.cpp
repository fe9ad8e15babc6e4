// Volatility and format inference over syntax trees.

#include "functions/resultfmt.h"

#include <algorithm>

namespace qel::functions {

using value::Format;
using value::FormatKind;

namespace {

bool dateLike(const Format& f) { return value::IsTime(f.Kind); }
// The zero format is automatic, so the kind alone decides.
bool plain(const Format& f) { return f.Kind == FormatKind::Auto || f.Kind == FormatKind::Text; }

Format firstQualifying(Format&& l, Format&& r) {
  if (!plain(l)) return std::move(l);
  if (!plain(r)) return std::move(r);
  return Format{};
}

// The operator of a binary node as one character, 0 for the longer ones (which give no format).
char opChar(const std::string& op) { return op.size() == 1 ? op[0] : 0; }

}  // namespace

bool IsVolatile(const Node& n) {
  if (!n) return false;
  if (const auto* c = n.As<formula::Call>()) {
    const auto* d = static_cast<const FuncDef*>(c->Fn);
    if (d && d->Volatile) return true;
    return std::any_of(c->Args.begin(), c->Args.end(), [](const Node& a) { return IsVolatile(a); });
  }
  if (const auto* b = n.As<formula::Binary>()) return IsVolatile(b->L) || IsVolatile(b->R);
  if (const auto* u = n.As<formula::Unary>()) return IsVolatile(u->X);
  if (n.Is<formula::Array>() || n.Is<formula::Invoke>()) {
    bool any = false;
    formula::EachChild(n, [&](const Node& c) {
      if (!any) any = IsVolatile(c);
    });
    return any;
  }
  return false;
}

Format InferFormat(const Node& n, const FormatOf& formatOf) {
  // A number is the most common leaf of everyday formulas and gives no format.
  if (!n || n.Is<formula::Num>()) return {};
  // Every recalculated formula runs this over its whole tree, so the recursion stays a plain call; only a
  // function's hook gets it wrapped.
  auto of = [&](const Node& x) { return InferFormat(x, formatOf); };
  if (const auto* r = n.As<formula::Ref>()) return formatOf(r->Sheet, r->Addr);
  if (const auto* r = n.As<formula::Range>()) return formatOf(r->Sheet, r->Rect.From);
  if (const auto* u = n.As<formula::Unary>()) {
    if (u->Op == "-" || u->Op == "+") return of(u->X);
    return {};
  }
  if (const auto* b = n.As<formula::Binary>()) {
    char op = opChar(b->Op);
    if (op != '+' && op != '-' && op != '*' && op != '/') return {};
    Format l = of(b->L), r = of(b->R);
    if (op == '+') return firstQualifying(std::move(l), std::move(r));
    if (op == '-') return dateLike(l) && dateLike(r) ? Format{} : firstQualifying(std::move(l), std::move(r));
    return dateLike(l) || dateLike(r) ? Format{} : firstQualifying(std::move(l), std::move(r));
  }
  if (const auto* a = n.As<formula::Array>()) {
    if (a->Rows.empty() || a->Rows[0].empty()) return {};
    return of(a->Rows[0][0]);
  }
  if (const auto* c = n.As<formula::Call>()) {
    const auto* d = static_cast<const FuncDef*>(c->Fn);
    if (!d) return {};
    if (d->format) return d->format(c->Args, FormatOfNode(of));
    return {};
  }
  return {};
}

FormatHook returns(Format f) {
  return [f](std::span<const Node>, const FormatOfNode&) { return f; };
}

FormatHook inheritFrom(std::size_t k) {
  return [k](std::span<const Node> args, const FormatOfNode& of) { return k < args.size() ? of(args[k]) : Format{}; };
}

Format inheritOf(std::span<const Node> args, const FormatOfNode& of) {
  for (const Node& a : args) {
    Format f = of(a);
    if (!plain(f)) return f;
  }
  return {};
}

FormatHook inherit() { return inheritOf; }

}  // namespace qel::functions
