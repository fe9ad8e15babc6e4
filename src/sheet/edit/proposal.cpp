// Agent proposals: the change on a private copy, read back from the undo step it left there.

#include "sheet/edit/proposal.h"

#include <algorithm>
#include <unordered_set>

#include "functions/registry.h"
#include "qjson/scanner.h"
#include "sheet/file/file.h"
#include "sheet/file/shown.h"
#include "sheet/formulaops.h"

namespace qel::sheet {

namespace {

constexpr std::string_view WholeOnly = "this change does more than set cells: it can only be accepted whole";

std::unexpected<Error> refuse(std::string_view msg) { return std::unexpected(Error(std::string(msg))); }

std::unexpected<Error> gone(std::string_view name) { return std::unexpected(Error(std::string(name) + " is gone")); }

const Rect A1{{0, 0}, {0, 0}};

// The step the change on a workbook runs as: the active sheet (none in a workbook emptied by an import) and A1.
Change stepOn(const Workbook& wb, const std::string& label) {
  // Designated order follows the Change struct; a null Sheet keeps a change runnable that adds the
  // first sheet to an empty workbook.
  return Change{.Label = label, .Focus = A1, .Sheet = wb.Len() > 0 ? wb.Sheet(wb.Active()) : nullptr};
}

// An absent cell compares as one with every look field zero.
bool sameLook(const std::optional<Cell>& x, const std::optional<Cell>& y) {
  static const Cell zero;
  const Cell& a = x ? *x : zero;
  const Cell& b = y ? *y : zero;
  // Inputs are left out on purpose: cell() compares them on its own, so that it can tell a change
  // of look from a change of text.
  return a.Format == b.Format && a.Style == b.Style && a.Note == b.Note;
}

}  // namespace

// Walks the tree depth first. A null node counts as no call, so a cell without a tree needs no
// check by the caller. In =IF(WEK.TEST(B1,"is it red?"),1,2) the outer IF is not remote itself,
// and the answer comes from its first argument.
bool callsRemote(const formula::Node& n) {
  if (!n) return false;
  if (const auto* c = n.As<formula::Call>()) {
    if (const functions::FuncDef* d = funcOf(c->Fn); d && d->Remote()) return true;
  }
  bool found = false;
  // The short circuit stops further descent once a remote call is found, though the remaining
  // siblings are still visited.
  formula::EachChild(n, [&](const formula::Node& k) { found = found || callsRemote(k); });
  return found;
}

// The workbook is only written out and compared here; the change itself runs inside Draft on the
// copy. Against must come last, since Draft leaves Cells, Other and the flags unfilled.
qel::Result<Proposal> Propose(const Workbook& wb, std::string label, ChangeFn change) {
  std::string buf;
  Shown shown;
  QEL_TRY(WriteShown(wb, buf, shown));
  auto p = Draft(buf, shown, std::move(label), std::move(change));
  QEL_TRY(p);
  p->Against(wb);
  return p;
}

qel::Result<Proposal> Draft(std::string_view text, const Shown& shown, std::string label, ChangeFn change,
                            std::stop_token stop) {
  qjson::Reader in(text);
  auto read = ReadShown(in, shown, std::move(stop));
  if (!read) return std::unexpected(std::move(read.error()));
  std::shared_ptr<Workbook> copy = std::move(*read);
  // Taken after the copy is read and before the change runs, so that Against can tell a step of
  // the change from a state that was there already.
  std::int64_t before = copy->StateID();
  // Label and change are still needed inside the batch, so both are moved into the proposal only
  // after it has succeeded.
  QEL_TRY(copy->Batch(stepOn(*copy, label), [&] { return change(*copy); }));
  Proposal p;
  p.Label = std::move(label);
  p.copy = std::move(copy);
  p.fn = std::move(change);
  p.before = before;
  return p;
}

void Proposal::Against(const Workbook& real) {
  // Read anew each time: a change taken as it stands is read again against the workbook as it is then.
  Cells.clear();
  Other.clear();
  Sheets.clear();
  Book = Remote = false;
  // An unchanged state id means the change left nothing to describe, and the proposal stays empty.
  // Only the last undo step is read, which is enough because Draft runs the whole change in one
  // batch.
  if (copy->StateID() != before && !copy->hist().undo.empty()) collect(*copy->hist().undo.back(), real);
}

void Proposal::collect(const Step& st, const Workbook& real) {
  // Filled only when the step also moves rows: a cell that was both set and moved would otherwise
  // be proposed twice.
  std::unordered_set<Loc> listed;
  for (const auto& [cs, img] : st.cells) {
    // The copy's sheets are separate objects, so the real sheet is found by name. It is null for a
    // sheet the change added, and each of its cells then counts as absent before.
    const sheet::Sheet* rs = real.Lookup(cs->Name());
    img.addrs([&](Addr a) {
      if (!st.moves.empty()) listed.insert(Loc{cs, a});
      cell(*cs, rs, a);
      return true;
    });
  }
  // Rows put in another order change the cells of every row that moved.
  for (const RowMove& m : st.moves) {
    const sheet::Sheet* rs = real.Lookup(m.s->Name());
    for (std::int64_t row = m.r.From.Row; row <= m.r.To.Row; ++row) {
      // Rows inside the sorted range that kept their place have nothing to report.
      if (!m.moves(row)) continue;
      for (std::int64_t c = m.r.From.Col; c <= m.r.To.Col; ++c)
        if (!listed.contains(Loc{m.s, Addr{c, row}})) cell(*m.s, rs, Addr{c, row});
    }
  }
  // A sheet the change deleted sorts after the live ones.
  auto pos = [&](const std::string& name) {
    std::int64_t i = copy->Index(copy->Lookup(name));
    return i < 0 ? copy->Len() : i;
  };
  std::stable_sort(Cells.begin(), Cells.end(), [&](const Proposed& x, const Proposed& y) {
    auto px = pos(x.Sheet), py = pos(y.Sheet);
    if (px != py) return px < py;
    if (x.At.Row != y.At.Row) return x.At.Row < y.At.Row;
    return x.At.Col < y.At.Col;
  });
  others(st);
}

void Proposal::cell(const sheet::Sheet& cs, const sheet::Sheet* rs, Addr a) {
  std::optional<sheet::Cell> now = cs.Cell(a);
  // Results that a formula spreads over its neighbours are not proposed: =SEQUENCE(3) in A1 yields
  // one proposed cell, A1, and nothing for A2 and A3.
  if (now && (now->spilled || now->derived)) return;
  std::optional<sheet::Cell> was = rs ? rs->Cell(a) : std::nullopt;
  bool look = !sameLook(was, now);
  std::string wasIn = was ? was->Input : std::string();
  std::string nowIn = now ? now->Input : std::string();
  // Equal inputs alone do not end it: making B2 bold is proposed as 4->4 with Look set.
  if (wasIn == nowIn && !look) return;
  if (now && IsFormula(&*now) && callsRemote(now->expr.likeTree())) Remote = true;
  Cells.push_back(Proposed{cs.Name(), a, std::move(wasIn), std::move(nowIn), look});
}

void Proposal::others(const Step& st) {
  // Each sentence is kept, but a sheet enters Sheets once, however many sentences name it. Sheets
  // keeps the order of the calls below, while Other is sorted at the end.
  auto name = [&](const sheet::Sheet* s, std::string sentence) {
    Other.push_back(std::move(sentence));
    if (std::find(Sheets.begin(), Sheets.end(), s->Name()) == Sheets.end()) Sheets.push_back(s->Name());
  };
  if (st.shifts)
    for (const auto& [s, _] : *st.shifts) name(s, "inserts or deletes rows or columns on " + s->Name());
  auto kind = [&](const auto& parts, std::string_view what) {
    for (const auto& [s, _] : parts) name(s, "changes " + std::string(what) + " on " + s->Name());
  };
  kind(st.charts, "charts");
  kind(st.pivots, "a pivot table");
  kind(st.rules, "rules");
  kind(st.regions, "regions");
  kind(st.views, "the view");
  // Widths, heights and lines can hold many entries for one sheet. Gathering the sheets first
  // gives one sentence per sheet instead of one per entry.
  std::vector<const sheet::Sheet*> sized;
  auto size = [&](const sheet::Sheet* s) {
    if (std::find(sized.begin(), sized.end(), s) == sized.end()) sized.push_back(s);
  };
  for (const auto& [k, _] : st.widths) size(k.s);
  if (st.heights)
    for (const auto& [k, _] : *st.heights) size(k.s);
  for (const auto& [k, _] : st.lines) size(k.s);
  for (const sheet::Sheet* s : sized) name(s, "changes columns' or rows' sizes or formats on " + s->Name());
  // These sentences concern the workbook as a whole, so they set Book and add no sheet to Sheets.
  auto book = [&](bool recorded, std::string sentence) {
    if (!recorded) return;
    Other.push_back(std::move(sentence));
    Book = true;
  };
  book(st.sheets.has_value(), "adds, deletes, renames or moves sheets");
  book(!st.names.empty(), "changes named ranges");
  book(st.settings.has_value(), "changes the settings");
  book(st.macros.has_value(), "changes the macros");
  std::sort(Other.begin(), Other.end());
}

// Takes one of two paths. A whole proposal replays fn and ignores the recorded cells, so its
// outcome may differ from Cells if the workbook has changed since. Otherwise the accepted cells
// are copied from the private copy, and fn is not run.
Status Proposal::Apply(Workbook& wb, const AcceptFn& accept) const {
  if (Whole()) {
    // Every index is asked before the batch starts, so a refusal leaves the workbook untouched.
    if (accept)
      for (std::size_t i = 0; i < Cells.size(); ++i)
        if (!accept(i)) return refuse(WholeOnly);
    return wb.Batch(stepOn(wb, Label), [&] { return fn(wb); });
  }
  std::vector<const Proposed*> taken;
  for (std::size_t i = 0; i < Cells.size(); ++i)
    if (!accept || accept(i)) taken.push_back(&Cells[i]);
  // Leaving before the batch means that accepting nothing records no undo step.
  if (taken.empty()) return Ok();
  const std::string& first = taken.front()->Sheet;
  // Only the first sheet is looked up ahead of the batch, because the step needs it. The other
  // sheets are looked up cell by cell in place().
  sheet::Sheet* target = wb.Lookup(first);
  if (!target) return gone(first);
  Rect focus{taken.front()->At, taken.front()->At};
  for (const Proposed* p : taken) {
    // The focus belongs to one sheet, so cells elsewhere do not widen it. B2 and D4 on the first
    // sheet give B2:D4, whatever is accepted on a second one.
    if (p->Sheet != first) continue;
    focus.From = {std::min(focus.From.Col, p->At.Col), std::min(focus.From.Row, p->At.Row)};
    focus.To = {std::max(focus.To.Col, p->At.Col), std::max(focus.To.Row, p->At.Row)};
  }
  return wb.Batch(Change{.Label = Label, .Focus = focus, .Sheet = target}, [&]() -> Status {
    for (const Proposed* p : taken) QEL_TRY(place(wb, *p));
    return Ok();
  });
}

Status Proposal::place(Workbook& wb, const Proposed& p) const {
  sheet::Sheet* rs = wb.Lookup(p.Sheet);
  if (!rs) return gone(p.Sheet);
  QEL_TRY(rs->guardPivot(Rect{p.At, p.At}));
  // The refusals come before any write, so a refused cell keeps what it had. An empty new input is
  // not refused here.
  if (rs->SpillAnchor(p.At) && !p.Now.empty())
    return refuse("That cell holds part of an array result: edit the formula it spills from");
  const sheet::Sheet* cs = copy->Lookup(p.Sheet);
  std::optional<sheet::Cell> c = cs ? cs->Cell(p.At) : std::nullopt;
  // Tested on the copy's cell and not on Now: a cell with an empty input can still carry a style
  // or a note to bring over.
  if (c) {
    c->spilled = false;
    c->derived = false;
    // The tree is taken out first, because setExpr then writes to the same cell it came from.
    formula::Node expr = c->expr.tree();
    setExpr(*c, std::move(expr));
    rs->place(p.At, std::move(c));
  } else if (rs->cells().has(p.At)) {
    rs->place(p.At, std::nullopt);
  }
  return Ok();
}

}  // namespace qel::sheet
