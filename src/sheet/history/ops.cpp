// The operation log: every filed step, undo and redo, with a rising sequence number, read by followers. Only the
// newest entries are kept; a follower that fell further behind sees the gap in the sequence numbers.

#include <algorithm>

#include "sheet/workbook.h"

namespace qel::sheet {

std::pair<std::vector<Op>, std::uint64_t> Workbook::OpsSince(std::uint64_t after) const {
  const auto& log = hist_.log;
  auto from = std::upper_bound(log.begin(), log.end(), after, [](std::uint64_t n, const Op& op) { return n < op.Seq; });
  return {std::vector<Op>(from, log.end()), hist_.seq};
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
