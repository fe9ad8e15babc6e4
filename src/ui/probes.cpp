// What the terminal can do, asked once at start with one burst of queries and learnt from the replies as they come
// back: kitty graphics, sixels and their colour registers, the cell size in pixels, the palette and the background
// colour; the focus, which decides whether desktop notifications are sent.
//
// Nothing is drawn until the background colour is known, so the first frame does not flash in the wrong theme.
// Terminals that never answer the colour question (tmux among them) still answer the device-attributes query,
// which goes last in the burst, so its reply ends the wait at once; the 500 ms limit is for terminals that answer
// nothing at all.

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "tui/sanitize.h"
#include "ui/model.h"

namespace qel::ui {
namespace {

// The image id of the kitty graphics query.
constexpr int probeImage = 31;

bool digitsOnly(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

void terminal::signal::close() {
  {
    std::lock_guard lock(mu);
    closed = true;
  }
  cv.notify_all();
}

std::string terminal::wrap(std::string_view text) const {
  if (!tmux) return std::string(text);
  std::string out = "\x1bPtmux;";
  for (char c : text) {
    if (c == '\x1b') out += '\x1b';
    out += c;
  }
  return out + "\x1b\\";
}

std::string paletteQuery() {
  std::string out;
  for (int n = 0; n < 16; ++n) out += fmt::format("\x1b]4;{};?\a", n);
  return out;
}

std::optional<std::pair<int, tui::RGB>> parsePaletteReply(std::string_view t) {
  if (t.starts_with("\x1b]")) t.remove_prefix(2);
  if (t.ends_with('\a')) t.remove_suffix(1);
  if (t.ends_with("\x1b\\")) t.remove_suffix(2);
  if (t.ends_with('\x9c')) t.remove_suffix(1);
  std::size_t a = t.find(';');
  if (a == std::string_view::npos || t.substr(0, a) != "4") return std::nullopt;
  std::size_t b = t.find(';', a + 1);
  if (b == std::string_view::npos || t.find(';', b + 1) != std::string_view::npos) return std::nullopt;
  std::string_view idx = t.substr(a + 1, b - a - 1);
  int n = 0;
  if (!digitsOnly(idx) || idx.size() > 3) return std::nullopt;
  std::from_chars(idx.data(), idx.data() + idx.size(), n);
  if (n > 255) return std::nullopt;
  auto c = tui::ParseX11Color(t.substr(b + 1));
  if (!c) return std::nullopt;
  return std::pair{n, *c};
}

tui::Cmd terminal::probes() const {
  std::string burst = wrap(fmt::format("\x1b_Gi={},s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\", probeImage));
  burst += "\x1b[?2031h";
  burst += "\x1b]11;?\a";
  burst += paletteQuery();
  burst += "\x1b[?1;1;0S";
  burst += "\x1b[c";
  return tui::Raw(std::move(burst));
}

tui::Cmd terminal::awaitBackground() {
  bgKnown = std::make_shared<signal>();
  waitBG = true;
  return [sig = bgKnown]() -> tui::Msg {
    std::unique_lock lock(sig->mu);
    bool known = sig->cv.wait_for(lock, tui::CommandStop(), std::chrono::milliseconds(500), [&] { return sig->closed; });
    if (known || tui::CommandStop().stop_requested()) return {};
    return bgWaitedMsg{};
  };
}

void terminal::backgroundKnown() {
  if (!waitBG) return;
  waitBG = false;
  if (bgKnown) bgKnown->close();
}

tui::Cmd terminal::handle(const tui::Msg& msg) {
  if (auto* k = msg.As<tui::KittyGraphicsMsg>()) {
    if (k->ID == probeImage && k->Payload == "OK" && !kitty) {
      kitty = true;
      return tui::Raw("\x1b[16t");
    }
  } else if (auto* da = msg.As<tui::PrimaryDeviceAttributesMsg>()) {
    backgroundKnown();
    bool six = std::find(da->Attrs.begin(), da->Attrs.end(), 4) != da->Attrs.end();
    if (six && !kitty && !tmux && !sixel) {
      sixel = true;
      return tui::Raw("\x1b[16t");
    }
  } else if (auto* csi = msg.As<tui::UnknownCsiMsg>()) {
    // CSI ? 1 ; 0 ; n S: the sixel colour registers.
    std::string_view r = csi->Raw;
    if (r.starts_with("\x1b[?1;0;") && r.ends_with('S')) {
      std::string_view n = r.substr(7, r.size() - 8);
      int v = 0;
      if (digitsOnly(n) && n.size() < 9) {
        std::from_chars(n.data(), n.data() + n.size(), v);
        if (v > 1) registers = std::min(v, 256);
      }
    }
  } else if (auto* cs = msg.As<tui::CellSizeMsg>()) {
    // The reply comes from the terminal, which over SSH is another machine's: a cell of absurd size would make the
    // chart pictures ask for an image of that many pixels.
    constexpr int maxCellPixels = 512;
    if (cs->Width > 0 && cs->Height > 0 && cs->Width <= maxCellPixels && cs->Height <= maxCellPixels) {
      cellW = cs->Width;
      cellH = cs->Height;
    }
  } else if (auto* osc = msg.As<tui::UnknownOscMsg>()) {
    if (auto p = parsePaletteReply(osc->Raw)) palette[p->first] = p->second;
  } else if (msg.Is<tui::ColorSchemeMsg>()) {
    return tui::RequestBackgroundColor();
  } else if (msg.Is<bgWaitedMsg>()) {
    backgroundKnown();
  } else if (msg.Is<tui::FocusMsg>()) {
    blurred = false;
  } else if (msg.Is<tui::BlurMsg>()) {
    blurred = true;
  }
  return {};
}

tui::RGB terminal::slotColor(int n) const {
  // What most terminals show when they do not say: the colours of slots 0 to 15.
  static constexpr tui::RGB defaults[16] = {
      {0x00, 0x00, 0x00}, {0xcd, 0x31, 0x31}, {0x0d, 0xbc, 0x79}, {0xe5, 0xe5, 0x10},
      {0x24, 0x72, 0xc8}, {0xbc, 0x3f, 0xbc}, {0x11, 0xa8, 0xcd}, {0xe5, 0xe5, 0xe5},
      {0x66, 0x66, 0x66}, {0xf1, 0x4c, 0x4c}, {0x23, 0xd1, 0x8b}, {0xf5, 0xf5, 0x43},
      {0x3b, 0x8e, 0xea}, {0xd6, 0x70, 0xd6}, {0x29, 0xb8, 0xdb}, {0xff, 0xff, 0xff},
  };
  if (auto it = palette.find(n); it != palette.end()) return it->second;
  return defaults[((n % 16) + 16) % 16];
}

tui::Cmd terminal::notify(std::string_view text) const {
  if (!blurred || noNotify) return {};
  return tui::Raw(wrap("\x1b]9;qel: " + tui::StripControls(text) + "\a"));
}

}  // namespace qel::ui
