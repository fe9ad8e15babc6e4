// What each key, click or pick in the pivot editor does to the definition: every action changes a fresh copy of
// the shown sheet's definition and stores it as one undo step named after the change.

#include <algorithm>
#include <array>

#include "base/text.h"
#include "formula/ref.h"
#include "sheet/pivot/pivot.h"
#include "sheet/workbook.h"
#include "ui/tables/pivot/pivot.h"

namespace qel::ui::pivot {

namespace {

// The order in which adjust steps through the summaries, wrapping at both ends. A kind missing
// here can't be reached by stepping.
constexpr std::array<sheet::Summarize, 7> summaryCycle = {
    sheet::Summarize::Sum,     sheet::Summarize::CountA, sheet::Summarize::Count, sheet::Summarize::CountUnique,
    sheet::Summarize::Average, sheet::Summarize::Max,    sheet::Summarize::Min,
};

// Null for values and filters, which aren't groups, so callers test the result. The pointer leads
// into p and is good for as long as p is.
std::vector<sheet::PivotGroup>* groupsOf(sheet::Pivot& p, int sect) {
  if (sect == SectRows) return &p.Rows;
  if (sect == SectColumns) return &p.Columns;
  return nullptr;
}

std::size_t sectionSize(const sheet::Pivot& p, int sect) {
  switch (sect) {
    case SectRows: return p.Rows.size();
    case SectColumns: return p.Columns.size();
    case SectValues: return p.Values.size();
    default: return p.Filters.size();
  }
}

// Drops the entries whose field lies outside the columns of r, both ends included: for columns 2
// to 5, an entry on 5 stays and one on 6 goes.
template <class T>
void keepInside(std::vector<T>& v, const formula::Rect& r) {
  std::erase_if(v, [&](const T& x) { return x.Col < r.From.Col || x.Col > r.To.Col; });
}

}  // namespace

// The actions below write the definition through here. It works on the sheet shown now, so a
// caller that has switched sheets must switch back first; with no sheet it does nothing. The
// change runs before set returns, so it may capture locals by reference.
void Editor::set(std::string label, const std::function<void(sheet::Pivot&)>& change) {
  sheet::Sheet* s = shown();
  if (!s) return;
  sheet::Pivot p = sheet::PivotOf(*s).first;
  change(p);
  // An earlier error goes away with the next change. If SetPivot refuses, its message is kept
  // here, and Status shows it in place of the help.
  msg_.clear();
  if (qel::Status st = sheet::SetPivot(*s, std::move(label), p); !st) msg_ = st.error().Message();
  h_->SyncChanged();
}

// Totals, groups and values share adjust with the arrow keys. A filter has no order to step
// through, so it opens its values instead.
void Editor::act() {
  Item it = current();
  switch (it.kind) {
    case itemSource: editSource(); break;
    case itemSection: addField(it.sect); break;
    case itemTotals: adjust(1); break;
    case itemField:
      if (it.sect == SectFilters) editFilter(it.i);
      else adjust(1);
      break;
    default: break;
  }
}

void Editor::adjust(int step) {
  Item it = current();
  if (it.kind == itemTotals) {
    set("change grand totals", [&](sheet::Pivot& p) {
      // Index 0 of the totals pair is the row total and 1 the column total, as items() lays them
      // out. The sign of step doesn't matter: either way flips the switch.
      bool& on = it.i == 0 ? p.RowTotals : p.ColumnTotals;
      on = !on;
    });
    return;
  }
  if (it.kind != itemField || it.sect == SectFilters) return;
  std::size_t i = std::size_t(it.i);
  if (it.sect == SectValues) {
    set("summarize by", [&](sheet::Pivot& p) {
      if (i >= p.Values.size()) return;
      sheet::Summarize& s = p.Values[i].Summarize;
      // A kind outside the cycle (rows) stands one place before sum.
      int at = int(std::find(summaryCycle.begin(), summaryCycle.end(), s) - summaryCycle.begin());
      // With at as -1, a step forward lands on 0, which is Sum.
      if (at == int(summaryCycle.size())) at = -1;
      int n = int(summaryCycle.size());
      // In C++ the result of % keeps the sign of the left side, so n is added before the second %:
      // one step back from Sum is -1, then 6, which is Min.
      s = summaryCycle[std::size_t(((at + step) % n + n) % n)];
    });
    return;
  }
  set("order " + std::string(SectionTitle(it.sect)), [&](sheet::Pivot& p) {
    std::vector<sheet::PivotGroup>* gs = groupsOf(p, it.sect);
    if (!gs || i >= gs->size()) return;
    sheet::PivotGroup& g = (*gs)[i];
    std::int64_t v = std::int64_t(p.Values.size());
    std::int64_t n = 2 * v + 2;
    // Orders are numbered in pairs, ascending then descending: labels at 0 and 1, the first value
    // at 2 and 3, and so on. With two values n is 6, and a step back from 0 gives 5: the second
    // value, descending. A group whose SortBy lies beyond the values starts over at 0.
    std::int64_t pos = g.SortBy > v ? 0 : (((2 * g.SortBy + (g.Desc ? 1 : 0) + step) % n) + n) % n;
    g.SortBy = pos / 2;
    g.Desc = pos % 2 == 1;
  });
}

void Editor::cycleShowAs() {
  Item it = current();
  if (it.kind != itemField || it.sect != SectValues) return;
  std::size_t i = std::size_t(it.i);
  set("show as", [&](sheet::Pivot& p) {
    if (i >= p.Values.size()) return;
    int next = int(p.Values[i].ShowAs) + 1;
    // Goes round one way: past PercentOfTotal it starts again at Plain. A kind placed after
    // PercentOfTotal in the enumeration would not be reached.
    p.Values[i].ShowAs = next > int(sheet::ShowAs::PercentOfTotal) ? sheet::ShowAs::Plain : sheet::ShowAs(next);
  });
}

void Editor::rename() {
  Item it = current();
  if (it.kind != itemField || it.sect != SectValues) return;
  sheet::Pivot p = pivot();
  std::size_t i = std::size_t(it.i);
  if (i >= p.Values.size()) return;
  // The prompt answers after this function has returned and the panel has closed, so the callbacks
  // keep the editor alive and hold copies of the index and field name.
  std::shared_ptr<Editor> self = shared_from_this();
  std::string field = fieldOf(p, it);
  std::string title = sheet::ValueTitle(h_->Book(), p.Values[i], p);
  close();
  h_->AskText(
      "Value name:", title,
      [self, i, field](std::string text) {
        self->set("rename " + field, [&](sheet::Pivot& q) {
          if (i >= q.Values.size()) return;
          // Without its name the copy yields the default title, worked out from the definition as
          // it is when the answer comes. A blank answer also leaves the value unnamed.
          sheet::PivotValue plain = q.Values[i];
          plain.Name.clear();
          std::string name(TrimSpace(text));
          // The default title is left unnamed, so that it follows later changes of the summary.
          q.Values[i].Name = name == sheet::ValueTitle(self->h_->Book(), plain, q) ? std::string() : name;
        });
        self->reopen();
      },
      [self] { self->reopen(); });
}

void Editor::remove() {
  Item it = current();
  if (it.kind != itemField) return;
  sheet::Pivot p = pivot();
  std::size_t i = std::size_t(it.i);
  if (i >= sectionSize(p, it.sect)) return;
  set("remove " + fieldOf(p, it) + " from " + std::string(SectionTitle(it.sect)), [&](sheet::Pivot& q) {
    switch (it.sect) {
      case SectRows: q.Rows.erase(q.Rows.begin() + std::ptrdiff_t(i)); break;
      case SectColumns: q.Columns.erase(q.Columns.begin() + std::ptrdiff_t(i)); break;
      case SectFilters: q.Filters.erase(q.Filters.begin() + std::ptrdiff_t(i)); break;
      default: {
        q.Values.erase(q.Values.begin() + std::ptrdiff_t(i));
        // Groups keep ordering by the same field; one ordered by the removed value goes back to its labels.
        std::int64_t gone = std::int64_t(i) + 1;
        // SortBy counts the values from 1, with 0 for labels. Removing the second value makes gone
        // 2: a group on 1 stays, one on 2 goes to labels, and one on 3 becomes 2 because its value
        // moved up.
        for (std::vector<sheet::PivotGroup>* gs : {&q.Rows, &q.Columns})
          for (sheet::PivotGroup& g : *gs) {
            if (g.SortBy == gone) {
              g.SortBy = 0;
              g.Desc = false;
            } else if (g.SortBy > gone) {
              --g.SortBy;
            }
          }
      }
    }
  });
  // Called for its side effect: the list may be shorter now, and this brings the selection back
  // onto a line that exists.
  current();
}

void Editor::reorder(bool down) {
  Item it = current();
  if (it.kind != itemField || it.sect == SectFilters) return;
  sheet::Pivot p = pivot();
  int target = it.i + (down ? 1 : -1);
  // An entry stays within its own section: at either end the move is dropped and no undo step is
  // made.
  if (target < 0 || target >= int(sectionSize(p, it.sect))) return;
  set("move " + fieldOf(p, it), [&](sheet::Pivot& q) {
    if (it.sect == SectValues) std::swap(q.Values[std::size_t(it.i)], q.Values[std::size_t(target)]);
    else if (std::vector<sheet::PivotGroup>* gs = groupsOf(q, it.sect))
      std::swap((*gs)[std::size_t(it.i)], (*gs)[std::size_t(target)]);
  });
  // The selection follows the moved entry, so pressing the key again moves the same one further.
  select({itemField, it.sect, target});
}

void Editor::addField(int sect) {
  sheet::Pivot p = pivot();
  std::vector<std::int64_t> taken;
  // Rows and columns share one list, so a field that groups the rows counts as taken for the
  // columns too. For values the list stays empty: one field may be summarized several times.
  if (sect == SectRows || sect == SectColumns) {
    for (const auto* gs : {&p.Rows, &p.Columns})
      for (const sheet::PivotGroup& g : *gs) taken.push_back(g.Col);
  } else if (sect == SectFilters) {
    for (const sheet::PivotFilter& f : p.Filters) taken.push_back(f.Col);
  }
  std::shared_ptr<Editor> self = shared_from_this();
  std::string section(SectionTitle(sect));
  std::vector<picker::Item> list;
  // With the source range lost there are no columns to offer, and the picker opens with an empty
  // list.
  if (!p.Lost)
    for (std::int64_t c = p.Range.From.Col; c <= p.Range.To.Col; ++c) {
      picker::Item item;
      item.Title = sheet::FieldName(h_->Book(), c, p);
      item.Name = int(item.Title.size());
      item.Detail = "column " + formula::ColName(c);
      item.Off = std::find(taken.begin(), taken.end(), c) != taken.end();
      item.Desc = "Add " + item.Title + " to " + section;
      // The picker closes before the field is added, and the panel comes back afterwards. sect and
      // c are captured by value, as the loop is over by the time a pick is made.
      item.Pick = [self, sect, c]() -> tui::Cmd {
        self->close();
        self->add(sect, c);
        self->reopen();
        return {};
      };
      list.push_back(std::move(item));
    }
  std::unique_ptr<picker::Picker> pk = h_->NewPicker("Add to " + section, "Type a field name", 50, std::move(list));
  pk->Action = "add";
  h_->OpenOverlay(std::make_unique<FieldPicker>(std::move(pk), self));
}

void Editor::add(int sect, std::int64_t col) {
  sheet::Pivot p = pivot();
  std::string field = sheet::FieldName(h_->Book(), col, p);
  set("add " + field + " to " + std::string(SectionTitle(sect)), [&](sheet::Pivot& q) {
    switch (sect) {
      // SortBy 0 without Desc: a new group starts in label order, A to Z.
      case SectRows: q.Rows.push_back({col, false, 0}); break;
      case SectColumns: q.Columns.push_back({col, false, 0}); break;
      case SectValues:
        q.Values.push_back({col, sheet::DefaultSummarize(h_->Book(), col, q), sheet::ShowAs::Plain, ""});
        break;
      default: q.Filters.push_back({col, {}}); break;
    }
  });
  // Reads the definition again to select the entry just appended, the last of its section. If the
  // change was refused and the section is empty, the selection stays where it was.
  if (std::size_t n = sectionSize(pivot(), sect); n > 0) select({itemField, sect, int(n) - 1});
}

void Editor::editFilter(int i) {
  sheet::Pivot p = pivot();
  if (i < 0 || std::size_t(i) >= p.Filters.size()) return;
  const sheet::PivotFilter& f = p.Filters[std::size_t(i)];
  std::string field = sheet::FieldName(h_->Book(), f.Col, p);
  std::shared_ptr<Editor> self = shared_from_this();
  std::size_t at = std::size_t(i);
  h_->PickValues(
      "Filter " + field, box().x, sheet::PivotFilterValues(h_->Book(), f.Col, p), f.Criteria.Cond,
      [self, at, field](const sheet::Criteria& c) {
        self->set("filter " + field, [&](sheet::Pivot& q) {
          // The index is checked again, because the answer comes later and applies to a definition
          // read afresh.
          if (at < q.Filters.size()) q.Filters[at].Criteria = c;
        });
        self->reopen();
      },
      [self] { self->reopen(); });
}

void Editor::editSource() {
  sheet::Pivot p = pivot();
  // Kept now, because shown() gives the source sheet once ShowSheet has run.
  sheet::Sheet* pivotSheet = shown();
  sheet::Sheet* src = h_->Book().Lookup(p.Source);
  // A pivot that names its own sheet as the source gets the same message as one whose source is
  // missing.
  if (!src || src == pivotSheet) {
    msg_ = "The source sheet " + p.Source + " doesn't exist";
    return;
  }
  if (src->Hidden()) {
    msg_ = src->Name() + " is hidden; View > Hidden sheets shows it again";
    return;
  }
  std::shared_ptr<Editor> self = shared_from_this();
  close();
  h_->ShowSheet(src);
  if (!p.Lost) h_->SelectRect(p.Range);
  auto back = [self, pivotSheet] {
    self->h_->ClearSelection();
    self->h_->ShowSheet(pivotSheet);
    self->reopen();
  };
  std::string name = src->Name();
  h_->PointRange(
      "Pivot data:",
      [self, back, name](formula::Rect r) {
        // Must come before set, which writes to the sheet shown: until back has run, that is the
        // source sheet and not the pivot's.
        back();
        self->set("change the pivot's data to " + r.String(), [&](sheet::Pivot& q) {
          q.Source = name;
          q.Range = r;
          q.Lost = false;
          // Entries on columns that the new range doesn't reach leave all four sections, so that
          // no field points outside the data.
          keepInside(q.Rows, r);
          keepInside(q.Columns, r);
          keepInside(q.Values, r);
          keepInside(q.Filters, r);
        });
      },
      back);
}

// ---- The field picker ----

FieldPicker::FieldPicker(std::unique_ptr<picker::Picker> p, std::shared_ptr<Editor> back)
    : p_(std::move(p)), back_(std::move(back)) {}

tui::Cmd FieldPicker::Key(const tui::KeyPressMsg& k) {
  if (k.String() == "esc") {
    // Held in a local, because closing can destroy this picker together with back_. No member is
    // touched after Close.
    std::shared_ptr<Editor> back = back_;
    p_->Close();
    back->reopen();
    return {};
  }
  return p_->Key(k);
}

// A press outside the picker works like Esc and returns to the panel with nothing added. Other
// events go on to the picker, wherever they happen.
tui::Cmd FieldPicker::Mouse(const overlay::MouseEvent& e) {
  if (e.Box != "picker" && e.Kind == overlay::MousePress) {
    std::shared_ptr<Editor> back = back_;
    p_->Close();
    back->reopen();
    return {};
  }
  return p_->Mouse(e);
}

}  // namespace qel::ui::pivot
