// The command palette's items: the bar menus walked in order with their paths, the workbook's macros, then the
// remaining commands.

#include "ui/keys/keys.h"
#include "ui/keys/palettecmds.h"

#include <algorithm>
#include <set>
#include <string>

#include "ui/commands.h"
#include "ui/macro/macro.h"
#include "ui/model.h"
#include "ui/pickers.h"

namespace qel::ui {

namespace {

// Collects the items in the order of the add calls. The first call for an id wins, so a command
// that stands in two menus keeps the path of the first, and seen starts with "palette" to keep
// that command out of both passes.
struct itemsBuilder {
  Model& m;
  std::set<std::string, std::less<>> seen{"palette"};
  std::vector<picker::Item> items;

  void add(const std::string& id, const std::string& path) {
    if (seen.contains(id)) return;
    const command* c = pkg().find(id);
    if (!c || (c->hidden && c->hidden(m))) return;
    seen.insert(id);
    picker::Item it;
    it.Title = c->title;
    it.Name = int(it.Title.size());
    it.Detail = path;
    it.Key = m.shortcut(id);
    it.Desc = c->desc;
    it.Words = c->desc;
    it.Off = !c->available(m);
    if (it.Off) it.Why = c->whyOff(m);
    Model* mp = &m;
    // The action holds its own copy of the id but only a pointer to the model, which must outlive
    // the items.
    it.Pick = [mp, id]() { return runFromOverlay(*mp, id); };
    items.push_back(std::move(it));
  }

  void walk(const std::vector<menuItem>& list, const std::string& path) {
    for (const menuItem& e : list) {
      if (e.sep) continue;
      // The path grows with each submenu: a command below Sort range in the Data menu gets "Data ›
      // Sort range".
      if (!e.items.empty()) walk(e.items, path + " › " + itemLabel(e));
      else add(e.cmd, path);
    }
  }
};

}  // namespace

std::vector<picker::Item> paletteItems(Model& m) {
  itemsBuilder b{m};
  for (const menuDef& d : pkg().barMenuDefs) b.walk(visibleItems(d.items), d.title);
  // Macro items don't pass through add, so seen neither filters nor records them.
  for (picker::Item& it : macroRunItems(m)) b.items.push_back(std::move(it));
  std::vector<const command*> rest;
  for (const auto& [id, c] : pkg().commands) rest.push_back(&c);
  // Commands with equal titles keep the order they have in the registry.
  std::stable_sort(rest.begin(), rest.end(), [](const command* a, const command* b) { return a->title < b->title; });
  for (const command* c : rest) b.add(c->id, "");
  // A member of a local isn't moved implicitly on return, so without the move the whole list would
  // be copied.
  return std::move(b.items);
}

void registerPalette(registry& t) {
  t.add("palette", "Search the menus", "Find and run any command by name", 2, [](Model& m) -> tui::Cmd {
    openPicker(m, "Search the menus", "Type a command, e.g. save or width", 76, paletteItems(m));
    return {};
  });
  for (const char* k : {"alt+/", "ctrl+k", "ctrl+shift+p"}) t.bind(k, "palette");
}

}  // namespace qel::ui
