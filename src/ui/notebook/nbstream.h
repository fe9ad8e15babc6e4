#pragma once
// Cells run as streams: started, stopped and polled beside the run queue, and what the view asks of a live one.

#include <cstdint>
#include <optional>

#include "tui/msg.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui {

class Model;
struct registry;
namespace nbview {
struct State;
}

void stopStream(Model& m, std::int64_t id);
void stopStreams(Model& m);
// The state of a cell running as a stream; none when it doesn't.
std::optional<nbview::State> streamState(Model& m, const sheet::Sheet* s, std::int64_t id);
std::int64_t liveStreams(Model& m, const sheet::Sheet* s);
bool notebookStreamMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd);
void registerNotebookStreams(registry& t);

}  // namespace qel::ui
