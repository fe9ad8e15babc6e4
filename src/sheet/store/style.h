#pragma once
// A cell's look apart from its number format: four font flags, horizontal alignment, wrapping, vertical alignment
// and a packed word of four borders.
//
// A Style is held by every rich cell, by each interned look of the cell store, by row, column and sheet line
// formats and by the format clipboard, and the theme reads its flags when it paints a cell; so it is a 12-byte
// plain value, copied and compared as a whole, owning no memory. Colour is also the colour type of conditional
// formats and data bars.
//
// This header stands alone (only <cstdint>, <string_view> and the address type): everything in it is constexpr
// and a pure function of its arguments.

#include <cstdint>
#include <string_view>

#include "formula/ref.h"

namespace qel::sheet {

// --- Enumerations ----------------------------------------------------------------------------------------------
// Each is an unsigned 8-bit value; 0 means "none set". String gives the name files and undo labels use, and the
// empty text for 0 and for any value past the table.

enum class Align : std::uint8_t { None = 0, Left = 1, Center = 2, Right = 3 };
enum class Wrap : std::uint8_t { None = 0, Wrap = 1, Clip = 2 };  // None: text overflows into empty neighbours
enum class VAlign : std::uint8_t { None = 0, Top = 1, Middle = 2, Bottom = 3 };
// Ordered by weight: none < thin < thick < double; merging strokes compares these numbers.
enum class Line : std::uint8_t { None = 0, Thin = 1, Thick = 2, Double = 3 };
// Seven values, so that a colour fits the four bits it has in a border word.
enum class Color : std::uint8_t { None = 0, Red = 1, Yellow = 2, Green = 3, Cyan = 4, Blue = 5, Magenta = 6 };
// One side of a cell. Every per-edge operation takes a value in this range.
enum class Edge : std::uint8_t { Top = 0, Bottom = 1, Left = 2, Right = 3 };
// What a user picks from the border menu. None selects all four edges; it clears them by being applied with line
// and colour 0.
enum class BorderKind : std::uint8_t { All = 0, Outer = 1, Inner = 2, Top = 3, Bottom = 4, Left = 5, Right = 6, None = 7 };

namespace detail {
template <std::size_t N>
constexpr std::string_view pick(const std::string_view (&names)[N], std::uint8_t v) {
  return v < N ? names[v] : std::string_view{};
}
}  // namespace detail

constexpr std::string_view String(Align a) {
  constexpr std::string_view names[] = {"", "left", "center", "right"};
  return detail::pick(names, static_cast<std::uint8_t>(a));
}
constexpr std::string_view String(Wrap w) {
  constexpr std::string_view names[] = {"", "wrap", "clip"};
  return detail::pick(names, static_cast<std::uint8_t>(w));
}
constexpr std::string_view String(VAlign v) {
  constexpr std::string_view names[] = {"", "top", "middle", "bottom"};
  return detail::pick(names, static_cast<std::uint8_t>(v));
}
constexpr std::string_view String(Line l) {
  constexpr std::string_view names[] = {"", "thin", "thick", "double"};
  return detail::pick(names, static_cast<std::uint8_t>(l));
}
constexpr std::string_view String(Color c) {
  constexpr std::string_view names[] = {"", "red", "yellow", "green", "cyan", "blue", "magenta"};
  return detail::pick(names, static_cast<std::uint8_t>(c));
}
// The menu text of a colour: "None" for 0 and for any value past the table, else the name capitalised ("Red").
// Undo labels use String instead.
constexpr std::string_view Title(Color c) {
  constexpr std::string_view names[] = {"None", "Red", "Yellow", "Green", "Cyan", "Blue", "Magenta"};
  auto v = static_cast<std::uint8_t>(c);
  return v < 7 ? names[v] : names[0];
}
// Every kind has a name, "all" for 0; a value past the table gives the empty text.
constexpr std::string_view String(BorderKind k) {
  constexpr std::string_view names[] = {"all", "outer", "inner", "top", "bottom", "left", "right", "none"};
  return detail::pick(names, static_cast<std::uint8_t>(k));
}

// How many lines to skip above content `height` lines tall in `room` lines. Top gives 0; otherwise the spare lines
// are room - height (at least 0): Middle, or None with `centre`, gives half of them rounded down; Bottom, or None
// without `centre`, gives all of them.
constexpr std::int64_t Offset(VAlign v, std::int64_t height, std::int64_t room, bool centre) {
  if (v == VAlign::Top) return 0;
  std::int64_t spare = room > height ? room - height : 0;
  if (v == VAlign::Middle || (v == VAlign::None && centre)) return spare / 2;
  return spare;
}

// --- Borders ---------------------------------------------------------------------------------------------------

// One edge's border. A colour with line None is still no border.
struct Stroke {
  ::qel::sheet::Line Line = Line::None;
  ::qel::sheet::Color Color = Color::None;
  bool operator==(const Stroke&) const = default;
};

// The four borders of a cell in one 32-bit word: the line of edge e at bit 2e (two bits), its colour at bit 8 + 4e
// (four bits), bits 24-31 always zero. The word 0 is no borders; files store the word as it is. Every operation is
// pure and returns a new word.
struct Borders {
  std::uint32_t W = 0;

  constexpr ::qel::sheet::Line Line(Edge e) const {
    return static_cast<::qel::sheet::Line>((W >> (2 * unsigned(e))) & 3u);
  }
  constexpr ::qel::sheet::Color Color(Edge e) const {
    return static_cast<::qel::sheet::Color>((W >> (8 + 4 * unsigned(e))) & 15u);
  }
  constexpr ::qel::sheet::Stroke Stroke(Edge e) const { return {Line(e), Color(e)}; }
  constexpr ::qel::sheet::Line Top() const { return Line(Edge::Top); }
  constexpr ::qel::sheet::Line Bottom() const { return Line(Edge::Bottom); }
  constexpr ::qel::sheet::Line Left() const { return Line(Edge::Left); }
  constexpr ::qel::sheet::Line Right() const { return Line(Edge::Right); }

  // Edge e's line replaced; line None clears the edge's colour too, so a removed border leaves nothing behind.
  constexpr Borders With(Edge e, ::qel::sheet::Line l) const {
    unsigned s = 2 * unsigned(e);
    Borders b{(W & ~(3u << s)) | ((unsigned(l) & 3u) << s)};
    return l == Line::None ? b.WithColor(e, Color::None) : b;
  }
  // Edge e's colour replaced, its line unchanged (even when that line is None).
  constexpr Borders WithColor(Edge e, ::qel::sheet::Color c) const {
    unsigned s = 8 + 4 * unsigned(e);
    return Borders{(W & ~(15u << s)) | ((unsigned(c) & 15u) << s)};
  }
  // With then WithColor: with line None and a colour, the colour stays in the word.
  constexpr Borders WithStroke(Edge e, ::qel::sheet::Line l, ::qel::sheet::Color c) const {
    return With(e, l).WithColor(e, c);
  }
  constexpr bool IsZero() const { return W == 0; }

  bool operator==(const Borders&) const = default;
};

// The edges a border kind puts on one cell of a range, flags in Edge order.
struct EdgeSet {
  bool Top = false, Bottom = false, Left = false, Right = false;

  // For each flagged edge, in the order top, bottom, left, right, the word becomes WithStroke(edge, l, c).
  constexpr Borders apply(Borders b, Line l, Color c) const {
    if (Top) b = b.WithStroke(Edge::Top, l, c);
    if (Bottom) b = b.WithStroke(Edge::Bottom, l, c);
    if (Left) b = b.WithStroke(Edge::Left, l, c);
    if (Right) b = b.WithStroke(Edge::Right, l, c);
    return b;
  }
  bool operator==(const EdgeSet&) const = default;
};

// The edges kind `k` gives cell `at` of the range from..to. A cell is on the first (last) row when its row is
// from's (to's) row, is not negative and the range does not span every row; columns alike. So on whole columns
// Outer sets only the left edge of the first column and the right edge of the last, and the -1 coordinates of
// row, column and sheet lines are never on an outer edge. All and None give all four edges; Inner gives the edges
// that are not on the outside.
constexpr EdgeSet edges(BorderKind k, formula::Addr from, formula::Addr to, formula::Addr at) {
  bool allRows = from.Row == 0 && to.Row == formula::MaxRows - 1;
  bool allCols = from.Col == 0 && to.Col == formula::MaxCols - 1;
  bool firstRow = at.Row == from.Row && at.Row >= 0 && !allRows;
  bool lastRow = at.Row == to.Row && at.Row >= 0 && !allRows;
  bool firstCol = at.Col == from.Col && at.Col >= 0 && !allCols;
  bool lastCol = at.Col == to.Col && at.Col >= 0 && !allCols;
  switch (k) {
    case BorderKind::Outer: return {firstRow, lastRow, firstCol, lastCol};
    case BorderKind::Inner: return {!firstRow, !lastRow, !firstCol, !lastCol};
    case BorderKind::Top: return {firstRow, false, false, false};
    case BorderKind::Bottom: return {false, lastRow, false, false};
    case BorderKind::Left: return {false, false, firstCol, false};
    case BorderKind::Right: return {false, false, false, lastCol};
    default: return {true, true, true, true};  // All, None, and anything past the table
  }
}

// --- Style -----------------------------------------------------------------------------------------------------

// A cell's look apart from its number format. The zero Style means no style.
struct Style {
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool Strikethrough = false;
  ::qel::sheet::Align Align = Align::None;
  ::qel::sheet::Wrap Wrap = Wrap::None;
  ::qel::sheet::VAlign VAlign = VAlign::None;
  // The cell's format and style stand alone and ignore line formats. Set by the look machinery only, never by a
  // user operation directly; it takes part in equality.
  bool own = false;
  ::qel::sheet::Borders Borders;

  // Every field zero, own and Borders included.
  constexpr bool IsZero() const { return *this == Style{}; }
  // All nine fields equal.
  bool operator==(const Style&) const = default;
};

}  // namespace qel::sheet
