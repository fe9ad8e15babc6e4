// Row text layout: where each cell's text starts, spills into empty neighbours and is cut.

#include "ui/widgets/rowtext/rowtext.h"

#include <utf8proc.h>

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"

namespace qel::ui::rowtext {
namespace {

// Turns the cells of a row into per-column spans of blanks and text, measuring in display columns
// by grapheme cluster. LayoutLine resets the spans, finds the filled cells that can reach the
// view, computes column edges and hands those cells to rowLayout::place from left to right, where
// the room one cell claims is closed to the next. Merged spreads the text of a single merged block
// in a similar way, and both slice text through cutter, which only moves forward. Shapes::Row and
// place wrap through the same wrapInto at the column width less 2, so both break a text at the
// same places.
struct cluster {
  std::size_t len = 0;
  int width = 0;
};

// The cluster starting at byte i: one byte for ASCII (width 1 when printable, else 0), otherwise the grapheme
// cluster at i. unicode::Graphemes would do, but it returns a vector, and this runs for every cell of every frame;
// the break rule is the same, an invalid byte standing alone.
cluster nextCluster(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, c >= 0x20 && c < 0x7F ? 1 : 0};
  auto d = utf8::Decode(s, i);
  // A real U+FFFD in the text takes three bytes in UTF-8, so size 1 marks an invalid byte.
  if (d.rune == utf8::kReplacement && d.size == 1) return {1, 1};
  std::size_t j = i + d.size;
  // utf8proc carries context from pair to pair here, for instance to split a run of regional
  // indicators into flags of two. It has to start at 0 for each cluster.
  utf8proc_int32_t state = 0;
  char32_t prev = d.rune;
  while (j < s.size()) {
    auto e = utf8::Decode(s, j);
    if (e.rune == utf8::kReplacement && e.size == 1 && static_cast<unsigned char>(s[j]) >= 0x80) break;
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev), static_cast<utf8proc_int32_t>(e.rune),
                                         &state))
      break;
    prev = e.rune;
    j += e.size;
  }
  return {j - i, unicode::ClusterWidth(s.substr(i, j - i))};
}

int textWidth(std::string_view s) {
  // Empty text passes this test too and gets width 0.
  bool ascii = std::all_of(s.begin(), s.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; });
  if (ascii) return static_cast<int>(s.size());
  int w = 0;
  for (std::size_t i = 0; i < s.size();) {
    cluster c = nextCluster(s, i);
    w += c.width;
    i += c.len;
  }
  return w;
}

// The longest prefix of whole clusters at most `width` columns wide.
std::string_view prefixOf(std::string_view s, int width) {
  std::size_t i = 0;
  int col = 0;
  while (i < s.size()) {
    cluster c = nextCluster(s, i);
    // A zero-width cluster after the last one that fits still passes, so it stays with the prefix.
    // A negative width yields an empty prefix.
    if (col + c.width > width) break;
    col += c.width;
    i += c.len;
  }
  return s.substr(0, i);
}

// Cuts one text by display columns, walking it once: successive cuts ask for increasing columns.
struct cutter {
  std::string_view s;
  std::size_t pos = 0;
  int col = 0;

  // The clusters that end after column a and at or before column b (so one straddling a comes in whole).
  std::string_view cut(int a, int b) {
    while (pos < s.size()) {
      cluster c = nextCluster(s, pos);
      // Text before a is skipped, not returned, which is how a cell starting left of the view
      // loses its hidden part.
      if (col + c.width > a) break;
      pos += c.len;
      col += c.width;
    }
    std::size_t start = pos;
    while (pos < s.size()) {
      cluster c = nextCluster(s, pos);
      // A wide cluster crossing b is left for the next cut, which takes it whole. With b = 9, a
      // cluster on columns 8 and 9 is held back.
      if (col + c.width > b) break;
      pos += c.len;
      col += c.width;
    }
    return s.substr(start, pos - start);
  }
};

// True for empty text as well; place then retries, and keeps the first text if the second is empty
// too.
bool allHash(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return ch == '#'; });
}

// Sets len to the bytes of the code point at i whatever the answer, so callers can step over it
// either way.
bool isBlank(std::string_view s, std::size_t i, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return c == ' ' || (c >= '\t' && c <= '\r');
  }
  auto d = utf8::Decode(s, i);
  len = d.size;
  return unicode::IsSpace(d.rune);
}

// The returned reference dies when a later call grows the vector, so wrapInto holds the index of
// its current line instead.
std::string& nextLine(detail::Lines& out) {
  if (out.n == out.v.size()) out.v.emplace_back();
  std::string& l = out.v[out.n++];
  l.clear();
  return l;
}

// Wrap into reused lines.
void wrapInto(std::string_view text, int width, detail::Lines& out) {
  width = std::max(width, 1);
  out.n = 0;
  for (;;) {
    std::size_t nl = text.find('\n');
    std::string_view para = text.substr(0, nl);
    std::size_t cur = out.n;  // index of the current line
    nextLine(out);
    int curW = 0;
    for (std::size_t i = 0; i < para.size();) {
      std::size_t len = 0;
      if (isBlank(para, i, len)) {
        i += len;
        continue;
      }
      std::size_t j = i;
      while (j < para.size() && !isBlank(para, j, len)) j += len;
      std::string_view word = para.substr(i, j - i);
      i = j;
      int ww = textWidth(word);
      if (!out.v[cur].empty() && curW + 1 + ww <= width) {
        out.v[cur] += ' ';
        out.v[cur] += word;
        curW += 1 + ww;
        continue;
      }
      if (!out.v[cur].empty()) {
        cur = out.n;
        nextLine(out);
        curW = 0;
      }
      // Cuts full pieces off a long word and leaves the rest as the current line, so following
      // words can join it: "abcdefghijkl mn" at width 5 gives "abcde", "fghij", "kl mn".
      while (ww > width) {
        std::string_view piece = prefixOf(word, width);
        // The first cluster alone exceeds the width. Taking it anyway makes the loop advance.
        if (piece.empty()) piece = word.substr(0, nextCluster(word, 0).len);
        if (piece.size() == word.size()) break;  // one cluster wider than the width: it is the rest
        out.v[cur] = piece;
        cur = out.n;
        nextLine(out);
        word.remove_prefix(piece.size());
        ww = textWidth(word);
      }
      out.v[cur] = word;
      curW = ww;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Clears strings without releasing their storage, and also wipes the fields the UI filled on the
// previous frame.
void resetSpan(Span& sp, int width) {
  sp.Lead = 0;
  sp.Text.clear();
  sp.Trail = width;
  sp.Style = {};
  sp.Owner = 0;
  sp.Link.clear();
  sp.Error = false;
  sp.Invalid = false;
}

}  // namespace

namespace detail {

// Working state of one LayoutLine call. LayoutLine initialises it by position, so the field order
// matters, and place must be called in ascending column order because of edge.
struct rowLayout {
  const Source& s;
  Scratch& sc;
  std::int64_t row, first, last, left, right;
  Line line;
  bool shaped;
  // Right end of the room claimed by the cells placed so far; later cells may not spill left past
  // it.
  int edge = 0;

  // Valid for left to right + 1, the last giving the right edge of the final column.
  int xAt(std::int64_t col) const { return sc.x_[static_cast<std::size_t>(col - left)]; }

  // Whether text may spill into column col across the boundary at the left edge of column `boundary`.
  bool freeCol(std::int64_t col, std::int64_t boundary) const {
    if (s.Filled({col, row})) return false;
    if (!shaped) return true;
    // Spilling right into col crosses col's own left edge; spilling left from col + 1 crosses the
    // left edge of col + 1. Hence the separate boundary.
    return !s.MergeAt({col, row}) && s.StrokeLeft({boundary, row}) == sheet::Line::None;
  }

  void place(std::int64_t c) {
    Addr a{c, row};
    int L = xAt(c), R = xAt(c + 1), W = R - L;
    value::Kind k = s.Kind(a);
    int align = s.Display(a, W, sc.text_);
    std::string_view text = sc.text_;
    bool margin = true;
    // Asking for one column more lets the number use the margin: 1234567890 in a column of 10
    // shows "#"s at first, then fits at width 11 and, right-aligned with no margin, starts exactly
    // at L. The last sheet column counts as having an empty neighbour.
    if (k == value::KindNumber && allHash(text) && !(c + 1 < formula::MaxCols && s.Filled({c + 1, row}))) {
      int again = s.Display(a, W + 1, sc.retry_);
      if (!allHash(sc.retry_)) {
        text = sc.retry_;
        align = again;
        margin = false;
      }
    }
    sheet::Style st = s.Effective(a);
    // The cell's own alignment wins, except over accounting text, which brings its own spacing.
    // The cast needs sheet::Align to number its values like the Align constants.
    if (st.Align != sheet::Align::None && align != AlignAccounting) align = static_cast<int>(st.Align);

    if (shaped) {
      if (s.MergeAt(a)) return;
      if (st.Wrap == sheet::Wrap::Wrap && k == value::KindText) {
        wrapInto(text, W - 2, sc.wrap_);
        int n = static_cast<int>(sc.wrap_.n);
        // First screen line of the wrapped block. With N = 5 and n = 3 it is 2 at the bottom, 1 in
        // the middle and 0 at the top; a block taller than the row starts at 0 and loses its end.
        int e = st.VAlign == sheet::VAlign::Top ? 0 : std::max(0, line.N - n);
        if (st.VAlign == sheet::VAlign::Middle) e /= 2;
        int idx = line.K - e;
        if (idx < 0 || idx >= n) return;
        text = sc.wrap_.v[static_cast<std::size_t>(idx)];
      } else {
        int on = st.VAlign == sheet::VAlign::Top ? 0 : st.VAlign == sheet::VAlign::Middle ? (line.N - 1) / 2 : line.N - 1;
        if (line.K != std::max(on, 0)) return;
      }
    }

    int w = textWidth(text), p = margin ? 1 : 0, start;
    switch (align) {
      // Text wider than the column starts left of it: W = 10 and w = 13 give L - 1, so one column
      // hangs over on the left and two on the right.
      case AlignCenter: start = L + (W - w) / 2; break;
      case AlignRight: start = R - p - w; break;
      case AlignAccounting: start = L; break;
      default: start = L + p; break;
    }

    int lo = std::max(L, edge), hi = R;
    std::int64_t loCol = c, hiCol = c;
    if (st.Wrap == sheet::Wrap::None && k == value::KindText) {
      // Claims one whole column at a time until the text fits or something blocks it. A text of
      // width 25 starting at 1 ends at 26, so hi goes 10, 20, 30 in columns of 10.
      while (start + w > hi && hiCol + 1 <= right && freeCol(hiCol + 1, hiCol + 1)) {
        ++hiCol;
        hi = xAt(hiCol + 1);
      }
      while (start < lo && loCol - 1 >= left && freeCol(loCol - 1, loCol)) {
        --loCol;
        lo = xAt(loCol);
        // This column already belongs to an earlier cell. Stopping at edge keeps that cell's spans
        // from being overwritten.
        if (lo < edge) {
          lo = edge;
          break;
        }
      }
    }
    edge = hi;

    cutter cut{text};
    // Ascending order is required by cutter, whose position never goes back.
    for (std::int64_t col = std::max(loCol, first); col <= std::min(hiCol, last); ++col) {
      int xl = xAt(col), xr = xAt(col + 1);
      // Skips a column that loCol reached but edge denied.
      if (xl >= hi || xr <= lo) continue;
      Span& sp = sc.spans_[static_cast<std::size_t>(col - first)];
      sp.Style = st;
      sp.Owner = c;
      int from = std::max({start, xl, lo}), to = std::min({xr, start + w, hi});
      if (from < to) {
        sp.Lead = from - xl;
        sp.Text.assign(cut.cut(from - start, to - start));
        sp.Trail = xr - to;
      } else {
        sp.Lead = 0;
        sp.Text.clear();
        sp.Trail = xr - xl;
      }
    }
  }
};

}  // namespace detail

std::span<const Span> Scratch::LayoutLine(const Source& s, std::int64_t row, std::int64_t first, int count,
                                          std::int64_t lo, std::int64_t hi, Line line) {
  if (count <= 0) return {};
  auto n = static_cast<std::size_t>(count);
  // Grows only, so the strings of spans beyond a narrower view stay available for reuse.
  if (spans_.size() < n) spans_.resize(n);
  std::int64_t last = first + count - 1;
  for (std::size_t j = 0; j < n; ++j) resetSpan(spans_[j], s.ColWidth(first + static_cast<std::int64_t>(j)));

  // Only the nearest filled cell on either side can reach into the view: any further one is blocked by it.
  std::int64_t left = first, right = last;
  if (first - 1 >= lo)
    if (auto f = s.NextFilledCol(row, first - 1, -1, std::max(lo, first - 256))) left = *f;
  if (last + 1 <= hi)
    if (auto f = s.NextFilledCol(row, last + 1, +1, std::min(hi, last + 256))) right = *f;

  // One left edge per column plus the closing right edge: columns 3 to 5 need four entries.
  x_.resize(static_cast<std::size_t>(right - left + 2));
  x_[0] = 0;
  for (std::int64_t c = left; c <= right; ++c) {
    auto i = static_cast<std::size_t>(c - left);
    x_[i + 1] = x_[i] + s.ColWidth(c);
  }

  detail::rowLayout lay{s, *this, row, first, last, left, right, line, s.Shaped()};
  for (auto c = s.NextFilledCol(row, left, +1, right); c;
       c = *c < right ? s.NextFilledCol(row, *c + 1, +1, right) : std::nullopt)
    lay.place(*c);

  // Texts of two cells never touch: the left one gives up its last column.
  for (std::size_t j = 0; j + 1 < n; ++j) {
    Span &l = spans_[j], &r = spans_[j + 1];
    // Text of one owner running on across the boundary must stay whole, and a blank on either side
    // already separates two cells.
    if (l.Text.empty() || r.Text.empty() || l.Trail != 0 || r.Lead != 0 || l.Owner == r.Owner) continue;
    l.Text.resize(prefixOf(l.Text, textWidth(l.Text) - 1).size());
    l.Trail = 1;
  }
  return {spans_.data(), n};
}

std::vector<Span> Merged(const Source& s, Addr topLeft, Addr bottomRight, std::int64_t a, std::int64_t b, bool show) {
  std::vector<Span> out;
  if (b < a) return out;
  std::int64_t f = topLeft.Col, t = bottomRight.Col;
  // Left edges measured from f's left edge.
  auto edgeOf = [&](std::int64_t col) {
    // Columns left of f get negative positions, so a view may begin before the range.
    int x = 0;
    for (std::int64_t c = f; c < col; ++c) x += s.ColWidth(c);
    for (std::int64_t c = col; c < f; ++c) x -= s.ColWidth(c);
    return x;
  };
  int total = edgeOf(t + 1);
  sheet::Style st = s.Effective(topLeft);
  out.resize(static_cast<std::size_t>(b - a + 1));
  for (std::int64_t col = a; col <= b; ++col) {
    Span& sp = out[static_cast<std::size_t>(col - a)];
    sp.Trail = s.ColWidth(col);
    sp.Owner = f;
    sp.Style = st;
  }
  if (!show || !s.Filled(topLeft)) return out;
  std::string buf;
  int align = s.Display(topLeft, total, buf);
  if (align != AlignAccounting) align = st.Align != sheet::Align::None ? static_cast<int>(st.Align) : AlignCenter;
  // In a range 30 wide, forty letters are cut to 28 and, centred, start at column 1.
  std::string_view text = prefixOf(buf, std::max(total - 2, 0));
  int w = textWidth(text), start;
  switch (align) {
    case AlignLeft: start = 1; break;
    case AlignRight: start = total - w - 1; break;
    case AlignAccounting: start = 0; break;
    default: start = (total - w) / 2; break;
  }
  cutter cut{text};
  int xl = edgeOf(a);
  for (std::int64_t col = a; col <= b; ++col) {
    Span& sp = out[static_cast<std::size_t>(col - a)];
    // Trail still holds the full column width from the first loop, so it has to be read before the
    // text branch overwrites it.
    int xr = xl + sp.Trail;
    int from = std::max(start, xl), to = std::min(xr, start + w);
    if (from < to) {
      sp.Lead = from - xl;
      sp.Text.assign(cut.cut(from - start, to - start));
      sp.Trail = xr - to;
    }
    xl = xr;
  }
  return out;
}

std::vector<std::string> Wrap(std::string_view text, int width) {
  detail::Lines lines;
  wrapInto(text, width, lines);
  lines.v.resize(lines.n);
  // The explicit move is needed because a member of a local variable would otherwise be copied on
  // return.
  return std::move(lines.v);
}

Shape Shapes::Row(const Source& s, std::int64_t row) {
  if (!s.Shaped()) return {false, 1};
  // Has to run before the lookup, or a shape from another sheet or an older version could be
  // returned.
  if (s_ != &s || version_ != s.Version()) {
    rows_.clear();
    s_ = &s;
    version_ = s.Version();
  }
  if (auto it = rows_.find(row); it != rows_.end()) return it->second;
  Shape sh{s.RuleAbove(row), 1};
  // A set height bypasses the clamp below, so 80 stays 80, while 70 wrapped lines become 50.
  if (auto h = s.RowHeight(row)) {
    sh.Lines = *h;
  } else {
    // WrappedIn appends, so columns left from the previous row must go first.
    cols_.clear();
    s.WrappedIn(row, cols_);
    for (std::int64_t c : cols_) {
      Addr a{c, row};
      // Matches place, which wraps text values only; other kinds take one line even when set to
      // wrap.
      if (s.Kind(a) != value::KindText) continue;
      int width = s.ColWidth(c);
      s.Display(a, width, text_);
      wrapInto(text_, width - 2, wrap_);
      sh.Lines = std::max(sh.Lines, static_cast<int>(wrap_.n));
    }
    sh.Lines = std::clamp(sh.Lines, 1, 50);
  }
  rows_.emplace(row, sh);
  return sh;
}

}  // namespace qel::ui::rowtext
