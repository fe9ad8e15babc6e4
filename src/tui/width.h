#pragma once
// Display width and cutting of rendered terminal text.
//
// Rendered text mixes printable text with escape sequences (SGR styles, OSC 8 links). Everything here walks the
// text the way a terminal's parser does: escape sequences and control characters are zero-width and are kept
// intact (a cut never splits one, and a link's opening and closing both survive a cut), text is measured by
// extended grapheme clusters, a wide cluster counting 2 and a zero-width one 0. A text holding "\n" is measured
// and cut as one line; callers split lines first.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style.h"

namespace qel::tui {

// One piece of rendered text: a grapheme cluster, an escape sequence, or a control character.
struct Piece {
  enum class Kind : std::uint8_t { Cluster, Escape, Control };
  Kind K = Kind::Cluster;
  std::string_view Text;
  int Width = 0;  // 0 for escapes and controls
};

// Walks rendered text piece by piece without allocating.
class PieceReader {
 public:
  explicit PieceReader(std::string_view s) : s_(s) {}
  // False at the end.
  bool Next(Piece& p);

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<std::string_view> clusters_;
  std::size_t ci_ = 0;
};

// Display columns of the text.
int Width(std::string_view s);
// The text as it shows on the screen: its escape sequences and controls dropped.
std::string Visible(std::string_view s);
// The text cut to at most `width` columns, ending in `tail` (which counts within the width) when it had to be cut;
// a text that fits comes back unchanged. Escape sequences after the cut are kept, so styles and links close.
std::string Truncate(std::string_view s, int width, std::string_view tail = "…");
// The text cut to at most `width` columns with no mark.
std::string Cut(std::string_view s, int width);
// The text with its first `columns` display columns dropped (escape sequences kept); a wide cluster that
// straddles the edge leaves blanks for its visible half.
std::string CutLeft(std::string_view s, int columns);
// One string per display column: a cluster in its first column, "" in the second column of a wide one.
// Escape sequences and controls are dropped.
std::vector<std::string> Columns(std::string_view s);
// Word wrap to lines of at most `width` columns: breaks at blanks (which are dropped at the break), words wider
// than the width are broken between clusters, "\n" always breaks. Active styles and links are closed at each
// break and re-opened on the next line, so each line stands alone.
std::vector<std::string> Wrap(std::string_view s, int width);

// Blanks added up to `width` columns; a text at least as wide comes back unchanged (never cut).
std::string PadRight(std::string_view s, int width);
std::string PadLeft(std::string_view s, int width);
// Centred: the free room split with the smaller half (rounded down) on the left.
std::string Center(std::string_view s, int width);

// For plain (unstyled) text: the display column at which code point index `caret` starts, and the code point index
// of the cluster under display column `column` (the code point count when past the end).
int CaretColumn(std::string_view s, std::size_t caret);
std::size_t ColumnCaret(std::string_view s, int column);

// A rendered line painted in a row style's colours: the colours are applied at the start and again after every SGR
// sequence inside that resets them, and the line is padded with blanks in those colours to `width` (never cut).
// A style without foreground or background colour returns the line unchanged.
std::string Fill(std::string_view line, int width, const Style& style);

}  // namespace qel::tui
