#pragma once
// The data-bar and icon-set half of the conditional format form (bars.cpp): its fields and rows, its two samples,
// and the colour titles and eighth-filled glyphs that the other half of the form draws with too.

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/rules/editor/rules.h"

namespace qel::ui::rules {

// The seven colour titles in Color order, "None" first.
const std::array<std::string, 7>& colorTitles();

// One point being edited: a kind index into its list, the value as typed, a colour index without "None".
struct cfPoint {
  int kind = 0;
  std::string value;
  int color = 0;
};

// The data bar and icon set fields of a conditional format form.
struct barForm {
  int color = 4;
  std::array<cfPoint, 2> pts;
  bool barOnly = false;
  int set = 0;
  int size = 0;
  std::array<cfPoint, 4> thr;
  int sized = 0;
  bool reverse = false;
  bool iconOnly = false;

  // The icon count of the chosen set and size; size is clamped to the set's sizes first.
  int count();
  void fitThresholds(int n);
  void load(const model::CondFormat& f, const locale::Locale& loc);
  void barRule(model::CondFormat& f, const std::function<std::string(std::string_view)>& conv) const;
  void iconRule(model::CondFormat& f, const std::function<std::string(std::string_view)>& conv);
  std::vector<row> barRows(const theme::Theme& th, std::function<std::string(int)> preview);
  std::vector<row> iconRows(std::function<std::string(int)> preview);
};

std::string barSample(const theme::Theme& th, model::Color c, int w);
std::string iconSample(const theme::Theme& th, model::IconSet s, int n, bool reverse);
// The glyph of a cell filled by eighths (0 blank to 8 full).
std::string_view eighth(int fill);

}  // namespace qel::ui::rules
