// Macros in the full-screen program, over the real model and the real engine: runs and their endings, shortcuts and
// the trust question, the recorder's actions, and the manager with its editor round trip.

#include "ui/macro/macro.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "base/file.h"
#include "macro/store.h"
#include "macro/trust.h"
#include "sheet/file/file.h"
#include "sheet/rules/rules.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/edit/fillcmds.h"
#include "ui/keys/palettecmds.h"
#include "ui/widgets/picker/picker.h"
#include "ui/files/files.h"
#include "ui/macro/macroman.h"
#include "ui/macro/macrorec.h"
#include "ui/macro/macrorun.h"
#include "ui/macro/macrostate.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// A book with the macro helpers on top of the plain fixture. The tests below rely on its second
// sheet, reached with Ctrl+PgDn or sheet.next, and on its screen of 120 by 24 cells, which spotOf
// scans in full.
struct macroFixture : fixture {
  macroFixture() : fixture(0, 0, 2, 120, 24) {}
  // Looks the sheet up by position on each call, so after a tab has moved it may give another
  // sheet than before. A test that moves tabs has to keep the pointer first, as the tab case
  // further down does.
  sheet::Sheet* s() { return wb->Sheet(0); }
  // Stores a macro straight in the workbook, past the recorder and the editor. The assertion only
  // leaves this helper, so a failed save shows as a failure here while the calling test goes on.
  void add(std::string name, std::string src, std::string key = "", std::int64_t api = 1) {
    ASSERT_TRUE(macro::SaveMacro(*wb, "", "add", name, key, src, api));
    // Saving is an undo step of its own; with the history emptied, later checks of CanUndo and
    // UndoLabel see just what the test itself did.
    wb->ClearHistory();
  }
  // Runs the macro to its end as the program would, serving every call.
  void run(std::string_view name) {
    auto mac = macro::MacroNamed(*wb, name);
    ASSERT_TRUE(mac);
    // Sets the session's trust directly, so that runMacro starts the run instead of opening the
    // trust question, which nobody would answer here.
    macrosOf(m->macros).trusted = true;
    drive(*m, runMacro(*m, *mac));
    EXPECT_FALSE(macroRunning(m->macros));
  }
  // Reads the first sheet, whichever one is active. The parsed address is dereferenced unchecked,
  // so pass a valid one.
  std::string cell(const char* a) { return s()->ShownText(*formula::ParseAddr(a)); }
  // The script of the last macro in the book, or an empty string without macros. A test that reads
  // a recording this way must not add another macro after it.
  std::string source() {
    auto all = wb->macros();
    return all.empty() ? std::string() : all.back().Source;
  }
  // The recorded script without its two header lines.
  std::string recorded() {
    std::string src = source();
    // Each round drops the text up to and including the first line break. When there's none, find
    // gives npos, npos + 1 wraps to 0 and nothing is erased.
    for (int i = 0; i < 2; ++i) src.erase(0, src.find('\n') + 1);
    return src;
  }
  // Stops the recording and answers both prompts: Enter takes the proposed name, then the shortcut
  // prompt gets the key, or nothing for a macro without one. Something must have been recorded,
  // since otherwise macro.stop ends with a note and no prompt.
  void saveRecording(std::string key = "") {
    m->runCommand("macro.stop");
    keys({"enter"});
    // Clears what the shortcut prompt may propose. A digit left standing would turn a typed 5 into
    // two characters, and the prompt takes one digit at most.
    for (int i = 0; i < 2; ++i) keys({"backspace"});
    type(key);
    keys({"enter"});
  }
};

TEST(MacroRuns, Endings) {
  struct tc {
    const char* src;
    std::string note, warn;
    bool changes;
  };
  // The last printed line becomes the note, and a run that prints nothing reports "Ran". A failure
  // goes to the warning with line and column: in 2:5 the column is the parenthesis after the four
  // letters of fail. The Ctrl+Z hint appears only when the run had changed something before it
  // failed, as in the third row.
  const tc cases[] = {
      {"print('one')\nprint('two')\n", "Quiet: two", "", false},
      {"set('A1', 'x')\n", "Ran Quiet", "", true},
      {"set('A1', 'x')\nfail('broken')\n", "", "Quiet:2:5: fail: broken   Ctrl+Z undoes what it did", true},
      {"fail('early')\n", "", "Quiet:1:5: fail: early", false},
  };
  for (const tc& c : cases) {
    macroFixture f;
    f.add("Quiet", c.src);
    f.run("Quiet");
    EXPECT_EQ(f.m->note, c.note) << c.src;
    EXPECT_EQ(f.m->warn, c.warn) << c.src;
    // Compares two truth values, so the rows without a change also prove that A1 stayed empty. The
    // third row shows that a failed run keeps what it wrote before the failure.
    EXPECT_EQ(f.cell("A1") == "x", c.changes) << c.src;
    if (c.changes) {
      EXPECT_EQ(f.wb->UndoLabel(), "run macro Quiet");
      f.m->runCommand("edit.undo");
      EXPECT_EQ(f.cell("A1"), "") << "one undo step takes the whole run back: " << c.src;
    }
  }
}

TEST(MacroRuns, ANewerLevelIsRefused) {
  macroFixture f;
  // The last argument stores the macro at level 2 instead of the default 1. The refusal comes
  // before the script acts, so the history that add emptied is still empty at the end.
  f.add("Later", "set('A1', 'x')\n", "", 2);
  f.run("Later");
  EXPECT_EQ(f.m->mode_, ModeError);
  EXPECT_EQ(f.m->errMsg, "Macro Later was written for a newer version of qel");
  EXPECT_FALSE(f.wb->CanUndo());
}

TEST(MacroRuns, AnEndlessLoopStopsAtTheStepLimit) {
  macroFixture f;
  // The loop makes no host call, so the update thread gets nothing to serve that could end it; the
  // engine's own step count has to.
  f.add("Loop", "def f():\n  n = 0\n  while True:\n    n += 1\nf()\n");
  f.run("Loop");
  EXPECT_NE(f.m->warn.find("stopped after 10000000 steps: does it loop forever?"), std::string::npos) << f.m->warn;
}

TEST(MacroRuns, EscStopsTheRunAndOtherInputDoesNothing) {
  macroFixture f;
  f.add("Long", "def f():\n  for i in range(100000):\n    set('A1', str(i))\nf()\n");
  auto mac = macro::MacroNamed(*f.wb, "Long");
  macrosOf(f.m->macros).trusted = true;
  // The wait is kept aside and not driven yet, which leaves the run under way while the input
  // below arrives. Driving it here would serve the macro to its end before Esc could be pressed.
  tui::Cmd wait = runMacro(*f.m, *mac);
  ASSERT_TRUE(macroRunning(f.m->macros));
  EXPECT_EQ(f.m->indicator(), "CMD");
  EXPECT_NE(plain(f.m->contextLineText()).find("Running Long…"), std::string::npos);
  // Keys other than Esc, clicks and pastes are used up without effect.
  f.m->Update(tui::Msg(keyPress("x")));
  f.m->Update(tui::Msg(tui::PasteMsg{"pasted"}));
  f.m->Update(tui::Msg(tui::MouseClickMsg{{20, 10, tui::MouseLeft, 0}}));
  // In an idle model the x would begin an entry; the mode still being READY shows that the key was
  // swallowed.
  EXPECT_EQ(f.m->mode_, ModeReady);
  f.m->Update(tui::Msg(keyPress("esc")));
  drive(*f.m, wait);
  EXPECT_FALSE(macroRunning(f.m->macros));
  EXPECT_EQ(f.m->warn, "Stopped Long with Esc");
  EXPECT_EQ(f.cell("B1"), "");

  // Esc between the offer of a call and its service: the call is not run.
  macroFixture g;
  g.add("Two", "set('A1', 'x')\nset('A2', 'y')\n");
  macrosOf(g.m->macros).trusted = true;
  // Calling the returned command waits on this thread for the script's first call and hands it
  // back as a message. The call is now offered but not served, which is the gap that the Esc on
  // the next line falls into.
  tui::Msg offered = runMacro(*g.m, g.wb->macros().front())();
  g.m->Update(tui::Msg(keyPress("esc")));
  drive(*g.m, g.m->Update(offered).cmd);
  EXPECT_EQ(g.cell("A1"), "");
  EXPECT_EQ(g.cell("A2"), "");
  EXPECT_EQ(g.m->warn, "Stopped Two with Esc");
}

TEST(MacroRuns, ARunNobodyServesStopsItself) {
  macroFixture f;
  f.add("Orphan", "set('A1', 'x')\nset('A2', 'y')\n");
  macrosOf(f.m->macros).trusted = true;
  // The limit of 20 ms is a tenth of the 200 ms slept below, so the waiting call gives up well
  // before the wait is driven. The default of 30 seconds would let the run finish normally.
  macrosOf(f.m->macros).orphanAfter = std::chrono::milliseconds(20);
  tui::Cmd wait = runMacro(*f.m, f.wb->macros().front());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the update thread serves nothing meanwhile
  drive(*f.m, wait);
  EXPECT_FALSE(macroRunning(f.m->macros));
  // A run that gives up by itself ends with the same text as one stopped by the user.
  EXPECT_EQ(f.m->warn, "Stopped Orphan with Esc");
  EXPECT_EQ(f.cell("A1"), "") << "the call that waited was not executed";
}

TEST(MacroRuns, ARunThatIsServedInBurstsFinishesWhatItStarted) {
  macroFixture f;
  // Makes 300 host calls, which may take more than one burst. The last round has i = 299 and
  // writes "299" into A300, so that one cell tells whether the final call was served.
  f.add("Many", "for i in range(300):\n  set('A' + str(i + 1), str(i))\n");
  f.run("Many");
  EXPECT_EQ(f.cell("A300"), "299");
  EXPECT_EQ(f.m->note, "Ran Many");
}

TEST(MacroShortcuts, DigitsAndShiftedSymbolsRunTheSameMacro) {
  // The same key press as different terminals may report it: the digit with Shift, the symbol with
  // Shift, or the symbol alone. The # is Shift+3 on a US keyboard, so all three spellings must
  // lead to shortcut 3.
  for (const char* key : {"ctrl+alt+shift+3", "ctrl+alt+shift+#", "ctrl+alt+#"}) {
    macroFixture f;
    f.add("Three", "set('A1', 'three')\n", "3");
    macrosOf(f.m->macros).trusted = true;
    drive(*f.m, f.keys({key}));
    EXPECT_EQ(f.cell("A1"), "three") << key;
  }
  macroFixture f;
  f.keys({"ctrl+alt+shift+4"});
  EXPECT_EQ(f.m->note, "Ctrl+Alt+Shift+4 runs no macro; give one a shortcut in Data > Macros > Manage macros");
}

TEST(MacroTrust, TheQuestionComesOnceAndTrustingStampsTheMark) {
  macroFixture f;
  SetMachine(*f.m, "0123456789abcdef0123");
  f.add("One", "set('A1', '1')\n", "1");
  f.add("Two", "set('A2', '2')\n", "2");
  // Opens the question and leaves the run for later; the key pressed at the bar decides. Esc must
  // not count as an answer to remember, which is why the same shortcut asks again two steps on.
  f.keys({"ctrl+alt+shift+1"});
  auto* bar = dynamic_cast<choicebar::Bar*>(f.m->overlay.get());
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->Msg, "Trust this file's macros?");
  drive(*f.m, f.keys({"esc"}));
  EXPECT_EQ(f.cell("A1"), "") << "Cancel runs nothing";
  f.keys({"ctrl+alt+shift+1"});
  drive(*f.m, f.keys({"enter"}));
  EXPECT_EQ(f.cell("A1"), "1");
  // Besides the session's flag, agreeing leaves a mark in the workbook, checked here against the
  // machine's secret. The next block depends on that mark.
  EXPECT_TRUE(macro::Trusted(*f.wb, "0123456789abcdef0123"));
  drive(*f.m, f.keys({"ctrl+alt+shift+2"}));
  EXPECT_EQ(f.cell("A2"), "2") << "no second question";

  // A workbook stamped by this machine runs without a question in a new session.
  auto again = Model::New(f.wb->Sheet(0), "book.qel");
  // The new model shares the workbook but has a macro state of its own, whose trusted flag starts
  // out false. Trust can therefore come only from the mark, and only with the secret that made it:
  // the other secret below finds no match.
  SetMachine(*again, "0123456789abcdef0123");
  EXPECT_TRUE(codeTrusted(again->macros, *again));
  SetMachine(*again, "another machine's secret");
  EXPECT_FALSE(codeTrusted(again->macros, *again));

  // Another workbook: the machine and the editor stay, the trust does not.
  AllowEditor(*f.m);
  newBook(*f.m);
  EXPECT_FALSE(macrosOf(f.m->macros).trusted);
  EXPECT_EQ(macrosOf(f.m->macros).machine, "0123456789abcdef0123");
  EXPECT_TRUE(macrosOf(f.m->macros).editor);
}

TEST(MacroCommands, AvailabilityFollowsTheState) {
  macroFixture f;
  const registry& t = pkg();
  // The result of find is dereferenced unchecked, so each id given here must be registered.
  auto on = [&](const char* id) { return t.find(id)->available(*f.m); };
  EXPECT_FALSE(on("macro.run")) << "no macros";
  EXPECT_FALSE(on("macro.new")) << "no editor";
  EXPECT_FALSE(on("macro.stop"));
  f.add("M", "print('hi')\n");
  AllowEditor(*f.m);
  EXPECT_TRUE(on("macro.run") && on("macro.new") && on("macro.manage") && on("macro.record"));
  f.m->runCommand("macro.record");
  EXPECT_TRUE(on("macro.stop") && on("macro.discard"));
  EXPECT_FALSE(on("macro.run") || on("macro.record") || on("macro.manage"));
  EXPECT_TRUE(plain(f.m->menuBarLine()).ends_with(" REC   READY ")) << plain(f.m->menuBarLine());
  // Calls runMacro directly, past the availability check of macro.run. It has to refuse on its own
  // while recording, because the palette and shortcuts aren't the only way to it.
  drive(*f.m, runMacro(*f.m, f.wb->macros().front()));
  EXPECT_EQ(f.m->note, "Stop recording before running a macro");
  f.m->runCommand("macro.discard");
  EXPECT_EQ(f.m->note, "Recording discarded");

  // The palette offers the macro after the menus' commands.
  std::vector<picker::Item> items = paletteItems(*f.m);
  auto at = [&](std::string_view desc) {
    return std::find_if(items.begin(), items.end(), [&](const picker::Item& it) { return it.Desc == desc; });
  };
  auto mac = at("Run the macro M");
  ASSERT_NE(mac, items.end());
  // The iterators compare by position in the list. A missing macro.new item would give end(),
  // which doesn't come before mac, so the check fails in that case too.
  EXPECT_LT(at(pkg().find("macro.new")->desc), mac);
}

TEST(MacroNames, NextFreeNameAndShortcutProposal) {
  macroFixture f;
  EXPECT_EQ(nextMacroName(*f.wb), "Macro 1");
  f.add("macro 1", "");
  f.add("Macro 3", "");
  // "macro 1" takes the first name although its case differs, and Macro 3 is taken as well. The
  // result is the first gap, 2, and not the number after the highest.
  EXPECT_EQ(nextMacroName(*f.wb), "Macro 2");
  // The clash is found without regard to case, and the message quotes the stored spelling, not the
  // typed one.
  EXPECT_EQ(checkNewMacroName(*f.wb, "MACRO 3").error().Message(), "There's already a macro named Macro 3");
  EXPECT_FALSE(checkNewMacroName(*f.wb, "  "));
}

TEST(MacroRecorder, AbsoluteSelectionThenBold) {
  macroFixture f;
  f.m->runCommand("macro.record");
  f.keys({"right", "down"});
  // The cursor went from A1 to B2 before; two steps right and one down now stretch the selection
  // to D3. None of the five moves is recorded by itself: the bold command makes the recorder flush
  // them as one select, ahead of its own action.
  f.keys({"shift+right", "shift+right", "shift+down", "ctrl+b"});
  f.saveRecording();
  EXPECT_EQ(f.recorded(), "select(\"B2:D3\")\nrun(\"format.bold\")\n");
  EXPECT_EQ(f.m->note, "Saved macro Macro 1; run it from Data > Macros or the palette");
  EXPECT_EQ(f.wb->UndoLabel(), "record macro Macro 1");
}

TEST(MacroRecorder, SelectionActions) {
  struct tc {
    bool relative;
    std::vector<std::string_view> keys;
    std::string want;
  };
  // Each row gives the recording mode, the keys and the expected selection actions. A2:A3 names
  // its active cell because the cursor sits at A3, not in the top left corner. Relative moves
  // count columns first, then rows, so two right and one down is move(2, 1). Jumps to an edge keep
  // their direction instead of a distance, so a replay adapts to other data; End records the same
  // as Ctrl+Right.
  const tc cases[] = {
      {false, {"down", "down", "shift+up"}, "select(\"A2:A3\", active=\"A3\")\n"},
      {true, {"right", "right", "down"}, "move(2, 1)\n"},
      {true, {"right", "shift+down", "shift+down"}, "move(1, 0)\nextend(0, 2)\n"},
      {true, {"ctrl+right"}, "jump(\"right\")\n"},
      {true, {"end"}, "jump(\"right\")\n"},
      {true, {"ctrl+shift+down"}, "jump(\"down\", extend=True)\n"},
      {false, {"ctrl+end"}, ""},
      {false, {"ctrl+pgdown", "right"}, "select(\"Sheet2!B1\")\n"},
  };
  for (const tc& c : cases) {
    macroFixture f;
    (void)f.s()->Set({3, 3}, "x");
    f.m->runCommand(c.relative ? "macro.record_relative" : "macro.record");
    for (std::string_view k : c.keys) f.keys({k});
    // Gives the selection an action to stand in front of, so that each script ends in the same
    // line.
    f.m->runCommand("format.bold");
    f.saveRecording();
    std::string want = c.want;
    // The empty entry belongs to Ctrl+End. The only filled cell is {3, 3}, counted from zero,
    // which is D4, so the jump to the end of the data lands there and is recorded as a plain
    // select.
    if (want.empty()) want = "select(\"D4\")\n";
    EXPECT_EQ(f.recorded(), want + "run(\"format.bold\")\n") << c.keys.front();
  }
}

TEST(MacroRecorder, EntriesSheetsAndUnrecordedChanges) {
  macroFixture f;
  f.m->runCommand("macro.record_relative");
  f.keys({"right"});
  f.type("=A1+1");
  f.keys({"enter"});
  f.type("hi");
  f.keys({"enter"});
  f.m->runCommand("sheet.next");
  f.m->Update(tui::Msg(tui::WindowSizeMsg{120, 24}));  // an update that changes nothing records nothing
  f.saveRecording();
  // The formula carries its origin B1, so that a replay elsewhere can shift its references; the
  // text "hi" has none to shift. Enter moves the cursor down, which gives move(0, 1) before the
  // second entry. The move after "hi" leaves no trace, because the sheet change follows it
  // directly.
  EXPECT_EQ(f.recorded(),
            "move(1, 0)\nenter(\"=A1+1\", origin=\"B1\")\nmove(0, 1)\nenter(\"hi\")\nactivate_sheet(\"" +
                f.wb->Sheet(1)->Name() + "\")\n");

  macroFixture g;
  g.m->runCommand("macro.record");
  g.m->runCommand("macro.discard");
  g.m->runCommand("macro.record");
  // An update that changed the workbook without recording anything: the note says what happened.
  std::int64_t before = g.s()->StateID();
  (void)g.s()->Set({0, 0}, "outside");
  g.m->note = "Renamed the range Totals";
  // Plays the end of an update by hand: the state id taken before the change no longer matches and
  // no action was recorded. The note then becomes a comment line in the script, with its first
  // letter in lower case.
  observeRecording(*g.m, before);
  g.m->runCommand("macro.stop");
  g.keys({"enter", "enter"});
  EXPECT_EQ(g.recorded(), "# Not recorded: renamed the range Totals\n");
}

TEST(MacroRecorder, StoppingAndNamingKeepTheRecordingOnMistakes) {
  macroFixture f;
  f.m->runCommand("macro.record");
  f.m->runCommand("macro.stop");
  EXPECT_EQ(f.m->note, "Nothing was recorded, so there's no macro to save");
  // Stopping with no actions ends the recording as well, so the next macro.record starts afresh.
  EXPECT_FALSE(recording(f.m->macros));

  f.add("Taken", "");
  f.m->runCommand("macro.record");
  f.m->runCommand("format.bold");
  f.m->runCommand("macro.stop");
  // Differs from the stored "Taken" only in case and must still clash. The refusal keeps the
  // recorder, so the user can stop again and choose another name without losing the actions.
  f.m->entry.line.Set("taken");
  f.keys({"enter"});
  EXPECT_EQ(f.m->errMsg, "There's already a macro named Taken; still recording");
  // Leaves the error before the next command; the x must not end up in the recording or in a cell.
  f.keys({"x"});
  ASSERT_TRUE(recording(f.m->macros));
  f.m->runCommand("macro.stop");
  f.keys({"enter"});
  // This time the proposed name was accepted and the second prompt is the one that refuses. Here
  // too the recording goes on, and the name has to be given again at the next stop.
  f.m->entry.line.Set("q");
  f.keys({"enter"});
  EXPECT_EQ(f.m->errMsg, "A shortcut is one digit, 0 to 9, or nothing; still recording");
  f.keys({"x"});
  f.m->runCommand("macro.stop");
  f.keys({"esc"});
  EXPECT_EQ(f.m->note, "Still recording");
  f.saveRecording("5");
  EXPECT_EQ(f.m->note, "Saved macro Macro 1; Ctrl+Alt+Shift+5 runs it");
  f.m->runCommand("edit.undo");
  EXPECT_FALSE(macro::MacroNamed(*f.wb, "Macro 1")) << "Ctrl+Z removes the saved macro";
}

TEST(MacroRecorder, ReplaysOnAnotherRange) {
  macroFixture f;
  f.m->runCommand("macro.record_relative");
  f.type("5");
  f.keys({"enter", "up", "ctrl+b"});
  f.saveRecording("1");
  // Column 2 and row 4 counted from zero are C5. The recording began in A1, typed 5, went down
  // with Enter and up again, then set bold; played from here, the value and the style both land in
  // C5.
  f.m->cur = {2, 4};
  macrosOf(f.m->macros).trusted = true;
  drive(*f.m, f.keys({"ctrl+alt+shift+1"}));
  EXPECT_EQ(f.cell("C5"), "5");
  EXPECT_TRUE(f.s()->CellStyle({2, 4}).Bold);
}

TEST(MacroRecorder, DialogAnswersAreRecordedAndReplayed) {
  macroFixture f;
  const char* rows[][2] = {{"Team", "Pts"}, {"b", "1"}, {"a", "2"}};
  for (std::int64_t r = 0; r < 3; ++r)
    for (std::int64_t c = 0; c < 2; ++c) (void)f.s()->Set({c, r}, rows[r][c]);
  f.m->runCommand("macro.record");
  f.m->runCommand("data.sort_range");
  f.keys({"alt+a", "enter"});
  EXPECT_EQ(f.cell("A2"), "a");
  f.saveRecording("1");
  std::string src = f.recorded();
  // rfind with position 0 tests for a prefix. The check fixes that the answer is recorded as a
  // dictionary and leaves its contents open.
  EXPECT_EQ(src.rfind("run(\"data.sort_range\", answer={", 0), 0u) << src;

  // Replayed on the data put back as it was, the answer sorts without the bar.
  (void)f.s()->Set({0, 1}, "b");
  (void)f.s()->Set({0, 2}, "a");
  f.run("Macro 1");
  EXPECT_EQ(f.cell("A2"), "a") << f.m->warn;
  // Had the recorded answer not been used, the replayed command would have opened its bar and left
  // it as the overlay.
  EXPECT_FALSE(f.m->overlay);

  // A choice bar's Esc records nothing; its Enter records the key as the answer.
  macroFixture g;
  g.m->runCommand("macro.record");
  recorder* r = recording(g.m->macros);
  // Set by hand in place of a command that waits for its dialog. Esc has to clear it as well as
  // record nothing, or the next answer would be added to a command that was called off.
  r->pending = "file.new";
  recordAnswer(*g.m, "esc", true);
  EXPECT_TRUE(r->actions.empty() && r->pending.empty());
  r->pending = "file.new";
  recordAnswer(*g.m, "enter", false);
  ASSERT_EQ(r->actions.size(), 1u);
  EXPECT_EQ(r->actions[0].String(), "run(\"file.new\", answer=\"enter\")");
}

TEST(MacroRecorder, TheProtectionQuestionRecordsTheCommandOnce) {
  macroFixture f;
  f.s()->Protect({}, true, "");
  f.m->runCommand("macro.record");
  f.keys({"ctrl+b"});
  ASSERT_TRUE(dynamic_cast<choicebar::Bar*>(f.m->overlay.get()));
  // The command ran into the question first and acts only now. It must be recorded once, neither
  // at the key press that raised the bar nor a second time at the answer.
  f.keys({"enter"});  // Edit anyway
  EXPECT_TRUE(f.s()->CellStyle({0, 0}).Bold);
  f.keys({"ctrl+b"});
  f.keys({"esc"});  // a refused edit records nothing
  f.saveRecording();
  EXPECT_EQ(f.recorded(), "run(\"format.bold\")\n");
}

TEST(MacroRecorder, AColumnWidthDraggedIsRecordedWhenTheDragEnds) {
  macroFixture f;
  f.m->runCommand("macro.record");
  // Takes hold of the right edge of column A. The motions below go to 20 and then 25, ten cells
  // from here, and just the width at the release is recorded, not the one in between.
  f.m->Update(tui::Msg(tui::MouseClickMsg{{15, 3, tui::MouseLeft, 0}}));
  ASSERT_EQ(f.m->mouse.drag, mouseState::DragColWidth);
  f.m->Update(tui::Msg(tui::MouseMotionMsg{{20, 3, tui::MouseLeft, 0}}));
  f.m->Update(tui::Msg(tui::MouseMotionMsg{{25, 3, tui::MouseLeft, 0}}));
  f.m->Update(tui::Msg(tui::MouseReleaseMsg{{25, 3, tui::MouseLeft, 0}}));
  f.saveRecording();
  EXPECT_EQ(f.recorded(), "set_width(\"A\", 20)\n") << "no comment while the drag is under way";
}

TEST(MacroRecorder, TheFillHandle) {
  for (bool relative : {false, true}) {
    macroFixture f;
    (void)f.s()->Set({0, 0}, "1");
    (void)f.s()->Set({0, 1}, "2");
    f.m->runCommand(relative ? "macro.record_relative" : "macro.record");
    f.m->selectRect({0, 0}, {0, 1});
    startFill(f.m->mouse, *f.m, f.m->mode_);
    dragFillTo(f.m->mouse, *f.m, {0, 4});
    finishFill(*f.m);
    f.saveRecording("1");
    // The drag from A2 to A5 adds three rows. Relative recording stores that count; absolute
    // recording stores the whole target A1:A5, source included.
    EXPECT_EQ(f.recorded(), relative ? "extend(0, 1)\nfill(rows=3)\n" : "select(\"A1:A2\")\nfill(to=\"A1:A5\")\n");

    // Replayed from C1 (relative) or as it was (absolute), with the first two values in place.
    f.s()->EraseRange(Rect{{0, 0}, {0, 4}});
    (void)f.s()->Set({relative ? 2 : 0, 0}, "1");
    (void)f.s()->Set({relative ? 2 : 0, 1}, "2");
    // Drops the selection left by the drag. The relative script begins with extend(0, 1), which
    // must start from the single cell C1 to cover C1:C2, the two values just set.
    f.m->cur = f.m->ext = {relative ? 2 : 0, 0};
    f.m->selecting = false;
    f.run("Macro 1");
    // The values 1 and 2 continue as 3, 4 and 5, so the last filled cell, in row 5, holds 5.
    EXPECT_EQ(f.cell(relative ? "C5" : "A5"), "5") << f.m->warn;
  }
}

TEST(MacroRecorder, APastedBlockIsRecordedAsItsText) {
  macroFixture f;
  f.m->runCommand("macro.record_relative");
  f.m->Update(tui::Msg(tui::PasteMsg{"1\t2\n3\t4\n"}));
  f.saveRecording("1");
  EXPECT_EQ(f.recorded(), "paste_text(\"1\\t2\\n3\\t4\\n\")\n");
  // Replayed from C3, the block of two by two covers C3:D4, so its last value, 4, belongs in D4.
  f.m->cur = f.m->ext = {2, 2};
  f.m->selecting = false;
  f.run("Macro 1");
  EXPECT_EQ(f.cell("D4"), "4") << f.m->warn;
}

TEST(MacroRecorder, AColumnFilterIsRecordedWithItsCriteria) {
  macroFixture f;
  const char* rows[] = {"Fruit", "Apple", "Pear", "Apple"};
  for (std::int64_t r = 0; r < 4; ++r) (void)f.s()->Set({0, r}, rows[r]);
  f.m->runCommand("data.filter");
  f.m->runCommand("macro.record");
  f.m->runCommand("data.filter_column");
  f.keys({"down", "space", "enter"});  // Apple off
  ASSERT_TRUE(f.s()->RowHidden(1));
  f.saveRecording("1");
  // The answer lists the values that are hidden, not the rows, so it applies afresh to whatever
  // the column holds.
  EXPECT_EQ(f.recorded(), "run(\"data.filter_column\", answer={\"column\": \"A\", \"hidden\": [\"Apple\"]})\n");
  // Removing the filter and setting it again clears the criteria, so the hidden row seen below is
  // the replay's work. Row 3, counted from zero, is the second Apple.
  f.m->runCommand("data.filter_remove");
  f.m->runCommand("data.filter");
  f.run("Macro 1");
  EXPECT_TRUE(f.s()->RowHidden(3)) << f.m->warn;
}

// Where on the screen a hit of this kind at this address lies (a tab, a column's or a row's edge).
std::pair<int, int> spotOf(Model& m, int kind, Addr addr) {
  // Goes through the screen row by row and returns the first match, the leftmost in the topmost
  // row. For tabs the column of addr is the tab's position.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 120; ++x)
      if (hit h = hitTest(m, m.mode_, m.findTab(), x, y); h.kind == kind && h.addr == addr) return {x, y};
  // Reports the failure without stopping the test, so a spot must still be returned; {0, 0} is
  // just a filler then.
  ADD_FAILURE() << "no hit of kind " << kind << " at " << addr.String();
  return {0, 0};
}

// Presses and releases at one spot. Without the release, a press on an edge would leave a drag
// under way. Two calls in a row at the same spot make a double click.
void clickAt(Model& m, std::pair<int, int> at) {
  m.Update(tui::Msg(tui::MouseClickMsg{{at.first, at.second, tui::MouseLeft, 0}}));
  m.Update(tui::Msg(tui::MouseReleaseMsg{{at.first, at.second, tui::MouseLeft, 0}}));
}

// What the user does with the mouse and in dialogs while recording, replayed on a fresh copy of the same book,
// leaves the same workbook behind: a change recorded twice, with its state from before it acted, or not at all
// shows in the comparison.
TEST(MacroRecorder, MouseAndDialogChangesReplayToTheSameBook) {
  struct tc {
    const char* name;
    std::function<void(macroFixture&)> act;
    std::string want;
  };
  auto prompted = [](const char* id, const char* text) {
    // Captures the two pointers by value, so they must outlive the case table; the string literals
    // passed below do.
    return [id, text](macroFixture& f) {
      f.m->runCommand(id);
      f.m->entry.line.Set(text);
      f.keys({"enter"});
    };
  };
  const tc cases[] = {
      {"a column fitted by a double click on its edge",
       [](macroFixture& f) {
         auto at = spotOf(*f.m, HitColEdge, {2, 0});
         clickAt(*f.m, at);
         clickAt(*f.m, at);
         // The fit is recorded as the width it led to, not as a fit, so a replay gives 13 whatever
         // the column then holds.
         EXPECT_EQ(f.s()->ColWidth(2), 13);
       },
       "set_width(\"C\", 13)\n"},
      {"a row fitted by a double click on its edge",
       [](macroFixture& f) {
         auto at = spotOf(*f.m, HitRowEdge, {0, 3});
         clickAt(*f.m, at);
         clickAt(*f.m, at);
         // Fitting takes away the height that start gave the row. The script writes "no height of
         // its own" as 0, and names the row 4 where the index here is 3.
         EXPECT_FALSE(f.s()->RowHeight(3));
       },
       "set_height(\"4\", 0)\n"},
      {"a tab dragged onto another",
       [](macroFixture& f) {
         // Taken before the drag, because s() would return the other sheet afterwards. The index 1
         // checked below appears as 2 in the script, which counts sheets from one.
         sheet::Sheet* first = f.s();
         auto from = spotOf(*f.m, HitTab, {0, 0}), to = spotOf(*f.m, HitTab, {1, 0});
         f.m->Update(tui::Msg(tui::MouseClickMsg{{from.first, from.second, tui::MouseLeft, 0}}));
         f.m->Update(tui::Msg(tui::MouseMotionMsg{{to.first, to.second, tui::MouseLeft, 0}}));
         f.m->Update(tui::Msg(tui::MouseReleaseMsg{{to.first, to.second, tui::MouseLeft, 0}}));
         EXPECT_EQ(f.wb->Index(first), 1);
       },
       "move_sheet(2)\n"},
      {"a border colour chosen, then borders drawn",
       [](macroFixture& f) {
         f.m->runCommand("format.border_color");
         f.type("blue");
         f.keys({"enter"});
         f.m->selectRect({1, 1}, {2, 2});
         f.m->runCommand("format.borders_outer");
       },
       "run(\"format.border_color\", answer=\"Blue\")\nselect(\"B2:C3\")\nrun(\"format.borders_outer\")\n"},
      {"a conditional format added by its record",
       prompted("format.conditional_add", R"({"ranges":"C1:C9","condition":"gt","values":["1"],"fill":"green"})"),
       "run(\"format.conditional_add\", "
       R"(answer="{\"ranges\":\"C1:C9\",\"condition\":\"gt\",\"values\":[\"1\"],\"fill\":\"green\"}"))"
       "\n"},
      {"a validation added by its record",
       prompted("data.validation_add", R"({"ranges":"D2:D9","criteria":"list","items":["Yes","No"]})"),
       "run(\"data.validation_add\", "
       R"(answer="{\"ranges\":\"D2:D9\",\"criteria\":\"list\",\"items\":[\"Yes\",\"No\"]}"))"
       "\n"},
      {"a conditional format replaced by its numbered record",
       prompted("format.conditional_set",
                R"({"rule":1,"ranges":"A1:A9","condition":"lt","values":["0"],"fill":"blue"})"),
       "run(\"format.conditional_set\", "
       R"(answer="{\"rule\":1,\"ranges\":\"A1:A9\",\"condition\":\"lt\",\"values\":[\"0\"],\"fill\":\"blue\"}"))"
       "\n"},
  };
  // Both books start alike: a text and a number in C, a tall row 4, a conditional format.
  auto start = [](macroFixture& f) {
    (void)f.s()->Set({2, 0}, "hello world");
    (void)f.s()->Set({2, 1}, "3.14159265");
    f.s()->SetRowHeight(3, 3, 3);
    // The case with "rule":1 replaces this very rule, so it must exist in both books: greater than
    // 5 in red becomes less than 0 in blue.
    auto rule = sheet::rules::ParseCondFormat(R"({"ranges":"A1:A9","condition":"gt","values":["5"],"fill":"red"})");
    ASSERT_TRUE(rule);
    ASSERT_TRUE(sheet::rules::AddCondFormat(*f.s(), *rule));
    f.wb->ClearHistory();
  };
  // Writes the whole book to a string, so that two books compare in everything the file format
  // holds, not just in the cells a case thinks of.
  auto fileOf = [](const sheet::Workbook& wb) {
    std::string out;
    EXPECT_TRUE(sheet::Write(wb, out));
    return out;
  };
  for (const tc& c : cases) {
    macroFixture f;
    start(f);
    f.m->runCommand("macro.record");
    c.act(f);
    f.saveRecording();
    EXPECT_EQ(f.recorded(), c.want) << c.name << ": " << f.m->errMsg;

    macroFixture g;
    start(g);
    // Stored under the name and with the empty shortcut that saveRecording used in f, so that the
    // macro itself makes no difference between the two files.
    g.add("Macro 1", f.source());
    g.run("Macro 1");
    EXPECT_EQ(g.m->warn, "") << c.name;
    EXPECT_EQ(fileOf(*g.wb), fileOf(*f.wb)) << c.name;
  }
}

TEST(MacroManager, ItemsHintsAndKeys) {
  macroFixture f;
  f.add("Three", "a = 1\nb = 2\nc = 3\n", "3");
  f.add("Empty", "");
  openMacros(*f.m, "empty");
  auto* p = dynamic_cast<picker::Picker*>(f.m->overlay.get());
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Items().size(), 2u) << "no writing item without an editor";
  EXPECT_EQ(p->Items()[0].Detail, "3 lines");
  EXPECT_EQ(p->Items()[0].Key, "Ctrl+Alt+Shift+3");
  EXPECT_EQ(p->Items()[1].Detail, "1 lines");
  EXPECT_EQ(p->Selected()->Title, "Empty");
  EXPECT_EQ(p->Hints(), (std::vector<std::string>{"Enter", "run", "F2", "rename", "F3", "shortcut", "Ctrl+D",
                                                   "delete", "Esc", "close"}));
  f.keys({"f4"});
  EXPECT_EQ(p->Msg, "No editor in this session");
  // The deleted macro was the last item, so the selection has no item to move down to. The picker
  // stays open, which keeps p valid until the Esc below.
  f.keys({"ctrl+d"});
  EXPECT_EQ(p->Msg, "Deleted Empty; Ctrl+Z brings it back");
  EXPECT_EQ(p->Selected()->Title, "Three") << "the selection moves up to the new last item";
  f.keys({"esc"});
  f.m->runCommand("edit.undo");
  EXPECT_TRUE(macro::MacroNamed(*f.wb, "Empty"));

  AllowEditor(*f.m);
  f.m->Update(tui::Msg(tui::WindowSizeMsg{80, 24}));
  openMacros(*f.m, "three");
  // Esc closed the earlier picker, so p has to be fetched from the overlay again.
  p = dynamic_cast<picker::Picker*>(f.m->overlay.get());
  EXPECT_EQ(p->Items()[0].Title, "+ Write a macro");
  // At 80 columns the hints are shortened: "key" stands for "shortcut", and the closing Esc is
  // dropped.
  EXPECT_EQ(p->Hints(), (std::vector<std::string>{"Enter", "run", "F2", "rename", "F3", "key", "F4", "edit",
                                                   "Ctrl+D", "delete"}));
  f.keys({"esc"});

  macroFixture none;
  AllowEditor(*none.m);
  openMacros(*none.m, "");
  p = dynamic_cast<picker::Picker*>(none.m->overlay.get());
  EXPECT_EQ(p->Items().size(), 1u);
  EXPECT_EQ(p->Hints(), (std::vector<std::string>{"Enter", "write", "Esc", "close"}));
}

TEST(MacroManager, RenameAndShortcutPrompts) {
  macroFixture f;
  f.add("One", "print(1)\n", "1");
  f.add("Two", "print(2)\n");
  openMacros(*f.m, "two");
  f.keys({"f2"});
  EXPECT_EQ(f.m->prompt->label, "Rename macro Two:");
  // The name belongs to the other macro, in another case. Renaming must look at all macros, or two
  // would answer to the same name.
  f.m->entry.line.Set("ONE");
  f.keys({"enter"});
  EXPECT_EQ(f.m->errMsg, "there's already a macro named One");
  f.keys({"x"});
  openMacros(*f.m, "two");
  f.keys({"f3"});
  f.m->entry.line.Set("12");
  f.keys({"enter"});
  EXPECT_EQ(f.m->errMsg, "A shortcut is one digit, 0 to 9, or nothing");
  f.keys({"x"});
  openMacros(*f.m, "two");
  f.keys({"f3"});
  f.m->entry.line.Set("7");
  f.keys({"enter"});
  EXPECT_EQ(macro::MacroNamed(*f.wb, "Two")->Key, "7");
  auto* p = dynamic_cast<picker::Picker*>(f.m->overlay.get());
  ASSERT_TRUE(p) << "the manager opens again";
  // After the change the manager comes back with the edited macro selected, so further keys apply
  // to it and not to the first item.
  EXPECT_EQ(p->Selected()->Title, "Two");
}

TEST(MacroEditor, CommandLine) {
  struct tc {
    const char* visual;
    const char* editor;
    std::vector<std::string> want;
  };
  // A variable of blanks counts as unset, so the second row falls through to the next one. Runs of
  // blanks and a trailing blank give no empty words, and the file's path comes last.
  const tc cases[] = {
      {"", "", {"vi", "/t/x.star"}},
      {"  ", "nano -w", {"nano", "-w", "/t/x.star"}},
      {"code  --wait ", "nano", {"code", "--wait", "/t/x.star"}},
  };
  for (const tc& c : cases) EXPECT_EQ(editorCommand(c.visual, c.editor, "/t/x.star"), c.want) << c.visual;
}

TEST(MacroEditor, TakingTheScriptBack) {
  macroFixture f;
  f.add("Old", "print(1)\n");
  auto edited = [&](std::string name, std::string orig, std::string now, bool isNew) {
    std::string path = ::testing::TempDir() + "/qel-macro-test.star";
    // The stream is a temporary that is closed at the end of this statement, so the text is on
    // disk before macroEdited reads the file.
    std::ofstream(path) << now;
    macroEdited(*f.m, macroEditedMsg{name, path, orig, isNew, Ok()});
    EXPECT_FALSE(std::ifstream(path)) << "the temporary file is removed";
  };
  f.wb->ClearHistory();
  // The text equals the original handed to the editor, so nothing is saved and no undo step
  // appears.
  edited("Old", "print(1)\n", "print(1)\n", false);
  EXPECT_EQ(f.m->note, "No changes to Old");
  EXPECT_FALSE(f.wb->CanUndo());
  edited("old", "print(1)\n", "print(2)\n", false);
  EXPECT_EQ(f.m->note, "Saved Old");
  EXPECT_EQ(macro::MacroNamed(*f.wb, "Old")->Source, "print(2)\n");
  // A script that doesn't parse is saved all the same, with a warning that tells where the mistake
  // is.
  edited("Broken", "", "print(\n", true);
  EXPECT_EQ(f.m->warn.rfind("Saved Broken, but it has a mistake at Broken:", 0), 0u) << f.m->warn;
  EXPECT_TRUE(macro::MacroNamed(*f.wb, "Broken"));
  // Not a new macro, yet none of that name exists, as after a deletion while the editor was open.
  // The edit must not bring it back as a new one.
  edited("Gone", "x", "y", false);
  EXPECT_EQ(f.m->errMsg, "The macro Gone is gone; the edit wasn't saved");
  f.keys({"x"});
  macroEdited(*f.m, macroEditedMsg{"Old", "/nonexistent/qel-macro.star", "", false, Fail("exit status 1")});
  EXPECT_EQ(f.m->errMsg, "The editor failed: exit status 1; the script is unchanged");
}

}  // namespace
}  // namespace qel::ui
