// The built qel and the terminal it draws on, whatever happens: a job-control stop hands the terminal back to the
// shell and takes it again, a character drawn wider than counted costs a line's end and never the frame, and
// without colours the active cell still stands out of the selection.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli/screen_testing.h"
#include "ui/tmux_testing.h"

namespace qel::cli {
namespace {

class Terminal : public screenTest {
 protected:
  Terminal() : screenTest("terminal") {}
  void start(const std::string& args, const std::string& env = "") { tmux_->start(command(args, env), 120, 30); }

  // The process id of qel among the processes of the session's terminal; empty when it runs no more.
  std::string qelPid() {
    std::string tty = tmux_->format("#{pane_tty}");
    std::string out = ui::shellOutput("ps -o pid=,comm= -t " + tty + " | awk '$2 == \"qel\" {print $1}'");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // The attribute numbers of every SGR sequence on the line.
  static std::vector<std::string> sgrParams(const std::string& line) {
    std::vector<std::string> out;
    for (std::size_t at = 0; (at = line.find("\x1b[", at)) != std::string::npos;) {
      std::size_t end = line.find_first_not_of("0123456789;:", at + 2);
      if (end == std::string::npos) break;
      if (line[end] == 'm') {
        std::string params = line.substr(at + 2, end - at - 2);
        for (std::size_t from = 0;;) {
          std::size_t semi = params.find(';', from);
          out.push_back(params.substr(from, semi - from));
          if (semi == std::string::npos) break;
          from = semi + 1;
        }
      }
      at = end;
    }
    return out;
  }
};

// A stop (SIGTSTP, as a shell's job control sends) puts the terminal back as an ending signal would and stops; the
// shell then has its prompt on the normal screen, in line mode. fg continues qel, which takes the terminal again and
// draws its whole frame, and keys work as before. A SIGPIPE on the way ends nothing.
TEST_F(Terminal, AStopGivesTheTerminalBackAndFgTakesItAgain) {
  tmux_->start("cd " + dir_ + " && env PS1=prompt: bash --norc --noprofile -i", 120, 30);
  tmux_->await("prompt:");
  tmux_->keys("-l 'XDG_CONFIG_HOME=" + dir_ + "/cfg TERM=xterm-256color " + QEL_BINARY + " book.qel'");
  tmux_->keys("Enter");
  tmux_->await("READY");
  std::string pid = qelPid();
  ASSERT_FALSE(pid.empty());

  ui::shellOutput("kill -PIPE " + pid);
  // The stop below goes once the entry is in (the formula bar names the cell under it): keys not yet read when the
  // terminal is handed back are dropped with its mode.
  tmux_->keys("one Enter");
  std::string s = tmux_->awaitScreen([](const std::string& now) {
    return now.find("one") != std::string::npos && ui::lineOf(now, 1).starts_with(" A2");
  });
  ASSERT_TRUE(ui::lineOf(s, 1).starts_with(" A2")) << s;
  ASSERT_EQ(tmux_->format("#{alternate_on}"), "1") << "qel still runs after a SIGPIPE";
  ASSERT_EQ(qelPid(), pid);

  ui::shellOutput("kill -TSTP " + pid);
  s = tmux_->await("Stopped");
  ASSERT_NE(s.find("Stopped"), std::string::npos) << s;
  EXPECT_EQ(tmux_->format("#{alternate_on}"), "0") << "the main screen is back: " << s;
  EXPECT_EQ(tmux_->format("#{cursor_flag}"), "1") << "the cursor is shown";
  EXPECT_EQ(tmux_->format("#{mouse_any_flag}"), "0") << "the mouse reports no more";
  // The shell reads lines again: what is typed echoes and Enter runs it.
  tmux_->keys("-l 'echo back$((40+2))'");
  tmux_->keys("Enter");
  s = tmux_->await("back42");
  EXPECT_NE(s.find("back42"), std::string::npos) << s;

  tmux_->keys("fg Enter");
  s = tmux_->awaitAll({"READY", "one"});
  EXPECT_EQ(tmux_->format("#{alternate_on}"), "1") << s;
  EXPECT_EQ(s.find("back42"), std::string::npos) << "the whole frame is drawn again: " << s;
  // Raw mode again: Enter commits the cell and Ctrl+S saves.
  tmux_->keys("two Enter C-s");
  EXPECT_TRUE(ui::waitUntil([&] { return qel("get book.qel A1:A2") == "one\ntwo\n"; })) << tmux_->screen();
  tmux_->keys("C-q");
  EXPECT_TRUE(ui::waitUntil([&] { return qelPid().empty(); })) << "an unchanged workbook quits at once";
  EXPECT_EQ(tmux_->format("#{alternate_on}"), "0");
}

// A flag and an emoji with a skin tone in the file's name: tmux draws them wider than qel counts. The status line
// that holds the name may lose its end, but the frame stays: the menu bar on the first line, the grid under it,
// however many frames are drawn.
TEST_F(Terminal, ACharacterDrawnWiderThanCountedNeverScrollsTheFrame) {
  start("flag\xF0\x9F\x87\xB3\xF0\x9F\x87\xB4\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD.qel");
  std::string s = tmux_->await("READY");
  // Each entry draws a frame; the next one goes once the formula bar names the cell below.
  for (std::string next : {"A2", "A3", "A4"}) {
    tmux_->keys("x Enter");
    s = tmux_->awaitScreen([&](const std::string& now) { return ui::lineOf(now, 1).find(next) != std::string::npos; });
    ASSERT_NE(ui::lineOf(s, 1).find(next), std::string::npos) << s;
  }
  EXPECT_NE(ui::lineOf(s, 0).find("File"), std::string::npos) << "the menu bar is where it was: " << s;
  EXPECT_NE(s.find("flag"), std::string::npos) << s;
}

// Without colours (NO_COLOR set, or a dumb terminal) every standout is reverse video: the active cell is underlined
// as well, and the selection around it is not.
TEST_F(Terminal, WithoutColourTheActiveCellStandsOutOfTheSelection) {
  for (const std::string env : {"NO_COLOR=1", "TERM=dumb"}) {
    SCOPED_TRACE(env);
    tmux_ = std::make_unique<ui::tmuxSession>("qel" + name_);
    tmux_->start(command("", env), 100, 24);
    tmux_->await("READY");
    // B2, then the selection B2:C4.
    tmux_->keys("Right Down");
    tmux_->await("B2");
    tmux_->keys("S-Down S-Down S-Right");
    std::string s = tmux_->await("B2:C4");
    ASSERT_NE(s.find("B2:C4"), std::string::npos) << s;
    std::string styled = tmux_->styledScreen();
    // The grid's row 2: the line that starts with its number.
    std::string row;
    for (int y = 0; y < 24; ++y) {
      std::string plain = ui::lineOf(s, y);
      std::size_t from = plain.find_first_not_of(' ');
      std::string_view rest = from == std::string::npos ? "" : std::string_view(plain).substr(from);
      if (rest == "2" || rest.starts_with("2 ")) row = ui::lineOf(styled, y);
    }
    ASSERT_FALSE(row.empty()) << s;
    std::vector<std::string> params = sgrParams(row);
    EXPECT_NE(std::find(params.begin(), params.end(), "4"), params.end()) << "the active cell is underlined";
    EXPECT_NE(std::find(params.begin(), params.end(), "7"), params.end()) << "the selection is reversed";
    EXPECT_EQ(std::count(params.begin(), params.end(), "4"), 1) << "only the active cell is underlined";
    tmux_->keys("C-q");
    tmux_->await("exit=0");
  }
}

}  // namespace
}  // namespace qel::cli
