#pragma once
// Keys: vim keys, the command line, the palette and the help.
// The feature's public face: what it registers with the core at start and what the core calls of it. Another
// feature includes of this one only this header.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/msg.h"
#include "tui/program.h"

namespace qel::ui {

class Model;
struct grid;
struct vimState;
struct registry;
struct hooks;

// Registers the feature's commands, keys and menu entries and adds its hooks; called once, by AttachFeatures.
void attachKeys(registry& t, hooks& h);

// Registers vim.command, which opens the command line.
void registerCmdLine(registry& t);

// Registers help (bound to ctrl+/), help.functions and help.about.
void registerHelp(registry& t);

// Registers palette and binds alt+/, ctrl+k and ctrl+shift+p.
void registerPalette(registry& t);

// Registers settings.vim and gives the bindings of the vim tables their own actions (registerVimActions).
void registerVim(registry& t);

// The update loop's parts: before a message is handled, a key or paste joins the change being inserted; after it,
// that change is finished once the entry is over.
void vimCapture(const std::shared_ptr<vimState>& vim, const tui::Msg& msg);
// The system clipboard's answer to a "+ put; false for any other message.
bool vimMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd);
void vimSettle(Model& m);
// A READY-mode key with vim keys on: the command it gives and whether vim keys took it.
std::pair<tui::Cmd, bool> vimKeyPress(Model& m, const tui::KeyPressMsg& k);
// A vim key on a tab drawn by a view of its own rather than a sheet's grid (a linked source's): the motions reach the
// view as the plain keys that move the same way (plain returns whether the view took one), the bindings run their
// commands through the dispatcher, which says why one that edits cells can't; nothing when the key is no vim key.
std::optional<tui::Cmd> vimViewKey(Model& m, const tui::KeyPressMsg& k,
                                   const std::function<bool(const tui::KeyPressMsg&)>& plain);
// Visual mode is on (the selection is still being extended).
bool vimVisualOn(const std::shared_ptr<vimState>& vim, const grid& g);

// The context line while something is pending or a visual selection is open; empty otherwise.
std::string vimLine(const Model& m);

// The typed count, 0 when none (a row paste multiplies by it).
std::int64_t vimCount(const std::shared_ptr<vimState>& vim);

}  // namespace qel::ui
