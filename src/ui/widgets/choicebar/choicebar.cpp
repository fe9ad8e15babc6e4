// The choice bar: a short question on the context line, each answer bound to one key.

#include "ui/widgets/choicebar/choicebar.h"

#include <cctype>

#include "tui/width.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui::choicebar {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// The line of the screen the bar stands on.
constexpr int barLine = 2;

}  // namespace

Bar::Bar(Host& h, std::string msg, bool warn, std::string desc, std::vector<Choice> choices)
    : Msg(std::move(msg)), Warn(warn), Desc(std::move(desc)), Choices(std::move(choices)), h_(&h) {}

std::string Bar::Indicator() const { return "MENU"; }

int Bar::Find(std::string_view text) const {
  std::string want = lower(text);
  for (std::size_t i = 0; i < Choices.size(); ++i)
    if (lower(Choices[i].Key) == want || lower(Choices[i].Label) == want) return int(i);
  return -1;
}

tui::Cmd Bar::Choose(int i) {
  if (i < 0 || std::size_t(i) >= Choices.size()) return {};
  // The bar may be destroyed by Close (the UI drops its overlay), so everything needed is taken first.
  Choice c = Choices[std::size_t(i)];
  Host* h = h_;
  h->Close();
  tui::Cmd cmd = c.Run ? c.Run() : tui::Cmd{};
  h->RecordAnswer(c.Key, c.Key == "esc");
  return cmd;
}

tui::Cmd Bar::Key(const tui::KeyPressMsg& k) {
  std::string name = lower(k.String());
  for (std::size_t i = 0; i < Choices.size(); ++i)
    if (lower(Choices[i].Key) == name) return Choose(int(i));
  return {};
}

std::string Bar::prefix() const {
  const theme::Theme& th = h_->Theme();
  return (Warn ? th.Warning.Render(Msg) : Msg) + "   ";
}

std::string Bar::item(const Choice& c) const {
  const theme::Theme& th = h_->Theme();
  return th.KeyChip.Render(" " + theme::KeyLabel(c.Key) + " ") + " " + c.Label;
}

std::pair<std::string, std::string> Bar::ContextLine() const {
  std::string s = prefix();
  for (std::size_t i = 0; i < Choices.size(); ++i) {
    if (i) s += "   ";
    s += item(Choices[i]);
  }
  return {s, ""};
}

tui::Cmd Bar::Mouse(const overlay::MouseEvent& e) {
  if (e.Kind != overlay::MousePress) return {};
  if (e.Y == barLine) {
    int start = tui::Width(prefix());
    for (std::size_t i = 0; i < Choices.size(); ++i) {
      int w = tui::Width(item(Choices[i]));
      if (e.X >= start && e.X < start + w) return Choose(int(i));
      start += w + 3;
    }
  }
  h_->Close();
  return {};
}

}  // namespace qel::ui::choicebar
