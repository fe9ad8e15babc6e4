#pragma once
// The review panel: the framed list at the right edge of the screen (at the left when the cells it asks about stand
// under it there, the grid scrolled when they would stand under it on either side) in which the person at the screen
// accepts or rejects what attached agents suggest for the workbook, one cell, one suggestion or all of them at once.
// Each change is shown, old content to new, before it is applied.
//
// The panel holds no suggestions: it reads the waiting ones from its host on every frame, so suggestions settled
// or arriving elsewhere appear or vanish at once, and it reports every decision back through the host. It is an
// overlay with the indicator "REVIEW" and one box, "review".

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "tui/msg.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::ui::review {

// One proposed cell change.
struct Cell {
  std::int64_t Index = 0;  // its position in the suggestion, passed back when deciding on one cell
  std::string Sheet;
  formula::Addr At;
  std::string Was, Now;  // contents as text; empty for a blank cell
  bool Look = false;     // the change concerns the cell's format or style
};

// One waiting suggestion.
struct Item {
  std::int64_t ID = 0;
  std::string Agent;
  int Color = 0;  // the agent's colour index; the marker takes Peer[Color % 6]
  std::string Label, Message;
  bool Whole = false;  // changes more than cells: taken or refused only as a whole
  std::vector<std::string> Other;
  std::vector<Cell> Cells;  // still waiting (all of them for a whole suggestion)
  std::int64_t Total = 0;
  std::string Failed;  // why the last accept failed; empty when none
};

// Where a cell stands on the screen: its first column, its width in columns and its line.
struct Spot {
  int X = 0, W = 0, Y = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // An empty list of cells decides the whole suggestion.
  virtual void Accept(std::int64_t id, const std::vector<std::int64_t>& cells) = 0;
  virtual void Close() = 0;
  virtual void Reject(std::int64_t id, const std::vector<std::int64_t>& cells) = 0;
  // Shows the cell: switches sheet and moves the cursor.
  virtual void Reveal(const std::string& sheet, formula::Addr at) = 0;
  virtual std::pair<int, int> Size() const = 0;
  virtual std::vector<Item> Suggestions() = 0;
  virtual const theme::Theme& Theme() const = 0;
  // Where the cell is drawn now; none when it is not on the screen (another sheet, scrolled away).
  virtual std::optional<Spot> Where(const std::string& sheet, formula::Addr at) const = 0;
  // Scrolls the grid so that the cell stands first among the columns that scroll.
  virtual void Lead(const std::string& sheet, formula::Addr at) = 0;
};

class Panel : public overlay::Overlay {
 public:
  // Reads the suggestions and reveals the selected row's cell. The host must outlive the panel.
  explicit Panel(Host& h);

  std::string Indicator() const override { return "REVIEW"; }
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  std::vector<overlay::Box> Layout() override;
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::pair<std::string, std::string> Status() const override;

  int Selected() const { return sel_; }
  int Rows() const { return int(rows_.size()); }

 private:
  struct row {
    int item = 0;
    int cell = -1;      // -1 for the head row and the also rows
    std::string other;  // an also row's text; empty otherwise
    bool also = false;
  };
  void refresh();
  void show();
  void move(int d);
  void settle(bool accept);
  void all(bool accept);
  void after();
  void click(int c, int r);
  // The box's outer width and the number of list lines it shows.
  std::pair<int, int> extent() const;
  // Whether a box at column x stands over one of the cells of the selected row's suggestion (only the selected
  // cell when one is given).
  bool covers(int x, const Cell* only) const;
  std::string line(int i, int w) const;

  Host* h_;
  int sel_ = 0, top_ = 0;
  std::vector<Item> items_;
  std::vector<row> rows_;
  overlay::Box box_;
};

}  // namespace qel::ui::review
