/*
 * Drives a Model the way the program's loop does, by passing key, mouse, window and background
 * messages to it, and checks the mode, cursor, view and workbook that result. Most tests go
 * through a fixture, which holds a model in m and its workbook in wb; some put the model's fields
 * in a chosen state first, then send one input. Cell addresses are written column first and count
 * from 0, so {6, 1} is G2.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "sheet/file/file.h"
#include "sheet/workbook.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// A file that holds what its version doesn't read opens saying what was left out.
TEST(Update, OpeningSaysWhatTheFileHeldThatWasLeftOut) {
  std::istringstream in(R"({"version": 2, "cells": {"A1": "1"}, "sheets": [{"name": "Q3", "cells": {"A1": "7"}}]})");
  auto s = sheet::Read(in);
  ASSERT_TRUE(s) << s.error().Message();
  auto m = Model::New(s->get(), "dir/old.qel");
  EXPECT_EQ(m->note, "old.qel also holds a sheets list, which a version 2 file does not read; it is left out");
  // The note is set by Model::New itself and uses the last part of the path; with an empty path it
  // stays empty though the same sheet is opened.
  EXPECT_EQ(Model::New(s->get(), "")->note, "") << "a sheet shown in another's place names no file";
}

TEST(Update, TypingStartsEntryOnlyWithoutCtrlOrAlt) {
  fixture f;
  f.keys({"a"});
  EXPECT_EQ(f.m->mode_, ModeEnter);
  EXPECT_EQ(f.m->entry.line.Text(), "a");
  f.keys({"esc"});
  EXPECT_EQ(f.m->mode_, ModeReady);
  f.keys({"alt+a"});
  EXPECT_EQ(f.m->mode_, ModeReady);
  f.keys({"space"});
  EXPECT_EQ(f.m->mode_, ModeEnter) << "space starts an entry with a blank where no command takes it";
  EXPECT_EQ(f.m->entry.line.Text(), " ");
}

TEST(Update, EntryCommitsAndMoves) {
  fixture f;
  f.m->cur = {6, 0};
  f.type("42");
  f.keys({"enter"});
  EXPECT_EQ(f.m->cur, (Addr{6, 1}));
  EXPECT_EQ(f.wb->Sheet(0)->Value({6, 0}).Num, 42);
  EXPECT_TRUE(f.m->changed);
  // Marks the present state as saved, so that the second commit has to raise changed by itself.
  f.m->saved = f.wb->StateID();
  f.m->changed = false;
  f.type("7");
  f.keys({"tab"});
  EXPECT_TRUE(f.m->changed);
  EXPECT_EQ(f.m->cur, (Addr{7, 1}));
}

TEST(Update, KeyClearsNoteAndReleaseIsDropped) {
  fixture f;
  f.m->note = "hello";
  f.m->Update(tui::Msg(tui::KeyReleaseMsg{}));
  EXPECT_EQ(f.m->note, "hello");
  f.keys({"down"});
  EXPECT_EQ(f.m->note, "");
}

TEST(Update, WindowSizeScrollsToFocus) {
  fixture f(200);
  f.m->cur = {0, 100};
  f.m->Update(tui::Msg(tui::WindowSizeMsg{80, 30}));
  // Row 100 ends up the last of the 25 rows from 76 to 100.
  EXPECT_EQ(f.m->top, 100 - 24);
}

TEST(Update, WheelScrollsWithoutMovingCursor) {
  fixture f(200);
  auto wheel = [&](std::uint8_t b, std::uint8_t mod = 0) {
    tui::MouseWheelMsg w;
    w.Button = b;
    w.Mod = mod;
    f.m->Update(tui::Msg(w));
  };
  wheel(tui::MouseWheelDown);
  EXPECT_EQ(f.m->top, 3);
  wheel(tui::MouseWheelUp);
  // One step is 3 rows, so the second step up starts from 0 and must not take top below it.
  wheel(tui::MouseWheelUp);
  EXPECT_EQ(f.m->top, 0);
  wheel(tui::MouseWheelDown, tui::ModShift);
  EXPECT_EQ(f.m->left, 1);
  EXPECT_EQ(f.m->cur, (Addr{0, 0}));
  // Starts beyond the last full screen: a step down pulls top back until the last rows just fill
  // the view.
  f.m->top = formula::MaxRows - 1;
  wheel(tui::MouseWheelDown);
  EXPECT_EQ(f.m->top, formula::MaxRows - f.m->scrollRows());
  f.m->left = formula::MaxCols - 1;
  wheel(tui::MouseWheelRight);
  EXPECT_EQ(f.m->left, formula::MaxCols - 1);
}

TEST(Update, MouseClickAndDragSelect) {
  fixture f;
  auto mouse = [&](auto msg, int x, int y, std::uint8_t mod = 0) {
    msg.X = x;
    msg.Y = y;
    msg.Button = tui::MouseLeft;
    msg.Mod = mod;
    f.m->Update(tui::Msg(msg));
  };
  mouse(tui::MouseClickMsg{}, 27, 6);
  EXPECT_EQ(f.m->cur, (Addr{2, 2}));
  mouse(tui::MouseMotionMsg{}, 45, 9);
  mouse(tui::MouseReleaseMsg{}, 45, 9);
  EXPECT_EQ(f.m->selection().String(), "C3:D6");
  // With shift the active cell stays at C3 and only the other end moves, hence A1:C3.
  mouse(tui::MouseClickMsg{}, 10, 4, tui::ModShift);
  EXPECT_EQ(f.m->selection().String(), "A1:C3");
  // A click on the second tab shows that sheet.
  auto spans = f.m->statusLayout().second;
  ASSERT_GE(spans.size(), 2u);
  mouse(tui::MouseClickMsg{}, spans[1].X + 1, 23);
  EXPECT_EQ(f.m->sheet, f.wb->Sheet(1));
}

TEST(Update, ErrorModeClearsOnAnyKey) {
  fixture f;
  f.m->root = "/home/u/work";
  f.m->fail("Couldn't open /home/u/work/a.qel in /home/u/work");
  EXPECT_EQ(f.m->errMsg, "Couldn't open a.qel in .");
  // The key is used up by closing the error, so the cursor doesn't move down.
  f.keys({"down"});
  EXPECT_EQ(f.m->mode_, ModeReady);
  EXPECT_EQ(f.m->cur, (Addr{0, 0}));
}

TEST(Update, ImportSwallowsKeysAndEscCancels) {
  fixture f;
  bool cancelled = false;
  f.m->xfer.Begin("data.csv", std::make_shared<transfer::Progress>(), [&] { cancelled = true; }, 1);
  f.keys({"down"});
  EXPECT_EQ(f.m->cur, (Addr{0, 0}));
  EXPECT_EQ(f.m->indicator(), "WAIT");
  f.keys({"esc"});
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(f.m->xfer.Busy());
}

TEST(Update, ViewIsBlankUntilTheBackgroundIsKnown) {
  auto wb = SampleBook(3, 3);
  auto m = Model::New(wb->Sheet(0), "");
  (void)m->Init();
  EXPECT_EQ(m->View().Content, " ");
  m->Update(tui::Msg(tui::BackgroundColorMsg{{255, 255, 255}}));
  EXPECT_NE(m->View().Content, "");
  EXPECT_FALSE(m->term.dark);
}

TEST(Update, EditShowsInputAndCursor) {
  fixture f;
  f.m->cur = {1, 0};
  f.keys({"f2"});
  EXPECT_EQ(f.m->mode_, ModeEdit);
  EXPECT_EQ(f.m->entry.line.Text(), "2");
  auto c = f.m->cursorPos();
  ASSERT_TRUE(c);
  // The pair is screen column, then screen line.
  EXPECT_EQ(*c, (std::pair{13, 1}));
}

// F9 calculates again what a stopped recalculation left, and an update leaves the workbook stopping nothing.
TEST(Update, F9CalculatesWhatAStopLeft) {
  fixture f;
  std::stop_source stop;
  // The stop is asked for before the formula is set, so the calculation that Set starts is cut
  // short.
  stop.request_stop();
  f.wb->StopWhen(stop.get_token());
  ASSERT_TRUE(f.wb->Sheet(0)->Set({0, 0}, "=REDUCE(0,SEQUENCE(3000),LAMBDA(a,b,a+b))"));
  EXPECT_EQ(f.wb->Sheet(0)->Value({0, 0}).String(), "#STOPPED!");
  f.keys({"f9"});
  // The sum of 1 to 3000 is 3000 * 3001 / 2 = 4501500.
  EXPECT_EQ(f.wb->Sheet(0)->Value({0, 0}).Num, 4501500);
  EXPECT_FALSE(f.wb->stopped());
}

}  // namespace
}  // namespace qel::ui
