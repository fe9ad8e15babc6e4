// The macro commands, the Ctrl+Alt+Shift+digit shortcuts, the "Run macro" picker, the feature's messages, and the
// prompts that name a recording and give it a shortcut.

#include "ui/macro/macro.h"

#include "ui/macro/macroman.h"
#include "ui/macro/macrorec.h"
#include "ui/macro/macrorun.h"
#include "ui/macro/macrostate.h"

#include "base/text.h"
#include "macro/store.h"
#include "macro/trust.h"
#include "ui/commands.h"
#include "ui/pickers.h"

namespace qel::ui {

namespace {

// Both the key test in runShortcut and the aliases made in registerMacros use this spelling, so
// the two stay in step. The capitalised form in the messages is written out separately.
constexpr std::string_view shortcutPrefix = "ctrl+alt+shift+";

// Neither recording nor running. Commands that start a recording or a run, or that open the
// manager or the editor, are enabled only then.
bool idle(Model& m) { return !recording(m.macros) && !macroRunning(m.macros); }

// The header of a recorded macro's source.
std::string recordedHeader(bool relative) {
  return std::string(relative ? "Recorded with relative references: moves count from the active cell."
                              : "Recorded with absolute references: cells are named as they were.") +
         "\nEdit it in Data > Macros > Manage macros; docs/reference/macro-api.md lists what it can call.";
}

// Saves the recorded actions as a macro and only then ends the recording. If saving fails, the
// recorder stays in place, so nothing recorded is lost and the user can try again.
void saveRecording(Model& m, const std::string& name, const std::string& key) {
  macroState& s = macrosOf(m.macros);
  if (!s.rec) return;
  sheet::Workbook& wb = *m.book();
  // Both answers are taken before SaveMacro adds the new macro. A workbook that already held
  // macros and was not trusted must not become trusted just because one more was recorded in it.
  bool hadNone = wb.macros().empty();
  bool trusted = codeTrusted(m.macros, m);
  std::string trimmed(TrimSpace(name));
  std::string src = macro::Source(recordedHeader(s.rec->relative), s.rec->actions);
  if (Status st = macro::SaveMacro(wb, "", "record macro " + trimmed, name, key, src, 0); !st) {
    m.fail(st.error().Message() + "; still recording");
    return;
  }
  s.rec.reset();
  if (hadNone || trusted) trustCode(m.macros, m);
  syncChanged(m);
  m.note = "Saved macro " + trimmed +
           (key.empty() ? "; run it from Data > Macros or the palette" : "; Ctrl+Alt+Shift+" + key + " runs it");
}

// Proposes the first digit no macro uses, trying 1 to 9 and then 0: with 1 and 2 taken it offers
// 3, and with all ten taken it offers nothing. The name travels in the callback until the digit is
// known.
void askShortcut(Model& m, const std::string& name) {
  std::string proposal;
  for (char d : std::string_view("1234567890"))
    if (!macro::MacroForKey(*m.book(), std::string(1, d))) {
      proposal = std::string(1, d);
      break;
    }
  ui::prompt& p = openText(m, m.mode_, m.entry, "Shortcut Ctrl+Alt+Shift+ (a digit, or empty for none):", proposal,
                           [name](Model& m, std::string answer) -> tui::Cmd {
                             // A refused answer returns without touching the recorder, so the
                             // recording goes on.
                             if (!shortcutAnswer(answer)) {
                               m.fail("A shortcut is one digit, 0 to 9, or nothing; still recording");
                               return {};
                             }
                             saveRecording(m, name, answer);
                             return {};
                           });
  p.indicator = "KEY";
  p.onCancel = [&m] { m.note = "Still recording"; };
}

// Starts the way to saving: a name, then a shortcut, then saveRecording. The recorder stays in
// place through both prompts, so cancelling either one or giving a bad answer leaves the recording
// under way. Only a recording without actions is ended here.
void stopRecording(Model& m) {
  recorder* r = recording(m.macros);
  if (!r) return;
  // The flush has to come before the test for actions, so that whatever it still adds is counted
  // and saved.
  r->flush(m);
  if (r->actions.empty()) {
    macrosOf(m.macros).rec.reset();
    m.note = "Nothing was recorded, so there's no macro to save";
    return;
  }
  ui::prompt& p = openText(m, m.mode_, m.entry, "Save macro as:", nextMacroName(*m.book()),
                           [](Model& m, std::string name) -> tui::Cmd {
                             // The name is checked before the shortcut is asked for, so a bad one
                             // is reported at once.
                             if (Status st = checkNewMacroName(*m.book(), name); !st) {
                               m.fail(st.error().Message() + "; still recording");
                               return {};
                             }
                             askShortcut(m, name);
                             return {};
                           });
  p.indicator = "NAME";
  p.onCancel = [&m] { m.note = "Still recording"; };
}

// Notes the selection at the start as the recorder's base. It replaces any recorder already there,
// and relies on the commands' idle test to prevent that.
void startRecording(Model& m, bool relative) {
  auto r = std::make_shared<recorder>();
  r->relative = relative;
  r->base = selNow(m);
  macrosOf(m.macros).rec = std::move(r);
}

void openRunPicker(Model& m) {
  picker::Picker& p = openPicker(m, "Run macro", "Type a macro's name", 60, macroRunItems(m));
  p.Action = "run";
}

}  // namespace

// No value means the key is not a macro shortcut and is left to others; an empty command means it
// was used up. For example, "ctrl+alt+!" becomes "ctrl+alt+shift+1" through the aliases, and the
// digit "1" then picks the macro.
std::optional<tui::Cmd> runShortcut(Model& m, std::string_view key) {
  std::string name(key);
  const registry& t = pkg();
  if (auto a = t.keyAliases.find(name); a != t.keyAliases.end()) name = a->second;
  if (!name.starts_with(shortcutPrefix)) return std::nullopt;
  std::string digit = name.substr(shortcutPrefix.size());
  if (digit.size() != 1 || digit[0] < '0' || digit[0] > '9') return std::nullopt;
  // During a run the key is swallowed, so a second macro can't start on top of the first.
  if (macroRunning(m.macros)) return tui::Cmd{};
  if (auto mac = macro::MacroForKey(*m.book(), digit)) return runMacro(m, *mac);
  m.note = "Ctrl+Alt+Shift+" + digit + " runs no macro; give one a shortcut in Data > Macros > Manage macros";
  return tui::Cmd{};
}

// The run's messages are tried first; cmd is handed only to them, and a finished edit leaves it as
// it was.
bool macroMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd) {
  if (runMsg(m, msg, cmd)) return true;
  if (auto* e = msg.As<macroEditedMsg>()) {
    macroEdited(m, *e);
    return true;
  }
  return false;
}

std::vector<picker::Item> macroRunItems(Model& m) {
  std::vector<picker::Item> items;
  bool rec = recording(m.macros) != nullptr;
  for (const sheet::Macro& mac : m.book()->macros()) {
    picker::Item it;
    it.Title = mac.Name;
    it.Name = int(mac.Name.size());
    if (!mac.Key.empty()) it.Key = "Ctrl+Alt+Shift+" + mac.Key;
    it.Desc = "Run the macro " + mac.Name;
    // While recording, the macros are still listed but marked as off.
    it.Off = rec;
    // The macro is captured by value, because the item outlives this loop and the workbook's list
    // may change before it is picked. The model is captured by reference and must outlive the
    // item.
    it.Pick = [&m, mac]() -> tui::Cmd {
      closeOverlay(m, m.entry, m.mode_);
      return runMacro(m, mac);
    };
    items.push_back(std::move(it));
  }
  return items;
}

void registerMacros(registry& t) {
  auto add = [&](std::string id, std::string title, std::string desc, std::function<bool(Model&)> enabled,
                 std::function<tui::Cmd(Model&)> run) {
    t.add(std::move(id), std::move(title), std::move(desc), 2, std::move(run)).enabled = std::move(enabled);
  };
  // Turns a plain function into a command that returns an empty tui::Cmd. It takes a function
  // pointer, so the lambdas passed to it can't capture anything.
  auto done = [](void (*fn)(Model&)) {
    return [fn](Model& m) -> tui::Cmd {
      fn(m);
      return {};
    };
  };
  add("macro.record", "Record macro",
      "Record what you do as a macro that selects the same cells (absolute references)", idle,
      done([](Model& m) { startRecording(m, false); }));
  add("macro.record_relative", "Record macro with relative references",
      "Record what you do as a macro that moves from wherever the active cell is", idle,
      done([](Model& m) { startRecording(m, true); }));
  auto recordingNow = [](Model& m) { return recording(m.macros) != nullptr; };
  add("macro.stop", "Stop and save recording", "Stop recording and save the macro with a name and an optional shortcut",
      recordingNow, done(stopRecording));
  add("macro.discard", "Discard recording", "Stop recording without saving; what you did stays done", recordingNow,
      done([](Model& m) {
        macrosOf(m.macros).rec.reset();
        m.note = "Recording discarded";
      }));
  // Besides being idle, this needs at least one saved macro, so the picker never opens empty from
  // here.
  add("macro.run", "Run macro", "Pick a saved macro and run it",
      [](Model& m) { return idle(m) && !m.book()->macros().empty(); }, done(openRunPicker));
  add("macro.manage", "Manage macros", "Rename, delete, give shortcuts to or edit the saved macros", idle,
      done([](Model& m) { openMacros(m, ""); }));
  add(
      "macro.new", "Write a macro", "Write a macro script in your editor ($VISUAL or $EDITOR)",
      [](Model& m) { return idle(m) && macrosOf(m.macros).editor; }, done(newMacro));
  // Terminals that report the shifted symbol instead of the digit reach the same shortcut.
  std::string_view symbols = "!@#$%^&*()", digits = "1234567890";
  // The two strings are paired by position, "!" with 1 up to ")" with 0, so their order must
  // match. Each symbol is entered both with and without "shift" in the key's name, as either may
  // be reported.
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    std::string to = std::string(shortcutPrefix) + digits[i];
    t.keyAliases["ctrl+alt+" + std::string(1, symbols[i])] = to;
    t.keyAliases[std::string(shortcutPrefix) + symbols[i]] = to;
  }
}

}  // namespace qel::ui
