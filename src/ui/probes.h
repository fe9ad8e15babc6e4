#pragma once
// The terminal's capabilities and replies, learnt from the probe burst at start (probes.cpp). The rest of what the
// session keeps of its host comes with this header: the preferences and a background import.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tui/msg.h"
#include "tui/program.h"
#include "tui/render.h"
#include "ui/prefs.h"
#include "ui/widgets/transfer/transfer.h"

namespace qel::ui {

// The terminal's capabilities and replies, learnt from the probe burst at start.
struct terminal {
  // Closed once, on the update thread, when the wait for the background colour ends; the waiting command only
  // reads it.
  struct signal {
    std::mutex mu;
    std::condition_variable_any cv;
    bool closed = false;
    void close();
  };
  bool noImages = false;
  bool noNotify = false;
  bool kitty = false;
  bool sixel = false;
  int registers = 256;
  bool tmux = false;
  int cellW = 0, cellH = 0;
  std::map<int, tui::RGB> palette;
  std::optional<tui::RGB> bg;
  bool dark = true;  // the theme's variant: the reported background is dark, or none was reported
  bool blurred = false;
  bool releases = false;  // the terminal reports key releases
  bool colourless = false;  // the terminal shows no colours (NO_COLOR, TERM=dumb)
  bool waitBG = false;
  std::shared_ptr<signal> bgKnown;

  // The probe burst, written raw.
  tui::Cmd probes() const;
  // The replies and focus changes; none for any other message.
  tui::Cmd handle(const tui::Msg& msg);
  // Starts the wait for the background colour: the command ends when backgroundKnown closes the signal, or gives
  // bgWaitedMsg after 500 ms.
  tui::Cmd awaitBackground();
  void backgroundKnown();
  // A desktop notification while the window lacks the focus.
  tui::Cmd notify(std::string_view text) const;
  // The colour of palette slot n: as the terminal reported it, else the usual colour of slot n mod 16.
  tui::RGB slotColor(int n) const;
  // The text in tmux's passthrough form inside tmux.
  std::string wrap(std::string_view text) const;
};

// The wait for the background colour ran out.
struct bgWaitedMsg {};

// The 16 palette queries.
std::string paletteQuery();
// A palette reply (OSC 4 ; n ; colour): the index and colour, when the text is one.
std::optional<std::pair<int, tui::RGB>> parsePaletteReply(std::string_view text);

}  // namespace qel::ui
