// Cell, range and sheet names in text: A1 forms with their $ marks, parsed and written.

#include "formula/ref.h"

#include <algorithm>

#include "base/unicode.h"
#include "formula/formula_internal.h"

namespace qel::formula {

namespace {

// Runs an append-style writer on a fresh textOut, so the functions returning strings share one
// implementation with those that append.
template <typename F>
std::string written(const F& write) {
  textOut o;
  write(o);
  return o.str();
}

// The result is a view into the caller's text and lives no longer than it does.
std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// col is zero-based and must not be negative.
void appendCol(textOut& out, std::int64_t col) {
  if (col < 26) {
    out.push_back(static_cast<char>('A' + col));
    return;
  }
  char buf[ColNameMax];
  out.append(buf, buf + ColNameTo(col, buf));
}

void appendRow(textOut& out, std::int64_t row) {
  std::uint64_t n = static_cast<std::uint64_t>(row + 1);
  if (row + 1 < 0) {
    out.push_back('-');
    // Unsigned negation gives the magnitude: index -5 becomes -4 and prints as "-4".
    n = -n;
  }
  appendDigits(out, n, 0);
}

// Digits whose value minus one is a row index.
std::optional<std::int64_t> parseRow(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
    // Checking after each digit stops a long run before v can overflow. Leading zeros are
    // accepted, so "007" is index 6.
    if (v > MaxRows) return std::nullopt;
  }
  if (v < 1) return std::nullopt;
  return v - 1;
}

// One end of a whole-line range: column mode takes "$"? letters, row mode "$"? digits.
std::optional<std::pair<std::int64_t, Abs>> parseLine(std::string_view s, bool cols) {
  Abs abs = 0;
  if (!s.empty() && s[0] == '$') {
    abs = cols ? AbsCol : AbsRow;
    s.remove_prefix(1);
  }
  // A lone "$" leaves an empty string here, which both parsers reject.
  auto v = cols ? ParseCol(s) : parseRow(s);
  if (!v) return std::nullopt;
  return std::pair{*v, abs};
}

// Moves i past the leading capitals, leaving it where the digits should start. Lower case does not
// count, so callers upper-case the text first.
bool allLetters(std::string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && s[i] >= 'A' && s[i] <= 'Z') ++i;
  return i > start;
}

// With needOne false an empty tail passes, which lets "RC" count as a reference.
bool allDigitsFrom(std::string_view s, std::size_t i, bool needOne) {
  if (needOne && i >= s.size()) return false;
  for (; i < s.size(); ++i) {
    if (!isDigit(s[i])) return false;
  }
  return true;
}

}  // namespace

// Writes at most ColNameMax bytes to out, with no terminating zero, and returns the length.
std::size_t ColNameTo(std::int64_t col, char* out) {
  if (col < 26) {
    out[0] = static_cast<char>('A' + col);
    return 1;
  }
  char buf[ColNameMax];
  std::size_t i = ColNameMax;
  // Column names have no zero digit, hence the n - 1 at each step. For col 27, n is 28: 27 % 26
  // gives "B", then n = 1 gives "A", so the name is "AB".
  for (std::int64_t n = col + 1; n > 0 && i > 0; n = (n - 1) / 26) buf[--i] = static_cast<char>('A' + (n - 1) % 26);
  std::copy(buf + i, buf + ColNameMax, out);
  return ColNameMax - i;
}

std::string ColName(std::int64_t col) {
  return written([&](textOut& o) { appendCol(o, col); });
}

void appendRefString(textOut& out, Addr a, Abs abs) {
  if (abs & AbsCol) out.push_back('$');
  appendCol(out, a.Col);
  if (abs & AbsRow) out.push_back('$');
  appendRow(out, a.Row);
}

// The ends must already be ordered, low corner first, or the whole-line tests miss. Columns are
// tested first, so a range over the entire sheet prints as columns. The whole-line forms ignore
// the "$" marks of the axis they leave out.
void appendRangeString(textOut& out, Addr from, Addr to, Abs fromAbs, Abs toAbs) {
  if (from.Row == 0 && to.Row == MaxRows - 1) {
    if (fromAbs & AbsCol) out.push_back('$');
    appendCol(out, from.Col);
    out.push_back(':');
    if (toAbs & AbsCol) out.push_back('$');
    appendCol(out, to.Col);
  } else if (from.Col == 0 && to.Col == MaxCols - 1) {
    if (fromAbs & AbsRow) out.push_back('$');
    appendRow(out, from.Row);
    out.push_back(':');
    if (toAbs & AbsRow) out.push_back('$');
    appendRow(out, to.Row);
  } else {
    appendRefString(out, from, fromAbs);
    out.push_back(':');
    appendRefString(out, to, toAbs);
  }
}

std::string Addr::String() const {
  return written([&](textOut& o) { appendRefString(o, *this, 0); });
}

std::string RefString(Addr a, Abs abs) {
  return written([&](textOut& o) { appendRefString(o, a, abs); });
}

// Takes any two opposite corners: B1 and A2 give A1:B2.
Rect NewRect(Addr a, Addr b) {
  return Rect{{std::min(a.Col, b.Col), std::min(a.Row, b.Row)}, {std::max(a.Col, b.Col), std::max(a.Row, b.Row)}};
}

// A single cell prints as "A1" here, while RangeString writes "A1:A1" for it.
std::string Rect::String() const {
  if (From == To) return From.String();
  return written([&](textOut& o) { appendRangeString(o, From, To, 0, 0); });
}

std::string RangeString(Addr from, Addr to, Abs fromAbs, Abs toAbs) {
  return written([&](textOut& o) { appendRangeString(o, from, to, fromAbs, toAbs); });
}

std::optional<std::int64_t> ParseCol(std::string_view s) {
  // The length limit also keeps v small enough not to overflow.
  if (s.empty() || s.size() > 3) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    // "AB" gives 1 * 26 + 2 = 28, so index 27, the inverse of ColNameTo.
    v = v * 26 + (c - 'A' + 1);
  }
  if (v - 1 >= MaxCols) return std::nullopt;
  return v - 1;
}

std::optional<ParsedRef> ParseRef(std::string_view s) { return readRef(s); }

std::optional<Addr> ParseAddr(std::string_view s) {
  auto r = ParseRef(s);
  if (!r) return std::nullopt;
  return r->Addr;
}

std::optional<ParsedLines> ParseLines(std::string_view left, std::string_view right) {
  for (bool cols : {true, false}) {
    auto pa = parseLine(left, cols);
    auto pb = parseLine(right, cols);
    // Both ends must parse in the same mode, so "A:3" fails in each.
    if (!pa || !pb) continue;
    auto a = *pa, b = *pb;
    ParsedLines l;
    bool swap = a.first > b.first;
    // The pairs are swapped whole so that each "$" stays with its line: "$C:A" becomes A:$C.
    if (swap) std::swap(a, b);
    l.FromAbs = a.second;
    l.ToAbs = b.second;
    if (cols) {
      // Spanning every row is what lets appendRangeString recognise whole columns and print them
      // back in short form.
      l.Rect = {{a.first, 0}, {b.first, MaxRows - 1}};
    } else {
      l.Rect = {{0, a.first}, {MaxCols - 1, b.first}};
    }
    return l;
  }
  return std::nullopt;
}

std::optional<Rect> ParseRange(std::string_view s) {
  s = trimSpace(s);
  // ".." is looked for before ":", and width records how many bytes of separator to skip.
  std::size_t sep = s.find("..");
  std::size_t width = 2;
  if (sep == std::string_view::npos) {
    sep = s.find(':');
    width = 1;
  }
  if (sep == std::string_view::npos) {
    auto r = ParseRef(s);
    if (!r) return std::nullopt;
    return Rect{r->Addr, r->Addr};
  }
  std::string_view left = s.substr(0, sep), right = s.substr(sep + width);
  // Whole lines such as "A:C" are tried before the two ends are read as cells.
  if (auto l = ParseLines(left, right)) return l->Rect;
  auto a = ParseRef(left);
  auto b = ParseRef(right);
  if (!a || !b) return std::nullopt;
  return NewRect(a->Addr, b->Addr);
}

// Expects capitals. Accepts letters followed by digits, and the row-column forms "R", "R5", "RC",
// "R5C3", "C" and "C7". No limit on rows or columns is applied.
bool LooksLikeRef(std::string_view s) {
  std::size_t i = 0;
  if (allLetters(s, i) && allDigitsFrom(s, i, true)) return true;
  if (!s.empty() && s[0] == 'R') {
    i = 1;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == s.size()) return true;
    if (s[i] != 'C') return false;
    return allDigitsFrom(s, i + 1, false);
  }
  if (!s.empty() && s[0] == 'C') return allDigitsFrom(s, 1, false);
  return false;
}

// Allows at most three letters before the digits, so "Q1" matches and "DATA1" does not, unless the
// name starts with R or C and LooksLikeRef accepts it.
bool LooksLikeCell(std::string_view s) {
  std::size_t i = 0;
  if (allLetters(s, i) && i <= 3 && allDigitsFrom(s, i, true)) return true;
  if (!s.empty() && (s[0] == 'R' || s[0] == 'C')) return LooksLikeRef(s);
  return false;
}

void appendQuotedSheet(textOut& out, std::string_view name) {
  bool bare = !name.empty() && (isLetter(name[0]) || name[0] == '_');
  for (std::size_t i = 0; bare && i < name.size(); ++i) {
    char c = name[i];
    bare = isLetter(c) || isDigit(c) || c == '_' || c == '.';
  }
  // Two points in a row end an identifier in formula text, so such a name could not be read back bare.
  if (bare && name.find("..") != std::string_view::npos) bare = false;
  if (bare) {
    // LooksLikeCell sees only capitals, so "q1" must be raised first to be quoted like "Q1". Names
    // up to 32 bytes use the stack buffer.
    char up[32];
    if (name.size() <= sizeof up) {
      for (std::size_t i = 0; i < name.size(); ++i) up[i] = asciiUpper(name[i]);
      bare = !LooksLikeCell(std::string_view(up, name.size()));
    } else {
      bare = !LooksLikeCell(unicode::AsciiUpper(name));
    }
  }
  if (bare) {
    out.append(name);
    return;
  }
  out.push_back('\'');
  for (char c : name) {
    // An inner quote is doubled, so it's is written as 'it''s'; appendUnquoted undoes this.
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

std::string QuoteSheet(std::string_view name) {
  return written([&](textOut& o) { appendQuotedSheet(o, name); });
}

// open is the index of the opening quote, and the result is the index just past the closing one.
// In 'a''b'!A1 the doubled quote is skipped as a pair and the result is 6, the "!". An empty or
// unclosed name gives nullopt.
std::optional<std::size_t> quotedEnd(std::string_view s, std::size_t open) {
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] != '\'') continue;
    if (i + 1 < s.size() && s[i + 1] == '\'') {
      ++i;
      continue;
    }
    if (i == open + 1) return std::nullopt;
    return i + 1;
  }
  return std::nullopt;
}

void appendUnquoted(std::string& out, std::string_view inner) {
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out.push_back(inner[i]);
    if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
  }
}

SheetSplit SplitSheet(std::string_view s) {
  s = trimSpace(s);
  if (!s.empty() && s[0] == '\'') {
    auto end = quotedEnd(s, 0);
    // Unless a closed name is followed directly by "!", the whole trimmed text comes back as Rest
    // with no sheet.
    if (!end || *end >= s.size() || s[*end] != '!') return {{}, std::string(s)};
    SheetSplit r;
    // The end lies past both quotes, so the inner length is two less: 'My'! has end 4 and inner
    // length 2.
    appendUnquoted(r.Sheet, s.substr(1, *end - 2));
    r.Rest = std::string(s.substr(*end + 1));
    return r;
  }
  // The last "!" splits the text, and one at the very start counts as no sheet.
  std::size_t bang = s.rfind('!');
  if (bang == std::string_view::npos || bang == 0) return {{}, std::string(s)};
  return {std::string(s.substr(0, bang)), std::string(s.substr(bang + 1))};
}

std::string Qualified(std::string_view sheet, const Rect& r) {
  return written([&](textOut& o) {
    appendQuotedSheet(o, sheet);
    o.push_back('!');
    o += r.String();
  });
}

// Names that differ only in case share one key.
std::string SheetKey(std::string_view name) { return unicode::ToUpper(name); }

}  // namespace qel::formula
