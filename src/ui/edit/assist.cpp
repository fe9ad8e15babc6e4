// Formula assist in the formula bar: the suggestion list's host over the model, switching it on as the text
// changes, its box and status, the signature and table lines, and pointing into a sheet named before "!".

#include "ui/edit/assist.h"

#include <algorithm>

#include "base/unicode.h"
#include "formula/formula.h"
#include "functions/registry.h"
#include "sheet/workbook.h"
#include "ui/widgets/draw/draw.h"
#include "ui/widgets/formula/caret.h"
#include "ui/model.h"
#include "ui/widgets/suggest/suggest.h"

namespace qel::ui {
namespace {

// The typed formula in canonical form; the separators of the locale swap one for one, so positions agree.
std::u32string storedFormula(const entry& e, const grid& g, std::u32string_view text) {
  // The locale comes from the sheet entrySheet returns, which need not be the one in view while
  // the pointer visits another sheet.
  const locale::Locale& loc = entrySheet(e, g)->Locale();
  // A locale whose syntax is already canonical skips the round trip through UTF-8.
  if (formula::SameSyntax(&loc)) return std::u32string(text);
  return lineedit::CodePoints(formula::Delocalize(lineedit::Utf8(text), &loc));
}

// Each assist function below builds one of these on the stack for a single call. It holds only a
// reference to the model, so it must not outlive that call; through the reference even the const
// Line() hands out the entry's line for changing.
class assistHost final : public suggest::Host {
 public:
  explicit assistHost(Model& m) : m_(m) {}
  sheet::Sheet* EntrySheet() const override { return entrySheet(m_.entry, m_); }
  lineedit::Line& Line() const override { return m_.entry.line; }
  std::pair<int, int> Size() const override { return {m_.width, m_.height}; }
  std::u32string Stored(std::u32string_view text) const override { return storedFormula(m_.entry, m_, text); }
  // Where the formula bar draws the entry's first character.
  int TextX() const override { return 12; }
  const theme::Theme& Theme() const override { return m_.th; }
  // False in Ready, Point and the other modes, and also while an overlay is open over an entry.
  bool Typing() const override { return (m_.mode_ == ModeEnter || m_.mode_ == ModeEdit) && !m_.overlay; }

 private:
  Model& m_;
};

// Where the comma is the decimal mark, "1,5" is one number, so arguments are shown parted by ";".
char shownSeparator(const entry& e, const grid& g) { return entrySheet(e, g)->Locale().Decimal == ',' ? ';' : ','; }

// Decides how far an unquoted sheet name reaches to the left. Every character above 127 counts, so
// accented names stay whole, while a space, quote, bracket or operator ends the name.
bool nameByte(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'_' ||
         c == U'.' || c > 127;
}

bool navigationKey(std::string_view k) {
  // Matches are exact, so a key with Shift must first be reduced by extendKey, as pointAfterSheet
  // does.
  for (std::string_view n : {"up", "down", "left", "right", "home", "end", "pgup", "pgdown", "ctrl+up", "ctrl+down",
                             "ctrl+left", "ctrl+right", "ctrl+home", "ctrl+end", "alt+pgup", "alt+pgdown"})
    if (k == n) return true;
  return false;
}

}  // namespace

bool assistKey(Model& m, std::string_view key) {
  assistHost h(m);
  return m.entry.assist.Key(h, key);
}

std::optional<overlay::Box> assistBox(Model& m) {
  assistHost h(m);
  return m.entry.assist.Box(h);
}

std::optional<std::pair<std::string, std::string>> assistStatus(Model& m) {
  assistHost h(m);
  return m.entry.assist.Status(h);
}

bool assistMouse(Model& m, const tui::Msg& msg) {
  assistHost h(m);
  // The box is built anew for the hit test. With no box, or an event that misses it, the result is
  // false and the event stays free for others.
  std::optional<overlay::Box> b = m.entry.assist.Box(h);
  if (!b) return false;
  std::optional<overlay::MouseEvent> e = overlay::HitTest(std::span<const overlay::Box>(&*b, 1), msg);
  if (!e) return false;
  return m.entry.assist.Mouse(h, *e);
}

bool inFunction(const entry& e, const grid& g) {
  // The caret is a position in the typed text but is used on the canonical one; this works only
  // because both have the same length.
  uiformula::CaretScan s = uiformula::ScanCaret(storedFormula(e, g, e.line.Buf), e.line.Pos);
  return !s.Func.empty() && functions::Find(s.Func);
}

bool inTable(const entry& e, const grid& g) {
  return !uiformula::ScanCaret(storedFormula(e, g, e.line.Buf), e.line.Pos).Table.empty();
}

std::optional<std::pair<std::string, std::string>> assistContext(const entry& e, const grid& g, const theme::Theme& th,
                                                                std::string_view right) {
  if (!e.line.IsFormula()) return std::nullopt;
  std::u32string stored = storedFormula(e, g, e.line.Buf);
  // A function's signature goes before a table's columns; the table line is tried only when there
  // is no known function or its line could not be made.
  if (inFunction(e, g)) {
    auto [l, r, ok] = suggest::SignatureLine(th, g.width, stored, e.line.Pos, shownSeparator(e, g), right);
    if (ok) return std::pair{l, r};
  }
  if (inTable(e, g)) {
    auto [l, r, ok] = suggest::TableLine(th, g.width, *entrySheet(e, g), stored, e.line.Pos, right);
    if (ok) return std::pair{l, r};
  }
  return std::nullopt;
}

std::optional<sheetFound> sheetBeforeCaret(const std::u32string& line, int caret, const sheet::Workbook& wb) {
  int p = std::clamp(caret, 0, int(line.size()));
  // The shortest match is "=A!" with the caret behind it, three characters. Index 0 holds the "="
  // and is never taken as part of a name.
  if (p < 3 || line[std::size_t(p - 1)] != U'!') return std::nullopt;
  int bang = p - 1, start = 0;
  if (line[std::size_t(bang - 1)] == U'\'') {
    // Starts left of the closing quote and walks back to the opening one. In "='Q1 ''24'!" the "!"
    // is at 10, so i starts at 8, jumps from 6 to 4 over the doubled quote and stops at 1.
    int i = bang - 2;
    while (true) {
      if (i < 1) return std::nullopt;
      if (line[std::size_t(i)] == U'\'') {
        // A doubled quote is one quote inside the name.
        if (i - 1 >= 1 && line[std::size_t(i - 1)] == U'\'') {
          i -= 2;
          continue;
        }
        break;
      }
      --i;
    }
    start = i;
    // Two quotes with nothing between them span only 2 characters; a name of one letter spans 3.
    if (bang - start < 3) return std::nullopt;
  } else {
    // In "=1+Data!" start moves from 7 back to 3, where the "+" stops it.
    start = bang;
    while (start > 1 && nameByte(line[std::size_t(start - 1)])) --start;
    if (start == bang) return std::nullopt;
  }
  // The piece handed over keeps its quotes and the "!".
  formula::SheetSplit split = formula::SplitSheet(lineedit::Utf8(std::u32string_view(line).substr(std::size_t(start), std::size_t(p - start))));
  if (split.Sheet.empty()) return std::nullopt;
  sheet::Sheet* s = wb.Lookup(split.Sheet);
  if (!s) return std::nullopt;
  return sheetFound{s, start};
}

bool pointAfterSheet(entry& e, mode& md, grid& g, tabstrip::Strip& tabs, pointer& p, std::string_view key) {
  std::string plain = extendKey(key).value_or(std::string(key));
  // Returning false leaves the key to its usual handling, as does a name that finds no sheet or a
  // hidden one.
  if (key == "tab" || key == "shift+tab" || !navigationKey(plain)) return false;
  std::optional<sheetFound> f = sheetBeforeCaret(e.line.Buf, e.line.Pos, *g.book());
  if (!f || f->sheet->Hidden()) return false;
  // True when the entry began on another sheet than the one in view.
  bool away = e.home && e.home != g.sheet;
  // The named sheet is in view and is the entry's own, so pointing starts with the typed name left
  // in place.
  if (f->sheet == g.sheet && !away) return startPoint(e, md, p, g, key);
  // Pointing from another sheet writes the name itself, so the typed one is removed first or it
  // would stand there twice. The sheet is switched, if need be, before startPoint, which acts on
  // the sheet in view.
  e.line.DeleteBack(f->start);
  if (f->sheet == g.sheet) return startPoint(e, md, p, g, key);
  pointOn(e, g, tabs, p, f->sheet);
  return startPoint(e, md, p, g, key);
}

}  // namespace qel::ui
