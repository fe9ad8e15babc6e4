// The operation log: every filed step, undo and redo, with a rising sequence number, read by followers. Only the
// newest entries are kept; a follower that fell further behind sees the gap in the sequence numbers.

#include <algorithm>

#include "sheet/workbook.h"

namespace qel::sheet {

std::pair<std::vector<Op>, std::uint64_t> Workbook::OpsSince(std::uint64_t after) const {
  const OpLog& log = hist_.log;
  // The entries rise in Seq: the first one past `after` is found by halving.
  std::size_t lo = 0, hi = log.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (log[mid].Seq <= after) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  std::vector<Op> out;
  out.reserve(log.size() - lo);
  for (std::size_t i = lo; i < log.size(); ++i) out.push_back(log[i]);
  return {std::move(out), hist_.seq};
}

void Workbook::UndoTo(std::uint64_t seq) {
  for (;;) {
    std::ptrdiff_t i = hist_.ownUndo(author_);
    if (i < 0 || hist_.undo[std::size_t(i)]->seq <= seq) return;
    if (!Undo()) return;
  }
}

std::optional<std::int64_t> Workbook::InStep() const {
  if (!hist_.open) return std::nullopt;
  return hist_.open->author;
}

void Workbook::EndStep() {
  while (hist_.depth > 0) finish();
}

}  // namespace qel::sheet
