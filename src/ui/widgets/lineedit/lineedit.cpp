// The line editor and the text area: editing keys, word moves, selection and display by cluster width.

#include "ui/widgets/lineedit/lineedit.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "base/utf8.h"

namespace qel::ui::lineedit {
namespace {

using tui::ModAlt;
using tui::ModCtrl;

// Names must equal Key::String() exactly. Line::Key acts on these lists and isWordKey reads them
// for Area::Key, so a name added here reaches both editors.
constexpr std::array<std::string_view, 3> kWordLeft = {"ctrl+left", "alt+left", "alt+b"};
constexpr std::array<std::string_view, 3> kWordRight = {"ctrl+right", "alt+right", "alt+f"};
constexpr std::array<std::string_view, 4> kDeleteWordBefore = {"ctrl+backspace", "alt+backspace", "ctrl+h",
                                                               "ctrl+w"};
constexpr std::array<std::string_view, 3> kDeleteWordAfter = {"ctrl+delete", "alt+delete", "alt+d"};
// Area::Key tests these two names before isWordKey, so there they delete back to the start of the
// logical line, not of the buffer.
constexpr std::array<std::string_view, 2> kDeleteToStart = {"ctrl+u", "super+backspace"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& names, std::string_view n) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

bool isWordKey(std::string_view n) {
  return in(kWordLeft, n) || in(kWordRight, n) || in(kDeleteWordBefore, n) || in(kDeleteWordAfter, n) ||
         in(kDeleteToStart, n);
}

// Terminal columns of one code point on its own.
int runeWidth(char32_t r) {
  // ASCII is answered without building a string; control characters, newline included, have width
  // 0. RowWidth, Wrap and positionAt raise that to 1.
  if (r < 0x80) return r >= 0x20 && r < 0x7F ? 1 : 0;
  std::string s;
  utf8::Append(s, r);
  return unicode::ClusterWidth(s);
}

// 0 is blank, 1 a word character, 2 anything else. Word moves treat a run of one class as a unit,
// so "+-" in "a+-b" is crossed in one step.
int wordClass(char32_t r) {
  if (unicode::IsSpace(r)) return 0;
  if (r == U'_' || unicode::IsLetter(r) || unicode::IsDigit(r)) return 1;
  return 2;
}

// Skips blanks backwards, then the run of one class before them: in "foo  bar", 5 goes over the
// blanks to 3 and on to 0.
int wordStart(const std::u32string& b, int i) {
  while (i > 0 && wordClass(b[i - 1]) == 0) --i;
  // With only blanks before i there is no run to classify, and b[i - 1] would lie before the
  // buffer.
  if (i == 0) return 0;
  int c = wordClass(b[i - 1]);
  while (i > 0 && wordClass(b[i - 1]) == c) --i;
  return i;
}

int wordEnd(const std::u32string& b, int i) {
  int n = static_cast<int>(b.size());
  while (i < n && wordClass(b[i]) == 0) ++i;
  if (i == n) return n;
  int c = wordClass(b[i]);
  while (i < n && wordClass(b[i]) == c) ++i;
  return i;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t r : s) utf8::Append(out, r);
  return out;
}

// Decodes s and hands each code point to `put`.
template <typename Put>
void eachRune(std::string_view s, Put&& put) {
  // The loop moves by the decoded size, so it relies on Decode taking at least one byte, even for
  // invalid input.
  for (std::size_t i = 0; i < s.size();) {
    auto d = utf8::Decode(s, i);
    put(d.rune);
    i += d.size;
  }
}

bool ctrlOrAlt(const tui::Key& k) { return (k.Mod & (ModCtrl | ModAlt)) != 0; }

// Start of the logical line holding position p, and its end (before its newline, or the buffer's end).
int lineStart(const std::u32string& b, int p) {
  while (p > 0 && b[p - 1] != U'\n') --p;
  return p;
}
int lineEnd(const std::u32string& b, int p) {
  int n = static_cast<int>(b.size());
  while (p < n && b[p] != U'\n') ++p;
  return p;
}

// Decides whether a row's End is a caret position of that row; at a soft wrap it belongs to the
// next row.
bool endsLogical(std::span<const Row> rows, std::size_t r) { return r + 1 >= rows.size() || !rows[r + 1].Cont; }

// The position in row r that display column x (indent included) falls on.
int positionAt(std::span<const Row> rows, std::u32string_view buf, std::size_t r, int x) {
  const Row& row = rows[r];
  // Inside the indent x goes negative, and the loop then returns the row's first code point.
  if (row.Cont) x -= 2;
  int sum = 0;
  for (int i = row.Start; i < row.End; ++i) {
    sum += std::max(1, runeWidth(buf[i]));
    if (x < sum) return i;
  }
  // Past the text, a row that wraps gives its last code point, since End would show on the next
  // row. For "one two three" at width 8, row 0 is [0, 8), so column 50 gives 7.
  if (endsLogical(rows, r) || row.Start == row.End) return row.End;
  return row.End - 1;
}

}  // namespace

// ---- Line ----

std::u32string CodePoints(std::string_view s) {
  // Counted first, so that a long text is never held in two buffers while the one grows.
  std::size_t n = 0;
  eachRune(s, [&](char32_t) { ++n; });
  std::u32string out;
  out.reserve(n);
  eachRune(s, [&](char32_t r) { out.push_back(r); });
  return out;
}

std::string Utf8(std::u32string_view s) { return encode(s); }

// Unlike Insert this filters nothing: newlines and control characters stay in the buffer.
void Line::Set(std::string_view s) {
  Buf = CodePoints(s);
  Pos = static_cast<int>(Buf.size());
}

void Line::Clear() {
  Buf.clear();
  Pos = 0;
}

std::string Line::Text() const { return encode(Buf); }
// substr throws when Pos is beyond the buffer, so code that sets Pos directly must keep it in
// range.
std::string Line::Head() const { return encode(std::u32string_view(Buf).substr(0, Pos)); }
std::string Line::Tail() const { return encode(std::u32string_view(Buf).substr(Pos)); }
std::string Line::First(std::size_t n) const { return encode(std::u32string_view(Buf).substr(0, n)); }
std::string Line::Last(std::size_t n) const {
  // The min keeps the unsigned subtraction from wrapping when n exceeds the length.
  return encode(std::u32string_view(Buf).substr(Buf.size() - std::min(n, Buf.size())));
}

void Line::Insert(std::string_view s) {
  eachRune(s, [&](char32_t r) {
    // Must come before the printable test, which would drop these and join the words around them.
    // "\r\n" gives two blanks.
    if (r == U'\n' || r == U'\r' || r == U'\t') r = U' ';
    if (!unicode::IsPrint(r)) return;
    Buf.insert(Buf.begin() + Pos, r);
    ++Pos;
  });
}

void Line::DeleteBack(int p) {
  p = std::clamp(p, 0, Pos);
  Buf.erase(p, Pos - p);
  Pos = p;
}

void Line::Key(const tui::Key& k) {
  std::string n = k.String();
  int len = static_cast<int>(Buf.size());
  if (in(kWordLeft, n)) {
    Pos = wordStart(Buf, Pos);
  } else if (in(kWordRight, n)) {
    Pos = wordEnd(Buf, Pos);
  } else if (in(kDeleteWordBefore, n)) {
    DeleteBack(wordStart(Buf, Pos));
  } else if (in(kDeleteWordAfter, n)) {
    // The caret stays put; at the end of the buffer the length is 0 and nothing is erased.
    Buf.erase(Pos, wordEnd(Buf, Pos) - Pos);
  } else if (in(kDeleteToStart, n)) {
    DeleteBack(0);
  } else if (n == "end" || n == "ctrl+e") {
    Pos = len;
  } else if (n == "home" || n == "ctrl+a") {
    Pos = 0;
  } else if (n == "left") {
    Pos = std::max(0, Pos - 1);
  } else if (n == "right") {
    Pos = std::min(len, Pos + 1);
  } else if (n == "delete") {
    if (Pos < len) Buf.erase(Pos, 1);
  } else if (n == "backspace") {
    if (Pos > 0) DeleteBack(Pos - 1);
  } else if (!ctrlOrAlt(k)) {
    // A held ctrl or alt blocks the text even when the terminal reports some.
    Insert(k.Text);
  }
}

void Line::SetCaret(int x) {
  if (x <= 0) {
    Pos = 0;
    return;
  }
  int w = 0;
  for (std::size_t i = 0; i < Buf.size(); ++i) {
    // Tested before the next width is added, so an x inside a wide character lands after it: with
    // three characters of width 2, x = 3 gives position 2.
    if (w >= x) {
      Pos = static_cast<int>(i);
      return;
    }
    w += runeWidth(Buf[i]);
  }
  Pos = static_cast<int>(Buf.size());
}

bool Line::IsFormula() const {
  return !Buf.empty() && (Buf[0] == U'=' || Buf[0] == U'+' || Buf[0] == U'-');
}

bool Line::CanPoint() const {
  if (Pos <= 0 || Pos > static_cast<int>(Buf.size())) return false;
  return std::u32string_view(U"=+-*/^(,;<>&:").find(Buf[Pos - 1]) != std::u32string_view::npos;
}

// ---- Wrapping ----

int RowWidth(std::u32string_view buf, int a, int b) {
  // Must count as Wrap and positionAt do, at least 1 each, or the caret drifts from the column a
  // click maps to.
  int w = 0;
  for (int i = a; i < b; ++i) w += std::max(1, runeWidth(buf[i]));
  return w;
}

std::vector<Row> Wrap(std::u32string_view buf, int width) {
  // Leaves at least 4 columns for continuation rows after their indent.
  width = std::max(width, 6);
  std::vector<Row> rows;
  int n = static_cast<int>(buf.size());
  for (int s = 0;;) {
    int e = s;
    while (e < n && buf[e] != U'\n') ++e;
    // One logical line [s, e).
    for (int start = s, limit = width, cont = 0;; limit = width - 2, cont = 1) {
      int sum = 0, i = start;
      while (i < e) {
        sum += std::max(1, runeWidth(buf[i]));
        if (sum > limit) break;
        ++i;
      }
      // The rest fits. An empty logical line also ends here and gives an empty row.
      if (i >= e) {
        rows.push_back({start, e, cont != 0});
        break;
      }
      // Here [start, i) fits and buf[i] does not. Both searches run back from i, so the latest
      // break wins: "ls | sort" at width 6 stops at i = 6 and breaks at 3, before the bar.
      int c = -1;
      for (int k = i; k > start + 1 && c < 0; --k)
        if (buf[k] == U'|' && buf[k - 1] == U' ') c = k;
      for (int k = i; k > start + 1 && c < 0; --k)
        if (buf[k - 1] == U' ') c = k;
      if (c < 0) c = i;
      // A row holds at least one code point, so a code point wider than the row cannot stall the loop.
      if (c <= start) c = start + 1;
      rows.push_back({start, c, cont != 0});
      start = c;
    }
    // Tested after the row is stored, so a text ending in a newline gets a last empty row for the
    // caret to stand on.
    if (e >= n) break;
    s = e + 1;
  }
  return rows;
}

std::pair<int, int> Caret(std::span<const Row> rows, std::u32string_view buf, int p) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    // The rows must come from Wrap on this same buffer. A p equal to End counts only where the
    // logical line ends; at a soft break the next row takes it.
    if (row.Start <= p && (p < row.End || (p == row.End && endsLogical(rows, r))))
      return {static_cast<int>(r), RowWidth(buf, row.Start, p) + (row.Cont ? 2 : 0)};
  }
  return {rows.empty() ? 0 : static_cast<int>(rows.size()) - 1, 0};
}

// ---- Area ----

void Area::SetText(std::string_view s) {
  Clear();
  goal = 0;
  InsertText(s);
}

void Area::InsertText(std::string_view s) {
  goal = 0;
  auto put = [&](char32_t r) {
    Buf.insert(Buf.begin() + Pos, r);
    ++Pos;
  };
  eachRune(s, [&](char32_t r) {
    // Makes "\r\n" a single newline.
    if (r == U'\r') return;
    if (r == U'\t') {
      put(U' ');
      put(U' ');
    } else if (r == U'\n' || unicode::IsPrint(r)) {
      put(r);
    }
  });
}

void Area::Place(int width, int row, int col) {
  auto rows = Wrap(Buf, width);
  // Wrap returns at least one row, so the clamp's upper bound is never negative.
  std::size_t r = static_cast<std::size_t>(std::clamp(row, 0, static_cast<int>(rows.size()) - 1));
  Pos = positionAt(rows, Buf, r, std::max(col, 0));
  goal = 0;
}

bool Area::Key(const tui::Key& k, int width) {
  std::string n = k.String();
  // Rows and caret describe the buffer before the edit; use `row` only before Buf changes.
  auto rows = Wrap(Buf, width);
  auto [r, col] = Caret(rows, Buf, Pos);
  const Row& row = rows[r];
  if (n == "up" || n == "down") {
    // Set by the first up or down of a run and reused by the next ones, so passing through a short
    // row does not lose the column. Plus one, because column 0 must differ from unset.
    if (goal == 0) goal = col + 1;
    int target = n == "up" ? r - 1 : r + 1;
    if (target >= 0 && target < static_cast<int>(rows.size()))
      Pos = positionAt(rows, Buf, static_cast<std::size_t>(target), goal - 1);
    // Returns before the reset of goal below. At the first or last row the caret stays but the key
    // still counts as used.
    return true;
  }
  if (n == "end") {
    Pos = endsLogical(rows, r) ? row.End : std::max(row.Start, row.End - 1);
  } else if (n == "home") {
    Pos = row.Start;
  } else if (n == "left" || n == "right" || n == "delete" || n == "backspace") {
    Line::Key(k);
  } else if (n == "enter") {
    // Blanks are counted from the start of the logical line, even past the caret: "    x" with
    // caret 2 becomes two blanks, a newline and six blanks before x.
    int s = lineStart(Buf, Pos);
    int blanks = 0;
    while (s + blanks < static_cast<int>(Buf.size()) && Buf[s + blanks] == U' ') ++blanks;
    Buf.insert(Pos, 1, U'\n');
    Buf.insert(Pos + 1, blanks, U' ');
    Pos += 1 + blanks;
  } else if (n == "ctrl+a") {
    Pos = lineStart(Buf, Pos);
  } else if (n == "ctrl+e") {
    Pos = lineEnd(Buf, Pos);
  } else if (n == "ctrl+u" || n == "super+backspace") {
    DeleteBack(lineStart(Buf, Pos));
  } else if (isWordKey(n)) {
    Line::Key(k);
  } else {
    std::string_view t = ctrlOrAlt(k) ? std::string_view{} : std::string_view(k.Text);
    if (t.empty()) return false;
    // InsertText rather than Line::Insert, which would turn newlines into blanks.
    InsertText(t);
  }
  goal = 0;
  return true;
}

std::size_t Area::Offset() const {
  std::size_t off = 0;
  // Adds up encoded sizes, since Pos counts code points: a two-byte letter before the caret moves
  // the offset by 2.
  for (int i = 0; i < Pos && i < static_cast<int>(Buf.size()); ++i) off += utf8::Encode(Buf[i]).size();
  return off;
}

}  // namespace qel::ui::lineedit
