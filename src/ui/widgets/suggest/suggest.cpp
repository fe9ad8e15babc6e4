// Suggestions for a partial name, the list's keys, box, mouse and status, and the signature and table lines.

#include "ui/widgets/suggest/suggest.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.h"
#include "formula/formula.h"
#include "formula/ref.h"
#include "functions/registry.h"
#include "sheet/tables/tables.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"
#include "ui/widgets/formula/caret.h"

namespace qel::ui::suggest {
namespace {

struct special {
  std::string_view name, desc;
};
// Listed in the order offered. The texts are matched in upper case but inserted as written here.
constexpr special specials[] = {
    {"#All", "The whole table, header row included"},
    {"#Data", "The data rows, as the table's name alone"},
    {"#Headers", "The header row"},
    {"#This Row", "The formula's own row, as @ before a column"},
};

// Keeps the prefix matches and the inner matches apart, each in the order met.
struct matcher {
  // The upper-cased word; offer compares bytes, so keys must be upper case too.
  std::string w;
  bool inner;
  std::vector<Suggestion> prefix, rest;

  // Inner matching needs a word of at least two bytes, as a single letter would turn up inside too
  // many names. The member w is declared before inner, so its size can be read here.
  matcher(std::string word, bool innerToo) : w(std::move(word)), inner(innerToo && w.size() > 1) {}
  void offer(std::string_view key, Suggestion s) {
    // An empty word is a prefix of every key, so everything offered is kept, in order.
    if (key.starts_with(w)) prefix.push_back(std::move(s));
    else if (inner && key.find(w) != std::string_view::npos) rest.push_back(std::move(s));
  }
  std::vector<Suggestion> take(bool innerToo = true) {
    // Moves both lists out, so a matcher can be taken from once. Without innerToo the inner
    // matches are dropped.
    if (innerToo) std::move(rest.begin(), rest.end(), std::back_inserter(prefix));
    return std::move(prefix);
  }
};

Suggestion sheetSuggestion(const sheet::Sheet& s) {
  Suggestion out;
  // The trailing "!" is also how accept tells a sheet from the other suggestions.
  out.Name = formula::QuoteSheet(s.Name()) + "!";
  if (std::optional<formula::Rect> used = s.UsedRange()) {
    std::int64_t n = s.Len();
    out.Detail = "sheet, " + used->String();
    out.Desc = "Sheet " + s.Name() + ": " + used->String() + ", " + (n == 1 ? std::string("1 cell") : fmt::format("{} cells", n));
  } else {
    out.Detail = "sheet, empty";
    out.Desc = "Sheet " + s.Name() + ", empty";
  }
  return out;
}

std::vector<sheet::Sheet*> otherSheets(const sheet::Sheet& s) {
  std::vector<sheet::Sheet*> out;
  for (sheet::Sheet* o : s.Book()->Sheets())
    if (o != &s && !o->Hidden()) out.push_back(o);
  return out;
}

// Matches on the bare name while the suggestion carries the quoted one, so the user need not type
// the quoting.
std::vector<Suggestion> sheetSuggestions(const sheet::Sheet& s, const std::string& w) {
  matcher m(w, true);
  for (sheet::Sheet* o : otherSheets(s)) m.offer(unicode::ToUpper(o->Name()), sheetSuggestion(*o));
  return m.take();
}

// A range on the sheet being edited is shown plain, one elsewhere with its sheet's name in front,
// and a table that is not Shown() without a range.
Suggestion tableSuggestion(const sheet::Sheet& s, const sheet::tables::TableInfo& t) {
  Suggestion out;
  out.Name = t.Name;
  if (!t.Shown()) out.Detail = "table, no rows yet";
  else if (t.Sheet == &s) out.Detail = "table, " + t.Range.String();
  else out.Detail = "table, " + formula::Qualified(t.Sheet ? t.Sheet->Name() : "", t.Range);
  std::string cols;
  for (std::size_t i = 0; i < t.Cols.size(); ++i) cols += (i ? ", " : "") + t.Cols[i];
  out.Desc = "Table " + t.Name + ": " + cols + "; type [ for its columns";
  return out;
}

// Offers what may stand inside the brackets of a table: special items when the word starts with
// "#", otherwise columns in table order, prefix matches first. An empty word lists every column,
// and an unknown table gives nothing.
std::vector<Suggestion> columnSuggestions(const sheet::Sheet& s, std::string_view table, std::string_view word) {
  std::optional<sheet::tables::TableInfo> t = sheet::tables::LookupTable(*s.Book(), table);
  if (!t) return {};
  std::string w = unicode::ToUpper(word);
  std::vector<Suggestion> out;
  if (w.starts_with("#")) {
    for (const special& sp : specials)
      if (unicode::ToUpper(sp.name).starts_with(w))
        out.push_back({std::string(sp.name), "item", std::string(sp.desc), false, true});
    return out;
  }
  matcher m(w, true);
  for (std::size_t i = 0; i < t->Cols.size(); ++i) {
    const std::string& c = t->Cols[i];
    // The plain name is matched and the escaped one inserted. The sheet column is counted from the
    // table's left edge, so the second column of a table starting in A is column B.
    m.offer(unicode::ToUpper(c), {formula::EscapeColumn(c), "column " + formula::ColName(t->Range.From.Col + std::int64_t(i)),
                                  "The " + c + " column of " + t->Name, false, true});
  }
  return m.take();
}

bool formulaLine(const lineedit::Line& l) {
  return !l.Buf.empty() && (l.Buf[0] == U'=' || l.Buf[0] == U'+' || l.Buf[0] == U'-');
}

// The part of a detail the box shows: a function's argument help without its name.
std::string shownDetail(const Suggestion& s) {
  // The name already stands in the first column of the box, so "SUM(...)" is shown as "(...)".
  if (s.Fn && s.Detail.starts_with(s.Name)) return s.Detail.substr(s.Name.size());
  return s.Detail;
}

// The two texts need at least 3 cells to spare, even when the right one is empty.
bool fits(int width, std::string_view l, std::string_view r) { return width >= tui::Width(l) + tui::Width(r) + 3; }

}  // namespace

// Offers names, tables, sheets and then functions; that order holds within the prefix matches and
// again within the inner ones. The word is matched without regard to case.
std::vector<Suggestion> For(const sheet::Sheet& s, std::string_view word) {
  if (word.starts_with("'")) return sheetSuggestions(s, unicode::ToUpper(word.substr(1)));
  std::string w = unicode::ToUpper(word);
  matcher m(w, true);
  const sheet::Workbook& wb = *s.Book();
  for (const sheet::Name& n : wb.Names()) {
    std::string ref = n.Ref();
    m.offer(unicode::ToUpper(n.Name), {n.Name, ref, "Named range " + n.Name + ": " + ref});
  }
  for (const sheet::tables::TableInfo& t : sheet::tables::TableInfos(wb)) m.offer(unicode::ToUpper(t.Name), tableSuggestion(s, t));
  for (sheet::Sheet* o : otherSheets(s)) m.offer(unicode::ToUpper(o->Name()), sheetSuggestion(*o));
  // Function names are used as keys unconverted, so they match only if the registry holds them in
  // upper case.
  for (const functions::FuncDef* f : functions::Funcs())
    m.offer(f->Name, {f->Name, f->Name + "(" + f->Args + ")", f->Desc, true});
  // A word such as "A1" is more likely a finished reference than part of a name, so only names
  // that begin with it are kept.
  return m.take(!formula::ParseAddr(w));
}

// Works out the list from the line as it stands. Key, Box, Mouse and Status all go through it,
// because it also pulls the selection back into range: when items come back non-empty, sel_ is a
// valid index into them.
Shown List::Show(Host& h) {
  lineedit::Line& l = h.Line();
  if (!h.Typing() || !formulaLine(l) || !Active) return {};
  // The canonical text matches the typed one position for position, so the caret and the word's
  // start hold in both.
  std::u32string stored = h.Stored(l.Buf);
  uiformula::CaretScan scan = uiformula::ScanCaret(stored, l.Pos);
  Shown out;
  std::string word = scan.Word;
  out.start = scan.WordAt;
  if (!scan.Table.empty()) {
    // The "@" is stepped over rather than replaced: in "=Sales[@Re" the word becomes "Re" and the
    // start moves on by one, so inserting a column leaves the "@" in place.
    if (word.starts_with("@")) {
      word.erase(0, 1);
      ++out.start;
    }
    out.items = columnSuggestions(*h.EntrySheet(), scan.Table, word);
  } else {
    // With nothing typed the whole workbook would match; inside a table's brackets an empty word
    // is allowed, since the columns are few enough to list.
    if (word.empty()) return {};
    out.items = For(*h.EntrySheet(), word);
  }
  if (out.items.empty()) return {};
  // A name typed in full has nothing left to complete, so the popup gets out of the way of Enter.
  // A function stays, as its "(" and its argument help are still of use.
  if (out.items.size() == 1 && !out.items[0].Fn && unicode::EqualFold(out.items[0].Name, word)) return {};
  // The list may have shrunk since the last key.
  sel_ = std::min(sel_, int(out.items.size()) - 1);
  return out;
}

// Replaces the text from start to the caret with the suggestion; what follows the caret stays,
// apart from a sheet's closing marks. The list is then hidden until Active is set again.
void List::accept(Host& h, int start, const Suggestion& s) {
  lineedit::Line& l = h.Line();
  int c = std::clamp(l.Pos, 0, int(l.Buf.size()));
  bool atEnd = c == int(l.Buf.size());
  std::string ins = s.Name;
  // A bracket or parenthesis already standing at the caret is reused, not doubled.
  if (s.Fn && (atEnd || l.Buf[std::size_t(c)] != U'(')) ins += "(";
  if (s.Column && (atEnd || l.Buf[std::size_t(c)] != U']')) ins += "]";
  std::u32string rest = l.Buf.substr(std::size_t(c));
  // The inserted sheet name ends with its own quote and "!", so those after the caret go. In
  // "='Q1'!A1" with the caret at 4, the rest "'!A1" is cut to "A1".
  if (s.Name.ends_with("!") && !rest.empty()) {
    if (rest[0] == U'!') rest.erase(0, 1);
    else if (rest.size() >= 2 && rest[0] == U'\'' && rest[1] == U'!') rest.erase(0, 2);
  }
  // Positions in the line count code points, so the length must be taken after conversion, not
  // from the UTF-8 bytes.
  std::u32string insU = lineedit::CodePoints(ins);
  start = std::clamp(start, 0, c);
  l.Buf = l.Buf.substr(0, std::size_t(start)) + insU + rest;
  // The caret ends up inside the parentheses either way: for "=SU(A1)" with the caret at 3, SUM
  // gives 1 + 3 + 1 = 5.
  l.Pos = start + int(insU.size()) + (s.Fn && !rest.empty() && rest[0] == U'(' ? 1 : 0);
  Active = false;
}

// Returning false hands the key on to the entry, which happens when nothing is shown and for keys
// the list has no use for.
bool List::Key(Host& h, std::string_view key) {
  Shown sh = Show(h);
  if (sh.items.empty()) return false;
  int n = int(sh.items.size());
  if (key == "esc") {
    Active = false;
  } else if (key == "tab" || key == "enter") {
    accept(h, sh.start, sh.items[std::size_t(sel_)]);
  } else if (key == "down" || key == "ctrl+n") {
    sel_ = (sel_ + 1) % n;
  } else if (key == "up" || key == "ctrl+p") {
    // Adding n first keeps the remainder from going negative at the top of the list.
    sel_ = (sel_ - 1 + n) % n;
  } else {
    return false;
  }
  return true;
}

std::optional<overlay::Box> List::Box(Host& h) {
  Shown sh = Show(h);
  if (sh.items.empty()) return std::nullopt;
  auto [sw, shh] = h.Size();
  int n = int(sh.items.size());
  // At most 8 rows, and fewer on a low screen: a height of 7 leaves one row and a height of 6 no
  // box.
  int rows = std::min({n, 8, shh - 6});
  if (rows <= 0) return std::nullopt;
  // Scrolls just far enough to keep the selection in view: with 8 rows and item 8 selected, top_
  // becomes 1. The clamp afterwards avoids empty rows at the end when the list has become shorter.
  if (top_ < sel_ - rows + 1) top_ = sel_ - rows + 1;
  if (top_ > sel_) top_ = sel_;
  top_ = std::clamp(top_, 0, n - rows);
  // Measured over all items, not just the visible ones, so the box keeps its width while
  // scrolling.
  int nw = 0, dw = 0;
  for (const Suggestion& s : sh.items) {
    nw = std::max(nw, tui::Width(s.Name));
    dw = std::max(dw, tui::Width(s.Detail));
  }
  // The 5 is a leading space, three between the columns and one at the end; the 2 taken from the
  // screen width is for the frame's edges.
  int inner = std::min({nw + dw + 5, 64, sw - 2});
  if (inner < 2) return std::nullopt;
  const theme::Theme& th = h.Theme();
  std::vector<std::string> lines;
  for (int i = top_; i < top_ + rows; ++i) {
    const Suggestion& s = sh.items[std::size_t(i)];
    bool selected = i == sel_;
    const tui::Style& ns = selected ? th.MenuSelected : th.MenuBar;
    const tui::Style& ds = selected ? th.MenuSelected : th.Muted;
    std::string name = " " + theme::PadRight(s.Name, nw) + "   ";
    std::string detail = shownDetail(s);
    int w = tui::Width(name) + tui::Width(detail);
    std::string row = ns.Render(name) + ds.Render(detail);
    if (w > inner) row = tui::Cut(row, inner);
    else row += ns.Render(std::string(std::size_t(inner - w), ' '));
    lines.push_back(std::move(row));
  }
  std::string footer = n > rows ? fmt::format("{} of {}", sel_ + 1, n) : std::string();
  overlay::Box b;
  b.ID = "assist";
  b.Lines = theme::Frame(th, inner, "", footer, lines);
  b.Y = 3;
  const lineedit::Line& l = h.Line();
  std::u32string head = l.Buf.substr(0, std::size_t(std::clamp(sh.start, 0, int(l.Buf.size()))));
  // Going back 2 cells for the frame's edge and the leading space puts the names right under the
  // typed word.
  int x = std::max(0, h.TextX() + tui::Width(lineedit::Utf8(head)) - 2);
  // Near the right edge the box moves left until it fits.
  b.X = std::max(0, std::min(x, sw - inner - 2));
  return b;
}

bool List::Mouse(Host& h, const overlay::MouseEvent& e) {
  // Box comes first because it brings top_ up to date, and the row under the pointer is counted
  // from it.
  std::optional<overlay::Box> b = Box(h);
  if (!b) return false;
  if (e.X < b->X || e.X >= b->X + b->Width() || e.Y < b->Y || e.Y >= b->Y + b->Height()) return false;
  Shown sh = Show(h);
  int n = int(sh.items.size());
  // The 1 is the frame's top edge.
  int i = e.Y - b->Y - 1 + top_;
  bool row = i >= top_ && i < std::min(top_ + b->Height() - 2, n);
  switch (e.Kind) {
    case overlay::MousePress:
      if (e.Button == tui::MouseLeft && row) accept(h, sh.start, sh.items[std::size_t(i)]);
      break;
    case overlay::MouseMotion:
      if (row) sel_ = i;
      break;
    case overlay::MouseWheel:
      // The wheel stops at the ends, while the arrow keys wrap.
      sel_ = std::clamp(sel_ + (e.Button == tui::MouseWheelUp ? -1 : 1), 0, n - 1);
      break;
    default: break;
  }
  // Every event over the box counts as used, even on its edges, so nothing beneath it reacts.
  return true;
}

std::optional<std::pair<std::string, std::string>> List::Status(Host& h) {
  Shown sh = Show(h);
  if (sh.items.empty()) return std::nullopt;
  std::vector<std::string> hints = {"Up/Down", "move", "Tab", "insert", "Esc", "hide"};
  return std::pair{sh.items[std::size_t(sel_)].Desc, theme::KeyHints(h.Theme(), hints).Str()};
}

std::pair<std::string, std::string> Signature(const theme::Theme& th, std::u32string_view text, int caret, char sep) {
  uiformula::CaretScan scan = uiformula::ScanCaret(text, caret);
  if (scan.Func.empty()) return {};
  const functions::FuncDef* f = functions::Find(scan.Func);
  if (!f) return {};
  std::vector<std::string> params = uiformula::SplitArgs(f->Args);
  // The parameter to highlight; -1 highlights none, as for a second argument to a function that
  // takes one.
  int hi = -1;
  int p = -1;
  for (std::size_t i = 0; i < params.size(); ++i)
    if (params[i].find("...") != std::string::npos) {
      p = int(i);
      break;
    }
  // A repeating parameter takes all arguments from its place on, provided the function has no
  // upper limit (Max below 0). For SUM, with "value1" and "[value2, ...]", the fourth argument has
  // index 3 and highlights parameter 1.
  if (p >= 0 && f->Max < 0 && scan.Arg >= p) hi = p;
  else if (scan.Arg < int(params.size())) hi = scan.Arg;
  std::string line = th.Key.Render(f->Name) + "(";
  std::string joint = std::string(1, sep) + " ";
  for (std::size_t i = 0; i < params.size(); ++i) {
    std::string param = params[i];
    // A parameter can hold commas of its own: "[value2, ...]" reads "[value2; ...]" when the
    // separator is ";".
    if (sep != ',') std::replace(param.begin(), param.end(), ',', sep);
    if (i) line += joint;
    line += int(i) == hi ? th.Argument.Render(param) : param;
  }
  return {line + ")", f->Desc};
}

std::tuple<std::string, std::string, bool> SignatureLine(const theme::Theme& th, int width, std::u32string_view text,
                                                         int caret, char sep, std::string_view right) {
  auto [sig, desc] = Signature(th, text, caret, sep);
  if (sig.empty()) return {"", "", false};
  std::string full = sig + "   " + th.Muted.Render(desc);
  std::string r(right);
  // Tried from the fullest form down. The description is given up before the right-hand text, and
  // the signature is kept even if it does not fit.
  if (fits(width, full, r)) return {full, r, true};
  if (fits(width, sig, r)) return {sig, r, true};
  if (fits(width, full, "")) return {full, "", true};
  return {sig, "", true};
}

std::tuple<std::string, std::string, bool> TableLine(const theme::Theme& th, int width, const sheet::Sheet& s,
                                                     std::u32string_view text, int caret, std::string_view right) {
  uiformula::CaretScan scan = uiformula::ScanCaret(text, caret);
  if (scan.Table.empty()) return {"", "", false};
  std::optional<sheet::tables::TableInfo> t = sheet::tables::LookupTable(*s.Book(), scan.Table);
  if (!t) return {"", "", false};
  std::string word = scan.Word;
  // The "@" is not part of the column's name and would keep it from matching.
  if (word.starts_with("@")) word.erase(0, 1);
  std::string w = unicode::ToUpper(word);
  std::string line = th.Key.Render(t->Name) + "[";
  bool marked = false;
  for (std::size_t i = 0; i < t->Cols.size(); ++i) {
    if (i) line += ", ";
    const std::string& c = t->Cols[i];
    // Only the first column that starts with the word is marked: "Re" marks Region but not
    // Revenue. An empty word marks none.
    if (!marked && !w.empty() && unicode::ToUpper(c).starts_with(w)) {
      line += th.Argument.Render(c);
      marked = true;
    } else {
      line += c;
    }
  }
  line += "]";
  std::string full = line + "   " + th.Muted.Render("#All #Data #Headers, @ for this row");
  std::string r(right);
  if (fits(width, full, r)) return {full, r, true};
  if (fits(width, line, r)) return {line, r, true};
  if (fits(width, full, "")) return {full, "", true};
  // A wide table can exceed the line even alone, so here the columns are cut to the width.
  return {tui::Cut(line, width), "", true};
}

}  // namespace qel::ui::suggest
