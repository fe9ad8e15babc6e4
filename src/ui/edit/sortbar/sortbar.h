#pragma once
// The sort bar: it takes the place of the context line while the user sets up a sort of a range by one or more
// columns. It shows the data rows, the sort keys in priority order (each a column and a direction) and a
// header-row chip; keys are added, removed, moved to another column, made current and flipped from the keyboard
// or with the mouse, and Enter sorts. The sort itself, its checks and its note are the host's; the bar hands it
// the data range, the keys and a small JSON answer that a macro recorder keeps and Answer replays without keys.
//
// The UI makes a new bar each time; nothing of it survives its closing. It has no text field and runs on the UI's
// update thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "formula/ref.h"
#include "sheet/sort.h"
#include "tui/msg.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::sheet {
class Sheet;
}

namespace qel::ui::sortbar {

using formula::Addr;
using formula::Rect;

class Host {
 public:
  virtual ~Host() = default;
  // Closes the bar: the UI forgets its overlay, empties the shared line and goes back to READY.
  virtual void Close() = 0;
  // The active sheet, whose header cells label the keys.
  virtual const sheet::Sheet& Sheet() const = 0;
  virtual std::pair<int, int> Size() const = 0;
  // Sorts the data rows by the keys (checks, questions, one undo step, the note) and records the answer for a
  // macro being recorded; the sort's command.
  virtual tui::Cmd Sort(Rect data, const std::vector<sheet::SortKey>& keys, std::string answer) = 0;
  virtual const theme::Theme& Theme() const = 0;
};

class Bar : public overlay::Overlay, public overlay::Liner {
 public:
  // The range with its header rows (at most its row count - 1), the count the header toggle brings back (at
  // least 1) and the first key's column, moved inside the range.
  Bar(Host& h, Rect rng, std::int64_t headers, std::int64_t firstCol);

  // The rows that move: the range below its header rows.
  Rect Data() const;
  const std::vector<sheet::SortKey>& Keys() const { return keys_; }
  int Current() const { return cur_; }
  std::int64_t Headers() const { return headers_; }
  // Applies a scripted answer and sorts; after an error nothing of the bar has changed.
  std::pair<tui::Cmd, qel::Status> Answer(std::string_view text);

  std::string Indicator() const override { return "SORT"; }
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  std::vector<overlay::Box> Layout() override { return {}; }
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::pair<std::string, std::string> Status() const override;
  std::pair<std::string, std::string> ContextLine() const override;

 private:
  struct part {
    std::string text;
    int key = -1;
    bool toggle = false;
  };
  void toggleHeader();
  void add();
  void setCol(std::int64_t col);
  tui::Cmd sort();
  std::string answer() const;
  std::string label(std::int64_t col) const;
  std::vector<part> parts() const;

  Host* h_;
  Rect rng_;
  std::int64_t headers_ = 0;
  std::int64_t guess_ = 1;
  std::vector<sheet::SortKey> keys_;
  int cur_ = 0;
};

}  // namespace qel::ui::sortbar
