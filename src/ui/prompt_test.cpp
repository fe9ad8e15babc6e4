/*
 * Drives text, size and range prompts with simulated keys and pastes, then checks the answer, the
 * entry line, the mode and the context line. The helpers open a prompt whose callbacks write into
 * an answers record, held by reference, so the record must live until the last key is sent. Text
 * and size prompts open fresh: the first text typed or pasted replaces what stands there, and many
 * cases turn on when that ends.
 */
#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Collects what the callbacks deliver, in order; an empty list or a zero count shows that a
// callback did not run.
struct answers {
  std::vector<std::string> texts;
  std::vector<Rect> ranges;
  int cancels = 0;
  std::vector<int> sizes;
};

// A text prompt whose answers land in a.
void openTextInto(fixture& f, answers& a, std::string initial) {
  openText(*f.m, f.m->mode_, f.m->entry, "Name:", std::move(initial), [&a](Model&, std::string t) -> tui::Cmd {
    a.texts.push_back(std::move(t));
    return {};
  });
  // Set after the open, because it belongs to the prompt that openText has just put in the model.
  f.m->prompt->onCancel = [&a] { ++a.cancels; };
}

void openRangeInto(fixture& f, answers& a) {
  openRange(*f.m, f.m->mode_, f.m->entry, f.m->point, *f.m, "Range:", [&a](Model&, Rect r) -> tui::Cmd {
    a.ranges.push_back(r);
    return {};
  });
  f.m->prompt->onCancel = [&a] { ++a.cancels; };
}

// Fills in a size prompt by hand so that a test picks maxSize; the range in the label is plain
// text. Steps land in sizes, the final answer in texts.
void openSize(fixture& f, answers& a, std::string initial, int maxSize) {
  auto p = std::make_unique<prompt>();
  p->kind = PromptSize;
  p->label = "Column width (1-240):";
  p->indicator = "WIDTH";
  p->fresh = true;
  p->maxSize = maxSize;
  p->resize = [&a](int n) { a.sizes.push_back(n); };
  p->onText = [&a](std::string t) -> tui::Cmd {
    a.texts.push_back(std::move(t));
    return {};
  };
  openPrompt(*f.m, f.m->mode_, f.m->entry, std::move(p), initial);
}

void paste(fixture& f, std::string text) { f.m->Update(tui::Msg(tui::PasteMsg{std::move(text)})); }

TEST(Prompt, AFreshTextIsReplacedByTypingButEditedAfterAMove) {
  {
    fixture f;
    answers a;
    openTextInto(f, a, "old.qel");
    EXPECT_EQ(f.m->mode_, ModePrompt);
    EXPECT_EQ(f.m->indicator(), "EDIT");
    f.type("n");
    EXPECT_EQ(f.m->entry.line.Text(), "n");
    f.keys({"enter"});
    EXPECT_EQ(a.texts, std::vector<std::string>{"n"});
    EXPECT_EQ(f.m->prompt, nullptr);
    EXPECT_EQ(f.m->mode_, ModeReady);
  }
  {
    fixture f;
    answers a;
    openTextInto(f, a, "old.qel");
    // The cursor starts after the last letter, so one step left puts x between e and l. The move
    // also ends freshness, or x would have replaced the whole text.
    f.keys({"left"});
    f.type("x");
    EXPECT_EQ(f.m->entry.line.Text(), "old.qexl");
  }
  {
    fixture f;
    answers a;
    openTextInto(f, a, "old.qel");
    paste(f, "new");
    EXPECT_EQ(f.m->entry.line.Text(), "new") << "a paste replaces a fresh text";
    paste(f, "er");
    EXPECT_EQ(f.m->entry.line.Text(), "newer");
    f.type("  ");
    f.keys({"enter"});
    EXPECT_EQ(a.texts, std::vector<std::string>{"newer"}) << "the answer is trimmed";
  }
}

TEST(Prompt, OpeningAnotherReplacesTheFirstSilently) {
  fixture f;
  answers first, second;
  openTextInto(f, first, "a");
  openTextInto(f, second, "b");
  EXPECT_EQ(f.m->entry.line.Text(), "b");
  // One Esc closes the second prompt; a count in first would mean that being replaced is treated
  // as a cancel.
  f.keys({"esc"});
  EXPECT_EQ(first.cancels, 0) << "the replaced prompt's callbacks never run";
  EXPECT_EQ(second.cancels, 1);
}

TEST(Prompt, EscCancelsAndDropsAPendingQuit) {
  fixture f;
  answers a;
  f.m->quitAfterSave = true;
  openTextInto(f, a, "x");
  f.keys({"esc"});
  EXPECT_EQ(a.cancels, 1);
  EXPECT_TRUE(a.texts.empty());
  EXPECT_FALSE(f.m->quitAfterSave);
  EXPECT_EQ(f.m->mode_, ModeReady);
  EXPECT_EQ(f.m->entry.line.Text(), "");
}

TEST(Prompt, SizeSteps) {
  struct row {
    std::string initial;
    std::vector<std::string> keys;
    std::string line;
    std::vector<int> resized;
  };
  // Arrows step from the number in the line and report the result: 12 goes to 11, then 10. At 1
  // and 240 the value stays but is still reported, and a text that is no number steps to 1. Typed
  // digits just edit the line: 3 replaces the fresh 12, but after End it is appended and gives
  // 123.
  std::vector<row> rows = {
      {"240", {"right"}, "240", {240}}, {"1", {"left"}, "1", {1}}, {"12", {"left", "left"}, "10", {11, 10}},
      {"abc", {"right"}, "1", {1}},     {"12", {"x"}, "12", {}},   {"12", {"3"}, "3", {}},
      {"12", {"end", "3"}, "123", {}},
  };
  for (const row& r : rows) {
    fixture f;
    answers a;
    openSize(f, a, r.initial, 240);
    for (const std::string& k : r.keys) f.keys({k});
    EXPECT_EQ(f.m->entry.line.Text(), r.line) << r.initial;
    EXPECT_EQ(a.sizes, r.resized) << r.initial;
  }
  fixture f;
  answers a;
  openSize(f, a, "20", 240);
  EXPECT_EQ(f.m->indicator(), "WIDTH");
  std::string context = plain(f.m->contextLineText());
  // 25 characters: the label's 21, a space, the two digits and one space after them.
  EXPECT_EQ(context.substr(0, 25), "Column width (1-240): 20 ");
  EXPECT_TRUE(context.ends_with(" Left/Right  adjust   Enter  apply   Esc  cancel")) << context;
  paste(f, "7a");
  EXPECT_EQ(f.m->entry.line.Text(), "7a") << "a paste goes in unfiltered";
}

TEST(Prompt, RangeStartsOnTheSelection) {
  fixture f;
  answers a;
  f.m->gotoText("B2:C4");
  openRangeInto(f, a);
  EXPECT_EQ(f.m->indicator(), "POINT");
  std::string context = f.m->contextLineText();
  // Searched in the styled text, since plain would drop the styling that marks the range.
  EXPECT_NE(context.find(f.m->th.Selection.Render("B2:C4")), std::string::npos);
  EXPECT_EQ(plain(context).substr(0, 13), "Range: B2:C4 ");
  EXPECT_FALSE(f.m->View().Cursor) << "no cursor while pointing";
  // A paste is ignored while pointing: the line stays empty and Enter still answers with the
  // selection.
  paste(f, "Z9");
  EXPECT_EQ(f.m->entry.line.Text(), "");
  f.keys({"enter"});
  ASSERT_EQ(a.ranges.size(), 1u);
  EXPECT_EQ(a.ranges[0].String(), "B2:C4");
}

TEST(Prompt, RangeColonAnchorsAndEscDropsTheAnchorFirst) {
  fixture f;
  answers a;
  openRangeInto(f, a);
  // From A1, down reaches A2, the colon anchors there, and down and right move the free end to B3,
  // where the point stays once the anchor is dropped.
  f.keys({"down", ":", "down", "right"});
  EXPECT_EQ(f.m->point.text(), "A2:B3");
  f.keys({"esc"});
  EXPECT_EQ(f.m->mode_, ModePrompt) << "the first Esc drops the anchor";
  EXPECT_EQ(f.m->point.text(), "B3");
  f.keys({"esc"});
  EXPECT_EQ(f.m->mode_, ModeReady);
  EXPECT_EQ(a.cancels, 1);
  EXPECT_TRUE(a.ranges.empty());
}

TEST(Prompt, TypedRanges) {
  struct row {
    std::string typed;
    std::string got;  // empty: refused
  };
  // Lower case is accepted and one cell becomes a range of itself, while A1:B is refused because
  // its second corner has no row.
  for (const row& r : std::vector<row>{{"c3:d5", "C3:D5"}, {"A1:B", ""}, {"B7", "B7:B7"}}) {
    fixture f;
    answers a;
    openRangeInto(f, a);
    f.type(r.typed);
    EXPECT_TRUE(f.m->prompt->typing);
    EXPECT_EQ(f.m->View().Cursor.has_value(), true) << "typing shows the cursor";
    f.keys({"enter"});
    if (r.got.empty()) {
      EXPECT_TRUE(a.ranges.empty());
      EXPECT_EQ(f.m->mode_, ModeError);
      EXPECT_EQ(f.m->errMsg, "Invalid range: " + r.typed);
    } else {
      ASSERT_EQ(a.ranges.size(), 1u) << r.typed;
      EXPECT_EQ(a.ranges[0], *formula::ParseRange(r.got)) << r.typed;
    }
  }
}

TEST(Prompt, SecretAndLineBreakPrompts) {
  fixture f;
  auto p = std::make_unique<prompt>();
  p->label = "Key:";
  p->indicator = "KEY";
  p->secret = true;
  std::string got;
  p->onText = [&](std::string t) -> tui::Cmd {
    got = t;
    return {};
  };
  openPrompt(*f.m, f.m->mode_, f.m->entry, std::move(p), "");
  f.type("abcd");
  f.keys({"left"});
  EXPECT_TRUE(plain(f.m->contextLineText()).starts_with("Key: •••• "));
  EXPECT_EQ(f.m->contextLineText().find("abcd"), std::string::npos);
  ASSERT_TRUE(f.m->View().Cursor);
  // The label and its space take 5 columns; Left moved the cursor from 4 characters in to 3.
  EXPECT_EQ(f.m->View().Cursor->X, 5 + 3);
  f.keys({"enter"});
  EXPECT_EQ(got, "abcd");

  auto n = std::make_unique<prompt>();
  n->label = "Note:";
  n->breaks = true;
  n->fresh = true;
  n->onText = [&](std::string t) -> tui::Cmd {
    got = t;
    return {};
  };
  // got still holds abcd here, so the last check also shows that the second callback ran.
  openPrompt(*f.m, f.m->mode_, f.m->entry, std::move(n), "old");
  f.keys({"shift+enter"});
  f.type("b");
  EXPECT_EQ(f.m->entry.line.Text(), "old↵b") << "a line break ends freshness without emptying";
  EXPECT_NE(plain(f.m->contextLineText()).find("Shift+Enter  new line"), std::string::npos);
  f.keys({"enter"});
  EXPECT_EQ(got, "old↵b");
}

TEST(Prompt, NarrowScreensDropTheHints) {
  fixture f(20, 5, 2, 30, 24);
  answers a;
  openTextInto(f, a, "a rather long answer");
  EXPECT_EQ(plain(f.m->contextLineText()), "Name: a rather long answer");
  f.m->prompt->files = {"a.qel", "b.qel"};
  f.m->width = 80;
  std::string wide = plain(f.m->contextLineText());
  // The label and answer take 26 columns and the names 12, so 42 blanks fill the width of 80.
  EXPECT_EQ(wide, "Name: a rather long answer" + std::string(42, ' ') + "a.qel  b.qel")
      << "file names stand flush right where the hints were";
}

}  // namespace
}  // namespace qel::ui
