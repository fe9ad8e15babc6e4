// Typing into cells: the ENTER, EDIT and POINT modes, committing an entry (stored form, one undo step) and where
// the cursor goes after it, Ctrl+Enter filling a selection, F4 cycling "$" marks, and how a failed commit shows.

#include <algorithm>
#include <optional>

#include "formula/formula.h"
#include "sheet/wblocale.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/features.h"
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
  const tables& t = pkg();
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
bool hooked(const std::vector<std::function<bool(Model&, const std::string&)>>& hs, Model& m, const std::string& key) {
  for (const auto& h : hs)
    if (h(m, key)) return true;
  return false;
}

}  // namespace

Rect pointer::rect() const {
  if (!anchored) return {at, at};
  return {{std::min(at.Col, anchor.Col), std::min(at.Row, anchor.Row)},
          {std::max(at.Col, anchor.Col), std::max(at.Row, anchor.Row)}};
}

std::string pointer::text() const { return anchored ? rect().String() : at.String(); }

sheet::Sheet* Model::entrySheet() const { return entry.home ? entry.home : sheet; }

std::string Model::storedEntry(std::string_view typed) const {
  return sheet::CanonicalEntry(typed, &entrySheet()->Locale());
}

bool Model::canPoint() const {
  if (!line.CanPoint()) return false;
  return !(line.Buf[std::size_t(line.Pos - 1)] == U',' && entrySheet()->Locale().Decimal == ',');
}

std::string Model::pointRef() const {
  if (entry.home && entry.home != sheet) return formula::Qualified(sheet->Name(), point.rect());
  return point.text();
}

void Model::returnHome() {
  sheet::Sheet* home = entry.home;
  entry.home = nullptr;
  if (!home || home == sheet) return;
  auto vis = book()->Sheets();
  if (std::find(vis.begin(), vis.end(), home) == vis.end()) return;
  tabs.Places[sheet] = {point.at, top, left};
  sheet = home;
  if (auto it = tabs.Places.find(home); it != tabs.Places.end()) {
    top = it->second.Top;
    left = it->second.Left;
  }
  book()->SetActive(home);
}

void Model::startEntry(mode m, std::string_view text) {
  if (refuseEdit({cur, cur}, false)) return;
  std::string typed(text);
  if (askProtected(cur, cur, [m, typed](Model& self) -> tui::Cmd {
        self.startEntry(m, typed);
        return {};
      }))
    return;
  mode_ = m;
  for (const auto& h : Hooks().entryStarts) h(*this);
  entry.home = nullptr;
  entry.hint.clear();
  entry.assist.Reset(false);
  line.Clear();
  line.Insert(text);
}

void Model::startEdit() {
  // Asked here so that "Edit anyway" comes back to an edit of the cell's entry, not of an empty line.
  if (refuseEdit({cur, cur}, false)) return;
  if (askProtected(cur, cur, [](Model& m) -> tui::Cmd {
        m.startEdit();
        return {};
      }))
    return;
  startEntry(ModeEdit, "");
  if (mode_ != ModeEdit) return;
  if (sheet->cells().has(cur)) line.Set(shownEntry(*sheet, cur));
}

void Model::cancelEntry() {
  returnHome();
  mode_ = ModeReady;
  line.Clear();
  entry.hint.clear();
  entry.assist.Reset(false);
}

Status Model::set(Addr a, std::string_view text) {
  QEL_TRY(entrySheet()->Set(a, text));
  changed = true;
  return {};
}

bool Model::commit() {
  std::string stored = storedEntry(line.Text());
  const hooks& hk = Hooks();
  std::string warning;
  for (const auto& h : hk.checkEntry)
    if (!h(*this, stored, warning)) return false;
  if (Status st = set(cur, stored); !st) {
    entryError(st.error(), stored);
    return false;
  }
  if (!warning.empty()) warn = warning;
  for (const auto& h : hk.committed) h(*this, entrySheet());
  cancelEntry();
  selecting = false;
  whole = WholeNone;
  ext = cur;
  for (const auto& h : hk.entered) h(*this, stored, false);
  return true;
}

bool Model::fillEntry() {
  std::string stored = storedEntry(line.Text());
  Rect sel = selection();
  std::optional<bool> stands;
  for (const auto& h : Hooks().fillEntry)
    if ((stands = h(*this, sel, stored))) break;
  if (!stands) {
    Status st = entrySheet()->FillEntry(sel.From, sel.To, cur, stored);
    if (!st) entryError(st.error(), stored);
    stands = st.has_value();
  }
  if (!*stands) return false;
  changed = true;
  cancelEntry();
  for (const auto& h : Hooks().entered) h(*this, stored, true);
  return true;
}

void Model::entryError(const Error& err, std::string_view stored) {
  mode_ = ModeEdit;
  const locale::Locale& loc = entrySheet()->Locale();
  Error shown = sheet::LocalizeError(err, &loc);
  entry.hint = shown.Message();
  if (auto pe = formula::AsParseError(err))
    line.Pos = std::min<int>(codePointsIn(stored, pe->Pos), int(line.Buf.size()));
}

void Model::toggleAbsolute() {
  uiformula::CycledRef r = uiformula::CycleRef(line.Buf, line.Pos);
  if (!r.Found) return;
  line.Buf = std::move(r.Text);
  line.Pos = r.Caret;
}

bool Model::commitKey(std::string_view key) {
  if (!commitName(key)) return false;
  if (key == "ctrl+enter" && hasRange()) {
    fillEntry();
    return true;
  }
  if (!commit()) return true;
  if (key == "tab") {
    if (!entry.tabbing) {
      entry.tabStart = cur.Col;
      entry.tabbing = true;
    }
    ++cur.Col;
  } else if (key == "enter") {
    if (entry.tabbing) {
      cur.Col = entry.tabStart;
      entry.tabbing = false;
    }
    ++cur.Row;
  } else if (key == "shift+tab") {
    --cur.Col;
  } else if (key == "shift+enter") {
    --cur.Row;
  }
  cur.Col = std::clamp<std::int64_t>(cur.Col, 0, formula::MaxCols - 1);
  cur.Row = std::clamp<std::int64_t>(cur.Row, 0, formula::MaxRows - 1);
  ext = cur;
  return true;
}

bool Model::startPoint(std::string_view key) {
  Addr start = entry.home && entry.home != sheet ? point.at : cur;
  std::string move;
  if (auto plainKey = extendKey(key)) {
    point = {start, start, true, false};
    move = *plainKey;
  } else if (navKey(key) && key != "tab" && key != "shift+tab") {
    point = {start, start, false, false};
    move = std::string(key);
  } else {
    return false;
  }
  entry.prefix = line.Head();
  entry.suffix = line.Tail();
  mode_ = ModePoint;
  navigate(move, point.at);
  return true;
}

void Model::finishPoint() {
  mode_ = ModeEnter;
  line.Set(entry.prefix + pointRef());
  int caret = line.Pos;
  line.Set(entry.prefix + pointRef() + entry.suffix);
  line.Pos = caret;
}

std::optional<tui::Cmd> Model::sharedEntryKey(const std::string& name) {
  if (commitKey(name)) return tui::Cmd{};
  if (name == "esc") {
    cancelEntry();
    return tui::Cmd{};
  }
  if (std::string id = sheetSwitch(name); !id.empty()) return runCommand(id);
  return std::nullopt;
}

tui::Cmd Model::enterKey(const tui::KeyPressMsg& k) {
  std::string name = keyName(k);
  if (hooked(Hooks().entryKey, *this, name)) return {};
  if (auto shared = sharedEntryKey(name)) return std::move(*shared);
  if (name == "f2") {
    mode_ = ModeEdit;
    return {};
  }
  if (name == "f4") {
    toggleAbsolute();
    return {};
  }
  bool formulaEntry = line.IsFormula();
  if (formulaEntry && hooked(Hooks().formulaKey, *this, name)) return {};
  if (formulaEntry && canPoint() && startPoint(name)) return {};
  if (formulaEntry && (name == "left" || name == "right")) {
    typeKey(*this, k);
    return {};
  }
  if (navKey(name)) {
    commitAndMove(name);
    return {};
  }
  typeKey(*this, k);
  return {};
}

void Model::commitAndMove(std::string_view key) {
  if (!commit()) return;
  entry.tabbing = false;
  moveKey(key);
}

tui::Cmd Model::editKey(const tui::KeyPressMsg& k) {
  std::string name = keyName(k);
  if (hooked(Hooks().entryKey, *this, name)) return {};
  if (auto shared = sharedEntryKey(name)) return std::move(*shared);
  if (line.IsFormula() && hooked(Hooks().formulaKey, *this, name)) return {};
  if (line.IsFormula() && name.starts_with("shift+") && canPoint() && startPoint(name)) return {};
  if (name == "f4") {
    toggleAbsolute();
    return {};
  }
  if (name == "up" || name == "down" || name == "pgup" || name == "pgdown") {
    commitAndMove(name);
    return {};
  }
  typeKey(*this, k);
  return {};
}

tui::Cmd Model::pointKey(const tui::KeyPressMsg& k) {
  std::string name = keyName(k);
  if (pointMoveKey(name)) return {};
  if (std::string id = sheetSwitch(name); !id.empty()) return runCommand(id);
  if (name == ":" && !point.anchored) {
    point.anchor = point.at;
    point.anchored = true;
    point.held = true;
    return {};
  }
  if (name == "f4") {
    finishPoint();
    toggleAbsolute();
    return {};
  }
  if (name == "esc" || name == "backspace") {
    mode_ = ModeEnter;
    line.Set(entry.prefix);
    int caret = line.Pos;
    line.Set(entry.prefix + entry.suffix);
    line.Pos = caret;
    return {};
  }
  if (commitName(name)) {
    finishPoint();
    commitKey(name);
    return {};
  }
  if (k.Mod & (tui::ModCtrl | tui::ModAlt)) return {};
  if (!k.Text.empty()) {
    finishPoint();
    line.Insert(k.Text);
    entry.assist.Reset(true);
  }
  return {};
}

}  // namespace qel::ui
