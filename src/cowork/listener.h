#pragma once
// Agent sockets: a running session (or qel serve) lets agents on this computer join its workbook through a local
// stream socket in a folder only its owner can enter, announced by a JSON endpoint file beside it. An agent's
// side (Attach) lists the endpoints, picks one, sends one hello line and reads one welcome line; from then on the
// connection carries MCP messages, served by an MCP server whose live backend is the agent's seat in the room.
//
// The socket and the endpoint file are 0600 in a 0700 folder, and a connection from another user is refused
// before a byte is read (the peer's credentials of the socket). The hello line is bounded in time and length.
//
// Threads: one accept task per listener, and per connection a connection task and a relay task that tells the
// agent's client when its suggestions were settled. mu guards the open connections and the closed mark and is
// never held while a room's lock is taken.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "room/room.h"

namespace qel::cowork {

// --- The socket folder and endpoints ---

// qel in XDG_RUNTIME_DIR when that is an absolute path, else agents in the configuration folder.
Result<std::string> SocketDir();
// Makes the folder with its parents and sets it to 0700, also when it existed.
Status ownDir(const std::string& dir);

struct Endpoint {
  std::int64_t pid = 0;
  std::string socket;
  std::string kind;      // "session" or "serve"
  std::string workbook;  // the workbook's short name, or the served folder
  std::string started;   // RFC 3339
};
std::string EndpointJSON(const Endpoint& e);
Result<Endpoint> ParseEndpoint(std::string_view text);

// The live endpoints of the folder, newest first; stale ones (not JSON, or a dead socket) are removed.
Result<std::vector<Endpoint>> Endpoints(const std::string& dir);
bool alive(const std::string& socket);

struct Picked {
  Endpoint endpoint;
  std::string room;  // the name to put in the hello
};
// The endpoint to dial for a name (empty: any), or the reason none fits.
Result<Picked> Pick(const std::vector<Endpoint>& eps, std::string_view name);
std::string listing(const std::vector<Endpoint>& eps);

// --- The hello and the welcome ---

// The agent's name from the client's: trimmed, cleaned of control characters, "agent" when empty, at most 20
// characters.
std::string agentName(std::string_view client);
// Text from an agent made safe to draw: control characters become spaces, invalid bytes U+FFFD.
std::string cleanText(std::string_view s);
// Refuses a peer that is not the user own (the socket's peer credentials).
Status checkPeer(int fd, uid_t own);

// --- The listener ---

// A participant of a room that wakes its own task when the room has news: Notify drops a token into a queue of
// one without waiting (a full queue already holds a wake-up). Link<room::Agent> takes an agent's seat.
template <class Base>
class Link : public Base {
 public:
  explicit Link(std::string name) : name_(std::move(name)) {}
  std::string Name() override { return name_; }
  void Notify() override { (void)kick.TrySend(0); }
  Chan<int> kick{1};

 private:
  std::string name_;
};

struct Options {
  std::shared_ptr<room::Registry> Registry;
  // The room key for the name the agent asked for, or the refusal sent back to it.
  std::function<Result<std::string>(std::string_view)> Room;
  std::string Kind = "session";
  std::string Workbook;
  std::string Version;
  std::string Dir;  // empty: SocketDir()
};

class Listener {
 public:
  // Starts serving at once.
  static Result<std::unique_ptr<Listener>> Listen(Options opts);
  ~Listener();  // closes and waits

  const std::string& Socket() const { return socket_; }
  const std::string& File() const { return file_; }
  // The session's workbook was saved under another name: the endpoint names it from now on, so that an agent finds
  // the session by the file it now holds. Its start stays as it was. Nothing once closed.
  Status Rename(const std::string& workbook);
  // Closes the listening socket and every connection, and removes the two files. Twice is no error.
  Status Close();
  // Returns once the accept task and every connection task have ended.
  void Wait();

 private:
  Listener() = default;
  void accept();
  void serve(int fd);
  void done();

  Options opts_;
  int ln_ = -1;
  std::string socket_, file_, started_;
  std::mutex mu_;
  std::set<int> conns_;
  bool closed_ = false;
  int tasks_ = 0;  // guarded by mu_
  std::condition_variable idle_;
  std::thread acceptor_;
};

// --- Attaching ---

// qel mcp --attach: relays the MCP client on in/out to the session the name picks, until the session ends.
Status Attach(std::string_view name, int in, int out);
// The client's name in an MCP initialize line (its title when given), or empty.
std::string clientName(std::string_view line);
// The JSON-RPC error line for a request line carrying an id; empty for one without.
std::string refusal(std::string_view line, std::string_view reason);

}  // namespace qel::cowork
