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
void typeKey(Model& m, const tui::KeyPressMsg& k) {
  std::u32string before = m.line.Buf;
  m.line.Key(k);
  m.entry.assist.Reset(m.line.Buf != before);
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

void returnHome(Model& m) {
  sheet::Sheet* home = m.entry.home;
  m.entry.home = nullptr;
  if (!home || home == m.sheet) return;
  auto vis = m.book()->Sheets();
  if (std::find(vis.begin(), vis.end(), home) == vis.end()) return;
  m.tabs.Places[m.sheet] = {m.point.at, m.top, m.left};
  m.sheet = home;
  if (auto it = m.tabs.Places.find(home); it != m.tabs.Places.end()) {
    m.top = it->second.Top;
    m.left = it->second.Left;
  }
  m.book()->SetActive(home);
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
  m.line.Clear();
  m.line.Insert(text);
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
  if (m.sheet->cells().has(m.cur)) m.line.Set(shownEntry(*m.sheet, m.cur));
}

void cancelEntry(Model& m) {
  returnHome(m);
  m.mode_ = ModeReady;
  m.line.Clear();
  m.entry.hint.clear();
  m.entry.assist.Reset(false);
}

Status set(Model& m, Addr a, std::string_view text) {
  QEL_TRY(entrySheet(m.entry, m)->Set(a, text));
  m.changed = true;
  return {};
}

bool commit(Model& m) {
  std::string stored = storedEntry(*entrySheet(m.entry, m), m.line.Text());
  const hooks& hk = Hooks();
  std::string warning;
  for (const auto& h : hk.checkEntry)
    if (!h(m, stored, warning)) return false;
  if (Status st = set(m, m.cur, stored); !st) {
    entryError(m, st.error(), stored);
    return false;
  }
  if (!warning.empty()) m.warn = warning;
  for (const auto& h : hk.committed) h(m, entrySheet(m.entry, m));
  cancelEntry(m);
  m.selecting = false;
  m.whole = WholeNone;
  m.ext = m.cur;
  for (const auto& h : hk.entered) h(m, stored, false);
  return true;
}

void sayLongFill(Model& m, Rect sel) {
  std::int64_t cells = (sel.To.Col - sel.From.Col + 1) * (sel.To.Row - sel.From.Row + 1);
  if (cells >= Model::longCells) m.workOn("Filling " + transfer::Thousands(cells) + " cells…");
}

bool fillEntry(Model& m) {
  std::string stored = storedEntry(*entrySheet(m.entry, m), m.line.Text());
  Rect sel = m.selection();
  sayLongFill(m, sel);
  std::optional<bool> stands;
  for (const auto& h : Hooks().fillEntry)
    if ((stands = h(m, sel, stored))) break;
  if (!stands) {
    Status st = entrySheet(m.entry, m)->FillEntry(sel.From, sel.To, m.cur, stored);
    if (!st) entryError(m, st.error(), stored);
    stands = st.has_value();
  }
  if (!*stands) return false;
  m.changed = true;
  cancelEntry(m);
  for (const auto& h : Hooks().entered) h(m, stored, true);
  return true;
}

void entryError(Model& m, const Error& err, std::string_view stored) {
  m.mode_ = ModeEdit;
  const locale::Locale& loc = entrySheet(m.entry, m)->Locale();
  Error shown = sheet::LocalizeError(err, &loc);
  m.entry.hint = shown.Message();
  if (auto pe = formula::AsParseError(err))
    m.line.Pos = std::min<int>(codePointsIn(stored, pe->Pos), int(m.line.Buf.size()));
}

void toggleAbsolute(lineedit::Line& line) {
  uiformula::CycledRef r = uiformula::CycleRef(line.Buf, line.Pos);
  if (!r.Found) return;
  line.Buf = std::move(r.Text);
  line.Pos = r.Caret;
}

namespace {

// Where the cursor goes after an entry committed by the key.
void moveAfterCommit(Model& m, std::string_view key) {
  if (key == "tab") {
    if (!m.entry.tabbing) {
      m.entry.tabStart = m.cur.Col;
      m.entry.tabbing = true;
    }
    ++m.cur.Col;
  } else if (key == "enter") {
    if (m.entry.tabbing) {
      m.cur.Col = m.entry.tabStart;
      m.entry.tabbing = false;
    }
    ++m.cur.Row;
  } else if (key == "shift+tab") {
    --m.cur.Col;
  } else if (key == "shift+enter") {
    --m.cur.Row;
  }
  m.cur.Col = std::clamp<std::int64_t>(m.cur.Col, 0, formula::MaxCols - 1);
  m.cur.Row = std::clamp<std::int64_t>(m.cur.Row, 0, formula::MaxRows - 1);
  m.ext = m.cur;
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
  commitThen(m, [&] { moveAfterCommit(m, key); });
  return true;
}


bool startPoint(Model& m, std::string_view key) {
  Addr start = m.entry.home && m.entry.home != m.sheet ? m.point.at : m.cur;
  std::string move;
  if (auto plainKey = extendKey(key)) {
    m.point = {start, start, true, false};
    move = *plainKey;
  } else if (navKey(key) && key != "tab" && key != "shift+tab") {
    m.point = {start, start, false, false};
    move = std::string(key);
  } else {
    return false;
  }
  m.entry.prefix = m.line.Head();
  m.entry.suffix = m.line.Tail();
  m.mode_ = ModePoint;
  m.navigate(move, m.point.at);
  return true;
}

void finishPoint(Model& m) {
  m.mode_ = ModeEnter;
  m.line.Set(m.entry.prefix + pointRef(m.point, m.entry, m));
  int caret = m.line.Pos;
  m.line.Set(m.entry.prefix + pointRef(m.point, m.entry, m) + m.entry.suffix);
  m.line.Pos = caret;
}

std::optional<tui::Cmd> sharedEntryKey(Model& m, const std::string& name) {
  if (commitKey(m, name)) return tui::Cmd{};
  if (name == "esc") {
    cancelEntry(m);
    return tui::Cmd{};
  }
  if (std::string id = sheetSwitch(name); !id.empty()) {
    m.entry.switchTo = std::move(id);
    return tui::Cmd{};
  }
  return std::nullopt;
}

tui::Cmd enterKey(Model& m, const tui::KeyPressMsg& k) {
  std::string name = keyName(k);
  if (hooked(Hooks().entryKey, m, name)) return {};
  if (auto shared = sharedEntryKey(m, name)) return std::move(*shared);
  if (name == "f2") {
    m.mode_ = ModeEdit;
    return {};
  }
  if (name == "f4") {
    toggleAbsolute(m.line);
    return {};
  }
  bool formulaEntry = m.line.IsFormula();
  if (formulaEntry && hooked(Hooks().formulaKey, m, name)) return {};
  if (formulaEntry && canPoint(m.line, *entrySheet(m.entry, m)) && startPoint(m, name)) return {};
  if (formulaEntry && (name == "left" || name == "right")) {
    typeKey(m, k);
    return {};
  }
  if (navKey(name)) {
    commitAndMove(m, name);
    return {};
  }
  typeKey(m, k);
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
  if (auto shared = sharedEntryKey(m, name)) return std::move(*shared);
  if (m.line.IsFormula() && hooked(Hooks().formulaKey, m, name)) return {};
  if (m.line.IsFormula() && name.starts_with("shift+") && canPoint(m.line, *entrySheet(m.entry, m)) &&
      startPoint(m, name))
    return {};
  if (name == "f4") {
    toggleAbsolute(m.line);
    return {};
  }
  if (name == "up" || name == "down" || name == "pgup" || name == "pgdown") {
    commitAndMove(m, name);
    return {};
  }
  typeKey(m, k);
  return {};
}

tui::Cmd pointKey(Model& m, const tui::KeyPressMsg& k) {
  std::string name = keyName(k);
  if (m.point.move(m, name)) return {};
  if (std::string id = sheetSwitch(name); !id.empty()) {
    m.entry.switchTo = std::move(id);
    return {};
  }
  if (name == ":" && !m.point.anchored) {
    m.point.anchor = m.point.at;
    m.point.anchored = true;
    m.point.held = true;
    return {};
  }
  if (name == "f4") {
    finishPoint(m);
    toggleAbsolute(m.line);
    return {};
  }
  if (name == "esc" || name == "backspace") {
    m.mode_ = ModeEnter;
    m.line.Set(m.entry.prefix);
    int caret = m.line.Pos;
    m.line.Set(m.entry.prefix + m.entry.suffix);
    m.line.Pos = caret;
    return {};
  }
  if (commitName(name)) {
    finishPoint(m);
    commitKey(m, name);
    return {};
  }
  if (k.Mod & (tui::ModCtrl | tui::ModAlt)) return {};
  if (!k.Text.empty()) {
    finishPoint(m);
    m.line.Insert(k.Text);
    m.entry.assist.Reset(true);
  }
  return {};
}

}  // namespace qel::ui
