#pragma once
// Shared rooms: turns, the room's news and what a person sees of the others.
// The feature's public face: what it registers with the core at start and what the core calls of it. Another
// feature includes of this one only this header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tui/msg.h"
#include "tui/program.h"

namespace qel::sheet {
class Sheet;
}  // namespace qel::sheet

namespace qel::ui {

class Model;
struct tables;

// Registers share.who and share.hand.
void registerShare(tables& t);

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

}  // namespace qel::ui
