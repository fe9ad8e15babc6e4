// Drawing helpers: framed boxes, key chips and hints, and fixed-width cells of text.

#include "ui/widgets/draw/draw.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/utf8.h"
#include "tui/width.h"

namespace qel::ui::theme {
namespace {

// A count of zero or less gives an empty string, which Frame relies on when a title leaves no room
// for more edge.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The junction table: rows by the up/down weights, columns by the left/right weights, in this order of pairs.
constexpr std::array<std::array<int, 2>, 12> kPairs = {
    {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 3}}};
// Each string must keep exactly 12 characters, one per entry of kPairs, because the pair indices
// are used as row and column. A blank marks a combination without a glyph. Four thin sides give
// row 5 and column 5, which is ┼.
constexpr std::array<std::u32string_view, 12> kGlyphs = {
    U"     ─╼ ╾━ ═", U" ┌┍╒┐┬┮┑┭┯╕╤", U" ┎┏ ┒┰┲┓┱┳  ", U" ╓ ╔╖╥    ╗╦", U" └┕╘┘┴┶┙┵┷╛╧", U"│├┝╞┤┼┾┥┽┿╡╪",
    U"╽┟┢ ┧╁╆┪╅╈  ", U" ┖┗ ┚┸┺┛┹┻  ", U"╿┞┡ ┦╀╄┩╃╇  ", U"┃┠┣ ┨╂╊┫╉╋  ", U" ╙ ╚╜╨    ╝╩", U"║╟ ╠╢╫    ╣╬"};

// Pairs that join a double end with a thin or thick one are not in the list and give -1;
// junctionOf evens those out before it looks them up.
int pairIndex(int a, int b) {
  for (std::size_t i = 0; i < kPairs.size(); ++i)
    if (kPairs[i][0] == a && kPairs[i][1] == b) return static_cast<int>(i);
  return -1;
}

// The glyph of four weights, or 0 when the table has no row for them.
char32_t lookup(int up, int down, int left, int right) {
  int r = pairIndex(up, down), c = pairIndex(left, right);
  if (r < 0 || c < 0) return 0;
  char32_t g = kGlyphs[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
  return g == U' ' ? 0 : g;
}

}  // namespace

std::vector<std::string> Frame(const Theme& th, int w, std::string_view title, std::string_view footer,
                               std::span<const std::string> lines) {
  // Two columns is the narrowest width for which the title edge adds up: one for the line before
  // the title and one for the title itself.
  w = std::max(w, 2);
  std::vector<std::string> out;
  out.reserve(lines.size() + 2);
  if (title.empty()) {
    out.push_back(th.Border.Render("┌" + repeat("─", w) + "┐"));
  } else {
    // One column is kept for the "─" before the title. With w = 6 and the title "Go", " Go " takes
    // 4 and the rest of the edge is 6 - 4 - 1 = 1 line glyph.
    std::string t = tui::Truncate(" " + std::string(title) + " ", w - 1);
    out.push_back(th.Border.Render("┌─") + th.Title.Render(t) +
                  th.Border.Render(repeat("─", w - tui::Width(t) - 1) + "┐"));
  }
  for (const std::string& l : lines) {
    if (l.size() == 1 && l[0] == '\0') out.push_back(th.Border.Render("├" + repeat("─", w) + "┤"));
    else out.push_back(th.Border.Render("│") + l + th.Border.Render("│"));
  }
  int fw = tui::Width(footer);
  // The 4 extra columns are the blanks on both sides of the footer and at least one line glyph at
  // each end. With w = 10 a footer of 6 just fits, leaving 10 - 8 - 1 = 1 on the left.
  if (!footer.empty() && w >= fw + 4) {
    out.push_back(th.Border.Render("└" + repeat("─", w - (fw + 2) - 1)) + th.Muted.Render(" " + std::string(footer) + " ") +
                  th.Border.Render("─┘"));
  } else {
    out.push_back(th.Border.Render("└" + repeat("─", w) + "┘"));
  }
  return out;
}

std::string Chip(const Theme& th, std::string_view key) { return th.KeyChip.Render(" " + std::string(key) + " "); }

std::string Chips(const Theme& th, std::span<const std::string> keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ' ';
    out += Chip(th, keys[i]);
  }
  return out;
}

tui::Styled KeyHints(const Theme& th, std::span<const std::string> pairs) {
  tui::Styled out;
  // Testing i + 1 keeps pairs[i + 1] within the span and passes over a last key that has no
  // action.
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (i) out += tui::Styled::Plain("  ");
    out += th.KeyChip.Paint(" " + pairs[i] + " ") + tui::Styled::Plain(" ") + th.Muted.Paint(pairs[i + 1]);
  }
  return out;
}

std::vector<std::string> KeyHintsGivingWay(const Theme& th, std::span<const std::string> pairs) {
  std::vector<std::string> out;
  // Each round renders the tail that starts at pair i, so two pairs give three candidates from
  // longest to empty, and a caller can take the first that fits.
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) out.push_back(KeyHints(th, pairs.subspan(i)).Str());
  out.emplace_back();
  return out;
}

std::string Cells(std::string_view text, int width, const tui::Style& style) {
  return style.Render(tui::PadRight(tui::Truncate(text, width), width));
}

std::string Cells(const tui::Styled& text, int width, const tui::Style& style) {
  std::string cut = tui::Truncate(text.Str(), width);
  // The text brings its own styles, so the padding is rendered separately here; Fill then lays the
  // row's colours under the whole and finds nothing left to pad.
  int rest = width - tui::Width(cut);
  if (rest > 0) cut += style.Render(std::string(std::size_t(rest), ' '));
  return tui::Fill(cut, width, style);
}

std::string Spread(std::string_view left, std::string_view right, int w, const tui::Style& style) {
  int rw = tui::Width(right);
  // One column is set aside for the blank between the parts. With w = 20 and a right part of 6,
  // the left may take 13. The minimum of 1 keeps the limit positive when the right part fills the
  // row.
  int maxL = std::max(1, w - rw - 1);
  std::string out = tui::Width(left) > maxL ? tui::Truncate(left, maxL) : std::string(left);
  if (int gap = w - tui::Width(out) - rw; gap > 0) out += style.Render(std::string(std::size_t(gap), ' '));
  out += right;
  // Needed when the right part alone takes the whole row or more, since the left still holds up to
  // one column then.
  if (tui::Width(out) > w) out = tui::Cut(out, w);
  return out;
}

std::string HighlightMatches(std::string_view text, std::span<const int> matches, int width, const tui::Style& plain,
                             const tui::Style& match) {
  // Cutting comes first, so offsets beyond the cut text match nothing.
  std::string cut = tui::Truncate(text, width);
  std::string out, run;
  bool runMatch = false;
  for (std::size_t i = 0; i < cut.size();) {
    // Advancing by whole characters keeps multi-byte ones intact; an offset counts just when it is
    // a character's first byte. The offsets need no order, as the list is scanned for each
    // character.
    std::size_t n = utf8::Decode(cut, i).size;
    bool m = std::find(matches.begin(), matches.end(), static_cast<int>(i)) != matches.end();
    // A run is written out when the kind of character changes, so neighbours of one kind share a
    // single pair of escape sequences.
    if (m != runMatch && !run.empty()) {
      out += (runMatch ? match : plain).Render(run);
      run.clear();
    }
    runMatch = m;
    run.append(cut, i, n);
    i += n;
  }
  if (!run.empty()) out += (runMatch ? match : plain).Render(run);
  int rest = width - tui::Width(cut);
  if (rest > 0) out += plain.Render(std::string(static_cast<std::size_t>(rest), ' '));
  return out;
}

std::string KeyLabel(std::string_view name) {
  // These three names are compared whole, so "ctrl+delete" is not shortened and becomes
  // Ctrl+Delete.
  if (name == "esc") return "Esc";
  if (name == "delete") return "Del";
  if (name == "backspace") return "Backspace";
  std::string s(name);
  // The inner loop ends because the search minds case: "PgDn" and "PgUp" do not contain the names
  // they replace.
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"pgdown", "PgDn"}, {"pgup", "PgUp"}})
    for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  // Touches ASCII letters alone, so it does not depend on the C locale and leaves the bytes of
  // UTF-8 characters as they are.
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  std::string out;
  std::size_t start = 0;
  for (;;) {
    // The plus sign is separator and key name at once: "ctrl++" splits into "ctrl" and two empty
    // parts, and the two signs put back between them give "Ctrl++".
    std::size_t plus = s.find('+', start);
    std::string part = s.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (part.size() == 1) {
      part[0] = upper(part[0]);
    } else if (part.size() <= 3 && part.size() >= 2 && part[0] == 'f' && part[1] >= '0' && part[1] <= '9') {
      std::transform(part.begin(), part.end(), part.begin(), upper);
    } else if (!part.empty()) {
      part[0] = upper(part[0]);
    }
    out += part;
    if (plus == std::string::npos) break;
    out += '+';
    start = plus + 1;
  }
  return out;
}

std::string PadRight(std::string_view text, int width) { return tui::PadRight(text, width); }
std::string PadLeft(std::string_view text, int width) { return tui::PadLeft(text, width); }
std::string Center(std::string_view text, int width) { return tui::Center(text, width); }

namespace {

// The weights come as up, down, left, right, with 0 for no line, 1 thin, 2 thick and 3 double, so
// each axis is two neighbouring entries. The steps reduce them to a combination the table holds,
// and their order matters: the double rule applies only once thick is ruled out.
std::string junctionOf(std::array<int, 4> w) {
  bool thick = std::find(w.begin(), w.end(), 2) != w.end();
  bool dbl = std::find(w.begin(), w.end(), 3) != w.end();
  if (thick && dbl) {
    for (int& x : w)
      if (x == 3) x = 2;
  } else if (dbl) {
    // Works on an axis with both ends drawn: up thin and down double become double throughout,
    // which gives ║. An axis with a single double end stays as it is, since glyphs such as ╖ exist
    // for it.
    for (int axis = 0; axis < 4; axis += 2)
      if (w[axis] && w[axis + 1] && w[axis] != w[axis + 1]) w[axis] = w[axis + 1] = 3;
  }
  int drawn = static_cast<int>(std::count_if(w.begin(), w.end(), [](int x) { return x != 0; }));
  if (drawn == 0) return " ";
  if (drawn == 1) {
    // A lone end is copied to the other side, so a thick left end alone draws ━ and not half a
    // line.
    for (int axis = 0; axis < 4; axis += 2) w[axis] = w[axis + 1] = std::max(w[axis], w[axis + 1]);
  }
  char32_t g = lookup(w[0], w[1], w[2], w[3]);
  if (!g) {
    for (int& x : w)
      if (x) x = 1;
    g = lookup(w[0], w[1], w[2], w[3]);
  }
  return utf8::Encode(g ? g : U' ');
}

}  // namespace

std::string Junction(sheet::Line up, sheet::Line down, sheet::Line left, sheet::Line right) {
  // Every frame asks for the joints of every bordered cell: the 256 answers are worked out once.
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    // Two bits per side with up in the highest, the same packing as the lookup below; the two must
    // change together. Thin, thin, double, thin is 64 + 16 + 12 + 1 = 93.
    for (int i = 0; i < 256; ++i) t[std::size_t(i)] = junctionOf({i >> 6 & 3, i >> 4 & 3, i >> 2 & 3, i & 3});
    return t;
  }();
  // Clamping keeps the packed index below 256 whatever value the enum holds.
  auto at = [](sheet::Line l) { return std::clamp(static_cast<int>(l), 0, 3); };
  return table[std::size_t(at(up) << 6 | at(down) << 4 | at(left) << 2 | at(right))];
}

std::vector<int> BarCover(int cells, double fraction) {
  if (cells < 0) return {};
  // NaN is caught first because clamp would pass it on, and rounding it has no defined result.
  double f = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
  long e = std::lround(f * 8.0 * cells);
  if (e == 0 && f > 0) e = 1;
  std::vector<int> out(static_cast<std::size_t>(cells));
  // Cell i begins at eighth 8 × i and takes what is left, up to 8. For 4 cells at 0.3, 9.6 rounds
  // to 10, which gives 8, 2, 0, 0.
  for (int i = 0; i < cells; ++i) out[static_cast<std::size_t>(i)] = static_cast<int>(std::clamp(e - 8L * i, 0L, 8L));
  return out;
}

std::string Fill(std::string_view line, int width, const tui::Style& style) { return tui::Fill(line, width, style); }

}  // namespace qel::ui::theme
