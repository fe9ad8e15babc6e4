#pragma once
// The full-screen model the UI's benchmarks measure: a workbook and a model of its first sheet, the terminal's
// background answered, so that a frame draws as it would on screen.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "sheet/workbook.h"
#include "ui/model.h"

namespace qel::ui {

struct world {
  std::shared_ptr<sheet::Workbook> wb;
  std::unique_ptr<Model> m;
};

// The model of wb opened as the file; size: the screen's width and height, none to leave the model's own.
inline world openWorld(std::shared_ptr<sheet::Workbook> wb, const std::string& file,
                       std::optional<std::pair<int, int>> size) {
  world w;
  w.wb = std::move(wb);
  w.m = Model::New(w.wb->Sheet(0), file);
  w.m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
  if (size) w.m->Update(tui::Msg(tui::WindowSizeMsg{size->first, size->second}));
  return w;
}

}  // namespace qel::ui
