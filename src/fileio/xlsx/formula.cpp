// Excel formula text read into ours: references, shared formulas shifted to their cells, and prefixes dropped.

#include <cctype>

#include "fileio/xlsx/xlsx_internal.h"

namespace qel::fileio {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The three prefixes are all six characters long, so one slice serves for them. i must not be past
// the end of s, or the subtraction wraps.
bool prefixAt(std::string_view s, std::size_t i) {
  if (s.size() - i < 6) return false;
  std::string p = lower(s.substr(i, 6));
  return p == "_xlfn." || p == "_xlws." || p == "_xlpm.";
}

// One corner of a reference: its sheet prefix, 1-based column and row (0 when absent) and their "$" marks.
struct refPart {
  // Keeps its "!" and points into the text parsed, which must outlive the refPart.
  std::string_view sheet;
  std::int64_t col = 0, row = 0;
  bool absCol = false, absRow = false;

  std::string String() const {
    std::string out(sheet);
    if (col > 0) {
      if (absCol) out.push_back('$');
      out += formula::ColName(col - 1);
    }
    if (row > 0) {
      if (absRow) out.push_back('$');
      out += std::to_string(row);
    }
    return out;
  }
};

// Reads one corner, such as "Data!$B7", or a bare column or row. Anything left unread makes it no
// reference, which is how names like "Total" are refused.
std::optional<refPart> parseRefPart(std::string_view text) {
  refPart p;
  if (auto bang = text.rfind('!'); bang != std::string_view::npos) {
    p.sheet = text.substr(0, bang + 1);
    text.remove_prefix(bang + 1);
  }
  std::size_t i = 0;
  // A "$" already read whose owner isn't known yet: the column if letters follow, else the row, as
  // in "$5".
  bool dollar = false;
  if (i < text.size() && text[i] == '$') {
    dollar = true;
    i++;
  }
  std::size_t letters = i;
  while (i < text.size() && isLetter(text[i]) && i - letters < 3) i++;
  if (i > letters) {
    auto c = formula::ParseCol(text.substr(letters, i - letters));
    if (!c) return std::nullopt;
    p.col = *c + 1;
    p.absCol = dollar;
    dollar = false;
    if (i < text.size() && text[i] == '$') {
      dollar = true;
      i++;
    }
  }
  // Seven digits at most, so r can't overflow; an eighth is left unread and refused below.
  std::size_t digits = i;
  while (i < text.size() && isDigit(text[i]) && i - digits < 7) i++;
  if (i < text.size()) return std::nullopt;
  if (i > digits) {
    std::int64_t r = 0;
    for (std::size_t k = digits; k < i; k++) r = r * 10 + (text[k] - '0');
    if (r == 0 || r > formula::MaxRows) return std::nullopt;
    p.row = r;
    p.absRow = dollar;
  } else if (dollar) {
    return std::nullopt;
  }
  if (p.col == 0 && p.row == 0) return std::nullopt;
  return p;
}

}  // namespace

// Drops the prefixes outside strings and quoted sheet names: "_xlfn.XLOOKUP(A1)" becomes
// "=XLOOKUP(A1)". Two prefixes in a row both go, as the loop tests again right after the first.
std::string fromExcelFormula(std::string_view text) {
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  std::string out = "=";
  out.reserve(text.size() + 1);
  bool inText = false;
  for (std::size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    // A doubled quote inside a string flips inText twice and so leaves it as it was.
    if (c == '"') {
      inText = !inText;
      out.push_back(c);
      continue;
    }
    if (inText) {
      out.push_back(c);
      continue;
    }
    if (c == '\'') {
      std::size_t j = i + 1;
      for (; j < text.size(); j++) {
        if (text[j] != '\'') continue;
        if (j + 1 < text.size() && text[j + 1] == '\'') {
          j++;
          continue;
        }
        break;
      }
      // An unclosed quote runs to the end of the text, and min keeps the slice inside it.
      std::size_t end = std::min(j + 1, text.size());
      out.append(text.substr(i, end - i));
      i = end - 1;
      continue;
    }
    if (c == '_' && prefixAt(text, i)) {
      // Five here and one from the loop's i++ pass over all six characters.
      i += 5;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// Moves the relative parts of one word: "B$2" by one column and three rows becomes "C$2". A word
// that doesn't read as a reference comes back as it was.
std::string shiftRef(std::string_view word, std::int64_t cols, std::int64_t rows) {
  std::vector<std::string_view> parts;
  for (std::size_t i = 0;;) {
    std::size_t j = word.find(':', i);
    parts.push_back(word.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  if (parts.size() > 2) return std::string(word);
  std::vector<refPart> refs;
  for (std::string_view p : parts) {
    auto r = parseRefPart(p);
    if (!r) return std::string(word);
    refs.push_back(*r);
  }
  // Both corners must have the same shape: A1:B2, A:C or 1:3, but not A1:C.
  bool hasCol = refs[0].col > 0, hasRow = refs[0].row > 0;
  for (const refPart& r : refs) {
    if ((r.col > 0) != hasCol || (r.row > 0) != hasRow) return std::string(word);
  }
  // Alone, a bare "A" is a name and a bare "5" a number; only a range makes them a column or a
  // row.
  if (refs.size() == 1 && !(hasCol && hasRow)) return std::string(word);
  for (refPart& r : refs) {
    if (r.col > 0 && !r.absCol) r.col += cols;
    if (r.row > 0 && !r.absRow) r.row += rows;
    // One corner off the sheet spoils the whole reference, which keeps its sheet prefix.
    if ((hasCol && (r.col < 1 || r.col > formula::MaxCols)) || (hasRow && (r.row < 1 || r.row > formula::MaxRows))) {
      return std::string(refs[0].sheet) + "#REF!";
    }
  }
  std::string out = refs[0].String();
  if (refs.size() == 2) out += ":" + refs[1].String();
  return out;
}

// Splits the text into quoted runs, bracketed runs, words and single characters, and sends only
// words to shiftRef. One row down, "A1&\"A1\"" becomes "A2&\"A1\"".
std::string shiftFormula(std::string_view text, std::int64_t cols, std::int64_t rows) {
  if (cols == 0 && rows == 0) return std::string(text);
  // With ":" and "!" in a word, "Data!A1:B2" reaches shiftRef whole. After a quoted sheet name the
  // word starts at "!", which parseRefPart takes as the prefix.
  auto wordChar = [](char c) {
    return isLetter(c) || isDigit(c) || c == '_' || c == '$' || c == '.' || c == ':' || c == '!';
  };
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      for (; j < text.size(); j++) {
        if (text[j] != c) continue;
        if (j + 1 < text.size() && text[j + 1] == c) {
          j++;
          continue;
        }
        break;
      }
      std::size_t end = std::min(j + 1, text.size());
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '[') {
      std::size_t j = text.find(']', i);
      std::size_t end = j == std::string_view::npos ? text.size() : j + 1;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (wordChar(c)) {
      std::size_t j = i;
      while (j < text.size() && wordChar(text[j])) j++;
      std::string_view w = text.substr(i, j - i);
      // A word before "(" is a function: LOG10 has the shape of a cell and would be shifted.
      if (j < text.size() && text[j] == '(') out.append(w);
      else out += shiftRef(w, cols, rows);
      i = j;
      continue;
    }
    out.push_back(c);
    i++;
  }
  return out;
}

}  // namespace qel::fileio
