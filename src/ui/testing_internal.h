#pragma once
// Helpers of the UI's tests: key presses by name, a model over a sample workbook that has its background colour,
// and rendered text without its escape sequences.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "tui/width.h"
#include "ui/model.h"
#include "ui/sample.h"

namespace qel::ui {

inline tui::KeyPressMsg keyPress(std::string_view name) {
  static const std::map<std::string_view, char32_t, std::less<>> special = {
      {"up", tui::KeyUp},        {"down", tui::KeyDown},       {"left", tui::KeyLeft},
      {"right", tui::KeyRight},  {"home", tui::KeyHome},       {"end", tui::KeyEnd},
      {"pgup", tui::KeyPgUp},    {"pgdown", tui::KeyPgDown},   {"delete", tui::KeyDelete},
      {"enter", tui::KeyEnter},  {"tab", tui::KeyTab},         {"esc", tui::KeyEscape},
      {"backspace", tui::KeyBackspace}, {"space", tui::KeySpace}, {"f1", tui::KeyF1}, {"f2", tui::KeyF1 + 1}, {"f4", tui::KeyF1 + 3}, {"f5", tui::KeyF1 + 4}, {"f9", tui::KeyF1 + 8}, {"f10", tui::KeyF1 + 9}};
  tui::KeyPressMsg k;
  std::string_view rest = name;
  for (auto [word, bit] : {std::pair{"ctrl+", tui::ModCtrl}, {"alt+", tui::ModAlt}, {"shift+", tui::ModShift}})
    if (rest.starts_with(word)) {
      k.Mod |= bit;
      rest.remove_prefix(std::string_view(word).size());
    }
  if (auto it = special.find(rest); it != special.end()) {
    k.Code = it->second;
    if (k.Code == tui::KeySpace && k.Mod == 0) k.Text = " ";
  } else {
    k.Code = static_cast<unsigned char>(rest[0]);
    if (!(k.Mod & (tui::ModCtrl | tui::ModAlt))) k.Text = std::string(rest);
  }
  EXPECT_EQ(k.String(), name) << "key helper";
  return k;
}

struct fixture {
  std::shared_ptr<sheet::Workbook> wb;
  std::unique_ptr<Model> m;

  explicit fixture(std::int64_t rows = 20, std::int64_t cols = 5, int sheets = 2, int w = 80, int h = 24)
      : wb(SampleBook(rows, cols, sheets)), m(Model::New(wb->Sheet(0), "book.qel")) {
    m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
    m->Update(tui::Msg(tui::WindowSizeMsg{w, h}));
  }
  tui::Cmd keys(std::initializer_list<std::string_view> names) {
    tui::Cmd last;
    for (std::string_view n : names) last = m->Update(tui::Msg(keyPress(n))).cmd;
    return last;
  }
  void type(std::string_view text) {
    for (char ch : text) m->Update(tui::Msg(keyPress(ch == ' ' ? std::string("space") : std::string(1, ch))));
  }
};

// Whether running the command (and every command of a batch) asks the program to quit.
inline bool quits(const tui::Cmd& c) {
  if (!c) return false;
  tui::Msg msg = c();
  if (msg.Is<tui::QuitMsg>()) return true;
  if (auto* nested = tui::NestedCmds(msg))
    for (const tui::Cmd& each : *nested)
      if (quits(each)) return true;
  return false;
}

// Runs a command and the commands its messages give, as the program would, short of quitting; whether one of them
// quits.
inline bool drive(Model& m, tui::Cmd c) {
  if (!c) return false;
  tui::Msg msg = c();
  if (auto* nested = tui::NestedCmds(msg)) {
    bool quit = false;
    for (auto& inner : *nested) quit = drive(m, inner) || quit;
    return quit;
  }
  if (msg.Is<tui::QuitMsg>()) return true;
  if (msg.Empty() || msg.Is<tui::RawMsg>()) return false;
  return drive(m, m.Update(msg).cmd);
}

inline std::string plain(std::string_view s) { return tui::Visible(s); }

// Lines from .. to - 1 of a frame's content as plain text, each ended by a newline; trim drops trailing blanks.
inline std::string plainLines(const std::string& content, int from, int to, bool trim) {
  std::stringstream ss(content);
  std::string out;
  int i = 0;
  for (std::string l; std::getline(ss, l) && i < to; ++i) {
    if (i < from) continue;
    std::string p = plain(l);
    while (trim && !p.empty() && p.back() == ' ') p.pop_back();
    out += p + "\n";
  }
  return out;
}

// Compares the text with testdata/<name>.txt of the package; QEL_UPDATE_GOLDEN=1 writes the file instead.
inline void golden(const std::string& name, const std::string& got) {
  std::string path = std::string(QEL_TESTDATA) + "/" + name + ".txt";
  if (const char* u = std::getenv("QEL_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(path) << got;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << path << " is missing: run with QEL_UPDATE_GOLDEN=1";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << name;
}

}  // namespace qel::ui
