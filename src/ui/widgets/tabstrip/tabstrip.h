#pragma once
// The sheet tab strip at the left of the status line: one tab per visible sheet with marks for notebook sheets,
// linked sources and live linked files, arrows when tabs are scrolled out of view, and the " + " button that adds a
// sheet. Layout fits the tabs into the room the status line leaves, keeping the active tab in view and the strip
// from jumping: the first visible tab changes only when it must. It gives the drawn text together with the spans
// that clicks and hovering are matched against; what a click does is the UI's.
//
// A tab is described by a small record (Tab) rather than by the sheet itself, so that the strip reads nothing of
// the workbook model and its marks can be shown for any sheet; TabOf makes the record of a sheet.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "ui/widgets/theme/theme.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui::tabstrip {

// A linked-file region of a sheet, as its live-data mark sees it.
struct Link {
  bool Err = false;     // its last reading failed
  bool Paused = false;  // following the file is paused
};

// What a tab shows of one sheet.
struct Tab {
  std::string Name;
  bool Notebook = false;   // a notebook tab
  bool Source = false;     // the sheet shows a linked source
  bool SourceErr = false;  // that source reports an error
  std::vector<Link> Links; // the sheet's linked-file regions
};

// The tab record of a sheet. Features the workbook model does not hold yet (notebooks, linked sources and files)
// leave their marks off.
Tab TabOf(const sheet::Sheet& s);

// Where a sheet's cursor and view were when the user left it.
struct Place {
  formula::Addr Cur;
  std::int64_t Top = 0;
  std::int64_t Left = 0;
};

// Kind of a drawn part.
enum Kind : int { KindNone = 0, KindTab = 1, KindAdd = 2, KindLeft = 3, KindRight = 4 };

// What to draw.
struct View {
  std::vector<Tab> Sheets;  // the visible sheets in tab order
  int Active = 0;           // index of the current sheet among them
  int Hover = KindNone;     // KindTab or KindAdd under the mouse pointer, else KindNone
  int HoverIndex = 0;       // the hovered tab when Hover is KindTab
  bool Busy = false;        // a mouse drag is under way: no hover highlight

  // The narrowest width that still shows the active tab: its label's width + 8 with several sheets, + 4 with one.
  // An Active outside the list counts as a label of width 0.
  int MinWidth() const;
  // The whole strip: 3 + the sum of (label width + 1) over all tabs.
  int FullWidth() const;
};

// One drawn part: X from the strip's start, W its width without the separating blank.
struct Span {
  int Kind = KindNone;
  int Index = 0;  // the sheet index for a tab, 0 otherwise
  int X = 0;
  int W = 0;
  bool operator==(const Span&) const = default;
};

// The tab text: " name " (the name cut to 20 columns with "…"), " ❯ name " for a notebook, " ▦ name " for a linked
// source (followed by "! " when it reports an error; this test wins over the notebook's), then the live-data mark
// and a blank when the sheet holds linked files.
std::string Label(const Tab& t);
// "!" when one linked file fails, else "‖" when all are paused, else "●".
std::string liveMark(const Tab& t);

// One strip per UI.
class Strip {
 public:
  std::map<const sheet::Sheet*, Place> Places;  // held for the UI

  // The strip's text in `width` columns and its spans. Remembers the first visible tab for the next layout.
  std::pair<std::string, std::vector<Span>> Layout(const theme::Theme& th, const View& v, int width);
  // The first and last visible tab for these label widths (see the header comment: the strip moves only when it
  // must, and the active tab always shows).
  std::pair<int, int> scroll(const std::vector<int>& widths, int active, int width);

 private:
  int left_ = 0;
};

}  // namespace qel::ui::tabstrip
