// The one place a sheet keeps its rules: an immutable state in the sheet's "rules" part, replaced whole inside an
// undo step.

#include "sheet/history.h"
#include "sheet/rules/rules_internal.h"
#include "sheet/workbook.h"

namespace qel::sheet::rules {

namespace {

const RulesState& emptyState() {
  static const RulesState none;
  return none;
}

std::int64_t textBytes(const std::string& s) { return std::int64_t(sizeof(std::string) + s.capacity()); }

}  // namespace

std::int64_t RulesPart::Bytes() const {
  std::int64_t n = sizeof(*this);
  for (const CondFormat& f : state.formats) {
    n += sizeof(f) + std::int64_t(f.Ranges.size() * sizeof(Rect));
    for (const std::string& a : f.Args) n += textBytes(a);
    for (const ScalePoint& p : f.Scale) n += sizeof(p) + textBytes(p.Value);
  }
  for (const Validation& v : state.validations) {
    n += sizeof(v) + std::int64_t(v.Ranges.size() * sizeof(Rect));
    for (const std::string& a : v.Args) n += textBytes(a);
    for (const std::string& i : v.Items) n += textBytes(i);
    n += textBytes(v.Source) + textBytes(v.Help);
  }
  return n;
}

// A copy of the sheet starts with a cache of its own.
std::shared_ptr<const Part> RulesPart::CopyFor(const Sheet&) const { return std::make_shared<RulesPart>(state); }

const RulesPart* partOf(const Sheet& s) { return static_cast<const RulesPart*>(s.PartOf(kPartKey).get()); }

const RulesState& RulesOf(const Sheet& s) {
  const RulesPart* p = partOf(s);
  return p ? p->state : emptyState();
}

bool HasRules(const Sheet& s) { return !RulesOf(s).empty(); }

void commit(Sheet& s, RulesState next) {
  if (next == RulesOf(s)) return;
  // The part that goes is kept by the open step only to be put back; its looks would be stale by then.
  if (const RulesPart* gone = partOf(s)) gone->cache.drop();
  Workbook& wb = *s.Book();
  if (const Step* open = wb.hist().open.get()) {
    auto kept = open->parts.find(PartKey{&s, std::string(kPartKey)});
    if (kept != open->parts.end()) {
      const auto* before = static_cast<const RulesPart*>(kept->second.get());
      if ((before ? before->state : emptyState()) == next) {
        s.SetPart(kPartKey, kept->second);
        return;
      }
    }
  }
  s.SetPart(kPartKey, next.empty() ? nullptr : std::make_shared<RulesPart>(std::move(next)));
}

void setRules(Sheet& s, std::string label, Rect focus, std::vector<CondFormat> formats,
              std::vector<Validation> validations) {
  RulesState next{std::move(formats), std::move(validations)};
  if (next == RulesOf(s)) return;
  s.Book()->change(&s, std::move(label), focus, [&] { commit(s, std::move(next)); });
}

}  // namespace qel::sheet::rules
