// Cell entry as the features take part in it: starting an entry (which a feature, a refusal or a protection may
// stop), committing it as one undo step (which the features judge and follow), the commit keys' move after it and
// Ctrl+Enter's fill. The entry's own keys and state are entry.cpp's; the model carries out what they leave for it.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "sheet/workbook.h"
#include "ui/hooks.h"
#include "ui/model.h"

namespace qel::ui {

Status set(Model& m, Addr a, std::string_view text) {
  QEL_TRY(entrySheet(m.entry, m)->Set(a, text));
  m.changed = true;
  return {};
}

void Model::startEntry(mode md, std::string_view text) {
  for (const auto& h : Hooks().takesNoEntry)
    if (h(*this)) return;
  if (refuseEdit({cur, cur}, false)) return;
  std::string typed(text);
  if (askProtected(cur, cur, [md, typed](Model& self) -> tui::Cmd {
        self.startEntry(md, typed);
        return {};
      }))
    return;
  mode_ = md;
  for (const auto& h : Hooks().entryStarts) h(*this);
  openEntry(entry, text);
}

void Model::startEdit() {
  // Asked here so that "Edit anyway" comes back to an edit of the cell's entry, not of an empty line.
  if (refuseEdit({cur, cur}, false)) return;
  if (askProtected(cur, cur, [](Model& self) -> tui::Cmd {
        self.startEdit();
        return {};
      }))
    return;
  startEntry(ModeEdit, "");
  if (mode_ == ModeEdit) takeCell(entry, *this);
}

bool Model::commit() {
  std::string stored = storedEntry(*entrySheet(entry, *this), entry.line.Text());
  const hooks& hk = Hooks();
  std::string warning;
  for (const auto& h : hk.checkEntry)
    if (!h(*this, stored, warning)) return false;
  if (Status st = set(*this, cur, stored); !st) {
    entryError(entry, mode_, *this, st.error(), stored);
    return false;
  }
  if (!warning.empty()) warn = warning;
  for (const auto& h : hk.committed) h(*this, entrySheet(entry, *this));
  cancelEntry(entry, mode_, *this, tabs, point);
  selecting = false;
  whole = WholeNone;
  ext = cur;
  for (const auto& h : hk.entered) h(*this, stored, false);
  return true;
}

bool Model::fillEntry() {
  std::string stored = storedEntry(*entrySheet(entry, *this), entry.line.Text());
  Rect sel = selection();
  if (auto saying = longFill(sel)) workOn(std::move(*saying));
  std::optional<bool> stands;
  for (const auto& h : Hooks().fillEntry)
    if ((stands = h(*this, sel, stored))) break;
  if (!stands) {
    Status st = entrySheet(entry, *this)->FillEntry(sel.From, sel.To, cur, stored);
    if (!st) entryError(entry, mode_, *this, st.error(), stored);
    stands = st.has_value();
  }
  if (!*stands) return false;
  changed = true;
  cancelEntry(entry, mode_, *this, tabs, point);
  for (const auto& h : Hooks().entered) h(*this, stored, true);
  return true;
}

namespace {

// Commits the entry and, once it stands, runs then (the cursor's move after it) inside the cell's own step: the
// formulas that read the cell are recalculated only after that, so a long wait for them stands over the editor
// closed and the cursor moved, not over the typed text. Whether the entry stands.
bool commitThen(Model& m, const std::function<void()>& then) {
  Addr at = m.cur;
  bool stands = false;
  // The step's label and focus are the ones the cell's edit gives itself, so undo reads the same.
  (void)entrySheet(m.entry, m)->Batch(
      [&]() -> Status {
        stands = m.commit();
        if (stands) then();
        return {};
      },
      sheet::Change{"edit " + at.String(), Rect{at, at}});
  return stands;
}

}  // namespace

bool Model::commitKey(std::string_view key) {
  if (!commitName(key)) return false;
  if (key == "ctrl+enter" && hasRange()) {
    fillEntry();
    return true;
  }
  commitThen(*this, [&] { moveAfterCommit(entry, *this, key); });
  return true;
}

void Model::commitAndMove(std::string_view key) {
  commitThen(*this, [&] {
    entry.tabbing = false;
    moveKey(key);
  });
}

}  // namespace qel::ui
