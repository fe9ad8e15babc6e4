#pragma once
// Linked data: linked files and sources, their followers and the source screen.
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

#include "sheet/features.h"
#include "tui/msg.h"
#include "tui/program.h"

namespace qel::live {
struct Update;
}
namespace qel::room {
class Seat;
}
namespace qel::sheet {
class Sheet;
class Workbook;
struct LiveOp;
}  // namespace qel::sheet

namespace qel::ui::theme {
struct Theme;
}  // namespace qel::ui::theme

namespace qel::ui {

class Model;
struct grid;
struct linkState;
struct registry;
struct hooks;
struct command;

// Registers the feature's commands, keys and menu entries and adds its hooks; called once, by AttachFeatures.
void attachLinks(registry& t, hooks& h);

// Registers the linked-file commands (data.link, data.link_follow, data.link_reload, data.link_rows, data.unlink)
// and the source commands (data.link_source, data.source_all, data.source_reload).
void registerLinks(registry& t);

// A mouse message on the source screen; none when not handled.
std::optional<tui::Cmd> sourceMouse(Model& m, const tui::Msg& msg);
// The messages of followers, source jobs, page jobs and their timers; false for any other message.
bool linkMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd);
// After every update: the followers and the source host brought in step with the workbook; the commands that
// poll, run jobs and arm timers.
tui::Cmd syncLinks(Model& m);
// Whether this session's person answered "Follow them" for the workbook's links (false before any link was made).
bool linksTrusted(const std::shared_ptr<linkState>& linked);
// Runs on this thread the source jobs not yet started (the questions just asked among them) and stores their
// answers, for a check that can't go on without them: an entry checked against a list or rule formula over a
// source, as the commands without a screen wait for it. In a room any seat runs them, in its turn. Whether any ran.
bool runSourceJobsNow(std::shared_ptr<linkState>& linked, const grid& g);
// A key in READY mode on the source screen; none when the screen is not shown.
std::optional<tui::Cmd> sourceReadyKey(Model& m, const tui::KeyPressMsg& k);

// The context line while the cursor stands on a linked-file region; empty elsewhere.
std::string linkedLine(const grid& g, const theme::Theme& th);
// Whether the current sheet is drawn as the source screen.
bool onSourceScreen(const grid& g);
// The screen lines from the formula bar down to the line above the status line.
std::vector<std::string> sourceLines(Model& m);
// The F1 box's title and text; both empty when there is nothing to explain.
std::pair<std::string, std::string> sourceTrouble(Model& m);
// A source's tab as the sheet list describes it: its rows and columns, or why none are known; empty for a
// sheet that holds no source.
std::string sourceSize(const sheet::Sheet& s);

// ---- The workbook's links as other features change them ----

// Closes the host's sources and the page caches' views, for a Model about to show another workbook.
void closeSources(Model& m);
// Rewrites the stored link paths when the workbook moves from the file old to the file now.
void rebaseLinks(const grid& g, std::string_view old, std::string_view now);
// A sheet name free in the workbook for the wanted text (see followInNewSheet).
std::string freeSheetName(const sheet::Workbook& wb, std::string_view wanted);
// Starts linking the file: its table when it holds several, then how many rows to keep; then the continuation.
void linkFile(Model& m, std::string path, std::function<tui::Cmd(Model&, sheet::LinkSource)> then);
// Adds a sheet after the current one that follows the file at its A1, as one undo step.
void followInNewSheet(Model& m, const sheet::LinkSource& link);
// One poll's update as the batch of the region of that name.
sheet::LiveOp regionOp(live::Update&& u, std::string_view region);

// ---- In a room ----

// A fresh seat takes the room's linked-source host ("sources"), made from the program's own by the seat that
// makes it. In a turn of the seat.
void takeRoomSources(std::shared_ptr<linkState>& linked, room::Seat& seat);
// The room keeps its linked-source host: the program drops its followers and takes a host of its own; timerGone
// says the program's poll timer went with the room, so that it is set again when sources need it.
void leaveRoomSources(const std::shared_ptr<linkState>& linked, bool timerGone);

// On a source tab, whether the command is enabled, when this decides it; none elsewhere or for sourceOwn ids.
std::optional<bool> sourceEnabled(const grid& g, std::string_view id);
// Runs the command's source-tab side; not handled (second false) when it runs as anywhere.
std::pair<tui::Cmd, bool> sourceCommand(Model& m, const command& c);
// On a source tab, why a command that works on a sheet's cells is off there; empty for any other command or
// elsewhere.
std::string sourceWhyOff(const grid& g, const command& c);

}  // namespace qel::ui
