#pragma once
// The pieces of the HTML pages: the two colour schemes and their custom properties, the style sheet built once per
// process, the embedded font files and the export function of the format table.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ctx.h"
#include "fileio/fileio.h"
#include "fileio/html.h"

namespace qel::fileio {

// A colour scheme: the sixteen terminal colours (0xRRGGBB), the page's background, text and grid-line colours,
// and indexes into the sixteen for the header background, header text, table-header text, muted text, default
// border, note mark, link, and the six chart series.
struct htmlPalette {
  std::array<std::uint32_t, 16> colors;
  std::uint32_t bg, fg, grid;
  int headBg, headFg, bar, muted, border, note, link;
  std::array<int, 6> series;

  // The scheme's custom property declarations.
  std::string vars() const;
  // Colour 0 or colour 15, whichever contrasts more with c (colour 0 on a tie).
  std::uint32_t ink(std::uint32_t c) const;
};

extern const htmlPalette darkPalette;
extern const htmlPalette lightPalette;

// WCAG 2.0 relative luminance (0 to 1) and contrast ratio (1 to 21).
double luminance(std::uint32_t c);
double contrast(std::uint32_t a, std::uint32_t b);

// The page's style sheet: the three font faces, both schemes' properties, the fixed rules. Built on first use.
const std::string& htmlStyleSheet();

// An embedded file by its name under "fonts/"; empty when there is none.
std::string_view embeddedFile(std::string_view name);

qel::Result<ExportResult> exportHTML(const Ctx& ctx, const std::string& path, const Snapshot& snap,
                                     std::string_view table);

}  // namespace qel::fileio
