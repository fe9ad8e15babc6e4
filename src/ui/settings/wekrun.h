#pragma once
// The judgement-call runner's state and messages.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "functions/remote.h"
#include "telemetry/telemetry.h"
#include "tui/msg.h"

namespace qel::wek {
class Client;
class Cache;
}  // namespace qel::wek

namespace qel::ui {

using functions::RemoteAnswer;
using functions::RemoteCall;

struct registry;

// Held by the model while the judgement feature is on; touched only on the update thread.
struct wekRunner {
  std::shared_ptr<wek::Client> client;
  std::shared_ptr<wek::Cache> cache;
  std::vector<RemoteCall> answered;  // answered since the last recalculation, in arrival order
  // How long answers gather before one recalculation: one frame at 120 frames a second.
  std::chrono::nanoseconds gather{8'333'333};
};

// One question's answer, from its background command.
struct wekAnswerMsg {
  RemoteCall call;
  RemoteAnswer answer;
};
// The gather timer ran out.
struct wekRecalcMsg {};

// The background command that asks one question (60 s at most) and gives its wekAnswerMsg; the service's
// failures come back in the answer's Failed text.
tui::Cmd askOne(RemoteCall call, std::int64_t queued, std::shared_ptr<wek::Client> client, telemetry::Parent parent);

}  // namespace qel::ui
