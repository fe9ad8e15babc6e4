#pragma once
// A cell canvas for composing a screen from layers: the frame text, chart boxes and floating boxes drawn over it.
//
// Each layer is styled multi-line text placed at a point with a z order and an id. Render composes the layers into
// cells (each keeping its grapheme, style and link, parsed from the text's SGR and OSC 8 sequences) and writes the
// cells back as text; HitTest answers which layer is topmost at a point.

#include <string>
#include <string_view>
#include <vector>

#include "tui/style.h"

namespace qel::tui {

struct Cell {
  std::string G = " ";  // the grapheme cluster; "" in the second column of a wide one
  Style St;
  int Width = 1;  // 2 for a wide cluster, 0 for the column it covers
};

class Canvas {
 public:
  Canvas(int width, int height);

  int Width() const { return w_; }
  int Height() const { return h_; }

  // Adds a layer: the text's lines from (x, y) down. A higher z is drawn over a lower one, equal z in the order
  // drawn. An empty id leaves the layer out of HitTest (transparent to the mouse). Parts off the canvas are clipped.
  void Draw(int x, int y, std::string_view text, int z = 0, std::string id = {});
  // The composed canvas as text: one line per row, full width, styles and links re-emitted only where they change.
  std::string Render();
  // The composed cell at (x, y) (Render composes; this composes when layers changed since).
  const Cell& At(int x, int y);
  // The id of the topmost layer with an id whose text covers (x, y); "" when none.
  std::string HitTest(int x, int y) const;

 private:
  struct Layer {
    int x, y, z;
    std::string text;
    std::string id;
    std::vector<int> widths;  // display width of each line
    std::size_t order;
  };
  void compose();
  void put(int x, int y, std::string_view g, int width, const Style& st);

  int w_, h_;
  std::vector<Layer> layers_;
  std::vector<Cell> cells_;
  bool composed_ = false;
};

}  // namespace qel::tui
