// Vim keys: key state, counts, motions, bindings, operators, registers, marks and repeat.

#include "ui/keys/vim.h"

#include <algorithm>
#include <functional>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/paste.h"
#include "ui/sheetlist.h"
#include "ui/widgets/draw/draw.h"
#include "ui/model.h"
#include "ui/sheetview.h"

namespace qel::ui {
namespace {

constexpr std::int64_t lastRow = formula::MaxRows - 1;
constexpr std::int64_t lastCol = formula::MaxCols - 1;
// Bounds the typed count: the largest value computed before the cut is 9999 * 10 + 9 = 99999, so
// the int can't overflow however many digits are typed.
constexpr int maxCount = 9999;

// While one of these modes is on, an entry is still open; runBinding and vimSettle use this to
// tell an unfinished change from a finished one.
bool entering(const Model& m) { return m.mode_ == ModeEnter || m.mode_ == ModeEdit || m.mode_ == ModePoint; }

// The stored visual kind, ended whenever something collapsed the selection.
int visualNow(Model& m) {
  vimState& v = vimOf(m.vim);
  // This writes to the state, so code that has only a const Model asks vimVisualOn instead.
  if (!m.selecting) v.visual = VisualOff;
  return v.visual;
}

// Only addresses are compared and s is never read, because a mark or a register can still hold the
// pointer of a sheet that was deleted.
bool sheetInBook(Model& m, sheet::Sheet* s) {
  sheet::Workbook* wb = m.book();
  if (!wb || !s) return false;
  for (std::int64_t i = 0; i < wb->Len(); ++i)
    if (wb->Sheet(i) == s) return true;
  return false;
}

// Drops the empty commands first, so the result is empty when nothing is left to do and a batch is
// made only for two or more.
tui::Cmd joined(std::vector<tui::Cmd> cmds) {
  std::erase_if(cmds, [](const tui::Cmd& c) { return !c; });
  if (cmds.empty()) return {};
  if (cmds.size() == 1) return std::move(cmds.front());
  return tui::Batch(std::move(cmds));
}

void collapse(Model& m) {
  // A command that has left READY, for example by asking a question, keeps its selection.
  if (m.mode_ == ModeReady) m.clearSelection();
}

// Whole rows from the cursor's row, count of them, as a row command expects its selection.
void selectRowsDown(Model& m, int count) {
  // With the cursor on row 4 and a count of 3 the other end is row 4 + 3 - 1 = 6, cut at the
  // sheet's last row. The column doesn't matter, as whole makes the selection full rows.
  m.ext = {m.cur.Col, std::min<std::int64_t>(m.cur.Row + count - 1, lastRow)};
  m.selecting = true;
  m.whole = WholeRows;
}

// Returns true when the command can't run, and has then already put the reason in the note. An id
// that isn't registered is named by the id itself.
bool notAvailable(Model& m, std::string_view id) {
  const command* c = pkg().find(id);
  if (c && c->available(m)) return false;
  m.note = (c ? c->title : std::string(id)) + " isn't available now";
  return true;
}

// ---- Motions ----

void nav(Model& m, std::string_view key, Addr& p, int n) {
  for (int i = 0; i < n; ++i) {
    Addr before = p;
    m.navigate(key, p);
    // A step that changes nothing means the edge is reached, so a count of 9999 doesn't go on
    // through thousands of idle steps.
    if (p == before) break;
  }
}

void toRow(Model& m, bool last, Addr& p, int count, bool counted) {
  if (counted) {
    // Counts are typed from 1 and rows stored from 0: 5G goes to row 4.
    p.Row = count - 1;
  } else if (last) {
    auto used = usedRange(*m.sheet);
    p.Row = used ? used->To.Row : 0;
  } else {
    p.Row = 0;
  }
}

// H, M, L: among the scrolling rows on screen (below the frozen rows).
void screenLine(Model& m, char which, Addr& p, int count) {
  std::int64_t frozenRows = m.frozen().first;
  std::vector<std::int64_t> rows;
  for (std::int64_t r : m.screenRows())
    if (r >= 0 && r >= frozenRows) rows.push_back(r);
  if (rows.empty()) return;
  std::int64_t n = std::int64_t(rows.size());
  // With 20 rows on screen 3H gives index 2, M gives 9 and 3L gives 17. A count larger than the
  // screen is cut to the first or last of these rows.
  std::int64_t i = which == 'H' ? count - 1 : which == 'M' ? (n - 1) / 2 : n - count;
  p.Row = rows[std::size_t(std::clamp<std::int64_t>(i, 0, n - 1))];
}

void halfPage(Model& m, int dir, Addr& p, int count) {
  // With 21 scrolling rows a step is 10 rows, and a count of 3 makes it 30. The lower limit of 1
  // keeps the key working in a window with a single scrolling row.
  std::int64_t step = std::int64_t(dir) * std::max(m.scrollRows() / 2, 1) * count;
  p.Row = m.stepRow(p.Row, step);
  m.top = m.stepRow(m.top, step);
}

void lastFilled(Model& m, Addr& p) {
  // The search starts from the far end of the row and not from the cursor, so empty cells between
  // filled ones don't cut it short.
  Addr end{lastCol, p.Row};
  p.Col = m.sheet->Cell(end) ? lastCol : edge(*m.sheet, end, -1, 0).Col;
}

void vimMove(Model& m, const std::string& motion) {
  vimState& v = vimOf(m.vim);
  bool visual = visualNow(m) != VisualOff;
  // In visual mode the motion moves the free corner and the cursor stays as the anchor; otherwise
  // the cursor itself moves and the selection is dropped below.
  Addr& p = visual ? m.ext : m.cur;
  int n = std::max(v.count, 1);
  // Kept apart from n because G without a count goes to the last used row while 1G goes to the
  // first row.
  bool counted = v.count > 0;
  if (motion == "$") lastFilled(m, p);
  else if (motion == "gg" || motion == "G") toRow(m, motion == "G", p, n, counted);
  else if (motion == "H" || motion == "M" || motion == "L") screenLine(m, motion[0], p, n);
  else if (motion == "ctrl+d" || motion == "ctrl+u") halfPage(m, motion == "ctrl+d" ? 1 : -1, p, n);
  else nav(m, motion, p, n);
  p.Col = std::clamp<std::int64_t>(p.Col, 0, lastCol);
  p.Row = m.visibleRow(std::clamp<std::int64_t>(p.Row, 0, lastRow));
  if (!visual) m.clearSelection();
  m.entry.tabbing = false;
  m.clampView();
}

// ---- Registers and marks ----

void storeRegister(Model& m, bool cut) {
  vimState& v = vimOf(m.vim);
  vimRegister r{m.copied.clip, m.copied.sheet, rowsCopied(m.rowClip, m.copied)};
  // For these two names the copy stays on the clipboard alone and no register changes.
  if (v.reg == '"' || v.reg == '+') return;
  if (v.reg) {
    v.regs[v.reg] = r;
  } else if (!cut) {
    v.regs['0'] = r;
  } else if (r.rows) {
    // Shifts the row cuts up by one, from the top down: 8 goes to 9 first and 1 goes to 2 last.
    // The other direction would spread register 1 over all of them. An empty register empties the
    // one above it, so the order of the cuts is kept.
    for (char c = '9'; c > '1'; --c) {
      if (auto prev = v.regs.find(char(c - 1)); prev != v.regs.end()) v.regs[c] = prev->second;
      else v.regs.erase(c);
    }
    v.regs['1'] = r;
  } else {
    v.regs['-'] = r;
  }
}

tui::Cmd fromRegister(Model& m, const std::function<tui::Cmd()>& put) {
  vimState& v = vimOf(m.vim);
  if (!v.reg || v.reg == '"') return put();
  if (v.reg == '+') {
    // The clipboard's text comes later as a message; the flag is how vimMsg knows that the answer
    // belongs to this put.
    v.clipPaste = true;
    return tui::ReadClipboard();
  }
  auto it = v.regs.find(v.reg);
  if (it == v.regs.end() || !it->second.clip) {
    m.note = std::string("Register \"") + v.reg + "\" is empty";
    return {};
  }
  const vimRegister& r = it->second;
  // The register's copy takes the clipboard's place while put runs, so the ordinary paste commands
  // need to know nothing of registers. Afterwards the old clipboard returns, and a later plain p
  // pastes what it would have pasted before.
  ui::clipboard saved = m.copied;
  std::shared_ptr<const sheet::Clip> savedRows = m.rowClip;
  // A copy from a deleted sheet still pastes; it is only labelled by its sheet.
  m.copied = {r.clip, sheetInBook(m, r.sheet) ? r.sheet : m.sheet, false, false, false};
  m.rowClip = r.rows ? r.clip : nullptr;
  tui::Cmd cmd = put();
  // A put that asks first (a protection, the undo cost) runs again once answered and must still find the register's
  // copy: the clipboard keeps it then.
  if (m.mode_ == ModeMenu || m.mode_ == ModePrompt) return cmd;
  m.copied = std::move(saved);
  m.rowClip = std::move(savedRows);
  return cmd;
}

void setMark(Model& m, char c, const std::string& name) {
  // A named key such as "up" arrives with c as 0 and is refused here as well.
  if (c < 'a' || c > 'z') {
    m.note = "Marks are a to z, not " + name;
    return;
  }
  vimOf(m.vim).marks[c] = {m.sheet, m.cur};
  m.note = "Mark " + name + " at " + m.cur.String() + "; `" + name + " comes back";
}

void jumpToMark(Model& m, char c, const std::string& name, bool exact) {
  vimState& v = vimOf(m.vim);
  vimMark target;
  if (name == "'" || name == "`") {
    if (!v.back) {
      m.note = "No jump to go back from yet";
      return;
    }
    target = *v.back;
  } else if (c < 'a' || c > 'z') {
    m.note = "Marks are a to z, not " + name;
    return;
  } else if (auto it = v.marks.find(c); it == v.marks.end()) {
    m.note = "Mark " + name + " isn't set: m" + name + " sets it";
    return;
  } else {
    target = it->second;
  }
  if (!sheetInBook(m, target.sheet)) {
    m.note = "Mark " + name + " was on a deleted sheet";
    return;
  }
  // The backtick returns to the marked column, the apostrophe to the first column of the marked
  // row.
  std::int64_t col = exact ? std::clamp<std::int64_t>(target.at.Col, 0, lastCol) : 0;
  std::int64_t row = std::clamp<std::int64_t>(target.at.Row, 0, lastRow);
  if (visualNow(m) != VisualOff) {
    // In visual mode a jump stretches the selection, which can't reach into another sheet, and
    // leaves the place to go back to as it was.
    if (target.sheet != m.sheet) {
      m.note = "Mark " + name + " is on " + target.sheet->Name();
      return;
    }
    m.ext = {col, m.visibleRow(row)};
    return;
  }
  // The target was copied out before this overwrites the place to go back to, so going back twice
  // returns to where the first jump began.
  v.back = vimMark{m.sheet, m.cur};
  m.showSheet(target.sheet);
  m.cur = {col, m.visibleRow(row)};
  m.clearSelection();
}

void vimArgKey(Model& m, const std::string& name) {
  vimState& v = vimOf(m.vim);
  std::string key = std::move(v.keys);
  v.keys.clear();
  char c = name.size() == 1 ? name[0] : 0;
  if (key == "\"") {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '"' || c == '+' || c == '-';
    if (ok) {
      // The state isn't reset here: the count and the register wait for the command that follows,
      // so 3"ap runs p with a count of 3 and register a.
      v.reg = c;
    } else {
      m.note = "No register \"" + name + "\": a-z, 0-9, -, \" and +";
      v.reset();
    }
  } else if (key == "m") {
    v.reset();
    setMark(m, c, name);
  } else {
    v.reset();
    jumpToMark(m, c, name, key == "`");
  }
}

// ---- Operators ----

tui::Cmd deleteCells(Model& m, int count) {
  // Asked before the copy, which would otherwise replace the clipboard although nothing gets
  // cleared.
  if (notAvailable(m, "clear")) return {};
  // 3x in column 2 reaches to column 2 + 3 - 1 = 4, or to the sheet's last column if that comes
  // first.
  m.ext = {std::min<std::int64_t>(m.cur.Col + count - 1, lastCol), m.cur.Row};
  m.selecting = count > 1;
  m.whole = WholeNone;
  // The copy has to come first, as it reads the cells that clear empties.
  tui::Cmd copy = m.runCommand("edit.copy");
  m.runCommand("clear");
  collapse(m);
  return copy;
}

tui::Cmd substitute(Model& m, int count) {
  tui::Cmd c = deleteCells(m, count);
  // If clearing led to a question, the mode is no longer READY and no entry may open over it.
  if (m.mode_ == ModeReady) m.startEntry(ModeEnter, "");
  return c;
}

tui::Cmd changeRows(Model& m, int count) {
  // The rows themselves stay: they are copied whole, cleared, and an entry opens at the cursor.
  selectRowsDown(m, count);
  tui::Cmd yank = m.runCommand("row.yank");
  m.runCommand("clear");
  if (m.mode_ == ModeReady) {
    m.clearSelection();
    m.startEntry(ModeEnter, "");
  }
  return yank;
}

void endVisual(Model& m) {
  vimOf(m.vim).visual = VisualOff;
  collapse(m);
}

tui::Cmd visualDelete(Model& m, int) {
  tui::Cmd c;
  // The kind must be read before endVisual, which sets it to VisualOff.
  if (visualNow(m) == VisualRows) {
    c = m.runCommand("row.cut");
  } else {
    c = m.runCommand("edit.copy");
    m.runCommand("clear");
  }
  endVisual(m);
  return c;
}

tui::Cmd visualYank(Model& m, int) {
  tui::Cmd c = m.runCommand(visualNow(m) == VisualRows ? "row.yank" : "edit.copy");
  endVisual(m);
  return c;
}

tui::Cmd put(Model& m, bool after) {
  return fromRegister(m, [&m, after] {
    // Tested inside the function that fromRegister calls, when the register's copy is already in
    // place; tested earlier it would describe the old clipboard. For cells p and P do the same.
    if (rowsCopied(m.rowClip, m.copied)) return m.runCommand(after ? "row.paste_below" : "row.paste_above");
    return m.runCommand("edit.paste");
  });
}

tui::Cmd visualPut(Model& m, int) {
  // Only the visual state ends here. The selection stays, so that the paste finds it.
  vimOf(m.vim).visual = VisualOff;
  return fromRegister(m, [&m] { return m.runCommand("edit.paste"); });
}

tui::Cmd otherCorner(Model& m, int) {
  // The selected range stays the same, but the next motion moves the opposite corner.
  std::swap(m.cur, m.ext);
  return {};
}

tui::Cmd startVisual(Model& m, int kind) {
  vimState& v = vimOf(m.vim);
  if (visualNow(m) == VisualOff) {
    m.selecting = true;
    m.ext = m.cur;
  }
  v.visual = kind;
  m.whole = kind == VisualRows ? WholeRows : WholeNone;
  return {};
}

tui::Cmd switchVisual(Model& m, int kind) {
  vimState& v = vimOf(m.vim);
  // The key of the current kind ends visual mode; the other key changes the kind and keeps both
  // corners.
  if (visualNow(m) == kind) {
    endVisual(m);
    return {};
  }
  v.visual = kind;
  m.whole = kind == VisualRows ? WholeRows : WholeNone;
  return {};
}

tui::Cmd repeatChange(Model& m, int) {
  std::shared_ptr<vimState> keep = m.vim;
  vimState& v = *keep;
  if (!v.last) {
    m.note = "No change to repeat yet";
    return {};
  }
  vimChange change = *v.last;
  int typedCount = v.count;
  v.reset();
  // A count typed before the dot replaces the recorded one: after 3x a plain dot clears three
  // cells again and 5. clears five. The recorded keys hold no digits, so the count has to be set
  // here.
  v.count = typedCount > 0 ? typedCount : change.count;
  v.reg = change.reg;
  v.replaying = true;
  // Clears the flag on every way out. Left on, it would keep runBinding and vimCapture from
  // recording later changes.
  struct ender {
    vimState& v;
    ~ender() { v.replaying = false; }
  } end{v};
  std::vector<tui::Cmd> cmds;
  for (const vimInput& in : change.keys) {
    // A question (a protection, the undo cost) is the user's to answer: the keys typed for the entry don't answer it.
    if (m.mode_ == ModeMenu || m.mode_ == ModePrompt) break;
    cmds.push_back(in.paste ? handlePaste(m, in.text) : m.handleKey(in.key));
  }
  return joined(std::move(cmds));
}

// ---- Bindings ----

tui::Cmd run(Model& m, const vimBinding& b, int count) {
  // An action of its own gets the count and makes its own checks; the availability test and the
  // span below apply only to bindings that run a command by id.
  if (b.act) return b.act(m, count);
  if (notAvailable(m, b.id)) return {};
  switch (b.span) {
    case SpanOnce: return m.runCommand(b.id);
    case SpanRows: {
      selectRowsDown(m, count);
      tui::Cmd c = m.runCommand(b.id);
      collapse(m);
      return c;
    }
    case SpanEach: break;
  }
  // The command runs once per count, each run as a call of its own.
  std::vector<tui::Cmd> cmds;
  for (int i = 0; i < count; ++i) cmds.push_back(m.runCommand(b.id));
  return joined(std::move(cmds));
}

tui::Cmd runBinding(Model& m, const vimBinding& b) {
  vimState& v = vimOf(m.vim);
  std::optional<vimChange> change;
  // Recorded before the binding runs, while the typed keys, count and register are still those of
  // this change. A replay isn't recorded, so the dot keeps repeating the original change.
  if (b.change && !v.replaying) {
    change.emplace();
    for (const tui::KeyPressMsg& k : v.typed) change->keys.push_back({k, false, {}});
    change->count = v.count;
    change->reg = v.reg;
  }
  if (b.jump && visualNow(m) == VisualOff) v.back = vimMark{m.sheet, m.cur};
  // Holding the old clip keeps its address in use, so a differing pointer below proves that a new
  // copy was made. A yank or cut that was refused leaves the registers alone.
  std::shared_ptr<const sheet::Clip> before = m.copied.clip;
  tui::Cmd cmd = run(m, b, std::max(v.count, 1));
  if ((b.yank || b.cut) && m.copied.clip != before) storeRegister(m, b.cut);
  if (change) {
    // A change that opened an entry isn't complete yet: vimCapture adds the keys typed into it,
    // and vimSettle makes it the last change once the entry is over.
    if (entering(m)) v.inserting = std::move(change);
    else v.last = std::move(change);
  }
  return cmd;
}

const std::map<std::string, vimBinding, std::less<>>& bindingTable(Model& m) {
  return visualNow(m) != VisualOff ? pkg().vimVisual : pkg().vimNormal;
}

bool isPrefix(std::string_view seq, const auto& table) {
  for (const auto& [key, _] : table)
    if (key.size() > seq.size() && key.starts_with(seq)) return true;
  return false;
}

tui::Cmd vimEscape(Model& m) {
  vimState& v = vimOf(m.vim);
  // Each press of Esc undoes one layer: first the half-typed keys, then visual mode, then an
  // ordinary selection.
  if (!v.pending().empty()) {
    v.reset();
    return {};
  }
  if (visualNow(m) != VisualOff) {
    v.visual = VisualOff;
    m.clearSelection();
    return {};
  }
  return m.runCommand("select.none");
}

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = char(s[0] - 'A' + 'a');
  return s;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

void vimState::reset() {
  // Clears only what was typed for the command in progress. Visual mode, marks, registers and the
  // recorded changes stay.
  count = 0;
  keys.clear();
  reg = 0;
  typed.clear();
}

std::string vimState::pending() const {
  std::string out = count > 0 ? std::to_string(count) : std::string();
  out += keys;
  // The register is shown first whatever the typing order: 3"a and "a3 both read "a3.
  if (reg) out = std::string("\"") + reg + out;
  return out;
}

vimState& vimOf(std::shared_ptr<vimState>& vim) {
  if (!vim) vim = std::make_shared<vimState>();
  return *vim;
}

std::int64_t vimCount(const std::shared_ptr<vimState>& vim) { return vim ? vim->count : 0; }

bool vimVisualOn(const std::shared_ptr<vimState>& vim, const grid& g) {
  return vim && vim->visual != VisualOff && g.selecting;
}

std::pair<tui::Cmd, bool> vimKeyPress(Model& m, const tui::KeyPressMsg& k) {
  // A replayed change may replace the whole model state; the record stays alive until the key is done.
  vimOf(m.vim);
  std::shared_ptr<vimState> keep = m.vim;
  vimState& v = *keep;
  const registry& t = pkg();
  std::string name = k.String();
  if (name == "esc") return {vimEscape(m), true};
  // The key after one of the vimPending keys is a name and not a command, so it is taken before
  // counts, motions and bindings are looked at.
  if (t.vimPending.contains(v.keys)) {
    vimArgKey(m, name);
    return {{}, true};
  }
  if (v.keys.empty() && t.vimPending.contains(name)) {
    v.keys = name;
    return {{}, true};
  }
  // A 0 counts as a digit only after another digit: 1 and 0 make 10, while a 0 on its own goes on
  // to the motions and bindings.
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9' && v.keys.empty() && (name[0] != '0' || v.count > 0)) {
    v.count = std::min(v.count * 10 + (name[0] - '0'), maxCount);
    return {{}, true};
  }
  // Digits and register keys have returned before this point, which keeps them out of a recorded
  // change; it carries the count and register as values.
  v.typed.push_back(k);
  std::string seq = v.keys + name;
  if (auto mo = t.vimMotions.find(seq); mo != t.vimMotions.end()) {
    if (t.vimJumps.contains(seq) && visualNow(m) == VisualOff) v.back = vimMark{m.sheet, m.cur};
    vimMove(m, mo->second);
    v.reset();
    return {{}, true};
  }
  const auto& table = bindingTable(m);
  if (auto b = table.find(seq); b != table.end()) {
    tui::Cmd cmd = runBinding(m, b->second);
    // The reset waits until the binding has run, because runBinding and the actions read the count
    // and the register from this state.
    v.reset();
    return {std::move(cmd), true};
  }
  // An unfinished sequence, such as the first g of gg, is kept and waits for the next key.
  if (isPrefix(seq, table) || isPrefix(seq, t.vimMotions)) {
    v.keys = seq;
    return {{}, true};
  }
  // A key that breaks off a sequence is swallowed with it. Otherwise Ctrl and Alt keys go back to
  // the caller, while a key that carries text is taken so that it does nothing.
  bool wasPending = !v.pending().empty();
  v.reset();
  if (wasPending) return {{}, true};
  if (k.Mod & (tui::ModCtrl | tui::ModAlt)) return {{}, false};
  return {{}, !k.Text.empty()};
}

namespace {

// The key press a motion's plain key names ("down", "ctrl+up", "pgdown"), as the terminal would send it.
tui::KeyPressMsg plainKey(std::string_view name) {
  tui::KeyPressMsg k;
  if (name.starts_with("ctrl+")) {
    k.Mod = tui::ModCtrl;
    name.remove_prefix(5);
  }
  static const std::map<std::string, char32_t, std::less<>> codes{
      {"up", tui::KeyUp},     {"down", tui::KeyDown}, {"left", tui::KeyLeft},   {"right", tui::KeyRight},
      {"home", tui::KeyHome}, {"end", tui::KeyEnd},   {"pgup", tui::KeyPgUp}, {"pgdown", tui::KeyPgDown}};
  if (auto c = codes.find(name); c != codes.end()) k.Code = c->second;
  return k;
}

}  // namespace

std::optional<tui::Cmd> vimViewKey(Model& m, const tui::KeyPressMsg& k,
                                   const std::function<bool(const tui::KeyPressMsg&)>& plain) {
  // Creates the state if there is none yet, so that the pointer kept on the next line isn't null.
  vimOf(m.vim);
  std::shared_ptr<vimState> keep = m.vim;
  vimState& v = *keep;
  const registry& t = pkg();
  std::string name = k.String();
  if (name == "esc") {
    // With nothing pending, Esc is left to the view.
    if (v.pending().empty()) return std::nullopt;
    v.reset();
    return tui::Cmd{};
  }
  // Registers and marks hold cells of a sheet: here their keys and the key after them do nothing.
  if (t.vimPending.contains(v.keys) || (v.keys.empty() && t.vimPending.contains(name))) {
    // The first of the two keys is stored, the second clears it again, so m followed by a does
    // nothing as a pair.
    v.keys = v.keys.empty() ? name : "";
    if (v.keys.empty()) v.reset();
    return tui::Cmd{};
  }
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9' && v.keys.empty() && (name[0] != '0' || v.count > 0)) {
    v.count = std::min(v.count * 10 + (name[0] - '0'), maxCount);
    return tui::Cmd{};
  }
  std::string seq = v.keys + name;
  int n = std::max(v.count, 1);
  if (auto mo = t.vimMotions.find(seq); mo != t.vimMotions.end()) {
    v.reset();
    // The motions as the keys the view knows; those that reach screen lines of a sheet (H, M, L) have no match.
    static const std::map<std::string, std::string, std::less<>> as{
        {"gg", "ctrl+up"}, {"G", "ctrl+down"}, {"$", "end"}, {"ctrl+d", "pgdown"}, {"ctrl+u", "pgup"},
        {"H", ""},         {"M", ""},          {"L", ""}};
    std::string key = mo->second;
    if (auto a = as.find(key); a != as.end()) key = a->second;
    // Only steps and pages repeat with the count: 3j sends three down keys, while gg and G send a
    // single key whatever the count.
    bool repeats = key == "up" || key == "down" || key == "left" || key == "right" || key == "pgup" || key == "pgdown";
    if (!key.empty())
      for (int i = 0; i < (repeats ? n : 1); ++i) plain(plainKey(key));
    return tui::Cmd{};
  }
  if (auto b = t.vimNormal.find(seq); b != t.vimNormal.end()) {
    v.reset();
    // A binding of its own (typing, visual selection) edits cells: the dispatcher says why it can't, as for i.
    const vimBinding& bd = b->second;
    std::string id = bd.id.empty() ? "edit" : bd.id;
    // A count repeats only a SpanEach command; one that would take several rows on a sheet runs
    // once here.
    if (bd.span != SpanEach || bd.id.empty()) n = 1;
    std::vector<tui::Cmd> cmds;
    for (int i = 0; i < n; ++i) cmds.push_back(m.runCommand(id));
    return joined(std::move(cmds));
  }
  if (isPrefix(seq, t.vimNormal) || isPrefix(seq, t.vimMotions)) {
    v.keys = seq;
    return tui::Cmd{};
  }
  bool wasPending = !v.pending().empty();
  v.reset();
  if (wasPending) return tui::Cmd{};
  return std::nullopt;
}

std::vector<std::string> vimNext(const Model& m) {
  if (!m.vim || m.vim->keys.empty()) return {};
  const std::string& keys = m.vim->keys;
  if (keys == "m") return {"a-z", "mark the cell"};
  if (keys == "\"") return {"a-z", "named", "0-9", "copies, rows cut", "-", "cells cut", "+", "clipboard"};
  if (keys == "'") return {"a-z", "go to a mark's row", "'", "back"};
  if (keys == "`") return {"a-z", "go to a mark", "`", "back"};
  const registry& t = pkg();
  // Reads the same table as the key handling, through the const test for visual mode, so the hints
  // match what the next key can do.
  const auto& table = vimVisualOn(m.vim, m) ? t.vimVisual : t.vimNormal;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [key, b] : table) {
    if (key.size() <= keys.size() || !key.starts_with(keys)) continue;
    const command* c = b.id.empty() ? nullptr : t.find(b.id);
    pairs.push_back({key.substr(keys.size()), c ? lower(c->title) : lowerFirst(b.label)});
  }
  // gg is a motion and so isn't in the binding tables; its hint is added by hand and the sort
  // below puts it in its place.
  if (keys == "g") pairs.push_back({"g", "first row"});
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::string> out;
  for (auto& [k, d] : pairs) {
    out.push_back(std::move(k));
    out.push_back(std::move(d));
  }
  return out;
}

std::string vimLine(const Model& m) {
  if (!m.vim) return {};
  std::string pending = m.vim->pending();
  std::vector<std::string> hints;
  if (!pending.empty()) {
    hints = vimNext(m);
    hints.insert(hints.end(), {"Esc", "cancel"});
    return m.th.Key.Render(pending) + "   " + theme::KeyHints(m.th, hints).Str();
  }
  if (!vimVisualOn(m.vim, m)) return {};
  if (m.vim->visual == VisualRows)
    hints = {"d", "delete rows", "y", "copy rows", "o", "other end", ":", "command", "Esc", "back"};
  else
    hints = {"d", "delete", "y", "copy", "p", "paste", "o", "other corner", "V", "rows", "Esc", "back"};
  return theme::KeyHints(m.th, hints).Str();
}

void vimCapture(const std::shared_ptr<vimState>& vim, const tui::Msg& msg) {
  // The key that opens an entry isn't added here: inserting is set only while that key is being
  // handled, and runBinding has already recorded it. Replayed input is left out too.
  if (!vim || !vim->inserting || vim->replaying) return;
  if (auto* k = msg.As<tui::KeyPressMsg>())
    vim->inserting->keys.push_back({*k, false, {}});
  else if (auto* p = msg.As<tui::PasteMsg>())
    vim->inserting->keys.push_back({{}, true, p->Text});
}

void vimSettle(Model& m) {
  if (!m.vim || !m.vim->inserting || entering(m)) return;
  m.vim->last = std::move(m.vim->inserting);
  // A moved-from optional still counts as holding a value, so without the reset the next keys
  // would be added to a change that is over.
  m.vim->inserting.reset();
}

bool vimMsg(Model& m, const tui::Msg& msg, tui::Cmd& cmd) {
  auto* c = msg.As<tui::ClipboardMsg>();
  if (!c || !m.vim || !m.vim->clipPaste) return false;
  cmd = pasteClipboard(m, c->Text);
  return true;
}

tui::Cmd pasteClipboard(Model& m, std::string_view text) {
  // Cleared before the checks, so an answer that is empty or comes outside READY is used up and
  // the next clipboard message isn't taken for it.
  vimOf(m.vim).clipPaste = false;
  if (m.mode_ != ModeReady || text.empty()) return {};
  tui::Cmd cmd = handlePaste(m, text);
  // If the paste opened an entry, it is committed at once, so the put doesn't leave the user
  // typing in the cell.
  if (m.mode_ == ModeEnter) m.commit();
  return cmd;
}

void registerVimActions(registry& t) {
  auto act = [&t](std::string_view key, std::function<tui::Cmd(Model&, int)> fn) {
    // The key must already be in vimNormal when this runs, as the result of find is used without a
    // test; the same holds for vimVisual below.
    t.vimNormal.find(key)->second.act = std::move(fn);
  };
  act("i", [](Model& m, int) {
    tui::Cmd c = m.runCommand("edit");
    // i types before the existing text, but only if the edit command did open an entry.
    if (entering(m)) m.entry.line.Pos = 0;
    return c;
  });
  act("=", [](Model& m, int) -> tui::Cmd {
    m.startEntry(ModeEnter, "=");
    return {};
  });
  act("x", deleteCells);
  act("s", substitute);
  act("cc", changeRows);
  act("S", changeRows);
  act("p", [](Model& m, int) { return put(m, true); });
  act("P", [](Model& m, int) { return put(m, false); });
  act(".", repeatChange);
  act("v", [](Model& m, int) { return startVisual(m, VisualCells); });
  act("V", [](Model& m, int) { return startVisual(m, VisualRows); });
  auto visual = [&t](std::string_view key, std::function<tui::Cmd(Model&, int)> fn) {
    t.vimVisual.find(key)->second.act = std::move(fn);
  };
  visual("d", visualDelete);
  visual("x", visualDelete);
  visual("y", visualYank);
  visual("p", visualPut);
  visual("o", otherCorner);
  visual("v", [](Model& m, int) { return switchVisual(m, VisualCells); });
  visual("V", [](Model& m, int) { return switchVisual(m, VisualRows); });
}

}  // namespace qel::ui
