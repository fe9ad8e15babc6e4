// Reading a side, matching the sheets of two sides, and the ordered change list.

#include <algorithm>
#include <thread>

#include "base/later.h"
#include "base/unicode.h"
#include "diff/diff_internal.h"
#include "formula/ref.h"
#include "qjson/scanner.h"
#include "sheet/store/cores.h"
#include "sheet/file/file.h"
#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::diff {

std::string Change::Where() const {
  if (Kind == "cell") return formula::QuoteSheet(Sheet) + "!" + Item;
  if (Kind == "sheet") return "sheet " + Sheet;
  if (Kind == "table") return Sheet + " table " + Item;
  if (Kind == "region") return Sheet + " region " + Item;
  if (Kind == "layout" || Kind == "notebook") return Sheet + " " + Item;
  return Kind + " " + Item;
}

std::vector<nuon::Value> Change::values() const {
  return {nuon::StringValue(Kind), nuon::StringValue(Sheet), nuon::StringValue(Item), nuon::StringValue(Field),
          Old, New};
}

namespace {

Result<Book> read(std::string_view data, const window* w) {
  Book b;
  if (data.find_first_not_of(" \t\r\n") == std::string_view::npos) return b;
  // The raw model and the workbook are made from the same bytes and share nothing, so the raw model is made on a
  // helper thread meanwhile. A workbook made for a file whose raw model fails or has no sheet is dropped.
  Result<rawBook> raw = std::unexpected(Error("raw model not read"));
  Result<std::shared_ptr<sheet::Workbook>> wb = std::unexpected(Error("workbook not read"));
  {
    std::jthread rawSide([&] { raw = w ? parseRaw(data, *w, b.shared) : parseRaw(data); });
    qjson::Reader in{data};
    wb = sheet::readBook(in);
  }
  if (!raw) return std::unexpected(raw.error());
  b.raw = std::move(*raw);
  if (b.raw.sheets.empty()) return b;
  if (!wb) return std::unexpected(wb.error());
  b.wb = std::move(*wb);
  b.vol = volatiles(b.wb.get());
  return b;
}

Result<Book> of(std::string_view data, std::shared_ptr<sheet::Workbook> wb, const window* w) {
  Book b;
  auto raw = w ? parseRaw(data, *w, b.shared) : parseRaw(data);
  if (!raw) return std::unexpected(raw.error());
  b.raw = std::move(*raw);
  if (b.raw.sheets.empty() || !wb) return b;
  b.wb = std::move(wb);
  b.vol = volatiles(b.wb.get());
  return b;
}

}  // namespace

Result<Book> Read(std::string_view data) { return read(data, nullptr); }

Result<Book> Of(std::string_view data, std::shared_ptr<sheet::Workbook> wb) { return of(data, std::move(wb), nullptr); }

std::vector<bool> increasing(const std::vector<std::int64_t>& v) {
  std::size_t n = v.size();
  std::vector<std::size_t> length(n, 1);
  std::vector<std::int64_t> prev(n, -1);
  std::vector<bool> marked(n, false);
  if (n == 0) return marked;
  std::size_t end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (v[j] < v[i] && length[j] + 1 > length[i]) {
        length[i] = length[j] + 1;
        prev[i] = std::int64_t(j);
      }
    }
    if (length[i] > length[end]) end = i;
  }
  for (std::int64_t i = std::int64_t(end); i >= 0; i = prev[std::size_t(i)]) marked[std::size_t(i)] = true;
  return marked;
}

sheetMatch matchSheets(const rawBook& o, const rawBook& n) {
  sheetMatch m;
  std::vector<bool> taken(n.sheets.size(), false);
  std::vector<std::int64_t> pairedTo(o.sheets.size(), -1);
  std::vector<std::size_t> unmatched;
  // sheetIndex for every old sheet, with the new names folded once rather than once per old sheet.
  std::unordered_map<std::string, std::int64_t> firstNew;
  firstNew.reserve(n.sheets.size());
  for (std::size_t j = 0; j < n.sheets.size(); ++j)
    firstNew.try_emplace(unicode::Fold(n.sheets[j].name), std::int64_t(j));
  for (std::size_t i = 0; i < o.sheets.size(); ++i) {
    auto found = firstNew.find(unicode::Fold(o.sheets[i].name));
    std::int64_t j = found == firstNew.end() ? -1 : found->second;
    if (j >= 0 && !taken[std::size_t(j)]) {
      taken[std::size_t(j)] = true;
      pairedTo[i] = j;
    } else {
      unmatched.push_back(i);
    }
  }
  struct candidate {
    std::size_t o, n;
    double score;
  };
  std::vector<candidate> cands;
  for (std::size_t i : unmatched) {
    const rawSheet& a = o.sheets[i];
    for (std::size_t j = 0; j < n.sheets.size(); ++j) {
      if (taken[j]) continue;
      const rawSheet& b = n.sheets[j];
      double score = 1;
      std::size_t larger = std::max(a.cells.size(), b.cells.size());
      if (larger > 0) {
        std::size_t same = 0;
        for (const auto& [k, v] : a.cells) {
          auto it = b.cells.find(k);
          if (it != b.cells.end() && it->second == v) ++same;
        }
        score = double(same) / double(larger);
      }
      if (score >= 0.5) cands.push_back({i, j, score});
    }
  }
  std::stable_sort(cands.begin(), cands.end(), [](const candidate& x, const candidate& y) { return x.score > y.score; });
  for (const candidate& c : cands) {
    if (pairedTo[c.o] >= 0 || taken[c.n]) continue;
    pairedTo[c.o] = std::int64_t(c.n);
    taken[c.n] = true;
  }
  for (std::size_t i = 0; i < o.sheets.size(); ++i) {
    if (pairedTo[i] >= 0) {
      m.pairs.push_back({std::int64_t(i), pairedTo[i]});
    } else {
      m.removed.push_back(std::int64_t(i));
    }
  }
  for (std::size_t j = 0; j < n.sheets.size(); ++j) {
    if (!taken[j]) m.added.push_back(std::int64_t(j));
  }
  return m;
}

sheetSide side(const Book& b, const rawSheet& s) {
  sheetSide out{&s, nullptr, nullptr};
  if (!b.placed.empty()) {
    out.placed = &b.placed[std::size_t(&s - b.raw.sheets.data())];
    out.records = &b.records;
  }
  if (!b.wb) return out;
  out.loaded = b.wb->Lookup(s.name);
  if (out.loaded) {
    if (auto it = b.vol.find(out.loaded); it != b.vol.end()) out.vol = &it->second;
    if (b.moved)
      for (const MovedRows& m : *b.moved)
        if (m.sheet == out.loaded) out.moved = &m;
    if (b.before)
      if (auto it = b.before->sheets.find(out.loaded); it != b.before->sheets.end()) out.before = &it->second;
  }
  return out;
}

namespace {

nuon::Value nameValue(const std::string& name) { return name.empty() ? nuon::Value{} : nuon::StringValue(name); }

void sheetChanges(changeSink out, const rawBook& o, const rawBook& n, const sheetMatch& m) {
  for (std::int64_t i : m.removed) {
    const std::string& name = o.sheets[std::size_t(i)].name;
    out.push_back(Change{"sheet", name, "", "removed", nameValue(name), {}, name, ""});
  }
  for (std::int64_t j : m.added) {
    const std::string& name = n.sheets[std::size_t(j)].name;
    out.push_back(Change{"sheet", name, "", "added", {}, nameValue(name), "", name});
  }
  for (auto [i, j] : m.pairs) {
    const std::string& was = o.sheets[std::size_t(i)].name;
    const std::string& is = n.sheets[std::size_t(j)].name;
    if (was != is) out.push_back(Change{"sheet", is, "", "renamed", nameValue(was), nameValue(is), was, is});
  }
  std::vector<std::int64_t> positions;
  for (auto [i, j] : m.pairs) positions.push_back(j);
  std::vector<bool> run = increasing(positions);
  for (std::size_t k = 0; k < m.pairs.size(); ++k) {
    if (run[k]) continue;
    auto [i, j] = m.pairs[k];
    out.push_back(Change{"sheet", n.sheets[std::size_t(j)].name, "", "moved", nuon::IntValue(i + 1),
                         nuon::IntValue(j + 1), std::to_string(i + 1), std::to_string(j + 1)});
  }
}

void sheetDiff(changeSink out, const sheetSide& o, const sheetSide& n, const std::string& name) {
  static const rawSheet empty;
  const rawSheet& os = o.raw ? *o.raw : empty;
  const rawSheet& ns = n.raw ? *n.raw : empty;
  cellChanges(out, o, n, name);
  notebookChanges(out, name, lookup(os.fields, "notebookCells"), lookup(ns.fields, "notebookCells"));
  listChanges(out, "region", name, lookup(os.fields, "regions"), lookup(ns.fields, "regions"));
  listChanges(out, "table", name, lookup(os.fields, "tables"), lookup(ns.fields, "tables"));
  for (const std::string& k : unionKeys(os.fields, ns.fields)) {
    if (k == "regions" || k == "tables" || k == "notebookCells") continue;
    fieldChanges(out, "layout", name, k, lookup(os.fields, k), lookup(ns.fields, k));
  }
}

}  // namespace

std::vector<Change> Compare(const Book& old, const Book& neu) { return compareNoted(old, neu, nullptr, nullptr); }

void CutChanges(std::vector<Change>& all, ChangeCut& cut) {
  std::vector<Change> kept;
  changeSink out(kept, &cut);
  for (Change& c : all) out.push_back(std::move(c));
  all = std::move(kept);
}

std::vector<Change> compareNoted(const Book& old, const Book& neu, const std::vector<notedSheet>* noted,
                                 ChangeCut* cut) {
  auto newSide = [&](std::int64_t j) {
    sheetSide s = side(neu, neu.raw.sheets[std::size_t(j)]);
    if (noted) {
      const notedSheet& n = (*noted)[std::size_t(j)];
      s.loaded = nullptr;
      s.noted = &n;
      s.vol = &n.vol;
      s.recalculated = n.recalculated;
    }
    return s;
  };
  std::vector<Change> list;
  changeSink out(list, cut);
  sheetMatch m = matchSheets(old.raw, neu.raw);
  sheetChanges(out, old.raw, neu.raw, m);
  for (std::int64_t i : m.removed) {
    const rawSheet& s = old.raw.sheets[std::size_t(i)];
    sheetDiff(out, side(old, s), sheetSide{}, s.name);
  }
  // Shared cells are only left out of sides whose sheets pair up in place (see aligned).
  const bool shared = !old.shared.empty() && !neu.shared.empty();
  for (auto [i, j] : m.pairs) {
    const rawSheet& ns = neu.raw.sheets[std::size_t(j)];
    sheetSide os = side(old, old.raw.sheets[std::size_t(i)]), nsd = newSide(j);
    if (shared) os.skip = nsd.skip = &old.shared[std::size_t(i)];
    sheetDiff(out, os, nsd, ns.name);
  }
  for (std::int64_t j : m.added) {
    const rawSheet& s = neu.raw.sheets[std::size_t(j)];
    sheetDiff(out, sheetSide{}, newSide(j), s.name);
  }
  bookChanges(out, old.raw, neu.raw);
  return list;
}

namespace {

bool leftOutAny(const Book& b) {
  return std::any_of(b.shared.begin(), b.shared.end(), [](const sharedCells& s) { return !s.at.empty(); });
}

// Whether the cells left out of the two sides may stay out: the sides left out the same records at the same places
// of their texts, in sheets that pair up by name in place with nothing removed, added or moved (the pairing of other
// sheets weighs their cells); and in each sheet the cells left out are distinct addresses in file order, none of them
// also given by a key that was kept (whose record would then depend on which came later).
bool aligned(const Book& o, const Book& n) {
  const std::size_t count = o.raw.sheets.size();
  if (n.raw.sheets.size() != count || o.shared.size() != count || n.shared.size() != count) return false;
  std::unordered_set<std::string> folded;
  for (std::size_t k = 0; k < count; ++k) {
    if (o.raw.sheets[k].name != n.raw.sheets[k].name || !folded.insert(unicode::Fold(n.raw.sheets[k].name)).second)
      return false;
    const sharedCells& s = o.shared[k];
    if (s.at != n.shared[k].at || s.order != n.shared[k].order) return false;
    for (std::size_t i = 1; i < s.order.size(); ++i)
      if (s.order[i] <= s.order[i - 1]) return false;
    for (const rawBook* b : {&o.raw, &n.raw}) {
      for (const auto& [key, raw] : b->sheets[k].cells) {
        auto a = sheet::ParseAddr(key);
        if (a && std::binary_search(s.order.begin(), s.order.end(), std::uint64_t(a->Row) << 32 | std::uint32_t(a->Col)))
          return false;
      }
    }
  }
  return true;
}

}  // namespace

Result<std::vector<Change>> compareTexts(std::string_view old, std::string_view neu,
                                         std::shared_ptr<sheet::Workbook> wb,
                                         const std::function<void(const std::shared_ptr<sheet::Workbook>&)>& readOld,
                                         bool* windowed, ChangeCut* cut, std::shared_ptr<sheet::Workbook> oldWb) {
  auto [wo, wn] = windows(old, neu);
  // The two sides share nothing until compared, and each takes seconds on a large file: the new side is read on a
  // helper thread meanwhile.
  Result<Book> after = std::unexpected(Error("the new side was not read"));
  Result<Book> before = std::unexpected(Error("the old side was not read"));
  {
    std::jthread newSide([&, wn = wn] { after = of(neu, std::move(wb), &wn); });
    before = oldWb ? of(old, std::move(oldWb), &wo) : read(old, &wo);
    if (before && before->wb && readOld) readOld(before->wb);
  }
  if (!before) return std::unexpected(before.error());
  if (!after) return std::unexpected(after.error());
  bool left = leftOutAny(*before) || leftOutAny(*after);
  if (left && !aligned(*before, *after)) {
    // Read whole: the raw models again, as Read and Of make them.
    Result<rawBook> o = std::unexpected(Error("the old side was not read")), n = o;
    {
      std::jthread newSide([&] { n = parseRaw(neu); });
      o = parseRaw(old);
    }
    if (!o) return std::unexpected(o.error());
    if (!n) return std::unexpected(n.error());
    before->raw = std::move(*o);
    after->raw = std::move(*n);
    left = false;
  }
  if (!left) {
    before->shared.clear();
    after->shared.clear();
  }
  if (windowed) *windowed = left;
  return compareNoted(*before, *after, nullptr, cut);
}

Result<std::vector<Change>> Changes(std::string_view old, std::string_view neu, std::shared_ptr<sheet::Workbook> wb,
                                    const std::function<void(const std::shared_ptr<sheet::Workbook>&)>& readOld,
                                    ChangeCut* cut) {
  return compareTexts(old, neu, std::move(wb), readOld, nullptr, cut);
}

namespace {

// Whether every sheet of o pairs by name with one of n, or every sheet of n does with one of o: the sheets are then
// matched without weighing their cells (see matchSheets).
bool pairByName(const rawBook& o, const rawBook& n) {
  std::unordered_map<std::string, std::size_t> firstNew;
  for (std::size_t j = 0; j < n.sheets.size(); ++j) firstNew.try_emplace(unicode::Fold(n.sheets[j].name), j);
  std::vector<bool> taken(n.sheets.size(), false);
  std::size_t paired = 0;
  for (const rawSheet& s : o.sheets) {
    auto found = firstNew.find(unicode::Fold(s.name));
    if (found != firstNew.end() && !taken[found->second]) {
      taken[found->second] = true;
      ++paired;
    }
  }
  return paired == o.sheets.size() || paired == n.sheets.size();
}

// The raw models of two texts whose cells each stand once under their own address, and whose sheets pair by name:
// each side's cells are then walked as placed in the order of their addresses, so that neither side's are parsed into
// a map and keyed, which on a sheet of millions of cells is most of the comparison. A file written by hand or by
// another program may give a table after the rows beside it; its cells are put in order, not read into a map.
// False leaves before and after as they were.
// oldRead, when given, is old read so already.
bool placedSides(std::string_view old, std::string_view neu, Book& before, Book& after, PlacedText* oldRead) {
  std::optional<rawBook> o, n;
  std::vector<placedCells> op, np;
  placedRecords ok, nk;
  if (oldRead) {
    // Read already: the new side has every core.
    o = std::move(oldRead->raw);
    op = std::move(oldRead->placed);
    ok = std::move(oldRead->records);
    if (o) n = parsePlaced(neu, np, nk, sheet::coreCount(), true);
  } else {
    std::jthread newSide([&] { n = parsePlaced(neu, np, nk, 8, true); });
    o = parsePlaced(old, op, ok, 8, true);
  }
  if (!o || !n || o->sheets.empty() || n->sheets.empty() || !pairByName(*o, *n)) return false;
  before.raw = std::move(*o);
  before.placed = std::move(op);
  before.records = std::move(ok);
  after.raw = std::move(*n);
  after.placed = std::move(np);
  after.records = std::move(nk);
  return true;
}

// The raw models of two texts, with the constant cells of the bytes both begin and end with left out where that
// cannot change the comparison (see compareTexts).
Status windowedSides(std::string_view old, std::string_view neu, Book& before, Book& after) {
  auto [wo, wn] = windows(old, neu);
  // Only the raw models are read from the texts, each on a thread of its own.
  Result<rawBook> o = std::unexpected(Error("the old side was not read")), n = o;
  {
    std::jthread newSide([&, wn = wn] { n = parseRaw(neu, wn, after.shared); });
    o = parseRaw(old, wo, before.shared);
  }
  if (!o) return std::unexpected(o.error());
  if (!n) return std::unexpected(n.error());
  before.raw = std::move(*o);
  after.raw = std::move(*n);
  if (before.raw.sheets.empty() || after.raw.sheets.empty()) return Ok();
  bool left = leftOutAny(before) || leftOutAny(after);
  if (left && !aligned(before, after)) {
    Result<rawBook> ow = std::unexpected(Error("the old side was not read")), nw = ow;
    {
      std::jthread newSide([&] { nw = parseRaw(neu); });
      ow = parseRaw(old);
    }
    if (!ow) return std::unexpected(ow.error());
    if (!nw) return std::unexpected(nw.error());
    before.raw = std::move(*ow);
    after.raw = std::move(*nw);
    left = false;
  }
  if (!left) {
    before.shared.clear();
    after.shared.clear();
  }
  return Ok();
}

}  // namespace

Result<std::optional<std::vector<Change>>> ChangesUndone(std::string_view old, std::string_view neu,
                                                         const std::shared_ptr<sheet::Workbook>& wb,
                                                         const std::function<bool()>& undo,
                                                         const std::function<bool()>& redo, ChangeCut* cut,
                                                         PlacedText* oldRead, const Recalculated* recalculated,
                                                         const std::vector<MovedRows>* moved,
                                                         const FormulasShown* shown) {
  Book before, after;
  if (!placedSides(old, neu, before, after, oldRead)) QEL_TRY(windowedSides(old, neu, before, after));
  if (before.raw.sheets.empty() || after.raw.sheets.empty()) return std::optional<std::vector<Change>>{};
  after.wb = wb;
  after.vol = volatiles(wb.get());
  // Rows put in another order and nothing else: what the old side showed stands in the workbook still, each cell
  // where its row went, so it is read there rather than taken back and done again (on a large sheet the moves each
  // way cost more than the comparison). A cell that follows a volatile function changes wherever it stands, and a
  // whole line's format stays with its line, not with the rows that move; an array's cells are no formulas but
  // show what it gives.
  const std::vector<sheet::Sheet*> sheets = wb->Sheets();
  if (moved && after.vol.empty() &&
      std::none_of(moved->begin(), moved->end(), [](const MovedRows& m) { return !m.sheet->lines().none(); }) &&
      std::none_of(sheets.begin(), sheets.end(), [](const sheet::Sheet* s) { return s->HasSpills(); })) {
    before.wb = wb;
    before.moved = moved;
    before.before = shown;
    std::vector<Change> out = compareNoted(before, after, nullptr, cut);
    before.wb.reset();
    after.wb.reset();
    LetGoLater(std::pair{std::move(before), std::move(after)});
    return std::optional<std::vector<Change>>{std::move(out)};
  }
  // What the changed workbook shows where the comparison will look, sheet by sheet as the sides pair up.
  std::vector<notedSheet> noted(after.raw.sheets.size());
  sheetMatch m = matchSheets(before.raw, after.raw);
  const bool shared = !before.shared.empty() && !after.shared.empty();
  for (auto [i, j] : m.pairs) {
    sheetSide os = side(before, before.raw.sheets[std::size_t(i)]);
    sheetSide ns = side(after, after.raw.sheets[std::size_t(j)]);
    if (shared) os.skip = ns.skip = &before.shared[std::size_t(i)];
    if (recalculated && ns.loaded)
      if (auto it = recalculated->find(ns.loaded); it != recalculated->end()) ns.recalculated = &it->second;
    noted[std::size_t(j)] = noteShown(os, ns);
  }
  for (std::int64_t j : m.added)
    noted[std::size_t(j)] = noteShown(sheetSide{}, side(after, after.raw.sheets[std::size_t(j)]));
  after.wb.reset();
  after.vol.clear();
  if (!undo()) return std::optional<std::vector<Change>>{};
  before.wb = wb;
  before.vol = volatiles(wb.get());
  std::vector<Change> out = compareNoted(before, after, &noted, cut);
  before.wb.reset();
  before.vol.clear();
  // Both sides of a large sheet take a while to hand back, which the caller's answer need not wait for.
  LetGoLater(std::pair{std::move(before), std::move(after)});
  LetGoLater(std::move(noted));
  if (!redo()) return Fail("the change could not be made again after comparing it");
  return std::optional<std::vector<Change>>{std::move(out)};
}

PlacedText ReadPlaced(std::string_view text) {
  PlacedText out;
  out.raw = parsePlaced(text, out.placed, out.records, 8, true);
  return out;
}

Result<std::vector<Change>> Changes(std::string_view old, std::shared_ptr<sheet::Workbook> oldWb, std::string_view neu,
                                    std::shared_ptr<sheet::Workbook> wb) {
  return compareTexts(old, neu, std::move(wb), {}, nullptr, nullptr, std::move(oldWb));
}

}  // namespace qel::diff
