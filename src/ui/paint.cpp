// The frame's paint caches: a frame repeats the same few pieces (a text in a theme role, a joint glyph, a run of one
// weight in one style) many times, so each distinct piece is rendered once per frame; and the style of a border's
// colour. They read only the caches and the theme, so that every drawing part may call them.

#include <algorithm>

#include "ui/model.h"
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

const tui::Style& Model::borderStyle(sheet::Color c) const {
  int i = int(c);
  if (i >= 1 && i <= 6) return th.RuleText[std::size_t(i)];
  return th.CellBorder;
}

const std::string& Model::paint(const tui::Style& st, std::string_view text) {
  // The style is known by the theme role it is, which stays put for the frame.
  const tui::Style* p = &st;
  std::string key(reinterpret_cast<const char*>(&p), sizeof p);
  key += text;
  auto it = painted.find(key);
  if (it == painted.end()) it = painted.emplace(std::move(key), st.Render(text)).first;
  return it->second;
}

const std::string& Model::paintRun(const tui::Style& st, Line h, int n, bool blankFirst) {
  // Keyed by numbers, so that a piece met before costs no text to look up.
  runKey key{&st, int(h) * 2 + (blankFirst ? 1 : 0), n};
  auto it = runs.find(key);
  if (it == runs.end()) {
    std::string text = (blankFirst ? " " : "") + repeat(theme::Junction(Line::None, Line::None, h, h), n);
    it = runs.emplace(key, st.Render(text)).first;
  }
  return it->second;
}

}  // namespace qel::ui
