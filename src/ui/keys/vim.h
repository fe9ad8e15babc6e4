#pragma once
// Vim keys: an optional key layer of READY mode. It keeps what is being typed (count, register, pending keys,
// visual mode), moves the cursor (or the moving end of a visual selection) by motions, runs the NORMAL and VISUAL
// bindings of the package's vim tables, and keeps three memories: registers of what operators copied or cut, marks
// by letter with the origin of the last jump, and the last change, which "." replays key by key.
//
// The state lives in the model's `vim` field, made on first use; dropping it (vim keys switched on or off, the
// keymap option changed by a configuration load, another workbook opened) forgets everything at once.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "tui/msg.h"
#include "ui/keys/keys.h"

namespace qel::sheet {
class Sheet;
struct Clip;
}  // namespace qel::sheet

namespace qel::ui {

class Model;
struct registry;

// A copy kept by a register; rows: whole rows, pasted as new rows.
struct vimRegister {
  std::shared_ptr<const sheet::Clip> clip;
  sheet::Sheet* sheet = nullptr;
  bool rows = false;
};

// A remembered place. The sheet pointer is only compared with the workbook's sheets, never followed before that.
struct vimMark {
  sheet::Sheet* sheet = nullptr;
  formula::Addr at;
};

// One input of a change: a key press, or a paste (paste set, its text in text).
struct vimInput {
  tui::KeyPressMsg key;
  bool paste = false;
  std::string text;
};

struct vimChange {
  std::vector<vimInput> keys;
  int count = 0;  // 0: none was typed
  char reg = 0;   // 0: none was named
};

enum visualKind : int { VisualOff = 0, VisualCells = 1, VisualRows = 2 };

struct vimState {
  int count = 0;      // 0 means none; never above 9999
  std::string keys;   // the pending key sequence ("d", "g", or an argument key)
  int visual = VisualOff;
  char reg = 0;
  std::vector<tui::KeyPressMsg> typed;  // the keys of the command being typed, for repeat
  std::map<char, vimRegister> regs;
  std::map<char, vimMark> marks;
  std::optional<vimMark> back;          // where the last jump left from
  std::optional<vimChange> last;        // the last finished change
  std::optional<vimChange> inserting;   // a change whose entry is still being typed
  bool replaying = false;
  bool clipPaste = false;  // a paste from the system clipboard is awaited

  // Ends the command being typed: count, keys, register and typed keys go; everything else stays.
  void reset();
  // What has been typed and not yet run: ["x] [count] keys.
  std::string pending() const;
};

// The model's vim state, made on first use.
vimState& vimOf(std::shared_ptr<vimState>& vim);

// Key and description pairs of the ways the pending sequence can go on.
std::vector<std::string> vimNext(const Model& m);

// Pastes the system clipboard's text in READY mode, committing a single value at once.
tui::Cmd pasteClipboard(Model& m, std::string_view text);

void registerVimActions(registry& t);

}  // namespace qel::ui
