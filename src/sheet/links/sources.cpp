// Linked sources in the workbook: the source sheets, their order, the shapes the host reports and the
// recalculation of their readers.

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.h"
#include "sheet/links/links_internal.h"
#include "sheet/pivot/pivot.h"
#include "sheet/regions/regions.h"

namespace qel::sheet {

namespace detail {

namespace {

constexpr std::string_view kPart = "links.runtime";

}  // namespace

BookLinks& links(Workbook& wb) {
  if (PartRef p = wb.PartOf(kPart)) return const_cast<BookLinks&>(static_cast<const BookLinks&>(*p));
  auto rt = std::make_shared<BookLinks>();
  // Installed with no step open, so that no step keeps it and undo never puts an older one back.
  std::unique_ptr<Step> open = std::move(wb.hist().open);
  wb.SetPart(kPart, rt);
  wb.hist().open = std::move(open);
  return *rt;
}

const BookLinks* linksOf(const Workbook& wb) { return static_cast<const BookLinks*>(wb.PartOf(kPart).get()); }

std::string upperName(std::string_view s) { return unicode::ToUpper(s); }

const Region* pagedRegion(const Sheet& s) {
  for (const Region& r : s.regions().list)
    if (r.File.Paged) return &r;
  return nullptr;
}

const SourceMeta* metaOf(const Workbook& wb, std::string_view name) {
  const BookLinks* bl = linksOf(wb);
  if (!bl) return nullptr;
  auto it = bl->meta.find(upperName(name));
  return it == bl->meta.end() ? nullptr : &it->second;
}

void addUser(Workbook& wb, std::string_view name) {
  if (const auto& at = wb.evaluating()) {
    links(wb).users[upperName(name)].insert(*at);
  } else {
    links(wb).looksOn.insert(upperName(name));
  }
}

}  // namespace detail

namespace {

// The longest a sheet name may be.
constexpr std::size_t MaxSheetName = 31;

SourceInfo infoOf(const Sheet& s, const Region& r) {
  SourceInfo in{.Name = r.Name, .Sheet = const_cast<Sheet*>(&s), .Source = r.File};
  if (const detail::SourceMeta* m = detail::metaOf(*s.Book(), r.Name)) {
    in.Shape = m->shape;
    in.Known = m->known;
    in.Err = m->err;
  }
  return in;
}

bool freeSourceName(const Workbook& wb, const std::string& name) {
  return wb.checkName(nullptr, name) && CheckRegionName(wb, name, false);
}

std::optional<FoundRegion> pagedNamed(const Workbook& wb, std::string_view name) {
  auto f = LookupRegion(wb, name);
  if (!f || !f->Region.File.Paged) return std::nullopt;
  return f;
}

}  // namespace

formula::Rect WholeSource(const SourceInfo& info) {
  std::int64_t last = std::max<std::int64_t>(0, std::int64_t(info.Shape.Cols.size()) - 1);
  return formula::Rect{{0, 0}, {last, formula::MaxRows - 1}};
}

std::optional<SourceInfo> SourceOf(const Sheet& s) {
  const Region* r = detail::pagedRegion(s);
  if (!r) return std::nullopt;
  return infoOf(s, *r);
}

std::vector<SourceInfo> Sources(const Workbook& wb) {
  std::vector<SourceInfo> out;
  for (Sheet* s : wb.Sheets())
    if (auto in = SourceOf(*s)) out.push_back(std::move(*in));
  return out;
}

std::optional<SourceInfo> LookupSource(const Workbook& wb, std::string_view name) {
  auto f = pagedNamed(wb, name);
  if (!f) return std::nullopt;
  return infoOf(*f->Sheet, f->Region);
}

std::string SourceName(const Workbook& wb, std::string_view path) {
  std::string base = LinkName(wb, path);
  // A region name may be longer than a sheet name: the base gives way to the number so that the search ends.
  auto candidate = [&](std::string suffix) {
    std::string b = base.substr(0, std::min(base.size(), MaxSheetName - suffix.size()));
    while (!b.empty() && b.back() == '_' && !suffix.empty()) b.pop_back();
    return b + suffix;
  };
  std::string name = candidate("");
  for (std::int64_t n = 2; !freeSourceName(wb, name); ++n) name = candidate(fmt::format("_{}", n));
  return name;
}

Result<Sheet*> AddSource(Workbook& wb, std::string_view name, const Sheet* after, LinkSource link) {
  std::string n = name.empty() ? SourceName(wb, link.Path) : std::string(name);
  QEL_TRY(CheckRegionName(wb, n, false));
  QEL_TRY(wb.checkName(nullptr, n));
  link.Paged = true;
  auto made = std::make_shared<Sheet>(&wb, n);
  Sheet* s = made.get();
  std::int64_t pos = wb.Index(after);
  pos = pos < 0 ? std::int64_t(wb.Sheets().size()) : pos + 1;
  wb.change(s, "link source " + n, Rect{}, [&] {
    wb.markStructural();
    wb.keepSheets();
    wb.insert(std::move(made), pos);
    RegionState st;
    st.list.push_back(Region{.Name = n, .At = Addr{0, 0}, .File = std::move(link), .Output = false});
    PutRegionState(*s, std::move(st));
  });
  // A source linked again under an old name starts pending.
  detail::links(wb).meta.erase(detail::upperName(n));
  return s;
}

Status SetSourceOrder(Workbook& wb, std::string_view name, std::shared_ptr<const SourceOrder> order) {
  auto f = pagedNamed(wb, name);
  if (!f) return std::unexpected(Error("There's no linked source by that name"));
  if (order && order->IsZero()) order.reset();
  // A fresh record, so that setting an equal order is still a change the history keeps.
  if (order) order = std::make_shared<const SourceOrder>(*order);
  if (!order && !f->Region.File.Order) return Ok();
  Sheet& s = *f->Sheet;
  std::string key = detail::upperName(f->Region.Name);
  wb.change(&s, "order " + f->Region.Name, Rect{}, [&] {
    RegionState next = s.regions();
    for (Region& r : next.list)
      if (detail::upperName(r.Name) == key) r.File.Order = order;
    PutRegionState(s, std::move(next));
  });
  return Ok();
}

void SetSourceShape(Workbook& wb, std::string_view name, std::string_view err, const SourceShape& shape) {
  if (!pagedNamed(wb, name)) return;
  detail::links(wb).meta[detail::upperName(name)] =
      detail::SourceMeta{.shape = shape, .known = err.empty(), .err = std::string(err)};
  SourceChanged(wb, name);
}

void SourceChanged(Workbook& wb, std::string_view name) {
  std::optional<FoundRegion> found = pagedNamed(wb, name);
  if (!found) return;
  std::string key = detail::upperName(name);
  std::vector<Loc> cells;
  auto live = [&](const Loc& l) { return detail::stillThere(wb, l); };
  detail::BookLinks& bl = detail::links(wb);
  if (auto it = bl.users.find(key); it != bl.users.end()) {
    for (const Loc& l : it->second)
      if (live(l)) cells.push_back(l);
    bl.users.erase(it);
  }
  for (const std::string& n : {key, "NU." + key})
    if (auto it = wb.nameUsers().find(n); it != wb.nameUsers().end())
      for (const Loc& l : it->second)
        if (live(l)) cells.push_back(l);
  // The looks that read it while it was pending are made again at the pass's generation.
  bool looks = bl.looksOn.erase(key) > 0;
  // Pivots built on the source sheet read it again in the same pass.
  bool pivots = false;
  for (Sheet* ps : pivotsOn(wb, *found->Sheet)) {
    ps->pivot().stale = true;
    pivots = true;
  }
  if (!cells.empty() || pivots || looks) wb.recalcFrom(cells, false);
}

}  // namespace qel::sheet
