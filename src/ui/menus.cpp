// The menu bar and the right-click menus: one floating widget, a stack of lists (the menu and the submenus opened
// from it), filtered against the state of the moment each time it opens. It takes the keys and the mouse while it
// is open (MENU mode) and runs the chosen command through the registry, so a command chosen from a menu passes the
// same checks as one run by its key.

#include <algorithm>

#include "tui/width.h"
#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui {
namespace {

// A cell's right-click menu: a feature's own, else the usual one.
const std::vector<menuItem>& cellMenu(const Model& m) {
  // The first hook that returns a list wins. A list that is empty still counts, and replaces the
  // usual menu.
  for (const auto& h : Hooks().cellMenu)
    if (const std::vector<menuItem>* items = h(m)) return *items;
  return pkg().cellMenu;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast is needed because std::tolower is undefined for negative values, which the bytes of
  // non-ASCII text can be where char is signed.
  for (char& ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// Asks only whether a command is registered at any depth, not whether it is hidden or available
// now. The titles on the bar thus keep their places while the state of the model changes.
bool anyVisible(const std::vector<menuItem>& items) {
  for (const menuItem& it : items) {
    if (it.sep) continue;
    if (!it.items.empty() ? anyVisible(it.items) : pkg().find(it.cmd) != nullptr) return true;
  }
  return false;
}

}  // namespace

// A separator is kept only after an entry and never twice in a row, and one left at the end is
// dropped: separator, A, separator, separator, B, separator becomes A, separator, B. Submenus are
// filtered first and go when nothing is left in them.
std::vector<menuItem> visibleItems(const std::vector<menuItem>& items) {
  std::vector<menuItem> out;
  for (const menuItem& it : items) {
    if (it.sep) {
      if (!out.empty() && !out.back().sep) out.push_back(it);
    } else if (!it.items.empty() || it.cmd.empty()) {
      menuItem sub = it;
      sub.items = visibleItems(it.items);
      if (!sub.items.empty()) out.push_back(std::move(sub));
    } else if (pkg().find(it.cmd)) {
      out.push_back(it);
    }
  }
  if (!out.empty() && out.back().sep) out.pop_back();
  return out;
}

std::string itemLabel(const menuItem& it) {
  if (!it.title.empty()) return it.title;
  if (const command* c = pkg().find(it.cmd)) return c->title;
  return it.cmd;
}

namespace {

std::string label(const menuItem& it) { return itemLabel(it); }

// One open list.
struct menuLevel {
  std::vector<menuItem> items;
  // -1 means that nothing is selected, as in a submenu opened by mouse motion or a list without a
  // selectable entry. Check it before using sel as an index.
  int sel = -1;
  int top = 0;
};

// levels_[0] is the menu itself, and each further level was opened from the selected entry of the
// level before it. Keys go to the last level. levels_ is never empty: it is popped only above one
// level and resized to at least one. A bar_ of -1 marks a right-click menu, placed at x_, y_.
class menuOverlay : public overlay::Overlay, public menuOpen {
 public:
  menuOverlay(Model& m, int bar, int x, int y, std::vector<menuItem> items) : m_(m), bar_(bar), x_(x), y_(y) {
    levels_.push_back({std::move(items)});
    step(levels_.back(), 1);
  }

  int openBar() const override { return bar_; }

  std::string Indicator() const override { return "MENU"; }

  tui::Cmd Key(const tui::KeyPressMsg& k) override {
    std::string name = k.String();
    menuLevel& lv = levels_.back();
    // Tested before the other keys, so that Alt and a menu's letter switch menus even from inside
    // a submenu.
    if (int i = barMenuFor(name); i >= 0) {
      showBarMenu(m_, i);
      return {};
    }
    if (name == "up" || name == "shift+tab") {
      step(lv, -1);
    } else if (name == "down" || name == "tab") {
      step(lv, 1);
    } else if (name == "home") {
      // With no selection, step() begins just outside the list: forwards it tries entry 0 first,
      // and in the End branch backwards the last one.
      lv.sel = -1;
      step(lv, 1);
    } else if (name == "end") {
      lv.sel = -1;
      step(lv, -1);
    } else if (name == "esc") {
      if (levels_.size() > 1) levels_.pop_back();
      else
        closeOverlay(m_, m_.entry, m_.mode_);
    } else if (name == "f10") {
      closeOverlay(m_, m_.entry, m_.mode_);
    } else if (name == "left") {
      // In the first bar menu this asks for index -1, which showBarMenu() wraps to the last one.
      if (levels_.size() > 1) levels_.pop_back();
      else if (bar_ >= 0) showBarMenu(m_, bar_ - 1);
    } else if (name == "right") {
      if (lv.sel < 0) {
        step(lv, 1);
      } else if (!lv.items[std::size_t(lv.sel)].items.empty()) {
        return choose();
      } else if (bar_ >= 0) {
        showBarMenu(m_, bar_ + 1);
      }
    } else if (name == "enter" || name == "space") {
      if (lv.sel < 0) step(lv, 1);
      else return choose();
    } else if (!(k.Mod & (tui::ModCtrl | tui::ModAlt)) && !k.Text.empty()) {
      return jump(k.Text);
    }
    return {};
  }

  std::vector<overlay::Box> Layout() override {
    auto [w, h] = std::pair{m_.width, m_.height};
    std::vector<overlay::Box> boxes;
    for (std::size_t i = 0; i < levels_.size(); ++i) {
      menuLevel& lv = levels_[i];
      int n = int(lv.items.size());
      // At most this many entries show, and Mouse() has to compute the same number to map rows to
      // entries. A screen 10 lines high gives 6 rows; one of 6 lines would give 2, raised to 3.
      int c = std::min(n, std::max(h - 4, 3));
      // Scrolls just far enough to show the selection: with 6 rows and entry 8 selected, top is
      // held between 3 and 8. The next clamp then keeps the list from scrolling past its end.
      if (lv.sel >= 0) lv.top = std::clamp(lv.top, lv.sel - c + 1, lv.sel);
      lv.top = std::clamp(lv.top, 0, std::max(0, n - c));
      std::vector<std::string> lines = draw(lv, c);
      int bw = lines.empty() ? 0 : tui::Width(lines[0]), bh = int(lines.size());
      int x = 0, y = 0;
      if (i == 0) {
        if (bar_ >= 0) {
          auto bars = barMenus();
          x = bar_ < int(bars.size()) ? bars[std::size_t(bar_)].x : 0;
          y = 1;
        } else {
          x = x_;
          // Opens upwards when the box would reach into the last screen line, which is left to the
          // status line.
          y = y_ + bh > h - 1 ? y_ - bh : y_;
        }
      } else {
        const overlay::Box& prev = boxes.back();
        const menuLevel& pl = levels_[i - 1];
        y = prev.Y + pl.sel - pl.top;
        // Right of the parent if it fits, else left of it, else against the right screen edge,
        // over the parent.
        if (w >= prev.X + prev.Width() + bw) x = prev.X + prev.Width();
        else if (prev.X - bw >= 0) x = prev.X - bw;
        else x = w - bw;
      }
      x = std::clamp(x, 0, std::max(0, w - bw));
      y = std::clamp(y, 0, std::max(0, h - bh - 1));
      boxes.push_back({"menu" + std::to_string(i), x, y, std::move(lines)});
    }
    return boxes;
  }

  tui::Cmd Mouse(const overlay::MouseEvent& e) override {
    for (std::size_t i = 0; i < levels_.size(); ++i) {
      if (e.Box != "menu" + std::to_string(i)) continue;
      if (e.Kind == overlay::MouseWheel) {
        // Levels opened from this one are closed first, since the step changes the selection they
        // hang on.
        levels_.resize(i + 1);
        step(levels_[i], e.Button == tui::MouseWheelUp ? -1 : 1);
        return {};
      }
      menuLevel& lv = levels_[i];
      int n = int(lv.items.size());
      int c = std::min(n, std::max(m_.height - 4, 3));
      // Row 0 is the frame, so entries count from row 1: with top 3, a click on row 2 means entry
      // 4.
      int idx = lv.top + e.Row - 1;
      if (e.Row <= 0 || e.Row > c || idx >= n || !selectable(lv.items[std::size_t(idx)])) return {};
      if (e.Kind == overlay::MousePress) {
        levels_.resize(i + 1);
        levels_[i].sel = idx;
        return choose();
      }
      if (e.Kind == overlay::MouseMotion) {
        // Motion within the entry whose submenu is already open changes nothing. Without this,
        // each move of the pointer would rebuild the submenu and close those opened from it.
        if (lv.sel == idx && levels_.size() > i + 1) return {};
        levels_.resize(i + 1);
        levels_[i].sel = idx;
        const menuItem& it = levels_[i].items[std::size_t(idx)];
        // The submenu opens without a selection, unlike in choose(). Right or Enter then first
        // selects an entry instead of running one.
        if (!it.items.empty()) levels_.push_back({visibleItems(it.items)});
      }
      return {};
    }
    if (e.Box.empty() && e.Y == 0) {
      if (int i = barMenuAt(e.X); i >= 0) {
        if (e.Kind == overlay::MousePress) {
          if (i == bar_)
            closeOverlay(m_, m_.entry, m_.mode_);
          else showBarMenu(m_, i);
        } else if (e.Kind == overlay::MouseMotion && bar_ >= 0 && i != bar_) {
          showBarMenu(m_, i);
        }
        return {};
      }
    }
    if (e.Kind == overlay::MousePress) {
      closeOverlay(m_, m_.entry, m_.mode_);
      // A right press outside the boxes also opens the menu for the new spot, so one click moves
      // from menu to menu.
      if (e.Button == tui::MouseRight) rightClick(m_, e.X, e.Y);
    }
    return {};
  }

  std::pair<std::string, std::string> Status() const override {
    std::vector<std::string> hints =
        bar_ >= 0 ? std::vector<std::string>{"Arrows", "move", "Enter", "choose", "Esc", "close"}
                  : std::vector<std::string>{"Up/Down", "move", "Enter", "choose", "Esc", "close"};
    std::string right = theme::KeyHints(m_.th, hints).Str();
    const menuLevel& lv = levels_.back();
    std::string left;
    if (lv.sel >= 0) {
      const menuItem& it = lv.items[std::size_t(lv.sel)];
      if (!it.items.empty()) {
        // A submenu has no description of its own, so the labels of its entries are listed
        // instead.
        for (const menuItem& sub : it.items) {
          if (sub.sep) continue;
          if (!left.empty()) left += ", ";
          left += label(sub);
        }
      } else if (const command* c = pkg().find(it.cmd)) {
        left = c->desc;
      }
    }
    return {left, right};
  }

 private:
  // A submenu can be selected even if none of its commands is available. An unavailable command is
  // still drawn, in the disabled style, but keys and mouse pass over it.
  bool selectable(const menuItem& it) const {
    if (it.sep) return false;
    if (!it.items.empty()) return true;
    const command* c = pkg().find(it.cmd);
    return c && c->available(m_);
  }

  // Wraps at both ends and tries each entry once; if none is selectable, sel stays as it was.
  // Going backwards without a selection starts at n, so that the last entry comes first.
  void step(menuLevel& lv, int dir) const {
    int n = int(lv.items.size());
    int at = lv.sel < 0 && dir < 0 ? n : lv.sel;
    for (int i = 0; i < n; ++i) {
      // The second modulo is there because % keeps the sign in C++: with 5 entries, one step back
      // from 0 gives -1, then 4.
      at = ((at + dir) % n + n) % n;
      if (selectable(lv.items[std::size_t(at)])) {
        lv.sel = at;
        return;
      }
    }
  }

  tui::Cmd choose() {
    menuLevel& lv = levels_.back();
    if (lv.sel < 0 || !selectable(lv.items[std::size_t(lv.sel)])) return {};
    const menuItem& it = lv.items[std::size_t(lv.sel)];
    if (!it.items.empty()) {
      // The new level is complete before push_back can move levels_, so the reference into the old
      // level is still good while it is read.
      levels_.push_back({visibleItems(it.items)});
      step(levels_.back(), 1);
      return {};
    }
    // A copy, because the entry belongs to this menu's own list and the command may close the
    // menu.
    std::string id = it.cmd;
    return runFromOverlay(m_, id);
  }

  // A single match is chosen at once, which runs it or opens its submenu. Among several, the
  // selection moves to the next one below and wraps: with matches 2, 5 and 7, typing the letter at
  // 5 selects 7, and at 7 selects 2.
  tui::Cmd jump(std::string_view typed) {
    menuLevel& lv = levels_.back();
    std::string t = lower(typed);
    std::vector<int> hits;
    for (std::size_t i = 0; i < lv.items.size(); ++i)
      if (selectable(lv.items[i]) && lower(label(lv.items[i])).starts_with(t)) hits.push_back(int(i));
    if (hits.empty()) return {};
    if (hits.size() == 1) {
      lv.sel = hits[0];
      return choose();
    }
    auto after = std::find_if(hits.begin(), hits.end(), [&](int i) { return i > lv.sel; });
    lv.sel = after == hits.end() ? hits[0] : *after;
    return {};
  }

  // The key column of an entry: its shortcut as a chip, "›" for a submenu, "✓" for a checked command without a key.
  std::pair<std::string, std::string> key(const menuItem& it) const {
    if (!it.items.empty()) return {"›", "›"};
    std::string k = m_.shortcut(it.cmd);
    // The blank in front is more than padding: draw() tells a shortcut from a check mark by it.
    if (!k.empty()) return {" " + k + " ", " " + k + " "};
    if (isChecked(m_, it.cmd)) return {"✓", "✓"};
    return {};
  }

  std::vector<std::string> draw(const menuLevel& lv, int c) const {
    const theme::Theme& th = m_.th;
    int labelW = 0, keyW = 0;
    for (const menuItem& it : lv.items) {
      if (it.sep) continue;
      labelW = std::max(labelW, tui::Width(label(it)));
      keyW = std::max(keyW, tui::Width(key(it).first));
    }
    // The 5 extra columns are one blank at each side and a gap of at least 3 between the widest
    // label and the widest key.
    int inner = std::max(labelW + keyW + 5, 18);
    std::vector<std::string> rows;
    for (int r = lv.top; r < lv.top + c && r < int(lv.items.size()); ++r) {
      const menuItem& it = lv.items[std::size_t(r)];
      if (it.sep) {
        // A separator is passed to theme::Frame as a row of one NUL byte, which can't be mistaken
        // for the text of an entry.
        rows.emplace_back(1, '\0');
        continue;
      }
      bool on = r == lv.sel, can = selectable(it);
      const tui::Style& row = on ? th.MenuSelected : can ? th.MenuBar : th.Disabled;
      auto [k, kt] = key(it);
      int kw = tui::Width(k);
      // Leading blank, label, key and closing blank add up to inner, so every row gets the same
      // width: with inner 21 and a key of 8, the label has 11 columns.
      int room = inner - kw - 2;
      std::string text = " " + theme::PadRight(tui::Truncate(label(it), room), room);
      std::string keyText;
      if (kw > 0) {
        bool chip = k.front() == ' ' && it.items.empty();
        const tui::Style& ks = (on || !chip) ? row : can ? th.KeyChip : th.Disabled;
        keyText = ks.Render(k);
      }
      rows.push_back(row.Render(text) + keyText + row.Render(" "));
    }
    std::string title = lv.top > 0 ? "▲" : "";
    std::string footer = lv.top + c < int(lv.items.size()) ? "▼" : "";
    return theme::Frame(th, inner, title, footer, rows);
  }

  Model& m_;
  int bar_;
  int x_, y_;
  std::vector<menuLevel> levels_;
};

}  // namespace

// An index into this list is what every "bar menu index" here means. It skips menus without
// commands and so can differ from the place in barMenuDefs. Each title takes its length plus a
// blank on both sides: "File" takes columns 0 to 5 and the next title starts at 6. Widths are
// counted in bytes, so titles need one byte per column.
std::vector<barMenu> barMenus() {
  std::vector<barMenu> out;
  int x = 0;
  for (const menuDef& d : pkg().barMenuDefs) {
    if (!anyVisible(d.items)) continue;
    int w = int(d.title.size()) + 2;
    out.push_back({&d, x, w});
    x += w;
  }
  return out;
}

int barMenuAt(int x) {
  auto bars = barMenus();
  for (std::size_t i = 0; i < bars.size(); ++i)
    if (x >= bars[i].x && x < bars[i].x + bars[i].w) return int(i);
  return -1;
}

// Takes exactly one character after "alt+"; "alt+up" is no menu key. The character is compared as
// it is, without folding case.
int barMenuFor(std::string_view key) {
  if (!key.starts_with("alt+")) return -1;
  std::string_view rest = key.substr(4);
  if (rest.size() != 1) return -1;
  auto bars = barMenus();
  for (std::size_t i = 0; i < bars.size(); ++i)
    if (bars[i].def->accel == rest[0]) return int(i);
  return -1;
}

std::string menuBarTitles(const theme::Theme& th, int open) {
  std::string out;
  auto bars = barMenus();
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const menuDef& d = *bars[i].def;
    bool on = int(i) == open;
    const tui::Style& plain = on ? th.MenuSelected : th.MenuBar;
    const tui::Style& accel = on ? th.MenuAccelSelected : th.MenuAccel;
    // The title is lowered for the search, so accel has to be lower case to be found. Lowering
    // keeps the byte positions, so the index also holds for the original title. A title without
    // the letter is drawn plain.
    std::size_t at = lower(d.title).find(d.accel);
    if (at == std::string::npos) at = d.title.size();
    out += plain.Render(" " + d.title.substr(0, at));
    if (at < d.title.size()) out += accel.Render(d.title.substr(at, 1));
    out += plain.Render((at < d.title.size() ? d.title.substr(at + 1) : "") + " ");
  }
  return out;
}

// Works on copies, since the menu definitions are shared. Emptied submenus and stray separators
// stay in the result, so visibleItems() has to run after this and not before.
std::vector<menuItem> applicable(Model& m, const std::vector<menuItem>& items) {
  std::vector<menuItem> out;
  for (const menuItem& it : items) {
    menuItem e = it;
    e.items = applicable(m, it.items);
    if (const command* c = pkg().find(it.cmd); c && c->hidden && c->hidden(m)) continue;
    // Separators and submenus are put to these hooks too, so a hook must return true for ids it
    // has no say in, or those entries vanish.
    if (!std::all_of(Hooks().offers.begin(), Hooks().offers.end(), [&](const auto& h) { return h(m, it.cmd); }))
      continue;
    out.push_back(std::move(e));
  }
  return out;
}

bool isChecked(Model& m, std::string_view id) {
  const command* c = pkg().find(id);
  return c && c->checked && c->checked(m);
}

void showBarMenu(Model& m, int i) {
  auto bars = barMenus();
  int n = int(bars.size());
  if (n == 0) return;
  // Brings any index into range, so callers may step past either end: with 7 menus, -1 becomes 6
  // and 7 becomes 0.
  i = ((i % n) + n) % n;
  std::vector<menuItem> shown = visibleItems(applicable(m, bars[std::size_t(i)].def->items));
  // Every entry hidden at this moment: an empty box would take the keys for nothing.
  if (shown.empty()) return;
  openOverlay(m, m.mode_, std::make_unique<menuOverlay>(m, i, 0, 0, std::move(shown)));
}

void showContextMenu(Model& m, const std::vector<menuItem>& items, int x, int y) {
  std::vector<menuItem> shown = visibleItems(applicable(m, items));
  if (shown.empty()) return;
  openOverlay(m, m.mode_, std::make_unique<menuOverlay>(m, -1, x, y, std::move(shown)));
}

void rightClick(Model& m, int x, int y) {
  hit h = hitTest(m, m.mode_, m.findTab(), x, y);
  const registry& t = pkg();
  switch (h.kind) {
    case HitColHeader:
    case HitColEdge:
    case HitFilterButton:
      // A click inside the selected columns keeps the selection, so that a command from the menu
      // applies to all of them. Elsewhere the clicked column alone is selected first.
      if (!(m.selecting && m.whole == WholeCols && m.selection().From.Col <= h.addr.Col && h.addr.Col <= m.selection().To.Col)) {
        m.cur = m.ext = {h.addr.Col, m.top};
        m.selecting = true;
        m.whole = WholeCols;
      }
      showContextMenu(m, t.columnMenu, x, y + 1);
      return;
    case HitRowHeader:
      if (!(m.selecting && m.whole == WholeRows && m.selection().From.Row <= h.addr.Row && h.addr.Row <= m.selection().To.Row)) {
        m.cur = m.ext = {m.left, h.addr.Row};
        m.selecting = true;
        m.whole = WholeRows;
      }
      showContextMenu(m, t.rowMenu, x, y + 1);
      return;
    case HitCell:
    case HitCheckbox:
    case HitDropdown:
      if (!(m.hasRange() && m.selection().Contains(h.addr))) {
        m.cur = h.addr;
        m.clearSelection();
      }
      showContextMenu(m, cellMenu(m), x, y + 1);
      return;
    default:
      // Other places on the screen are offered to the hooks in order, and the first that returns
      // true ends the search.
      for (const auto& f : Hooks().rightClick)
        if (f(m, h, x, y)) return;
      return;
  }
}

void registerMenus(registry& t) {
  t.add("menu", "Menu", "Open the menu bar", 2, [](Model& m) -> tui::Cmd {
    showBarMenu(m, 0);
    return {};
  });
  t.add("menu.context", "Cell menu", "Open the right-click menu for the selection", 2, [](Model& m) -> tui::Cmd {
    Addr a = m.active();
    int x = m.colStart(a.Col);
    int y = m.rowY(a.Row).value_or(4);
    showContextMenu(m, cellMenu(m), x, y + 1);
    return {};
  });
  t.bind("f10", "menu");
  t.bind("shift+f10", "menu.context");
}

}  // namespace qel::ui
