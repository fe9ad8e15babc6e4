/*
 * Lets tests run macro scripts without a terminal: runScript builds a ScriptHost over a
 * TestScreen, executes the script and gathers its outcome. The screen acts as a small state
 * machine. Test code or a command's callback opens a prompt, choice bar, picker, dialog or error,
 * and the Screen overrides answer or close it, falling back to Ready. Edits go to a real workbook,
 * and those made through WriteChecked are taken back when a cell's entry check rejects them.
 */
#pragma once
// For the package's tests: a small full-screen side over the real model (the shown sheet, the grid selection, a
// command registry with prompts, choice bars, pickers and dialogs, the ERROR mode), and a helper that runs a
// script against it the way the program serves a run: inside one undo step, settling before each call.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "macro/host.h"
#include "macro/macro.h"
#include "macro/store.h"
#include "sheet/cellguard.h"
#include "sheet/workbook.h"

namespace qel::macro::testing {

class TestScreen : public Screen {
 public:
  // Serves choice bars and pickers alike; an empty Run is allowed and means that choosing does
  // nothing more.
  struct Choice {
    std::string Key, Label;
    std::function<void(TestScreen&)> Run;
  };
  struct Cmd {
    CommandInfo Info;
    // Must be set for any command a test lets run, as RunCommand calls it without looking.
    std::function<void(TestScreen&)> Run;
    std::function<Status(TestScreen&, std::string_view)> Answer;  // the answer hook, when the command has one
    bool Enabled = true;
  };

  TestScreen() : wb_(sheet::NewBook()), shown_(wb_->Sheet(0)) {}

  sheet::Workbook& wb() { return *wb_; }
  std::shared_ptr<sheet::Workbook> book() { return wb_; }
  sheet::Sheet& sheet(int i) { return *wb_->Sheet(i); }

  // --- what tests set up ---
  std::map<std::string, Cmd, std::less<>> commands;
  std::vector<std::string> ran;  // command ids run and answers given, in order
  std::string note;

  // The callback is kept until AcceptPrompt calls it or CancelPrompt drops it; a second ask
  // replaces the first.
  void ask(std::string label, std::function<void(TestScreen&, std::string)> onAnswer) {
    mode_ = macro::Mode::Prompt;
    promptLabel_ = std::move(label);
    onPrompt_ = std::move(onAnswer);
  }
  void choices(std::string question, std::vector<Choice> cs) {
    mode_ = macro::Mode::Menu;
    overlay_ = macro::Overlay::Choice;
    question_ = std::move(question);
    choices_ = std::move(cs);
  }
  // Shares the choice list with the choice bar, so opening one replaces the entries of the other.
  void picker(std::vector<Choice> items) {
    mode_ = macro::Mode::Menu;
    overlay_ = macro::Overlay::Picker;
    choices_ = std::move(items);
  }
  void dialog() {
    mode_ = macro::Mode::Menu;
    overlay_ = macro::Overlay::Dialog;
  }
  void error(std::string msg) {
    mode_ = macro::Mode::Error;
    err_ = std::move(msg);
  }

  // --- Screen ---
  sheet::Sheet& Shown() override { return *shown_; }
  void ShowSheet(sheet::Sheet& s) override {
    // The old sheet's selection is stored before shown_ moves on; the other way round it would be
    // filed under the new sheet. On return only the cursor survives: a selection from B2 to D5
    // comes back as B2 alone, and a sheet not shown before starts from a default Grid.
    places_[shown_] = grid_;
    shown_ = &s;
    auto it = places_.find(&s);
    grid_ = it == places_.end() ? Grid{} : Grid{it->second.Cur, it->second.Cur, false, 0};
    wb_->SetActive(&s);
  }
  Grid Selection() const override { return grid_; }
  void SetSelection(const Grid& g) override { grid_ = g; }
  bool MoveKey(std::string_view key) override {
    bool shift = false;
    std::string k(key);
    // The prefix may stand anywhere in the key: "ctrl+shift+up" loses its six characters and goes
    // on as "ctrl+up".
    if (auto p = k.find("shift+"); p != std::string::npos) {
      shift = true;
      k.erase(p, 6);
    }
    // Extending goes on from the moving end of an open selection, so repeated shift moves add up;
    // a plain move starts at the cursor.
    Addr from = shift ? (grid_.Selecting ? grid_.Ext : grid_.Cur) : grid_.Cur;
    Addr to = from;
    // Edge takes the column step first, then the row step, so 0, -1 is up. A key outside this
    // chain returns false before the selection is touched.
    if (k == "ctrl+up")
      to = shown_->Edge(from, 0, -1);
    else if (k == "ctrl+down")
      to = shown_->Edge(from, 0, 1);
    else if (k == "ctrl+left")
      to = shown_->Edge(from, -1, 0);
    else if (k == "ctrl+right")
      to = shown_->Edge(from, 1, 0);
    else if (k == "home")
      to = Addr{0, from.Row};
    else if (k == "ctrl+home")
      to = Addr{0, 0};
    else if (k == "ctrl+end")
      to = shown_->UsedRange() ? shown_->UsedRange()->To : Addr{0, 0};
    else
      return false;
    // With shift the cursor stays as the anchor and only Ext moves; without it the selection
    // collapses onto the target.
    if (shift) {
      grid_.Ext = to;
      grid_.Selecting = true;
      grid_.Whole = 0;
    } else {
      grid_ = Grid{to, to, false, 0};
    }
    return true;
  }
  // Runs the edit under the workbook's Try, then checks each cell it wrote. Returns the written
  // block, or nothing when the edit failed or an entry was rejected; either way the reason is then
  // waiting in ERROR mode.
  std::optional<Rect> WriteChecked(std::string_view label, const std::function<Result<Rect>()>& edit) override {
    std::optional<Rect> wrote;
    std::string rejected;
    auto kept = wb_->Try(
        [&]() -> Status {
          auto r = edit();
          if (!r) return std::unexpected(std::move(r.error()));
          wrote = *r;
          return Ok();
        },
        [&] {
          // This second function reads wrote, which the edit has filled by then. Returning true
          // asks for the edit to be undone. Cells are checked row by row up to the first
          // rejection, so the message names the first bad cell in reading order.
          for (std::int64_t row = wrote->From.Row; row <= wrote->To.Row; ++row)
            for (std::int64_t col = wrote->From.Col; col <= wrote->To.Col; ++col) {
              auto c = shown_->Cell(Addr{col, row});
              // A cell the edit left empty is checked as empty text, not skipped.
              auto check = sheet::CheckEntry(*shown_, Addr{col, row}, c ? c->Input : "");
              if (check && check->Reject) {
                rejected = fmt::format("Invalid entry in {}: {}", formula::RefString(Addr{col, row}, 0), check->Help);
                return true;
              }
            }
          return false;
        });
    // Two layers: kept itself is an error when the edit failed, while the value inside is false
    // when the edit worked but was taken back.
    if (!kept) {
      error(kept.error().Message());
      return std::nullopt;
    }
    if (!*kept) {
      error(std::string(label) + " undone: " + rejected);
      return std::nullopt;
    }
    return wrote;
  }
  bool PasteBlock(std::string_view text) override {
    std::string t(text);
    // One closing line end is dropped, as copied text often has one: "5\r\n" becomes "5", which
    // has no tab or line feed left and so is no block.
    if (!t.empty() && t.back() == '\n') t.pop_back();
    if (!t.empty() && t.back() == '\r') t.pop_back();
    if (t.find_first_of("\t\n") == std::string::npos) return false;
    std::vector<std::vector<std::string>> rows(1);
    for (char c : t) {
      if (c == '\n')
        rows.emplace_back();
      else if (c == '\t')
        rows.back().emplace_back();
      else {
        if (rows.back().empty()) rows.back().emplace_back();
        rows.back().back() += c;
      }
    }
    Addr at = grid_.Cur;
    std::int64_t w = 0;
    for (auto& r : rows) w = std::max<std::int64_t>(w, std::int64_t(r.size()));
    // The block is as wide as the longest row. "a\tb" over "c" pasted at B2 gives width 2 and
    // height 2, so B2:C3. C3 belongs to the block but is not written, since the loop below stops
    // at each row's own length.
    Rect block{at, {at.Col + w - 1, at.Row + std::int64_t(rows.size()) - 1}};
    auto done = WriteChecked("Paste", [&]() -> Result<Rect> {
      // The batch makes all cells one change; the first Set that fails ends it, and its error
      // travels out through WriteChecked.
      QEL_TRY(shown_->Batch(
          [&]() -> Status {
            for (std::size_t i = 0; i < rows.size(); ++i)
              for (std::size_t j = 0; j < rows[i].size(); ++j)
                QEL_TRY(shown_->Set(Addr{at.Col + std::int64_t(j), at.Row + std::int64_t(i)}, rows[i][j]));
            return Ok();
          },
          sheet::Change{"paste", block, shown_}));
      return block;
    });
    if (done) {
      grid_ = Grid{block.From, block.To, true, 0};
      note = "Pasted";
    }
    // True even when the write was refused: the text was a block and has been dealt with, and the
    // refusal shows as the screen's error.
    return true;
  }
  macro::Mode Mode() const override { return mode_; }
  std::string TakeError() override {
    // Taking the error also ends ERROR mode and empties the text, so one message is handed out
    // once.
    mode_ = macro::Mode::Ready;
    return std::exchange(err_, {});
  }
  std::optional<CommandInfo> Command(std::string_view id) const override {
    auto it = commands.find(id);
    if (it == commands.end()) return std::nullopt;
    CommandInfo c = it->second.Info;
    // Derived from the hook itself, so whatever a test put in Info.HasAnswer is overridden.
    c.HasAnswer = bool(it->second.Answer);
    return c;
  }
  // The id must be a known one: the lookup's result is used unchecked, here and in the two
  // functions below. Command is the call that reports an unknown id.
  bool Available(std::string_view id) const override { return commands.find(id)->second.Enabled; }
  void RunCommand(std::string_view id) override {
    // Recorded before the command runs, so anything the command does in turn is listed after it.
    ran.emplace_back(id);
    commands.find(id)->second.Run(*this);
  }
  Status AnswerHook(std::string_view id, std::string_view answer) override {
    ran.push_back(std::string(id) + " " + std::string(answer));
    return commands.find(id)->second.Answer(*this, answer);
  }
  std::string PromptLabel() const override { return promptLabel_; }
  void AcceptPrompt(std::string_view answer) override {
    // Mode and callback are cleared before the call, because the callback may ask again; clearing
    // afterwards would wipe out the new prompt.
    mode_ = macro::Mode::Ready;
    auto fn = std::exchange(onPrompt_, nullptr);
    if (fn) fn(*this, std::string(answer));
  }
  void CancelPrompt() override {
    mode_ = macro::Mode::Ready;
    onPrompt_ = nullptr;
  }
  macro::Overlay OpenOverlay() const override { return overlay_; }
  std::string ChoiceQuestion() const override { return question_; }
  // The first entry whose key or label matches, ignoring case, wins. Without a match the overlay
  // stays open, so the caller can try another answer.
  bool Choose(std::string_view answer) override {
    for (const Choice& c : choices_)
      if (unicode::EqualFold(c.Key, answer) || unicode::EqualFold(c.Label, answer)) {
        auto run = c.Run;
        CloseOverlay();
        ran.push_back("chose " + c.Label);
        if (run) run(*this);
        return true;
      }
    return false;
  }
  std::vector<std::string> PickerTitles() const override {
    std::vector<std::string> out;
    for (const Choice& c : choices_) out.push_back(c.Label);
    return out;
  }
  bool Pick(std::string_view answer) override { return Choose(answer); }
  void CloseOverlay() override {
    overlay_ = macro::Overlay::None;
    choices_.clear();
    // Leaves other modes alone: an ERROR raised while the overlay was open must still be there for
    // TakeError.
    if (mode_ == macro::Mode::Menu) mode_ = macro::Mode::Ready;
  }

 private:
  // Declared before shown_ because members are initialised in this order and the constructor takes
  // shown_ from the workbook, which also owns that sheet.
  std::shared_ptr<sheet::Workbook> wb_;
  sheet::Sheet* shown_;
  Grid grid_;
  // The selection each sheet had when it was last left, filed by the sheet's address.
  std::map<const sheet::Sheet*, Grid> places_;
  macro::Mode mode_ = macro::Mode::Ready;
  std::string err_, promptLabel_, question_;
  std::function<void(TestScreen&, std::string)> onPrompt_;
  macro::Overlay overlay_ = macro::Overlay::None;
  std::vector<Choice> choices_;
};

// The outcome of a script: its error text (empty on success), what it printed, and its counts.
struct Ran {
  std::string err;
  std::string printed;
  Stats stats;
  // Stays null on success; otherwise it is what ErrorOf finds in the error kept in status.
  const macro::Error* rec = nullptr;
  Status status = Ok();
};

// Runs the script against the screen as the program serves a run: one undo step labelled "run macro " + name,
// the workbook settled before every host call.
inline Ran runScript(TestScreen& scr, std::string_view src, std::string name = "m", std::uint64_t maxSteps = 0) {
  ScriptHost host(scr);
  Ran out;
  Env env;
  env.Host = &host;
  // Host calls pass through here. Settling first means that a script that writes A1 and then reads
  // B1, holding =A1+1, gets the new result although the run's step is still open.
  env.Do = [&](const std::function<void()>& fn) {
    Settle(scr.wb());
    fn();
  };
  env.Print = [&](std::string_view s) { out.printed += std::string(s) + "\n"; };
  env.MaxSteps = maxSteps;
  // The step belongs to the sheet shown at the start, even if the script shows another one later.
  auto end = Begin(scr.wb(), sheet::Change{"run macro " + name, {}, &scr.Shown()});
  auto run = New(name, std::string(src), env);
  auto [stats, st] = run->Exec();
  // Closed whatever the outcome, so the edits of a script that failed halfway also form one step
  // that a single undo takes back.
  end();
  out.stats = stats;
  out.status = std::move(st);
  if (!out.status) {
    out.err = out.status.error().Message();
    // Asked of the status that is kept, since st has been moved from by now.
    out.rec = ErrorOf(out.status.error());
  }
  return out;
}

// A typed cell's input as stored.
inline std::string inputAt(sheet::Sheet& s, std::string_view a) {
  // The text must be a valid address, as the parse result is used unchecked. A cell that does not
  // exist reads as the empty text.
  auto c = s.Cell(*formula::ParseAddr(a));
  return c ? c->Input : std::string();
}

}  // namespace qel::macro::testing
