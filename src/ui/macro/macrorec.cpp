// The macro recorder: what the user does while a recording is under way becomes macro actions (selection changes,
// entries, commands with their dialogs' answers, jumps); what no action expresses becomes a "Not recorded" comment.

#include "ui/macro/macrorec.h"

#include <map>

#include "macro/host.h"
#include "sheet/entry.h"
#include "ui/recorder.h"
#include "ui/widgets/choicebar/choicebar.h"
#include "ui/charts/charts.h"
#include "ui/commands.h"
#include "ui/macro/macrostate.h"

namespace qel::ui {

namespace {

using macro::Action;

// The transparent comparison lets recordMove look up a string_view without building a string. The
// End key jumps "right", while "end" is the jump of Ctrl+End.
const std::map<std::string, std::string, std::less<>>& keyJumpNames() {
  static const std::map<std::string, std::string, std::less<>> names{
      {"ctrl+up", "up"},    {"ctrl+down", "down"}, {"ctrl+left", "left"},  {"ctrl+right", "right"},
      {"end", "right"},     {"home", "home"},      {"ctrl+home", "start"}, {"ctrl+end", "end"},
  };
  return names;
}

// Expects the key with its "shift+" already taken out, as recordMove passes it.
bool extendable(std::string_view key) {
  for (std::string_view k : {"up", "down", "left", "right", "home", "end", "tab", "pgup", "pgdown", "ctrl+up",
                             "ctrl+down", "ctrl+left", "ctrl+right", "ctrl+home", "ctrl+end", "alt+pgup",
                             "alt+pgdown", "shift+tab"})
    if (key == k) return true;
  return false;
}

// Changes ASCII capitals only, so a text that starts with a multi-byte character is left intact.
std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = char(s[0] - 'A' + 'a');
  return s;
}

// Appends the action as the latest thing recorded: the selection it leaves behind is the new base.
void appendNow(recorder& r, const grid& g, Action a) {
  r.actions.push_back(std::move(a));
  // A selection change not flushed by now is absorbed into base and never reaches the script, so
  // one that matters has to be flushed before the action takes place.
  r.base = selNow(g);
  r.acted = true;
}

Action run(std::string_view id) { return Action{"run", {std::string(id)}, {}, {}}; }

}  // namespace

// ext is set to cur when nothing is being selected, so a leftover ext can't make two equal
// selections compare as different.
selState selNow(const grid& g) { return {g.sheet, g.cur, g.selecting ? g.ext : g.cur, g.selecting, g.whole}; }

macro::Action absoluteSelect(const selState& from, const selState& to) {
  Rect r{to.cur, to.cur};
  if (to.selecting) {
    r = formula::NewRect(to.cur, to.ext);
    // A whole-sheet selection passes both tests and so spans all rows and all columns.
    if (to.whole == WholeCols || to.whole == WholeSheet) {
      r.From.Row = 0;
      r.To.Row = formula::MaxRows - 1;
    }
    if (to.whole == WholeRows || to.whole == WholeSheet) {
      r.From.Col = 0;
      r.To.Col = formula::MaxCols - 1;
    }
  }
  std::string ref = macro::wholeRef(r);
  if (to.sheet != from.sheet && to.sheet) ref = formula::QuoteSheet(to.sheet->Name()) + "!" + ref;
  Action a{"select", {ref}, {}, {}};
  // The range alone doesn't tell where the cursor is. With the cursor in C5 and whole columns
  // selected, the range starts in row 1, so active="C5" is added.
  if ((to.selecting && to.whole != WholeNone) || to.cur != r.From) a = a.With("active", to.cur.String());
  return a;
}

std::vector<macro::Action> recorder::selection(const selState& from, const selState& to) const {
  // Relative steps count cells within one sheet, so a change of sheet or a whole-sheet selection
  // falls back to the absolute form.
  if (!relative || from.sheet != to.sheet || (to.selecting && to.whole == WholeSheet)) return {absoluteSelect(from, to)};
  std::vector<Action> out;
  // Offsets are columns first, then rows: from C3 to E7 is a move of 2, 4. Giving up a selection
  // without moving the cursor is recorded as a move of 0, 0.
  if (to.cur != from.cur || (from.selecting && !to.selecting))
    out.push_back(Action{"move", {to.cur.Col - from.cur.Col, to.cur.Row - from.cur.Row}, {}, {}});
  if (to.selecting &&
      (!from.selecting || to.cur != from.cur || to.ext != from.ext || to.whole != from.whole)) {
    // The extension is counted from the new cursor, not from the old ext: cursor B2 with ext D5
    // gives 2, 3.
    Action a{"extend", {to.ext.Col - to.cur.Col, to.ext.Row - to.cur.Row}, {}, {}};
    if (to.whole == WholeCols) a = a.With("whole", std::string("columns"));
    if (to.whole == WholeRows) a = a.With("whole", std::string("rows"));
    out.push_back(std::move(a));
  }
  return out;
}

void recorder::flush(const grid& g) {
  selState now = selNow(g);
  if (now == base) return;
  for (Action& a : selection(base, now)) actions.push_back(std::move(a));
  // Without the new base, the next flush would record the same change a second time.
  base = now;
}

recorder* recording(const std::shared_ptr<macroState>& macros) { return macros ? macros->rec.get() : nullptr; }

void flushRecording(const std::shared_ptr<macroState>& macros, const grid& g) {
  if (recorder* r = recording(macros)) r->flush(g);
}

tui::Cmd recordingCommand(Model& m, const command& c, const std::function<tui::Cmd()>& runIt, const bool* held) {
  // A shared copy keeps the recorder alive even if the command ends the recording.
  std::shared_ptr<recorder> r = m.macros ? m.macros->rec : nullptr;
  if (!r || r->depth > 0 || c.macro != 0) return runIt();
  // The selection the command works on must stand before it in the script.
  r->flush(m);
  // While depth is above zero, commands and dialogs started by this one aren't recorded; replaying
  // the outer command covers them.
  ++r->depth;
  tui::Cmd cmd = runIt();
  --r->depth;
  // The command may have stopped or replaced the recording, or set held while it ran, so both are
  // looked at only now.
  if (recording(m.macros) != r.get() || (held && *held)) return cmd;
  auto* pick = dynamic_cast<picker::Picker*>(m.overlay.get());
  // The command is still waiting for an answer. Its id is parked until recordAnswer can write both
  // as one action; with any other overlay open, or after an error, nothing is recorded here.
  if (m.prompt || dynamic_cast<choicebar::Bar*>(m.overlay.get()) || (pick && pick->Answers)) {
    r->pending = c.id;
  } else if (!m.overlay && m.mode_ != ModeError) {
    appendNow(*r, m, run(c.id));
  }
  return cmd;
}

void recordAnswer(Model& m, std::string_view answer, bool cancelled) {
  recorder* r = recording(m.macros);
  if (!r || r->pending.empty()) return;
  std::string id = std::move(r->pending);
  // A moved-from string has no guaranteed content, so it is cleared explicitly. This comes before
  // the test for cancelling, so that a cancelled command doesn't stay pending.
  r->pending.clear();
  if (cancelled || m.mode_ == ModeError) return;
  appendNow(*r, m, run(id).With("answer", std::string(answer)));
}

// A command that waits for its dialog's answer is recorded with that answer, so what the dialog records of
// itself would repeat it.
void recordDialog(Model& m, std::string_view id, std::string_view json) {
  // Capturing the view is enough, since the other overload calls the function before it returns,
  // if at all.
  recordDialog(m, id, [json] { return std::string(json); });
}

// The answer comes as a function so that the JSON is built only when it is really recorded.
void recordDialog(Model& m, std::string_view id, const std::function<std::string()>& json) {
  recorder* r = recording(m.macros);
  if (!r || r->depth > 0 || m.mode_ == ModeError || r->pending == id) return;
  appendNow(*r, m, run(id).With("answer", macro::JSON{json()}));
}

void recordText(Model& m, std::string_view id, std::string_view answer) {
  recorder* r = recording(m.macros);
  if (!r || r->depth > 0 || m.mode_ == ModeError || r->pending == id) return;
  appendNow(*r, m, run(id).With("answer", std::string(answer)));
}

void recordChartChange(const std::shared_ptr<macroState>& macros, const grid& g, std::string_view id, int index,
                       const sheet::Chart& before, const sheet::Chart& after, bool placement) {
  recorder* r = recording(macros);
  if (!r || r->depth > 0) return;
  r->flush(g);
  Action action;
  bool replace = false;
  // recordedChart sees the last action and may ask to replace it, so that successive changes can
  // end up as one. After a selection change the last action is the one just flushed.
  if (!recordedChart(id, index, before, after, placement, r->actions.empty() ? nullptr : &r->actions.back(), action,
                     replace)) {
    return;
  }
  if (replace) r->actions.pop_back();
  appendNow(*r, g, std::move(action));
}

void recordPaste(const std::shared_ptr<macroState>& macros, const grid& g, std::string_view text) {
  if (recorder* r = recording(macros)) appendNow(*r, g, Action{"paste_text", {std::string(text)}, {}, {}});
}

void recordFill(const std::shared_ptr<macroState>& macros, const grid& g, Rect from, Rect to) {
  recorder* r = recording(macros);
  if (!r) return;
  Action a{"fill", {}, {}, {}};
  // A relative fill records one direction, the first edge that differs. From A1:B2 to A1:B6 gives
  // rows=4; from A5:B6 to A2:B6 gives rows=-3, a fill upwards.
  if (!r->relative) a = a.With("to", to.String());
  else if (to.To.Row != from.To.Row) a = a.With("rows", to.To.Row - from.To.Row);
  else if (to.From.Row != from.From.Row) a = a.With("rows", to.From.Row - from.From.Row);
  else if (to.To.Col != from.To.Col) a = a.With("cols", to.To.Col - from.To.Col);
  else a = a.With("cols", to.From.Col - from.From.Col);
  appendNow(*r, g, std::move(a));
}

void recordSize(const std::shared_ptr<macroState>& macros, const grid& g, bool column, std::int64_t first,
                std::int64_t last) {
  recorder* r = recording(macros);
  // A negative or reversed span names no columns or rows, so it is ignored.
  if (!r || r->depth > 0 || first < 0 || last < first) return;
  r->flush(g);
  // Indexes count from 0 and row names from 1: rows 0 to 2 become "1:3", and row 0 alone "1".
  auto name = [column](std::int64_t i) { return column ? formula::ColName(i) : std::to_string(i + 1); };
  std::string span = first == last ? name(first) : name(first) + ":" + name(last);
  // The size is read from the first column or row and stands for the whole span, so the new size
  // must already be set. A row without a height of its own gives 0.
  std::int64_t size = column ? std::int64_t(g.colWidth(first)) : std::int64_t(g.sheet->RowHeight(first).value_or(0));
  appendNow(*r, g, Action{column ? "set_width" : "set_height", {span, size}, {}, {}});
}

void recordSheetMove(const std::shared_ptr<macroState>& macros, const grid& g, std::int64_t position) {
  recorder* r = recording(macros);
  if (!r || r->depth > 0) return;
  r->flush(g);
  appendNow(*r, g, Action{"move_sheet", {position}, {}, {}});
}

void recordEntry(const std::shared_ptr<macroState>& macros, const grid& g, std::string_view text, bool fill) {
  recorder* r = recording(macros);
  if (!r) return;
  r->flush(g);
  Action a{"enter", {std::string(text)}, {}, {}};
  if (fill) a = a.With("fill", true);
  // A relative recording also notes the cell in which the formula was typed, as its references are
  // written from there.
  if (r->relative && sheet::IsFormulaEntry(text)) a = a.With("origin", g.cur.String());
  appendNow(*r, g, std::move(a));
}

bool recordMove(Model& m, std::string_view key) {
  recorder* r = recording(m.macros);
  std::string shortened(key);
  bool extends = false;
  // Shift+Tab is a key of its own, not an extended Tab. For others the six characters of "shift+"
  // are cut out wherever they stand: "ctrl+shift+down" becomes "ctrl+down" and extends.
  if (key != "shift+tab")
    if (auto at = shortened.find("shift+"); at != std::string::npos) {
      shortened.erase(at, 6);
      extends = extendable(shortened);
    }
  const auto& jumps = keyJumpNames();
  auto jump = jumps.find(extends ? std::string_view(shortened) : key);
  // Only a relative recording needs the jump itself, since how far it goes depends on the data.
  // Otherwise a later flush records where the cursor ended up.
  if (r && r->relative && jump != jumps.end()) {
    r->flush(m);
    // The grid gets the key as pressed, with its Shift. A move that fails leaves no jump in the
    // script.
    if (!m.moveKey(key)) return false;
    Action a{"jump", {jump->second}, {}, {}};
    if (extends) a = a.With("extend", true);
    appendNow(*r, m, std::move(a));
    return true;
  }
  return m.moveKey(key);
}

void startRecordingUpdate(const std::shared_ptr<macroState>& macros) {
  // Cleared before an update so that observeRecording can tell whether that update recorded
  // anything.
  if (recorder* r = recording(macros)) r->acted = false;
}

void observeRecording(Model& m, std::int64_t before) {
  recorder* r = recording(m.macros);
  if (!r || (m.mode_ != ModeReady && m.mode_ != ModeError) || m.overlay || m.prompt) return;
  // Relative moves carry no sheet name, so a switch of sheet needs its own action; an absolute
  // select names the sheet itself.
  if (r->relative && m.sheet != r->base.sheet) appendNow(*r, m, Action{"activate_sheet", {m.sheet->Name()}, {}, {}});
  // No comment is due if the sheet's state is unchanged, if this update already recorded
  // something, or while a column or row is still being dragged to size.
  if (m.sheet->StateID() == before || r->acted || m.mouse.drag == mouseState::DragColWidth ||
      m.mouse.drag == mouseState::DragRowHeight)
    return;
  std::string label = m.book()->UndoLabel();
  std::string text = !m.note.empty() ? m.note : !label.empty() ? label : "a change";
  // An action with only a comment: the undo label "Sort rows" gives "Not recorded: sort rows". It
  // is added directly, not by appendNow, so base stays and a selection change is still recorded
  // later.
  r->actions.push_back(Action{{}, {}, {}, "Not recorded: " + lowerFirst(std::move(text))});
}

std::string recordingLine(const std::shared_ptr<macroState>& macros, const theme::Theme& th) {
  if (!macros || !macros->rec) return {};
  return th.Hint.Render(std::string("Recording (") + (macros->rec->relative ? "relative" : "absolute") +
                        " references). Stop it in Data > Macros.");
}

bool macroRecording(const std::shared_ptr<macroState>& macros) { return macros && macros->rec; }

}  // namespace qel::ui
