#pragma once
// The macro recorder (macrorec.cpp): a recording turns what the user does into macro actions that print as a
// script.

#include <string>
#include <vector>

#include "macro/macro.h"
#include "sheet/workbook.h"
#include "ui/model.h"

namespace qel::ui {

// A snapshot of the grid's selection, as the recorder compares them.
struct selState {
  sheet::Sheet* sheet = nullptr;
  Addr cur;
  Addr ext;  // cur again when not selecting
  bool selecting = false;
  int whole = WholeNone;
  bool operator==(const selState&) const = default;
};

// The present selection state of the model.
selState selNow(const grid& g);

// A recording under way.
struct recorder {
  bool relative = false;
  std::vector<macro::Action> actions;
  selState base;        // what the recorded actions leave behind
  std::string pending;  // a recorded command waiting for its dialog's answer
  bool acted = false;   // something was recorded during the present update
  int depth = 0;        // recorded commands running inside each other

  // Appends the actions for the selection change since base, then takes the present state as base.
  void flush(const grid& g);
  // The actions that lead from one state to the other.
  std::vector<macro::Action> selection(const selState& from, const selState& to) const;
};

// One select action that reaches the to-state (the sheet's name first when the sheet changes).
macro::Action absoluteSelect(const selState& from, const selState& to);

// The recording under way; null when none.
recorder* recording(const std::shared_ptr<macroState>& macros);

}  // namespace qel::ui
