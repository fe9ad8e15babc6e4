/*
 * Checks how a cell's look is stored and named: when a style counts as empty, the text of its
 * enumerations, how far content moves down inside its cell, and how four border edges share one
 * integer. The border tests cover a path in stages: strokes go into the word and are read back, a
 * border kind plus a selection picks the edges of one cell, and the picked edge set writes a
 * stroke into an existing word. Each test builds its own values, so none depends on another having
 * run.
 */
#include "sheet/store/style.h"

#include <gtest/gtest.h>

#include <string>

namespace qel::sheet {
namespace {

using formula::Addr;

// One non-default member is enough to make a style non-zero: the own flag, a border colour that
// has no line, or a vertical alignment.
TEST(Style, ZeroAndEquality) {
  EXPECT_TRUE(Style{}.IsZero());
  Style own;
  own.own = true;
  EXPECT_FALSE(own.IsZero());
  EXPECT_NE(own, Style{});  // own takes part in equality
  Style b;
  b.Borders = Borders{}.WithColor(Edge::Left, Color::Blue);
  EXPECT_FALSE(b.IsZero());
  Style a;
  a.VAlign = VAlign::Bottom;
  EXPECT_FALSE(a.IsZero());
}

// Casts such as Align(4) stand for values outside the enumeration: String answers with empty text,
// while Title falls back to None. The zero value differs by type, since Align::None has no text
// but BorderKind::None is spelled out.
TEST(Style, Names) {
  struct Case {
    std::string_view got, want;
  } cases[] = {
      {String(Align::None), ""},          {String(Align::Center), "center"},
      {String(Align(4)), ""},             {String(Wrap::Clip), "clip"},
      {String(Wrap(3)), ""},              {String(VAlign::Middle), "middle"},
      {String(Line::Double), "double"},   {String(Line(4)), ""},
      {String(Color::Magenta), "magenta"}, {String(Color(9)), ""},
      {Title(Color::None), "None"},       {Title(Color::Cyan), "Cyan"},
      {Title(Color(9)), "None"},          {Title(Color(7)), "None"},
      {String(BorderKind::All), "all"},   {String(BorderKind::None), "none"},
      {String(BorderKind(8)), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The result comes from room minus height. With height 1 and room 6 that is 5, so Bottom skips 5,
// Middle 5 / 2 = 2 and Top 0. VAlign::None acts like Bottom, or like Middle when centre is set.
TEST(Style, Offset) {
  struct Case {
    VAlign v;
    std::int64_t height, room;
    bool centre;
    std::int64_t want;
  } cases[] = {
      // Content taller than its room: nothing to skip, whatever the alignment.
      {VAlign::None, 3, 2, false, 0},   {VAlign::None, 3, 2, true, 0},  {VAlign::Top, 3, 2, false, 0},
      {VAlign::Middle, 3, 2, false, 0}, {VAlign::Bottom, 3, 2, false, 0},
      {VAlign::None, 1, 6, false, 5},   {VAlign::None, 1, 6, true, 2},  {VAlign::Top, 1, 6, true, 0},
      {VAlign::Middle, 1, 6, false, 2}, {VAlign::Bottom, 1, 6, true, 5}, {VAlign::Middle, 2, 2, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Offset(c.v, c.height, c.room, c.centre), c.want) << int(c.v) << " " << c.height << "/" << c.room;
}

TEST(Borders, Word) {
  Borders b = Borders{}.WithStroke(Edge::Top, Line::Thick, Color::Red).WithStroke(Edge::Left, Line::Thin, Color::Blue);
  // 327954 is 0x50112. Each edge has two line bits from bit 0 and four colour bits from bit 8, in
  // the order top, bottom, left, right. Thick on top gives 0x2, Thin on the left 0x10, Red on top
  // 0x100 and Blue on the left 0x50000.
  EXPECT_EQ(b.W, 327954u);
  EXPECT_EQ(b.Top(), Line::Thick);
  EXPECT_EQ(b.Left(), Line::Thin);
  EXPECT_EQ(b.Bottom(), Line::None);
  EXPECT_EQ(b.Right(), Line::None);
  EXPECT_EQ(b.Stroke(Edge::Left), (Stroke{Line::Thin, Color::Blue}));
  EXPECT_EQ(b.Color(Edge::Top), Color::Red);
  EXPECT_FALSE(b.IsZero());
  // Four edges of two line bits and four colour bits fill 24 bits, so the top byte stays clear.
  EXPECT_EQ(b.W >> 24, 0u);
}

TEST(Borders, RemovingALineClearsItsColour) {
  Borders b = Borders{}.WithStroke(Edge::Bottom, Line::Double, Color::Red).WithStroke(Edge::Right, Line::Thin,
                                                                                       Color::Green);
  // A colour left behind here would keep the word non-zero after its line is gone. The Right edge
  // must come through with both of its parts.
  Borders cleared = b.With(Edge::Bottom, Line::None);
  EXPECT_EQ(cleared.W & 0x0000F00Cu, 0u);  // bits 2-3 and 12-15
  EXPECT_EQ(cleared.Stroke(Edge::Right), (Stroke{Line::Thin, Color::Green}));
  // Changing a line keeps the colour.
  EXPECT_EQ(b.With(Edge::Bottom, Line::Thin).Color(Edge::Bottom), Color::Red);
}

TEST(Borders, ColourWithoutLine) {
  Borders b = Borders{}.WithColor(Edge::Right, Color::Yellow);
  EXPECT_EQ(b.Line(Edge::Right), Line::None);
  EXPECT_EQ(b.Color(Edge::Right), Color::Yellow);
  EXPECT_FALSE(b.IsZero());
  // WithStroke with line none keeps a colour given with it, and clears it when given none.
  EXPECT_EQ(Borders{}.WithStroke(Edge::Top, Line::None, Color::Cyan).Color(Edge::Top), Color::Cyan);
  EXPECT_TRUE(b.WithStroke(Edge::Right, Line::None, Color::None).IsZero());
}

// EdgeSet lists top, bottom, left, right, and Addr is column before row. Outer picks the sides of
// a cell on the rim of the selection, Inner those that face another selected cell: in a1 to c3,
// corner c3 has bottom and right on the rim, which leaves top and left for Inner.
TEST(Borders, EdgesByKind) {
  const Addr a1{0, 0}, c3{2, 2}, b2{1, 1}, a2{0, 1};
  constexpr EdgeSet all{true, true, true, true}, none{};
  struct Case {
    const char* name;
    BorderKind k;
    Addr from, to, at;
    EdgeSet want;
  } cases[] = {
      {"inner single", BorderKind::Inner, b2, b2, b2, none},
      {"outer single", BorderKind::Outer, b2, b2, b2, all},
      {"outer corner", BorderKind::Outer, a1, c3, a1, {true, false, true, false}},
      {"outer middle", BorderKind::Outer, a1, c3, b2, none},
      {"outer left edge", BorderKind::Outer, a1, c3, a2, {false, false, true, false}},
      {"inner middle", BorderKind::Inner, a1, c3, b2, all},
      {"inner corner", BorderKind::Inner, a1, c3, c3, {true, false, true, false}},
      {"top", BorderKind::Top, a1, c3, a1, {true, false, false, false}},
      {"top not first", BorderKind::Top, a1, c3, b2, none},
      {"bottom", BorderKind::Bottom, a1, c3, c3, {false, true, false, false}},
      {"left", BorderKind::Left, a1, c3, a2, {false, false, true, false}},
      {"right", BorderKind::Right, a1, c3, c3, {false, false, false, true}},
      {"all", BorderKind::All, a1, c3, b2, all},
      {"none selects all", BorderKind::None, a1, c3, b2, all},
      // Whole rows span every column: no left or right edge exists.
      {"left on whole rows", BorderKind::Left, {0, 3}, {16383, 5}, {0, 3}, none},
      {"outer on whole rows", BorderKind::Outer, {0, 3}, {16383, 5}, {0, 3}, {true, false, false, false}},
      // Whole columns: only the sides.
      {"outer on whole columns", BorderKind::Outer, {1, 0}, {2, 1048575}, {1, 0}, {false, false, true, false}},
      // The -1 marker of a line format is never on an edge.
      {"outer on a column line", BorderKind::Outer, {-1, 0}, {-1, 0}, {-1, 0}, {true, true, false, false}},
      {"outer on the sheet", BorderKind::Outer, {-1, -1}, {-1, -1}, {-1, -1}, none},
  };
  for (const auto& c : cases) EXPECT_EQ(edges(c.k, c.from, c.to, c.at), c.want) << c.name;
}

TEST(Borders, ApplyInEdgeOrder) {
  // Selects top and right, so Left must keep its earlier stroke and Bottom must stay without a
  // line.
  EdgeSet s{true, false, false, true};
  Borders b = s.apply(Borders{}.WithStroke(Edge::Left, Line::Thin, Color::Red), Line::Thick, Color::Green);
  EXPECT_EQ(b.Stroke(Edge::Top), (Stroke{Line::Thick, Color::Green}));
  EXPECT_EQ(b.Stroke(Edge::Right), (Stroke{Line::Thick, Color::Green}));
  EXPECT_EQ(b.Stroke(Edge::Left), (Stroke{Line::Thin, Color::Red}));
  EXPECT_EQ(b.Line(Edge::Bottom), Line::None);
  // Applying the kind none with zeros clears everything.
  EXPECT_TRUE(edges(BorderKind::None, {0, 0}, {0, 0}, {0, 0}).apply(b, Line::None, Color::None).IsZero());
}

}  // namespace
}  // namespace qel::sheet
