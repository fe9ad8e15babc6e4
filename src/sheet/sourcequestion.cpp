#include "sheet/sourcequestion.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "functions/stream.h"

namespace qel::sheet {

std::string SourceQuestion::Key() const {
  switch (Kind) {
    case AskKind::Cell:
      return fmt::format("cell\x1f{}\x1f{}:{}", unicode::ToUpper(Source), At.Col, At.Row);
    case AskKind::Range:
      return fmt::format("range\x1f{}\x1f{}:{}:{}:{}", unicode::ToUpper(Source), R.From.Col, R.From.Row, R.To.Col,
                         R.To.Row);
    case AskKind::Call:
      return "call\x1f" + functions::Key(Call);
  }
  return {};
}

std::vector<std::string> SourceQuestion::Sources() const {
  if (Kind != AskKind::Call) return {Source};
  std::vector<std::string> out;
  for (const functions::StreamArg& a : Call.Args) {
    if (a.Sheet.empty()) continue;
    bool seen = false;
    for (const std::string& s : out) seen = seen || unicode::EqualFold(s, a.Sheet);
    if (!seen) out.push_back(a.Sheet);
  }
  return out;
}

}  // namespace qel::sheet
