#pragma once
// Linked data: linked files and sources, their followers and the source screen.
// The feature's public face: what it registers with the core at start and what the core calls of it. Another
// feature includes of this one only this header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/msg.h"
#include "tui/program.h"

namespace qel::ui {

class Model;
struct tables;
struct command;

// Registers the linked-file commands (data.link, data.link_follow, data.link_reload, data.link_rows, data.unlink)
// and the source commands (data.link_source, data.source_all, data.source_reload).
void registerLinks(tables& t);

// A mouse message on the source screen; none when not handled.
std::optional<tui::Cmd> sourceMouse(Model& m, const tui::Msg& msg);
// The messages of followers, source jobs, page jobs and their timers; false for any other message.
bool linkMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd);
// After every update: the followers and the source host brought in step with the workbook; the commands that
// poll, run jobs and arm timers.
tui::Cmd syncLinks(Model& m);
// A key in READY mode on the source screen; none when the screen is not shown.
std::optional<tui::Cmd> sourceReadyKey(Model& m, const tui::KeyPressMsg& k);

// The context line while the cursor stands on a linked-file region; empty elsewhere.
std::string linkedLine(const Model& m);
// Whether the current sheet is drawn as the source screen.
bool onSourceScreen(Model& m);
// The screen lines from the formula bar down to the line above the status line.
std::vector<std::string> sourceLines(Model& m);

// On a source tab, whether the command is enabled, when this decides it; none elsewhere or for sourceOwn ids.
std::optional<bool> sourceEnabled(Model& m, std::string_view id);
// Runs the command's source-tab side; not handled (second false) when it runs as anywhere.
std::pair<tui::Cmd, bool> sourceCommand(Model& m, const command& c);

}  // namespace qel::ui
