#include "ui/widgets/overlay/overlay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "tui/width.h"

namespace qel::ui::overlay {
namespace {

TEST(ListTest, MoveWrapsAround) {
  struct Case {
    int sel, delta, n, want;
  } cases[] = {
      {4, 1, 5, 0}, {0, -1, 5, 4}, {2, 3, 0, 2}, {2, 3, -1, 2}, {1, -7, 5, 4}, {3, 12, 5, 0}, {0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    List l{c.sel, 0};
    l.Move(c.delta, c.n);
    EXPECT_EQ(l.Sel, c.want) << c.sel << " " << c.delta << " " << c.n;
  }
}

TEST(ListTest, ShowScrollsAsLittleAsPossible) {
  struct Case {
    int sel, top, rows, want;
  } cases[] = {
      {12, 0, 5, 8}, {2, 6, 5, 2}, {9, 7, 5, 7}, {0, 0, 1, 0}, {3, 0, 10, 0},
  };
  for (const auto& c : cases) {
    List l{c.sel, c.top};
    l.Show(c.rows);
    EXPECT_EQ(l.Top, c.want) << c.sel << " " << c.top << " " << c.rows;
    EXPECT_EQ(l.Sel, c.sel);
  }
}

TEST(KeyForTest, Labels) {
  auto k = KeyFor("alt+c");
  EXPECT_EQ(k.Code, U'c');
  EXPECT_EQ(k.Mod, tui::ModAlt);
  EXPECT_EQ(k.Text, "");
  EXPECT_EQ(k.String(), "alt+c");
  k = KeyFor("ctrl+x");
  EXPECT_EQ(k.Code, U'x');
  EXPECT_EQ(k.Mod, 0);
  k = KeyFor("q");
  EXPECT_EQ(k.Code, U'q');
  EXPECT_EQ(k.Mod, 0);
  k = KeyFor("shift+alt+Enter");
  EXPECT_EQ(k.Code, U'E');
  EXPECT_EQ(k.Mod, tui::ModAlt);
  k = KeyFor("alt+");  // callers never pass an empty last part; it must still not fail
  EXPECT_EQ(k.Code, 0u);
}

Box box(std::string id, int x, int y, int w, int h) {
  return Box{std::move(id), x, y, std::vector<std::string>(h, std::string(w, '#'))};
}

TEST(HitTestTest, TopmostBoxWithAnID) {
  std::vector<Box> boxes = {box("under", 0, 0, 10, 5), box("over", 5, 2, 10, 5), box("", 0, 0, 3, 3)};
  struct Case {
    tui::Msg msg;
    MouseEvent want;
  } cases[] = {
      // over both: the later box
      {tui::MouseClickMsg{{6, 3, tui::MouseLeft, 0}}, {MousePress, tui::MouseLeft, 6, 3, "over", 1, 1}},
      // only under the earlier one
      {tui::MouseMotionMsg{{2, 1, tui::MouseNone, 0}}, {MouseMotion, tui::MouseNone, 2, 1, "under", 2, 1}},
      // the transparent box lets the one below take it
      {tui::MouseReleaseMsg{{1, 1, tui::MouseLeft, tui::ModCtrl}}, {MouseRelease, tui::MouseLeft, 1, 1, "under", 1, 1}},
      // outside every box: still an event, with an empty box
      {tui::MouseWheelMsg{{40, 20, tui::MouseWheelDown, 0}}, {MouseWheel, tui::MouseWheelDown, 40, 20, "", 0, 0}},
      // right and bottom edges are outside
      {tui::MouseClickMsg{{15, 2, tui::MouseRight, 0}}, {MousePress, tui::MouseRight, 15, 2, "", 0, 0}},
      {tui::MouseClickMsg{{14, 6, tui::MouseRight, 0}}, {MousePress, tui::MouseRight, 14, 6, "over", 9, 4}},
  };
  for (const auto& c : cases) {
    auto e = HitTest(boxes, c.msg);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(*e, c.want) << c.want.X << "," << c.want.Y;
  }
  EXPECT_FALSE(HitTest(boxes, tui::Msg(tui::KeyPressMsg{})).has_value());
}

TEST(BoxTest, WidthIgnoresStyling) {
  Box b{"x", 0, 0, {"\x1b[1m\u4e00b\x1b[m", "c"}};
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Height(), 2);
}

TEST(StatusLineTest, Layout) {
  EXPECT_FALSE(StatusLine("", "", 80).has_value());
  EXPECT_EQ(*StatusLine("left", "keys", 20), "left            keys");
  EXPECT_EQ(*StatusLine("a long description here", "keys", 20), "a long descr…   keys");
  // Narrower than the right text plus 15: the left text is not cut and the hints go when they do not fit.
  EXPECT_EQ(*StatusLine("abcdefgh", "keys", 15), "abcdefgh   keys");
  EXPECT_EQ(*StatusLine("abcdefgh", "keys", 14), "abcdefgh");
  EXPECT_EQ(*StatusLine("abcdefghi", "keys", 14), "abcdefghi");
  EXPECT_EQ(*StatusLine("", "keys", 20), "                keys");
  EXPECT_EQ(tui::Width(*StatusLine("x", "\x1b[7m k \x1b[m", 30)), 30);
}

// The text that says why stays whole: the hints give way to it first, then the text before its tail.
TEST(StatusLineTest, KeepInViewGivesTheHintsAwayFirst) {
  const std::string text(40, 'd'), tail = " (off)";
  const std::vector<std::string> rights = {std::string(30, 'k'), std::string(12, 'k'), ""};
  struct c {
    int width;
    std::string left;
    std::size_t right;  // which of rights
  } cases[] = {
      {120, text + tail, 0},                           // room enough beside every hint
      {80, text + tail, 0},                            // 80 − 30 − 3 = 47 columns: just enough
      {78, text + tail, 1},                            // the widest hints give way
      {61, text + tail, 1},                            // 61 − 12 − 3 = 46
      {60, text + tail, 2},                            // no hints: 57 columns
      {40, std::string(30, 'd') + "…" + tail, 2},      // 37 columns: the text is cut, not its tail
      {7, std::string(6, 'd') + "…", 2},               // no room for the tail and a letter: both cut
  };
  for (const c& k : cases) {
    auto [left, right] = KeepInView(text, tail, rights, k.width);
    EXPECT_EQ(left, k.left) << k.width;
    EXPECT_EQ(right, rights[k.right]) << k.width;
    std::string line = *StatusLine(left, right, k.width);
    if (k.width > 7) {
      EXPECT_NE(line.find(tail), std::string::npos) << line;
    }
    if (!right.empty()) {
      EXPECT_NE(line.find(right), std::string::npos) << line;
    }
  }
}

// A small overlay standing in for a widget, driven the way the UI core drives one.
class fakeText : public Text, public Liner {
 public:
  std::string Indicator() const override { return "FIND"; }
  tui::Cmd Key(const tui::KeyPressMsg& k) override {
    keys.push_back(k.String());
    return {};
  }
  std::vector<Box> Layout() override { return {box("find", 0, 10, 20, 1)}; }
  tui::Cmd Mouse(const MouseEvent& e) override {
    events.push_back(e);
    return {};
  }
  std::pair<std::string, std::string> Status() const override { return {"", ""}; }
  void Changed() override { ++changed; }
  std::pair<int, int> Cursor() const override { return {-1, 0}; }
  std::pair<std::string, std::string> ContextLine() const override { return {"ctx", ""}; }

  std::vector<std::string> keys;
  std::vector<MouseEvent> events;
  int changed = 0;
};

TEST(OverlayTest, OptionalInterfacesAreFoundByCast) {
  std::unique_ptr<Overlay> o = std::make_unique<fakeText>();
  EXPECT_NE(dynamic_cast<Text*>(o.get()), nullptr);
  EXPECT_NE(dynamic_cast<Liner*>(o.get()), nullptr);
  EXPECT_EQ(dynamic_cast<Bar*>(o.get()), nullptr);
  o->Key(KeyFor("alt+c"));
  auto boxes = o->Layout();
  o->Mouse(*HitTest(boxes, tui::MouseClickMsg{{3, 10, tui::MouseLeft, 0}}));
  auto* f = static_cast<fakeText*>(o.get());
  EXPECT_THAT(f->keys, testing::ElementsAre("alt+c"));
  ASSERT_EQ(f->events.size(), 1u);
  EXPECT_EQ(f->events[0].Box, "find");
  EXPECT_EQ(f->events[0].Col, 3);
}

}  // namespace
}  // namespace qel::ui::overlay
