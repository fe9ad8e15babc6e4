#pragma once
// The drawing of the others in a room and the room commands (sharedraw.cpp): what the room side of the model
// (shared.cpp) calls of it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "room/room.h"
#include "tui/program.h"

namespace qel::ui {

class Model;
struct shareState;

// The end of a wait for expiring change marks.
struct shareTickMsg {};

// A wait that redraws when the fresh marks expire; none when none is needed.
tui::Cmd shareTick(const std::shared_ptr<shareState>& share);

// A seat's short label: the name cut to 10 columns with "…", after "◆ " for an agent; a person's trimmed.
std::string peerLabel(std::string_view name, bool agent);

// "" for none; "a"; "a and b"; "a, b and c".
std::string peerNames(const std::vector<room::Peer>& peers);

}  // namespace qel::ui
