#pragma once
// The frame record a model's View returns, and the renderer that turns a sequence of frames into terminal bytes.
//
// The renderer keeps what the screen shows and writes only the lines that changed and the settings (alternate
// screen, mouse and focus reporting, keyboard enhancements, title, progress bar, cursor) that differ from the last
// frame. It does no I/O, so frames in and bytes out are tested without a terminal.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style.h"

namespace qel::tui {

enum class MouseMode : std::uint8_t { None, AllMotion };
enum class CursorShape : std::uint8_t { Block, Underline, Bar };

struct Cursor {
  int X = 0, Y = 0;
  CursorShape Shape = CursorShape::Bar;
  bool Blink = true;
  Color Colour;  // Unset: the terminal's own cursor colour
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// The terminal's progress indicator (OSC 9;4): Value 0–100 for Normal, Error and Warning.
enum class ProgressState : std::uint8_t { None = 0, Normal = 1, Error = 2, Indeterminate = 3, Warning = 4 };
struct Progress {
  ProgressState State = ProgressState::None;
  int Value = 0;
  friend bool operator==(const Progress&, const Progress&) = default;
};

struct Frame {
  std::string Content;  // rendered lines joined by "\n"
  bool AltScreen = false;
  bool ReportFocus = false;
  MouseMode Mouse = MouseMode::None;
  bool KeyReleases = false;  // keyboard enhancements: disambiguated keys with event types (press, repeat, release)
  std::string WindowTitle;
  Progress ProgressBar;
  std::optional<tui::Cursor> Cursor;  // absent: no cursor shown
};

class Renderer {
 public:
  explicit Renderer(Profile profile = Profile::TrueColor) : profile_(profile) {}

  // The screen size; a change repaints the next frame in full.
  void SetSize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }

  // The bytes that take the screen from the last frame to this one; empty when nothing changed. Lines wider than
  // the screen are cut, lines past its height dropped.
  std::string Render(const Frame& f);
  // The same, keeping the frame's content without a copy (what the program does with each View).
  std::string Render(Frame&& f);
  // Forgets what the screen shows, so that the next frame is drawn in full (after a clear or a child process).
  void Invalidate();
  // The bytes that clear the screen; the next frame is drawn in full.
  std::string Clear();
  // The bytes that put the terminal back as it was before the first frame (modes off, cursor shown, main screen).
  // Afterwards the renderer is as new: the next frame sets everything up again.
  std::string Restore();
  // The bytes of Restore but the move below an inline frame, leaving the renderer as it is: what a handler of a
  // fatal signal writes.
  std::string RestoreBytes() const;

 private:
  std::string modesOff() const;
  void moveTo(std::string& out, int line);
  std::string render(const Frame& f, std::string&& content);

  Profile profile_;
  int width_ = 80, height_ = 24;
  bool started_ = false;
  bool alt_ = false, focus_ = false, keys_ = false;
  MouseMode mouse_ = MouseMode::None;
  std::string title_;
  Progress progress_;
  std::optional<tui::Cursor> cursor_;
  bool cursorVisible_ = true;  // the terminal's state, as far as we set it
  std::string content_;                 // the last frame's content
  std::vector<std::pair<std::size_t, std::size_t>> raw_;  // its lines as given: offset and length in content_
  std::vector<std::string> lines_;      // its lines as drawn (cut to the screen)
  bool valid_ = false;  // lines_ is what the screen shows
  int at_ = 0;          // line the terminal cursor is on, relative to the frame's top
  int rows_ = 0;        // lines of the frame area that exist on screen (inline mode)
  int cursorX_ = -1;    // column of the terminal cursor after the last frame; -1 when unknown
};

}  // namespace qel::tui
