#pragma once
// Shared rooms: turns, the room's news and what a person sees of the others.
// The feature's public face: what it registers with the core at start and what the core calls of it. Another
// feature includes of this one only this header.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "formula/ref.h"
#include "tui/msg.h"
#include "tui/program.h"
#include "tui/style.h"
#include "ui/room.h"

namespace qel::sheet {
class Sheet;
}  // namespace qel::sheet

namespace qel::room {
class Registry;
class Seat;
}  // namespace qel::room

namespace qel::ui {

class Model;
class gridMarks;
struct registry;
struct hooks;

// Registers the feature's commands, keys and menu entries and adds its hooks; called once, by AttachFeatures.
void attachShare(registry& t, hooks& h);

// Registers share.who and share.hand.
void registerShare(registry& t);
// Whether this program may change the workbook now: without a seat, in edit mode, or as the writer; otherwise
// false with the warning that names the writer.
bool seatMayEdit(Model& m);

// The name shown for the workbook: in a served room without a file, its "@" key; otherwise empty.
std::string roomTitle(const Model& m);
// The room's context line in READY mode.
std::string shareLine(const Model& m);
// The room's part of the status line.
std::string peersStatus(const Model& m);
// Reads the room once at the start of a frame.
void frameShare(Model& m);

// After a committed entry: warns when it replaced a change another seat made while this one typed.
void overwrote(Model& m, sheet::Sheet* entrySheet);
// Notes where cell entry began, for overwrote.
void entryStarted(Model& m);

// The style of a cell under a peer's cursor; none when no peer is there.
const tui::Style* peerRole(const std::shared_ptr<shareState>& share, formula::Addr at);
// The cell's first line with the corner mark of a peer's fresh change.
std::string changedMark(const Model& m, std::string text, formula::Addr at, bool roleStyled, const tui::Style& style);
// The peer tags of a row header and their count.
std::pair<std::string, int> rowTags(const Model& m, std::int64_t row);
// The peers' cursors and fresh changes the frame begun draws in the grid, into the record.
bool peerMarks(const std::shared_ptr<shareState>& share, gridMarks& out);

}  // namespace qel::ui
