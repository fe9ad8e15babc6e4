#pragma once
// Messages: everything that reaches a model's Update — input from the terminal, the terminal's replies, the
// program's own control messages and the results of background commands.
//
// Msg holds one of the framework's message records in a std::variant, or any application type by shared pointer.
// The one accessor As<T>() serves both, so Update dispatches on built-in and application messages alike:
//
//   if (auto* k = msg.As<KeyPressMsg>()) ...
//   if (auto* s = msg.As<savedMsg>()) ...
//
// Application messages are held by shared pointer, not std::any, so that move-only payloads (a freshly loaded
// workbook) can travel, and copying a Msg (a wrapper that forwards it) stays cheap.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "tui/style.h"

namespace qel::tui {

// Modifier bits, as the kitty keyboard protocol numbers them.
enum : std::uint8_t {
  ModShift = 1,
  ModAlt = 2,
  ModCtrl = 4,
  ModSuper = 8,
  ModHyper = 16,
  ModMeta = 32,
  ModCapsLock = 64,
  ModNumLock = 128,
};

// Key codes of keys that are not characters, above the Unicode range. Enter, tab, backspace, escape and space are
// their characters ('\r', '\t', 0x7F, 0x1B, ' ').
enum : char32_t {
  KeyExtended = 0x110000,
  KeyUp,
  KeyDown,
  KeyRight,
  KeyLeft,
  KeyHome,
  KeyEnd,
  KeyPgUp,
  KeyPgDown,
  KeyInsert,
  KeyDelete,
  KeyBegin,
  KeyF1,  // KeyF1 + n - 1 for Fn, up to F35
  KeyEnter = '\r',
  KeyTab = '\t',
  KeyBackspace = 0x7F,
  KeyEscape = 0x1B,
  KeySpace = ' ',
};

struct Key {
  std::string Text;             // what the key types; empty for special keys and when ctrl or alt is held
  std::uint8_t Mod = 0;         // Mod* bits
  char32_t Code = 0;            // the character or Key* code
  char32_t ShiftedCode = 0;     // the shifted character when the terminal reports it, else 0
  char32_t BaseCode = 0;        // the key on a US layout when the terminal reports it, else 0
  bool IsRepeat = false;

  // The keystroke name: "ctrl+", "alt+", "shift+" in that order, then the key ("ctrl+shift+z", "alt+F",
  // "shift+tab", "ctrl+space", "pgdown", "f1", "alt+%").
  std::string Keystroke() const;
  // The name key maps use: the text when it is neither empty nor a single blank, else the keystroke name.
  std::string String() const;
};

struct KeyPressMsg : Key {};
struct KeyReleaseMsg : Key {};

// The terminal's answer to the keyboard-enhancement query (CSI ? flags u).
struct KeyboardEnhancementsMsg {
  int Flags = 0;
  bool ReportsEventTypes() const { return (Flags & 2) != 0; }
};

enum MouseButton : std::uint8_t {
  MouseNone = 0,
  MouseLeft = 1,
  MouseMiddle = 2,
  MouseRight = 3,
  MouseWheelUp = 4,
  MouseWheelDown = 5,
  MouseWheelLeft = 6,
  MouseWheelRight = 7,
  MouseBackward = 8,
  MouseForward = 9,
};

struct Mouse {
  int X = 0, Y = 0;  // cell column and line, 0-based
  std::uint8_t Button = MouseNone;
  std::uint8_t Mod = 0;  // ModShift, ModAlt, ModCtrl
};
struct MouseClickMsg : Mouse {};
struct MouseReleaseMsg : Mouse {};
struct MouseMotionMsg : Mouse {};
struct MouseWheelMsg : Mouse {};

struct PasteMsg {
  std::string Text;
};
struct WindowSizeMsg {
  int Width = 0, Height = 0;
};
struct FocusMsg {};
struct BlurMsg {};

// The contents of the system clipboard (the OSC 52 reply), decoded.
struct ClipboardMsg {
  std::string Text;
  char Selection = 'c';
};
// The terminal's background colour (OSC 11 reply).
struct BackgroundColorMsg {
  RGB Color;
  bool IsDark() const { return tui::IsDark(Color); }
};
// The terminal switched between light and dark (CSI ? 997 ; 1|2 n).
struct ColorSchemeMsg {
  bool Dark = false;
};
// A kitty graphics protocol reply: ESC _ G <options> ; <payload> ESC \.
struct KittyGraphicsMsg {
  int ID = 0;
  std::string Options;  // the key=value list, as sent
  std::string Payload;
};
// Primary device attributes (CSI ? … c); 4 means sixel graphics.
struct PrimaryDeviceAttributesMsg {
  std::vector<int> Attrs;
};
// The size of a character cell in pixels (CSI 6 ; h ; w t).
struct CellSizeMsg {
  int Width = 0, Height = 0;
};
// Sequences the parser does not interpret, as received, introducer and terminator included.
struct UnknownCsiMsg {
  std::string Raw;
};
struct UnknownOscMsg {
  std::string Raw;
};
struct UnknownApcMsg {
  std::string Raw;
};
struct UnknownDcsMsg {
  std::string Raw;
};

class Msg;
// A background command: run on a thread of its own; its message goes to Update. An empty function is no command.
// Commands may poll CommandStop() (program.h) to end early when the program stops.
using Cmd = std::function<Msg()>;

// Run these commands concurrently (what Batch returns).
struct BatchMsg {
  std::vector<Cmd> Cmds;
};
// Run these commands one after another (what Sequence returns).
struct SequenceMsg {
  std::vector<Cmd> Cmds;
};
// End the program.
struct QuitMsg {};
// Write these bytes to the terminal as they are (probes, notifications, images), in order with frames.
struct RawMsg {
  std::string Bytes;
};
// Clear the screen and repaint the next frame in full.
struct ClearScreenMsg {};
// Hand the terminal to a child process; when it exits, Done(status) is delivered.
struct ExecMsg {
  std::vector<std::string> Argv;
  std::vector<std::string> Env;  // "NAME=value" added to the process's environment
  std::function<Msg(Status)> Done;
};
// The program caught a fault in a background command.
struct PanicMsg {
  std::string What;
};

class Msg {
 public:
  using Builtin =
      std::variant<std::monostate, KeyPressMsg, KeyReleaseMsg, KeyboardEnhancementsMsg, MouseClickMsg,
                   MouseReleaseMsg, MouseMotionMsg, MouseWheelMsg, PasteMsg, WindowSizeMsg, FocusMsg, BlurMsg,
                   ClipboardMsg, BackgroundColorMsg, ColorSchemeMsg, KittyGraphicsMsg, PrimaryDeviceAttributesMsg,
                   CellSizeMsg, UnknownCsiMsg, UnknownOscMsg, UnknownApcMsg, UnknownDcsMsg, BatchMsg, SequenceMsg, QuitMsg,
                   RawMsg, ClearScreenMsg, ExecMsg, PanicMsg>;

  Msg() = default;
  // A built-in message record or any application value.
  template <typename T, typename D = std::decay_t<T>,
            typename = std::enable_if_t<!std::is_same_v<D, Msg>>>
  Msg(T&& v) {  // NOLINT: implicit, so that `return savedMsg{...};` makes a Msg
    if constexpr (isBuiltin<D>()) {
      v_ = std::forward<T>(v);
    } else {
      app_ = std::make_shared<D>(std::forward<T>(v));
      type_ = &typeid(D);
    }
  }

  // True for the empty message (a command that produced nothing).
  bool Empty() const { return !app_ && std::holds_alternative<std::monostate>(v_); }

  // The message as T, or null when it is something else.
  template <typename T>
  const T* As() const {
    if constexpr (isBuiltin<T>()) {
      return std::get_if<T>(&v_);
    } else {
      return app_ && *type_ == typeid(T) ? static_cast<const T*>(app_.get()) : nullptr;
    }
  }
  template <typename T>
  T* As() {
    return const_cast<T*>(static_cast<const Msg*>(this)->As<T>());
  }
  template <typename T>
  bool Is() const {
    return As<T>() != nullptr;
  }

 private:
  template <typename T, std::size_t I = 0>
  static constexpr bool isBuiltin() {
    if constexpr (I >= std::variant_size_v<Builtin>) {
      return false;
    } else {
      return std::is_same_v<T, std::variant_alternative_t<I, Builtin>> || isBuiltin<T, I + 1>();
    }
  }

  Builtin v_;
  std::shared_ptr<void> app_;
  const std::type_info* type_ = nullptr;
};

// The commands a batch or a sequence message carries, else null (for wrappers that look inside them).
inline const std::vector<Cmd>* NestedCmds(const Msg& m) {
  if (auto* b = m.As<BatchMsg>()) return &b->Cmds;
  if (auto* q = m.As<SequenceMsg>()) return &q->Cmds;
  return nullptr;
}

}  // namespace qel::tui
