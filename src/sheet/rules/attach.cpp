// The rules' side of the model's seams: the two file records, the shift hook and the cell guard.

#include "sheet/cellguard.h"
#include "sheet/filerecord.h"
#include "sheet/rules/rules_internal.h"
#include "sheet/shifthook.h"

namespace qel::sheet::rules {

const FileRecord& formatsRecord();
const FileRecord& validationsRecord();
ShiftHook& shiftHook();

namespace {

class rulesGuard final : public CellGuard {
 public:
  std::optional<EntryCheck> Check(const Sheet& s, formula::Addr a, std::string_view input) const override {
    std::optional<InvalidEntry> bad = rules::CheckEntry(s, a, input);
    if (!bad) return std::nullopt;
    return EntryCheck{std::move(bad->Help), bad->Reject, bad->Waiting};
  }
  Writer WriterOf(const Sheet&, formula::Addr) const override { return {}; }
};

}  // namespace

void AttachRules() {
  static const bool once = [] {
    static const rulesGuard guard;
    AttachRecord(formatsRecord());
    AttachRecord(validationsRecord());
    AttachShift(shiftHook());
    AttachGuard(guard);
    return true;
  }();
  (void)once;
}

}  // namespace qel::sheet::rules
