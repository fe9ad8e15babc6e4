// The source screen: a sheet that holds a linked source is drawn as a read-only view of the source's rows in its
// order, read through the page cache; its formula bar, context line, keys and mouse.

#include "base/unicode.h"
#include "formula/ref.h"
#include "sheet/display.h"
#include "sheet/workbook.h"
#include "tui/sanitize.h"
#include "tui/width.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/labels.h"
#include "ui/links/followcmds.h"
#include "ui/links/links.h"
#include "ui/links/linkstate.h"
#include "ui/links/srcscreen.h"
#include "ui/model.h"
#include "ui/widgets/draw/draw.h"
#include "ui/widgets/transfer/transfer.h"

namespace qel::ui {

namespace {

// Shows a source tab and handles its keys and mouse, with srcView as the common way in: it finds
// or makes the tab's view, points it at the present Model and fits it to the window. The view gets
// its columns and rows through srcHost, which reads the page cache that syncPages keeps in
// linkState and answers "not loaded" until a page arrives. The bar, context line and counts are
// built from SourceInfo, so they have something to say before any row is read. Views and caches
// belong to linkState; pointers to them are fetched again for each use and not kept.
std::string countOf(std::int64_t n, const char* one, const char* many) {
  return transfer::Thousands(n) + (n == 1 ? one : many);
}

// A stored sort or filter can name a column outside the known headers; its letters still describe
// it.
std::string colName(const sheet::SourceInfo& info, std::int64_t col) {
  if (col >= 0 && col < std::int64_t(info.Shape.Cols.size())) return info.Shape.Cols[std::size_t(col)];
  return formula::ColName(col);
}

// The address is cut to 10 columns and padded to 11 with its leading space, so the text starts at
// the same column for each cell.
std::string sourceBar(Model& m, srcview::View& v) {
  auto [addr, text] = sourceCell(m, m, v);
  // The file's text, drawn as every cell's is: a control in it must not reach the terminal.
  return m.th.Header.Render(tui::PadRight(" " + tui::Truncate(addr, 10), 11)) + " " + tui::StripControls(text);
}

}  // namespace

// ---- The view's host ----

paged::Pages* srcHost::pages() const {
  // Searched on each call because syncPages replaces the cache when the order or the reading of
  // the file changes. Null until the host has the source open, so each caller handles that.
  auto info = s ? sheet::SourceOf(*s) : std::nullopt;
  if (!info || !m->linked) return nullptr;
  for (auto& [name, p] : m->linked->pages)
    if (unicode::EqualFold(name, info->Name)) return p.get();
  return nullptr;
}

std::vector<srcview::Column> srcHost::Columns() const {
  std::vector<srcview::Column> out;
  auto info = s ? sheet::SourceOf(*s) : std::nullopt;
  if (!info) return out;
  // Formats may be shorter than the headers; a column without one gets the default format.
  for (std::size_t i = 0; i < info->Shape.Cols.size(); ++i)
    out.push_back({info->Shape.Cols[i], i < info->Shape.Formats.size() ? info->Shape.Formats[i] : value::Format{}});
  return out;
}

const locale::Locale& srcHost::Locale() const { return m->widgets.Locale(); }
const theme::Theme& srcHost::Theme() const { return m->th; }

// The second value says whether the count is known. Without a cache it is false, which srcView
// takes as a sign to hold on to the view's place.
std::pair<std::int64_t, bool> srcHost::Rows() const {
  paged::Pages* p = pages();
  return p ? p->Rows() : std::pair<std::int64_t, bool>{0, false};
}

// An empty result has Loaded unset, which tells a row still to be read from a row of empty cells.
// i is the place in the sorted and filtered view, while Number is the one the cache gives for the
// row.
srcview::SourceRow srcHost::Row(std::int64_t i) const {
  paged::Pages* p = pages();
  if (!p) return {};
  auto r = p->Row(i);
  if (!r) return {};
  srcview::SourceRow out;
  out.Number = r->first;
  out.Loaded = true;
  out.Cells.reserve(r->second->size());
  for (const fileio::LiveCell& c : *r->second) out.Cells.push_back({c.V, c.F});
  return out;
}

void srcHost::Want(std::int64_t from, std::int64_t to) {
  if (paged::Pages* p = pages()) {
    auto [n, known] = p->Rows();
    // With no rows, n - 1 would be -1, and with an unknown count there is nothing to clamp to. For
    // 100 rows, a wish for -5 to 120 becomes 0 to 99.
    if (!known || n == 0) return;
    p->Want(std::max<std::int64_t>(0, from), std::min(n - 1, to));
  }
}

// ---- The screen ----

bool onSourceScreen(const grid& g) { return g.sheet && sheet::SourceOf(*g.sheet).has_value(); }

// Null off a source tab. Views are kept per sheet, so each source tab has its own place and
// cursor.
srcview::View* srcView(Model& m) {
  if (!onSourceScreen(m)) return nullptr;
  linkState& st = links(m.linked);
  std::unique_ptr<sourceView>& sv = st.views[m.sheet];
  if (!sv) {
    // The view is built over the host beside it, so both sit in one allocated object whose address
    // holds while the map changes.
    sv = std::make_unique<sourceView>();
    sv->host.m = &m;
    sv->host.s = m.sheet;
    sv->view = std::make_unique<srcview::View>(sv->host);
  }
  // Set on each call since the view is owned by linkState, not by the Model that is asking.
  sv->host.m = &m;
  srcview::View& v = *sv->view;
  // The place is saved before Resize and only once while the count is unknown; a second save would
  // record the place already clamped.
  if (!sv->host.Rows().second) {
    // Clamped to no rows now, the view would lose its place over a reread of the file.
    if (!sv->keep) sv->keep = sourceView::place{v.Top(), v.Active().first, v.Active().second};
    v.Resize(m.width, m.height - 4);
  } else {
    // The 4 lines are the three above the rows and the one below: a window of 24 leaves 20.
    // sourceMouse relies on the same layout.
    v.Resize(m.width, m.height - 4);
    // Put back only after Resize, when the row count and height are there to hold it. syncPages
    // drops the saved place when just the order changed, as it would point at other rows.
    if (sv->keep) {
      v.ScrollTo(sv->keep->top);
      v.MoveTo(sv->keep->row, sv->keep->col);
      sv->keep.reset();
    }
  }
  return &v;
}

// Returns the address and the displayed text. While the row is unread the address is the letters
// with an ellipsis, such as "C…", or "A1" if no rows are known.
std::pair<std::string, std::string> sourceCell(const grid& g, const dialogs& d, srcview::View& v) {
  auto [num, cell, loaded] = v.Cell();
  std::string letters = formula::ColName(v.Active().second);
  if (!loaded) {
    auto info = sheet::SourceOf(*g.sheet);
    bool some = info && info->Known && info->Shape.Rows > 0;
    return {some ? letters + "…" : "A1", ""};
  }
  // Rows count from 0 and the header line is row 1, so number 4999998 in the third column is
  // C5000000.
  std::string addr = letters + std::to_string(num + 2);
  if (cell.V.Kind == value::KindEmpty) return {addr, ""};
  value::Format f = cell.F;
  // The cell's own format wins; the column's is used only where the cell has none.
  if (f.IsZero()) {
    auto info = sheet::SourceOf(*g.sheet);
    auto col = std::size_t(v.Active().second);
    if (info && col < info->Shape.Formats.size()) f = info->Shape.Formats[col];
  }
  return {addr, sheet::FormatTextIn(cell.V, f, d.widgets.Locale())};
}

std::string sourceLabel(const sheet::SourceInfo& info) {
  std::string out = fileOf(info.Source.Path);
  if (!info.Source.Table.empty()) out += " " + info.Source.Table;
  return out;
}


// The error is tested first, so a source that failed isn't shown as opening or as having 0 rows.
std::string sourceSize(const sheet::Sheet& s) {
  auto info = sheet::SourceOf(s);
  if (!info) return {};
  if (!info->Err.empty()) return "can't be read";
  if (!info->Known) return "opening…";
  return countOf(info->Shape.Rows, " row", " rows");
}

// Builds the line in steps and stops early on a cache error, on no order, or while the order is
// being built. A finished one reads like "900 rows, 4 columns; showing 120; sorted by Name A to
// Z", with the filters after the sorts.
std::string sourceCounts(const std::shared_ptr<linkState>& linked, const sheet::SourceInfo& info) {
  std::string out = countOf(info.Shape.Rows, " row", " rows") + ", " +
                    countOf(std::int64_t(info.Shape.Cols.size()), " column", " columns");
  paged::Pages* p = nullptr;
  if (linked)
    for (auto& [name, c] : linked->pages)
      if (unicode::EqualFold(name, info.Name)) p = c.get();
  if (p && !p->Err().empty()) return out + "; " + p->Err();
  const sheet::SourceOrder* o = info.Source.Order.get();
  if (!o || o->IsZero()) return out;
  // Until the cache is built for this order, neither its row count nor the description of the
  // order would match what is on screen.
  if (!p || p->Building()) return out + "; sorting and filtering…";
  std::string parts;
  auto add = [&](const std::string& s) { parts += (parts.empty() ? "" : ", ") + s; };
  for (const sheet::SourceSort& s : o->Sort) add("sorted by " + colName(info, s.Col) + (s.Desc ? " Z to A" : " A to Z"));
  for (const sheet::SourceFilter& f : o->Filter)
    add(colName(info, f.Col) + " " + unicode::ToLower(sheet::Title(f.Cond.Op)) + " " + f.Cond.Arg);
  // Only a filter changes how many rows there are, so a sort alone shows no second count.
  if (!o->Filter.empty())
    if (auto [n, known] = p->Rows(); known) out += "; showing " + transfer::Thousands(n);
  return out + "; " + parts;
}

// Returns the left and right parts of the line. contextCut records whether explainLine had to add
// a right part, for sourceTrouble to read.
std::pair<std::string, std::string> sourceContext(Model& m) {
  linkState& st = links(m.linked);
  // Cleared first, so that the early returns don't leave the answer of an earlier draw.
  st.contextCut = false;
  auto info = sheet::SourceOf(*m.sheet);
  if (!info) return {};
  std::string label = sourceLabel(*info);
  if (!info->Err.empty()) {
    auto lr = explainLine(m, m.th, "", "! " + label + ": " + info->Err, m.th.Warning);
    st.contextCut = !lr.second.empty();
    return lr;
  }
  if (!info->Known) return {m.th.Muted.Render("▦ Opening ") + m.th.Key.Render(label) + m.th.Muted.Render("…"), ""};
  std::string left = m.th.Muted.Render("▦ ") + m.th.Key.Render(label) + m.th.Muted.Render("  ");
  std::string counts = sourceCounts(m.linked, *info);
  std::vector<std::string> pairs{keyLabel("ctrl+down"), "last row", keyLabel("alt+d"), "sort, filter"};
  std::string hints = theme::KeyHints(m.th, pairs).Str();
  // Counts come before key hints: in 80 columns, widths of 20, 35 and 22 plus the gap of 3 just
  // fit, and one column more gives the hints up for explainLine.
  if (tui::Width(left) + tui::Width(counts) + tui::Width(hints) + 3 > m.width) {
    auto lr = explainLine(m, m.th, left, counts, m.th.Muted);
    st.contextCut = !lr.second.empty();
    return lr;
  }
  return {left + m.th.Muted.Render(counts), hints};
}

// Returns the full text behind the context line: an error whether or not it was cut, the counts
// only if they were.
std::pair<std::string, std::string> sourceTrouble(Model& m) {
  auto info = m.sheet ? sheet::SourceOf(*m.sheet) : std::nullopt;
  if (!info) return {};
  std::string label = sourceLabel(*info);
  if (!info->Err.empty()) return {label, "! " + label + ": " + info->Err};
  if (info->Known) {
    // Called for its effect on contextCut, which depends on the present width; the line itself is
    // dropped.
    sourceContext(m);
    if (links(m.linked).contextCut) return {label, sourceCounts(m.linked, *info)};
  }
  return {};
}

std::vector<std::string> sourceLines(Model& m) {
  std::vector<std::string> lines;
  srcview::View* v = srcView(m);
  if (!v) return lines;
  // A prompt stands on the context line below, where the terminal's cursor is put for every prompt.
  lines.push_back(sourceBar(m, *v));
  // The source's own line shows only when nothing else claims it; a note, warning, prompt, overlay
  // or running transfer takes its place.
  bool ready = m.mode_ == ModeReady && !m.overlay && m.note.empty() && m.warn.empty() && !m.xfer.Busy();
  if (ready) {
    auto [l, r] = sourceContext(m);
    lines.push_back(m.spread(l, r));
  } else {
    lines.push_back(m.contextLineText());
  }
  for (std::string& l : v->Draw()) lines.push_back(std::move(l));
  return lines;
}

// Tries the hooks, the view, the bar menus, the key map and then typing, and the first to take the
// key ends it. On a source tab the key is always used up, even when nothing matches, so it can't
// start a cell entry further on.
std::optional<tui::Cmd> sourceReadyKey(Model& m, const tui::KeyPressMsg& k) {
  srcview::View* v = srcView(m);
  if (!v) return std::nullopt;
  // Handed to the hooks so that one can have the view act on a key as part of its own work.
  const hooks::viewKeyTo plain = [v](const tui::KeyPressMsg& key) { return v->Key(key); };
  for (const auto& h : Hooks().viewKey)
    if (auto c = h(m, k, plain)) return c;
  if (v->Key(k)) return tui::Cmd{};
  // A typed character is looked up by its text; space, and keys held with ctrl or alt, go by the
  // key's name, since their text wouldn't identify the binding.
  std::string name = k.Text.empty() || k.Text == " " ? k.String() : k.Text;
  if (k.Mod & (tui::ModCtrl | tui::ModAlt)) name = k.String();
  if (int i = barMenuFor(name); i >= 0) {
    showBarMenu(m, i);
    return tui::Cmd{};
  }
  const registry& t = pkg();
  if (auto a = t.keyAliases.find(name); a != t.keyAliases.end()) name = a->second;
  // A key of a command that would change the cells runs it all the same, so that the dispatcher's refusal says why
  // nothing changes rather than nothing.
  if (auto it = t.keyMap.find(name); it != t.keyMap.end()) {
    const command* c = t.find(it->second);
    if (c && (c->available(m) || (!c->typed && !c->whyOff(m).empty()))) return m.runCommand(c->id);
  }
  // Printable keys never start an entry here: typing is refused as editing the cell is.
  if (!k.Text.empty() && !(k.Mod & (tui::ModCtrl | tui::ModAlt)))
    if (const command* edit = t.find("edit"); edit && !edit->whyOff(m).empty()) return m.runCommand(edit->id);
  return tui::Cmd{};
}

// No value passes the event on. Inside the rows each mouse event is used up, including a click
// that hits nothing.
std::optional<tui::Cmd> sourceMouse(Model& m, const tui::Msg& msg) {
  if (m.mode_ != ModeReady || m.overlay) return std::nullopt;
  srcview::View* v = srcView(m);
  if (!v) return std::nullopt;
  linkState& st = links(m.linked);
  const tui::Mouse* mo = nullptr;
  if (auto* c = msg.As<tui::MouseClickMsg>()) mo = c;
  else if (auto* r = msg.As<tui::MouseReleaseMsg>()) mo = r;
  else if (auto* mm = msg.As<tui::MouseMotionMsg>()) mo = mm;
  else if (auto* w = msg.As<tui::MouseWheelMsg>()) mo = w;
  if (!mo) return std::nullopt;
  if (msg.Is<tui::MouseReleaseMsg>()) {
    // A drag ends wherever the button comes up.
    bool was = st.dragBar;
    // Cleared before the bounds test, or a button let go outside the rows would leave the bar
    // following the mouse. A release that ended no drag is passed on.
    st.dragBar = false;
    if (was) return tui::Cmd{};
  }
  if (mo->Y < 3 || mo->Y >= m.height - 1) return std::nullopt;
  int y = mo->Y - 3;
  srcview::Hit h = v->HitAt(mo->X, y);
  if (msg.Is<tui::MouseMotionMsg>()) {
    // Motion counts only after a click that began on the bar.
    if (st.dragBar) v->DragBar(y);
  } else if (msg.Is<tui::MouseClickMsg>() && mo->Button == tui::MouseLeft) {
    if (h.Bar) {
      st.dragBar = true;
      v->ScrollBar(h.BarAt, h.BarLines);
    } else if (h.Cell) {
      v->MoveTo(h.Row, h.Col);
    }
  } else if (msg.Is<tui::MouseWheelMsg>()) {
    if (mo->Button == tui::MouseWheelUp) v->Scroll(-3);
    else if (mo->Button == tui::MouseWheelDown) v->Scroll(3);
  }
  return tui::Cmd{};
}

}  // namespace qel::ui
