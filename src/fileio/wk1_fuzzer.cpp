// Arbitrary bytes read as a 1-2-3 worksheet: records cut short, formulas with any bytecode and out-of-range cells
// give a workbook or a message, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/ctx.h"
#include "fileio/io.h"
#include "fileio/wk1_internal.h"
#include "sheet/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qel::fileio::StringReader in(std::string_view(reinterpret_cast<const char*>(data), size));
  auto r = qel::fileio::readWK1(qel::Ctx::Background(), in, [](std::int64_t) {});
  if (!r) {
    if (r.error().Message().empty()) std::abort();
    return 0;
  }
  if (!r->book) std::abort();
  return 0;
}
