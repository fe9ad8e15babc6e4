#pragma once
// The filter picker: the floating box in which the user sets the criteria of one filter column. It lists the
// column's distinct values, each with a tick and the number of rows holding it, a search field that narrows the
// list (ticks of values the search leaves out are kept and still count), and one condition (an operator and its
// argument) that rows must also meet. Enter hands the unticked values and the condition to the caller as
// Criteria; the condition's argument is edited in the workbook locale's form and handed on in canonical form.
// Condition-only mode shows only the condition line. A scripted answer sets the same criteria from criteria JSON.
//
// The picker edits the UI's one shared input line through its host, starts no background work and runs on the
// UI's update thread only.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sheet/features.h"
#include "tui/msg.h"
#include "ui/widgets/lineedit/lineedit.h"
#include "ui/widgets/overlay/overlay.h"
#include "ui/widgets/theme/theme.h"

namespace qel::locale {
struct Locale;
}

namespace qel::ui::filterpick {

class Host {
 public:
  virtual ~Host() = default;
  // Closes the overlay: the UI forgets it, empties the shared line and goes back to READY.
  virtual void Close() = 0;
  virtual lineedit::Line& Line() const = 0;
  // The workbook's locale, else the process-wide default, else en-US.
  virtual const locale::Locale& Locale() const = 0;
  virtual std::pair<int, int> Size() const = 0;
  virtual const theme::Theme& Theme() const = 0;
};

// The ranked indexes of the labels a query matches: every character of the query in order, without regard to
// case; fewer gaps and matches at word starts rank first, equal scores keep the labels' order.
std::vector<int> FuzzyFind(std::string_view query, const std::vector<std::string>& labels);

class Picker : public overlay::Text {
 public:
  // Every value's tick starts as its Shown; the condition's argument is shown in the locale's form.
  Picker(Host& h, std::string title, int x, std::vector<sheet::FilterValue> values,
         std::function<void(const sheet::Criteria&)> onApply, const sheet::Condition& cond);

  std::function<void()> OnCancel;

  // Empties the shared line and fills the list.
  void Start();
  // Only the condition, with the focus on its argument.
  void OnlyCondition();
  // Applies criteria JSON as a scripted answer; its error leaves the picker open and unchanged.
  qel::Status Answer(std::string_view text);

  const std::vector<int>& Shown() const { return shown_; }
  bool Ticked(const std::string& text) const;
  sheet::CondOp Op() const { return op_; }
  int Field() const { return field_; }
  const overlay::List& List() const { return list_; }

  std::string Indicator() const override { return "FILTER"; }
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  std::vector<overlay::Box> Layout() override;
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::pair<std::string, std::string> Status() const override;
  void Changed() override;
  std::pair<int, int> Cursor() const override;

 private:
  struct geometry {
    int x = 0, y = 0, w = 36;
  };
  std::string label(const sheet::FilterValue& v) const;
  void focus(int i);
  void search();
  int rows() const;
  geometry box() const;
  bool allTicked() const;
  void tick(int i, bool on);
  void toggle(int row);
  void stepOp(int d);
  void apply();
  void cancel();
  std::string fieldText(int i) const;
  std::string condLine(int w) const;
  std::string listRow(int r, int w) const;

  Host* h_;
  std::string title_;
  int x_;
  std::vector<sheet::FilterValue> values_;
  std::function<void(const sheet::Criteria&)> onApply_;
  std::vector<char> ticked_;  // by value
  int unticked_ = 0;          // values not ticked
  int widest_ = 0;            // the widest value's label and count
  sheet::CondOp op_ = sheet::CondNone;
  int field_ = 0;
  std::string fields_[2];
  std::vector<int> shown_;
  bool condOnly_ = false;
  overlay::List list_;
};

}  // namespace qel::ui::filterpick
