// Statements and the rewriter. Statements are split over the blanked copy, so that brackets, ";" and line feeds
// inside strings and comments do not count; the rewrite edits the copy with comments blanked, so that line
// numbers in nu's messages still match the cell.

#include <algorithm>
#include <unordered_set>

#include "notebook/notebook.h"
#include "notebook/scan_internal.h"

namespace qel::notebook {

namespace {

using detail::space;
using detail::wordByte;

bool blankLine(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// Whether the statement that began at start goes on past the line feed at lf.
bool continues(std::string_view text, std::string_view view, std::size_t start, std::size_t lf) {
  std::size_t end = lf;
  while (end > start && (view[end - 1] == ' ' || view[end - 1] == '\t' || view[end - 1] == '\r')) --end;
  if (end > start && (view[end - 1] == '|' || view[end - 1] == '=')) return true;
  std::size_t from = lf + 1;
  while (from < view.size()) {
    std::size_t to = view.find('\n', from);
    if (to == std::string_view::npos) to = view.size();
    std::string_view line = view.substr(from, to - from);
    if (!blankLine(line)) {
      std::size_t first = line.find_first_not_of(" \t\r");
      return line[first] == '|';
    }
    if (blankLine(text.substr(from, to - from))) return false;
    from = to + 1;
  }
  return false;
}

// The ends are trimmed in code, not view: a statement that begins or ends with a string keeps it, and one made
// only of comments is none.
std::optional<Stmt> statement(std::string_view code, std::string_view view, std::size_t from, std::size_t to) {
  while (from < to && space(code[from])) ++from;
  while (to > from && space(code[to - 1])) --to;
  if (from == to) return std::nullopt;
  Stmt st{std::int64_t(from), std::int64_t(to), std::int64_t(from), "", ""};
  std::size_t i = from;
  while (i < to && wordByte(view[i])) ++i;
  std::string word(view.substr(from, i - from));
  auto skipSpaces = [&](std::size_t& k) {
    while (k < to && (view[k] == ' ' || view[k] == '\t')) ++k;
  };
  skipSpaces(i);
  bool op = i + 1 < to && (view[i + 1] == '=' || view[i + 1] == '~');
  if (i < to && view[i] == '=' && !op && ValidName(word)) {
    st.Name = word;
    std::size_t b = i + 1;
    while (b < to && space(code[b])) ++b;
    st.Body = std::int64_t(b);
    return st;
  }
  if (word == "let" || word == "mut" || word == "const") {
    std::size_t k = i;
    while (k < to && wordByte(view[k])) ++k;
    st.Local = std::string(view.substr(i, k - i));
  }
  return st;
}

}  // namespace

std::vector<Stmt> statements(std::string_view text, std::string_view code, std::string_view view) {
  std::vector<Stmt> out;
  std::int64_t depth = 0;
  std::size_t start = 0;
  auto end = [&](std::size_t at) {
    if (auto st = statement(code, view, start, at)) out.push_back(std::move(*st));
    start = at + 1;
  };
  for (std::size_t i = 0; i < view.size(); ++i) {
    char c = view[i];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      depth = std::max<std::int64_t>(0, depth - 1);
    } else if (depth == 0 && (c == ';' || (c == '\n' && !continues(text, view, start, i)))) {
      end(i);
    }
  }
  end(view.size());
  return out;
}

std::string apply(std::string_view code, std::vector<edit> edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const edit& a, const edit& b) { return a.from != b.from ? a.from < b.from : a.to < b.to; });
  std::string out;
  out.reserve(code.size() + 64);
  std::size_t pos = 0;
  for (const edit& e : edits) {
    // Edits of one cell never overlap; a stray one is clamped rather than copying text twice.
    std::size_t from = std::clamp<std::size_t>(std::size_t(e.from), pos, code.size());
    std::size_t to = std::clamp<std::size_t>(std::size_t(e.to), from, code.size());
    out.append(code.substr(pos, from - pos));
    out += e.text;
    pos = to;
  }
  out.append(code.substr(pos));
  return out;
}

namespace {

Source::Rewritten command(const Source& s, bool handBack) {
  Source::Rewritten r;
  std::vector<edit> edits;
  for (const Span& sp : s.Ranges) {
    std::string ref = s.Text.substr(std::size_t(sp.From) + 7, std::size_t(sp.To - sp.From) - 7);
    auto it = std::find_if(r.Sheets.begin(), r.Sheets.end(), [&](const SheetRef& x) { return x.Ref == ref; });
    if (it == r.Sheets.end()) {
      r.Sheets.push_back({ref, "__sheet" + std::to_string(r.Sheets.size() + 1)});
      it = r.Sheets.end() - 1;
    }
    edits.push_back({sp.From, sp.To, "$" + it->Var});
  }
  if (!s.Stmts.empty()) {
    const Stmt& last = s.Stmts.back();
    std::unordered_set<std::string_view> listed;
    for (std::size_t i = 0; i + 1 < s.Stmts.size(); ++i) {
      const Stmt& st = s.Stmts[i];
      if (st.Name.empty()) continue;
      edits.push_back({st.From, st.Body, "let " + st.Name + " = "});
      if (st.Name != last.Name && listed.insert(st.Name).second) r.Names.push_back(st.Name);
    }
    if (!last.Name.empty()) edits.push_back({last.From, last.Body, ""});
    if (handBack && !r.Names.empty()) {
      edits.push_back({last.Body, last.Body, "{__out: ("});
      std::string tail = ")";
      for (const std::string& n : r.Names) tail += ", " + n + ": $" + n;
      edits.push_back({last.To, last.To, tail + "}"});
    }
  }
  if (!handBack) r.Names.clear();
  r.Text = notebook::apply(s.code, std::move(edits));
  return r;
}

}  // namespace

Source::Rewritten Source::Command() const { return command(*this, true); }

std::string Source::StreamCommand() const { return command(*this, false).Text; }

}  // namespace qel::notebook
