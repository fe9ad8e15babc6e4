// Typing into cells: the ENTER, EDIT and POINT modes, committing an entry (stored form, one undo step) and where
// the cursor goes after it, Ctrl+Enter filling a selection, F4 cycling "$" marks, and how a failed commit shows.

#include <algorithm>
#include <functional>
#include <optional>

#include "formula/formula.h"
#include "sheet/wblocale.h"
#include "sheet/workbook.h"
#include "tui/sanitize.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/widgets/formula/caret.h"

namespace qel::ui {
namespace {

std::string keyName(const tui::Key& k) { return k.String(); }

// The keys that move a position (navigate); "shift+" and one of these but "tab" is a shifted navigation key.
bool navKey(std::string_view k) {
  for (std::string_view n :
       {"up", "down", "left", "right", "home", "end", "pgup", "pgdown", "tab", "shift+tab", "ctrl+up", "ctrl+down",
        "ctrl+left", "ctrl+right", "ctrl+home", "ctrl+end", "alt+pgup", "alt+pgdown"})
    if (k == n) return true;
  return false;
}

bool commitName(std::string_view k) {
  return k == "tab" || k == "enter" || k == "shift+tab" || k == "shift+enter" || k == "ctrl+enter";
}

// The command the key map binds the key to when it switches sheets; empty otherwise.
std::string sheetSwitch(std::string_view key) {
  const registry& t = pkg();
  auto it = t.keyMap.find(key);
  if (it == t.keyMap.end()) return {};
  if (it->second == "sheet.next" || it->second == "sheet.prev") return it->second;
  return {};
}

// Code points in the first `bytes` bytes of s (a position inside a character counts that character as passed).
int codePointsIn(std::string_view s, std::int64_t bytes) {
  bytes = std::clamp<std::int64_t>(bytes, 0, std::int64_t(s.size()));
  int n = 0;
  for (std::int64_t i = 0; i < bytes; ++i)
    if ((static_cast<unsigned char>(s[std::size_t(i)]) & 0xC0) != 0x80) ++n;
  return n;
}

// The line editor's share of an entry key: completions switch on when the key changed the text, off otherwise.
void typeKey(entry& e, const tui::KeyPressMsg& k) {
  std::u32string before = e.line.Buf;
  e.line.Key(k);
  e.assist.Reset(e.line.Buf != before);
}

// Whether a feature used up the key first.
bool hooked(const hookList<bool(Model&, const std::string&)>& hs, Model& m, const std::string& key) {
  for (const auto& h : hs)
    if (h(m, key)) return true;
  return false;
}

}  // namespace

std::string baseName(std::string_view path) {
  // A backslash is a letter of a name here, not a folder's end.
  auto at = path.find_last_of('/');
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string shownName(std::string_view path) { return tui::StripControls(baseName(path)); }

sheet::Sheet* entrySheet(const entry& e, const grid& g) { return e.home ? e.home : g.sheet; }

std::string storedEntry(const sheet::Sheet& at, std::string_view typed) {
  return sheet::CanonicalEntry(typed, &at.Locale());
}

bool canPoint(const lineedit::Line& line, const sheet::Sheet& at) {
  if (!line.CanPoint()) return false;
  return !(line.Buf[std::size_t(line.Pos - 1)] == U',' && at.Locale().Decimal == ',');
}

std::string pointRef(const pointer& p, const entry& e, const grid& g) {
  if (e.home && e.home != g.sheet) return formula::Qualified(g.sheet->Name(), p.rect());
  return p.text();
}

void returnHome(entry& e, grid& g, tabstrip::Strip& tabs, const pointer& p) {
  sheet::Sheet* home = e.home;
  e.home = nullptr;
  if (!home || home == g.sheet) return;
  auto vis = g.book()->Sheets();
  if (std::find(vis.begin(), vis.end(), home) == vis.end()) return;
  tabs.Places[g.sheet] = {p.at, g.top, g.left};
  g.sheet = home;
  if (auto it = tabs.Places.find(home); it != tabs.Places.end()) {
    g.top = it->second.Top;
    g.left = it->second.Left;
  }
  g.book()->SetActive(home);
}

void startEntry(Model& m, mode md, std::string_view text) {
  for (const auto& h : Hooks().takesNoEntry)
    if (h(m)) return;
  if (m.refuseEdit({m.cur, m.cur}, false)) return;
  std::string typed(text);
  if (m.askProtected(m.cur, m.cur, [md, typed](Model& self) -> tui::Cmd {
        startEntry(self, md, typed);
        return {};
      }))
    return;
  m.mode_ = md;
  for (const auto& h : Hooks().entryStarts) h(m);
  m.entry.home = nullptr;
  m.entry.hint.clear();
  m.entry.assist.Reset(false);
  m.entry.line.Clear();
  m.entry.line.Insert(text);
}

void startEdit(Model& m) {
  // Asked here so that "Edit anyway" comes back to an edit of the cell's entry, not of an empty line.
  if (m.refuseEdit({m.cur, m.cur}, false)) return;
  if (m.askProtected(m.cur, m.cur, [](Model& m) -> tui::Cmd {
        startEdit(m);
        return {};
      }))
    return;
  startEntry(m, ModeEdit, "");
  if (m.mode_ != ModeEdit) return;
  if (m.sheet->cells().has(m.cur)) m.entry.line.Set(shownEntry(*m.sheet, m.cur));
}

void pointOn(entry& e, grid& g, tabstrip::Strip& tabs, pointer& p, sheet::Sheet* to) {
  bool away = e.home && e.home != g.sheet;
  if (!e.home) e.home = g.sheet;
  tabs.Places[g.sheet] = {away ? p.at : g.cur, g.top, g.left};
  g.sheet = to;
  tabstrip::Place place;
  if (auto it = tabs.Places.find(to); it != tabs.Places.end()) place = it->second;
  g.top = place.Top;
  g.left = place.Left;
  p.at = place.Cur;
  g.book()->SetActive(to);
}

void cancelEntry(entry& e, mode& md, grid& g, tabstrip::Strip& tabs, const pointer& p) {
  returnHome(e, g, tabs, p);
  md = ModeReady;
  e.line.Clear();
  e.hint.clear();
  e.assist.Reset(false);
}

Status set(Model& m, Addr a, std::string_view text) {
  QEL_TRY(entrySheet(m.entry, m)->Set(a, text));
  m.changed = true;
  return {};
}

bool commit(Model& m) {
  std::string stored = storedEntry(*entrySheet(m.entry, m), m.entry.line.Text());
  const hooks& hk = Hooks();
  std::string warning;
  for (const auto& h : hk.checkEntry)
    if (!h(m, stored, warning)) return false;
  if (Status st = set(m, m.cur, stored); !st) {
    entryError(m.entry, m.mode_, m, st.error(), stored);
    return false;
  }
  if (!warning.empty()) m.warn = warning;
  for (const auto& h : hk.committed) h(m, entrySheet(m.entry, m));
  cancelEntry(m.entry, m.mode_, m, m.tabs, m.point);
  m.selecting = false;
  m.whole = WholeNone;
  m.ext = m.cur;
  for (const auto& h : hk.entered) h(m, stored, false);
  return true;
}

std::optional<std::string> longFill(Rect sel) {
  std::int64_t cells = (sel.To.Col - sel.From.Col + 1) * (sel.To.Row - sel.From.Row + 1);
  if (cells < Model::longCells) return std::nullopt;
  return "Filling " + transfer::Thousands(cells) + " cells…";
}

bool fillEntry(Model& m) {
  std::string stored = storedEntry(*entrySheet(m.entry, m), m.entry.line.Text());
  Rect sel = m.selection();
  if (auto saying = longFill(sel)) m.workOn(std::move(*saying));
  std::optional<bool> stands;
  for (const auto& h : Hooks().fillEntry)
    if ((stands = h(m, sel, stored))) break;
  if (!stands) {
    Status st = entrySheet(m.entry, m)->FillEntry(sel.From, sel.To, m.cur, stored);
    if (!st) entryError(m.entry, m.mode_, m, st.error(), stored);
    stands = st.has_value();
  }
  if (!*stands) return false;
  m.changed = true;
  cancelEntry(m.entry, m.mode_, m, m.tabs, m.point);
  for (const auto& h : Hooks().entered) h(m, stored, true);
  return true;
}

void entryError(entry& e, mode& md, const grid& g, const Error& err, std::string_view stored) {
  md = ModeEdit;
  const locale::Locale& loc = entrySheet(e, g)->Locale();
  Error shown = sheet::LocalizeError(err, &loc);
  e.hint = shown.Message();
  if (auto pe = formula::AsParseError(err))
    e.line.Pos = std::min<int>(codePointsIn(stored, pe->Pos), int(e.line.Buf.size()));
}

void toggleAbsolute(lineedit::Line& line) {
  uiformula::CycledRef r = uiformula::CycleRef(line.Buf, line.Pos);
  if (!r.Found) return;
  line.Buf = std::move(r.Text);
  line.Pos = r.Caret;
}

namespace {

// Where the cursor goes after an entry committed by the key.
void moveAfterCommit(entry& e, grid& g, std::string_view key) {
  if (key == "tab") {
    if (!e.tabbing) {
      e.tabStart = g.cur.Col;
      e.tabbing = true;
    }
    ++g.cur.Col;
  } else if (key == "enter") {
    if (e.tabbing) {
      g.cur.Col = e.tabStart;
      e.tabbing = false;
    }
    ++g.cur.Row;
  } else if (key == "shift+tab") {
    --g.cur.Col;
  } else if (key == "shift+enter") {
    --g.cur.Row;
  }
  g.cur.Col = std::clamp<std::int64_t>(g.cur.Col, 0, formula::MaxCols - 1);
  g.cur.Row = std::clamp<std::int64_t>(g.cur.Row, 0, formula::MaxRows - 1);
  g.ext = g.cur;
}

// Commits the entry and, once it stands, runs then (the cursor's move after it) inside the cell's own step: the
// formulas that read the cell are recalculated only after that, so a long wait for them stands over the editor
// closed and the cursor moved, not over the typed text. Whether the entry stands.
bool commitThen(Model& m, const std::function<void()>& then) {
  Addr at = m.cur;
  bool stands = false;
  // The step's label and focus are the ones the cell's edit gives itself, so undo reads the same.
  (void)entrySheet(m.entry, m)->Batch(
      [&]() -> Status {
        stands = commit(m);
        if (stands) then();
        return {};
      },
      sheet::Change{"edit " + at.String(), Rect{at, at}});
  return stands;
}

}  // namespace

bool commitKey(Model& m, std::string_view key) {
  if (!commitName(key)) return false;
  if (key == "ctrl+enter" && m.hasRange()) {
    fillEntry(m);
    return true;
  }
  commitThen(m, [&] { moveAfterCommit(m.entry, m, key); });
  return true;
}


bool startPoint(entry& e, mode& md, pointer& p, grid& g, std::string_view key) {
  Addr start = e.home && e.home != g.sheet ? p.at : g.cur;
  std::string move;
  if (auto plainKey = extendKey(key)) {
    p = {start, start, true, false};
    move = *plainKey;
  } else if (navKey(key) && key != "tab" && key != "shift+tab") {
    p = {start, start, false, false};
    move = std::string(key);
  } else {
    return false;
  }
  e.prefix = e.line.Head();
  e.suffix = e.line.Tail();
  md = ModePoint;
  g.navigate(move, p.at);
  return true;
}

void finishPoint(entry& e, mode& md, const pointer& p, const grid& g) {
  md = ModeEnter;
  e.line.Set(e.prefix + pointRef(p, e, g));
  int caret = e.line.Pos;
  e.line.Set(e.prefix + pointRef(p, e, g) + e.suffix);
  e.line.Pos = caret;
}

bool sharedEntryKey(entry& e, mode& md, grid& g, tabstrip::Strip& tabs, const pointer& p, std::string_view name) {
  if (commitName(name)) {
    e.commitOn = std::string(name);
    return true;
  }
  if (name == "esc") {
    cancelEntry(e, md, g, tabs, p);
    return true;
  }
  if (std::string id = sheetSwitch(name); !id.empty()) {
    e.switchTo = std::move(id);
    return true;
  }
  return false;
}

tui::Cmd enterKey(Model& m, const tui::KeyPressMsg& k) {
  std::string name = keyName(k);
  if (hooked(Hooks().entryKey, m, name)) return {};
  if (sharedEntryKey(m.entry, m.mode_, m, m.tabs, m.point, name)) return {};
  if (name == "f2") {
    m.mode_ = ModeEdit;
    return {};
  }
  if (name == "f4") {
    toggleAbsolute(m.entry.line);
    return {};
  }
  bool formulaEntry = m.entry.line.IsFormula();
  if (formulaEntry && hooked(Hooks().formulaKey, m, name)) return {};
  if (formulaEntry && canPoint(m.entry.line, *entrySheet(m.entry, m)) &&
      startPoint(m.entry, m.mode_, m.point, m, name))
    return {};
  if (formulaEntry && (name == "left" || name == "right")) {
    typeKey(m.entry, k);
    return {};
  }
  if (navKey(name)) {
    commitAndMove(m, name);
    return {};
  }
  typeKey(m.entry, k);
  return {};
}

void commitAndMove(Model& m, std::string_view key) {
  commitThen(m, [&] {
    m.entry.tabbing = false;
    m.moveKey(key);
  });
}

tui::Cmd editKey(Model& m, const tui::KeyPressMsg& k) {
  std::string name = keyName(k);
  if (hooked(Hooks().entryKey, m, name)) return {};
  if (sharedEntryKey(m.entry, m.mode_, m, m.tabs, m.point, name)) return {};
  if (m.entry.line.IsFormula() && hooked(Hooks().formulaKey, m, name)) return {};
  if (m.entry.line.IsFormula() && name.starts_with("shift+") && canPoint(m.entry.line, *entrySheet(m.entry, m)) &&
      startPoint(m.entry, m.mode_, m.point, m, name))
    return {};
  if (name == "f4") {
    toggleAbsolute(m.entry.line);
    return {};
  }
  if (name == "up" || name == "down" || name == "pgup" || name == "pgdown") {
    commitAndMove(m, name);
    return {};
  }
  typeKey(m.entry, k);
  return {};
}

void pointKey(entry& e, mode& md, pointer& p, grid& g, const tui::KeyPressMsg& k) {
  std::string name = keyName(k);
  if (p.move(g, name)) return;
  if (std::string id = sheetSwitch(name); !id.empty()) {
    e.switchTo = std::move(id);
    return;
  }
  if (name == ":" && !p.anchored) {
    p.anchor = p.at;
    p.anchored = true;
    p.held = true;
    return;
  }
  if (name == "f4") {
    finishPoint(e, md, p, g);
    toggleAbsolute(e.line);
    return;
  }
  if (name == "esc" || name == "backspace") {
    md = ModeEnter;
    e.line.Set(e.prefix);
    int caret = e.line.Pos;
    e.line.Set(e.prefix + e.suffix);
    e.line.Pos = caret;
    return;
  }
  if (commitName(name)) {
    finishPoint(e, md, p, g);
    e.commitOn = name;
    return;
  }
  if (k.Mod & (tui::ModCtrl | tui::ModAlt)) return;
  if (!k.Text.empty()) {
    finishPoint(e, md, p, g);
    e.line.Insert(k.Text);
    e.assist.Reset(true);
  }
}

}  // namespace qel::ui
