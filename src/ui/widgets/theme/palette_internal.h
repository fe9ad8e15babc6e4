#pragma once
// The built-in palettes and the readers of palette texts (palette.cpp, and the embedded table made at build time),
// for the package's sources and tests.

#include <string>
#include <string_view>
#include <vector>

#include "ui/widgets/theme/theme.h"

namespace qel::ui::theme::detail {

// The text of the embedded table of colour schemes (made at build time).
std::string_view EmbeddedPalettes();

}  // namespace qel::ui::theme::detail

namespace qel::ui::theme {


// The built-in palettes in order: Classic Blue, High Contrast Dark, High Contrast Light, then the embedded table.
const std::vector<Palette>& builtinPalettes();
// Whether a name asks for the high-contrast theme: "high-contrast" in any case, with blanks, "-" or "_" anywhere
// ("High Contrast", "HighContrast"), but not the names of the two palettes.
bool isHighContrast(std::string_view name);
// The two high-contrast palettes, dark first.
const Palette& highContrastPalette(bool dark);
// A name lower-cased with blanks, "-" and "_" removed.
std::string squash(std::string_view name);
// A colour in "#rrggbb" or "#rgb" form; otherwise "%q isn't a #rrggbb color".
Result<tui::RGB> parseHex(std::string_view text);
// A colour is dark when its contrast with white is greater than with black.
bool isDark(tui::RGB c);

// What the text reader makes of a text theme: the palette (unnamed), notes on lines it could not use, and the
// error that fails the whole text.
struct TextTheme {
  Palette palette;
  std::vector<std::string> notes;
  Status err;
};
TextTheme parseText(std::string_view text);
// The palettes of a JSON text: one object, or an array of at least one.
Result<std::vector<Palette>> parseJSON(std::string_view text);

}  // namespace qel::ui::theme
