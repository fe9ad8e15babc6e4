// Cell hyperlinks: what a text cell points at. Nothing here opens anything; the screen decides what to do with a
// target, and a target never carries what could drive the terminal.

#include <cctype>

#include "functions/eval.h"
#include "sheet/calc/reader.h"
#include "sheet/links/links.h"

namespace qel::sheet {

namespace {

bool startsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// The first argument of a HYPERLINK formula as its own value, with names bound as the cell binds them.
std::optional<value::Value> hyperlinkArg(Sheet& s, Addr a, const Cell& c) {
  if (c.Input.empty() || (c.Input[0] != '=' && c.Input[0] != '+' && c.Input[0] != '-')) return std::nullopt;
  const auto* call = c.expr.likeTree().As<formula::Call>();
  if (!call || !call->Fn || call->Fn->Signature().Name != "HYPERLINK" || call->Args.empty()) return std::nullopt;
  Workbook& wb = *s.Book();
  formula::Node tree = c.names.empty() ? c.expr.tree() : wb.bound(s, a, c);
  const auto* bound = tree.As<formula::Call>();
  if (!bound || bound->Args.empty()) return std::nullopt;
  formula::Node arg = wb.arith(bound->Args[0]);
  std::unique_ptr<SheetReader> rd = wb.values(&s);
  try {
    return functions::evalTop(arg, rd->lib(), a, false);
  } catch (const functions::DepthUnwind&) {
    wb.depth() = 0;
    return value::ErrValue;
  }
}

}  // namespace

std::string LinkTarget(std::string_view text, bool hyperlink) {
  constexpr std::string_view blank = " \t\n\r\f\v";
  std::size_t first = text.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(blank) - first + 1);
  // A target is shown and handed to the terminal: anything that could break the line or drive the terminal is
  // refused, not cleaned.
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == ' ') return {};
  }
  for (std::string_view scheme : {"https://", "http://", "mailto:"})
    if (startsWithFold(text, scheme)) return text.size() == scheme.size() ? std::string{} : std::string(text);
  if (hyperlink && text.find('.') != std::string_view::npos && text.find(':') == std::string_view::npos)
    return "https://" + std::string(text);
  return {};
}

std::string Link(Sheet& s, Addr a) {
  ValueView shown = s.valueView(a);
  if (shown.Kind != value::KindText) return {};
  // A shaped formula gives numbers only.
  if (const Cell* c = s.cells().recordAt(a))
    if (auto v = hyperlinkArg(s, a, *c)) return v->Kind == value::KindError ? std::string{} : LinkTarget(v->String(), true);
  return LinkTarget(shown.Str, false);
}

}  // namespace qel::sheet
