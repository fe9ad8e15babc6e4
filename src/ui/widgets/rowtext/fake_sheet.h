/*
 * Holds a small sheet in maps that tests fill through at() and its helpers or by writing the
 * public fields, and answers the layout's questions from them. Cell lookups go through cell(),
 * which adds no entries, so asking about a cell doesn't change the sheet. Whether any cell shapes
 * the layout is worked out once per version and kept; at() drops that result, while a direct write
 * to rows needs a new version.
 */
#pragma once
// A Source over plain maps, for the layout's tests and benchmark: cells by row and column, column widths, row
// heights, merges, left border lines and rules. Display imitates the sheet's: text left, booleans and errors
// centred, a number's general text right when it fits the width less one, else "#"s filling that room.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/widgets/rowtext/rowtext.h"

namespace qel::ui::rowtext {

// An entry may exist with an empty kind: it isn't filled, but its style still counts for
// Effective, WrappedIn and Shaped.
struct fakeCell {
  value::Kind kind = value::KindEmpty;
  std::string text;  // the text, error or boolean text, or the number's general form
  sheet::Style st;
};

class fakeSheet : public Source {
 public:
  // Rows, then columns. NextFilledCol and WrappedIn rely on the columns being in ascending order.
  std::map<std::int64_t, std::map<std::int64_t, fakeCell>> rows;
  std::map<std::int64_t, int> widths, heights;
  std::vector<Rect> merges;
  std::map<Addr, sheet::Line> strokes;  // vertical border on a cell's left edge
  std::set<std::int64_t> rules;         // rows with a horizontal rule above
  // No method here raises it; a test that needs a new version sets it.
  std::uint64_t version = 1;

  fakeCell& at(Addr a) {
    // The caller may change the style through the reference, so the kept result is dropped. Write
    // through it at once: a change made after a later Shaped() call goes unnoticed under the same
    // version.
    shapedCells_.reset();
    return rows[a.Row][a.Col];
  }
  void put(Addr a, value::Kind k, std::string text, sheet::Style st) { at(a) = {k, std::move(text), st}; }
  void text(Addr a, std::string t, sheet::Style st = {}) { put(a, value::KindText, std::move(t), st); }
  void number(Addr a, std::string t, sheet::Style st = {}) { put(a, value::KindNumber, std::move(t), st); }
  void boolean(Addr a, std::string t) { put(a, value::KindBool, std::move(t), {}); }
  void error(Addr a, std::string t) { put(a, value::KindError, std::move(t), {}); }
  void merge(Rect r) { merges.push_back(r); }
  void stroke(Addr a, sheet::Line l) { strokes[a] = l; }

  int ColWidth(std::int64_t col) const override {
    auto it = widths.find(col);
    return it == widths.end() ? 10 : it->second;
  }
  std::optional<int> RowHeight(std::int64_t row) const override {
    auto it = heights.find(row);
    if (it == heights.end()) return std::nullopt;
    return it->second;
  }
  const fakeCell* cell(Addr a) const {
    auto r = rows.find(a.Row);
    if (r == rows.end()) return nullptr;
    auto c = r->second.find(a.Col);
    return c == r->second.end() ? nullptr : &c->second;
  }
  bool Filled(Addr a) const override {
    const fakeCell* c = cell(a);
    return c && c->kind != value::KindEmpty;
  }
  std::optional<std::int64_t> NextFilledCol(std::int64_t row, std::int64_t from, int dir,
                                            std::int64_t limit) const override {
    // Both ends are brought into the sheet's columns, so a caller may pass one beyond the edge.
    // The search includes both ends: with columns 2 and 7 filled, going right from 3 finds 7 with
    // limit 7 and nothing with limit 6.
    from = std::clamp<std::int64_t>(from, 0, formula::MaxCols - 1);
    limit = std::clamp<std::int64_t>(limit, 0, formula::MaxCols - 1);
    auto r = rows.find(row);
    if (r == rows.end()) return std::nullopt;
    const auto& cols = r->second;
    if (dir > 0) {
      for (auto it = cols.lower_bound(from); it != cols.end() && it->first <= limit; ++it)
        if (it->second.kind != value::KindEmpty) return it->first;
    } else {
      // upper_bound is one past the last column not after from, so stepping back first starts the
      // search at from itself. From 5, with 2 and 7 filled, it finds 2 if the limit allows.
      for (auto it = cols.upper_bound(from); it != cols.begin();) {
        --it;
        if (it->first < limit) break;
        if (it->second.kind != value::KindEmpty) return it->first;
      }
    }
    return std::nullopt;
  }
  value::Kind Kind(Addr a) const override {
    const fakeCell* c = cell(a);
    return c ? c->kind : value::KindEmpty;
  }
  sheet::Style Effective(Addr a) const override {
    const fakeCell* c = cell(a);
    return c ? c->st : sheet::Style{};
  }
  int Display(Addr a, int width, std::string& out) const override {
    out.clear();
    const fakeCell* c = cell(a);
    if (!c) return AlignLeft;
    switch (c->kind) {
      case value::KindText: out.assign(c->text); return AlignLeft;
      case value::KindBool:
      case value::KindError: out.assign(c->text); return AlignCenter;
      case value::KindNumber: {
        // One column stays free: at width 5 the room is 4, so "1234" is shown whole and "12345"
        // becomes "####". At width 0 or 1 nothing is shown.
        int room = std::max(width - 1, 0);
        if (static_cast<int>(c->text.size()) <= room) out.assign(c->text);
        else out.assign(static_cast<std::size_t>(room), '#');
        return AlignRight;
      }
      default: return AlignLeft;
    }
  }
  std::optional<Rect> MergeAt(Addr a) const override {
    // The first merge added wins where two overlap.
    for (const Rect& r : merges)
      if (r.Contains(a)) return r;
    return std::nullopt;
  }
  sheet::Line StrokeLeft(Addr a) const override {
    auto it = strokes.find(a);
    return it == strokes.end() ? sheet::Line::None : it->second;
  }
  bool RuleAbove(std::int64_t row) const override { return rules.contains(row); }
  void WrappedIn(std::int64_t row, std::vector<std::int64_t>& out) const override {
    auto r = rows.find(row);
    if (r == rows.end()) return;
    // Appends without clearing out, in ascending column order, and includes styled cells that are
    // empty.
    for (const auto& [col, c] : r->second)
      if (c.st.Wrap == sheet::Wrap::Wrap) out.push_back(col);
  }
  // The cells' part is kept per version, as the sheet keeps its index of shaping rows.
  bool Shaped() const override {
    // Checked on each call, since these public fields can change without a new version; only the
    // walk over the cells is kept.
    if (!heights.empty() || !merges.empty() || !strokes.empty() || !rules.empty()) return true;
    if (shapedVersion_ != version || !shapedCells_) {
      shapedVersion_ = version;
      shapedCells_ = false;
      for (const auto& [row, cols] : rows)
        for (const auto& [col, c] : cols)
          if (c.st.Wrap == sheet::Wrap::Wrap || !c.st.Borders.IsZero()) shapedCells_ = true;
    }
    return *shapedCells_;
  }
  std::uint64_t Version() const override { return version; }

 private:
  // Mutable so that the const Shaped() can keep its result. An empty shapedCells_ means it must be
  // worked out again, whatever the version.
  mutable std::uint64_t shapedVersion_ = 0;
  mutable std::optional<bool> shapedCells_;
};

}  // namespace qel::ui::rowtext
