// What the screen shows is text: after any command of the registry, and in any picker or prompt a command opens,
// no escape sequence reaches the screen cut open (its ESC cleaned away and the rest shown, as in "[90mundo[m"),
// and the notes that headless runs hand back carry no escapes at all.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "sheet/chart/chart.h"
#include "sheet/tables/tables.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

namespace fs = std::filesystem;

// The remains of an escape sequence in text as the screen shows it: a raw ESC, or the "[…m" of an SGR sequence.
std::string remains(std::string_view shown) {
  static const std::regex sgr(R"(\x1b|\[[0-9;:]*m)");
  std::cmatch at;
  if (!std::regex_search(shown.begin(), shown.end(), at, sgr)) return {};
  std::size_t from = std::size_t(std::max<std::ptrdiff_t>(0, at.position() - 30));
  return std::string(shown.substr(from, 60));
}

// The workbooks the commands run on: plain data with a header row, and the same data as a table with a chart
// beside it (the last chart touched), so that the commands that delete or remove have something to act on.
enum class book { data, tableAndChart };

struct screenModel {
  std::unique_ptr<Model> m;

  screenModel(book kind, const std::string& dir) {
    std::shared_ptr<sheet::Workbook> wb = SampleBook(8, 3, 2);
    sheet::Sheet* s = wb->Sheet(0);
    wb->WithoutUndo([&] {
      (void)s->Set({0, 0}, "Item");
      (void)s->Set({1, 0}, "Price");
      (void)s->Set({2, 0}, "Stock");
      if (kind == book::tableAndChart) {
        (void)sheet::tables::CreateTable(*s, "Prices", {0, 0}, {2, 7});
        sheet::Chart c = sheet::GuessChart(*s, {0, 0}, {2, 7});
        c.At = {5, 1};
        c.W = 30;
        c.H = 10;
        sheet::AddChart(*s, c);
      }
    });
    wb->ClearHistory();
    m = Model::New(s, dir + "/book.qel");
    m->keep = wb;
    m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
    m->Update(tui::Msg(tui::WindowSizeMsg{100, 30}));
    if (kind == book::tableAndChart) m->charts.last = 0;
    m->cur = {1, 2};
  }

  // Where escape remains show, or empty.
  std::string fault() {
    for (const std::string* t : {&m->note, &m->warn, &m->errMsg})
      if (t->find('\x1b') != std::string::npos) return "a message holds an escape: " + tui::Visible(*t);
    std::string shown = tui::Visible(m->View().Content);
    if (std::string r = remains(shown); !r.empty()) return "the screen shows: " + r;
    return {};
  }
};

struct tempDir {
  std::string path;
  tempDir() {
    char tmpl[] = "/tmp/qel-screentext-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~tempDir() { fs::remove_all(path); }
};

TEST(ScreenText, NoEscapeRemainsAfterAnyCommandOrInAnyPicker) {
  tempDir dir;
  for (const auto& [id, cmd] : pkg().commands) {
    for (book kind : {book::data, book::tableAndChart}) {
      std::string where = id + (kind == book::data ? " on plain data" : " on a table with a chart");
      screenModel s(kind, dir.path);
      if (!cmd.available(*s.m)) continue;
      (void)s.m->runCommand(id);
      EXPECT_EQ(s.fault(), "") << where;
      // A picker or prompt the command opened: shown empty above, now with a filter that matches nothing.
      if (s.m->overlay || s.m->prompt) {
        for (char ch : std::string("qzxq")) s.m->Update(tui::Msg(keyPress(std::string(1, ch))));
        EXPECT_EQ(s.fault(), "") << where << ", typed into";
      }
    }
  }
}

}  // namespace
}  // namespace qel::ui
