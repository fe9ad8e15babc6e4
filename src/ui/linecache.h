#pragma once
// The grid lines of the last frame, kept for the next: a text line of a row, the rule line above it, or the column
// header, is styled and written again only when something it is drawn from has changed. Most frames follow a key
// that moves the cursor by a cell or scrolls by a line, and redraw two rows of seventy.
//
// What a line is drawn from falls in two parts. What every line shares (the sheet and its content version, the
// workbook's recalculations and logged operations, its locale, the columns on screen and their widths, the
// gutter, the theme, the terminal's palette, the rules, the copy mark, a row being resized, and what each feature
// draws over the rows) is compared once a frame, and any difference forgets every kept line. What belongs to one
// line (its row and line, the row it follows for a rule line, and the active cell and the highlighted range where
// they touch the row) is kept with the line and compared when it is asked for again. A line that shows the entry
// being typed is never kept.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formula/ref.h"
#include "tui/style.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/widgets/theme/theme.h"

namespace qel::sheet {
class Sheet;
}  // namespace qel::sheet

namespace qel::locale {
struct Locale;
}  // namespace qel::locale

namespace qel::ui {

class looks;

struct drawnLines {
  // A line of the grid body and what it alone is drawn from.
  struct lineID {
    std::uint64_t slot = 0;   // the row and the line, packed
    int lines = 1;            // the text lines the row has
    std::int64_t above = -1;  // a rule line's row above, else -1
    std::optional<Addr> active;
    std::optional<Rect> hl;
    bool keep = true;  // false for a line that shows the entry being typed
    bool operator==(const lineID&) const = default;
  };

  // Compares what every line of the frame begun is drawn from with the last frame's, forgetting the kept lines on
  // any difference; whether the frame may reuse lines. Called once a frame, after the frame's start hooks.
  bool begin(Model& m);
  // The kept lines the frame has not drawn are forgotten, and lines are not reused until the next begin.
  void end();
  bool on() const { return on_; }

  // The text line `line` (of `lines`) of the row, or its rule line (line -1, above: the shown row before it).
  lineID id(const Model::lineCtx& ctx, int line, int lines, std::int64_t above) const;
  // The kept line, when there is one drawn from the same; else null.
  const std::string* find(const lineID& id);
  // Keeps a copy of the line drawn, unless it may not be kept.
  void keep(const lineID& id, const std::string& text);

  // The column header and what it alone is drawn from: the columns of the active cell and of the highlight, and
  // the column being resized.
  struct headID {
    std::int64_t activeFrom = 0, activeTo = 0;
    std::optional<std::pair<std::int64_t, std::int64_t>> hl;
    std::int64_t resizeCol = -1;
    bool operator==(const headID&) const = default;
  };
  // Of the grid, the active cell, the highlight and the mouse's resize.
  headID headerID(const grid& g, Addr active, const std::optional<Rect>& hl, const mouseState& mouse) const;
  const std::string* findHeader(const headID& id);
  void keepHeader(const headID& id, const std::string& text);

  // The lines reused since the cache was made.
  std::uint64_t reused = 0;

 private:
  struct shared {
    const sheet::Sheet* sheet = nullptr;
    std::uint64_t version = 0, gen = 0, seq = 0;
    const locale::Locale* locale = nullptr;
    bool decimal = false;
    int width = 0, height = 0, gutter = 0;
    std::int64_t left = 0, frozenCols = 0, resizeRow = -1;
    bool named = false, rules = false;
    const looks* rulesOf = nullptr;
    std::optional<Rect> copied;
    std::map<int, tui::RGB> palette;
    gridMarks marks;
    bool operator==(const shared&) const = default;
  };
  struct kept {
    lineID id;
    std::string text;
  };

  // The next entry of the frame being drawn.
  kept& next();

  bool on_ = false;
  bool typing_ = false;  // the entry is typed into the shown sheet
  Addr cur_;
  std::weak_ptr<const sheet::Sheet> owner_;  // the sheet drawn, so that another at the same address is told apart
  shared key_;
  std::optional<theme::Theme> theme_;
  // The last frame's lines and the lines of the frame being drawn, each the first n entries of its list, in the
  // order a frame draws them, which is the order of their slots. A line shown again moves its text from the one
  // list to the other; the entries past n are room for the lines of the frames to come.
  std::vector<kept> last_, now_;
  std::size_t lastN_ = 0, nowN_ = 0;
  std::optional<std::pair<headID, std::string>> head_;
};

}  // namespace qel::ui
