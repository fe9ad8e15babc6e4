// The renderer: frames turned into the terminal bytes that change the screen from the last frame.

#include "tui/render.h"

#include <algorithm>

#include <fmt/format.h>

#include "tui/sanitize.h"
#include "tui/width.h"

namespace qel::tui {

void Renderer::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
  // Terminals rewrap or clip differently on resize; only a full repaint is certain to be right.
  valid_ = false;
}

void Renderer::Invalidate() { valid_ = false; }

std::string Renderer::Clear() {
  valid_ = false;
  at_ = 0;
  rows_ = 0;
  return alt_ ? "\x1b[H\x1b[2J" : "\x1b[2J\x1b[H";
}

void Renderer::moveTo(std::string& out, int line) {
  if (alt_) {
    fmt::format_to(std::back_inserter(out), "\x1b[{};1H", line + 1);
    at_ = line;
    return;
  }
  // Inline: move relative to where the cursor is; lines never drawn yet are made by scrolling with newlines.
  if (line < at_) {
    fmt::format_to(std::back_inserter(out), "\x1b[{}A", at_ - line);
  } else if (line > at_) {
    int onScreen = std::min(line, rows_ - 1);
    if (onScreen > at_) fmt::format_to(std::back_inserter(out), "\x1b[{}B", onScreen - at_);
    for (int k = std::max(at_, onScreen); k < line; ++k) out += "\r\n";
  }
  out.push_back('\r');
  at_ = line;
  rows_ = std::max(rows_, line + 1);
}

std::string Renderer::Render(const Frame& f) { return render(f, std::string(f.Content)); }

std::string Renderer::Render(Frame&& f) {
  std::string content = std::move(f.Content);
  return render(f, std::move(content));
}

std::string Renderer::render(const Frame& f, std::string&& newContent) {
  std::string out;
  if (!started_) {
    out += "\x1b[?2004h";  // bracketed paste stays on for the whole run
    started_ = true;
  }
  if (f.AltScreen != alt_) {
    if (!alt_ && valid_) moveTo(out, static_cast<int>(lines_.size()));  // leave the inline frame behind
    // Autowrap is off while the full screen is shown: a character the terminal draws wider than counted here then
    // costs the end of its line, never a scroll of the whole frame.
    out += f.AltScreen ? "\x1b[?1049h\x1b[?7l" : "\x1b[?7h\x1b[?1049l";
    alt_ = f.AltScreen;
    valid_ = false;
    at_ = 0;
    rows_ = alt_ ? height_ : 0;
    cursorX_ = -1;
  }
  if (f.ReportFocus != focus_) {
    out += f.ReportFocus ? "\x1b[?1004h" : "\x1b[?1004l";
    focus_ = f.ReportFocus;
  }
  if (f.Mouse != mouse_) {
    out += f.Mouse == MouseMode::AllMotion ? "\x1b[?1003h\x1b[?1006h" : "\x1b[?1003l\x1b[?1006l";
    mouse_ = f.Mouse;
  }
  if (f.KeyReleases != keys_) {
    // Push disambiguation and event types, and ask which flags the terminal took; pop on the way out.
    out += f.KeyReleases ? "\x1b[>3u\x1b[?u" : "\x1b[<u";
    keys_ = f.KeyReleases;
  }
  if (f.WindowTitle != title_) {
    out += "\x1b]2;" + StripControls(f.WindowTitle) + "\x07";
    title_ = f.WindowTitle;
  }
  if (f.ProgressBar != progress_) {
    fmt::format_to(std::back_inserter(out), "\x1b]9;4;{};{}\x07", static_cast<int>(f.ProgressBar.State),
                   std::clamp(f.ProgressBar.Value, 0, 100));
    progress_ = f.ProgressBar;
  }

  // The frame's lines. Only lines that differ from the last frame's are measured and cut to the screen: comparing
  // is far cheaper than measuring, and most frames change a few lines.
  std::vector<std::string_view> raw;
  raw.reserve(static_cast<std::size_t>(height_));
  std::string_view content = newContent;
  while (static_cast<int>(raw.size()) < height_) {
    auto nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    raw.push_back(line);
    if (nl == std::string_view::npos) break;
    content.remove_prefix(nl + 1);
  }
  std::vector<std::string> lines(raw.size());
  std::vector<bool> same(raw.size(), false);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (valid_ && i < raw_.size() && std::string_view(content_).substr(raw_[i].first, raw_[i].second) == raw[i]) {
      same[i] = true;
      lines[i] = std::move(lines_[i]);
      continue;
    }
    lines[i] = tui::Width(raw[i]) > width_ ? Cut(raw[i], width_) : std::string(raw[i]);
  }

  std::string body;
  if (!valid_) {
    if (alt_) body += "\x1b[H\x1b[2J";
    else if (rows_ > 0) {
      moveTo(body, 0);
      body += "\x1b[J";
    }
    at_ = 0;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (same[i] || (valid_ && i < lines_.size() && lines_[i] == lines[i])) continue;
    moveTo(body, static_cast<int>(i));
    body += profile_ == Profile::TrueColor ? lines[i] : Downsample(lines[i], profile_);
    // A line that left a style or link open must not bleed into the blanks after it or the next line.
    if (lines[i].find('\x1b') != std::string::npos) {
      body += "\x1b[m";
      if (lines[i].find("\x1b]8;") != std::string::npos) body += "\x1b]8;;\x1b\\";
    }
    if (valid_ && i < lines_.size() && tui::Width(lines[i]) < width_) body += "\x1b[K";
    cursorX_ = -1;
  }
  if (valid_ && lines_.size() > lines.size()) {
    // Clear the lines the new frame no longer has.
    if (alt_) {
      moveTo(body, static_cast<int>(lines.size()));
      body += "\x1b[J";
    } else {
      for (std::size_t i = lines.size(); i < lines_.size(); ++i) {
        moveTo(body, static_cast<int>(i));
        body += "\x1b[2K";
      }
    }
    cursorX_ = -1;
  }
  if (!body.empty() && cursorVisible_) {
    out += "\x1b[?25l";  // no cursor flicker across the drawing
    cursorVisible_ = false;
  }
  out += body;
  lines_ = std::move(lines);
  // Offsets, not views: moving a short string copies its bytes, so views into it would not survive.
  raw_.clear();
  for (std::string_view v : raw) raw_.emplace_back(static_cast<std::size_t>(v.data() - newContent.data()), v.size());
  content_ = std::move(newContent);
  valid_ = true;

  // The cursor: placed after drawing, shown only when the frame asks for one.
  bool moved = cursorX_ < 0;
  if (f.Cursor) {
    const tui::Cursor& c = *f.Cursor;
    bool shapeChanged = !cursor_ || cursor_->Shape != c.Shape || cursor_->Blink != c.Blink;
    bool colourChanged = !cursor_ || cursor_->Colour != c.Colour;
    if (moved || !cursor_ || cursor_->X != c.X || cursor_->Y != c.Y) {
      int y = std::clamp(c.Y, 0, height_ - 1);
      if (alt_) {
        fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", y + 1, std::clamp(c.X, 0, width_ - 1) + 1);
        at_ = y;
      } else {
        moveTo(out, std::min(y, std::max(static_cast<int>(lines_.size()) - 1, 0)));
        fmt::format_to(std::back_inserter(out), "\x1b[{}G", std::clamp(c.X, 0, width_ - 1) + 1);
      }
      cursorX_ = c.X;
    }
    if (shapeChanged) {
      int base = c.Shape == CursorShape::Block ? 1 : c.Shape == CursorShape::Underline ? 3 : 5;
      fmt::format_to(std::back_inserter(out), "\x1b[{} q", c.Blink ? base : base + 1);
    }
    if (colourChanged) {
      out += c.Colour.IsSet() ? "\x1b]12;" + c.Colour.Hex() + "\x07" : std::string("\x1b]112\x07");
    }
    if (!cursorVisible_) {
      out += "\x1b[?25h";
      cursorVisible_ = true;
    }
  } else if (cursorVisible_) {
    out += "\x1b[?25l";
    cursorVisible_ = false;
  }
  cursor_ = f.Cursor;
  return out;
}

std::string Renderer::modesOff() const {
  std::string out = "\x1b[m";
  if (keys_) out += "\x1b[<u";
  if (mouse_ != MouseMode::None) out += "\x1b[?1003l\x1b[?1006l";
  if (focus_) out += "\x1b[?1004l";
  out += "\x1b[?2004l";
  if (progress_.State != ProgressState::None) out += "\x1b]9;4;0;0\x07";
  if (cursor_) {
    out += "\x1b[0 q";
    if (cursor_->Colour.IsSet()) out += "\x1b]112\x07";
  }
  return out;
}

std::string Renderer::RestoreBytes() const {
  if (!started_) return {};
  return modesOff() + (alt_ ? "\x1b[?7h\x1b[?1049l" : "") + "\x1b[?25h";
}

std::string Renderer::Restore() {
  std::string out;
  if (!started_) return out;
  out = modesOff();
  if (alt_) {
    out += "\x1b[?7h\x1b[?1049l";
  } else if (valid_ && !lines_.empty()) {
    moveTo(out, static_cast<int>(lines_.size()) - 1);
    out += "\r\n";
  }
  out += "\x1b[?25h";
  Profile p = profile_;
  int w = width_, h = height_;
  *this = Renderer(p);
  width_ = w;
  height_ = h;
  return out;
}

}  // namespace qel::tui
