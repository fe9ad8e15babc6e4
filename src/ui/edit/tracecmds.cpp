// Tracing precedents and dependents from the screen: the stepping trace, the trace view and the list of both.

#include "ui/edit/edit.h"
#include "ui/edit/tracecmds.h"

#include <algorithm>
#include <memory>

#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/pickers.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui {

namespace {

// The most dependents asked for at one time; a cell such as a shared rate may be read by far more
// formulas.
constexpr std::int64_t dependentLimit = 1000;

bool onGrid(const sheet::Link& l) { return l.OnGrid(); }

// A link without a sheet of its own is taken to be on the shown sheet.
sheet::Sheet* sheetOf(const Model& m, const sheet::Link& l) { return l.Sheet ? l.Sheet : m.sheet; }

// Gives "A", "A and B" or "A, B and C", and an empty text for no names.
std::string joinNames(std::span<const std::string> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

std::string hints(const theme::Theme& th, std::initializer_list<std::string> pairs) {
  std::vector<std::string> v(pairs);
  return theme::KeyHints(th, v).Str();
}

// The cursor cell's links, dependents capped; both empty when the cell reads nothing and nothing reads it.
struct linkSet {
  std::vector<sheet::Link> prec, deps;
  bool more = false;
};

// more comes with the capped list of dependents and says that it was cut; precedents have no cap.
linkSet linksAt(const Model& m) {
  linkSet s;
  s.prec = m.sheet->PrecedentLinks(m.cur);
  std::tie(s.deps, s.more) = m.sheet->DependentLinks(m.cur, dependentLimit);
  return s;
}

std::string nothingTraced(Addr a) { return a.String() + " reads no cells and no formula reads it"; }

}  // namespace

// ---- Stepping ----

std::string noTrace(bool dependents, Addr at, std::span<const std::string> hidden) {
  std::string a = at.String();
  // With no hidden sheets involved, there was nothing to find. Otherwise the links exist but
  // cannot be jumped to, and the message names the sheets: for one sheet, "Reads only Data, a
  // hidden sheet; View > Hidden sheets shows it".
  if (hidden.empty()) return dependents ? "No formulas read " + a : a + " has no formula reading other cells";
  bool one = hidden.size() == 1;
  std::string names = joinNames(hidden);
  std::string what = one ? "a hidden sheet" : "hidden sheets";
  std::string pronoun = one ? "it" : "them";
  if (dependents)
    return "Only formulas on " + names + ", " + what + ", read " + a + "; View > Hidden sheets shows " + pronoun;
  return "Reads only " + names + ", " + what + "; View > Hidden sheets shows " + pronoun;
}

// The first press collects the targets and goes to one; further presses in the same direction move
// through that list, although the cursor has left the first cell. Asking for the other direction
// starts a new trace from wherever the cursor is now.
void stepTrace(Model& m, bool dependents) {
  if (!m.trace || m.trace->dependents != dependents) {
    // Built aside and stored in m.trace once it has a target, so a stored trace has a non-empty
    // list.
    auto t = std::make_shared<traceState>();
    t->dependents = dependents;
    // The sheet and cell are kept before the cursor moves, since Esc returns to them.
    t->home = m.sheet;
    t->origin = m.cur;
    std::vector<sheet::Link> links =
        dependents ? m.sheet->DependentLinks(m.cur, dependentLimit).first : m.sheet->PrecedentLinks(m.cur);
    std::vector<std::string> hidden;
    for (const sheet::Link& l : links) {
      sheet::Sheet* s = sheetOf(m, l);
      // Links on hidden sheets are left out of the jumps, and each sheet's name is kept once for
      // the message.
      if (s->Hidden()) {
        if (std::find(hidden.begin(), hidden.end(), s->Name()) == hidden.end()) hidden.push_back(s->Name());
        continue;
      }
      // A link off the grid has no cell for the cursor to go to.
      if (onGrid(l)) t->targets.push_back(l);
    }
    if (t->targets.empty()) {
      // An earlier trace in the other direction may still be running; it has to end here, or its
      // marks would stay beside a note that nothing was found.
      m.trace.reset();
      m.note = noTrace(dependents, m.cur, hidden);
      return;
    }
    m.trace = std::move(t);
  }
  traceState& t = *m.trace;
  // Wraps round, so with three targets index 2 is followed by 0. The list must not be empty, or
  // this would divide by zero.
  t.at = (t.at + 1) % int(t.targets.size());
  const sheet::Link& target = t.targets[std::size_t(t.at)];
  m.showSheet(sheetOf(m, target));
  m.clearSelection();
  m.cur = target.Range.From;
}

// Decides whether a key continues or ends the stepping trace. The keys of the two trace commands
// leave it running; another key ends it. True means the key was used up here, which happens just
// for Esc in ready mode, after going back to the start.
bool traceKey(Model& m, const tui::KeyPressMsg& k) {
  if (!m.trace) return false;
  const registry& t = pkg();
  std::string name = k.String();
  std::string resolved = name;
  // Aliases are resolved first, because keyMap is searched by the resolved name.
  if (auto a = t.keyAliases.find(resolved); a != t.keyAliases.end()) resolved = a->second;
  if (m.mode_ == ModeReady)
    if (auto it = t.keyMap.find(resolved); it != t.keyMap.end())
      if (it->second == "data.precedents" || it->second == "data.dependents") return false;
  // Moved out, so that m.trace is already empty while the sheet is switched back, and the saved
  // place is still at hand.
  std::shared_ptr<traceState> ended = std::move(m.trace);
  m.trace.reset();
  // The trace is over by now, but false leaves the key free to do its normal work.
  if (m.mode_ != ModeReady || name != "esc") return false;
  m.showSheet(ended->home);
  m.clearSelection();
  m.cur = ended->origin;
  return true;
}

// Needs a running trace. The left text lists the targets with the current one in the key style,
// and the right text holds the key hints.
std::pair<std::string, std::string> traceStepLine(const Model& m) {
  const traceState& t = *m.trace;
  const theme::Theme& th = m.th;
  std::size_t n = t.targets.size();
  std::string kind = t.dependents ? "dependent" : "precedent";
  if (n != 1) kind += "s";
  std::string right = hints(th, {m.shortcut(t.dependents ? "data.dependents" : "data.precedents"), "next", "Esc", "back"});
  // Once the trace has moved to another sheet, a bare address would point to the wrong place, so
  // the origin gets its sheet name.
  std::string origin = m.sheet == t.home ? t.origin.String() : formula::Qualified(t.home->Name(), {t.origin, t.origin});
  std::string head = std::to_string(n) + " " + kind + " of " + origin + ": ";
  int headW = tui::Width(head);
  int room = m.width - tui::Width(right) - 3;
  // The hints give way when fewer than 12 cells would be left for labels: with a head of 24 cells,
  // that is a room below 36.
  if (room < headW + 12) {
    right.clear();
    room = m.width;
  }
  std::vector<std::string> labels;
  labels.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Labels are relative to the home sheet, so they stay the same while the shown sheet changes.
    std::string l = linkLabel(m.sheet, t.targets[i], t.home);
    labels.push_back(int(i) == t.at ? th.Key.Render(l) : l);
  }
  return {head + listFit(th, labels, int(n), room - headW, false), right};
}

// ---- Labels ----

std::string linkLabel(const sheet::Sheet* shown, const sheet::Link& l, const sheet::Sheet* home) {
  // Links that have a name of their own are shown by it; the rest fall through to a range below.
  switch (l.Kind) {
    case sheet::LinkNamed:
    case sheet::LinkRegion:
    case sheet::LinkTable: return l.Name;
    case sheet::LinkFile: {
      // A file is shown without its folders, so "data/sales.csv" becomes "sales.csv"; a name with
      // no slash stays whole.
      std::size_t slash = l.Name.find_last_of('/');
      return slash == std::string::npos ? l.Name : l.Name.substr(slash + 1);
    }
    case sheet::LinkNotebook: return "notebook cell " + l.Name;
    default: break;
  }
  const sheet::Sheet* s = l.Sheet ? l.Sheet : shown;
  // A range of several cells that matches a live defined name exactly is shown by that name. A
  // single cell keeps its address even if it has a name.
  if (l.Range.From != l.Range.To && s)
    for (const sheet::Name& n : s->Names())
      if (!n.Gone() && n.Sheet == s && n.Range == l.Range) return n.Name;
  // The sheet name is added just for ranges off the home sheet.
  if (s == home || !s) return l.Range.String();
  return formula::Qualified(s->Name(), l.Range);
}

// Adds labels while the next one and the tail after it both fit in room. For A1, B1 and C1 in 12
// cells, A1 needs 2 + 8 for " +3 more" and goes in; B1 would need 2 + 4 + 8 = 14, so the result is
// "A1 +2 more". total may be larger than the number of labels given, and andMore is for a list
// whose full count is not known.
std::string listFit(const theme::Theme& th, std::span<const std::string> labels, int total, int room, bool andMore) {
  std::string out;
  int w = 0;
  int given = int(labels.size());
  for (int i = 0; i < given; ++i) {
    std::string piece = i ? ", " + labels[std::size_t(i)] : labels[std::size_t(i)];
    std::string tail = andMore ? " and more" : " +" + std::to_string(total - i) + " more";
    int pw = tui::Width(piece);
    // The last label of a complete list has no tail after it, so no space is held back for one.
    bool lastOfAll = !andMore && i == total - 1;
    if (!lastOfAll && w + pw + tui::Width(tail) > room) return out + th.Muted.Render(tail);
    out += piece;
    w += pw;
  }
  if (andMore) out += th.Muted.Render(" and more");
  else if (given < total) out += th.Muted.Render(" +" + std::to_string(total - given) + " more");
  return out;
}

// ---- The trace view ----

void syncTrace(Model& m) {
  // Does nothing unless the view is on. The links are looked up again when the sheet, the cursor,
  // the state or the version differs from the stored key, so calling this often costs little. A
  // new view has no key yet and is filled on its first call.
  if (!m.tview) return;
  traceViewKey key{m.sheet, m.cur, m.sheet->StateID(), m.sheet->Version()};
  if (m.tview->key == key) return;
  traceView& v = *m.tview;
  v.key = key;
  v.home = m.sheet;
  v.subject = {m.cur, m.cur};
  linkSet s = linksAt(m);
  v.prec = std::move(s.prec);
  v.deps = std::move(s.deps);
  v.more = s.more;
  // For a spilled formula the subject is the whole area, so that readers of a spilled cell are
  // found as well as those of the cursor cell.
  if (auto area = m.sheet->SpillArea(m.cur)) v.subject = *area;
}

// Gives the colour of a cell as a pointer into the model's theme, or null for none. A stepping
// trace takes over completely: while it runs, the view's links are not consulted.
const tui::Style* traceRole(const Model& m, Addr cell) {
  auto inside = [&](const sheet::Link& l) { return sheetOf(m, l) == m.sheet && l.Range.Contains(cell); };
  if (m.trace) {
    for (const sheet::Link& l : m.trace->targets)
      if (inside(l)) return m.trace->dependents ? &m.th.Dependent : &m.th.Precedent;
    return nullptr;
  }
  if (!m.tview || !m.tview->key) return nullptr;
  const traceView& v = *m.tview;
  // Precedents are tested first, so a cell that is both read by the subject and a reader of it
  // shows as a precedent.
  for (const sheet::Link& l : v.prec)
    if (inside(l)) return &m.th.Precedent;
  if (m.sheet == v.home && v.subject.Contains(cell)) return &m.th.Dependent;
  // Asks the sheet about this one cell instead of searching v.deps, so readers beyond the
  // dependent limit are coloured too.
  if (m.sheet->Reads(cell, v.home, v.subject)) return &m.th.Dependent;
  return nullptr;
}

// Adds to out what the view's colours depend on. During a stepping trace it adds nothing and
// returns false; with no view, or one not filled yet, there is nothing to add and it returns true.
bool traceMarks(const std::shared_ptr<traceState>& trace, const std::shared_ptr<traceView>& tview, gridMarks& out) {
  if (trace) return false;
  if (!tview || !tview->key) return true;
  // The view's links and subject are worked out from its key alone; the readers it colours are the shown sheet's.
  const traceViewKey& k = *tview->key;
  out.add(k.s);
  out.add(k.a);
  out.add(std::uint64_t(k.state));
  out.add(k.version);
  out.add(tview->home);
  return true;
}

// The result is the bounding box of the rows and columns on screen: rows 0, 50 and 51 give 0 to
// 51, with the gap included. Negative entries stand for no row or column and are dropped.
std::optional<Rect> screenArea(const Model& m) {
  std::optional<Rect> area;
  std::vector<std::int64_t> rows = m.screenRows(), cols = m.screenCols();
  std::erase_if(rows, [](std::int64_t r) { return r < 0; });
  std::erase_if(cols, [](std::int64_t c) { return c < 0; });
  // Reading the ends of an empty list below would be undefined, so this returns no area instead.
  if (rows.empty() || cols.empty()) return area;
  auto [r0, r1] = std::minmax_element(rows.begin(), rows.end());
  auto [c0, c1] = std::minmax_element(cols.begin(), cols.end());
  return Rect{{*c0, *r0}, {*c1, *r1}};
}

// Needs the view to be on and reads the links as syncTrace left them, so that has to run first
// after a cursor move.
std::pair<std::string, std::string> traceLine(const Model& m) {
  const theme::Theme& th = m.th;
  const traceView& v = *m.tview;
  std::string right = hints(th, {m.shortcut("data.trace_list"), "list", m.shortcut("view.trace"), "stop"});
  std::string cur = m.cur.String();
  if (v.prec.empty() && v.deps.empty()) return {th.Muted.Render(nothingTraced(m.cur)), right};
  int room = m.width - tui::Width(right) - 3;
  if (room < 40) {
    room = m.width;
    right.clear();
  }
  // A label after the first takes at least three cells with its separator, so no more than this
  // can fit: 31 for a room of 90. The cap avoids building a thousand labels for one line.
  std::size_t considered = std::size_t(room / 3 + 1);
  std::optional<Rect> area = screenArea(m);
  auto labels = [&](const std::vector<sheet::Link>& links) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < links.size() && i < considered; ++i) {
      const sheet::Link& l = links[i];
      std::string label = linkLabel(m.sheet, l, m.sheet);
      // The arrow tells where to scroll, so it is for links on the shown sheet that are wholly off
      // screen. With rows 10 to 30 showing, rows 2 to 5 get ↑ and rows 5 to 12 get none. Rows are
      // tested before columns, and one arrow is added at most.
      if (area && sheetOf(m, l) == m.sheet) {
        const Rect& r = l.Range;
        if (r.To.Row < area->From.Row) label += "↑";
        else if (r.From.Row > area->To.Row) label += "↓";
        else if (r.To.Col < area->From.Col) label += "←";
        else if (r.From.Col > area->To.Col) label += "→";
      }
      out.push_back(std::move(label));
    }
    return out;
  };
  std::string precPart;
  if (!v.prec.empty()) {
    std::string lead = cur + " reads ";
    // With both kinds present, precedents get half the line. Dependents get what is then left: of
    // 80 cells, if precedents used 25, 55 remain for the second lead and its list.
    int width = (v.deps.empty() ? room : room / 2) - tui::Width(lead);
    precPart = th.Muted.Render(lead) + listFit(th, labels(v.prec), int(v.prec.size()), width, false);
  }
  std::string depPart;
  if (!v.deps.empty()) {
    std::string lead = v.prec.empty() ? cur + " is read by " : "; read by ";
    int width = room - tui::Width(precPart) - tui::Width(lead);
    // The full size goes in as the total, so labels beyond the cap are still counted. If the
    // lookup itself was cut, the count is unknown and the line ends in "and more".
    depPart = th.Muted.Render(lead) + listFit(th, labels(v.deps), int(v.deps.size()), width, v.more);
  }
  return {precPart + depPart, right};
}

// ---- The list ----

picker::Item traceItem(Model& m, const sheet::Link& l, bool dependent) {
  // Builds one row of the list. The detail says which way the link goes and, for special kinds,
  // where the cells come from.
  picker::Item it;
  it.Title = linkLabel(m.sheet, l, m.sheet);
  // A length in bytes, not in display cells.
  it.Name = int(it.Title.size());
  it.Desc = "Go to " + it.Title;
  if (dependent) {
    it.Detail = l.Kind == sheet::LinkSpill ? "dependent, the cells it spills into" : "dependent";
  } else {
    it.Detail = "precedent";
    switch (l.Kind) {
      case sheet::LinkNamed: it.Detail += ", named range " + l.Range.String(); break;
      case sheet::LinkRegion: it.Detail += ", a region's table"; break;
      case sheet::LinkSpill: it.Detail += ", the formula that spilled it"; break;
      case sheet::LinkFile: it.Detail += ", the linked file its rows come from"; break;
      case sheet::LinkTable: it.Detail += ", a table's " + l.Range.String(); break;
      case sheet::LinkNotebook: it.Detail += ", the notebook cell its rows come from"; break;
      default: break;
    }
  }
  sheet::Sheet* s = sheetOf(m, l);
  if (s != m.sheet && l.OnGrid()) it.Detail += ", on " + s->Name();
  // The link is copied into the callback because the lists it came from are local to openTraceList
  // and are gone when the user picks. The model is held by reference and must outlive the picker.
  it.Pick = [&m, l]() -> tui::Cmd {
    closeOverlay(m, m.entry, m.mode_);
    goToLink(m, l);
    return {};
  };
  return it;
}

// Looks the links up afresh, so it works without the trace view being on. Precedents come first,
// then dependents.
void openTraceList(Model& m) {
  linkSet s = linksAt(m);
  if (s.prec.empty() && s.deps.empty()) {
    m.note = nothingTraced(m.cur);
    return;
  }
  std::vector<picker::Item> items;
  items.reserve(s.prec.size() + s.deps.size());
  for (const sheet::Link& l : s.prec) items.push_back(traceItem(m, l, false));
  for (const sheet::Link& l : s.deps) items.push_back(traceItem(m, l, true));
  std::string title = "Precedents and dependents of " + m.cur.String();
  // Tells the user that the list was cut and is not the full set of readers.
  if (s.more) title += ", the first " + std::to_string(dependentLimit) + " dependents";
  openPicker(m, std::move(title), "Type a cell, range or name", 72, std::move(items)).Action = "go to";
}

void goToLink(Model& m, const sheet::Link& l) {
  sheet::Sheet* s = sheetOf(m, l);
  // The refusal comes before the sheet, the selection or the cursor is touched, so a hidden target
  // leaves the user in place.
  if (m.refuseHidden(s)) return;
  m.showSheet(s);
  if (l.Range.From == l.Range.To || !l.OnGrid()) {
    // A notebook cell's place is its row; the notebook view is not part of this program, so the sheet shows.
    m.clearSelection();
    m.cur = l.Range.From;
  } else {
    m.selectRect(l.Range.From, l.Range.To);
  }
}

// ---- Commands ----

void registerTrace(registry& t) {
  // The two stepping commands differ just in the flag. traceKey looks for their ids by name to let
  // a trace go on, so a renamed id has to change there too.
  t.add("data.precedents", "Trace precedents", "Highlight the cells the formula reads; press again to jump through them",
        1, [](Model& m) -> tui::Cmd {
          stepTrace(m, false);
          return {};
        });
  t.add("data.dependents", "Trace dependents",
        "Highlight the formulas that read the cell; press again to jump through them", 1, [](Model& m) -> tui::Cmd {
          stepTrace(m, true);
          return {};
        });
  t.add("data.trace_list", "Go to a precedent or dependent",
        "List what the active cell reads and the formulas that read it, on any sheet, and go to one", 1,
        [](Model& m) -> tui::Cmd {
          openTraceList(m);
          return {};
        });
  command& view = t.add("view.trace", "Show precedents and dependents",
                        "Mark the cells the active cell's formula reads and the formulas that read it, as the pointer "
                        "moves",
                        1, [](Model& m) -> tui::Cmd {
                          // Whether tview is set is the on and off state itself, and the check
                          // mark below reads the same pointer.
                          if (m.tview) {
                            m.tview.reset();
                          } else {
                            m.tview = std::make_shared<traceView>();
                            // Fills the view at once, so the line and the marks have links to show
                            // before the cursor moves again.
                            syncTrace(m);
                          }
                          return {};
                        });
  view.checked = [](Model& m) { return bool(m.tview); };
  // traceKey finds these keys through the key map, so a different binding continues a trace
  // without a change there.
  t.bind("alt+,", "data.precedents");
  t.bind("alt+.", "data.dependents");
  t.bind("alt+;", "view.trace");
  t.bind("alt+'", "data.trace_list");
}

}  // namespace qel::ui
