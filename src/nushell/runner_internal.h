#pragma once
// A child context that can be ended with a cause, so that whoever waits on a run can tell the output cap, the time
// limit and the caller's own cancellation apart after the fact.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/ctx.h"
#include "base/error.h"

namespace qel::nushell::detail {

class cancelScope {
 public:
  // limit above zero ends the scope after it with limitCause; otherwise only the parent's deadline applies.
  explicit cancelScope(const Ctx& parent, std::chrono::nanoseconds limit = {}, std::optional<::qel::Error> limitCause = {});
  cancelScope(const cancelScope&) = delete;
  cancelScope& operator=(const cancelScope&) = delete;

  const Ctx& ctx() const { return ctx_; }
  // Ends the scope; the first cause given is the one reported.
  void Cancel(::qel::Error cause);
  // Why the scope has ended, or nullopt while it goes on.
  std::optional<::qel::Error> Ended() const;

 private:
  Ctx parent_;
  std::stop_source src_;
  std::optional<std::stop_callback<std::function<void()>>> link_;
  std::optional<std::chrono::steady_clock::time_point> limitAt_;
  std::optional<::qel::Error> limitCause_;
  mutable std::mutex mu_;
  std::optional<::qel::Error> cause_;
  Ctx ctx_;
};

// The text without terminal escape sequences (CSI, OSC and two-byte escapes).
std::string stripEscapes(std::string_view s);
// Whether a variable of this name must not reach nu: the judgement key, the telemetry headers, the SSH agent's
// socket, anything ending in _KEY or holding a credential's word (docs/nushell/notebooks.md has the list).
bool secretName(std::string_view name);
// Whether a variable's value holds a URL with a password (postgres://user:pass@host/db), which must not reach nu
// whatever its name.
bool secretValue(std::string_view value);
// Standard padded base64; nullopt for anything else.
std::optional<std::string> decodeBase64(std::string_view s);

}  // namespace qel::nushell::detail
