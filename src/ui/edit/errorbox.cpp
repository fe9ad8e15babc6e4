// The explanation of an error at the cursor: on the context line, and whole in a box beside the cell.

#include "ui/edit/edit.h"
#include "ui/edit/errorbox.h"

#include "ui/format/format.h"

#include <algorithm>
#include <memory>

#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/commands.h"
#include "ui/labels.h"
#include "ui/widgets/draw/draw.h"
#include "ui/links/links.h"
#include "ui/model.h"

namespace qel::ui {

namespace {

std::string hints(const theme::Theme& th, std::initializer_list<std::string> pairs) {
  std::vector<std::string> v(pairs);
  return theme::KeyHints(th, v).Str();
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Kind and number are filled for whatever value the cell holds, text and why only for an error. A
// notebook sheet returns the zeroed result before the cell is read, so callers test why for
// emptiness, not the kind.
errorWhyResult errorWhy(const grid& g) {
  errorWhyResult r;
  if (g.sheet->regions().notebook) return r;
  sheet::ValueView v = g.sheet->valueView(g.cur);
  r.kind = int(v.Kind);
  r.number = v.Num;
  if (v.Kind != value::KindError) return r;
  r.text = v.Str;
  r.why = g.sheet->ExplainError(g.cur);
  return r;
}

// Null makes F1 fall back to the shortcuts. On a source screen the text comes from sourceTrouble
// and beside is false, which gives the box its fixed place in Layout.
std::unique_ptr<errorBox> explained(Model& m) {
  if (onSourceScreen(m)) {
    auto [title, text] = sourceTrouble(m);
    if (text.empty()) return nullptr;
    return std::make_unique<errorBox>(m, title, text, m.cur, false);
  }
  errorWhyResult r = errorWhy(m);
  if (r.why.empty()) return nullptr;
  return std::make_unique<errorBox>(m, r.text + " in " + m.cur.String(), r.why, m.cur, true);
}

std::pair<std::string, std::string> errorLine(const grid& g, const theme::Theme& th) {
  errorWhyResult r = errorWhy(g);
  if (r.why.empty()) return {};
  return explainLine(g, th, th.ErrorCell.Render(r.text) + "  ", r.why, th.Muted);
}

std::pair<std::string, std::string> explainLine(const grid& g, const theme::Theme& th, std::string_view head,
                                                std::string_view why, const tui::Style& style) {
  int headW = tui::Width(head);
  if (headW + tui::Width(why) <= g.width) return {std::string(head) + style.Render(why), ""};
  std::string right = hints(th, {"F1", "more"});
  // Three columns stay free between text and hint. At width 40 with a 9-column head and the
  // 9-column hint, 40 - 9 - 9 - 3 leaves 19 for the text. On a very narrow screen the result is
  // negative, nothing is cut out and the head stands alone.
  std::string cut = cutExplanation(why, g.width - headW - tui::Width(right) - 3);
  return {std::string(head) + (cut.empty() ? std::string() : style.Render(cut)), right};
}

// Meant for text known not to fit: a sentence break is taken even where the whole would fit, so
// "A. B" at width 10 gives "A. …".
std::string cutExplanation(std::string_view text, int width) {
  if (width < 2) return "";
  std::size_t best = std::string_view::npos;
  // Two columns are held back for the blank and the ellipsis. Testing i + 1 against the size keeps
  // empty text from underflowing and passes over a final stop, which has no blank after it.
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if ((text[i] == '.' || text[i] == ';') && text[i + 1] == ' ' && tui::Width(text.substr(0, i + 1)) <= width - 2)
      best = i;
  if (best != std::string_view::npos) return std::string(text.substr(0, best + 1)) + " …";
  return tui::Truncate(text, width);
}

tui::Cmd errorBox::Key(const tui::KeyPressMsg& k) {
  std::string name = k.String();
  // Closing may destroy this box, so the model is taken into a local first and no member is
  // touched after closeOverlay.
  Model& m = *m_;
  closeOverlay(m, m.entry, m.mode_);
  if (name == "f1" || name == "esc" || name == "enter") return {};
  // Other keys still do their usual work once the box is gone: Down closes it and moves the
  // cursor.
  return m.handleKey(k);
}

std::vector<overlay::Box> errorBox::Layout() {
  const theme::Theme& th = m_->th;
  // This is the width inside the frame, which adds two columns: a screen of 30 gives 28 and a box
  // of 30, a screen of 200 gives 48 and a box of 50.
  int w = std::min(m_->width - 2, 48);
  std::vector<std::string> lines;
  for (const std::string& l : tui::Wrap(why_, std::max(w - 2, 1)))
    lines.push_back(theme::Cells(" " + std::string(trimRight(l)), w, th.MenuBar));
  if (lines.empty()) lines.push_back(theme::Cells("", w, th.MenuBar));
  std::vector<std::string> framed = theme::Frame(th, w, title_, "", lines);
  if (beside_) return {besideCell(*m_, "error", at_, std::move(framed))};
  overlay::Box b;
  b.ID = "error";
  b.X = 0;
  b.Y = 4;
  b.Lines = std::move(framed);
  return {std::move(b)};
}

tui::Cmd errorBox::Mouse(const overlay::MouseEvent& e) {
  if (e.Kind == overlay::MousePress) closeOverlay(*m_, m_->entry, m_->mode_);
  return {};
}

std::pair<std::string, std::string> errorBox::Status() const {
  return {"The whole explanation; any key closes it", hints(m_->th, {"Esc", "close"})};
}

void registerErrorBox(registry& t) {
  t.add("help.here", "Help here", "Explain the active cell's error in full, or else show the keyboard shortcuts", 2,
        [](Model& m) -> tui::Cmd {
          if (auto box = explained(m)) {
            openOverlay(m, m.mode_, std::move(box));
            return {};
          }
          return m.runCommand("help");
        });
  t.bind("f1", "help.here");
}

}  // namespace qel::ui
