// The environment of a real run (standard streams, the terminal, variables) and the password prompt without echo.

#include <cstdlib>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "cli/cli.h"
#include "keyring/keyring.h"
#include "tui/program.h"

namespace qel::cli {
namespace {

// Reads one line from the terminal on standard input with echo off, restoring the terminal's mode afterwards.
Result<std::string> readPassword(std::string_view prompt) {
  std::cerr << prompt << std::flush;
  termios old{};
  bool restore = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (restore) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  std::cerr << "\n" << std::flush;
  if (!ok && !std::cin.eof()) return Fail("reading the key: input failed");
  return line;
}

}  // namespace

Env System() {
  Env e;
  e.getenv = [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
  };
  e.keys = keyring::Default();
  e.stdin_ = &std::cin;
  e.stdout_ = &std::cout;
  e.stderr_ = &std::cerr;
  e.readKey = readPassword;
  e.isTTY = ::isatty(STDIN_FILENO) == 1;
  e.stdoutTTY = ::isatty(STDOUT_FILENO) == 1;
  e.editorIO = true;
  e.runTUI = [](std::unique_ptr<tui::Model> model, const tui::Options& opts) {
    tui::Options o = opts;
    o.FPS = 120;
    // The process's own terminal: a kill, a closed terminal and an interrupt end the session in order.
    o.Signals = true;
    tui::Program p(std::move(model), std::move(o));
    return p.Run();
  };
  e.openTTY = openConsole;
  e.keepUntilExit = [](std::shared_ptr<const void> p) {
    // Never destroyed: the process exits with everything kept in place.
    static auto* kept = new std::vector<std::shared_ptr<const void>>();
    kept->push_back(std::move(p));
  };
  return e;
}

}  // namespace qel::cli
