// Outputs as the view shows them: parsed once per stored output record, drawn line by line (lists, texts, single
// values, errors) or through the UI's grid (tables and records), at most 10 lines unless the output is whole.

#include <algorithm>
#include <string>

#include "nuon/nuon.h"
#include "sheet/display.h"
#include "tui/sanitize.h"
#include "tui/width.h"
#include "ui/widgets/draw/draw.h"
#include "ui/notebook/nbview/nbview.h"

namespace qel::ui::nbview {

namespace {

// The footer comes on top of this number: a list of 25 items takes 10 lines for its items and an
// eleventh for the footer.
constexpr std::int64_t kWindow = 10;

}  // namespace

// The plural is made by adding an s at the end, so the noun must end in a word with a regular
// plural: 1 and "more row" give "1 more row", 1200 gives "1,200 more rows".
std::string counted(std::int64_t n, std::string_view noun) {
  return grouped(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

std::string_view trimmed(std::string_view s) {
  // The set is plain ASCII, so no byte of a multi-byte UTF-8 character is taken for a space.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string clean(std::string_view s, bool newlines) {
  std::string t;
  t.reserve(s.size());
  for (char c : s) {
    // Tabs become two spaces before StripControls runs, so a gap stays between the words whatever
    // that call does with control characters.
    if (c == '\t') {
      t += "  ";
    } else {
      t += c;
    }
  }
  return tui::StripControls(t, newlines);
}

// Builds the number from its last digit backwards and reverses it at the end: 1234567 grows as
// "765,432,1" and comes out as "1,234,567". The sign is taken off first, or -123 would get a comma
// after its minus.
std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n);
  if (n < 0) digits.erase(0, 1);
  std::string out;
  int k = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (k > 0 && k % 3 == 0) out += ',';
    out += *it;
    ++k;
  }
  if (n < 0) out += '-';
  std::reverse(out.begin(), out.end());
  return out;
}

std::string cellText(const fileio::LiveCell& c, const locale::Locale& loc) {
  if (c.V.Kind == value::KindEmpty) return "";
  std::string t = sheet::FormatTextIn(c.V, c.F, loc);
  // A cell has one line. The newline becomes a space before clean runs, so the words on both sides
  // of it stay apart.
  std::replace(t.begin(), t.end(), '\n', ' ');
  return clean(t);
}

// The order of the tests is the rule: an error wins over the unsaved mark, and both win over a
// value. A null output or one without NUON gives a fresh shown. The grid isn't set here; the view
// asks its host for one when data isn't empty.
std::shared_ptr<shown> parse(const notebook::Output* o) {
  auto sh = std::make_shared<shown>();
  if (o == nullptr) return sh;
  if (!o->Err.empty()) {
    sh->kind = outError;
    sh->text.push_back(o->Err);
    if (!o->Detail.empty()) sh->text.push_back(o->Detail);
    sh->total = static_cast<std::int64_t>(sh->text.size());
    return sh;
  }
  if (o->Unsaved) {
    sh->kind = outUnsaved;
    sh->total = 1;
    return sh;
  }
  if (!o->NUON || o->NUON->empty()) return sh;
  auto v = nuon::Parse(*o->NUON);
  if (!v) {
    sh->kind = outBadNUON;
    const nuon::SyntaxError* se = nuon::AsSyntaxError(v.error());
    sh->text.push_back("nu's output isn't NUON: " + (se ? se->Error() : v.error().Message()));
    sh->total = 1;
    return sh;
  }
  sh = shownOf(*v);
  if (sh->kind == outTable || sh->kind == outRecord) sh->data = gridData(*o->NUON, *v);
  return sh;
}

// An empty list, an empty record and nothing return before a kind is set. One element that isn't a
// record is enough to turn a would-be table into a list with one cell per item.
std::shared_ptr<shown> shownOf(const nuon::Value& v) {
  auto sh = std::make_shared<shown>();
  auto cellOf = [](const nuon::Value& x) {
    auto [val, f] = fileio::NUONCell(x);
    return fileio::LiveCell{std::move(val), f};
  };
  switch (v.Kind) {
    case nuon::KindString: {
      // Newlines at the end are dropped, so "a\nb\n\n" counts as two lines, not four. An empty
      // string still gives one empty line.
      std::string s = v.Str;
      while (!s.empty() && s.back() == '\n') s.pop_back();
      sh->kind = outText;
      std::size_t at = 0;
      while (true) {
        std::size_t nl = s.find('\n', at);
        sh->text.push_back(s.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
      }
      sh->total = static_cast<std::int64_t>(sh->text.size());
      return sh;
    }
    case nuon::KindList: {
      if (v.List.empty()) return sh;
      // all_of is true for an empty list, so the test for emptiness above has to come first.
      bool records =
          std::all_of(v.List.begin(), v.List.end(), [](const nuon::Value& x) { return x.Kind == nuon::KindRecord; });
      sh->total = static_cast<std::int64_t>(v.List.size());
      if (!records) {
        sh->kind = outList;
        for (const auto& x : v.List) sh->rows.push_back({cellOf(x)});
        return sh;
      }
      sh->kind = outTable;
      // Rows may have different fields, and the columns are the union of them: {a, b} and {b, c}
      // give 3. View::Carry goes on adding to the same set when rows arrive.
      for (const auto& r : v.List)
        for (const auto& f : r.Fields) sh->keys.insert(f.Key);
      sh->cols = static_cast<std::int64_t>(sh->keys.size());
      return sh;
    }
    case nuon::KindNothing:
      return sh;
    case nuon::KindRecord:
      if (v.Fields.empty()) return sh;
      sh->kind = outRecord;
      sh->total = static_cast<std::int64_t>(v.Fields.size());
      // These are the "field" and "value" columns that gridData makes of a record.
      sh->cols = 2;
      return sh;
    default:
      sh->kind = outScalar;
      sh->scalar = v.Kind;
      sh->rows.push_back({cellOf(v)});
      sh->total = 1;
      return sh;
  }
}

// A table's text goes to the grid as it is. A record is turned into a list with one row per field:
// {a: 1, b: 2} becomes the rows (a, 1) and (b, 2), which keeps the grid's rows in step with total.
std::string gridData(std::string_view text, const nuon::Value& v) {
  if (v.Kind != nuon::KindRecord) return std::string(text);
  nuon::Value list;
  list.Kind = nuon::KindList;
  for (const auto& f : v.Fields) {
    list.List.push_back(nuon::RecordValue({{"field", nuon::StringValue(f.Key)}, {"value", f.Value}}));
  }
  return list.String();
}

// --- Heights and lines -------------------------------------------------------------------------------------------

const std::vector<std::string>& shown::wrapped(int w) {
  // The wrapped lines are cached by width alone, so text and kind must not change once this has
  // run. The reference returned is refilled by a call with another width.
  if (wrapW == w) return wrap;
  wrap.clear();
  wrapW = w;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string t = clean(text[i]);
    // The mark goes in before wrapping so that its two columns count. The case outError in line
    // builds the same head again and must stay equal to it.
    if (kind == outError && i == 0) t = "× " + t;
    if (w > 0 && tui::Width(t) > w) {
      for (auto& l : tui::Wrap(t, w)) wrap.push_back(std::move(l));
    } else {
      wrap.push_back(std::move(t));
    }
  }
  return wrap;
}

namespace {

// Lines before the window cuts them. The default covers the kinds drawn on one line, among them a
// table or record that has no grid.
std::int64_t counted(shown& sh, int w) {
  switch (sh.kind) {
    case outNone:
      return 0;
    case outList:
      return sh.total;
    case outText:
    case outError:
      return static_cast<std::int64_t>(sh.wrapped(w).size());
    default:
      return 1;
  }
}

bool gridKind(const shown& sh) { return (sh.kind == outTable || sh.kind == outRecord) && sh.grid != nullptr; }

}  // namespace

// Returns how many lines are shown and whether a footer follows: 25 lines give 10 and true, or 25
// and false when whole.
std::pair<std::int64_t, bool> shown::rowsShown(bool whole, int w) {
  std::int64_t n = counted(*this, w);
  if (whole) return {n, false};
  return {std::min(n, kWindow), n > kWindow};
}

// First row and number of rows; grid must be set. A grid that is entered keeps its window and its
// own scrolling even when the output is whole.
std::pair<std::int64_t, std::int64_t> shown::gridRows(bool whole) const {
  if (whole && !grid->Entered()) return {0, grid->Rows()};
  return {grid->Top(), std::min(grid->Rows(), kWindow)};
}

std::int64_t shown::height(bool whole, int w) {
  if (kind == outNone) return 0;
  if (gridKind(*this)) {
    auto [first, r] = gridRows(whole);
    // One line for the header and at least one below it, since a grid without rows shows a message
    // there. With 25 rows and no whole this is 11, and the footer makes it 12.
    std::int64_t h = std::max<std::int64_t>(1, r) + 1;
    if (r < grid->Rows() || grid->Hidden(w) > 0) ++h;
    return h;
  }
  auto [k, more] = rowsShown(whole, w);
  return k + (more ? 1 : 0);
}

std::int64_t shown::maxScroll(bool whole, int w) {
  auto [k, more] = rowsShown(whole, w);
  // With 25 lines and 10 shown the last start is 15; a whole output has nothing to scroll.
  return std::max<std::int64_t>(0, counted(*this, w) - k);
}

std::string shown::footer(const theme::Theme& th, std::int64_t s, std::int64_t k, int w) const {
  std::int64_t n = kind == outList ? total : static_cast<std::int64_t>(wrap.size());
  std::string noun = kind == outList ? "item" : "line";
  std::string t;
  if (s < 1) {
    t = "… " + counted(n - k, "more " + noun);
  } else {
    t = "… " + noun + "s " + grouped(s + 1) + " to " + grouped(s + k) + " of " + grouped(n);
  }
  t += "  (O shows all)";
  return th.Muted.Render(tui::Truncate(t, std::max(1, w)));
}

std::string shown::gridFooter(const theme::Theme& th, bool whole, int w) const {
  auto [first, r] = gridRows(whole);
  std::int64_t R = grid->Rows();
  std::string noun = kind == outRecord ? "field" : "row";
  std::vector<std::string> parts;
  if (r < R) {
    if (first > 0) {
      parts.push_back(noun + "s " + grouped(first + 1) + " to " + grouped(first + r) + " of " + grouped(R));
    } else {
      parts.push_back(counted(R - r, "more " + noun));
    }
  }
  if (std::int64_t hid = grid->Hidden(w); hid > 0) parts.push_back(counted(hid, "more column"));
  std::vector<std::string> hs;
  bool entered = grid->Entered();
  if (r < R && !entered) hs.push_back("O shows all");
  if (!entered) hs.push_back("Enter works in it");
  auto join = [](const std::vector<std::string>& v) {
    std::string o;
    for (const auto& p : v) o += (o.empty() ? "" : ", ") + p;
    return o;
  };
  std::string t = "… " + join(parts);
  if (!hs.empty()) t += "  (" + join(hs) + ")";
  return th.Muted.Render(t);
}

std::string shown::line(const theme::Theme& th, const locale::Locale& loc, std::int64_t i, bool whole,
                        std::int64_t scroll, int w) {
  if (gridKind(*this)) {
    auto [first, r] = gridRows(whole);
    if (i <= r && !(r == 0 && i == 1)) return grid->Line(i, first, std::max<std::int64_t>(1, r), w);
    if (r == 0 && i == 1) return th.Muted.Render("no rows: the filter hides them all");
    return gridFooter(th, whole, w);
  }
  if (kind == outTable || kind == outRecord) {
    // No grid to draw it: say what it is.
    std::string t = kind == outTable ? "a table of " + counted(total, "row") : "a record of " + counted(total, "field");
    return i == 0 ? th.Muted.Render(tui::Truncate(t, std::max(1, w))) : "";
  }
  auto [k, more] = rowsShown(whole, w);
  // The stored scroll may be too large after a change of width or output, so it's limited here at
  // the time of drawing.
  std::int64_t s = std::clamp<std::int64_t>(scroll, 0, maxScroll(whole, w));
  if (i >= k) return more && i == k ? footer(th, s, k, w) : "";
  std::int64_t n = s + i;
  switch (kind) {
    case outList: {
      // The indexes are padded to the width of the largest one, which is total - 1: 100 items need
      // two digits, 101 need three.
      int digits = static_cast<int>(std::to_string(std::max<std::int64_t>(0, total - 1)).size());
      std::string idx = std::to_string(n);
      idx = std::string(static_cast<std::size_t>(std::max(0, digits - static_cast<int>(idx.size()))), ' ') + idx;
      int rest = std::max(1, w - digits - 2);
      std::string val = n < static_cast<std::int64_t>(rows.size()) && !rows[n].empty() ? cellText(rows[n][0], loc) : "";
      return th.Muted.Render(idx) + "  " + tui::Truncate(val, rest);
    }
    case outText:
      // In range because i is below k and s is at most the line count minus k.
      return wrapped(w)[n];
    case outError: {
      const auto& lines = wrapped(w);
      // The lines of the message in Warning, those of the detail in Muted.
      std::int64_t firstLines = 0;
      std::string head = "× " + clean(text[0]);
      // Wraps the head once more, under the same condition as wrapped, to find where the detail
      // starts.
      firstLines = (w > 0 && tui::Width(head) > w) ? static_cast<std::int64_t>(tui::Wrap(head, w).size()) : 1;
      return (n < firstLines ? th.Warning : th.Muted).Render(lines[n]);
    }
    case outScalar:
      return tui::Truncate(rows.empty() || rows[0].empty() ? "" : cellText(rows[0][0], loc), std::max(1, w));
    case outUnsaved:
      return th.Muted.Render("not saved; run to see");
    case outBadNUON:
      return th.Warning.Render(tui::Truncate(clean(text[0]), std::max(1, w)));
    default:
      return "";
  }
}

// --- Full screen -------------------------------------------------------------------------------------------------

void Full::resize(int w, int h) {
  width = w;
  // Two lines leave room for a grid's header and one row.
  height = std::max(2, h);
}

std::shared_ptr<Grid> Full::Grid() const {
  return sh && (sh->kind == outTable || sh->kind == outRecord) ? sh->grid : nullptr;
}

bool Full::Key(const tui::Key& k) {
  std::string n = keyName(k);
  // A page is one line short of the height, so one line stays in sight. The moves below may
  // overshoot; settle brings row back into range.
  std::int64_t page = std::max(1, height - 1);
  std::int64_t last = sh ? sh->height(true, width - 1) - 1 : 0;
  if (n == "q" || n == "esc") return true;
  if (n == "j" || n == "down") {
    ++row;
  } else if (n == "k" || n == "up") {
    --row;
  } else if (n == "g" || n == "home") {
    row = 0;
  } else if (n == "G" || n == "end") {
    row = last;
  } else if (n == "space" || n == "pgdown") {
    row += page;
  } else if (n == "pgup") {
    row -= page;
  }
  settle();
  return false;
}

void Full::settle() {
  std::int64_t n = sh ? sh->height(true, width - 1) : 0;
  row = n == 0 ? 0 : std::clamp<std::int64_t>(row, 0, n - 1);
  if (row < top) top = row;
  if (top < row + 1 - height) top = row + 1 - height;
  top = std::max<std::int64_t>(0, top);
}

std::vector<std::string> Full::lines(const theme::Theme& th, const locale::Locale& loc) {
  std::vector<std::string> out;
  if (auto g = Grid()) {
    // The grid scrolls by its own Top; row and top play no part here.
    std::int64_t last = std::min<std::int64_t>(height - 1, g->Rows());
    for (std::int64_t i = 0; i <= last; ++i) out.push_back(g->Line(i, g->Top(), height - 1, width));
  } else if (sh) {
    // One column goes to the mark of the current line, so the height is measured at width - 1, as
    // in Key and settle. The scroll passed to line is 0 because top does the scrolling.
    std::int64_t n = sh->height(true, width - 1);
    for (std::int64_t i = top; i < n && static_cast<int>(out.size()) < height; ++i) {
      std::string mark = i == row ? th.Selection.Render("▌") : " ";
      out.push_back(mark + sh->line(th, loc, i, true, 0, width - 1));
    }
  }
  while (static_cast<int>(out.size()) < height) out.emplace_back();
  out.resize(static_cast<std::size_t>(height));
  return out;
}

std::pair<std::string, std::string> Full::ContextLine(const theme::Theme& th) const {
  std::string hints[] = {"Esc", "back"};
  return {th.Muted.Render(clean(Title)), theme::KeyHints(th, hints).Str()};
}

}  // namespace qel::ui::nbview
