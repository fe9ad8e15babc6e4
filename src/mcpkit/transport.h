#pragma once
// Message streams for the MCP server: newline-delimited JSON-RPC messages over a pair of file descriptors, which
// covers standard input and output as well as a connected stream socket (one descriptor both ways). A transport
// only frames; it knows nothing of JSON.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qel::mcpkit {

// Error codes of Read, found with qel::Is.
inline constexpr const char* kEndOfInput = "end-of-input";  // the peer ended the stream, or Close was called
inline constexpr const char* kTooLarge = "too-large";       // one message passed the limit; the stream goes on
// Error code of Write: the peer read nothing for the stall EndWrites allows, and the message was dropped.
inline constexpr const char* kDropped = "dropped";

// The detail of a kTooLarge error: the first and the last bytes of the message skipped (up to kSkippedKept each),
// where its id may be read.
struct SkippedMessage {
  static constexpr std::size_t kSkippedKept = 4096;
  std::string head, tail;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // The next message's text, without its line break (a trailing "\r" is dropped too; blank lines are skipped).
  // A message longer than the limit is skipped up to its line break and reported as kTooLarge, with its ends as
  // a SkippedMessage detail; the next Read goes on with the message after it. The last message may lack its line
  // break.
  virtual Result<std::string> Read() = 0;
  // Writes one message followed by a line break, all of it or an error. Callers serialise writes.
  virtual Status Write(std::string_view message) = 0;
  // Makes a blocked or later Read return kEndOfInput. Any thread, any number of times. It does not close the
  // descriptors, so a caller that shares them keeps using them.
  virtual void Close() = 0;
  // From now on a write that makes no progress for stall (the peer reads nothing) gives up, what is left of its
  // message unsent, and fails with kDropped, as every later write does at once; a write blocked now learns of it
  // at once. Until then a write waits for the peer as long as it takes. Any thread; the shortest stall given
  // holds.
  virtual void EndWrites(std::chrono::milliseconds stall) = 0;
  // Whether the peer has ended its side of the input (messages may still wait to be read); a regular file has, from
  // the start. Never blocks.
  virtual bool InputEnded() = 0;
};

struct StreamOptions {
  // The largest message Read accepts, in bytes.
  std::size_t maxMessageBytes = std::size_t{16} << 20;
  // Bytes already read from the input by the caller (say, behind a greeting line), taken as the stream's start.
  std::string buffered;
  // The transport closes its descriptors when destroyed.
  bool ownFds = false;
};

// Messages read from readFd and written to writeFd (the same descriptor for a socket). A write to a peer that
// has gone fails with an error and never raises SIGPIPE. Writes never block in the kernel (they wait in poll), so
// that EndWrites can bound them; the descriptors' own flags are left as they are, since they may be shared.
std::unique_ptr<Transport> NewStreamTransport(int readFd, int writeFd, StreamOptions opts = {});
// Standard input and output.
std::unique_ptr<Transport> NewStdioTransport(StreamOptions opts = {});

}  // namespace qel::mcpkit
