// Judgement waits: a formula's question looked up in the answer source the host installed.

#include "sheet/calc/waits.h"

#include <fmt/format.h>

#include "functions/registry.h"
#include "functions/remote.h"
#include "sheet/calc/reader.h"
#include "sheet/calc/recalc.h"
#include "sheet/formulaops.h"

namespace qel::sheet {

// The second of the pair decides: an empty Value means the first holds a real answer, otherwise it
// is what the formula shows and the answer is blank.
std::pair<functions::RemoteAnswer, value::Value> SheetReader::Ask(const functions::RemoteCall& call) {
  RemoteSource* src = w_.remote();
  if (!src) return {functions::RemoteAnswer{}, value::ErrNA};
  if (auto answer = src->Lookup(call)) return {*answer, value::Value{}};
  w_.wait(call);
  return {functions::RemoteAnswer{}, functions::Loading};
}

void Workbook::wait(const functions::RemoteCall& q) {
  // Outside an evaluation there is no cell to file, so a question asked then leaves no trace.
  if (!evaluating_) return;
  waiting_[functions::Key(q)].insert(*evaluating_);
}

void Workbook::RecalcAnswered(const std::vector<functions::RemoteCall>& qs) {
  std::vector<Loc> cells;
  for (const auto& q : qs) {
    auto it = waiting_.find(functions::Key(q));
    if (it == waiting_.end()) continue;
    // A cell may have been cleared, or its sheet removed, since it was filed; such places are
    // skipped.
    for (const Loc& l : it->second)
      if (l.s->Live() && l.s->cells_.has(l.a)) cells.push_back(l);
    // Erased before the recalculation, because a cell whose answer is still missing files itself
    // again under the same key.
    waiting_.erase(it);
  }
  if (!cells.empty()) recalcFrom(cells, false);
}

void Workbook::SetRemote(std::shared_ptr<RemoteSource> src) {
  remote_ = std::move(src);
  // Names no starting cells, the same call as RecalcVolatile, so formulas are reached by being
  // volatile, not by having waited.
  recalcFrom({}, true);
}

void Sheet::SetRemote(std::shared_ptr<RemoteSource> src) { wb_->SetRemote(std::move(src)); }

void Sheet::RecalcVolatile() { wb_->recalcFrom({}, true); }

std::vector<functions::RemoteCall> Sheet::RemoteCalls(Addr a) const {
  std::vector<functions::RemoteCall> out;
  // A shaped formula calls no function.
  const sheet::Cell* c = cells_.recordAt(a);
  if (!c || !c->expr) return out;
  std::unique_ptr<SheetReader> rd = wb_->values(const_cast<sheet::Sheet*>(this));
  std::function<void(const formula::Node&)> walk = [&](const formula::Node& n) {
    if (const auto* call = n.As<formula::Call>()) {
      const functions::FuncDef* d = funcOf(call->Fn);
      if (d && d->Remote()) {
        auto [q, err] = d->Question(functions::CallArgs(call->Args), rd->lib());
        // A call whose question ends in an error is left out, but the walk still goes on into its
        // arguments.
        if (!err) out.push_back(std::move(q));
      }
    }
    formula::EachChild(n, walk);
  };
  walk(wb_->bound(*this, a, *c));
  return out;
}

}  // namespace qel::sheet
