#pragma once
// The evaluation stepper: a floating panel that walks one cell's formula part by part. The formula is drawn with
// every part computed so far replaced by its value and the part computed next marked; a row under it shows that
// part and its value, or at the end the formula's value. When the next part reads a formula cell the user can
// step into that cell's formula, to any depth, and out again.
//
// Every value was computed once when the walk was made (sheet::Steps); stepping only moves through them. The panel
// is an overlay with the indicator "EVAL" and one box, "evaluate".

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sheet/calc/steps.h"
#include "tui/msg.h"
#include "tui/style.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::locale {
struct Locale;
}

namespace qel::ui::stepper {

class Host {
 public:
  virtual ~Host() = default;
  virtual void Close() = 0;
  // The locale formula text is shown in.
  virtual const locale::Locale& Locale() const = 0;
  virtual std::pair<int, int> Size() const = 0;
  virtual const theme::Theme& Theme() const = 0;
};

// One piece of a drawn formula line.
struct Run {
  std::string Text;
  tui::Style Style;
};

// The formula as lines of runs at width w, at most rows lines, scrolled so that the next part shows.
std::vector<std::vector<Run>> FormulaLines(const theme::Theme& th, const locale::Locale* loc,
                                           const std::vector<sheet::Segment>& text, int w, int rows);

class View : public overlay::Overlay {
 public:
  // The host must outlive the view; first is the walk of the cell the user started from.
  View(Host& h, std::unique_ptr<sheet::Steps> first);

  std::string Indicator() const override { return "EVAL"; }
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  std::vector<overlay::Box> Layout() override;
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::pair<std::string, std::string> Status() const override;

  // The shown walk and the number of walks on the stack.
  const sheet::Steps& Steps() const { return *stack_.back(); }
  int Depth() const { return int(stack_.size()); }
  std::string Title() const;

 private:
  void stepOut();
  std::string nextRow(int w) const;

  Host* h_;
  std::vector<std::unique_ptr<sheet::Steps>> stack_;
};

}  // namespace qel::ui::stepper
