#pragma once
// The shape of a formula text: what stays the same when the formula is filled down a column or across a row.
// Two texts have one shape when they read as the same tokens and each cell reference names the same cell
// relative to the cell holding the formula (absolute parts compared as written), so a reader can parse one
// of them and move its tree to the other's cell instead of parsing again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formula/ref.h"

namespace qel::formula {

// Writes the shape key of formula text (with its leading "=") at cell `at` into key, and the number of cell
// references it found into refs (each corner of a range counts once); false when the text does not lex, and
// then key says nothing. Whitespace is kept in the key, so texts that differ in spacing have different shapes.
bool ShapeKey(std::string_view text, Addr at, std::string& key, std::int64_t& refs);

// Appends to out the text a shape key stands for at cell `at`: the key's own text, each reference written as
// its place ("$" before a fixed part, upper-case letters). It is the text the key was made from whenever that
// text wrote its references so. False, with out in no particular state, when a reference falls off the grid
// or the key is malformed.
bool ShapeText(std::string_view key, Addr at, std::string& out);
// Whether ShapeText of the key at `at` succeeds and gives text, found without writing it: a file's formula cells are
// each checked against their neighbour's shape as they are read.
bool ShapeMatches(std::string_view key, Addr at, std::string_view text);

// A shape key taken apart once, for the many texts a reader tests against one shape: matches(at, text) is
// ShapeMatches(key, at, text) without reading the key's numbers again for every text.
class ShapePattern {
 public:
  ShapePattern() = default;
  explicit ShapePattern(std::string_view key);
  bool matches(Addr at, std::string_view text) const;

 private:
  // A run of text_, then (unless it is the last) one reference that moves: each part fixed or a distance.
  struct Piece {
    std::size_t from = 0, len = 0;
    bool ref = false, fixedCol = false, fixedRow = false;
    std::int64_t col = 0, row = 0;
  };
  // The key's own text with each reference fixed on both axes written out as the place it names.
  std::string text_;
  std::vector<Piece> pieces_;
  bool ok_ = false;  // the key is well formed; a malformed one matches nothing, as ShapeMatches
};

}  // namespace qel::formula
