// Themes made from palettes: the colour arithmetic that moves each role just far enough to reach its contrast
// target, and the resolution of a theme name.

#include <array>

#include "ui/widgets/theme/palette_internal.h"
#include "ui/widgets/theme/resolve_internal.h"
#include "ui/widgets/theme/roles_internal.h"

namespace qel::ui::theme {

namespace {

constexpr tui::RGB kBlack{0, 0, 0}, kWhite{255, 255, 255};

tui::Style withColors(tui::RGB bg, tui::RGB fg) {
  tui::Style st;
  st.Bg = tui::Color::Rgb(bg);
  st.Fg = tui::Color::Rgb(fg);
  return st;
}

}  // namespace

// Bisection over the blend amount. `hi` starts at 1 and afterwards takes only amounts that passed
// the test, so returning the blend at `hi` gives a colour that reaches the target, or `toward`
// itself. Returning `lo` could fall just short.
tui::RGB blendUntil(tui::RGB c, tui::RGB toward, tui::RGB background, double target) {
  double lo = 0, hi = 1;
  for (int i = 0; i < 24; ++i) {
    double mid = (lo + hi) * 0.5;
    if (tui::Contrast(tui::Blend(c, toward, mid), background) >= target) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return tui::Blend(c, toward, hi);
}

// Moves c away from the background on the side where it already lies. For 0x909090 on 0x808080 and
// target 4.5 that is white, which reaches only about 3.95, so the next step turns to black, which
// reaches about 5.3. One of the two ends always gives at least 4.58, the square root of 21, but a
// target of 7 can be out of reach for both.
tui::RGB nudge(tui::RGB c, tui::RGB background, double target) {
  tui::RGB toward = tui::Luminance(c) <= tui::Luminance(background) ? kBlack : kWhite;
  if (tui::Contrast(toward, background) < target) toward = toward == kBlack ? kWhite : kBlack;
  return blendUntil(c, toward, background, target);
}

tui::RGB readable(tui::RGB c, tui::RGB background, std::optional<tui::RGB> alternative, double target) {
  if (tui::Contrast(c, background) >= target) return c;
  if (alternative && tui::Contrast(*alternative, background) >= target) {
    return blendUntil(c, *alternative, background, target);
  }
  return nudge(c, background, target);
}

// There is no second direction as in nudge: if `toward` is itself too close to the screen, it is
// returned as it is.
tui::RGB distinct(tui::RGB c, tui::RGB screen, tui::RGB toward) {
  constexpr double kApart = 1.2;
  if (tui::Contrast(c, screen) >= kApart) return c;
  return blendUntil(c, toward, screen, kApart);
}

namespace detail {

// Roles are matched by exact name, and one in neither list gets the text level. A renamed role
// must be changed here too or its target changes silently.
double levelOf(std::string_view role, const Levels& levels) {
  static constexpr std::string_view secondary[] = {"Hint",     "Match",    "Muted",    "Stale",     "NoteMark",
                                                   "PeerMark", "CellHead", "Dropdown", "Suggested", "ChartLabel"};
  static constexpr std::string_view lines[] = {"Border",      "Copied",     "Series",       "CellBar",
                                               "CellBarEdit", "Progress",   "ProgressTodo", "ChartAxis",
                                               "ChartFrame",  "CellBorder", "FrozenLine"};
  for (auto r : secondary) {
    if (r == role) return levels.secondary;
  }
  for (auto r : lines) {
    if (r == role) return levels.lines;
  }
  if (role == "Disabled") return levels.disabled;
  return levels.text;
}

// Unset colours, direct ones and indexes from 16 up pass through unchanged.
tui::Style mapStyle(const Palette& p, tui::Style st) {
  for (tui::Color* c : {&st.Fg, &st.Bg, &st.UnderlineColor}) {
    bool ansi = c->K == tui::Color::Kind::Ansi || (c->K == tui::Color::Kind::Indexed && c->N < 16);
    if (ansi) *c = tui::Color::Rgb(p.ANSI[c->N & 15]);
  }
  return st;
}

// The background is settled first because the text must be measured against the final one. Screen
// is skipped, its colours being set already by FromPalette.
tui::Style fixContrast(std::string_view role, tui::RGB F, const Palette& p, const Levels& levels, tui::Style st) {
  if (role == "Screen") return st;
  double target = levelOf(role, levels);
  bool seriesBg = role == "SeriesBg";
  tui::RGB B = p.Background;
  if (st.Bg.IsSet()) {
    if (seriesBg) {
      B = st.Bg.ToRGB();
    } else {
      B = distinct(st.Bg.ToRGB(), p.Background, F);
      st.Bg = tui::Color::Rgb(B);
    }
  }
  if (!st.Fg.IsSet() || seriesBg) {
    // A role that sets only a background gets text that reads on it.
    if (st.Bg.IsSet() && !seriesBg) st.Fg = tui::Color::Rgb(readable(F, B, std::nullopt, target));
  } else {
    // F is the preferred direction, so a weak colour drifts towards the screen's text colour
    // before black or white is considered.
    st.Fg = tui::Color::Rgb(readable(st.Fg.ToRGB(), B, F, target));
  }
  return st;
}

}  // namespace detail

Theme FromPalette(const Palette& p) {
  Theme t = detail::roles(p.Dark);
  t.Palette = std::make_shared<const Palette>(p);
  t.Name = p.Name;
  // Must come before F is computed, which already uses the text level.
  if (p.HighContrast) t.levels = Levels{7, 7, 4.5, 4.5};

  tui::RGB F = readable(p.Foreground, p.Background, std::nullopt, t.levels.text);
  t.Screen = withColors(p.Background, F);
  eachRole(t, [&](std::string_view, tui::Style& st) { st = detail::mapStyle(p, st); });

  // A selection colour too close to the screen is ignored, and the role table's own selection
  // stays.
  if (p.Selection && tui::Contrast(*p.Selection, p.Background) >= 1.2) {
    tui::RGB S = *p.Selection;
    tui::RGB T = tui::Contrast(p.Background, S) > tui::Contrast(F, S) ? p.Background : F;
    t.Selection = withColors(S, T);
    t.HeaderSel = withColors(S, T);
  }
  t.MenuBarRow = withColors(tui::Blend(p.Background, F, 0.12), F);
  t.StatusBarRow = t.MenuBarRow;
  t.TableBand = withColors(tui::Blend(p.Background, F, 0.07), F);

  // Runs after the selection, bars and band are set, so that these are corrected too.
  eachRole(t, [&](std::string_view role, tui::Style& st) { st = detail::fixContrast(role, F, p, t.levels, st); });
  t.ColumnHeaderRow = tui::Style{};
  t.ColumnHeaderRow.Bg = t.Header.Bg;
  t.ColumnHeaderRow.Fg = t.Header.Fg;
  // Comes last: it puts the background of these roles in the foreground slot, and the contrast
  // step would then read them the wrong way round.
  detail::standouts(t);
  return t;
}

// A theme comes back even on failure: the terminal one, together with the error. For a named
// palette `dark` plays no part in the result.
std::pair<Theme, Status> Resolve(std::string_view name, bool dark, std::string_view folder) {
  if (name.empty() || name == "terminal") return {New(dark), Ok()};
  // Tested before Lookup, so a user's palette of this name isn't reached.
  if (isHighContrast(name)) {
    Theme t = FromPalette(highContrastPalette(dark));
    t.Name = "high-contrast";
    return {std::move(t), Ok()};
  }
  auto p = Lookup(name, folder);
  if (!p) return {New(dark), std::unexpected(std::move(p.error()))};
  return {FromPalette(*p), Ok()};
}

}  // namespace qel::ui::theme
