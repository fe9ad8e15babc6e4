// A typed entry read into a cell: classified, cleaned of control characters and made into a cell.

#include "sheet/entry.h"

#include <cmath>
#include <iterator>
#include <type_traits>
#include <utility>

#include "base/numtext.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "functions/registry.h"
#include "sheet/formulaops.h"
#include "sheet/store/store.h"
#include "value/entry.h"

namespace qel::sheet {

namespace {

bool startsWith(std::string_view s, char c) { return !s.empty() && s[0] == c; }

// Drops C0 and C1 controls and DEL; invalid bytes become U+FFFD.
std::string cleaned(std::string_view text) {
  bool plain = true;
  for (unsigned char b : text) {
    if (b < 0x20 || b >= 0x7F) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::Decode(text, i);
    char32_t r = d.rune;
    if (!(r < 0x20 || (r >= 0x7F && r <= 0x9F))) {
      if (r == utf8::kReplacement) {
        utf8::Append(out, r);
      } else {
        out.append(text.substr(i, d.size));
      }
    }
    i += d.size;
  }
  return out;
}

// The value a cell holds before any recalculation: its text, its typed number or boolean.
value::Value constantValue(const Cell& c) {
  if (c.Input.empty()) return {};
  if (const auto* n = c.expr.As<formula::Num>()) {
    if (!std::isfinite(n->V)) return {value::KindError, 0, "#NUM!"};
    return {value::KindNumber, n->V, {}};
  }
  if (const auto* b = c.expr.As<formula::Bool>()) return {value::KindBool, b->V ? 1.0 : 0.0, {}};
  if (c.expr) return {};
  std::string_view s = c.Input;
  if (c.Format.Kind != value::FormatKind::Text && startsWith(s, '\'')) s.remove_prefix(1);
  return {value::KindText, 0, std::string(s)};
}

}  // namespace

std::optional<TypedPlain> typedPlain(std::string_view text) {
  auto p = plainDigits(text);
  if (!p) return std::nullopt;
  const bool negative = startsWith(text, '-');
  const std::string_view body = negative ? text.substr(1) : text;
  const std::int64_t digits = p->digits;
  const std::size_t decimals = p->decimals;
  // The digits are read as the general entry reader reads them, the sign applied after. At most 15 significant
  // digits make the integer exact in a double, and so is every power of ten up to 1e22: one division of the two is
  // correctly rounded, the double the general reader gives. Longer fractions (leading zeros) take that reader.
  static constexpr double tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  double x = 0;
  if (decimals < std::size(tens)) {
    x = double(digits) / tens[decimals];
  } else if (auto v = numtext::ParseDouble(body)) {
    x = *v;
  } else {
    return std::nullopt;
  }
  return TypedPlain{negative ? -x : x, p->dec};
}

Classified classify(std::string_view text) {
  if (startsWith(text, '\'')) return {};
  // Most typed numbers are plain decimals, which bring no format: read without the general entry reader.
  if (auto n = typedPlain(text)) return {formula::Num{n->num}, {}, std::nullopt};
  if (auto v = value::ParseValue(text)) return {formula::Num{v->Num}, v->Format, std::nullopt};
  if (text.size() <= 12) {  // "falſe" upper-cases to FALSE too
    std::string up = unicode::ToUpper(text);
    if (up == "TRUE" || up == "FALSE") return {formula::Bool{up == "TRUE"}, {}, std::nullopt};
  }
  bool formula = startsWith(text, '=');
  if (!formula && (startsWith(text, '+') || startsWith(text, '-'))) {
    // A sign that reads as no value: the entry is a formula exactly when it parses, so parse once.
    auto tree = formula::Parse(text, funcLookup());
    if (!tree) return {};
    return {std::move(*tree), {}, std::nullopt};
  }
  if (!formula) return {};
  auto tree = formula::Parse(text, funcLookup());
  if (!tree) return {{}, {}, std::move(tree.error())};
  return {std::move(*tree), {}, std::nullopt};
}

bool readsOtherwise(std::string_view text) {
  Classified c = classify(text);
  return c.expr || c.err;
}

Result<std::optional<Cell>> readEntry(std::string_view text, const value::Format& f, bool adopt, bool asText,
                                      const sheet::Style& st) {
  std::string in = cleaned(text);
  if (in.empty()) return formattingOnly(f, st);
  Cell c;
  c.Format = f;
  c.Style = st;
  formula::Node expr;
  if (!asText) {
    Classified k = classify(in);
    if (k.err) return std::unexpected(std::move(*k.err));
    if (adopt && !k.format.IsZero() && f.Kind != value::FormatKind::Text) c.Format = k.format;
    expr = std::move(k.expr);
  } else {
    c.typedText = readsOtherwise(in);
  }
  c.Input = std::move(in);
  setExpr(c, std::move(expr));
  c.Value = constantValue(c);
  return std::optional<Cell>(std::move(c));
}

Result<std::optional<Cell>> newCell(std::string_view text, const value::Format& f, bool adopt, const sheet::Style& st) {
  return readEntry(text, f, adopt, f.Kind == value::FormatKind::Text, st);
}

// --- Cell derivations ------------------------------------------------------------------------------------------

std::optional<Cell> formattingOnly(const value::Format& f, const sheet::Style& st) {
  if (f.IsZero() && st.IsZero()) return std::nullopt;
  Cell c;
  c.Format = f;
  c.Style = st;
  return c;
}

std::optional<Cell> withNote(std::optional<Cell> c, std::string_view note) {
  if (note.empty()) return c;
  if (!c) c.emplace();
  c->Note = std::string(note);
  return c;
}

std::optional<Cell> leftover(const Cell* c) {
  if (!c) return std::nullopt;
  return withNote(formattingOnly(c->Format, c->Style), c->Note);
}

}  // namespace qel::sheet
