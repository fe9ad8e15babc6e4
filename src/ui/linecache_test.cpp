// The grid lines a frame takes from the last one: after every kind of change, the frame drawn with the kept lines
// is the frame drawn with none kept.

#include "ui/linecache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "locale/locale.h"
#include "sheet/workbook.h"
#include "ui/decor.h"
#include "ui/share/shared.h"
#include "ui/settings/settings.h"
#include "ui/share/share_testing.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

namespace fs = std::filesystem;

// Checks the line cache by drawing a frame with the kept lines, then the same frame with the cache
// thrown away, and comparing the two texts. The first test sends one fixture through a long chain
// of changes, the second counts how many lines a frame reuses, and the third watches one member's
// screen while another member of the room moves and edits. The rules and the default locale are
// set outside the fixture, so the first test puts both back when it ends.
Addr A(std::string_view a1) { return *formula::ParseAddr(a1); }

// The frame drawn now, with the lines kept from the last, and the same frame drawn with nothing kept.
std::pair<std::string, std::string> twice(tui::Model& program, Model& m) {
  // The order matters: the first frame has to be drawn while the lines of the previous one are
  // still kept. Dropping the cache then forces the second frame to style and write every line
  // anew.
  std::string reused = program.View().Content;
  m.drawn.reset();
  return {reused, program.View().Content};
}

// The first screen line where two frames differ, as plain text with a mark when only the styling differs; empty
// when they agree.
std::string difference(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  std::vector<std::string> x = split(a), y = split(b);
  // Runs to the longer of the two frames, with a missing line read as empty, so extra text at the
  // end of either one is reported too.
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    std::string l = i < x.size() ? x[i] : "", r = i < y.size() ? y[i] : "";
    if (l == r) continue;
    // When the plain texts agree, the lines differ only in their escape sequences, and printing
    // both would show the same words twice.
    std::string shown = plain(l) == plain(r) ? plain(l) + "   (styles differ)" : plain(l) + "   instead of   " + plain(r);
    return "line " + std::to_string(i) + ": " + shown;
  }
  return "";
}

// Rules that answer from the cell's value alone, as the rules do: numbers over 500 are drawn red and bold.
class overLooks : public looks {
 public:
  bool HasRules(const sheet::Sheet&) const override { return true; }
  cellLook Look(const sheet::Sheet& s, Addr a) const override {
    cellLook l;
    value::Value v = s.Value(a);
    // The limit itself is not styled: 500 stays plain, while the 900 and 901 set by the steps
    // below turn red and bold and the 9 does not.
    if (v.Kind == value::KindNumber && v.Num > 500) {
      l.styled = l.bold = true;
      l.text = sheet::Color::Red;
    }
    return l;
  }
  std::optional<validationNote> Validation(const sheet::Sheet&, Addr) const override { return std::nullopt; }
};

TEST(LineCache, EveryChangeDrawsWhatAFreshFrameDraws) {
  fixture f(60, 6, 2);
  sheet::Sheet* s = f.wb->Sheet(0);
  sheet::Sheet* other = f.wb->Sheet(1);
  // Lets an edit of the other sheet change a line of the shown one: once a later step sets
  // Sheet2!A1 to 21, this cell shows 42 although nobody wrote to its own sheet.
  ASSERT_TRUE(s->Set(A("F3"), "=Sheet2!A1*2"));
  ASSERT_TRUE(s->Set(A("F4"), "=SUM(B1:B3)"));
  // A number with a fraction, so that the steps that change the locale have a decimal separator to
  // redraw.
  ASSERT_TRUE(s->Set(A("E6"), "1.5"));
  overLooks rules;
  const locale::Locale* defaultLocale = locale::DefaultLocale();
  struct change {
    const char* what;
    std::function<void()> apply;
  };
  // The steps run in order and each starts from the state the one before it left: "the entry typed
  // on" needs the entry still open, and "the trace ended" needs the trace. A new step should leave
  // the mode and the cursor as the next one expects them.
  const std::vector<change> changes = {
      {"a cell typed in", [&] {
         f.type("typed");
         f.keys({"enter"});
       }},
      {"an entry being typed", [&] { f.type("abc"); }},
      {"the entry typed on", [&] { f.type("def"); }},
      {"the entry cancelled", [&] { f.keys({"esc"}); }},
      {"a cell set on screen", [&] { ASSERT_TRUE(s->Set(A("C5"), "a long text that runs over its neighbours")); }},
      {"a formula on screen reading another sheet", [&] { ASSERT_TRUE(other->Set(A("A1"), "21")); }},
      {"a cell made bold", [&] { s->SetStyle(A("B2"), A("B2"), [](sheet::Style& st) { st.Bold = true; }); }},
      {"a column narrowed", [&] { s->SetColWidth(1, 4); }},
      {"the cursor moved down", [&] { f.keys({"down"}); }},
      {"the cursor moved right", [&] { f.keys({"right", "right"}); }},
      {"a range selected", [&] { f.keys({"shift+down", "shift+down", "shift+right"}); }},
      {"the range shrunk", [&] { f.keys({"shift+up"}); }},
      {"the selection dropped", [&] { f.keys({"left"}); }},
      {"pointing in a formula", [&] { f.type("=1+"); }},
      {"the pointer moved", [&] { f.keys({"down", "down"}); }},
      {"the formula cancelled", [&] { f.keys({"esc", "esc"}); }},
      {"another theme", [&] { previewTheme(*f.m, "Nord"); }},
      {"the theme back", [&] { previewTheme(*f.m, ""); }},
      {"scrolled a page", [&] { f.keys({"pgdown"}); }},
      {"scrolled back up", [&] { f.keys({"ctrl+home"}); }},
      {"scrolled right", [&] { f.m->left = 2; }},
      {"scrolled back left", [&] { f.m->left = 0; }},
      {"the screen wider", [&] { f.m->Update(tui::Msg(tui::WindowSizeMsg{100, 24})); }},
      {"the screen taller", [&] { f.m->Update(tui::Msg(tui::WindowSizeMsg{100, 30})); }},
      {"borders drawn", [&] { s->SetBorders(A("B2"), A("D6"), sheet::BorderKind::All, sheet::Line::Thin); }},
      {"the cursor inside the borders", [&] { f.m->gotoText("C4"); }},
      {"a range inside the borders", [&] { f.m->gotoText("B3:C5"); }},
      {"cells merged", [&] { ASSERT_TRUE(s->Merge(A("C8"), A("D10"), 0)); }},
      {"the cursor on the merged area", [&] { f.m->gotoText("C8"); }},
      {"typing into the merged area", [&] { f.type("in merge"); }},
      {"the merged entry cancelled", [&] { f.keys({"esc"}); }},
      {"a taller row", [&] { s->SetRowHeight(11, 11, 3); }},
      {"a filter hiding rows", [&] {
         // Hiding rows changes which shown row stands above another, and a rule line is drawn from
         // both, so a row that has not changed itself may still need its rule line drawn again.
         s->CreateFilter(Rect{A("A1"), A("B40")});
         s->FilterColumn(1, {}, sheet::CondGT, "20");
       }},
      {"the filter removed", [&] { s->RemoveFilter(); }},
      {"frozen panes", [&] { s->SetFrozen(2, 1); }},
      {"a note", [&] { ASSERT_TRUE(s->SetNote(A("B3"), "remember")); }},
      {"cells copied", [&] {
         // The next step moves the cursor away while the mark stays, which tests the copy mark
         // apart from the selection that covers the same cells here.
         f.m->gotoText("B5:C6");
         f.keys({"ctrl+c"});
       }},
      {"the cursor away from the copied cells", [&] { f.m->gotoText("A1"); }},
      {"the copy mark gone", [&] { f.keys({"esc"}); }},
      {"an undo", [&] { f.keys({"ctrl+z"}); }},
      {"the default locale", [&] { locale::SetDefaultLocale(locale::Lookup("de-DE")); }},
      {"the workbook's own locale", [&] { ASSERT_TRUE(f.wb->SetLocale("fr-FR")); }},
      {"precedents traced", [&] {
         f.m->gotoText("F4");
         f.keys({"alt+,"});
       }},
      {"the trace ended", [&] { f.keys({"esc"}); }},
      {"the trace view on", [&] {
         f.m->runCommand("view.trace");
         f.m->gotoText("F4");
       }},
      {"the trace view on another cell", [&] { f.m->gotoText("B2"); }},
      {"the trace view off", [&] { f.m->runCommand("view.trace"); }},
      {"the find bar", [&] {
         f.keys({"ctrl+f"});
         f.type("Item 1");
       }},
      {"the find bar closed", [&] { f.keys({"esc"}); }},
      {"a row being resized", [&] { f.m->mouse.resizeRow = 4; }},
      {"the resize ended", [&] { f.m->mouse.resizeRow = -1; }},
      {"a column being resized", [&] { f.m->mouse.resizeCol = 2; }},
      {"the column resize ended", [&] { f.m->mouse.resizeCol = -1; }},
      {"a value over 500", [&] { ASSERT_TRUE(s->Set(A("D7"), "900")); }},
      {"rules attached", [&] { AttachLooks(&rules); }},
      {"a value the rules leave", [&] { ASSERT_TRUE(s->Set(A("D7"), "9")); }},
      {"a value the rules colour", [&] { ASSERT_TRUE(s->Set(A("D8"), "901")); }},
      {"rules detached", [&] { DetachLooks(&rules); }},
      {"another sheet shown", [&] { f.m->showSheet(other); }},
      {"the first sheet again", [&] { f.m->showSheet(s); }},
  };
  // Fills the cache, so that the first change already has kept lines that could wrongly be reused.
  f.m->View();
  for (const change& c : changes) {
    c.apply();
    auto [reused, fresh] = twice(*f.m, *f.m);
    // Expects rather than asserts, so a step that fails is reported by its name and the later
    // steps still run.
    EXPECT_EQ(difference(reused, fresh), "") << c.what;
  }
  // The rules object is local to this test, so it must not stay attached after the test returns,
  // whichever steps ran.
  DetachLooks(&rules);
  locale::SetDefaultLocale(defaultLocale);
}

TEST(LineCache, AMoveRedrawsOnlyTheRowsItTouches) {
  fixture f(60, 6, 2);
  f.m->gotoText("B5");
  // The second frame follows no change, so the move below starts from a screen whose lines are all
  // kept.
  f.m->View();
  f.m->View();
  // The counter runs from the making of the cache, so only the difference between two readings
  // says what one frame reused.
  std::uint64_t before = f.m->drawn->reused;
  f.keys({"down"});
  f.m->View();
  int body = f.m->bodyHeight();
  // Of the body's lines, the row the cursor left and the row it entered are drawn again, and the
  // header adds one reused line: a body of 20 lines gives 20 - 2 + 1 = 19. The header is kept
  // because the move stays in column B and its identity holds columns only.
  EXPECT_EQ(f.m->drawn->reused - before, std::uint64_t(body - 2 + 1)) << "rows 5 and 6 are drawn again, not the header";
  before = f.m->drawn->reused;
  // A write changes the sheet's version, which all lines share, so even the header and the rows
  // far from A1 are forgotten.
  ASSERT_TRUE(f.wb->Sheet(0)->Set(A("A1"), "x"));
  f.m->View();
  EXPECT_EQ(f.m->drawn->reused, before) << "a changed sheet draws every line again";
}

TEST(LineCache, APeersCursorInTheRoomIsDrawnWhereItIs) {
  // mkdtemp writes the name it chose over the X characters, so the template has to be a buffer
  // that can be changed.
  std::string tmpl = "/tmp/qel-linecache-XXXXXX";
  std::string dir = mkdtemp(tmpl.data());
  std::shared_ptr<room::Registry> reg = room::NewRegistry(room::Mode::Edit);
  std::unique_ptr<Shared> ann = roomProgram(reg, "ann", "@team", fs::canonical(dir).string());
  std::unique_ptr<Shared> bob = roomProgram(reg, "bob", "@team", fs::canonical(dir).string());
  auto send = [](Shared& p, std::string_view key) { p.Update(tui::Msg(keyPress(key))); };
  // Gives bob kept lines before ann moves.
  bob->View();
  for (std::string_view key : {"down", "down", "right", "up"}) {
    send(*ann, key);
    // Bob handles a room message before he draws. His own cursor and sheet have not changed during
    // these moves, so a stale line could come only from what is marked over the rows for ann.
    bob->Update(tui::Msg(roomMsg{}));
    auto [reused, fresh] = twice(*bob, bob->model());
    EXPECT_EQ(difference(reused, fresh), "") << "ann moved " << key;
  }
  send(*ann, "5");
  send(*ann, "enter");
  bob->Update(tui::Msg(roomMsg{}));
  auto [reused, fresh] = twice(*bob, bob->model());
  EXPECT_EQ(difference(reused, fresh), "") << "ann's change is marked";
  // Both members leave the room before its directory is removed.
  ann->LeaveRoom();
  bob->LeaveRoom();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qel::ui
