// The agents' door of qel serve: the socket agents attach through, and the room a hello's file name leads to.

#include <filesystem>

#include "base/quote.h"
#include "serve/serve.h"

namespace qel::serve {

// Finds the key of a room that is already open. A name with "@" is the key itself; a file name is
// resolved under the root and made absolute and normal, the form that file rooms are keyed by.
Result<std::string> Server::agentRoom(std::string_view name) const {
  if (name.empty()) return Fail("name the file to join: qel mcp --attach budget.qel");
  std::string key(name);
  if (!name.starts_with("@")) {
    Result<std::string> resolved = root_.Resolve(name);
    if (!resolved) return Fail("{}: {}", name, resolved.error().Message());
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(*resolved, ec);
    // Where no absolute path can be had, the resolved one is the key.
    key = ec ? *resolved : abs.lexically_normal().string();
  }
  if (!rooms_ || !rooms_->Has(key))
    return Fail("nobody has {} open in qel serve: an agent joins a file someone has open", name);
  return key;
}

Result<std::unique_ptr<cowork::Listener>> Server::ListenForAgents(std::string version) {
  if (!rooms_) return Fail("sharing is off (--share off): agents join shared workbooks");
  cowork::Options o;
  o.Registry = rooms_;
  // Captures the server itself, which must therefore outlive the listener's use of this function.
  o.Room = [this](std::string_view name) { return agentRoom(name); };
  o.Kind = "serve";
  o.Workbook = root_.Dir();
  o.Version = std::move(version);
  return cowork::Listener::Listen(std::move(o));
}

}  // namespace qel::serve
