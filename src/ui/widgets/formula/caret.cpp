// Caret helpers of formula entry: what the caret stands in, and the F4 cycle of a reference's $ marks.

#include "ui/widgets/formula/caret.h"

#include <algorithm>
#include <cctype>

#include "base/utf8.h"
#include "formula/ref.h"

namespace qel::ui::uiformula {
namespace {

bool isAsciiLetter(char32_t r) { return (r >= U'a' && r <= U'z') || (r >= U'A' && r <= U'Z'); }
bool isAsciiDigit(char32_t r) { return r >= U'0' && r <= U'9'; }

// The characters of one word in a caret scan. A colon is not among them, so in A1:B2 the word at
// the end is B2 alone.
bool isWordRune(char32_t r) {
  return isAsciiLetter(r) || isAsciiDigit(r) || r == U'$' || r == U'.' || r == U'_' || r == U'@';
}

std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t r : s) utf8::Append(out, r);
  return out;
}

std::string upperAscii(std::u32string_view s) {
  std::string out = encode(s);
  // Working on bytes after encoding is enough: each byte of a non-ASCII character in UTF-8 is 0x80
  // or above, so none is mistaken for a letter from a to z.
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

// One open parenthesis. fn is the word before it in capitals, empty for a mere grouping; arg
// counts the separators passed at this level, so 0 is the first argument.
struct callFrame {
  std::string fn;
  int arg = 0;
};

// The state after reading the text up to some point, fed one index at a time in rising order.
// quoteAt and wordAt are -1 while no quote or word is open; lastWord and table are views into
// text, which must outlive the scan.
struct caretScan {
  std::u32string_view text;
  std::vector<callFrame> calls;
  bool inString = false;
  int quoteAt = -1;
  int wordAt = -1;
  std::u32string_view lastWord;
  int depth = 0;
  std::u32string_view table;
  int itemAt = 0;
  bool escaped = false;

  void step(int i) {
    char32_t ch = text[i];
    // Brackets come before strings, quotes and words, because column names may hold any of those
    // characters. An apostrophe here escapes the next character, so '] does not close the bracket.
    if (depth >= 1) {
      if (escaped) {
        escaped = false;
      } else if (ch == U'\'') {
        escaped = true;
      } else if (ch == U'[') {
        ++depth;
        // The item restarts at every bracket, and at separators of the outer level: in
        // Sales[[a],[b it ends up at b.
        itemAt = i + 1;
      } else if (ch == U']') {
        if (--depth == 0) table = {};
        itemAt = i + 1;
      } else if ((ch == U',' || ch == U';') && depth == 1) {
        itemAt = i + 1;
      }
      return;
    }
    if (inString) {
      if (ch == U'"') inString = false;
      return;
    }
    if (quoteAt >= 0) {
      if (ch == U'\'') quoteAt = -1;
      return;
    }
    if (isWordRune(ch)) {
      if (wordAt < 0) wordAt = i;
      return;
    }
    // A word ends at the first character that cannot belong to it, and is kept for the ( or [ that
    // may follow.
    if (wordAt >= 0) {
      lastWord = text.substr(wordAt, i - wordAt);
      wordAt = -1;
    }
    // Returning before lastWord is cleared lets a space stand between a name and its parenthesis,
    // as in SUM (1.
    if (ch == U' ') return;
    switch (ch) {
      case U'"': inString = true; break;
      case U'\'': quoteAt = i; break;
      case U'(': {
        std::u32string_view name = lastWord;
        if (name.starts_with(U'@')) name.remove_prefix(1);
        calls.push_back({upperAscii(name), 0});
        break;
      }
      case U')':
        if (!calls.empty()) calls.pop_back();
        break;
      case U',':
      case U';':
        if (!calls.empty()) ++calls.back().arg;
        break;
      case U'[':
        table = lastWord;
        depth = 1;
        itemAt = i + 1;
        break;
      default: break;
    }
    lastWord = {};
  }
};

// The text as CycleRef sees it: which characters belong to a double-quoted text, quotes included.
struct refScan {
  std::u32string_view runes;
  std::vector<bool> quoted;

  explicit refScan(std::u32string_view t) : runes(t), quoted(t.size()) {
    bool in = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] == U'"') {
        quoted[i] = true;
        in = !in;
      } else {
        quoted[i] = in;
      }
    }
  }

  int size() const { return static_cast<int>(runes.size()); }
  // Dots are left out, unlike in isWordRune, so that the .. of A1..B2 parts its two corners.
  bool refRune(int i) const {
    char32_t r = runes[i];
    return !quoted[i] && (r == U'$' || isAsciiDigit(r) || isAsciiLetter(r));
  }
  // The run of reference characters around position c: [from, to).
  std::pair<int, int> word(int c) const {
    int a = c, b = c;
    while (a > 0 && refRune(a - 1)) --a;
    while (b < size() && refRune(b)) ++b;
    return {a, b};
  }
  // A run before ( is a function name and one after @ is a name too, even when shaped like an
  // address, as LOG10 is in LOG10(. An empty run is refused first, so corners found through here
  // hold at least one character.
  bool isRef(int a, int b) const {
    if (a >= b) return false;
    if (a > 0 && runes[a - 1] == U'@') return false;
    if (b < size() && runes[b] == U'(') return false;
    return formula::ParseAddr(encode(runes.substr(a, b - a))).has_value();
  }
  // Length of a range separator (":" or "..") starting at i, else 0.
  int sepAt(int i) const {
    if (i < size() && runes[i] == U':' && !quoted[i]) return 1;
    if (i + 1 < size() && runes[i] == U'.' && runes[i + 1] == U'.' && !quoted[i]) return 2;
    return 0;
  }
  // Length of a range separator ending right before i, else 0.
  int sepBefore(int i) const {
    if (i >= 1 && runes[i - 1] == U':' && !quoted[i - 1]) return 1;
    if (i >= 2 && runes[i - 1] == U'.' && runes[i - 2] == U'.' && !quoted[i - 2]) return 2;
    return 0;
  }
  struct span {
    int a, b;
  };
  // The corners of the reference at the caret: the left one and the right one (equal for a single cell).
  bool corners(int c, span& left, span& right) const {
    // In =A1:B2 with the caret at 2, the word is [1, 3), a separator follows and the right corner
    // is [4, 6). With the caret at 5 the word is [4, 6) and the left corner is found backwards. If
    // the other side is no reference, the word stands as a single cell.
    auto [a, b] = word(c);
    if (!isRef(a, b)) return false;
    left = right = {a, b};
    if (int s = sepAt(b)) {
      int e = b + s;
      while (e < size() && refRune(e)) ++e;
      if (isRef(b + s, e)) right = {b + s, e};
    } else if (int s = sepBefore(a)) {
      int f = a - s;
      while (f > 0 && refRune(f - 1)) --f;
      if (isRef(f, a - s)) left = {f, a - s};
    }
    return true;
  }
};

struct markers {
  bool col = false, row = false;
};

// The corner must not be empty, since substr(1) would throw. A $ in front marks the column, one
// further on the row: A$1 gives row alone.
markers marksOf(std::u32string_view corner) {
  return {corner.starts_with(U'$'), corner.substr(1).find(U'$') != std::u32string_view::npos};
}

// The cycle is A1, $A$1, A$1, $A1 and back to A1.
markers nextMarkers(markers m) {
  if (!m.col && !m.row) return {true, true};
  if (m.col && m.row) return {false, true};
  if (!m.col && m.row) return {true, false};
  return {false, false};
}

// Drops the old marks and writes the new ones, the row's before the first digit: a$1 with both set
// becomes $A$1. Letters come out as capitals.
std::u32string withMarkers(std::u32string_view corner, markers m) {
  std::u32string out;
  if (m.col) out += U'$';
  bool digits = false;
  for (char32_t r : corner) {
    if (r == U'$') continue;
    if (isAsciiDigit(r) && !digits) {
      digits = true;
      if (m.row) out += U'$';
    }
    out += r >= U'a' && r <= U'z' ? r - U'a' + U'A' : r;
  }
  return out;
}

}  // namespace

// Inside a double-quoted text the result stays at its defaults, with no function either. Otherwise
// the word and the enclosing call are worked out separately.
CaretScan ScanCaret(std::u32string_view text, int caret) {
  caret = std::clamp(caret, 0, static_cast<int>(text.size()));
  caretScan s{text};
  // Character 0 is never read, and what follows the caret does not touch the state.
  for (int i = 1; i < caret; ++i) s.step(i);
  CaretScan out;
  if (s.inString) return out;
  if (s.depth >= 1) {
    out.Table = encode(s.table);
    out.Word = encode(text.substr(s.itemAt, caret - s.itemAt));
    out.WordAt = s.itemAt;
  } else if (s.quoteAt >= 0) {
    out.Word = encode(text.substr(s.quoteAt, caret - s.quoteAt));
    out.WordAt = s.quoteAt;
  } else if (s.wordAt >= 0 && (caret == static_cast<int>(text.size()) || !isWordRune(text[caret]))) {
    std::u32string_view w = text.substr(s.wordAt, caret - s.wordAt);
    if (w.starts_with(U'@')) w.remove_prefix(1);
    if (!w.empty() && (isAsciiLetter(w[0]) || w[0] == U'_')) {
      out.Word = encode(w);
      out.WordAt = caret - static_cast<int>(w.size());
    }
  }
  for (auto it = s.calls.rbegin(); it != s.calls.rend(); ++it) {
    // Grouping parentheses are passed over: in =SUM(1,(2 the answer is SUM with Arg 1.
    if (it->fn.empty()) continue;
    out.Func = it->fn;
    out.Arg = it->arg;
    break;
  }
  return out;
}

CycledRef CycleRef(std::u32string_view text, int caret) {
  caret = std::clamp(caret, 0, static_cast<int>(text.size()));
  refScan rs(text);
  refScan::span left{}, right{};
  if (!rs.corners(caret, left, right)) return {std::u32string(text), caret, false};
  // The left corner decides for both, so a range with mixed marks becomes uniform: $A1:B$2 turns
  // into A1:B2.
  markers m = nextMarkers(marksOf(text.substr(left.a, left.b - left.a)));
  std::u32string out(text.substr(0, left.a));
  out += withMarkers(text.substr(left.a, left.b - left.a), m);
  if (right.a != left.a) {
    out += text.substr(left.b, right.a - left.b);
    out += withMarkers(text.substr(right.a, right.b - right.a), m);
  }
  // The caret lands right after the whole reference, wherever in it it stood, so a repeated call
  // finds the same reference again.
  int newCaret = static_cast<int>(out.size());
  out += text.substr(right.b);
  return {std::move(out), newCaret, true};
}

// Splits at commas outside square brackets and trims the pieces: "x, [y, z]" gives x and [y, z].
std::vector<std::string> SplitArgs(std::string_view args) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
  };
  std::vector<std::string> out;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    char ch = args[i];
    if (ch == '[') {
      ++depth;
    } else if (ch == ']') {
      --depth;
    } else if (ch == ',' && depth == 0) {
      out.push_back(trim(args.substr(start, i - start)));
      start = i + 1;
    }
  }
  // An empty last piece is dropped while an empty one in between is kept: "a,,b" gives three
  // pieces, "a," one and blank text none.
  if (std::string last = trim(args.substr(start)); !last.empty()) out.push_back(std::move(last));
  return out;
}

}  // namespace qel::ui::uiformula
