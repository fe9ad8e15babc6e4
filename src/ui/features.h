#pragma once
// Where the features of the full-screen program attach to the core. The core names no feature: it builds its own
// tables, then hands them to RegisterFeatures, defined beside the features (features/features.cpp), which calls
// each feature's start-up function in a fixed order; a feature registers there its commands with their keys, menus
// and macro use. What the update loop calls of the features is in Hooks, built once in the same place: each kind
// is a list the loop walks in order at its point, and the order is part of the behaviour (the first feature that
// takes a message or a key has it).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/msg.h"
#include "tui/program.h"

namespace qel::ui {

class Model;
struct tables;

void RegisterFeatures(tables& t);

struct hooks {
  // The commands started with the program, after the terminal's probes.
  std::vector<std::function<tui::Cmd(Model&)>> init;
  // A new model over its workbook, before the first message.
  std::vector<std::function<void(Model&)>> opened;
  // A key release; the update goes no further.
  std::vector<std::function<void(Model&, const tui::KeyReleaseMsg&)>> release;
  // A message dropped before the update begins; true when taken.
  std::vector<std::function<bool(Model&, const tui::Msg&)>> drop;
  // Every message once the update has begun, before it is dispatched.
  std::vector<std::function<void(Model&, const tui::Msg&)>> begin;
  // A key before the mode's own keys; true when it was used up.
  std::vector<std::function<bool(Model&, const tui::KeyPressMsg&)>> key;
  // A READY-mode key before the menu bar and the key map, and one (by its name after the aliases) that neither took.
  std::vector<std::function<std::optional<tui::Cmd>(Model&, const tui::KeyPressMsg&)>> readyKey;
  std::vector<std::function<std::optional<tui::Cmd>(Model&, const std::string&)>> readyName;
  // A mouse message no overlay or menu took, before the grid.
  std::vector<std::function<std::optional<tui::Cmd>(Model&, const tui::Msg&)>> mouse;
  // Text the terminal pasted; true when taken.
  std::vector<std::function<bool(Model&, const std::string&, tui::Cmd&)>> paste;
  // The messages of the features; true when taken.
  std::vector<std::function<bool(Model&, const tui::Msg&, tui::Cmd&)>> msg;
  // Before the update ends.
  std::vector<std::function<void(Model&)>> settle;
  // The update ends; bookChanged tells whether the workbook changed in it.
  std::vector<std::function<void(Model&, bool bookChanged)>> ending;
  // After the update ended (before is the sheet's state when it began): a command to run with the update's, if any.
  std::vector<std::function<std::optional<tui::Cmd>(Model&, const tui::Msg&, std::int64_t before)>> after;
  // The sheet on screen is about to change.
  std::vector<std::function<void(Model&)>> leaving;
  // Whether the view follows a selection's moving end even over whole rows or columns.
  std::vector<std::function<bool(const Model&)>> followsEnd;
};

const hooks& Hooks();

}  // namespace qel::ui
