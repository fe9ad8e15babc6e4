// The chart editor overlay.

#include "ui/charts/chartbox/editor.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "sheet/chart/chart.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/charts/chartbox/selection.h"
#include "ui/widgets/draw/draw.h"
#include "value/entry.h"

namespace qel::ui::chartbox {

namespace {

constexpr int TypeCount = int(std::size(sheet::kChartTypes));

std::string lower(std::string s) {
  // Only ASCII letters change, so the bytes of other UTF-8 characters pass through unharmed.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string trimSpaces(std::string_view s) {
  std::size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  // A text of nothing but spaces has no first character to cut from and becomes empty, which the
  // axis prompts take as automatic.
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

std::string typeTitle(int t) { return std::string(sheet::Title(sheet::kChartTypes[t])); }

}  // namespace

// Written with an exponent below 1e-4 and from 1e6 on, otherwise in plain digits.
std::string shortestNumber(double v) {
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as exactly the same
  // number.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, end);
  // The exponent is read off the text: 2.5e-05 gives -5 and keeps this form, while 0.05, written
  // 5e-02, gives -2 and goes on to the plain form.
  int exp = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (exp < -4 || exp >= 6) return sci;
  auto [fend, fec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fend);
}

std::string chipNumber(double v) {
  char buf[64];
  // Ten significant digits keep the chip short. This form is for showing; the axis prompt starts
  // from shortestNumber, which loses nothing.
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// Looked up anew on each call instead of being held, so an edit is seen at once. Callers must
// handle getting none.
std::optional<sheet::Chart> Editor::chart() const { return chartOf(*m_, i_); }

// The one way the editor writes to the chart: keys, prompts and answers all end here, so the host
// is told of each change.
void Editor::set(const sheet::Chart& changed) {
  sheet::SetChart(m_->sheetShown(), i_, "edit chart", changed);
  m_->syncChanged();
}

void Editor::keep() {
  std::shared_ptr<Host> host = m_;
  Editor self = *this;  // closing retires this editor
  host->closeOverlay();
  // The chart as it stands now is recorded against before_, so a whole session of key presses goes
  // to the host as one change.
  std::optional<sheet::Chart> now = self.chart();
  if (!now) return;
  std::string id = self.isNew_ ? "insert.chart" : "chart.edit";
  if (self.isNew_) host->say("Inserted a chart of " + now->Data.String());
  host->recordChart(id, self.i_, self.before_, *now, false);
}

// The new overlay is a copy of this editor, so the axis mode, the undo mark and the chart's
// earlier state survive a prompt.
void Editor::reopen() { m_->openOverlay(std::make_unique<Editor>(*this)); }

tui::Cmd Editor::Key(const tui::KeyPressMsg& k) {
  std::optional<sheet::Chart> c = chart();
  // The chart can be gone by the time a key arrives; there is nothing left to edit then.
  if (!c) {
    m_->closeOverlay();
    return {};
  }
  std::string key = lower(keyName(k));
  // The axis mode takes keys first because some have two meanings: L is the log scale here and
  // labels outside, and Esc leaves the mode without cancelling the edit.
  if (axes_) {
    axisKey(key, *c);
    return {};
  }
  if (key == "a") {
    axes_ = true;
  } else if (key == "esc") {
    // The host is held on its own because closing the overlay retires this editor. The undo comes
    // before the close, while start_ can still be read.
    std::shared_ptr<Host> host = m_;
    host->undoTo(start_);
    host->syncChanged();
    host->closeOverlay();
    host->forgetChart();
  } else if (key == "enter") {
    std::shared_ptr<Host> host = m_;
    // Copied because keep retires this editor, after which i_ must not be read.
    int i = i_;
    keep();
    host->selectChart(i);
  } else if (key == "tab" || key == "right" || key == "shift+tab" || key == "left") {
    // Going back one type adds TypeCount - 1 instead of subtracting 1, since the remainder of a
    // negative number would be negative. The type's value is used as its position in kChartTypes,
    // so the two orders must match.
    int step = key == "tab" || key == "right" ? 1 : TypeCount - 1;
    c->Type = sheet::kChartTypes[(int(c->Type) + step) % TypeCount];
    set(*c);
  } else {
    optionKey(key, *c);
  }
  return {};
}

// Works on its own copy of the chart. Keys that don't apply to the type return early, so they
// cause no write.
void Editor::optionKey(const std::string& key, sheet::Chart c) {
  if (key.size() == 1 && key[0] >= '1' && key[0] < '1' + TypeCount) c.Type = sheet::kChartTypes[key[0] - '1'];
  else if (key == "s") c.ByRow = !c.ByRow;
  else if (key == "h") c.Header = !c.Header;
  else if (key == "l") c.Labels = !c.Labels;
  else if (key == "k") {
    if (!sheet::Stackable(c.Type)) return;
    c.Options.Stack = sheet::ChartStack((int(c.Options.Stack) + 1) % 3);
  } else if (key == "e") {
    if (c.Type != sheet::ChartType::Scatter) return;
    c.Options.Trend = !c.Options.Trend;
  } else if (key == "t") {
    // The prompts close this overlay and write the chart later themselves, so the set at the end
    // must not run after them.
    editTitle();
    return;
  } else if (key == "r") {
    editRange();
    return;
  } else {
    return;
  }
  set(c);
}

// Handles the keys of the axis mode. Unknown keys return before the write, as in optionKey.
void Editor::axisKey(const std::string& key, sheet::Chart c) {
  if (key == "n") {
    editAxisEnd("Axis minimum (blank for auto):", false);
    return;
  }
  if (key == "x") {
    editAxisEnd("Axis maximum (blank for auto):", true);
    return;
  }
  if (key == "esc" || key == "enter") {
    axes_ = false;
    return;
  }
  if (key == "l") c.Options.Log = !c.Options.Log;
  else if (key == "g") c.Options.NoGrid = !c.Options.NoGrid;
  else if (key == "p") {
    int l = int(c.Options.Legend);
    // Steps through 0, 1 and 2 and back to 0; a value outside that range also starts again at 0.
    c.Options.Legend = sheet::ChartLegend(l >= 0 && l < 2 ? l + 1 : 0);
  } else {
    return;
  }
  set(c);
}

void Editor::editRange() {
  std::optional<sheet::Chart> c = chart();
  if (!c) return;
  std::shared_ptr<Host> host = m_;
  // The callbacks run after this overlay is closed, so they carry a copy of the editor and a share
  // of the host.
  Editor self = *this;
  host->closeOverlay();
  host->selectRect(c->Data);
  host->pointRange(
      "Chart data:",
      [host, self](formula::Rect r) mutable {
        host->clearSelection();
        // The chart is fetched again because it may have changed or gone since the prompt opened.
        // Writing back the earlier copy would lose such changes.
        if (auto now = self.chart()) {
          now->Data = r;
          self.set(*now);
        }
        self.reopen();
      },
      [host, self]() mutable {
        // Giving up still has to remove the selection made above and bring the editor back.
        host->clearSelection();
        self.reopen();
      });
}

void Editor::editTitle() {
  std::optional<sheet::Chart> c = chart();
  if (!c) return;
  std::shared_ptr<Host> host = m_;
  Editor self = *this;
  host->closeOverlay();
  host->askText(
      "Chart title:", c->Title,
      [self](std::string text) mutable {
        if (auto now = self.chart()) {
          // An empty title is kept as such; the frame then shows the type's name instead.
          now->Title = std::move(text);
          self.set(*now);
        }
        self.reopen();
      },
      [self]() mutable { self.reopen(); });
}

void Editor::editAxisEnd(const std::string& prompt, bool max) {
  std::optional<sheet::Chart> c = chart();
  if (!c) return;
  bool has = max ? c->Options.HasMax : c->Options.HasMin;
  // The full number is offered, not the chip's rounded one, so confirming the prompt untouched
  // does not alter the limit.
  std::string initial = has ? shortestNumber(max ? c->Options.Max : c->Options.Min) : "";
  Editor self = *this;
  m_->closeOverlay();
  // Called on the copy because this editor was retired by the close.
  self.askAxisEnd(prompt, prompt, initial, max);
}

// shown is what the user sees now and prompt is the bare question. Keeping them apart means a
// second wrong entry gets one "Not a number." in front, not two.
void Editor::askAxisEnd(const std::string& shown, const std::string& prompt, const std::string& initial, bool max) {
  Editor self = *this;
  m_->askText(
      shown, initial,
      [self, prompt, max](std::string typed) mutable {
        std::string text = trimSpaces(typed);
        std::optional<sheet::Chart> now = self.chart();
        // Blank turns the limit off through its flag alone; the stored number is left as it was.
        if (text.empty()) {
          if (now) {
            (max ? now->Options.HasMax : now->Options.HasMin) = false;
            self.set(*now);
          }
        } else {
          std::optional<value::Parsed> v = value::ParseValue(text);
          if (!v) {
            // Asks again with the rejected text still there to correct. The editor is not reopened
            // yet, as the new prompt's own callbacks will do that.
            self.askAxisEnd("Not a number. " + prompt, prompt, text, max);
            return;
          }
          if (now) {
            (max ? now->Options.Max : now->Options.Min) = v->Num;
            (max ? now->Options.HasMax : now->Options.HasMin) = true;
            self.set(*now);
          }
        }
        self.reopen();
      },
      [self]() mutable { self.reopen(); });
}

// Applies an answer in one go and closes the editor. If the fields can't be read as a chart,
// nothing is written and the error goes back to the caller. Unlike keep, it makes no call to
// record the change.
qel::Status Editor::answer(const std::vector<jsonField>& fields) {
  std::optional<sheet::Chart> c = chart();
  std::shared_ptr<Host> host = m_;
  if (!c) {
    host->closeOverlay();
    return Ok();
  }
  Result<sheet::Chart> next = chartWith(fields, *c);
  if (!next) {
    host->closeOverlay();
    return std::unexpected(std::move(next.error()));
  }
  set(*next);
  host->closeOverlay();
  return Ok();
}

// The key is what a click on the chip sends, so it must be one that Key understands in the current
// mode.
editorPart Editor::chip(bool on, const std::string& text, std::string key) const {
  const theme::Theme& th = m_->styles();
  return {(on ? th.MenuSelected : th.Muted).Render(" " + text + " "), std::move(key)};
}

// The number returned beside the parts is how many type chips stand in front. fit puts a gap after
// them and does not drop them.
std::pair<std::vector<editorPart>, int> Editor::parts(bool compact) const {
  std::vector<editorPart> out;
  std::optional<sheet::Chart> c = chart();
  if (!c) return {out, 0};
  int type = int(c->Type), types = compact ? 1 : TypeCount;
  if (compact) {
    // The single chip steps to the next type when clicked. Keys count from 1, so type 0 sends "2",
    // and the last type wraps round to "1".
    out.push_back(chip(true, "◂ " + typeTitle(type) + " ▸", std::to_string((type + 1) % TypeCount + 1)));
  } else {
    for (int t = 0; t < TypeCount; ++t) out.push_back(chip(t == type, typeTitle(t), std::to_string(t + 1)));
  }
  out.push_back({m_->styles().Key.Render(c->Data.String()), "r"});
  if (sheet::Stackable(c->Type))
    out.push_back(chip(c->Options.Stack != sheet::ChartStack::None, std::string(sheet::Title(c->Options.Stack)), "k"));
  else if (c->Type == sheet::ChartType::Scatter)
    out.push_back(chip(c->Options.Trend, "Trend line", "e"));
  out.push_back(chip(true, c->ByRow ? "Series in rows" : "Series in columns", "s"));
  out.push_back(chip(c->Header, c->ByRow ? "Header column" : "Header row", "h"));
  out.push_back(chip(c->Labels, c->ByRow ? "Labels in row" : "Labels in column", "l"));
  return {out, types};
}

std::vector<editorPart> Editor::axisParts() const {
  std::vector<editorPart> out;
  std::optional<sheet::Chart> c = chart();
  if (!c) return out;
  const sheet::ChartOptions& o = c->Options;
  out.push_back(chip(o.HasMin, o.HasMin ? "Min " + chipNumber(o.Min) : "Min auto", "n"));
  out.push_back(chip(o.HasMax, o.HasMax ? "Max " + chipNumber(o.Max) : "Max auto", "x"));
  out.push_back(chip(o.Log, "Log", "l"));
  // The option is stored the other way round, so the chip is lit when NoGrid is off.
  out.push_back(chip(!o.NoGrid, "Gridlines", "g"));
  out.push_back(chip(o.Legend != sheet::ChartLegend::None, "Legend " + std::string(sheet::String(o.Legend)), "p"));
  return out;
}

// Lays the parts out from the left and drops the last one until the line fits. Each takes its
// width and one space, with two more after the type chips: widths 8 and 6 with one type chip start
// at 0 and 11 and end at 17.
std::pair<std::vector<editorPart>, std::vector<int>> Editor::fit(bool compact) const {
  std::vector<editorPart> ps;
  int c = 0;
  if (axes_) ps = axisParts();
  else std::tie(ps, c) = parts(compact);
  int width = m_->size().first;
  for (;;) {
    std::vector<int> xs;
    int x = 0;
    for (std::size_t i = 0; i < ps.size(); ++i) {
      if (c > 0 && int(i) == c) x += 2;
      xs.push_back(x);
      x += tui::Width(ps[i].text) + 1;
    }
    // x counts a space after the last part, which needs no room. The type chips, or at least one
    // part, stay even when they are too wide.
    if (x - 1 <= width || int(ps.size()) <= std::max(c, 1)) return {ps, xs};
    ps.pop_back();
  }
}

std::pair<std::vector<editorPart>, std::vector<int>> Editor::spans() const {
  auto full = fit(false);
  if (axes_) return full;
  std::size_t all = axes_ ? axisParts().size() : parts(false).first.size();
  if (full.first.size() == all) return full;
  auto compact = fit(true);
  // The full line spends many chips on types, so it is kept only when it shows at least five parts
  // more than the compact one: against 6 compact parts it needs 11.
  if (full.first.size() < compact.first.size() + 5) return compact;
  return full;
}

std::pair<std::string, std::string> Editor::ContextLine() const {
  if (!chart()) return {};
  auto [ps, xs] = spans();
  std::string out;
  int at = 0;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    // Fills up to the part's start. Drawing from the same positions Mouse tests keeps each click
    // on the chip that is seen.
    out += std::string(std::size_t(std::max(0, xs[i] - at)), ' ');
    out += ps[i].text;
    at = xs[i] + tui::Width(ps[i].text);
  }
  return {out, ""};
}

tui::Cmd Editor::Mouse(const overlay::MouseEvent& e) {
  if (e.Kind != overlay::MousePress) return {};
  if (e.Y == 2) {
    auto [ps, xs] = spans();
    // A click on a chip becomes its key press, so mouse and keyboard share one path. A click
    // between chips does nothing and leaves the editor open.
    for (std::size_t i = 0; i < ps.size(); ++i)
      if (e.X >= xs[i] && e.X < xs[i] + tui::Width(ps[i].text)) {
        tui::KeyPressMsg k;
        k.Text = ps[i].key;
        k.Code = char32_t(ps[i].key[0]);
        return Key(k);
      }
    return {};
  }
  // A press anywhere else finishes the edit as Enter does and then goes on to the host. The host
  // is copied first because keep retires this editor.
  std::shared_ptr<Host> host = m_;
  keep();
  return host->passMouse(e);
}

std::pair<std::string, std::string> Editor::Status() const {
  std::optional<sheet::Chart> c = chart();
  if (!c) return {};
  const theme::Theme& th = m_->styles();
  int width = m_->size().first;
  std::vector<std::string> pairs;
  if (axes_) {
    // Keys and their descriptions alternate, so entries must be added in pairs.
    pairs = {"N", "min", "X", "max", "L", "log", "G", "grid", "P", "legend", "Esc", "back"};
  } else {
    pairs = {"←/→", "type", "A", "axes and legend"};
    // The same tests as in parts and optionKey, so a hint appears only for a type where its key
    // has an effect.
    if (sheet::Stackable(c->Type)) pairs.insert(pairs.end(), {"K", "stacking"});
    else if (c->Type == sheet::ChartType::Scatter) pairs.insert(pairs.end(), {"E", "trend line"});
    pairs.insert(pairs.end(), {"S", "switch rows/columns", "H", "header", "L", "labels", "R", "range", "T", "title",
                               "Enter", "done", "Esc", "cancel"});
  }
  return {"", fitHints(th, width, pairs, 2)};
}

}  // namespace qel::ui::chartbox
