#pragma once
// The chart editor: the overlay in which one chart's type, data, labels, stacking or trend line, axis ends,
// gridlines and legend are changed. The options stand on the context line as chips that a click presses, the
// keys on the status line. Every change is stored at once as its own undo step, so the chart on the grid always
// shows it; Enter keeps the changes, Esc undoes every one of them, a new chart's insertion included.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sheet/features.h"
#include "ui/charts/chartbox/answer.h"
#include "ui/charts/chartbox/host.h"
#include "ui/widgets/overlay/overlay.h"

namespace qel::ui::chartbox {

// One chip of the context line: its styled text and the key a click on it sends.
struct editorPart {
  std::string text;
  std::string key;
};

class Editor final : public overlay::Overlay, public overlay::Liner {
 public:
  // start is the operation sequence number Esc returns to; before the chart as it was when editing began.
  Editor(std::shared_ptr<Host> host, int index, std::uint64_t start, sheet::Chart before, bool isNew)
      : m_(std::move(host)), i_(index), start_(start), before_(std::move(before)), isNew_(isNew) {}

  std::string Indicator() const override { return "CHART"; }
  tui::Cmd Key(const tui::KeyPressMsg& k) override;
  std::vector<overlay::Box> Layout() override { return {}; }
  tui::Cmd Mouse(const overlay::MouseEvent& e) override;
  std::pair<std::string, std::string> Status() const override;
  std::pair<std::string, std::string> ContextLine() const override;

  int index() const { return i_; }
  bool axesPage() const { return axes_; }
  // A macro's answer laid over the chart and stored; the editor closes either way.
  qel::Status answer(const std::vector<jsonField>& fields);

  // The chips of the main page (compact: one type chip that steps on) and how many of them are type chips; the
  // chips of the axes page; the chips that fit the screen with their columns.
  std::pair<std::vector<editorPart>, int> parts(bool compact) const;
  std::vector<editorPart> axisParts() const;
  std::pair<std::vector<editorPart>, std::vector<int>> spans() const;

 private:
  std::optional<sheet::Chart> chart() const;
  void set(const sheet::Chart& changed);
  void keep();
  void reopen();
  void optionKey(const std::string& key, sheet::Chart c);
  void axisKey(const std::string& key, sheet::Chart c);
  void editRange();
  void editTitle();
  void editAxisEnd(const std::string& prompt, bool max);
  void askAxisEnd(const std::string& shown, const std::string& prompt, const std::string& initial, bool max);
  std::pair<std::vector<editorPart>, std::vector<int>> fit(bool compact) const;
  editorPart chip(bool on, const std::string& text, std::string key) const;

  std::shared_ptr<Host> m_;
  int i_ = 0;
  std::uint64_t start_ = 0;
  sheet::Chart before_;
  bool isNew_ = false;
  bool axes_ = false;
};

// The shortest decimal text that reads back as v ("1e+06" from 1e6 on, "2.5e-05" below 1e-4).
std::string shortestNumber(double v);
// At most 10 significant digits, no trailing zeros, exponent form below 1e-4 and from 1e10 on.
std::string chipNumber(double v);

}  // namespace qel::ui::chartbox
