#pragma once
// The edit commands that are neither the clipboard nor searching: undo and redo, fill down and right, inserting
// and deleting rows and columns; the question asked before an edit whose undo step would be too large; and the
// words a rectangle's size is named with.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "formula/ref.h"
#include "tui/msg.h"
#include "ui/edit/edit.h"

namespace qel::ui {

class Model;
struct registry;

// Above this many bytes of kept pre-images an edit asks before it runs without undo. A constant: a setting would
// only let users lose their history without being asked.
inline constexpr std::int64_t undoCostLimit = std::int64_t(1) << 30;

// Bytes as "%.1f GB" from 1,000 MiB on, else whole "%d MB".
std::string byteSize(std::int64_t n);
// When the edit of r would keep more than undoCostLimit bytes of undo (and neither undoOK is set nor a macro
// runs), opens the question and gives true; "Go on without undo" runs then with no undo step and forgets the
// history. False when no question is needed: the caller runs the edit itself.
bool askUndoCost(Model& m, formula::Rect r, std::function<tui::Cmd(Model&)> then,
                 std::int64_t limit = undoCostLimit);
// askUndoCost with the bytes given by cost, called only when the question may be asked (a sort's are its
// SortUndoCost).
bool askUndoBytes(Model& m, const std::function<std::int64_t()>& cost, std::function<tui::Cmd(Model&)> then,
                  std::int64_t limit = undoCostLimit);

}  // namespace qel::ui
