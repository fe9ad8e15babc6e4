#pragma once
// The fixture of the end-to-end tests of the full-screen program: the built qel in a tmux session of its own, run
// in a folder of its own with a configuration folder of its own, so that no test sees another's files or settings.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "ui/tmux_testing.h"

namespace qel::cli {

class screenTest : public ::testing::Test {
 protected:
  // The folder of the real nu that QEL_NU names, to put first on PATH; empty when the tests have no nu.
  static std::string nuDir() {
    const char* nu = std::getenv("QEL_NU");
    if (nu == nullptr || *nu == 0 || !std::filesystem::exists(nu)) return "";
    return std::filesystem::path(nu).parent_path().string();
  }
  // name: a word that names the folder and the tmux session.
  explicit screenTest(std::string name) : name_(std::move(name)) {}

  void SetUp() override {
    if (!ui::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    std::string tmpl = "/tmp/qel-" + name_ + "-e2e-XXXXXX";
    dir_ = mkdtemp(tmpl.data());
    tmux_ = std::make_unique<ui::tmuxSession>("qel" + name_);
  }
  void TearDown() override {
    tmux_.reset();
    ui::removeTestDir(dir_);
  }

  // The shell line that runs qel with the arguments in the test's folder, env's assignments before it; the window
  // stays a while after qel ends, so that its exit status can be read.
  std::string command(const std::string& args, const std::string& env = "") const {
    return "cd " + dir_ + " && XDG_CONFIG_HOME=" + dir_ + "/cfg TERM=xterm-256color " + (env.empty() ? "" : env + " ") +
           QEL_BINARY + " " + args + "; echo exit=$?; sleep 30";
  }
  // A qel subcommand's output, run in the test's folder.
  std::string qel(const std::string& args) const {
    return ui::shellOutput("cd " + dir_ + " && " + QEL_BINARY + " " + args);
  }

  std::string name_;
  std::string dir_;
  std::unique_ptr<ui::tmuxSession> tmux_;
};

}  // namespace qel::cli
