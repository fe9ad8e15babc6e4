#pragma once
// The command line: the one-line overlay in which the user types a command by id or title, a file command in the
// manner of a modal editor (w, q, wq, e ...), a row number, or a cell, range or name to go to. While the user
// types, a floating list under the context line shows the matching file items and commands with their shortcut
// labels; Tab completes from it, Up and Down walk the history of earlier lines (those that begin with what was
// typed), and Enter runs the text. What a text means is the host's to decide (Run); when the host does not know
// it, the selected entry of the list runs instead, so that a partial name and Enter runs the first match.
//
// The overlay edits the UI's one shared input line and reaches the UI only through its Host. The history belongs
// to the host (one per terminal session), is never written anywhere, and holds at most 100 lines, none twice.
// Everything runs on the UI's update thread; the only command returned is the one that running a text produced.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/msg.h"
#include "ui/widgets/lineedit/lineedit.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui::cmdline {

// One entry of the list.
struct Item {
  std::string Word;   // what Enter runs: a file command's word or a command id
  std::string Title;
  std::string Desc;   // the status line's text while the entry is selected
  std::string Key;    // the label of the command's shortcut; empty for none
  bool Off = false;   // the command can't run now
};

// The lines run before, oldest first.
class History {
 public:
  static constexpr std::size_t kMax = 100;
  // An empty text is ignored; an equal line moves to the end; only the last kMax lines are kept.
  void Add(std::string_view text);
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// The file commands, always listed before the registry's commands.
const std::vector<Item>& FileItems();

class Host {
 public:
  virtual ~Host() = default;
  // Closes the overlay: the UI forgets it, empties the shared line and returns to READY.
  virtual void Close() = 0;
  // Every registered command but the one that opens the command line, by title and then id.
  virtual std::vector<Item> Commands() = 0;
  // ERROR mode with the text.
  virtual void Fail(std::string_view text) = 0;
  virtual cmdline::History& History() = 0;
  virtual lineedit::Line& Line() = 0;
  // Runs one text (trimmed, without its ":"): its command, and whether the host knew what the text means.
  virtual std::pair<tui::Cmd, bool> Run(std::string_view text) = 0;
  virtual std::pair<int, int> Size() const = 0;
  virtual const theme::Theme& Theme() const = 0;
};

class Line : public overlay::Text, public overlay::Liner {
 public:
  // Empties the shared line and lists every file item and command. The host must outlive the line.
  explicit Line(Host& h);

  overlay::List List;

  const std::vector<Item>& Shown() const { return shown_; }

  std::string Indicator() const override { return "COMMAND"; }
  // Recomputes the list from the shared line's text.
  void Changed() override;
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  std::vector<overlay::Box> Layout() override;
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::pair<std::string, std::string> Status() const override;
  std::pair<int, int> Cursor() const override;
  std::pair<std::string, std::string> ContextLine() const override;

 private:
  // History browsing since the last edit.
  struct browse {
    bool on = false;
    std::size_t at = 0;  // the line shown; the number of lines stands for the text as typed
    std::string prefix;  // the text when browsing began
  };
  void complete(int dir);
  void recall(int dir);
  tui::Cmd run();
  int visible() const;

  Host* h_;
  std::vector<Item> shown_;
  bool tabbed_ = false;
  browse hist_;
};

}  // namespace qel::ui::cmdline
