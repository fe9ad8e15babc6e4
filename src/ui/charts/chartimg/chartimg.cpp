// Chart pictures on the terminal: the palette, kitty images kept in step with the charts, sixel pictures.

#include "ui/charts/chartimg/chartimg.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "chart/image/image.h"
#include "tui/program.h"
#include "ui/widgets/theme/palette.h"

namespace qel::ui::chartimg {

namespace {

// Keeps the pictures a terminal shows in step with the charts of a sheet, resending one only when
// its fingerprint changes. Kitty images are transmitted once under an id and then recorded in
// sent. Sixel pictures are painted over the text and lost whenever the text under them is
// rewritten, so they take a longer path: syncSixel encodes into a cache, plans the places and
// starts a timer, noteFrame watches the lines underneath, and drawSixelBytes paints once those
// have been still. Both paths keep their state in the graphics object passed in.
constexpr int firstImageID = 16;
// Chart i gets image id 16 + i, so the ids run from 16 to 255. Sixel pictures stop at the same
// count.
constexpr int maxPictures = 240;
// Serves both as the delay of the draw timer and as the time the lines under the pictures must
// have been unchanged.
constexpr auto quiet = std::chrono::milliseconds(25);

// The colours a terminal shows when it has told us nothing.
constexpr std::array<tui::RGB, 16> defaultColors = {{{0x00, 0x00, 0x00},
                                                     {0xcd, 0x31, 0x31},
                                                     {0x0d, 0xbc, 0x79},
                                                     {0xe5, 0xe5, 0x10},
                                                     {0x24, 0x72, 0xc8},
                                                     {0xbc, 0x3f, 0xbc},
                                                     {0x11, 0xa8, 0xcd},
                                                     {0xe5, 0xe5, 0xe5},
                                                     {0x66, 0x66, 0x66},
                                                     {0xf1, 0x4c, 0x4c},
                                                     {0x23, 0xd1, 0x8b},
                                                     {0xf5, 0xf5, 0x43},
                                                     {0x3b, 0x8e, 0xea},
                                                     {0xd6, 0x70, 0xd6},
                                                     {0x29, 0xb8, 0xdb},
                                                     {0xff, 0xff, 0xff}}};

// A 64-bit FNV-1a hash, fed piece by piece. The order of the calls is part of the result.
struct fnv {
  std::uint64_t h = 14695981039346656037ull;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  void text(std::string_view s) {
    // The length goes in first, so that the texts "ab", "c" and "a", "bc" do not hash alike.
    num(std::int64_t(s.size()));
    bytes(s.data(), s.size());
  }
  void num(std::int64_t v) { bytes(&v, sizeof v); }
  void real(double v) {
    // Hashes the bit pattern, so a NaN matches itself and does not force a new picture on every
    // update, as a comparison of values would.
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    bytes(&bits, sizeof bits);
  }
  // Takes the struct's raw bytes, so a padding byte added to chart::Color would get into the key.
  void color(chart::Color c) { bytes(&c, sizeof c); }
};

// chart::Draw and chart::Image have to be given the same options, since the first says where the
// plot lies and the second makes the picture that fills it.
chart::Options pictureOptions(const graphics& g, const sheet::Chart& c) {
  chart::Options o;
  o.Image = true;
  o.CellW = g.cellW;
  o.CellH = g.cellH;
  o.Chart = c.Options;
  return o;
}

// The frame takes 2 columns on each side and 1 line above and below, so a chart of 48 by 16 has 44
// by 14 inside. sixelPlan adds the same 2 and 1 to place the plot.
int innerW(const sheet::Chart& c) { return int(c.W - 4); }
int innerH(const sheet::Chart& c) { return int(c.H - 2); }

// An empty command rather than a write of nothing, so an update without changes sends no output.
tui::Cmd rawOrNone(std::string bytes) { return bytes.empty() ? tui::Cmd{} : tui::Raw(std::move(bytes)); }

bool cellSizeKnown(const graphics& g) { return g.cellW > 0 && g.cellH > 0; }

}  // namespace

std::string graphics::wrap(std::string seq) const { return tmux ? chart::TmuxWrap(std::move(seq)) : seq; }

// A colour comes from the theme's own palette if it has one, else from what the terminal reported,
// else from the defaults above. The series are opaque, while the grid is colour 8 at alpha 90 of
// 255, so that it stays behind the data.
chart::Palette chartPalette(const graphics& g, const Theme& theme) {
  auto color = [&](int n, std::uint8_t a) {
    tui::RGB c = defaultColors[std::size_t(n % 16)];
    if (theme.Palette) {
      c = theme.Palette->ANSI[std::size_t(n % 16)];
    } else if (auto it = g.palette.find(n); it != g.palette.end()) {
      c = it->second;
    }
    return chart::Color{c.R, c.G, c.B, a};
  };
  chart::Palette p;
  for (std::size_t k = 0; k < 6; ++k) p.Series[k] = color(theme.SeriesANSI[k], 255);
  p.Grid = color(8, 90);
  return p;
}

std::uint64_t fingerprint(sheet::ChartType t, const sheet::ChartData& d, int w, int h, const chart::Options& o,
                          const chart::Palette& pal, std::string_view more) {
  // Whatever changes the picture has to go in here; an option left out would keep an outdated
  // picture on the screen. The chart's anchor is not included, so moving a chart does not encode
  // it again. List lengths are hashed before their items to keep neighbouring lists apart.
  fnv f;
  f.num(int(t));
  f.num(std::int64_t(d.Categories.size()));
  for (const std::string& c : d.Categories) f.text(c);
  f.num(std::int64_t(d.Series.size()));
  for (const sheet::ChartSeries& s : d.Series) {
    f.text(s.Name);
    f.num(std::int64_t(s.Values.size()));
    for (double v : s.Values) f.real(v);
  }
  f.num(int(d.Format.Kind));
  f.num(d.Format.Decimals);
  f.text(d.Format.Pattern);
  f.num(w), f.num(h);
  f.num(o.Image), f.num(o.CellW), f.num(o.CellH);
  const sheet::ChartOptions& c = o.Chart;
  f.num(int(c.Stack)), f.num(c.Trend), f.real(c.Min), f.real(c.Max), f.num(c.HasMin), f.num(c.HasMax),
      f.num(c.Log), f.num(c.NoGrid), f.num(int(c.Legend));
  for (const chart::Color& s : pal.Series) f.color(s);
  f.color(pal.Grid);
  // Holds what only one kind of picture depends on: the sixel path passes its background and
  // register count.
  f.text(more);
  return f.h;
}

// --- Kitty -----------------------------------------------------------------------------------------------------

std::string freeImageBytes(graphics& g) {
  std::string out;
  for (const auto& [id, key] : g.sent) out += chart::Delete(id, [&](std::string s) { return g.wrap(std::move(s)); });
  // With nothing recorded as sent, the next sync transmits every picture afresh when images are
  // turned on again.
  g.sent.clear();
  return out;
}

tui::Cmd freeImages(graphics& g) { return rawOrNone(freeImageBytes(g)); }

// Unlike freeImageBytes it leaves the record of sent images as it is, and it also resets private
// mode 2031.
std::string release(const graphics& g) {
  std::string out = "\x1b[?2031l";
  for (const auto& [id, key] : g.sent) out += chart::Delete(id, [&](std::string s) { return g.wrap(std::move(s)); });
  return out;
}

std::string syncImageBytes(graphics& g, const sheet::Sheet& s, const std::vector<sheet::Chart>& charts,
                           const Theme& theme, telemetry::Trace* trace) {
  // Pictures may have been turned off since the last sync, so those still held by the terminal are
  // freed here. A second call finds none and returns nothing.
  if (!g.kitty || g.noImages) return freeImageBytes(g);
  const chart::Palette pal = chartPalette(g, theme);
  const chart::Wrap wrap = [&](std::string seq) { return g.wrap(std::move(seq)); };
  std::string out;
  std::set<int> wanted;
  for (std::size_t i = 0; i < charts.size() && i < std::size_t(maxPictures); ++i) {
    const sheet::Chart& c = charts[i];
    // The id follows the position in the list and not the chart itself. After chart 0 is deleted,
    // the former chart 1 takes id 16, its key differs, and it is sent again.
    const int id = int(i) + firstImageID;
    wanted.insert(id);
    const chart::Options o = pictureOptions(g, c);
    const sheet::ChartData d = sheet::ChartDataOf(s, c);
    const std::uint64_t key = fingerprint(c.Type, d, innerW(c), innerH(c), o, pal);
    auto it = g.sent.find(id);
    if (it != g.sent.end() && it->second == key) continue;
    if (it != g.sent.end()) out += chart::Delete(id, wrap);
    // Recorded before it is known whether there is a picture at all, so a chart that cannot give
    // one is not tried again until its key changes.
    g.sent[id] = key;
    telemetry::Span span = telemetry::Start(
        trace, "chart.image", {{"type", sheet::String(c.Type)}, {"w", innerW(c)}, {"h", innerH(c)}});
    const chart::Grid grid = chart::Draw(c.Type, d, innerW(c), innerH(c), o);
    std::optional<chart::Picture> pic = chart::Image(c.Type, d, innerW(c), innerH(c), o, pal);
    // Placeholders need a plot area of at least one cell, so an empty plot counts as no picture.
    if (pic && !grid.Plot.Empty()) {
      std::string seq = chart::Transmit(id, *pic, grid.Plot.Dx(), grid.Plot.Dy(), wrap);
      span.End({{"bytes", std::int64_t(seq.size())}});
      out += seq;
    } else {
      span.End();
      out += chart::Delete(id, wrap);
    }
  }
  // Frees the ids above the current charts. Going from three charts to two leaves 16 and 17 wanted
  // and deletes 18. erase returns the next entry, so the iterator advances only when nothing was
  // erased.
  for (auto it = g.sent.begin(); it != g.sent.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    out += chart::Delete(it->first, wrap);
    it = g.sent.erase(it);
  }
  return out;
}

tui::Cmd syncImages(graphics& g, const sheet::Sheet& s, const std::vector<sheet::Chart>& charts, const Theme& theme,
                    telemetry::Trace* trace) {
  return rawOrNone(syncImageBytes(g, s, charts, theme, trace));
}

// --- Sixel -----------------------------------------------------------------------------------------------------

std::optional<int> parseRegisters(std::string_view r) {
  constexpr std::string_view head = "\x1b[?1;0;";
  // The length test demands at least one character between the head and the S. A reply ending in
  // 0;256S gives the digits 256.
  if (!r.starts_with(head) || !r.ends_with("S") || r.size() <= head.size() + 1) return std::nullopt;
  std::string_view digits = r.substr(head.size(), r.size() - head.size() - 1);
  long n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Capped at every digit, so that a very long number cannot overflow.
    n = std::min(n * 10 + (c - '0'), 1L << 20);
  }
  // Fewer than two colours are no use for a picture, and more than 256 are cut to 256, so a reply
  // of 1024 gives 256.
  if (n <= 1) return std::nullopt;
  return int(std::min(n, 256L));
}

tui::Cmd sixelState::later() {
  // Tells syncSixel that a timer is already running; drawSixelBytes clears it when the message
  // arrives.
  pending = true;
  if (tick) return tick();
  return tui::Tick(quiet, [](auto) { return tui::Msg(sixelDrawMsg{}); });
}

std::chrono::steady_clock::time_point sixelState::clock() const {
  return now ? now() : std::chrono::steady_clock::now();
}

void sixelState::noteFrame(std::string_view screen) {
  if (plan.empty()) {
    // Without planned pictures there is nothing to watch, and the old hash must not be taken for
    // the current screen later.
    frame = 0;
    return;
  }
  // The lines are views into the screen text and are used only within this call.
  std::vector<std::string_view> lines;
  for (std::size_t at = 0;;) {
    std::size_t nl = screen.find('\n', at);
    lines.push_back(screen.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  fnv f;
  // The place and key of each picture are hashed along with the text below it, so a moved or
  // altered picture also restarts the wait. Whole lines are taken, since a change anywhere in a
  // line may have it rewritten across the picture.
  for (const sixelPlace& p : plan) {
    const std::string head = std::to_string(p.chart) + " " + std::to_string(p.at.Left) + " " +
                             std::to_string(p.at.Top) + " " + std::to_string(p.at.Right) + " " +
                             std::to_string(p.at.Bottom) + " " + std::to_string(p.key) + "\n";
    f.bytes(head.data(), head.size());
    for (int y = std::max(p.at.Top, 0); y < p.at.Bottom && y < int(lines.size()); ++y)
      f.bytes(lines[std::size_t(y)].data(), lines[std::size_t(y)].size());
  }
  // The time moves only when the hash does. Frames that leave these lines alone do not put off the
  // painting.
  if (f.h != frame) {
    frame = f.h;
    changed = clock();
  }
}

chart::Color sixelBackground(const graphics& g, const Theme& theme) {
  // Black stands in until the theme or the terminal gives a background.
  tui::RGB c{0, 0, 0};
  if (theme.Palette) {
    c = theme.Palette->Background;
  } else if (g.bg) {
    c = *g.bg;
  }
  return chart::Color{c.R, c.G, c.B, 255};
}

void encodeSixels(graphics& g, const sheet::Sheet& s, const std::vector<sheet::Chart>& charts, const Theme& theme,
                  telemetry::Trace* trace) {
  const chart::Palette pal = chartPalette(g, theme);
  const chart::Color bg = sixelBackground(g, theme);
  // The background and the register count are built into the encoded picture, so a change of
  // either must miss the cache.
  const std::string more = std::to_string(bg.R) + "," + std::to_string(bg.G) + "," + std::to_string(bg.B) + "/" +
                           std::to_string(g.registers);
  const int count = int(std::min(charts.size(), std::size_t(maxPictures)));
  for (int i = 0; i < count; ++i) {
    const sheet::Chart& c = charts[std::size_t(i)];
    const chart::Options o = pictureOptions(g, c);
    const sheet::ChartData d = sheet::ChartDataOf(s, c);
    const std::uint64_t key = fingerprint(c.Type, d, innerW(c), innerH(c), o, pal, more);
    if (auto it = g.six.cache.find(i); it != g.six.cache.end() && it->second.key == key) continue;
    telemetry::Span span = telemetry::Start(
        trace, "chart.sixel", {{"type", sheet::String(c.Type)}, {"w", innerW(c)}, {"h", innerH(c)}});
    const chart::Grid grid = chart::Draw(c.Type, d, innerW(c), innerH(c), o);
    // Cached even when the sequence stays empty, which spares another attempt; sixelPlan passes
    // over such entries.
    sixelImage img{key, grid.Plot, {}};
    std::optional<chart::Picture> pic = chart::Image(c.Type, d, innerW(c), innerH(c), o, pal);
    if (pic && !grid.Plot.Empty()) img.seq = chart::Sixel(*pic, bg, g.registers);
    span.End({{"bytes", std::int64_t(img.seq.size())}});
    g.six.cache[i] = std::move(img);
  }
  // Entries are keyed by chart index, so those at or past the count belong to charts no longer
  // there.
  for (auto it = g.six.cache.begin(); it != g.six.cache.end();)
    it = it->first >= count ? g.six.cache.erase(it) : std::next(it);
}

std::vector<sixelPlace> sixelPlan(const graphics& g, const std::vector<sheet::Chart>& charts,
                                  const screenView& view) {
  const int count = int(std::min(charts.size(), std::size_t(maxPictures)));
  std::vector<std::optional<screenRect>> boxes(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const sheet::Chart& c = charts[std::size_t(i)];
    if (!view.chartScreen) break;
    if (auto at = view.chartScreen(i, c)) boxes[std::size_t(i)] = screenRect{at->first, at->second,
                                                                             at->first + int(c.W),
                                                                             at->second + int(c.H)};
  }
  const int bottom = std::max(view.height - 1, 5);
  const screenRect visible{std::min(view.hdrW, view.width), 4, std::max(view.hdrW, view.width), bottom};
  std::vector<sixelPlace> plan;
  for (int k = 0; k < count; ++k) {
    auto it = g.six.cache.find(k);
    if (it == g.six.cache.end() || it->second.seq.empty() || !boxes[std::size_t(k)]) continue;
    const screenRect& box = *boxes[std::size_t(k)];
    const chart::Rect& plot = it->second.plot;
    const screenRect at{box.Left + 2 + plot.Min.X, box.Top + 1 + plot.Min.Y, box.Left + 2 + plot.Max.X,
                        box.Top + 1 + plot.Max.Y};
    // A sixel picture is painted whole, so one that is partly outside the grid is left out and the
    // text drawing shows instead.
    if (!at.Inside(visible)) continue;
    bool covered = false;
    for (const screenRect& f : view.floating) covered = covered || at.Overlaps(f);
    // Later charts lie on top, and a picture painted afterwards would cover them, so any overlap
    // with a later box rules it out.
    for (int later = k + 1; later < count && !covered; ++later)
      covered = boxes[std::size_t(later)] && at.Overlaps(*boxes[std::size_t(later)]);
    if (!covered) plan.push_back({k, at, it->second.key});
  }
  return plan;
}

tui::Cmd syncSixel(graphics& g, const tui::Msg& msg, const sheet::Sheet& s, const std::vector<sheet::Chart>& charts,
                   const Theme& theme, const screenView& view, telemetry::Trace* trace) {
  // The timer's message only paints; the plan was made by an earlier update. With nothing to
  // write, the command is either a new timer or empty.
  if (msg.Is<sixelDrawMsg>()) {
    tui::Cmd again;
    std::string bytes = drawSixelBytes(g, &again);
    return bytes.empty() ? again : tui::Raw(std::move(bytes));
  }
  std::vector<tui::Cmd> cmds;
  // Asks for the cell size in pixels again, since a resize may come from a change of font size.
  if (msg.Is<tui::WindowSizeMsg>() && g.sixel) cmds.push_back(tui::Raw("\x1b[16t"));
  // The text renderer does not know about the painted pixels, so the whole screen has to be
  // cleared to remove them. All pictures go with it, hence the empty list, which makes
  // drawSixelBytes paint the rest again.
  auto clearDrawn = [&] {
    if (g.six.drawn.empty()) return;
    g.six.drawn.clear();
    cmds.push_back(tui::ClearScreen());
  };
  if (!g.sixel || g.noImages || !cellSizeKnown(g)) {
    g.six.cache.clear();
    g.six.plan.clear();
    clearDrawn();
    return tui::Batch(std::move(cmds));
  }
  encodeSixels(g, s, charts, theme, trace);
  g.six.plan = sixelPlan(g, charts, view);
  for (const sixelPlace& d : g.six.drawn)
    if (std::find(g.six.plan.begin(), g.six.plan.end(), d) == g.six.plan.end()) {
      clearDrawn();
      // Needed because clearDrawn empties the very list this loop walks; going on would use
      // invalid iterators.
      break;
    }
  // One timer at a time is enough, as the message paints the plan that is current when it arrives.
  if (!g.six.plan.empty() && !g.six.pending) cmds.push_back(g.six.later());
  return tui::Batch(std::move(cmds));
}

std::string drawSixelBytes(graphics& g, tui::Cmd* again) {
  sixelState& six = g.six;
  // Cleared before the early returns, or no further timer would ever be started.
  six.pending = false;
  if (!g.sixel || g.noImages || !cellSizeKnown(g) || six.plan.empty()) return {};
  // Neither the text below nor the plan has changed since the last painting, so the pictures are
  // still on the screen.
  if (six.frame == six.drawnFrame && six.plan == six.drawn) return {};
  // The text is still changing, and a picture painted now would soon be overwritten. The wait
  // starts over with a new timer.
  if (six.clock() - six.changed < quiet) {
    tui::Cmd c = six.later();
    if (again) *again = std::move(c);
    return {};
  }
  std::string out;
  for (const sixelPlace& p : six.plan) {
    // Saves the cursor, moves to the picture's corner, counted from 1 by the terminal, and
    // restores the cursor afterwards. The literal is split because "\x1b7" would read the 7 as
    // another hex digit.
    out += "\x1b" "7\x1b[" + std::to_string(p.at.Top + 1) + ";" + std::to_string(p.at.Left + 1) + "H";
    // The plan is built only from charts with a cached picture, so the lookup finds an entry and
    // does not add an empty one.
    out += six.cache[p.chart].seq;
    out += "\x1b" "8";
  }
  six.drawn = six.plan;
  six.drawnFrame = six.frame;
  return out;
}

}  // namespace qel::ui::chartimg
