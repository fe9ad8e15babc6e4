// The frame's paint caches: a frame repeats the same few pieces (a text in a theme role, a joint glyph, a run of one
// weight in one style) many times, so each distinct piece is rendered once per frame; and the style of a border's
// colour. They read only the caches and the theme, so that every drawing part may call them.

#include <algorithm>

#include "ui/paintruns.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui {
namespace {

using sheet::Line;

std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * std::size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

const tui::Style& borderStyle(const theme::Theme& th, sheet::Color c) {
  int i = int(c);
  if (i >= 1 && i <= 6) return th.RuleText[std::size_t(i)];
  return th.CellBorder;
}

const std::string& paint(paintCache& c, const tui::Style& st, std::string_view text) {
  // The style is known by the theme role it is, which stays put for the frame.
  const tui::Style* p = &st;
  std::string key(reinterpret_cast<const char*>(&p), sizeof p);
  key += text;
  auto it = c.painted.find(key);
  if (it == c.painted.end()) it = c.painted.emplace(std::move(key), st.Render(text)).first;
  return it->second;
}

const std::string& paintRun(paintCache& c, const tui::Style& st, Line h, int n, bool blankFirst) {
  // Keyed by numbers, so that a piece met before costs no text to look up.
  runKey key{&st, int(h) * 2 + (blankFirst ? 1 : 0), n};
  auto it = c.runs.find(key);
  if (it == c.runs.end()) {
    std::string text = (blankFirst ? " " : "") + repeat(theme::Junction(Line::None, Line::None, h, h), n);
    it = c.runs.emplace(key, st.Render(text)).first;
  }
  return it->second;
}

const theme::Shade& shade(paintCache& c, const tui::Style& st) {
  auto it = c.shaded.find(&st);
  if (it == c.shaded.end()) it = c.shaded.emplace(&st, theme::shadeOf(st)).first;
  return it->second;
}

}  // namespace qel::ui
