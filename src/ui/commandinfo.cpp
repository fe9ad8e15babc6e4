// What the registry answers of a command without running it: whether it is available now, why not, and the labels
// of its keys. The dispatcher (registry.cpp) runs commands; the menus, the dialogs and the frame only ask these, so
// they stand below it.

#include <algorithm>

#include "ui/commands.h"
#include "ui/hooks.h"
#include "ui/model.h"
#include "ui/widgets/draw/draw.h"

namespace qel::ui {

// A feature may decide (on a notebook tab only the notebook's own commands are available, on a linked source's tab
// its rules decide); otherwise the command's own test.
bool command::available(Model& m) const {
  for (const auto& h : Hooks().available)
    if (std::optional<bool> on = h(m, id)) return *on;
  return !enabled || enabled(m);
}

std::string command::whyOff(Model& m) const {
  for (const auto& h : Hooks().whyOff)
    if (std::string why = h(m, *this); !why.empty()) return why;
  return "";
}

int keyRank(std::string_view key) {
  if (key.starts_with("ctrl+")) return 0;
  if (key.size() >= 2 && key[0] == 'f' && key[1] >= '0' && key[1] <= '9') return 1;
  if (key.size() <= 3) return 4;
  if (key.starts_with("alt+")) return 2;
  if (key == "delete") return 3;
  return 4;
}

std::vector<std::string> keysFor(std::string_view id, bool vim) {
  const registry& t = pkg();
  std::vector<std::string> keys;
  for (const auto& [k, cmd] : t.keyMap) {
    if (cmd != id) continue;
    if (vim && (t.vimNormal.contains(k) || t.vimMotions.contains(k))) continue;
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    int ra = keyRank(a), rb = keyRank(b);
    return ra != rb ? ra < rb : a < b;
  });
  if (vim)
    for (const std::string& k : t.vimOrder)
      if (t.vimNormal.at(k).id == id) keys.push_back(k);
  return keys;
}

std::string keyLabel(std::string_view key) {
  const registry& t = pkg();
  bool vimKey = t.vimNormal.contains(key) || t.vimVisual.contains(key) || t.vimMotions.contains(key);
  if (vimKey && key.size() <= 2 && key != "up") return std::string(key);
  return theme::KeyLabel(key);
}

namespace {

// The label of the first key, else the one a feature gives a command the key map binds no key to.
std::string firstLabel(std::string_view id, const std::vector<std::string>& keys) {
  if (!keys.empty()) return keyLabel(keys.front());
  for (const auto& h : Hooks().keyLabel)
    if (std::string l = h(id); !l.empty()) return l;
  return "";
}

}  // namespace

std::string shortcut(std::string_view id) { return firstLabel(id, keysFor(id, false)); }

std::string Model::shortcut(std::string_view id) const { return firstLabel(id, keysFor(id, prefs.vim)); }

}  // namespace qel::ui
