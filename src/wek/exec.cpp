// Running the key command: an argument vector, never a shell, ended with its context.

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/text.h"
#include "base/numtext.h"
#include "base/process.h"
#include "base/quote.h"
#include "wek/key.h"

namespace qel::wek {
namespace {

// A signal takes precedence over the exit code. The system's name for it gets a small first
// letter, so "Terminated" reads "signal: terminated".
std::string exitText(const ProcessResult& r) {
  if (r.signal == 0) return "exit status " + numtext::Int(r.exitCode);
  std::string name = strsignal(r.signal);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return "signal: " + name;
}

}  // namespace

Result<std::string> execCommand(const Ctx& ctx, const std::vector<std::string>& words) {
  if (words.empty()) return Fail("empty command");
  ProcessOptions opts;
  opts.stop = ctx.stop;
  if (ctx.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.deadline - std::chrono::steady_clock::now());
    // The cast drops fractions of a millisecond and the deadline may already have passed, so the
    // limit is raised to at least 1 ms and stays positive.
    opts.timeout = std::max(left, std::chrono::milliseconds(1));
  }
  auto r = RunProcess(words[0], {words.begin() + 1, words.end()}, opts);
  if (!r) {
    if (Is(r.error(), "not-found")) return Fail("exec: {}: executable file not found in $PATH", Quote(words[0]));
    return Fail("exec: {}: {}", Quote(words[0]), r.error().Message());
  }
  // A process we ended ourselves is a failure whatever exit code it left.
  bool killed = r->timedOut || r->stopped;
  if (!killed && r->exitCode == 0) return std::move(r->out);
  std::string why = killed ? "signal: killed" : exitText(*r);
  std::string_view errText = TrimSpace(r->err);
  // Trimming first skips leading blank lines; with no newline, find gives npos and substr keeps
  // the whole text.
  std::string_view line = TrimSpace(errText.substr(0, errText.find('\n')));
  if (!line.empty()) return Fail("{}: {}", why, line);
  return Fail("{}", why);
}

}  // namespace qel::wek
