// Structured table references: reading the bracket part, the two written forms, and column escapes.

#include <array>

#include "formula/formula_internal.h"

namespace qel::formula {

namespace {

// One item word and the bits it stands for. #All covers the header, data and totals bits at once,
// which is why writeTable has to try it before the single words.
struct itemDef {
  std::string_view word;
  TableItems bits;
};
// The order decides how a set of items is written.
constexpr std::array<itemDef, 5> itemTable{{
    {"#All", ItemAll},
    {"#Headers", ItemHeaders},
    {"#Data", ItemData},
    {"#Totals", ItemTotals},
    {"#This Row", ItemThisRow},
}};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Ignores ASCII case and outer white space, but the length must match exactly: "#this row" is
// found, while "#ThisRow" is one byte short and gives nothing.
std::optional<TableItems> itemWord(std::string_view s) {
  s = trim(s);
  for (const auto& it : itemTable) {
    if (s.size() != it.word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < s.size() && same; ++i) same = asciiUpper(s[i]) == asciiUpper(it.word[i]);
    if (same) return it.bits;
  }
  return std::nullopt;
}

std::string unknownItem(std::string_view word) {
  return "Unknown table item " + std::string(word) + ": use #All, #Data, #Headers, #Totals or #This Row";
}

// Trims before unescaping, so an escaped blank at the front survives: "' x" gives " x". An
// apostrophe is dropped and the byte after it taken literally; one with nothing after it is kept,
// so "x'" stays "x'".
std::string unescapeColumn(std::string_view s) {
  s = trim(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\'' && i + 1 < s.size()) ++i;
    out.push_back(s[i]);
  }
  return out;
}

// Whether a name can stand directly in the outer brackets, without a pair of its own. Bytes from
// 0x80 up pass, so UTF-8 letters do not force a pair. An empty name fails, which sends writeTable
// to appendColumns.
bool plainColumn(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (!(isLetter(c) || isDigit(c) || c == '_' || c == ' ' || u >= 0x80)) return false;
  }
  return true;
}

// What specList collects: items is 0 when no item word was given, and an empty `to` means there is
// no range.
struct spec {
  TableItems items = 0;
  std::string from, to;
};

// One "[...]" at i: its content, with i moved past the "]". Nothing when i is not at "[", the bracket is not
// closed, or an unescaped "[" comes first.
std::optional<std::string_view> bracketed(std::string_view s, std::size_t& i) {
  if (i >= s.size() || s[i] != '[') return std::nullopt;
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    // Steps over the escaped byte, so "[a']b]" closes at its last bracket and yields "a']b", still
    // escaped.
    if (s[j] == '\'') {
      ++j;
    } else if (s[j] == '[') {
      return std::nullopt;
    } else if (s[j] == ']') {
      std::string_view content = s.substr(i + 1, j - i - 1);
      i = j + 1;
      return content;
    }
  }
  return std::nullopt;
}

void skipSpaces(std::string_view s, std::size_t& i) {
  while (i < s.size() && s[i] == ' ') ++i;
}

// A list of bracketed items: [#Headers],[#Data],[Q1]:[Q4].
std::expected<spec, std::string> specList(std::string_view s) {
  spec r;
  bool haveColumn = false;
  std::size_t i = 0;
  for (;;) {
    skipSpaces(s, i);
    auto content = bracketed(s, i);
    if (!content) return std::unexpected("Expected [ and ] around each item");
    std::string_view word = trim(*content);
    // Tested before unescaping: a column name that begins with "#" is written with an apostrophe
    // in front, so it does not match here and is read as a column.
    if (!word.empty() && word[0] == '#') {
      auto bits = itemWord(word);
      if (!bits) return std::unexpected(unknownItem(word));
      r.items |= *bits;
    } else {
      // A flag is needed because r.from may still be empty after a column was read, as with "[]".
      if (haveColumn) return std::unexpected("Name one column, or a range of them as [First]:[Last]");
      haveColumn = true;
      r.from = unescapeColumn(*content);
      // Looks for ":" with a copy of the position; i moves on once the second column has been
      // read.
      std::size_t j = i;
      skipSpaces(s, j);
      if (j < s.size() && s[j] == ':') {
        ++j;
        skipSpaces(s, j);
        auto last = bracketed(s, j);
        if (!last) return std::unexpected("Expected [column] after :");
        r.to = unescapeColumn(*last);
        i = j;
      }
    }
    skipSpaces(s, i);
    // The list may end after an item but not after a separator: "[A]," goes round again and fails
    // in bracketed.
    if (i >= s.size()) return r;
    if (s[i] != ',' && s[i] != ';') return std::unexpected("Expected , between a table's items");
    ++i;
  }
}

// Writes [From] or [From]:[To], and nothing when both are empty, so the caller has to decide about
// a comma before it.
void appendColumns(std::string& out, const TableRef& t) {
  if (t.From.empty() && t.To.empty()) return;
  out.push_back('[');
  out += EscapeColumn(t.From);
  out.push_back(']');
  if (!t.To.empty()) {
    out += ":[";
    out += EscapeColumn(t.To);
    out.push_back(']');
  }
}

}  // namespace

// The first byte inside the brackets picks the form: "@" for this row, "#" for one item word, "["
// for a list, anything else for a bare column. Empty brackets leave items and columns empty.
// Errors point at the first "[", whichever part failed.
std::expected<TableRef, ParseError> tableRef(std::string_view text, std::int64_t pos) {
  std::size_t lb = text.find('[');
  auto fail = [&](std::string msg) {
    return std::unexpected(ParseError{pos + static_cast<std::int64_t>(lb), std::move(msg), {}});
  };
  if (lb == std::string_view::npos || text.size() < lb + 2 || text.back() != ']') {
    // fail captures lb by reference and adds it to pos, so npos has to become 0 before the call.
    lb = lb == std::string_view::npos ? 0 : lb;
    return fail("Missing ] in a table reference");
  }
  TableRef t;
  t.Table = std::string(text.substr(0, lb));
  std::string_view inner = trim(text.substr(lb + 1, text.size() - lb - 2));
  auto takeList = [&](std::string_view list) -> std::optional<std::string> {
    auto sp = specList(list);
    if (!sp) return sp.error();
    t.Items |= sp->items;
    t.From = std::move(sp->from);
    t.To = std::move(sp->to);
    return std::nullopt;
  };
  if (!inner.empty() && inner[0] == '@') {
    t.Items = ItemThisRow;
    std::string_view rest = trim(inner.substr(1));
    if (!rest.empty() && rest[0] == '[') {
      auto sp = specList(rest);
      if (!sp) return fail(sp.error());
      // The "@" has already chosen the row, so the list after it may hold columns but no item
      // word.
      if (sp->items != 0) return fail("Only columns can follow @");
      t.From = std::move(sp->from);
      t.To = std::move(sp->to);
    } else if (!rest.empty()) {
      t.From = unescapeColumn(rest);
    }
  } else if (!inner.empty() && inner[0] == '#') {
    auto bits = itemWord(inner);
    if (!bits) return fail(unknownItem(inner));
    t.Items = *bits;
  } else if (!inner.empty() && inner[0] == '[') {
    if (auto msg = takeList(inner)) return fail(std::move(*msg));
  } else if (!inner.empty()) {
    t.From = unescapeColumn(inner);
  }
  // Checked after the branches above have filled t. Bits are joined with |, so a repeated item
  // such as [#Data],[#Data] is no error.
  if ((t.Items & ItemThisRow) && t.Items != ItemThisRow) return fail("#This Row can't be combined with other items");
  if ((t.Items & ItemHeaders) && (t.Items & ItemTotals) && !(t.Items & ItemData)) {
    return fail("#Headers and #Totals need #Data between them");
  }
  if (t.From.empty() && !t.To.empty()) return fail("Expected a column before :");
  return t;
}

void writeTable(std::string& out, const TableRef& t, bool excel) {
  out += t.Table;
  out.push_back('[');
  if (!excel && t.Items == ItemThisRow) {
    out.push_back('@');
    // After "@" a name with a space needs its own brackets, T[@[Unit Price]], though T[Unit Price]
    // does without them. With no column, nothing follows the "@".
    if (t.To.empty() && plainColumn(t.From) && t.From.find(' ') == std::string::npos) {
      out += t.From;
    } else {
      appendColumns(out, t);
    }
  } else if (t.Items == 0) {
    if (t.To.empty() && plainColumn(t.From)) {
      out += t.From;
    } else {
      appendColumns(out, t);
    }
  } else {
    std::array<std::string_view, 5> words;
    std::size_t n = 0;
    // Holds the bits still to be written. Headers, data and totals together match #All, which
    // clears them, so the single words no longer match; headers and data alone fail #All and give
    // #Headers, then #Data.
    TableItems left = t.Items;
    for (const auto& it : itemTable) {
      if ((left & it.bits) == it.bits) {
        words[n++] = it.word;
        left &= static_cast<TableItems>(~it.bits);
      }
    }
    bool noColumns = t.From.empty() && t.To.empty();
    // A lone item uses the outer brackets, T[#Data]; with a column or a second item, each gets its
    // own pair, T[[#Data],[Amount]].
    if (noColumns && n == 1) {
      out += words[0];
    } else {
      for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) out.push_back(',');
        out.push_back('[');
        out += words[k];
        out.push_back(']');
      }
      if (!noColumns) {
        if (n > 0) out.push_back(',');
        appendColumns(out, t);
      }
    }
  }
  out.push_back(']');
}

std::string TableRef::String() const {
  std::string s;
  writeTable(s, *this, false);
  return s;
}

std::string TableRef::Excel() const {
  std::string s;
  writeTable(s, *this, true);
  return s;
}

// Goes through a TableRef, so the text is also normalized: "T[@Amount]" becomes "T[[#This
// Row],[Amount]]". Text that tableRef rejects gives nullopt and its message is dropped.
std::optional<std::string> ExcelTableRef(std::string_view text) {
  auto t = tableRef(text, 0);
  if (!t) return std::nullopt;
  return t->Excel();
}

std::string EscapeColumn(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Reading trims white space around a column name, so a leading one is made plain too.
  if (!name.empty() && isSpace(name[0])) out.push_back('\'');
  for (char c : name) {
    // Unescaped, these bytes would open or close a bracket, mark an item word or escape what
    // follows; "a]b" becomes "a']b".
    if (c == '[' || c == ']' || c == '#' || c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out;
}

}  // namespace qel::formula
