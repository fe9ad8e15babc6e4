/*
 * Pins down the text form of rules at two levels. The record tests turn single formats and
 * validations into JSON lines and back, comparing exact text one way and whole values the other,
 * and hold the parser to exact error messages. The file tests put rules on a sheet, write the
 * workbook, and read it again through a helper that returns either the new text or the error. They
 * depend on the rule seams being attached before any book is read or written.
 */
#include <gtest/gtest.h>

#include "qjson/scanner.h"
#include "sheet/file/file.h"
#include "sheet/rules/rules_testing.h"

namespace qel::sheet::rules {
namespace {

using testing::RulesFixture;
using testing::Rs;
using testing::styled;

TEST(RuleRecords, StyleTestWritesOnlyItsKeys) {
  CondFormat f = styled("B2:B9", OpGT, "100");
  std::string line = JSON(f);
  EXPECT_EQ(line, R"({"ranges":"B2:B9","condition":"gt","values":["100"],"fill":"green"})");
  auto back = ParseCondFormat(line);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, f);

  // Above average takes no arguments, so the text left in the first one must stay out of the
  // record. Compare the gt rule above, which takes one and writes it under "values".
  CondFormat avg = styled("A1", OpAboveAverage, "left over");
  EXPECT_EQ(JSON(avg), R"({"ranges":"A1","condition":"above_average","fill":"green"})");
  CondFormat escaped = styled("A1", OpContains, "<a&b>");
  EXPECT_EQ(JSON(escaped), R"({"ranges":"A1","condition":"contains","values":["\u003ca\u0026b\u003e"],"fill":"green"})");
  EXPECT_EQ(ParseCondFormat(JSON(escaped))->Args[0], "<a&b>");
}

TEST(RuleRecords, ScalesBarsAndIconsRoundTrip) {
  CondFormat scale;
  scale.Ranges = Rs("A:A");
  // A min or max point takes no value, so "ignored" is dropped on writing. That makes this format
  // differ from its own record read back, which is why the loop below leaves it out. A scale point
  // without a colour still writes "color":"", while the data bar's end points write no colour at
  // all.
  scale.Scale = {{PointMin, "ignored", Color::Red}, {PointPercentile, "50", Color::None}, {PointMax, "", Color::Green}};
  EXPECT_EQ(JSON(scale),
            R"({"ranges":"A:A","scale":[{"type":"min","color":"red"},{"type":"percentile","value":"50","color":""},)"
            R"({"type":"max","color":"green"}]})");
  CondFormat bar;
  bar.Ranges = Rs("B1:B9");
  // Order matters for a bar: the first point becomes "min" and the second "max", whatever their
  // kinds.
  bar.Scale = {{PointNum, "0", Color::None}, {PointMax, "", Color::None}};
  bar.Bar = Color::Blue;
  bar.BarOnly = true;
  EXPECT_EQ(JSON(bar),
            R"({"ranges":"B1:B9","dataBar":{"color":"blue","min":{"type":"num","value":"0"},"max":{"type":"max"},)"
            R"("barOnly":true}})");
  CondFormat icons;
  icons.Ranges = Rs("C1:C9");
  icons.Icons = IconsArrows;
  // Thresholds are one fewer than icons, so two points select the three-arrow set.
  icons.Scale = {{PointPercent, "33", Color::None}, {PointPercent, "67", Color::None}};
  icons.Reverse = true;
  for (const CondFormat& f : {bar, icons}) {
    auto back = ParseCondFormat(JSON(f));
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, f);
  }
}

TEST(RuleRecords, ReadingDecidesTheKindAndRefusesBadRecords) {
  // A record holding both shapes is read as a data bar, matching the order in which a format's
  // shape is tested.
  auto both = ParseCondFormat(
      R"({"ranges":"A1","dataBar":{"color":"red","min":{"type":"min"},"max":{"type":"max"}},"iconSet":{"icons":"arrows"}})");
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->IsBar());
  // Covers three tolerances at once: a key in another case is still found, the unknown key "x" is
  // ignored, and the condition beside a scale is discarded, leaving OpNone.
  auto scale = ParseCondFormat(
      R"({"RANGES":"A1","condition":"gt","scale":[{"type":"min","color":"red"},{"type":"max","color":"blue"}],"x":1})");
  ASSERT_TRUE(scale);
  EXPECT_TRUE(scale->IsScale());
  EXPECT_EQ(scale->Op, OpNone);

  // Each row breaks one thing and expects the message for exactly that. For example, arrows come
  // in 3, 4 or 5 icons, so five points would mean six icons and the set is refused. The missing
  // style is caught by the rule's own check, hence its sentence in the editor's wording.
  struct row {
    std::string record, want;
  } rows[] = {
      {R"({"ranges":"A1,nope","condition":"gt"})", R"(invalid ranges "A1,nope")"},
      {R"({"ranges":"A1","dataBar":{"color":"","min":{"type":"min"},"max":{"type":"max"}}})", R"(invalid data bar "")"},
      {R"({"ranges":"A1","dataBar":{"color":"none","min":{"type":"min"},"max":{"type":"max"}}})",
       R"(invalid data bar "none")"},
      {R"({"ranges":"A1","dataBar":{"color":"red","min":{"type":"low"},"max":{"type":"max"}}})",
       R"(invalid data bar "red")"},
      {R"({"ranges":"A1","iconSet":{"icons":"arrows","points":[{},{},{},{},{}]}})", R"(invalid icon set "arrows")"},
      {R"({"ranges":"A1","iconSet":{"icons":""}})", R"(invalid icon set "")"},
      {R"({"ranges":"A1","iconSet":{"icons":"arrows","points":[{"type":"x"},{"type":"max"}]}})", R"(invalid point "x")"},
      {R"({"ranges":"A1","scale":[{"type":"min","color":"pink"}]})", R"(invalid color scale point "min" "pink")"},
      {R"({"ranges":"A1","condition":"bigger","fill":"red"})", R"(invalid rule "bigger")"},
      {R"({"ranges":"A1","condition":"gt","values":["1","2","3"],"fill":"red"})", R"(invalid rule "gt")"},
      {R"({"ranges":"A1","condition":"gt","values":["1"]})", "Choose a text color, a fill or a text style"},
      {R"([1])", "an array where an object was expected"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.record);
    auto got = ParseCondFormat(r.record);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), r.want);
  }
  // Broken JSON has to fail too, but its wording is left open here.
  EXPECT_FALSE(ParseCondFormat("{"));
}

TEST(RuleRecords, Validations) {
  // No "display" key means the arrow, whose file word is empty, so writing the rule again adds no
  // such key.
  auto list = ParseValidation(R"({"ranges":"D2:D9","criteria":"list","items":["Yes","No"]})");
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(list->Kind, ValidList);
  EXPECT_EQ(list->Display, DropArrow);
  EXPECT_EQ(JSON(*list), R"({"ranges":"D2:D9","criteria":"list","items":["Yes","No"]})");

  Validation num;
  num.Ranges = Rs("A1");
  num.Kind = ValidNumber;
  num.Op = OpBetween;
  num.Args = {"1", "10"};
  num.Reject = true;
  num.Help = "Small numbers";
  num.Display = DropChip;  // not written for a kind without a dropdown
  EXPECT_EQ(JSON(num),
            R"({"ranges":"A1","criteria":"number","condition":"between","values":["1","10"],"reject":true,)"
            R"("help":"Small numbers"})");
  Validation range;
  range.Ranges = Rs("B1");
  range.Kind = ValidRange;
  range.Source = "Lists!A1:A5";
  range.Display = DropPlain;
  EXPECT_EQ(JSON(range), R"({"ranges":"B1","criteria":"range","source":"Lists!A1:A5","display":"plain"})");
  EXPECT_EQ(*ParseValidation(JSON(range)), range);

  // A validation has room for two bounds, so a third value is an error and is not silently cut
  // off.
  auto three = ParseValidation(R"({"ranges":"A1","criteria":"number","condition":"gt","values":["1","2","3"]})");
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().Message(), R"(invalid validation "number" "gt")");
}

// A workbook text read and written again.
std::string rewritten(std::string_view text) {
  // Failures come back as text too, so a test can compare either outcome with a single string.
  qjson::Reader in(text);
  auto wb = readBook(in);
  if (!wb) return "error: " + wb.error().Message();
  std::string out;
  if (!Write(**wb, out)) return "write failed";
  return out;
}

TEST(RuleFile, RoundTripsByteForByte) {
  // The model reaches rule records only through the attached seams. Repeated calls are ignored, so
  // each file test can attach for itself and run in any order.
  AttachRules();
  auto wb = NewBook();
  Sheet& s = *wb->Sheet(0);
  ASSERT_TRUE(s.Set(testing::A("B2"), "150"));
  ASSERT_TRUE(AddCondFormat(s, styled("B2:B9", OpGT, "100")));
  CondFormat scale;
  scale.Ranges = Rs("C:C");
  scale.Scale = {{PointMin, "", Color::Red}, {PointMax, "", Color::Green}};
  ASSERT_TRUE(AddCondFormat(s, scale));
  Validation list;
  list.Ranges = Rs("D2:D9");
  list.Items = {"Yes", "No"};
  ASSERT_TRUE(AddValidation(s, list));
  std::string text;
  ASSERT_TRUE(Write(*wb, text));
  // The separators are part of the check: a comma after the preceding member, two spaces before
  // the key, four before a record, and formats ahead of validations.
  EXPECT_NE(text.find(",\n  \"conditionalFormats\": [\n    {\"ranges\":\"B2:B9\""), std::string::npos) << text;
  EXPECT_NE(text.find("\n  ],\n  \"validations\": [\n    {\"ranges\":\"D2:D9\""), std::string::npos) << text;
  EXPECT_EQ(rewritten(text), text);

  // Equal text can't reveal a field that the writer leaves out, so the rules themselves are
  // compared as well. The look then shows that they work after reading: B2 holds 150, which passes
  // "greater than 100".
  qjson::Reader in(text);
  auto back = readBook(in);
  ASSERT_TRUE(back);
  EXPECT_EQ(RulesOf(*(*back)->Sheet(0)), RulesOf(s));
  EXPECT_TRUE(LookOf(*(*back)->Sheet(0), testing::A("B2")).Styled);
}

TEST(RuleFile, ABadRecordRefusesTheFile) {
  AttachRules();
  // Both records are well-formed JSON and the first is a good rule. The second fails only because
  // B1 lacks the leading "=", and that is enough to refuse the whole file.
  std::string text = R"({
  "version": 2,
  "cells": {},
  "conditionalFormats": [
    {"ranges":"A1","condition":"gt","values":["1"],"fill":"red"},
    {"ranges":"A1","condition":"formula","values":["B1"],"fill":"red"}
  ]
}
)";
  // The message names the array, then the record counted from 1.
  EXPECT_EQ(rewritten(text),
            "error: conditionalFormats: conditional format 2: A custom formula starts with =, e.g. =$C2>100");
}

TEST(RuleFile, OnlyTheArraysThatHoldRules) {
  AttachRules();
  auto wb = NewBook();
  std::string none;
  ASSERT_TRUE(Write(*wb, none));
  EXPECT_EQ(none.find("conditionalFormats"), std::string::npos);
  // A checkbox needs no items; without them it uses TRUE and FALSE.
  Validation box;
  box.Ranges = Rs("A1");
  box.Kind = ValidCheckbox;
  ASSERT_TRUE(AddValidation(*wb->Sheet(0), box));
  std::string some;
  ASSERT_TRUE(Write(*wb, some));
  // The arrays are independent: a sheet with only validations writes no empty list of formats.
  EXPECT_EQ(some.find("conditionalFormats"), std::string::npos);
  EXPECT_NE(some.find("\"validations\""), std::string::npos);
}

}  // namespace
}  // namespace qel::sheet::rules
