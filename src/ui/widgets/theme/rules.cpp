// Conditional-format colours, colour scales and code colours.

#include <algorithm>
#include <cmath>

#include "ui/widgets/theme/rules_internal.h"
#include "ui/widgets/theme/theme_internal.h"

namespace qel::ui::theme {

using detail::St;

namespace {

// Rule colour (1 red, 2 yellow, 3 green, 4 cyan, 5 blue, 6 magenta) → ANSI colour number; 0 has none.
constexpr int kRuleAnsi[7] = {-1, 1, 3, 2, 6, 4, 5};

// A rule colour as an index 0 to 6; anything past the table counts as none.
std::size_t ruleIndex(sheet::Color c) {
  // The conversion to an unsigned type makes one upper bound enough to keep the result inside
  // kRuleAnsi and the rule arrays.
  auto v = static_cast<std::size_t>(c);
  return v <= 6 ? v : 0;
}

// Splits 0xRRGGBB; the narrowing casts drop the higher bytes, so 0xcc6666 gives 0xcc, 0x66, 0x66.
constexpr tui::RGB rgb(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Indexed by ANSI number. Entries 0 and 15 are also the two inks that ruleInk compares.
constexpr tui::RGB kReferenceDark[16] = {rgb(0x1d1f21), rgb(0xcc6666), rgb(0xb5bd68), rgb(0xf0c674),
                                         rgb(0x81a2be), rgb(0xb294bb), rgb(0x8abeb7), rgb(0xc5c8c6),
                                         rgb(0x666666), rgb(0xd54e53), rgb(0xb9ca4a), rgb(0xe7c547),
                                         rgb(0x7aa6da), rgb(0xc397d8), rgb(0x70c0b1), rgb(0xeaeaea)};
// Entries 9 to 14 repeat 1 to 6, so a bright colour is judged like its normal one here.
constexpr tui::RGB kReferenceLight[16] = {rgb(0x1d1f21), rgb(0xc82829), rgb(0x718c00), rgb(0xb58900),
                                          rgb(0x4271ae), rgb(0x8959a8), rgb(0x3e999f), rgb(0xd6d6d6),
                                          rgb(0x8e908c), rgb(0xc82829), rgb(0x718c00), rgb(0xb58900),
                                          rgb(0x4271ae), rgb(0x8959a8), rgb(0x3e999f), rgb(0xffffff)};

constexpr tui::RGB kBlack{0, 0, 0}, kWhite{255, 255, 255};

// The text colour of a colour-scale cell: the theme's own light or dark colour when one reads on the fill,
// else black or white.
tui::RGB scaleInk(const Theme& t, tui::RGB c, const std::function<tui::RGB(int)>& ansi) {
  // The names need not hold for a palette whose foreground is the darker colour: the next step
  // takes whichever of the two contrasts more.
  tui::RGB light = t.Palette ? t.Palette->Foreground : ansi(15);
  tui::RGB dark = t.Palette ? t.Palette->Background : ansi(0);
  tui::RGB best = tui::Contrast(dark, c) > tui::Contrast(light, c) ? dark : light;
  if (tui::Contrast(best, c) >= 4.5) return best;
  // For any fill, black or white reaches a WCAG ratio of at least about 4.58, so this fallback
  // meets the 4.5 asked for above.
  return tui::Contrast(kBlack, c) > tui::Contrast(kWhite, c) ? kBlack : kWhite;
}

std::uint32_t pack(tui::RGB c) { return (std::uint32_t{c.R} << 16) | (std::uint32_t{c.G} << 8) | c.B; }

}  // namespace

namespace detail {

// The mask keeps n inside the 16 entries, so 16 reads entry 0.
tui::RGB referenceColor(bool dark, int n) { return (dark ? kReferenceDark : kReferenceLight)[n & 15]; }

int ruleInk(bool dark, int n) {
  tui::RGB c = referenceColor(dark, n);
  // A tie goes to black.
  return tui::Contrast(referenceColor(dark, 0), c) >= tui::Contrast(referenceColor(dark, 15), c) ? 0 : 15;
}

void ruleRoles(Theme& t, bool dark) {
  // Starts at 1 because rule colour 0 has no ANSI number; entry 0 keeps its default plain style.
  for (std::size_t i = 1; i <= 6; ++i) {
    int a = kRuleAnsi[i];
    t.RuleText[i] = St().fg(a);
    t.RuleFill[i] = St().bg(a).fg(ruleInk(dark, a));
    // A data-bar cell shows the colour as its background.
    t.BarOn[i] = St().fg(a).reverse();
  }
  // Fills RuleOn as a 7 by 7 grid, a row per fill. Row 0 and column 0 stay plain, and Theme::Rule
  // does not read them because it answers those cases from Cell, RuleText or RuleFill.
  for (std::size_t i = 1; i <= 6; ++i) {
    for (std::size_t j = 1; j <= 6; ++j) {
      int fill = kRuleAnsi[i], text = kRuleAnsi[j];
      // A text colour that is too close to its fill gives way to the fill's ink, so the cell stays
      // readable but loses the text colour.
      bool reads = i != j && tui::Contrast(referenceColor(dark, text), referenceColor(dark, fill)) >= 4.5;
      t.RuleOn[i * 7 + j] = St().bg(fill).fg(reads ? text : ruleInk(dark, fill));
    }
  }
}

void codeRoles(Theme& t, bool dark) {
  t.Code[SyntaxCommand] = St().fg(dark ? 6 : 4);
  t.Code[SyntaxString] = St().fg(2);
  t.Code[SyntaxVariable] = St().fg(5);
  t.Code[SyntaxNumber] = St().fg(dark ? 3 : 1);
  t.Code[SyntaxKeyword] = St().bold();
  t.Code[SyntaxOperator] = St().bold();
  t.Code[SyntaxComment] = St().fg(dark ? 8 : 0).italic();
  t.CellHead = St().fg(dark ? 8 : 0);
  t.CellBar = St().fg(4);
  t.CellBarEdit = St().fg(2);
  t.OutputHead = St().bold().under();
  t.Stale = St().fg(dark ? 3 : 5).italic();
}

}  // namespace detail

Shade shadeOf(const tui::Style& st) { return Shade{st, st.Open(), st.Close()}; }

// The text goes in unchanged, including escape sequences it already holds.
std::string Shade::Wrap(std::string_view text) const {
  if (Open.empty() && Close.empty()) return Style.Render(text);
  std::string out;
  out.reserve(Open.size() + text.size() + Close.size());
  out.append(Open).append(text).append(Close);
  return out;
}

tui::Style Theme::Rule(sheet::Color text, sheet::Color fill) const {
  std::size_t t = ruleIndex(text), f = ruleIndex(fill);
  if (f == 0 && t == 0) return Cell;
  if (f == 0) return RuleText[t];
  if (t == 0) return RuleFill[f];
  // Yellow text (2) on a blue fill (5) reads entry 5 × 7 + 2 = 37.
  return RuleOn[f * 7 + t];
}

Shade Theme::RuleShade(sheet::Color text, sheet::Color fill) const {
  // Both colours are normalised first, so values past the table share the entry of none and the
  // map cannot grow beyond 49 entries. That is why it needs no size limit, unlike the scale cache.
  std::pair key{static_cast<sheet::Color>(ruleIndex(text)), static_cast<sheet::Color>(ruleIndex(fill))};
  if (shades) {
    if (auto it = shades->find(key); it != shades->end()) return it->second;
  }
  Shade sh = shadeOf(Rule(text, fill));
  // A default-made Theme has no caches; the shade is then rendered on each call.
  if (shades) shades->emplace(key, sh);
  return sh;
}

Shade Theme::ScaleFill(sheet::Color from, sheet::Color to, double position,
                       const std::function<tui::RGB(int)>& ansi) const {
  // NaN would make the step meaningless; it counts as the start of the scale.
  double pos = std::isnan(position) ? 0 : std::clamp(position, 0.0, 1.0);
  // Rounds to the nearest of the steps 0 to 32: 0.49 gives 15.68 and so 16, as does 0.51, while
  // 0.52 gives 16.64 and so 17.
  long step = std::lround(pos * 32);
  auto colorOf = [&](sheet::Color c) {
    std::size_t i = ruleIndex(c);
    if (i == 0) return kBlack;
    int a = kRuleAnsi[i];
    return Palette ? Palette->ANSI[static_cast<std::size_t>(a)] : ansi(a);
  };
  tui::RGB a = colorOf(from), b = colorOf(to);
  // The first colour takes bits 32 to 55, the second bits 8 to 31 and the step the low byte, so
  // the parts cannot overlap. Keying by RGB instead of rule colour gives new entries when `ansi`
  // starts to report other end colours.
  scaleKey key = (std::uint64_t{pack(a)} << 32) | (std::uint64_t{pack(b)} << 8) | static_cast<std::uint64_t>(step);
  if (scales) {
    if (auto it = scales->find(key); it != scales->end()) return it->second;
  }
  // Blends at the rounded step, not at the exact position, so a cached shade is right for all
  // positions that share its key.
  tui::RGB bg = tui::Blend(a, b, static_cast<double>(step) / 32);
  tui::Style st;
  st.Bg = tui::Color::Rgb(bg);
  st.Fg = tui::Color::Rgb(scaleInk(*this, bg, ansi));
  Shade sh = shadeOf(st);
  // Once the cache is full, new shades are still made and returned but not stored; old entries are
  // never dropped.
  if (scales && scales->size() < 4096) scales->emplace(key, sh);
  return sh;
}

}  // namespace qel::ui::theme
