#pragma once
// The list picker: the searchable list overlay behind the menus that choose one thing out of many (the command
// palette, the function list, the border colours, and the choosers of sheets, locales, macros ... as they come) and
// the lists the user keeps things in (named ranges, protections), which add keys of their own. The caller builds
// the items, each with what picking it does; the user types into the UI's shared input line to filter and rank them
// fuzzily, moves with keys or the mouse, and picks.
//
// Ranking: an item's name (the leading Name bytes of its title) is matched with a bonus of 10 over a match of its
// name and detail together, so a detail wins only when it matches much better; items whose name has a word that
// begins with the typed text come first whatever their scores; then the higher score, then the caller's order.
//
// The picker is an Overlay and a Text overlay with the indicator "MENU" and one box, "picker". It reaches the UI
// only through its Host and runs on the UI's update thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/msg.h"
#include "ui/widgets/lineedit/lineedit.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui::picker {

// One row, built by the caller.
struct Item {
  std::string Title;
  int Name = 0;  // byte length of the title's leading name part, the part searched (a function's name, not its args)
  std::string Detail;  // a second, muted column; searched too when no filter narrows the list
  std::string Key;     // a shortcut label drawn as a key chip at the right end; empty for none
  std::string Desc;    // the status line's text while the row is selected
  bool Off = false;    // not available now: drawn disabled and never picked
  std::string Why;     // of an Off item, why not, said after "not available now"; empty: not known
  std::function<tui::Cmd()> Pick;  // closes the picker itself when it should
  std::string Swatch;  // a rendered colour sample drawn before the title; empty for none
  // More words a person may look for it by (a command's description): a typed text of 3 or more characters that
  // begins one of them lists the item, after every match of the title and detail.
  std::string Words;
};

// One shown row: the item and the byte offsets of its matched characters.
struct Match {
  const Item* item = nullptr;
  std::vector<int> InTitle, InDetail;
};

class Host {
 public:
  virtual ~Host() = default;
  // Closes this overlay: the UI forgets it and clears the shared input line.
  virtual void Close() = 0;
  virtual lineedit::Line& Line() = 0;
  // A pick (the item's title, false) or a cancel (empty, true), for a macro being recorded.
  virtual void RecordAnswer(std::string_view answer, bool cancelled) = 0;
  virtual std::pair<int, int> Size() const = 0;
  virtual const theme::Theme& Theme() const = 0;
};

// What Narrow makes of the typed text: the text to match instead and the filter in force; no filter leaves the
// text as typed and every item in.
struct Narrowed {
  std::string Text;
  std::optional<std::function<bool(const Item&)>> Filter;
};

class Picker : public overlay::Text {
 public:
  // Clears the shared line and lists every item. The host must outlive the picker.
  Picker(Host& h, std::string title, std::string placeholder, int maxW, std::vector<Item> items);

  overlay::List List;
  std::string Action;  // the word after "Enter" in the key hints; "run" when empty
  std::function<Narrowed(std::string_view)> Narrow;
  // Lets Enter act on the typed text itself: (command, handled).
  std::function<std::pair<tui::Cmd, bool>(std::string_view)> Enter;
  bool Answers = false;                  // picks and cancels go to RecordAnswer
  std::optional<std::pair<int, int>> At;  // anchor column and line; none: centred near the top
  // The owner's own keys (Ctrl+D, F2 in a list of things), asked with the key's name before the picker's: a
  // command when the owner took the key.
  std::function<std::optional<tui::Cmd>(std::string_view key)> Keys;
  // The owner's key hints as (key, action) pairs, in place of the usual ones.
  std::function<std::vector<std::string>()> Hints;
  std::string Msg;  // a one-shot status message in place of the description, cleared by the next key

  const std::string& Title() const { return title_; }
  const std::vector<Match>& Shown() const { return shown_; }
  const std::vector<Item>& Items() const { return items_; }
  // Replaces every item (after the owner changed what they list) and ranks them again; the selection stays at its
  // position, within the rows shown.
  void SetItems(std::vector<Item> items);
  // The item of the selected row; null when Sel is past the shown rows.
  const Item* Selected() const;

  std::string Indicator() const override { return "MENU"; }
  void Changed() override;
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  std::vector<overlay::Box> Layout() override;
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::pair<std::string, std::string> Status() const override;
  std::pair<int, int> Cursor() const override;

  // Closes through the host, reporting a cancel with Answers.
  void Close();
  // A scripted answer: picks the first item, in the caller's order, whose title equals the text ignoring case
  // and that is not off; (its command, true), or (none, false) when there is none. Nothing is recorded.
  std::pair<tui::Cmd, bool> Answer(std::string_view text);

 private:
  struct geometry {
    int x = 0, y = 0, w = 0;
  };
  void measure();
  int rows() const;
  geometry box() const;
  // Enter: the Enter hook, else the selected row.
  tui::Cmd pick();
  tui::Cmd pickSelected();
  std::vector<std::string> resultRows(int w, int rows) const;

  Host* h_;
  std::string title_, placeholder_;
  int maxW_ = 0;
  std::vector<Item> items_;
  // Over all items, measured once: the widest key chip (0 without keys), detail and title.
  int keyW_ = 0, detailW_ = 0, titleW_ = 0;
  std::vector<Match> shown_;
};

}  // namespace qel::ui::picker
