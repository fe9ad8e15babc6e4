// The graph of one notebook's cells through their names, and run preparation. Nothing is cached: each operation
// scans the cells it needs once, builds its name table and keeps nothing.

#include <algorithm>

#include "base/unicode.h"
#include "notebook/notebook.h"

namespace qel::notebook {

namespace {

// Links cells through the names they read and answers from those links what to run, in which
// order, what is out of date and what a run gets. A graph parses the cells and builds the name
// table; refsIn then turns a cell's names into pairs of name and cell index, dropping names found
// in no cell and the cell's own. Cells are addressed by index here but their outputs by ID. Seqs
// join the two ends: Prepare notes the Seq of each input, and Stale compares the Seqs recorded in
// an output with the current ones.
std::vector<ref> refsIn(const Source& s, const NameTable& table, std::int64_t i) {
  std::vector<ref> out;
  for (std::string& n : s.Refs()) {
    auto it = table.find(n);
    if (it != table.end() && it->second != i) out.push_back({std::move(n), it->second});
  }
  return out;
}

// Two names from the same cell count once, and the order of first mention is kept.
std::vector<std::int64_t> cellsOf(const std::vector<ref>& rs) {
  std::vector<std::int64_t> out;
  for (const ref& r : rs)
    if (std::find(out.begin(), out.end(), r.cell) == out.end()) out.push_back(r.cell);
  return out;
}

// The cells scanned once, with the name table every mapping uses.
struct graph {
  // Refers to the caller's vector, which must outlive the graph and stay unchanged.
  const std::vector<Cell>& cells;
  std::vector<Source> src;
  NameTable table;

  explicit graph(const std::vector<Cell>& c) : cells(c) {
    src.reserve(c.size());
    for (const Cell& cell : c) src.push_back(Parse(cell));
    table = vars(src);
  }

  // Cell names go in first, in a pass of their own, because try_emplace keeps the first entry. If
  // cell 0 only assigns x and cell 1 is named x, x leads to cell 1. Among equals the earlier cell
  // wins.
  static NameTable vars(const std::vector<Source>& src) {
    NameTable t;
    for (std::size_t i = 0; i < src.size(); ++i)
      if (std::string n = src[i].Name(); !n.empty()) t.try_emplace(std::move(n), std::int64_t(i));
    for (std::size_t i = 0; i < src.size(); ++i)
      for (std::string& n : src[i].Assigned()) t.try_emplace(std::move(n), std::int64_t(i));
    return t;
  }

  std::vector<ref> refsOf(std::int64_t i) const { return refsIn(src[std::size_t(i)], table, i); }
  std::vector<std::int64_t> readsOf(std::int64_t i) const { return cellsOf(refsOf(i)); }

  bool code(std::int64_t i) const { return cells[std::size_t(i)].Kind != Kind::Note; }
  bool valid(std::int64_t i) const { return i >= 0 && i < std::int64_t(cells.size()); }

  // Goes over the candidates again and again, placing each one whose reads are already placed,
  // until a pass places nothing. With wanted {1, 0} and cell 1 reading cell 0, the first pass
  // skips 1 and places 0, the second places 1, so Run is {0, 1}. Notes, bad indexes and repeats
  // are dropped beforehand.
  RunOrder order(const std::vector<std::int64_t>& wanted) const {
    std::vector<std::int64_t> cand;
    std::vector<bool> seen(cells.size(), false);
    for (std::int64_t w : wanted)
      if (valid(w) && code(w) && !seen[std::size_t(w)]) {
        seen[std::size_t(w)] = true;
        cand.push_back(w);
      }
    std::vector<std::vector<std::int64_t>> reads;
    for (std::int64_t c : cand) reads.push_back(readsOf(c));
    std::vector<bool> placed(cand.size(), false);
    std::vector<std::int64_t> at(cells.size(), -1);  // a cell's place among the candidates
    for (std::size_t k = 0; k < cand.size(); ++k) at[std::size_t(cand[k])] = std::int64_t(k);
    // Only an unplaced candidate holds up its readers; a read of a cell that wasn't asked for
    // doesn't.
    auto pending = [&](std::int64_t cell) {
      return at[std::size_t(cell)] >= 0 && !placed[std::size_t(at[std::size_t(cell)])];
    };
    RunOrder out;
    for (bool progress = true; progress && out.Run.size() < cand.size();) {
      progress = false;
      for (std::size_t k = 0; k < cand.size(); ++k) {
        if (placed[k] || std::any_of(reads[k].begin(), reads[k].end(), pending)) continue;
        placed[k] = true;
        out.Run.push_back(cand[k]);
        progress = true;
      }
    }
    // What is left reads itself through a circle of cells, or reads something that does.
    for (std::size_t k = 0; k < cand.size(); ++k)
      if (!placed[k]) out.Blocked.push_back(cand[k]);
    return out;
  }
};

// Stands for no output as 0, which store never gives out, since its first Seq is 1.
std::int64_t seqOf(const OutputRef& o) { return o ? o->Seq : 0; }

}  // namespace

NameTable Names(const std::vector<Cell>& cells) {
  NameTable t;
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (std::string n = Name(cells[i]); !n.empty()) t.try_emplace(std::move(n), std::int64_t(i));
  return t;
}

NameTable Vars(const std::vector<Cell>& cells) { return graph(cells).table; }

// Looks only at earlier cells, so the first holder of a name gets no message. If cell 0 is sales
// and cell 2 is SALES, index 2 gets "cell 1 is already named sales: rename one", counted from 1.
std::string Taken(const std::vector<Cell>& cells, std::int64_t i) {
  if (i < 0 || i >= std::int64_t(cells.size())) return {};
  std::string name = Name(cells[std::size_t(i)]);
  if (name.empty()) return {};
  std::string key = unicode::ToUpper(name);
  for (std::int64_t j = 0; j < i; ++j) {
    std::string other = Name(cells[std::size_t(j)]);
    if (!other.empty() && unicode::ToUpper(other) == key)
      return fmt::format("cell {} is already named {}: rename one", j + 1, other);
  }
  return {};
}

// Needs a valid index i, and a table whose indexes belong to the same cell list.
std::vector<ref> refs(const std::vector<Cell>& cells, const NameTable& table, std::int64_t i) {
  return refsIn(Parse(cells[std::size_t(i)]), table, i);
}

RunOrder Order(const std::vector<Cell>& cells, const std::vector<std::int64_t>& wanted) {
  return graph(cells).order(wanted);
}

std::vector<std::int64_t> Dependents(const std::vector<Cell>& cells, std::int64_t n) {
  graph g(cells);
  std::vector<bool> in(cells.size(), false);
  // Has to come before n is used as an index.
  if (!g.valid(n)) return {};
  in[std::size_t(n)] = true;
  std::vector<std::vector<std::int64_t>> reads;
  for (std::size_t i = 0; i < cells.size(); ++i) reads.push_back(g.readsOf(std::int64_t(i)));
  // A single pass isn't enough, as a cell may read a later one. If 0 reads 2 and 2 reads 1, the
  // dependents of 1 take two passes: the first adds 2, the second 0.
  for (bool added = true; added;) {
    added = false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (in[i] || !g.code(std::int64_t(i))) continue;
      if (std::any_of(reads[i].begin(), reads[i].end(), [&](std::int64_t r) { return in[std::size_t(r)]; })) {
        in[i] = true;
        added = true;
      }
    }
  }
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (in[i] && std::int64_t(i) != n) out.push_back(std::int64_t(i));
  return out;
}

// Without NUON even a variable held in Vars doesn't count. The name has to match exactly, case
// included.
bool Readable(const Cell& c, std::string_view name, const Output* o) {
  if (!o || !o->NUON) return false;
  return Name(c) == name || o->Vars.contains(std::string(name));
}

// Collects the cells that must run before n because what is read from them isn't available. If 2
// reads 1 and 1 reads 0, and neither has an output, the result is {0, 1}; once 1 has a readable
// output it is empty, since the walk stops there and never reaches 0.
std::vector<std::int64_t> Inputs(const std::vector<Cell>& cells, std::int64_t n, const Lookup& lookup) {
  graph g(cells);
  if (!g.valid(n)) return {};
  std::vector<bool> chosen(cells.size(), false);
  std::vector<std::int64_t> stack{n};
  // Depth first, in ref order: a chosen cell is walked before the next ref of the cell that chose it.
  std::vector<std::vector<ref>> pending;
  pending.push_back(g.refsOf(n));
  std::vector<std::size_t> next{0};
  while (!pending.empty()) {
    // All refs of the cell on top are done; pending and next are popped together because they run
    // in parallel.
    if (next.back() >= pending.back().size()) {
      pending.pop_back();
      next.pop_back();
      continue;
    }
    const ref r = pending.back()[next.back()++];
    // Also ends circles: a cell already chosen isn't walked again.
    if (r.cell == n || chosen[std::size_t(r.cell)]) continue;
    const Cell& c = cells[std::size_t(r.cell)];
    OutputRef o = lookup ? lookup(c.ID) : nullptr;
    // Judged by name, not by cell: a cell passed over for one name can still be chosen for another
    // that its output lacks.
    if (Readable(c, r.name, o.get())) continue;
    chosen[std::size_t(r.cell)] = true;
    pending.push_back(g.refsOf(r.cell));
    next.push_back(0);
  }
  // Sheet order, not the order of the walk.
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (chosen[i]) out.push_back(std::int64_t(i));
  return out;
}

std::set<std::int64_t> Stale(const std::vector<Cell>& cells, const Lookup& lookup) {
  graph g(cells);
  std::vector<std::int64_t> all(cells.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = std::int64_t(i);
  std::vector<OutputRef> outs(cells.size());
  if (lookup)
    for (std::size_t i = 0; i < cells.size(); ++i) outs[i] = lookup(cells[i].ID);
  std::vector<bool> stale(cells.size(), false);
  std::set<std::int64_t> out;
  // Run order puts inputs before their readers, so stale is settled for each input by the time it
  // is looked at. Cells that order leaves blocked are not examined.
  for (std::int64_t i : g.order(all).Run) {
    const OutputRef& o = outs[std::size_t(i)];
    // A cell that has no output isn't stale itself, but its readers see its Seq as 0.
    if (!o) continue;
    bool is = o->Source != cells[std::size_t(i)].Source;
    std::vector<ref> rs = g.refsOf(i);
    for (std::size_t k = 0; !is && k < rs.size(); ++k) {
      const ref& r = rs[k];
      // A name missing from Reads counts as Seq 0. If the output recorded x at 3 and the cell
      // giving x has since run again as 5, the two differ and this cell is stale.
      auto was = o->Reads.find(r.name);
      is = stale[std::size_t(r.cell)] || seqOf(outs[std::size_t(r.cell)]) != (was == o->Reads.end() ? 0 : was->second);
    }
    // Catches the opposite case: a name was read back then but no longer leads to another cell,
    // for instance because the cell giving it was deleted.
    if (!is)
      for (const auto& [name, seq] : o->Reads)
        if (std::none_of(rs.begin(), rs.end(), [&](const ref& r) { return r.name == name; })) is = true;
    if (is) {
      stale[std::size_t(i)] = true;
      out.insert(cells[std::size_t(i)].ID);
    }
  }
  return out;
}

// Rewrites each output as if it came from the present text and the present inputs, so Stale finds
// nothing to report for these cells. Seqs stay as they are, and a missing input is noted as 0, the
// value Stale expects.
void Settle(const std::vector<Cell>& cells, std::map<std::int64_t, std::shared_ptr<Output>>& outputs) {
  graph g(cells);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    auto it = outputs.find(cells[i].ID);
    if (it == outputs.end() || !it->second) continue;
    Output& o = *it->second;
    o.Source = cells[i].Source;
    o.Reads.clear();
    for (const ref& r : g.refsOf(std::int64_t(i))) {
      auto in = outputs.find(cells[std::size_t(r.cell)].ID);
      o.Reads[r.name] = in == outputs.end() || !in->second ? 0 : in->second->Seq;
    }
  }
}

// On failure the plan comes back filled as far as it got, with the command already set, so the
// status has to be checked before use. An index out of range gives an empty plan and Ok.
std::pair<RunPlan, Status> Prepare(const std::vector<Cell>& cells, std::int64_t i, const Lookup& lookup) {
  RunPlan p;
  if (i < 0 || i >= std::int64_t(cells.size())) return {std::move(p), Ok()};
  const Cell& cell = cells[std::size_t(i)];
  Source s = Parse(cell);
  Source::Rewritten cmd = s.Command();
  p.Command = std::move(cmd.Text);
  p.Vars = std::move(cmd.Names);
  p.Sheets = std::move(cmd.Sheets);
  p.Stream = s.StreamCommand();
  p.Selection = s.ReadsSelection();
  NameTable table = Vars(cells);
  for (std::string& name : s.Refs()) {
    auto it = table.find(name);
    // A name no other cell provides is no error here; it is handed on in Unassigned.
    if (it == table.end() || it->second == i) {
      p.Unassigned.push_back(std::move(name));
      continue;
    }
    const Cell& from = cells[std::size_t(it->second)];
    OutputRef o = lookup ? lookup(from.ID) : nullptr;
    // Comes before the test for a missing result, so that a failed input is reported as failed and
    // not as one that hasn't run.
    if (Failed(o.get())) return {std::move(p), Fail("it reads ${}, which failed", name)};
    if (!o || o->Unsaved || !Readable(from, name, o.get()))
      return {std::move(p), Fail("it reads ${}, which hasn't run", name)};
    // Readable has just shown that the name is the cell's own or is in Vars, so at finds it.
    p.Tables[name] = Name(from) == name ? o->NUON : o->Vars.at(name);
    p.Reads[name] = o->Seq;
  }
  return {std::move(p), Ok()};
}

// Hands out the total in sheet order. With Cell 5 and Total 8, sizes 4, 5 and 3 keep the first and
// third: after 4 is taken, 5 exceeds the 4 left and costs nothing, and 3 still fits. A size equal
// to a limit passes.
std::set<std::int64_t> Kept(const std::vector<Cell>& cells, const Lookup& lookup, Caps caps) {
  std::set<std::int64_t> out;
  std::int64_t budget = caps.Total;
  for (const Cell& c : cells) {
    OutputRef o = lookup ? lookup(c.ID) : nullptr;
    if (!o || !o->NUON) continue;
    std::int64_t size = std::int64_t(o->NUON->size());
    if (size > caps.Cell || size > budget) continue;
    budget -= size;
    out.insert(c.ID);
  }
  return out;
}

}  // namespace qel::notebook
