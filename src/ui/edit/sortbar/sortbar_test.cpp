// The sort bar with a host that keeps the sort it is asked for: keys, header toggle, the answer it records and
// replays, its refusals and the status line narrowed to the screen.

#include "ui/edit/sortbar/sortbar.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "tui/width.h"

namespace qel::ui::sortbar {
namespace {

// Tests the bar against a host that sorts nothing and keeps what it was given: the data range, the
// keys, the answer and whether it was closed. Keys and mouse events go straight to the bar, with
// no model or screen in between. The width is a plain field, so a test can narrow the screen under
// a bar that is already open.
struct fakeHost final : Host {
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  int width = 200;
  bool closed = false;
  Rect data;
  std::vector<sheet::SortKey> keys;
  std::string answer;
  theme::Theme th;

  void Close() override { closed = true; }
  const sheet::Sheet& Sheet() const override { return *wb->Sheet(0); }
  std::pair<int, int> Size() const override { return {width, 24}; }
  tui::Cmd Sort(Rect d, const std::vector<sheet::SortKey>& k, std::string a) override {
    data = d;
    keys = k;
    answer = std::move(a);
    return {};
  }
  const theme::Theme& Theme() const override { return th; }
};

// Named keys carry a code and no text, while a plain character carries both, because the bar reads
// column letters from the text.
tui::KeyPressMsg key(std::string_view name) {
  tui::KeyPressMsg k;
  if (name == "enter") k.Code = tui::KeyEnter;
  else if (name == "tab") k.Code = tui::KeyTab;
  else if (name == "delete") k.Code = tui::KeyDelete;
  else if (name == "left") k.Code = tui::KeyLeft;
  else if (name == "right") k.Code = tui::KeyRight;
  else if (name == "space") k.Code = tui::KeySpace;
  else if (name.starts_with("alt+") || name.starts_with("ctrl+")) {
    // The first letter tells alt from ctrl, and the last character is the key pressed with it.
    k.Mod = name[0] == 'a' ? tui::ModAlt : tui::ModCtrl;
    k.Code = static_cast<unsigned char>(name.back());
  } else {
    k.Code = static_cast<unsigned char>(name[0]);
    k.Text = std::string(name);
  }
  return k;
}

const Rect bToD9{{1, 1}, {3, 8}};  // B2:D9

std::string context(const Bar& b) { return tui::Visible(b.ContextLine().first); }

TEST(SortBar, HeaderToggleAndKeys) {
  fakeHost h;
  (void)h.wb->Sheet(0)->Set({1, 1}, "A rather long customer name");
  // Column 7 is H, right of the range, so the first key is moved to column 3, which is D.
  Bar b(h, bToD9, 1, 7);  // the cursor right of the range: the last column
  EXPECT_EQ(b.Keys()[0].Col, 3);
  EXPECT_EQ(b.Data().String(), "B3:D9");
  b.Key(key("alt+h"));
  EXPECT_EQ(b.Data().String(), "B2:D9");
  b.Key(key("alt+h"));
  EXPECT_EQ(b.Data().String(), "B3:D9");
  b.Key(key("b"));
  // The label comes from the header cell B2 and is cut to 16 columns, the ellipsis included.
  EXPECT_NE(context(b).find(" B A rather long c…  A→Z "), std::string::npos) << context(b);
  b.Key(key("alt+a"));
  b.Key(key("alt+a"));
  b.Key(key("alt+a"));  // every column has a key
  ASSERT_EQ(b.Keys().size(), 3u);
  EXPECT_EQ(b.Keys()[1].Col, 2);
  EXPECT_EQ(b.Keys()[2].Col, 3);
  EXPECT_EQ(b.Current(), 2);
  // Removing the last of three keys leaves no index 2, so the key on C becomes current.
  b.Key(key("delete"));
  EXPECT_EQ(b.Current(), 1);
  b.Key(key("1"));
  b.Key(key("alt+c"));
  b.Key(key("z"));  // outside the range
  EXPECT_EQ(b.Keys()[1].Col, 2);
  b.Key(key("space"));
  b.Key(key("enter"));
  EXPECT_TRUE(h.closed);
  EXPECT_EQ(h.data.String(), "B3:D9");
  // The ascending key on B has no order in the answer, while C, flipped with Space, has one.
  EXPECT_EQ(h.answer, R"({"by":[{"column":"B"},{"column":"C","order":"desc"}],"header":true})");

  // One row never gets a header.
  Bar one(h, Rect{{1, 1}, {3, 1}}, 0, 1);
  one.Key(key("alt+h"));
  // The toggle is capped at the row count less one, which is 0 here.
  EXPECT_EQ(one.Headers(), 0);
}

TEST(SortBar, AnswersAreReplayedOrRefused) {
  struct row {
    const char* answer;
    const char* err;
  };
  for (const row& r : std::initializer_list<row>{
           {R"({"by":[{"column":"b","order":"desc"},{"column":"C"}],"header":false})", ""},
           {R"({"by":[]})", "the sort's answer names no columns: give \"by\""},
           {R"({"by":[{"column":"Z"}]})", "column \"Z\" isn't in B2:D9"},
           {R"({"by":[{"column":"B","order":"DESC"}]})", "the order of B is \"DESC\": asc or desc"},
           {R"([1])", "the sort's answer: "},
       }) {
    fakeHost h;
    Bar b(h, bToD9, 1, 1);
    // The bar opens with one header row, so an answer without a header has to move the data back
    // up to B2, and a refused one must leave the count at 1.
    auto [cmd, st] = b.Answer(r.answer);
    if (*r.err == 0) {
      ASSERT_TRUE(st) << st.error().Message();
      ASSERT_EQ(h.keys.size(), 2u);
      EXPECT_TRUE(h.keys[0].Desc);
      EXPECT_EQ(h.keys[1].Col, 2);
      EXPECT_EQ(h.data.String(), "B2:D9");
    } else {
      ASSERT_FALSE(st) << r.answer;
      EXPECT_TRUE(st.error().Message().starts_with(r.err)) << st.error().Message();
      // A refusal comes before the sort step, so the host is never asked to close.
      EXPECT_FALSE(h.closed);
      EXPECT_EQ(b.Headers(), 1);
    }
  }
}

TEST(SortBar, MouseAndStatus) {
  fakeHost h;
  Bar b(h, bToD9, 0, 1);
  // The added key on C becomes current, so the first press below on the chip of B selects it and
  // the second flips it.
  b.Key(key("alt+a"));
  // "Sort B2:D9 by " is 14 wide, the first chip " B  A→Z " 8, " then " 6: the second chip starts at 28.
  overlay::MouseEvent e;
  e.Y = 2;
  e.X = 15;
  b.Mouse(e);
  EXPECT_EQ(b.Current(), 0);
  EXPECT_FALSE(b.Keys()[0].Desc);
  b.Mouse(e);
  EXPECT_TRUE(b.Keys()[0].Desc);
  // Flipping B changed "A→Z" to "Z→A", which is just as wide, so the second chip still starts at
  // 28.
  e.X = 29;
  b.Mouse(e);
  EXPECT_EQ(b.Current(), 1);

  // At 30 columns the options and the first two hint pairs have to go: the remaining 26 columns
  // and the 3 spare ones make 29.
  for (auto [width, left, right] : std::initializer_list<std::tuple<int, const char*, const char*>>{
           {200, "Alt+A add  Alt+H header  Tab next", " Left/Right  column   Space  order   Enter  sort   Esc  cancel"},
           {30, "", " Enter  sort   Esc  cancel"},
       }) {
    h.width = width;
    EXPECT_EQ(tui::Visible(b.Status().first), left) << width;
    EXPECT_EQ(tui::Visible(b.Status().second), right) << width;
  }
}

}  // namespace
}  // namespace qel::ui::sortbar
