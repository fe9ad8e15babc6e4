// The cell canvas a screen is composed on: the frame text and the boxes drawn over it.

#include "tui/canvas.h"

#include <algorithm>

#include "tui/width.h"

namespace qel::tui {

// cells_ is declared after w_ and h_, so it is sized from their clamped values.
Canvas::Canvas(int width, int height)
    : w_(std::max(width, 0)), h_(std::max(height, 0)), cells_(static_cast<std::size_t>(w_ * h_)) {}

// Only records the layer and marks the cells stale; compose draws it later. The loop measures each
// line for HitTest, and a trailing newline adds an empty last line: "ab\n" gives widths 2 and 0.
void Canvas::Draw(int x, int y, std::string_view text, int z, std::string id) {
  Layer l{x, y, z, std::string(text), std::move(id), {}, layers_.size()};
  std::string_view t = l.text;
  for (;;) {
    auto nl = t.find('\n');
    l.widths.push_back(tui::Width(t.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    t.remove_prefix(nl + 1);
  }
  // t views l.text, so the measuring has to be finished before the layer is moved.
  layers_.push_back(std::move(l));
  composed_ = false;
}

// A cluster is drawn whole or not at all: on 5 columns, a wide one at x 4 is dropped because 4 + 2
// > 5. The check also keeps row[x + 1] below inside the row.
void Canvas::put(int x, int y, std::string_view g, int width, const Style& st) {
  if (y < 0 || y >= h_ || x < 0 || x + std::max(width, 1) > w_) return;
  Cell* row = &cells_[static_cast<std::size_t>(y * w_)];
  // Overwriting half of a wide cluster leaves a blank in its other half.
  if (row[x].Width == 0 && x > 0) row[x - 1] = Cell{" ", row[x - 1].St, 1};
  int end = x + std::max(width, 1);
  // A width of 0 at end marks the right half of a wide cluster whose left half is about to be
  // overwritten.
  if (end < w_ && row[end].Width == 0) row[end] = Cell{" ", row[end].St, 1};
  if (row[x].Width == 2 && width < 2 && x + 1 < w_) row[x + 1] = Cell{" ", row[x + 1].St, 1};
  row[x].G.assign(g);
  row[x].St = st;
  row[x].Width = width;
  if (width == 2) {
    row[x + 1].G.clear();
    row[x + 1].St = st;
    row[x + 1].Width = 0;
  }
}

void Canvas::compose() {
  if (composed_) return;
  std::fill(cells_.begin(), cells_.end(), Cell{});
  std::vector<const Layer*> order;
  for (const auto& l : layers_) order.push_back(&l);
  // The stable sort keeps equal z in Draw order, the same tie-break HitTest makes with order.
  std::stable_sort(order.begin(), order.end(), [](const Layer* a, const Layer* b) { return a->z < b->z; });
  for (const Layer* l : order) {
    Style st;
    int cx = l->x, cy = l->y;
    PieceReader r(l->text);
    Piece p;
    while (r.Next(p)) {
      if (p.K == Piece::Kind::Control) {
        if (p.Text == "\n") {
          ++cy;
          cx = l->x;
          st = Style{};  // every line of a layer stands alone, as rendered lines do
        }
        continue;
      }
      if (p.K == Piece::Kind::Escape) {
        std::string_view e = p.Text;
        if (e.starts_with("\x1b[") && e.ends_with("m")) {
          ApplySGR(st, e.substr(2, e.size() - 3));
        } else if (e.starts_with("\x1b]8;")) {
          std::string_view body = e.substr(4);
          body.remove_suffix(body.ends_with("\a") ? 1 : body.ends_with("\x1b\\") ? 2 : 0);
          auto semi = body.find(';');
          // The body is now parameters, a semicolon and the target: "id=1;u" stores "u", and an
          // empty target ends the link.
          st.Link = semi == std::string_view::npos ? std::string() : std::string(body.substr(semi + 1));
        }
        continue;
      }
      // At the left edge of a layer's line there is no cell of its own to join, so the cluster is
      // dropped.
      if (p.Width == 0) {
        // A zero-width cluster on its own joins the cell before it.
        if (cx > l->x && cy >= 0 && cy < h_ && cx - 1 < w_ && cx - 1 >= 0) {
          cells_[static_cast<std::size_t>(cy * w_ + cx - 1)].G.append(p.Text);
        }
        continue;
      }
      put(cx, cy, p.Text, p.Width, st);
      // Advances even when put clipped the cluster, so "xyz" drawn at x -1 still lands y in column
      // 0.
      cx += p.Width;
    }
  }
  composed_ = true;
}

const Cell& Canvas::At(int x, int y) {
  compose();
  return cells_[static_cast<std::size_t>(std::clamp(y, 0, h_ - 1) * w_ + std::clamp(x, 0, w_ - 1))];
}

std::string Canvas::Render() {
  compose();
  std::string out;
  out.reserve(cells_.size() * 2);
  for (int y = 0; y < h_; ++y) {
    if (y > 0) out.push_back('\n');
    // Each row starts from plain and is closed at its end, so its text can stand alone.
    const Style* cur = nullptr;
    static const Style kPlain;
    for (int x = 0; x < w_; ++x) {
      const Cell& c = cells_[static_cast<std::size_t>(y * w_ + x)];
      if (c.Width == 0) continue;
      const Style& prev = cur ? *cur : kPlain;
      if (!(c.St == prev)) {
        bool sgrSame = prev.Fg == c.St.Fg && prev.Bg == c.St.Bg && prev.UnderlineColor == c.St.UnderlineColor &&
                       prev.UnderlineKind == c.St.UnderlineKind && prev.Bold == c.St.Bold &&
                       prev.Italic == c.St.Italic && prev.Strikethrough == c.St.Strikethrough &&
                       prev.Reverse == c.St.Reverse;
        if (!sgrSame) {
          Style a = prev, b = c.St;
          a.Link.clear();
          b.Link.clear();
          // Any old styling is reset before the new one is opened in full: going from red to bold
          // writes ESC[m first, so the red does not carry over.
          if (!a.Plain()) out += "\x1b[m";
          out += b.Open();
        }
        if (prev.Link != c.St.Link) {
          if (!prev.Link.empty()) out += "\x1b]8;;\x1b\\";
          if (!c.St.Link.empty()) out += "\x1b]8;;" + c.St.Link + "\x1b\\";
        }
      }
      cur = &c.St;
      out += c.G;
    }
    if (cur && !cur->Plain()) {
      Style a = *cur;
      a.Link.clear();
      if (!a.Plain()) out += "\x1b[m";
      if (!cur->Link.empty()) out += "\x1b]8;;\x1b\\";
    }
  }
  return out;
}

// Uses the recorded line widths and needs no compose. Each line counts with its own width, so a
// point right of a short line falls through to the layer below.
std::string Canvas::HitTest(int x, int y) const {
  const Layer* best = nullptr;
  for (const auto& l : layers_) {
    if (l.id.empty() || y < l.y || y >= l.y + static_cast<int>(l.widths.size())) continue;
    int w = l.widths[static_cast<std::size_t>(y - l.y)];
    if (x < l.x || x >= l.x + w) continue;
    if (!best || l.z > best->z || (l.z == best->z && l.order > best->order)) best = &l;
  }
  return best ? best->id : std::string();
}

}  // namespace qel::tui
