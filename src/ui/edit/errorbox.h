#pragma once
// Why a cell shows an error: the context line's one-line explanation of the error at the cursor (cut at a
// sentence's end, with an "F1 more" hint when the screen is too narrow), and the box F1 opens beside the cell with
// the whole explanation word-wrapped. With nothing to explain, F1 shows the keyboard shortcuts instead.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "tui/style.h"
#include "ui/edit/edit.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::ui {

class Model;
struct grid;
struct registry;

// The value at the cursor: its kind and number and, for an error, its text and why (nothing on a notebook sheet).
struct errorWhyResult {
  int kind = 0;
  std::string text;
  std::string why;
  double number = 0;
};
errorWhyResult errorWhy(const grid& g);

// The box F1 opens; it holds the texts taken when it opened.
class errorBox final : public overlay::Overlay {
 public:
  errorBox(Model& m, std::string title, std::string why, formula::Addr at, bool beside)
      : m_(&m), title_(std::move(title)), why_(std::move(why)), at_(at), beside_(beside) {}
  std::string Indicator() const override { return "HELP"; }
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  std::vector<overlay::Box> Layout() override;
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::pair<std::string, std::string> Status() const override;
  const std::string& Title() const { return title_; }
  const std::string& Why() const { return why_; }

 private:
  Model* m_;
  std::string title_, why_;
  formula::Addr at_;
  bool beside_;
};

// The box for the cursor cell's error, or none when there is nothing to explain.
std::unique_ptr<errorBox> explained(Model& m);
// The text shortened to the width: after the last sentence or clause that fits, with " …"; else cut with "…".
std::string cutExplanation(std::string_view text, int width);
// A floating box of the lines placed next to the cell: right of it, else left of it, kept on the screen and below
// the bars.

}  // namespace qel::ui
