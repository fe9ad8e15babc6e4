#pragma once
// Helpers of the tests of shared rooms: a program made as a served session makes it, one of the room's seats.

#include <memory>
#include <string>

#include "room/room.h"
#include "sheet/workbook.h"
#include "ui/files/files.h"
#include "ui/model.h"
#include "ui/share/shared.h"

namespace qel::ui {

// A program as a served session makes it: of the user name, opening files through the registry, the word opened
// at start; started, with its background colour known and a screen of 100 by 16.
inline std::unique_ptr<Shared> roomProgram(const std::shared_ptr<room::Registry>& reg, const std::string& user,
                                           const std::string& word, const std::string& root) {
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  std::shared_ptr<sheet::Sheet> shown(wb, wb->Sheet(0));
  auto m = Model::New(shown.get(), "");
  m->keep = shown;
  m->root = root;
  ShareRooms(*m, reg, user);
  OpenOnStart(*m, word);
  auto p = std::make_unique<Shared>(std::make_shared<Guarded>(std::move(m)));
  p->Init();
  p->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
  p->Update(tui::Msg(tui::WindowSizeMsg{100, 16}));
  return p;
}

}  // namespace qel::ui
