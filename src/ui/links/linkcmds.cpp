// The linked-file commands of Data > Linked file, the file picker that starts a link, the table picker of a
// database, the question of how many rows to keep, following a file in a new sheet, and the context line of a
// linked-file region.

#include <fmt/format.h>

#include <ctime>

#include "base/ctx.h"
#include "base/quote.h"
#include "base/text.h"
#include "fileio/fileio.h"
#include "macro/store.h"
#include "macro/trust.h"
#include "notebook/book.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/links/followcmds.h"
#include "ui/links/linkcmds.h"
#include "ui/links/linkpick.h"
#include "ui/links/links.h"
#include "ui/links/linkstate.h"
#include "ui/links/sourcecmds.h"
#include "ui/model.h"
#include "ui/pickers.h"
#include "ui/saving.h"
#include "ui/sheetlist.h"
#include "ui/widgets/transfer/transfer.h"

namespace qel::ui {

namespace {

// Gates Follow, Read again, Rows to keep and Unlink. Their handlers look the region up again when
// they run, so each also copes with finding none.
bool hasLinked(Model& m) { return currentLinked(m).has_value(); }

// A whole number of rows of at least 1, commas allowed; none for anything else.
std::optional<std::int64_t> rowsAnswer(std::string_view text) {
  std::string t;
  for (char c : std::string(TrimSpace(text)))
    if (c != ',') t += c;
  // The limit of 18 characters, commas already dropped, keeps the sum below from overflowing: the
  // largest answer, eighteen nines, is under the 64-bit maximum of about 9.2e18. Leading zeros
  // count towards the 18.
  if (t.empty() || t.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  // Zero must not get through, because a window of 0 means keep every row.
  if (n < 1) return std::nullopt;
  return n;
}

// Returns as soon as the question is on the screen; the answer comes later, so the closures hold
// their own copies of then. It receives 0 for every row or a count of at least 1, and Esc never
// calls it, which leaves the caller's link unmade or unchanged.
void askFollowRows(Model& m, const std::string& name, std::function<tui::Cmd(Model&, std::int64_t)> then) {
  ask(m, m.mode_, "Follow " + name + ":", false,
      "Keep every row up to max-cells, or only the newest, older ones dropping as new ones arrive",
      {{"enter", "Keep every row", [then](Model& m) { return then(m, 0); }},
       {"l", "Keep the last rows",
        [then](Model& m) -> tui::Cmd {
          openText(m, m.mode_, m.entry, "Keep the last how many rows:", "1000",
                   [then](Model& m, std::string text) -> tui::Cmd {
                     auto n = rowsAnswer(text);
                     // A refused answer ends here without calling then, so nothing is linked or
                     // changed.
                     if (!n) {
                       m.fail("Type a number of rows, 1 or more");
                       return {};
                     }
                     return then(m, *n);
                   });
          return {};
        }},
       {"esc", "Cancel", [](Model&) { return tui::Cmd{}; }}});
}

// The regions of the whole workbook are counted before AddLinked, because afterwards the new one
// would be in the count that linkedHere compares with. A refused link shows its error and leaves
// without a note.
void linkAt(Model& m, Addr cell, const sheet::LinkSource& link) {
  std::size_t before = sheet::LinkedRegions(*m.book()).size();
  auto added = sheet::AddLinked(*m.sheet, cell, link);
  if (!added) {
    m.fail(added.error().Message());
    return;
  }
  syncChanged(m);
  linkedHere(m, before);
  m.note = "Following " + fileOf(link.Path) + " at " + cell.String();
}

void openLinkPicker(Model& m) {
  // The cell is fixed when the picker opens. The link lands there however many questions follow
  // before it is made.
  Addr at = m.cur;
  auto [names, sizes] = importable(m.root, ".");
  std::vector<picker::Item> items;
  // Pick and Enter are not handed the Model, so they keep a pointer to it; the Model has to
  // outlive the picker.
  Model* mp = &m;
  auto linkHere = [at](Model& m, sheet::LinkSource l) -> tui::Cmd {
    linkAt(m, at, l);
    return {};
  };
  for (const std::string& n : names) {
    picker::Item it;
    it.Title = n;
    it.Name = int(n.size());
    it.Detail = std::string(fileio::KindOf(n).first.Label());
    it.Desc = "Link " + n + " at " + at.String();
    it.Pick = [mp, n, linkHere] {
      // The picker closes before linkFile runs, because linkFile puts its own question in the same
      // overlay. Closing afterwards would take that question away.
      closeOverlay(*mp, mp->entry, mp->mode_);
      linkFile(*mp, n, linkHere);
      return tui::Cmd{};
    };
    items.push_back(std::move(it));
  }
  picker::Picker& p = openPicker(m, "Link a table", "Type to filter, or a path", 72, std::move(items));
  p.Action = "link";
  picker::Picker* pp = &p;
  // Typed text counts as a path when it has a slash or when the list shows no match. With log.csv
  // listed, "log" returns false and links nothing here, while "data/x.csv" is linked as a path
  // whatever the list shows.
  p.Enter = [mp, pp, linkHere](std::string_view typed) -> std::pair<tui::Cmd, bool> {
    std::string text = std::string(TrimSpace(typed));
    bool separator = text.find('/') != std::string::npos;
    if (text.empty() || (!separator && !pp->Shown().empty())) return {{}, false};
    closeOverlay(*mp, mp->entry, mp->mode_);
    linkFile(*mp, text, linkHere);
    return {{}, true};
  };
}

// Cuts at the last dot: "log.csv" gives "log" and "a.tar.gz" gives "a.tar". A name whose only dot
// comes first, such as ".csv", stays whole rather than becoming empty.
std::string stemOf(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

// The region under the cursor wins. Elsewhere the sheet's region is taken only if there is exactly
// one; with two or more the result is none, so that no command has to guess which file is meant.
std::optional<sheet::LinkedRegion> currentLinked(const grid& g) {
  if (!g.sheet) return std::nullopt;
  if (auto r = sheet::LinkedAt(*g.sheet, g.cur)) return r;
  std::vector<sheet::LinkedRegion> all = sheet::LinkedRegions(*g.sheet);
  if (all.size() == 1) return all.front();
  return std::nullopt;
}

std::string freeSheetName(const sheet::Workbook& wb, std::string_view wanted) {
  std::string name = std::string(TrimSpace(wanted));
  // Replacing byte by byte can't break a UTF-8 character, since the characters looked for are
  // ASCII and never occur inside a longer sequence.
  for (char& c : name)
    if (std::string_view(":\\/?*[]'").find(c) != std::string_view::npos) c = '_';
  // At most 28 characters, so that " 2" and up still fit in a sheet name.
  std::string cut;
  int chars = 0;
  // Counts characters, not bytes: the lead byte tells how many bytes to copy, so the cut never
  // splits a character. A sequence that breaks off at the end copies what is left, and the loop
  // stops.
  for (std::size_t i = 0; i < name.size() && chars < 28; ++chars) {
    std::size_t n = 1;
    auto b = static_cast<unsigned char>(name[i]);
    if (b >= 0xf0) n = 4;
    else if (b >= 0xe0) n = 3;
    else if (b >= 0xc0) n = 2;
    cut += name.substr(i, n);
    i += n;
  }
  // Also catches a name that was empty or all spaces.
  if (!sheet::ValidSheetName(cut)) cut = "Linked";
  std::string out = cut;
  // Counts up from 2 until a name is free: with "log" and "log 2" taken, the result is "log 3".
  for (int i = 2; wb.Lookup(out); ++i) out = cut + " " + std::to_string(i);
  return out;
}

// The steps are chained through callbacks: the kind is checked, a file with tables goes through
// chooseTable, then the number of rows is asked, and only that answer calls then with the finished
// link. A cancelled row question therefore changes nothing.
void linkFile(Model& m, std::string path, std::function<tui::Cmd(Model&, sheet::LinkSource)> then) {
  auto [kind, found] = fileio::KindOf(path);
  if (!found) {
    m.fail(fmt::format("Can't link {}: qel reads {}", path, importExts()));
    return;
  }
  sheet::LinkSource link;
  link.Path = linkPath(path, m.filename);
  std::string name = fileOf(path);
  auto rows = [name, then](Model& m, sheet::LinkSource l) -> tui::Cmd {
    askFollowRows(m, name, [l, then](Model& m, std::int64_t n) mutable {
      l.Window = n;
      return then(m, l);
    });
    return {};
  };
  if (kind.HasTables()) {
    chooseTable(m, path, {}, rows, link);
    return;
  }
  (void)rows(m, link);
}

void followInNewSheet(Model& m, const sheet::LinkSource& link) {
  sheet::Workbook& wb = *m.book();
  std::size_t before = sheet::LinkedRegions(wb).size();
  std::string file = fileOf(link.Path);
  // A database table names the sheet; other files give their name without the extension.
  std::string name = freeSheetName(wb, link.Table.empty() ? stemOf(file) : link.Table);
  std::int64_t pos = wb.Index(m.sheet) + 1;
  sheet::Sheet* made = nullptr;
  // Adding the sheet and linking the file share one batch, so a single undo takes both back. An
  // error from either step is returned out of the batch, and made is used only after the batch
  // succeeded.
  Status st = wb.Batch(sheet::Change{.Label = "follow " + file, .Sheet = m.sheet, .Tabs = true}, [&]() -> Status {
    auto s = wb.AddSheet(name, pos);
    if (!s) return std::unexpected(s.error());
    made = *s;
    auto r = sheet::AddLinked(*made, Addr{0, 0}, link);
    if (!r) return std::unexpected(r.error());
    return {};
  });
  if (!st) {
    m.fail(st.error().Message());
    return;
  }
  afterSheetsChange(m, made, pos);
  syncChanged(m);
  linkedHere(m, before);
  m.note = "Following " + file + " in " + made->Name();
}

// Parts that don't apply are left out. With 1,000 rows, a window of 1,000 and 200 dropped, the
// text starts "  1,000 rows (the last 1,000), 200 older dropped".
std::string linkedCounts(const sheet::LinkedRegion& r) {
  std::string out = "  " + transfer::RowsText(r.Rows);
  if (r.Source.Window > 0) out += " (the last " + transfer::Thousands(r.Source.Window) + ")";
  if (r.Dropped > 0) out += ", " + transfer::Thousands(r.Dropped) + " older dropped";
  // A default Instant means the region has no update time yet, so no clock time is shown.
  if (r.Updated != clock::Instant{}) {
    std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(r.Updated));
    std::tm tm{};
    localtime_r(&t, &tm);
    out += fmt::format(", updated {:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  if (!r.Note.empty()) out += "; " + r.Note;
  return out;
}

// Looks strictly under the cursor, unlike currentLinked, so the line is empty elsewhere even when
// the commands still act on the sheet's only linked file. An error takes the place of the
// following state, with the counts after it only if the region has rows.
std::string linkedLine(const grid& g, const theme::Theme& th) {
  if (!g.sheet) return "";
  auto r = sheet::LinkedAt(*g.sheet, g.cur);
  if (!r) return "";
  std::string file = fileOf(r->Source.Path);
  if (!r->Err.empty()) {
    std::string out = th.Warning.Render("! " + file + ": " + r->Err);
    if (r->Rows > 0) out += th.Muted.Render(linkedCounts(*r));
    return out;
  }
  return th.Muted.Render(r->Paused ? "‖ Paused " : "● Following ") + th.Key.Render(file) +
         th.Muted.Render(linkedCounts(*r));
}


void registerLinks(registry& t) {
  t.add("data.link", "Link a table",
        "Show a file's table at the active cell, following the file as it grows or is rewritten", 2,
        [](Model& m) -> tui::Cmd {
          openLinkPicker(m);
          return {};
        });
  command& follow = t.add("data.link_follow", "Follow",
                          "Follow the linked file under the pointer as it changes, or pause following it", 2,
                          [](Model& m) -> tui::Cmd {
                            auto r = currentLinked(m);
                            if (!r) return {};
                            sheet::PauseLinked(*m.book(), r->Name, !r->Paused);
                            // r is a copy from before the switch, so a region that was paused is
                            // now being followed, and the other way round.
                            m.note = (r->Paused ? "Following " : "Paused following ") + fileOf(r->Source.Path);
                            return {};
                          });
  follow.enabled = hasLinked;
  follow.checked = [](Model& m) {
    auto r = currentLinked(m);
    return r && !r->Paused;
  };
  t.add("data.link_reload", "Read again", "Read the linked file under the pointer again, whole", 2,
        [](Model& m) -> tui::Cmd {
          auto r = currentLinked(m);
          if (!r) return {};
          // A paused file is read by nobody until it is followed again: the read would wait unseen until then.
          if (r->Paused) {
            m.note = "Paused: Follow to read it again";
            return {};
          }
          sheet::ReloadLinked(*m.book(), r->Name);
          return {};
        })
      .enabled = hasLinked;
  t.add("data.link_rows", "Rows to keep",
        "Keep every row of the linked file under the pointer, or only the last ones, as tail -f does", 2,
        [](Model& m) -> tui::Cmd {
          auto r = currentLinked(m);
          if (!r) return {};
          // The answer comes later, when the region may be gone, so the closure keeps its name and
          // looks it up again instead of holding the region. Only Window changes; path, table and
          // the rest of the source are kept.
          askFollowRows(m, fileOf(r->Source.Path), [name = r->Name](Model& m, std::int64_t n) -> tui::Cmd {
            auto cur = sheet::FindLinked(*m.book(), name);
            if (!cur) return {};
            sheet::LinkSource l = cur->Source;
            l.Window = n;
            if (Status s = sheet::SetLinkSource(*m.book(), name, l); !s) m.fail(s.error().Message());
            else syncChanged(m);
            return {};
          });
          return {};
        })
      .enabled = hasLinked;
  t.add("data.unlink", "Unlink", "Keep the linked file's rows as values and stop following it", 0,
        [](Model& m) -> tui::Cmd {
          auto r = currentLinked(m);
          if (!r) return {};
          if (Status s = sheet::Unlink(*m.book(), r->Name); !s) {
            m.fail(s.error().Message());
            return {};
          }
          syncChanged(m);
          // r was copied before the unlinking, so the path can still be named here.
          m.note = "Unlinked " + fileOf(r->Source.Path) + "; its rows are values now";
          return {};
        })
      .enabled = hasLinked;
  registerSourceCommands(t);
}

}  // namespace qel::ui
