// Pipe mode over a real model: reading standard input in the background, the send question and commands, what is
// sent and in which format, and the status hint.

#include "ui/files/pipecmds.h"

#include <gtest/gtest.h>

#include "fileio/io.h"
#include "sheet/workbook.h"
#include "ui/widgets/choicebar/choicebar.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Hands out the text from where the last read stopped, at most n bytes at a time. Once all is read
// it returns 0, the end of the input.
class textReader : public fileio::ByteReader {
 public:
  explicit textReader(std::string s) : s_(std::move(s)) {}
  qel::Result<std::size_t> Read(char* p, std::size_t n) override {
    std::size_t k = std::min(n, s_.size() - at_);
    std::copy_n(s_.data() + at_, k, p);
    at_ += k;
    return k;
  }

 private:
  std::string s_;
  std::size_t at_ = 0;
};

// Stands in for the command line: it sets up pipe mode, runs the read, and looks at Piped
// afterwards. drive, key and quit return true when the program has ended, which tells a sent block
// from an open question.
class Pipe : public ::testing::Test {
 protected:
  void SetUp() override {
    auto wb = sheet::NewBook();
    m = Model::New(wb->Sheet(0), "");
    // wb is local to SetUp, so the model must share its ownership or the workbook would be gone
    // when SetUp returns.
    m->keep = std::shared_ptr<sheet::Sheet>(wb, wb->Sheet(0));
    m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
    m->Update(tui::Msg(tui::WindowSizeMsg{100, 30}));
  }
  // Reads the table as the program does at start, in pipe mode with the given format and send choice.
  void read(std::string text, fileio::Kind to = 0, int send = PipeAsk) {
    // The reader has to be in the model before startStdin, which otherwise returns an empty
    // command and reads nothing.
    ReadStdin(*m, std::make_shared<textReader>(std::move(text)));
    SetPipe(*m, to);
    SetSend(*m, send);
    drive(startStdin(*m));
  }
  bool drive(tui::Cmd c) { return ui::drive(*m, std::move(c)); }
  bool key(std::string_view name) { return drive(m->Update(tui::Msg(keyPress(name))).cmd); }
  bool quit() { return drive(m->quit()); }
  std::string asked() const {
    auto* b = dynamic_cast<const choicebar::Bar*>(m->overlay.get());
    return b ? b->Msg : "";
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    if (auto* b = dynamic_cast<const choicebar::Bar*>(m->overlay.get()))
      for (const auto& c : b->Choices) out.push_back(c.Label);
    return out;
  }
  // Sets the cursor and the far end of the range directly, in place of keys.
  void select(Addr from, Addr to) {
    m->cur = from;
    m->selecting = true;
    m->ext = to;
  }
  // Encodes the snapshot in the format chosen with it, so the tests compare the bytes a next
  // command would get. The marker text keeps nothing sent apart from an empty output.
  std::string sentText() {
    piped p = Piped(*m);
    if (!p.any) return "<nothing>";
    std::string out;
    struct w : fileio::ByteWriter {
      std::string* s;
      Status Write(std::string_view d) override {
        s->append(d);
        return {};
      }
    } wr;
    wr.s = &out;
    EXPECT_TRUE(fileio::Encode(wr, p.kind, *p.sent));
    return out;
  }

  std::unique_ptr<Model> m;
};

TEST_F(Pipe, ReadsStandardInputAsAnUnsavedWorkbook) {
  read("a,b\n1,2\n");
  EXPECT_EQ(m->note, "Read 2 rows of CSV from standard input");
  EXPECT_TRUE(m->changed);
  EXPECT_EQ(m->sheet->ShownText({1, 1}), "2");
  ASSERT_TRUE(m->pipe);
  // streamed resets the model for the new workbook; if the pipe fields went with the old one,
  // quitting would no longer send.
  EXPECT_TRUE(m->pipe->on) << "the pipe fields outlive the workbook's replacement";
}

TEST_F(Pipe, OneRowReadsAsOneRow) {
  read("a,b\n");
  EXPECT_EQ(m->note, "Read 1 row of CSV from standard input");
}

TEST_F(Pipe, QuestionOffersTheSheetWithoutARange) {
  read("a,b\n1,2\n");
  // Quitting only opens the question, so the program is still running.
  EXPECT_FALSE(quit());
  EXPECT_EQ(asked(), "Send the sheet as CSV?");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Send sheet", "Don't send", "Cancel"}));
  key("esc");
  EXPECT_EQ(sentText(), "<nothing>") << "Esc keeps the program running with nothing sent";
  EXPECT_FALSE(quit());
  EXPECT_EQ(asked(), "Send the sheet as CSV?") << "quitting again asks again";
  EXPECT_TRUE(key("enter"));
  EXPECT_EQ(sentText(), "a,b\n1,2\n");
}

TEST_F(Pipe, QuestionOffersTheSelection) {
  read("a,b\n1,2\n3,4\n");
  select({0, 0}, {1, 1});
  quit();
  EXPECT_EQ(asked(), "Send A1:B2 as CSV?");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Send selection", "Send sheet", "Don't send", "Cancel"}));
  EXPECT_TRUE(key("enter"));
  // The range ends at B2, so the row "3,4" stays out.
  EXPECT_EQ(sentText(), "a,b\n1,2\n");
}

TEST_F(Pipe, DontSendQuitsWithNothing) {
  read("a\n1\n");
  quit();
  EXPECT_TRUE(key("d"));
  // Ending the program isn't enough to count as sending: any stays false until a snapshot is
  // taken.
  EXPECT_FALSE(Piped(*m).any);
}

TEST_F(Pipe, SendFlagsSkipTheQuestion) {
  read("a,b\n1,2\n3,4\n", 0, PipeSelection);
  EXPECT_TRUE(quit()) << "--send selection without a range sends the sheet at once";
  EXPECT_EQ(sentText(), "a,b\n1,2\n3,4\n");

  // A new model drops the first half's snapshot and reader, so the second check can't pass on old
  // data.
  SetUp();
  read("a,b\n1,2\n3,4\n", 0, PipeSheet);
  select({0, 0}, {1, 1});
  EXPECT_TRUE(quit()) << "--send sheet sends the whole sheet even with a range selected";
  EXPECT_EQ(sentText(), "a,b\n1,2\n3,4\n");
}

TEST_F(Pipe, FormatFollowsTheInputUnlessAsked) {
  read("a\tb\n1\t2\n", 0, PipeSheet);
  quit();
  // No format was asked for, so the tabs of the input decide; below, the asked NUON wins over the
  // same input.
  EXPECT_EQ(Piped(*m).kind, fileio::KindTSV);
  SetUp();
  read("a\tb\n1\t2\n", fileio::KindNUON, PipeSheet);
  quit();
  EXPECT_EQ(Piped(*m).kind, fileio::KindNUON);
}

TEST_F(Pipe, StatusHintAndCommands) {
  EXPECT_EQ(pipeStatus(*m), "") << "outside pipe mode";
  // The command is looked up once, and its predicates then follow the model through pipe mode and
  // selection.
  const command* sel = pkg().find("pipe.send_selection");
  ASSERT_TRUE(sel);
  EXPECT_TRUE(sel->hidden(*m));
  read("a,b\n1,2\n");
  EXPECT_FALSE(sel->hidden(*m));
  EXPECT_FALSE(sel->enabled(*m)) << "no range selected";
  EXPECT_NE(plain(pipeStatus(*m)).find("send the sheet as CSV"), std::string::npos) << plain(pipeStatus(*m));
  select({0, 0}, {1, 1});
  EXPECT_TRUE(sel->enabled(*m));
  EXPECT_NE(plain(pipeStatus(*m)).find("send A1:B2 as CSV"), std::string::npos);
  // The range is still selected here, yet nothing may be sent.
  EXPECT_TRUE(drive(m->runCommand("pipe.quit_unsent")));
  EXPECT_FALSE(Piped(*m).any);
}

TEST_F(Pipe, FailedReadKeepsTheEmptyWorkbook) {
  // The list is never closed, so the read fails; the error names the input as the job does,
  // "stdin".
  read("[1, 2");
  EXPECT_EQ(m->mode_, ModeError);
  EXPECT_TRUE(m->errMsg.starts_with("Couldn't import stdin: ")) << m->errMsg;
}

}  // namespace
}  // namespace qel::ui
