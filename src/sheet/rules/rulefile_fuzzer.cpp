// Any bytes must read as a rule or fail with a message, never crash; a rule that reads must write a record that
// reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sheet/rules/rules.h"

namespace {

template <typename Parse>
void roundTrip(std::string_view bytes, Parse parse) {
  auto rule = parse(bytes);
  if (!rule) {
    if (rule.error().Message().empty()) std::abort();
    return;
  }
  std::string once = qel::sheet::rules::JSON(*rule);
  auto back = parse(once);
  if (!back || qel::sheet::rules::JSON(*back) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  roundTrip(bytes, [](std::string_view t) { return qel::sheet::rules::ParseCondFormat(t); });
  roundTrip(bytes, [](std::string_view t) { return qel::sheet::rules::ParseValidation(t); });
  return 0;
}
