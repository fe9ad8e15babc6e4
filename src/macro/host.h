#pragma once
// The script host: how the macro builtins reach a workbook shown in the full-screen program.
//
// `ScriptHost` implements the engine's `Host` (macro.h). It turns references into sheets and rectangles
// (`resolve`), reads and writes cells, formats, widths and heights through the workbook model, and moves the
// selection, shows sheets, types, pastes, fills and runs commands through a `Screen`: the full-screen program's
// side, which owns the grid selection, the prompt, the open overlay, the command registry and the ERROR mode.
// A ScriptHost keeps no state of its own; everything it reads or changes is the Screen's or the workbook's.
//
// Every operation is meant to run on the thread that owns the Screen, one at a time, inside the one undo step of
// the run (store.h: Begin), with the workbook settled before each call (Settle), so that reads see the run's
// earlier writes and the user undoes the whole run at once. After every operation no ERROR is left on the screen:
// a shown error is taken back as the operation's error.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/ref.h"
#include "macro/macro.h"
#include "sheet/workbook.h"

namespace qel::macro {

using formula::Addr;
using formula::Rect;

// Limits of one call.
inline constexpr std::int64_t ReadAsAsked = 4096;  // a read of at most this many cells is taken whole
inline constexpr std::int64_t MaxCells = 262144;   // the most cells one read returns or one SetInput writes

// The grid selection: the active cell, the other corner, whether a range is being selected, and the whole kind
// (0 none, 1 whole columns, 2 whole rows, 3 the whole sheet). The selection is the rectangle between the two
// corners, grown over merged areas when read.
struct Grid {
  Addr Cur;
  Addr Ext;
  bool Selecting = false;
  int Whole = 0;
  bool operator==(const Grid&) const = default;
};

// The program's mode as the answer steps see it.
enum class Mode { Ready, Prompt, Menu, Error, Other };
// What is open in Menu mode.
enum class Overlay { None, Picker, Choice, Dialog };

// A command of the registry as a macro sees it.
struct CommandInfo {
  std::string Title;
  int Macro = 0;           // 0 recorded, 1 records itself, 2 application-level (never in a macro)
  bool HasAnswer = false;  // it can take a dialog's answer without showing the dialog
};

// The full-screen program's side of a macro run. Background work that a command, an answer hook, a prompt, a
// choice or a pick returns is the Screen's to queue; the host never runs it.
class Screen {
 public:
  virtual ~Screen() = default;

  // --- The shown sheet and the grid ---
  virtual sheet::Sheet& Shown() = 0;
  // Shows the sheet: the shown sheet's place is remembered and the target's restored, the selection collapses,
  // and the target becomes the workbook's active sheet.
  virtual void ShowSheet(sheet::Sheet& s) = 0;
  virtual Grid Selection() const = 0;
  virtual void SetSelection(const Grid& g) = 0;
  // Moves as that key press does ("ctrl+up", "shift+home", ...); false when it is no movement key.
  virtual bool MoveKey(std::string_view key) = 0;

  // --- Guarded writes and the clipboard ---
  // Runs the edit as a trial, checks what it wrote against data validation and enters the ERROR mode on a failure
  // or a rejection (undoing the edit then); warnings stay as the warning line. The rectangle written, or none.
  virtual std::optional<Rect> WriteChecked(std::string_view label, const std::function<Result<Rect>()>& edit) = 0;
  // The clipboard's block paste at the active cell; false when the text is no block (no tab or line feed after
  // one trailing line feed and one carriage return are dropped).
  virtual bool PasteBlock(std::string_view text) = 0;

  // --- The mode and the ERROR it shows ---
  virtual macro::Mode Mode() const = 0;
  // The ERROR mode's message; the message is cleared and the mode goes back to READY.
  virtual std::string TakeError() = 0;

  // --- Commands ---
  virtual std::optional<CommandInfo> Command(std::string_view id) const = 0;
  // The command may run now (its availability rules and enabled check).
  virtual bool Available(std::string_view id) const = 0;
  // Runs it as a key would, with the program's refusals (shown in the status line).
  virtual void RunCommand(std::string_view id) = 0;
  // The command's answer hook with the answer, under a telemetry span "command".
  virtual Status AnswerHook(std::string_view id, std::string_view answer) = 0;

  // --- Questions ---
  // The open prompt's label.
  virtual std::string PromptLabel() const = 0;
  // Puts the answer in the input line (not fresh; typed, for a range prompt) and accepts the prompt.
  virtual void AcceptPrompt(std::string_view answer) = 0;
  virtual void CancelPrompt() = 0;
  virtual macro::Overlay OpenOverlay() const = 0;
  // The choice bar's question; choosing by a key or label (case ignored, key first): false when none matches.
  virtual std::string ChoiceQuestion() const = 0;
  virtual bool Choose(std::string_view answer) = 0;
  // The picker's item titles in order; picking the first item that is not off whose title matches (case
  // ignored): false when none does.
  virtual std::vector<std::string> PickerTitles() const = 0;
  virtual bool Pick(std::string_view answer) = 0;
  // Removes the overlay, empties the input line, and goes from MENU back to READY.
  virtual void CloseOverlay() = 0;
};

// A reference resolved: a sheet and a rectangle.
struct Resolved {
  sheet::Sheet* Sheet = nullptr;
  Rect Range;
};

// A cell, a range (":" or ".."), whole columns ("A:C", "c:a") or whole rows ("2:5"); none otherwise.
std::optional<Rect> parseWhole(std::string_view text);
// "A:C" for whole columns, "2:5" for whole rows, else the rectangle's A1 text.
std::string wholeRef(Rect r);
// The number-format kinds by name, in the order of the kinds 0 to 13.
const std::vector<std::string>& FormatKinds();

class ScriptHost : public Host {
 public:
  explicit ScriptHost(Screen& screen) : s_(screen) {}

  // An empty reference: the shown sheet and the selection grown over merged areas. Otherwise an optional sheet
  // name ("there's no sheet named %s"), then a cell, range or lines, else a defined name ("not a cell or range:
  // %s"; "the range named %s was deleted").
  Result<Resolved> resolve(std::string_view ref) const;

  Status ActivateSheet(std::string_view name) override;
  std::string ActiveSheet() override;
  Result<std::string> AddSheet(std::string_view name) override;
  Status Clear(std::string_view ref) override;
  Status Enter(std::string_view text, bool fill, std::string_view origin) override;
  Status Extend(std::int64_t cols, std::int64_t rows, std::string_view whole) override;
  Status Fill(std::string_view to, std::int64_t rows, std::int64_t cols) override;
  Result<TextRows> Formulas(std::string_view ref) override;
  Status Jump(std::string_view to, bool extend) override;
  Status Move(std::int64_t cols, std::int64_t rows) override;
  Status MoveSheet(std::int64_t position) override;
  Result<FormatInfo> NumberFormat(std::string_view ref) override;
  Status PasteText(std::string_view text) override;
  Status Run(std::string_view id, const std::optional<std::string>& answer) override;
  Status Select(std::string_view ref, std::string_view active) override;
  std::pair<std::string, std::string> Selection() override;
  Status SetFormula(std::string_view ref, std::string_view formula) override;
  Status SetHeight(std::string_view rows, std::int64_t height) override;
  Status SetInput(std::string_view ref, std::string_view input) override;
  Status SetInputs(std::string_view ref, const TextRows& rows) override;
  Status SetNumberFormat(std::string_view ref, std::string_view kind, std::int64_t decimals,
                         std::string_view pattern) override;
  Status SetWidth(std::string_view cols, std::int64_t width) override;
  std::vector<std::string> Sheets() override;
  Result<ValueRows> Values(std::string_view ref) override;

 private:
  sheet::Workbook& book() const { return *s_.Shown().Book(); }
  Rect selection() const;
  void selectRect(Rect r);
  void setActive(Rect r, Addr a);
  // The reference resolved for reading: a rectangle of more than 4,096 cells is cut to its filled part, and one
  // still over 262,144 cells refused.
  Result<Resolved> readRange(std::string_view ref) const;
  Status showable(sheet::Sheet& sh) const;
  Status takeBack();
  Status answered(const CommandInfo& c, std::string_view id, std::string_view answer);
  Status answer(const CommandInfo& c, std::string_view id, const std::optional<std::string>& answer);
  Status choose(const CommandInfo& c, std::string_view id, const std::optional<std::string>& answer);

  Screen& s_;
};

}  // namespace qel::macro
