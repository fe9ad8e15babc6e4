#pragma once
// The find and replace bar: it takes the place of the context line while the user searches the workbook. It
// searches as the user types, moves the cursor to the current match, steps through the matches with wrap-around
// and, in replace mode, replaces the current match or every match (one undo step). Four option chips (match case,
// whole cell, regular expression, in formulas) and a scope chip (the selection, the active sheet, every visible
// sheet) steer the search.
//
// Which cells match and what a replacement writes is the sheet's (Sheet::Find, Replace, ReplaceAll); the bar
// decides which sheets are searched, the order the matches are visited in, where a visit starts and what is
// noted, drawn and recorded. A replacement that changes cells gives a small JSON answer that a macro recorder
// keeps and Answer replays without keys.
//
// The bar outlives its opening: the UI keeps it after Leave, so that find next and find previous (Again) and the
// next opening go on with the same texts, options and scope. It runs on the UI's update thread only.
//
// A search as typed must not hold the keyboard over a big sheet, so it is walked a slice at a time on the update
// thread: the first slice shows the first match after the cursor as soon as it is found, and each later slice
// (a ScanMsg the UI hands to Continue) walks for a few milliseconds more, keys being read in between. Until the
// walk ends the bar shows how many it has found so far; stepping, replacing and Again finish the walk first.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "formula/ref.h"
#include "sheet/edit/find.h"
#include "telemetry/telemetry.h"
#include "tui/msg.h"
#include "ui/widgets/lineedit/lineedit.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::sheet {
class Sheet;
class Workbook;
}  // namespace qel::sheet

namespace qel::ui::findbar {

using formula::Addr;
using formula::Rect;

// One found cell.
struct Match {
  sheet::Sheet* Sheet = nullptr;
  Addr At;
  bool operator==(const Match&) const = default;
};

struct MatchHash {
  std::size_t operator()(const Match& m) const noexcept {
    return std::hash<const void*>()(m.Sheet) ^ (std::hash<Addr>()(m.At) * 31);
  }
};

// What the bar needs of the UI.
class Host {
 public:
  virtual ~Host() = default;
  // The active sheet and the cursor.
  virtual std::pair<sheet::Sheet*, Addr> At() const = 0;
  virtual sheet::Workbook& Book() const = 0;
  // Closes the bar; the UI keeps it for the next search, forgets its overlay, empties the shared line and goes
  // back to READY.
  virtual void Leave() = 0;
  virtual lineedit::Line& Line() const = 0;
  virtual void Note(std::string_view text) = 0;
  // A mouse press at screen cell (x, y) handled as with no overlay open.
  virtual tui::Cmd Press(int x, int y, std::uint8_t button) = 0;
  // Runs a replacement; a non-empty text returned by fn marks the workbook changed and is what a macro records.
  virtual void Replace(const std::function<std::string()>& fn) = 0;
  // Shows the sheet and puts the cursor on the cell.
  virtual void Show(sheet::Sheet* s, Addr a) = 0;
  virtual std::pair<int, int> Size() const = 0;
  virtual const theme::Theme& Theme() const = 0;
  // The workbook's trace, or null.
  virtual telemetry::Trace* Trace() const = 0;
};

// Asks for the next slice of the search numbered Gen.
struct ScanMsg {
  std::uint64_t Gen = 0;
};

// Where the search looks.
enum where : int { WhereSheet = 0, WhereAll = 1, WhereRange = 2 };

class Bar : public overlay::Text, public overlay::Liner {
 public:
  // The host must outlive the bar.
  explicit Bar(Host& h) : h_(&h) {}

  // Prepares a search from the cursor, limited to the range when one is given.
  void Reset(std::optional<Rect> scope);
  // Shows the bar (in replace mode once replace was asked) and searches.
  void Open(bool replace);
  // Find next (+1) or previous (-1) with the bar closed; the UI calls it only when Searched.
  void Again(int dir);
  // Replays a scripted answer; its error (nothing more changes after the first error).
  qel::Status Answer(std::string_view text);
  // Walks the search numbered gen for one more slice; the command asking for the slice after it, empty when
  // the walk has ended or gen is an older search's.
  tui::Cmd Continue(std::uint64_t gen);
  // Whether the last search is still walking; Matches and Current are then those found so far (Current -1).
  bool Counting() const { return scan_.active; }
  // The command asking for the next slice of a walk under way (empty when none or one is already asked): what
  // the UI returns after opening the bar, as Key returns it after a key.
  tui::Cmd Pending();
  // Ends the walk at once.
  void Finish();

  const std::vector<Match>& Matches() const { return matches_; }
  sheet::FindOptions Options() const { return opts_; }
  bool Replacing() const { return replace_; }
  int Field() const { return field_; }
  int Current() const { return cur_; }
  int Where() const { return where_; }
  const std::string& Err() const { return err_; }
  // The find text, or the replace text.
  std::string FieldText(int i) const;
  bool Searched() const { return !fields_[0].empty(); }
  // Whether the cell is a match of the last search (of those found so far while it counts): one hash lookup, as
  // the grid asks it for every drawn cell.
  bool Found(const sheet::Sheet* s, Addr a) const {
    return !index_.empty() && index_.contains(Match{const_cast<sheet::Sheet*>(s), a});
  }

  bool Vim = false;
  // When above 0, a slice also ends after visiting this many cells, so that tests walk in slices on any machine.
  int SliceCells = 0;

  std::string Indicator() const override { return "FIND"; }
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  std::vector<overlay::Box> Layout() override { return {}; }
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::pair<std::string, std::string> Status() const override;
  void Changed() override;
  std::pair<int, int> Cursor() const override;
  std::pair<std::string, std::string> ContextLine() const override;

 private:
  struct part {
    std::string text;
    int field = -1;      // 0 or 1 for a field piece, -1 for a chip
    std::string toggle;  // a chip's key
  };

  // The walk of a search: from `from` to the end of the searched sheets, then (wrapped) from their start back to
  // `from`. Matches of the wrapped part wait in before_ until the walk ends, so that matches_ stays in visiting
  // order; index_ holds a match's place in its part (before_ ones as -1 - place) until then.
  struct scan {
    sheet::Finder f;
    std::vector<sheet::Sheet*> list;
    std::size_t sheet = 0;  // where the walk goes on: a sheet of list and an address on it
    Addr at;
    std::size_t stopSheet = 0;  // where the current part ends, not included; stopSheet == list.size(): the end
    Addr stopAt;
    bool wrapped = false;  // walking the part before `from`
    bool twoParts = false;
    bool active = false;
    bool asked = false;  // a ScanMsg is on its way
    std::uint64_t gen = 0;
    telemetry::Span span;
  };

  std::vector<sheet::Sheet*> visible() const;
  // One slice from start (time_point::max: to the end); toFirst for the slice a key starts.
  bool walk(std::chrono::steady_clock::time_point start, bool toFirst);
  void ended();
    void leave();
  int place(int stored) const { return stored >= 0 ? stored + int(nBefore_) : -1 - stored; }
  void edited();
  std::vector<sheet::Sheet*> sheets() const;
  sheet::FindOptions options() const;
  bool homeAlive() const;
  void search();
  void step(int d);
  void nextScope();
  void focus(int i);
  void optionKey(const tui::KeyPressMsg& k);
  std::string doReplaceOne();
  std::string doReplaceAll();
  std::string answer(std::string_view cell) const;
  std::vector<part> parts() const;
  std::vector<std::pair<int, int>> spans(const std::vector<part>& ps) const;

  Host* h_;
  bool replace_ = false;
  int field_ = 0;
  std::string fields_[2];
  sheet::FindOptions opts_;
  std::optional<Rect> scope_;
  sheet::Sheet* home_ = nullptr;
  int where_ = WhereSheet;
  std::vector<Match> matches_;
  std::unordered_map<Match, int, MatchHash> index_;
  int cur_ = -1;
  std::string err_;
  Match from_;
  scan scan_;
  std::vector<Match> before_;
  std::size_t nBefore_ = 0;  // the wrapped part's matches, at the front of matches_ once the walk has ended
  bool shown_ = false;  // the current match of the walk is shown
  std::string replaced_;  // what the last replace all did, told until the next search
  bool replacedOK_ = false;
};

}  // namespace qel::ui::findbar
