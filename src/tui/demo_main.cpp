// A small full-screen program for the end-to-end test: it shows the name of the last key, a counter, a styled
// line and the window size, and quits on "q".

#include <cstdio>

#include "tui/program.h"
#include "tui/style.h"
#include "tui/width.h"

namespace {

using namespace qel::tui;

class Demo : public Model {
 public:
  Cmd Init() override { return {}; }
  Step Update(const Msg& m) override {
    if (auto* k = m.As<KeyPressMsg>()) {
      last_ = k->String();
      ++count_;
      if (last_ == "q") return Quit();
    } else if (auto* w = m.As<WindowSizeMsg>()) {
      w_ = w->Width, h_ = w->Height;
    } else if (auto* p = m.As<PasteMsg>()) {
      last_ = "paste " + p->Text;
    } else if (auto* c = m.As<MouseClickMsg>()) {
      last_ = "click " + std::to_string(c->X) + "," + std::to_string(c->Y);
    }
    return {};
  }
  Frame View() override {
    Style title;
    title.SetBold().Foreground(Color::Ansi(2));
    Style box;
    box.Background(Color::Rgb(30, 30, 60)).Foreground(Color::Ansi(15));
    Frame f;
    f.AltScreen = true;
    f.Mouse = MouseMode::AllMotion;
    f.WindowTitle = "demo";
    f.Content = title.Render("demo ready") + "\n" + Fill(box.Render("last key: " + last_), w_, box) + "\n" +
                "keys: " + std::to_string(count_) + "\n" + "size: " + std::to_string(w_) + "x" +
                std::to_string(h_) + "\n" + Truncate("日本語のテキストはここで切れます", 12);
    return f;
  }

 private:
  std::string last_ = "none";
  int count_ = 0, w_ = 80, h_ = 24;
};

}  // namespace

int main() {
  Program p(std::make_unique<Demo>());
  auto st = p.Run();
  std::printf("demo done: %s\n", st ? "ok" : st.error().Message().c_str());
  return st ? 0 : 1;
}
