// Linked files: the read-only view of each, names derived from paths, and the changes of their links.

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "sheet/links/links_internal.h"
#include "sheet/regions/regions.h"

namespace qel::sheet {

namespace {

// Bounds the stem alone: "file_" and a number such as "_2" are added after the cut, so a finished
// name can be longer.
constexpr std::size_t MaxLinkName = 48;

const char* kNoRegion = "There's no region by that name";

// Joins the region's stored link with its current status. Without a status the view keeps its
// defaults, and its area is the anchor cell alone.
LinkedRegion viewOf(Sheet& s, const Region& r) {
  LinkedRegion v{.Name = r.Name, .Sheet = &s, .Anchor = r.At, .Area = Rect{r.At, r.At}, .Source = r.File};
  if (auto st = StatusOf(s, r.Name)) {
    if (st->Shows || !st->Why.empty()) v.Area = st->Written;
    // The status counts the header row, so 11 rows written give 10 here; the clamp keeps a region
    // with nothing written at 0 instead of -1.
    v.Rows = std::max<std::int64_t>(0, st->Rows - 1);
    v.Dropped = st->Dropped;
    v.Updated = st->Updated;
    v.Err = st->Why.empty() ? st->Err : st->Why;
    v.Note = st->Note;
    v.Paused = st->Paused;
    v.Stale = st->Stale || st->Reread;
  }
  return v;
}

// The file name without its extension, cut from the path.
std::string_view stem(std::string_view path) {
  // Either separator ends the folder part, whatever the platform: "C:\data\sales.v2.csv" gives
  // "sales.v2.csv", and only the last extension then goes, leaving "sales.v2".
  std::size_t slash = path.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = file.rfind('.');
  return dot == std::string_view::npos ? file : file.substr(0, dot);
}

// The base of a derived name, before any number is added.
std::string linkBase(std::string_view path) {
  std::string out;
  for (char ch : stem(path)) {
    auto c = static_cast<unsigned char>(ch);
    // The ASCII test comes first so that no locale can let bytes of a multibyte character through.
    // A run of refused bytes becomes a single "_": "Q1 -- sales" gives "Q1_sales".
    if (c < 0x80 && (std::isalnum(c) || c == '_')) {
      out += ch;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  // Trims underscores at both ends, whether typed or substituted: "__a b!" has become "__a_b_" by
  // now and ends as "a_b".
  std::size_t first = out.find_first_not_of('_');
  out = first == std::string::npos ? "" : out.substr(first, out.find_last_not_of('_') - first + 1);
  if (out.size() > MaxLinkName) out.resize(MaxLinkName);
  if (!ValidName(out)) out = "file_" + out;
  return out;
}

// An unlinked region counts as not found, so the functions below can't change one by its name.
std::optional<FoundRegion> linkedNamed(const Workbook& wb, std::string_view name) {
  auto f = LookupRegion(wb, name);
  if (!f || !f->Region.Linked()) return std::nullopt;
  return f;
}

}  // namespace

std::vector<LinkedRegion> LinkedRegions(const Sheet& s) {
  std::vector<LinkedRegion> out;
  for (const Region& r : s.regions().list)
    if (r.Linked()) out.push_back(viewOf(const_cast<Sheet&>(s), r));
  return out;
}

std::vector<LinkedRegion> LinkedRegions(const Workbook& wb) {
  std::vector<LinkedRegion> out;
  for (Sheet* s : wb.Sheets()) {
    auto part = LinkedRegions(*s);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::optional<LinkedRegion> FindLinked(const Workbook& wb, std::string_view name) {
  auto f = linkedNamed(wb, name);
  if (!f) return std::nullopt;
  return viewOf(*f->Sheet, f->Region);
}

std::optional<LinkedRegion> LinkedAt(const Sheet& s, Addr a) {
  auto r = RegionCovering(s, a);
  if (!r || !r->Linked()) return std::nullopt;
  return viewOf(const_cast<Sheet&>(s), *r);
}

std::string LinkName(const Workbook& wb, std::string_view path) {
  std::string name = linkBase(path);
  // Each pass takes off the number the last one added, so a taken "sales" goes to "sales_2", then
  // "sales_3", not "sales_2_3". The first pass strips "_1", so a taken "data_1" becomes "data_2".
  for (std::int64_t c = 2; !CheckRegionName(wb, name, false); ++c) {
    std::string prev = fmt::format("_{}", c - 1);
    if (name.ends_with(prev)) name.resize(name.size() - prev.size());
    name += fmt::format("_{}", c);
  }
  return name;
}

Result<std::string> AddLinked(Sheet& s, Addr anchor, const LinkSource& link) {
  std::string name = LinkName(*s.Book(), link.Path);
  QEL_TRY(AddRegion(s, Region{.Name = name, .At = anchor, .File = link, .Output = false}));
  return name;
}

Status SetLinkSource(Workbook& wb, std::string_view name, const LinkSource& link) {
  auto f = linkedNamed(wb, name);
  if (!f) return std::unexpected(Error(kNoRegion));
  Sheet& s = *f->Sheet;
  Rect focus = viewOf(s, f->Region).Area;
  std::string key = detail::upperName(f->Region.Name);
  wb.change(&s, "change link " + f->Region.Name, focus, [&] {
    // Edits a copy and puts the whole state back inside the change, which makes the swap one
    // undoable step. Only the link differs; the region keeps its name and anchor.
    RegionState next = s.regions();
    for (Region& r : next.list)
      if (detail::upperName(r.Name) == key) r.File = link;
    PutRegionState(s, std::move(next));
  });
  // The follower fills the region from the new file.
  MarkStale(s, f->Region.Name);
  return Ok();
}

Status Unlink(Workbook& wb, std::string_view name) {
  auto f = linkedNamed(wb, name);
  if (!f) return std::unexpected(Error(kNoRegion));
  return FreezeRegion(*f->Sheet, f->Region.Name);
}

// An unknown name is ignored here and in ReloadLinked, while SetLinkSource and Unlink report it.
void PauseLinked(Workbook& wb, std::string_view name, bool paused) {
  if (auto f = linkedNamed(wb, name)) SetPaused(*f->Sheet, f->Region.Name, paused);
}

void ReloadLinked(Workbook& wb, std::string_view name) {
  if (auto f = linkedNamed(wb, name)) MarkStale(*f->Sheet, f->Region.Name);
}

// Opens no undo step of its own. The callback runs once per stored path in each state, so the same
// old path must get the same answer every time.
void RebaseLinks(Workbook& wb, const std::function<std::string(std::string_view)>& rewrite) {
  auto redo = [&](RegionState& st) {
    bool changed = false;
    for (Region& r : st.list) {
      // Tests the path and not Linked(), so that paged sources are rewritten too.
      if (r.File.Path.empty()) continue;
      std::string p = rewrite(r.File.Path);
      changed |= p != r.File.Path;
      r.File.Path = std::move(p);
    }
    return changed;
  };
  // Works on a copy and puts it back only when a path really changed, leaving other sheets alone.
  for (Sheet* s : wb.Sheets()) {
    RegionState next = s->regions();
    if (redo(next)) s->putRegionsBack(next);
  }
  // Undoing past the move must not bring back paths written for the old folder.
  for (auto* stack : {&wb.hist().undo, &wb.hist().redo})
    for (auto& step : *stack)
      for (auto& [sheet, st] : step->regions) redo(st);
}

}  // namespace qel::sheet
