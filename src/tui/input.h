#pragma once
// The input parser: terminal bytes in, messages out. It knows no terminal and keeps no clock, so it is tested
// byte for byte; the program's reader calls Flush when no byte followed an incomplete sequence within a short
// timeout, which is how a lone ESC is told from the start of Alt+key or an escape sequence.
//
// Each Feed is one read of the terminal. Understood: UTF-8 text (one key press per grapheme cluster), C0 controls
// and DEL as ctrl keys, ESC-prefixed keys as Alt when both come in one read (an ESC that ended the read before is
// the Esc key), legacy CSI and SS3 keys with xterm modifiers, xterm's modifyOtherKeys form (CSI 27 ; m ; code ~), the
// kitty keyboard protocol (CSI code:shifted:base ; mods:event ; text u) with press, repeat and release, its
// enhancement report (CSI ? flags u), SGR mouse (CSI < b ; x ; y M|m), bracketed paste, focus in and out, primary
// device attributes, OSC 11 background colour, OSC 52 clipboard, the light/dark report (CSI ? 997 ; 1|2 n), kitty
// graphics replies (APC G), cell size (CSI 6 ; h ; w t). Other CSI, OSC, APC and DCS sequences come out whole as
// Unknown*Msg.

#include <string>
#include <string_view>
#include <vector>

#include "tui/msg.h"

namespace qel::tui {

class Parser {
 public:
  // Parses bytes; every complete message is appended to out, an incomplete tail is kept for the next call.
  void Feed(std::string_view bytes, std::vector<Msg>& out);
  // Reads what is still buffered as it stands: a lone ESC is the escape key, an unfinished sequence becomes Alt and
  // the keys of its bytes. An unfinished paste stays open.
  void Flush(std::vector<Msg>& out);
  // True when bytes wait for the rest of a sequence (the caller then starts the ESC timeout).
  bool Pending() const { return !buf_.empty() && !pasting_; }

 private:
  void parse(std::vector<Msg>& out, bool final);

  std::string buf_;
  bool pasting_ = false;
  std::string paste_;
};

}  // namespace qel::tui
