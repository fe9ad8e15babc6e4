#pragma once
// Child processes without a shell: the editor, the command that prints the judgement key, the `nu` runner. The
// program is found on PATH, its arguments are passed as they are (no expansion of any kind), and a time limit or a
// stop request ends it.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qel {

struct ProcessOptions {
  // Environment as "NAME=value" entries; nullopt inherits the parent's.
  std::optional<std::vector<std::string>> env;
  // Bytes written to the child's standard input, which is then closed; nullopt gives it /dev/null, unless
  // inheritStdio is set.
  std::optional<std::string> input;
  // The child shares the parent's standard streams (an editor on the terminal); nothing is captured.
  bool inheritStdio = false;
  // Working folder; empty keeps the parent's.
  std::string dir;
  // Zero means no limit. At the limit the child is killed and the result says so.
  std::chrono::milliseconds timeout{0};
  std::stop_token stop;
  // Captured output beyond this many bytes per stream is dropped (the child is not stopped for it).
  std::size_t maxOutput = 64u << 20;
  // When set, standard output goes here piece by piece as it arrives, on the calling thread, instead of into
  // the result (a command whose output streams into a table).
  std::function<void(std::string_view)> onOut;
  // When above zero, reading the output ends this long after the child has exited or been killed, even while
  // something it started still holds the streams open; zero waits for the streams to close (a second after a kill).
  std::chrono::milliseconds streamGrace{0};
};

struct ProcessResult {
  int exitCode = 0;      // the exit status, or -1 when a signal ended it
  int signal = 0;        // the signal that ended it, or 0
  bool timedOut = false;  // killed at the time limit
  bool stopped = false;   // killed on a stop request
  std::string out, err;  // captured standard output and error
};

// Runs program (looked up on PATH) with args (args[0] is not the program; the program name is passed as argv[0])
// and waits for it. Fails only when the process cannot be started (code "not-found" when the program does not
// exist); a non-zero exit is a result, not a failure.
Result<ProcessResult> RunProcess(const std::string& program, const std::vector<std::string>& args,
                                 const ProcessOptions& opts = {});

}  // namespace qel
