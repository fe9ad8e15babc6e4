// Protections: marked ranges or the whole sheet, kept in the view state and asked by the hosts before they write.

#include "base/quote.h"
#include "sheet/view.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

// Corners are inclusive, so a single shared cell is enough: A1:B2 and B2:C3 overlap in B2.
bool overlaps(const Rect& a, const Rect& b) {
  return a.From.Col <= b.To.Col && b.From.Col <= a.To.Col && a.From.Row <= b.To.Row && b.From.Row <= a.To.Row;
}

}  // namespace

Rect wholeGrid() { return Rect{{0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}}; }

std::string Protection::Label() const {
  if (!Desc.empty()) return Desc;
  return Sheet ? "the sheet" : Range.String();
}

// Gives a copy the caller may edit; a null list means no protections.
std::vector<Protection> Sheet::Protections() const {
  return view_.protections ? *view_.protections : std::vector<Protection>{};
}

// The first match in list order wins, and a sheet-wide protection matches whatever the range.
std::optional<Protection> Sheet::Protecting(Rect r) const {
  if (view_.protections)
    for (const Protection& p : *view_.protections)
      if (p.Sheet || overlaps(p.Range, r)) return p;
  return std::nullopt;
}

// Every edit of the list here goes through this one step. recordView must come before the
// assignment, so that the step holds the old state. The list is replaced as a whole and never
// edited in place, because it is shared as const; an empty one is stored as null.
void Sheet::setProtected(std::string label, Rect focus, std::vector<Protection> list) {
  wb_->change(this, std::move(label), focus, [&] {
    recordView();
    view_.protections = list.empty() ? nullptr : std::make_shared<const std::vector<Protection>>(std::move(list));
    ++version_;
  });
}

void Sheet::Protect(Rect r, bool sheetWide, std::string desc) {
  Protection p{sheetWide ? wholeGrid() : r, sheetWide, CleanNote(desc)};
  std::vector<Protection> list = Protections();
  std::string label;
  if (sheetWide) {
    // A new sheet-wide protection takes the place of the earlier one, while range protections
    // simply add up, even over the same cells.
    std::erase_if(list, [](const Protection& q) { return q.Sheet; });
    label = "protect sheet " + name_;
  } else {
    label = "protect " + r.String();
  }
  // Copied now, because p is moved into the list before the step needs its range.
  Rect focus = p.Range;
  list.push_back(std::move(p));
  setProtected(std::move(label), focus, std::move(list));
}

void Sheet::Unprotect(std::int64_t i) {
  std::vector<Protection> list = Protections();
  // An index outside the list is ignored and records no step.
  if (i < 0 || i >= std::int64_t(list.size())) return;
  Protection gone = list[std::size_t(i)];
  list.erase(list.begin() + i);
  setProtected("remove protection of " + gone.Label(), gone.Range, std::move(list));
}

std::int64_t Sheet::UnprotectRange(Rect r) {
  std::vector<Protection> list = Protections();
  // A protection that merely touches the range is removed whole, not trimmed to the part outside
  // it.
  std::int64_t removed = std::erase_if(list, [&](const Protection& p) { return p.Sheet || overlaps(p.Range, r); });
  if (removed > 0) setProtected("remove protection", r, std::move(list));
  return removed;
}

// Only the axis of the moved lines changes. A range for which the span leaves no interval is
// dropped, and sheet-wide protections pass through unchanged.
std::vector<Protection> shiftProtected(const std::vector<Protection>& list, bool rows, const formula::Span& span) {
  std::vector<Protection> out;
  out.reserve(list.size());
  for (const Protection& p : list) {
    if (p.Sheet) {
      out.push_back(p);
      continue;
    }
    Protection q = p;
    auto iv = rows ? span.Interval(p.Range.From.Row, p.Range.To.Row) : span.Interval(p.Range.From.Col, p.Range.To.Col);
    if (!iv) continue;
    (rows ? q.Range.From.Row : q.Range.From.Col) = iv->first;
    (rows ? q.Range.To.Row : q.Range.To.Col) = iv->second;
    out.push_back(std::move(q));
  }
  return out;
}

void encodeProtections(qjson::Encoder& e, const std::vector<Protection>& list) {
  e.BeginArray();
  for (const Protection& p : list) {
    e.BeginObject();
    // A sheet-wide protection is written without its range, which decodeProtections rebuilds from
    // the sheet flag.
    if (!p.Sheet) e.Key("range").String(p.Range.String());
    e.OmitFalse("sheet", p.Sheet).OmitEmpty("description", p.Desc).EndObject();
  }
  e.EndArray();
}

// The first malformed record fails the whole list, so no partial set of protections is returned.
Result<std::vector<Protection>> decodeProtections(const qjson::Value& records) {
  std::vector<Protection> out;
  for (const qjson::Value& rec : records.Elems) {
    Protection p;
    if (const qjson::Value* v = rec.Find("sheet")) {
      auto b = v->AsBool();
      if (!b) return FailWrap(std::move(b.error()), "protected: ");
      p.Sheet = *b;
    }
    if (const qjson::Value* v = rec.Find("description")) {
      auto s = v->AsString();
      if (!s) return FailWrap(std::move(s.error()), "protected: ");
      p.Desc = CleanNote(*s);
    }
    // The sheet flag wins: a range given beside it is not even read.
    if (p.Sheet) {
      p.Range = wholeGrid();
    } else {
      std::string text;
      if (const qjson::Value* v = rec.Find("range")) {
        auto s = v->AsString();
        if (!s) return FailWrap(std::move(s.error()), "protected: ");
        text = std::move(*s);
      }
      auto r = formula::ParseRange(text);
      if (!r) return Fail("invalid protected range {}", Quote(text));
      p.Range = *r;
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace qel::sheet
