#pragma once
// The frame's paint caches (paint.cpp): a frame repeats the same few pieces (a text in a theme role, a joint glyph,
// a run of one weight in one style, a style's shade) many times, so each distinct piece is rendered once a frame.
// The theme the frame paints with comes with this header.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sheet/store/style.h"
#include "tui/style.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui {

struct runKey {
  const tui::Style* st;
  int kind, n;  // kind: the line weight times two, plus one after a blank
  bool operator==(const runKey&) const = default;
};
struct runHash {
  std::size_t operator()(const runKey& k) const {
    return std::hash<const void*>()(k.st) ^ (std::size_t(k.kind) << 20) ^ std::size_t(k.n);
  }
};

// What a frame has rendered so far; emptied when a frame starts. A style is known by the theme role it is, which
// stays put for the frame.
struct paintCache {
  std::unordered_map<std::string, std::string> painted;   // paint's
  std::unordered_map<runKey, std::string, runHash> runs;  // paintRun's
  std::unordered_map<const tui::Style*, theme::Shade> shaded;
  void clear() {
    painted.clear();
    runs.clear();
    shaded.clear();
  }
};

// The text rendered in the style, each distinct pair once a frame.
const std::string& paint(paintCache& c, const tui::Style& st, std::string_view text);
// A horizontal run of n cells of weight h (after a blank with blankFirst) in the style, once a frame.
const std::string& paintRun(paintCache& c, const tui::Style& st, sheet::Line h, int n, bool blankFirst);
// The style's shade, once a frame.
const theme::Shade& shade(paintCache& c, const tui::Style& st);
// The style a border of the colour is drawn in.
const tui::Style& borderStyle(const theme::Theme& th, sheet::Color c);

}  // namespace qel::ui
