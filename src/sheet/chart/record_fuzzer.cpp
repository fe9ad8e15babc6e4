// Any bytes must read as a chart record or fail with a message; a chart that reads must write a record that reads
// back to the same record text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sheet/chart/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto c = qel::sheet::ParseChart(bytes);
  if (!c) {
    if (c.error().Message().empty()) std::abort();
    return 0;
  }
  std::string once = qel::sheet::JSON(*c);
  auto back = qel::sheet::ParseChart(once);
  if (!back || qel::sheet::JSON(*back) != once) std::abort();
  return 0;
}
