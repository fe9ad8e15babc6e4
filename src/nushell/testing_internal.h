#pragma once
// Test helpers: the real nu named by QEL_NU, a folder that stands in for the system's temporary directory, and a
// runner that answers from a function (for what nu cannot be made to say).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <functional>
#include <string>

#include "nushell/nushell.h"

namespace qel::nushell::testing {

// The nu to run, or empty when QEL_NU is unset (the test then skips with a message).
inline std::string nuPath() {
  const char* p = std::getenv("QEL_NU");
  return p == nullptr ? std::string() : std::string(p);
}

#define QEL_NEED_NU()                                                                 \
  std::string nu_path = ::qel::nushell::testing::nuPath();                            \
  if (nu_path.empty()) GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu"

// Points TMPDIR at a fresh folder for the test's life, so a test can see what a run leaves behind.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qel-nushell-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", path_.c_str(), 1);
  }
  ~TempDir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  bool empty() const { return std::filesystem::is_empty(path_); }

 private:
  std::string path_;
  std::optional<std::string> old_;
};

// A runner whose answer a function gives: it sees the job and script and writes what it likes.
class FuncRunner final : public Runner {
 public:
  using Fn = std::function<Status(const Ctx&, const Job&, std::string_view, const Writer&)>;
  explicit FuncRunner(Fn fn) : fn_(std::move(fn)) {}
  Status Run(const Ctx& ctx, const Job& job, std::string_view script, const Writer& out) override {
    ++runs;
    return fn_(ctx, job, script, out);
  }
  std::atomic<int> runs{0};

 private:
  Fn fn_;
};

// A runner that writes a fixed answer.
inline FuncRunner Answering(std::string answer) {
  return FuncRunner([answer](const Ctx&, const Job&, std::string_view, const Writer& out) -> Status {
    if (!answer.empty()) return out(answer);
    return Ok();
  });
}

}  // namespace qel::nushell::testing
