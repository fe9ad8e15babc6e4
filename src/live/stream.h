#pragma once
// A command stream: the rows a running producer prints, one NUON value per line, gathered while it still runs.
//
// The producer runs on a thread of its own and writes through a writer that only appends to a pending buffer
// under the stream's lock and wakes the poller: it is never blocked by a slow reader. The owner polls in
// background work; a poll waits at most Wait for something to arrive, turns the complete lines into rows through
// the NUON tail parser and answers with an Update, as a file follower does. The stream keeps the last Keep rows
// and the raw text of the last Keep values, so that a screen can show the output so far, and it reports once
// when the producer has ended and why.
//
//   running --producer returns--> ended --a poll delivers the end--> done (polls answer nothing)
//
// Close may come at any time, from the owner's thread while a poll runs: the producer sees its context
// cancelled, and that cancellation is no error. Releasing the stream joins the producer's thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/ctx.h"
#include "base/error.h"
#include "base/process.h"
#include "fileio/fileio.h"
#include "fileio/io.h"
#include "live/live.h"

namespace qel::live {

// What the producer is given: a context it should stop at, and a writer of its output. It returns why it ended.
using Producer = std::function<Status(const Ctx& ctx, fileio::ByteWriter& out)>;

// The output of a stream so far and what is new.
struct Snapshot {
  std::string NUON;                 // every kept value as one NUON list
  std::optional<std::string> More;  // the values printed after the given count, as a list, when all are kept
  std::int64_t Values = 0;          // values printed since the start
  std::int64_t Rows = 0;            // rows parsed since the start
};

class Stream final : public Source {
 public:
  // Starts the producer on its thread.
  static std::unique_ptr<Stream> NewStream(Producer producer);
  ~Stream() override;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The longest a poll waits for data.
  std::chrono::milliseconds Wait{250};
  // How many rows and values the stream holds; 0 keeps all.
  std::int64_t Keep = 10000;
  std::function<clock::Instant()> Now = clock::Now;

  // Waits up to Wait (or until ctx ends) for output and reports what arrived; after the end was delivered,
  // nothing.
  std::pair<Update, bool> Poll(const Ctx& ctx) override;
  // The next poll delivers every kept row with Reset.
  void Reload() override;
  // Cancels the producer and closes the parser.
  void Close() override;

  // True once a poll has delivered the end, with the producer's error (a cancellation counts as none).
  std::pair<bool, Status> Ended();
  // Rows parsed since the start.
  std::int64_t Rows();
  // "[" + the kept values joined by ", " + "]".
  std::string NUON();
  // The output so far, and the values printed after the first shown ones.
  live::Snapshot Snapshot(std::int64_t shown);

 private:
  Stream();
  class writer;
  void write(std::string_view bytes);
  void signal();
  // Turns the complete lines of bytes into rows of u.
  void read(std::string_view bytes, bool ended, Update& u);
  std::string listOf(std::size_t from);

  // Guarded by mu_.
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::string pending_;
  bool ended_ = false;
  Status err_;
  bool arrived_ = false;
  std::deque<std::string> values_;
  std::int64_t printed_ = 0;
  std::int64_t total_ = 0;
  bool done_ = false;

  // The polling side's, one poll or Reload at a time.
  std::string partial_;
  LiveRow header_;
  std::deque<LiveRow> rows_;
  bool reload_ = false;

  // Feeding and closing the parser exclude each other: Close may come while a poll feeds.
  std::mutex tailMu_;
  std::optional<fileio::Tail> tail_;

  std::jthread thread_;
};

// A producer that runs a program (found on PATH, its arguments passed as they are, no shell) and writes its
// standard output as it comes. A non-zero exit fails with the program's name, the status and the last line it
// wrote on standard error (of the first 64 KiB, all that is kept); the stream's end stops the program.
Producer Command(std::string program, std::vector<std::string> args, ProcessOptions opts = {});

}  // namespace qel::live
