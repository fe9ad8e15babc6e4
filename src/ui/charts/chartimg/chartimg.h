#pragma once
// Chart pictures on the terminal: the graphics state of the terminal record, the chart palette taken from the
// terminal's colours, kitty images kept in step with the sheet's charts, and sixel pictures painted over the plot
// areas of the chart boxes on the screen.
//
// Kitty pictures are sent once under image id chart number + 16 and shown by placeholder cells that the chart box
// draws, so the screen needs no further sequences when it scrolls or redraws; a picture is sent again only when
// the fingerprint of what it shows changes. Sixel pixels are part of the screen instead: a repaint of the text under
// them wipes them, so the places of the pictures are planned after every update, the screen lines under them are
// hashed after every frame, and the pictures are painted again 25 ms after the screen there last changed.
//
// Everything runs on the UI's update thread; the commands returned only write finished text to the terminal.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chart/canvas.h"
#include "chart/grid.h"
#include "sheet/chart/chart.h"
#include "telemetry/telemetry.h"
#include "tui/msg.h"
#include "tui/style.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui::chartimg {

using theme::Theme;

// --- Sixel state -----------------------------------------------------------------------------------------------

// The encoded picture of one chart: the fingerprint of what it shows, its plot area within the chart's grid, and
// its sixel sequence (empty when the chart has no picture).
struct sixelImage {
  std::uint64_t key = 0;
  chart::Rect plot;
  std::string seq;
};

// Screen cells in columns and rows, Min included and Max excluded.
struct screenRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Overlaps(const screenRect& o) const {
    return Left < o.Right && o.Left < Right && Top < o.Bottom && o.Top < Bottom;
  }
  bool Inside(const screenRect& o) const {
    return Left >= o.Left && Right <= o.Right && Top >= o.Top && Bottom <= o.Bottom;
  }
  bool operator==(const screenRect&) const = default;
};

// Where a chart's picture belongs on the screen now.
struct sixelPlace {
  int chart = 0;
  screenRect at;
  std::uint64_t key = 0;
  bool operator==(const sixelPlace&) const = default;
};

// The message the paint timer delivers.
struct sixelDrawMsg {};

struct sixelState {
  std::map<int, sixelImage> cache;
  std::vector<sixelPlace> plan;
  std::vector<sixelPlace> drawn;
  std::uint64_t frame = 0;
  std::uint64_t drawnFrame = 0;
  std::chrono::steady_clock::time_point changed{};
  bool pending = false;
  // Replaceable for tests: the clock, and the scheduler of a paint (a 25 ms timer delivering sixelDrawMsg).
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<tui::Cmd()> tick;

  // Sets pending and returns the scheduler's command.
  tui::Cmd later();
  std::chrono::steady_clock::time_point clock() const;
  // Records the hash of the picture areas of a composed screen (lines joined by newlines).
  void noteFrame(std::string_view screen);
};

// --- The terminal's graphics ---------------------------------------------------------------------------------

struct graphics {
  bool noImages = false;  // chart images switched off
  bool kitty = false;     // the terminal answered the kitty graphics query
  bool tmux = false;      // running inside tmux
  bool sixel = false;     // sixel pictures in use
  int cellW = 0, cellH = 0;          // the cell size in pixels as reported; 0 until then
  std::map<int, tui::RGB> palette;   // the terminal's own colours, by number, as it reported them
  std::map<int, std::uint64_t> sent;  // kitty: image id to the fingerprint of what it shows
  int registers = 256;               // sixel colour registers
  std::optional<tui::RGB> bg;        // the terminal's reported background
  sixelState six;

  // The escape-sequence wrap for this terminal (tmux passthrough inside tmux).
  std::string wrap(std::string seq) const;
};

// The colours of chart pictures: series k is ANSI colour SeriesANSI[k] of the theme, the grid ANSI colour 8 at
// opacity 90; colour n comes from the theme's own palette, else the terminal's report, else a fixed default.
chart::Palette chartPalette(const graphics& g, const Theme& theme);

// --- Kitty -----------------------------------------------------------------------------------------------------

// The sequences that bring the terminal's kitty images in step with the charts (in sheet order, at most 240 get
// pictures); empty when nothing changed. Without kitty, or with images off, it frees every image sent.
std::string syncImageBytes(graphics& g, const sheet::Sheet& s, const std::vector<sheet::Chart>& charts,
                           const Theme& theme, telemetry::Trace* trace = nullptr);
// The same as one raw-write command, or no command.
tui::Cmd syncImages(graphics& g, const sheet::Sheet& s, const std::vector<sheet::Chart>& charts, const Theme& theme,
                    telemetry::Trace* trace = nullptr);
// Deletes every sent image; empty when none was sent.
std::string freeImageBytes(graphics& g);
tui::Cmd freeImages(graphics& g);
// What the program writes on exit: the end of colour-scheme reports, then a delete of every sent image.
std::string release(const graphics& g);

// --- Sixel -----------------------------------------------------------------------------------------------------

// The register count of a reply to the colour-register query (ESC "[?1;0;" count "S", count above 1, capped at
// 256); none for any other reply.
std::optional<int> parseRegisters(std::string_view reply);

// What the sixel pictures need of the screen at one update.
struct screenView {
  int width = 0, height = 0;  // the screen in cells
  int hdrW = 0;               // the row header's width
  std::vector<screenRect> floating;  // boxes drawn over the grid (overlays, lists, notes)
  // The screen position (column, row) of a chart's box top-left corner, by chart number; none when it has none.
  std::function<std::optional<std::pair<int, int>>(int chart, const sheet::Chart&)> chartScreen;
};

// Brings the sixel cache and plan up to date after an update with the message; the commands to run (a screen
// clear, the paint timer, the cell-size request), or none.
tui::Cmd syncSixel(graphics& g, const tui::Msg& msg, const sheet::Sheet& s, const std::vector<sheet::Chart>& charts,
                   const Theme& theme, const screenView& view, telemetry::Trace* trace = nullptr);
// Paints the planned pictures when the screen under them has been still for 25 ms; the bytes, or empty (then
// possibly a re-armed timer in `again`).
std::string drawSixelBytes(graphics& g, tui::Cmd* again = nullptr);

// Parts of syncSixel, open for tests.
void encodeSixels(graphics& g, const sheet::Sheet& s, const std::vector<sheet::Chart>& charts, const Theme& theme,
                  telemetry::Trace* trace = nullptr);
std::vector<sixelPlace> sixelPlan(const graphics& g, const std::vector<sheet::Chart>& charts,
                                  const screenView& view);
// The screen's background under the pictures: the palette theme's, else the terminal's reported one, else black.
chart::Color sixelBackground(const graphics& g, const Theme& theme);

// The fingerprint of a chart picture: a 64-bit FNV-1a hash over everything it shows.
std::uint64_t fingerprint(sheet::ChartType t, const sheet::ChartData& d, int w, int h, const chart::Options& o,
                          const chart::Palette& pal, std::string_view more = {});

}  // namespace qel::ui::chartimg
