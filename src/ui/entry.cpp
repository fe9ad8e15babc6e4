// Typing into cells: the ENTER, EDIT and POINT modes over the line, the pointer and the grid, an entry's stored
// form and where the cursor goes after it, F4 cycling "$" marks, and how a failed commit shows. The commit itself,
// which the features judge and follow, is the model's (model.cpp).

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
  // Tab and Shift+Tab are in the list, but in ENTER mode sharedEntryKey has already taken them as
  // commit keys, and startPoint excludes them itself.
  for (std::string_view n :
       {"up", "down", "left", "right", "home", "end", "pgup", "pgdown", "tab", "shift+tab", "ctrl+up", "ctrl+down",
        "ctrl+left", "ctrl+right", "ctrl+home", "ctrl+end", "alt+pgup", "alt+pgdown"})
    if (k == n) return true;
  return false;
}

// The command the key map binds the key to when it switches sheets; empty otherwise.
std::string sheetSwitch(std::string_view key) {
  // Asking the key map instead of testing fixed key names lets a sheet switch work from whichever
  // key is bound to it.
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
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. For "=é+" the first
  // 3 bytes give 2, which is the index of "+" in the UTF-32 line.
  for (std::int64_t i = 0; i < bytes; ++i)
    if ((static_cast<unsigned char>(s[std::size_t(i)]) & 0xC0) != 0x80) ++n;
  return n;
}

// The line editor's share of an entry key: completions switch on when the key changed the text, off otherwise.
void typeKey(entry& e, const tui::KeyPressMsg& k) {
  // The text is compared, not the key, so a key that only moves the caret switches the completions
  // off.
  std::u32string before = e.line.Buf;
  e.line.Key(k);
  e.assist.Reset(e.line.Buf != before);
}

// Whether a feature took a key of a formula being typed.
bool formulaHooked(entry& e, mode& md, grid& g, tabstrip::Strip& tabs, pointer& p, const std::string& key) {
  // Hooks are asked in order and the first to take the key ends the search; later ones do not see
  // it.
  for (const auto& h : Hooks().formulaKey)
    if (h(e, md, g, tabs, p, key)) return true;
  return false;
}

}  // namespace

bool commitName(std::string_view k) {
  return k == "tab" || k == "enter" || k == "shift+tab" || k == "shift+enter" || k == "ctrl+enter";
}

// Without a slash the whole path is the name; a path ending in a slash gives an empty one.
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
  // Where the decimal mark is a comma, "=1," may be a number half typed, so an arrow key must not
  // start a reference there.
  return !(line.Buf[std::size_t(line.Pos - 1)] == U',' && at.Locale().Decimal == ',');
}

std::string pointRef(const pointer& p, const entry& e, const grid& g) {
  if (e.home && e.home != g.sheet) return formula::Qualified(g.sheet->Name(), p.rect());
  return p.text();
}

void returnHome(entry& e, grid& g, tabstrip::Strip& tabs, const pointer& p) {
  sheet::Sheet* home = e.home;
  // Cleared before the early returns, so the entry has no home afterwards even when the sheet
  // cannot be changed back.
  e.home = nullptr;
  if (!home || home == g.sheet) return;
  auto vis = g.book()->Sheets();
  // The home sheet may have left the book's list while pointing; the sheet on screen then stays.
  if (std::find(vis.begin(), vis.end(), home) == vis.end()) return;
  // The sheet being left remembers the pointer, not g.cur, because g.cur still belongs to the home
  // sheet. That is also why the cursor needs no restoring here.
  tabs.Places[g.sheet] = {p.at, g.top, g.left};
  g.sheet = home;
  if (auto it = tabs.Places.find(home); it != tabs.Places.end()) {
    g.top = it->second.Top;
    g.left = it->second.Left;
  }
  g.book()->SetActive(home);
}

void openEntry(entry& e, std::string_view text) {
  e.home = nullptr;
  e.hint.clear();
  e.assist.Reset(false);
  e.line.Clear();
  e.line.Insert(text);
}

void takeCell(entry& e, const grid& g) {
  // An empty cell does not touch the line, so the line must already be cleared, as openEntry does.
  if (g.sheet->cells().has(g.cur)) e.line.Set(shownEntry(*g.sheet, g.cur));
}

void pointOn(entry& e, grid& g, tabstrip::Strip& tabs, pointer& p, sheet::Sheet* to) {
  // Once pointing is away from home, g.cur is the home sheet's cursor and p.at is the position on
  // the shown sheet. This has to be worked out before home and g.sheet change below.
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
  // Goes first because g.cur is only meaningful on the home sheet, and READY mode will use it on
  // whichever sheet is shown.
  returnHome(e, g, tabs, p);
  md = ModeReady;
  e.line.Clear();
  e.hint.clear();
  e.assist.Reset(false);
}

std::optional<std::string> longFill(Rect sel) {
  // Both corners are inside the selection, hence the + 1: A1:C10 is 3 * 10 = 30 cells.
  std::int64_t cells = (sel.To.Col - sel.From.Col + 1) * (sel.To.Row - sel.From.Row + 1);
  if (cells < Model::longCells) return std::nullopt;
  return "Filling " + transfer::Thousands(cells) + " cells…";
}

void entryError(entry& e, mode& md, const grid& g, const Error& err, std::string_view stored) {
  md = ModeEdit;
  const locale::Locale& loc = entrySheet(e, g)->Locale();
  Error shown = sheet::LocalizeError(err, &loc);
  e.hint = shown.Message();
  // The parser's position is a byte offset into the stored form, while the caret counts code
  // points in the typed line. The two texts can differ in length, so the caret is capped at the
  // line's end.
  if (auto pe = formula::AsParseError(err))
    e.line.Pos = std::min<int>(codePointsIn(stored, pe->Pos), int(e.line.Buf.size()));
}

void toggleAbsolute(lineedit::Line& line) {
  uiformula::CycledRef r = uiformula::CycleRef(line.Buf, line.Pos);
  if (!r.Found) return;
  line.Buf = std::move(r.Text);
  // The new text can be longer or shorter than the old, so the caret must be replaced along with
  // it.
  line.Pos = r.Caret;
}

// Where the cursor goes after an entry committed by the key.
void moveAfterCommit(entry& e, grid& g, std::string_view key) {
  // A run of Tab remembers only its first column: Tab in B1 and C1 and then Enter in D1 ends in
  // B2. Ctrl+Enter matches no branch, so the cursor stays.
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
  // At the sheet's edge the move is cut off, so Tab in the last column stays there.
  g.cur.Col = std::clamp<std::int64_t>(g.cur.Col, 0, formula::MaxCols - 1);
  g.cur.Row = std::clamp<std::int64_t>(g.cur.Row, 0, formula::MaxRows - 1);
  g.ext = g.cur;
}

bool startPoint(entry& e, mode& md, pointer& p, grid& g, std::string_view key) {
  // A second reference on another sheet continues from the pointer, because g.cur is a position on
  // the home sheet.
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
  // The line itself stays unchanged while pointing; these two halves are what finishPoint and
  // pointKey rebuild it from.
  e.prefix = e.line.Head();
  e.suffix = e.line.Tail();
  md = ModePoint;
  // The key that starts pointing also makes the first move, so Down from E1 points at E2 at once.
  g.navigate(move, p.at);
  return true;
}

void finishPoint(entry& e, mode& md, const pointer& p, const grid& g) {
  md = ModeEnter;
  // Set twice to find the caret: the first text ends right after the reference. With "=SUM("
  // before, ")" after and B2 pointed at, the caret is 7 and the line "=SUM(B2)". Neither e.home
  // nor the shown sheet changes, so the entry can go on pointing from there.
  e.line.Set(e.prefix + pointRef(p, e, g));
  int caret = e.line.Pos;
  e.line.Set(e.prefix + pointRef(p, e, g) + e.suffix);
  e.line.Pos = caret;
}

bool sharedEntryKey(entry& e, mode& md, grid& g, tabstrip::Strip& tabs, const pointer& p, std::string_view name) {
  // Tested before the key map, so a commit key commits even if it is also bound to a sheet switch.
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

void enterKey(entry& e, mode& md, grid& g, tabstrip::Strip& tabs, pointer& p, const tui::KeyPressMsg& k) {
  std::string name = keyName(k);
  if (sharedEntryKey(e, md, g, tabs, p, name)) return;
  if (name == "f2") {
    md = ModeEdit;
    return;
  }
  if (name == "f4") {
    toggleAbsolute(e.line);
    return;
  }
  bool formulaEntry = e.line.IsFormula();
  // Features get the key before pointing does, so a hook that uses the arrows, for instance, wins
  // over starting a reference.
  if (formulaEntry && formulaHooked(e, md, g, tabs, p, name)) return;
  if (formulaEntry && canPoint(e.line, *entrySheet(e, g)) && startPoint(e, md, p, g, name)) return;
  // Where no reference can go, Left and Right move the caret within a formula. In other text they
  // fall through and end the entry.
  if (formulaEntry && (name == "left" || name == "right")) {
    typeKey(e, k);
    return;
  }
  if (navKey(name)) {
    e.commitMove = std::move(name);
    return;
  }
  typeKey(e, k);
}

void editKey(entry& e, mode& md, grid& g, tabstrip::Strip& tabs, pointer& p, const tui::KeyPressMsg& k) {
  std::string name = keyName(k);
  if (sharedEntryKey(e, md, g, tabs, p, name)) return;
  if (e.line.IsFormula() && formulaHooked(e, md, g, tabs, p, name)) return;
  // Only shifted keys point in EDIT mode; plain Left and Right must reach the line editor to move
  // the caret.
  if (e.line.IsFormula() && name.starts_with("shift+") && canPoint(e.line, *entrySheet(e, g)) &&
      startPoint(e, md, p, g, name))
    return;
  if (name == "f4") {
    toggleAbsolute(e.line);
    return;
  }
  if (name == "up" || name == "down" || name == "pgup" || name == "pgdown") {
    e.commitMove = std::move(name);
    return;
  }
  typeKey(e, k);
}

void pointKey(entry& e, mode& md, pointer& p, grid& g, const tui::KeyPressMsg& k) {
  std::string name = keyName(k);
  if (p.move(g, name)) return;
  if (std::string id = sheetSwitch(name); !id.empty()) {
    e.switchTo = std::move(id);
    return;
  }
  // Fixes the first corner so that later moves stretch a range. Once anchored, a colon is handled
  // as typed text further down.
  if (name == ":" && !p.anchored) {
    p.anchor = p.at;
    p.anchored = true;
    p.held = true;
    return;
  }
  if (name == "f4") {
    // The caret ends right after the inserted reference, which is therefore the one whose marks
    // are cycled.
    finishPoint(e, md, p, g);
    toggleAbsolute(e.line);
    return;
  }
  // Drops only the reference and keeps the entry: the line is rebuilt from its two halves with the
  // caret between them. A second Esc, now in ENTER mode, cancels the entry.
  if (name == "esc" || name == "backspace") {
    md = ModeEnter;
    e.line.Set(e.prefix);
    int caret = e.line.Pos;
    e.line.Set(e.prefix + e.suffix);
    e.line.Pos = caret;
    return;
  }
  if (commitName(name)) {
    // The reference has to be in the line before the model commits it.
    finishPoint(e, md, p, g);
    e.commitOn = name;
    return;
  }
  // Other Ctrl and Alt chords are ignored and pointing goes on.
  if (k.Mod & (tui::ModCtrl | tui::ModAlt)) return;
  if (!k.Text.empty()) {
    // Typed text ends pointing and follows the reference: "+" after pointing at B2 in "=" gives
    // "=B2+".
    finishPoint(e, md, p, g);
    e.line.Insert(k.Text);
    e.assist.Reset(true);
  }
}

}  // namespace qel::ui
