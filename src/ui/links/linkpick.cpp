// The table picker of a database that linking a file and linking a source both open, and the mark of a workbook
// linked here.

#include "ui/links/linkpick.h"

#include <fmt/format.h>

#include "base/ctx.h"
#include "fileio/fileio.h"
#include "macro/store.h"
#include "macro/trust.h"
#include "notebook/book.h"
#include "ui/links/followcmds.h"
#include "ui/links/links.h"
#include "ui/links/linkstate.h"
#include "ui/pickers.h"
#include "ui/widgets/transfer/transfer.h"

namespace qel::ui {

// Takes a database path to one table to link, and marks a workbook once something in it was
// linked. The picker does not link by itself: it fills in the table name and hands the link to the
// caller's continuation, at once or when an item is picked.
void linkedHere(Model& m, std::size_t before) {
  sheet::Workbook& wb = *m.book();
  // With no earlier links, no macros and no file behind it, the workbook holds nothing the mark
  // would newly cover.
  bool fresh = before == 0 && macro::Macros(wb).empty() && !notebook::FromFile(wb);
  if (!bookTrusted(m.linked, m) && !fresh) return;
  links(m.linked).trusted = true;
  // Without a machine id the mark lasts only for this session.
  if (const std::string& id = machineID(m.linked); !id.empty()) macro::Vouch(wb, id);
}

void chooseTable(Model& m, const std::string& path, std::vector<picker::Item> extra,
                 std::function<tui::Cmd(Model&, sheet::LinkSource)> then, sheet::LinkSource link) {
  std::optional<std::string> resolved = m.path("link", path);
  if (!resolved) return;
  auto ctx = Ctx::Background().WithTimeout(std::chrono::seconds(5));
  auto tables = fileio::Tables(ctx, *resolved);
  std::string file = fileOf(path);
  if (!tables) {
    m.fail(fmt::format("Couldn't read {}: {}", file, tables.error().Message()));
    return;
  }
  // One table plus an extra item still opens the picker, and so does an empty table list.
  if (tables->size() == 1 && extra.empty()) {
    link.Table = tables->front().Name;
    (void)then(m, link);  // the continuations of linking ask or note; they start no background work
    return;
  }
  Model* mp = &m;
  std::vector<picker::Item> items;
  for (const fileio::TableInfo& t : *tables) {
    picker::Item it;
    it.Title = t.Name;
    it.Name = int(t.Name.size());
    it.Detail = transfer::RowsText(t.Rows);
    it.Desc = "Link " + t.Name;
    // Captures copies, since the table list and parameters are gone by the time an item is picked;
    // the Model must outlive the picker.
    it.Pick = [mp, then, link, name = t.Name]() mutable {
      // Closes first, so that the continuation can open an overlay of its own.
      closeOverlay(*mp, mp->entry, mp->mode_);
      link.Table = name;
      return then(*mp, link);
    };
    items.push_back(std::move(it));
  }
  for (picker::Item& it : extra) items.push_back(std::move(it));
  openPicker(m, "Link from " + file, "Type to filter tables", 60, std::move(items));
}

}  // namespace qel::ui
