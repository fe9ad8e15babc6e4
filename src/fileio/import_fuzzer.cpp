// Arbitrary bytes imported as a stream of unknown format (JSON, NUON, CSV or TSV by its first bytes): an import
// either gives a workbook or fails with a message, and never crashes or overruns its cell budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/ctx.h"
#include "fileio/fileio.h"
#include "fileio/io.h"
#include "sheet/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qel::fileio::StringReader in(std::string_view(reinterpret_cast<const char*>(data), size));
  qel::fileio::Options o;
  o.MaxCells = 4096;
  auto r = qel::fileio::ImportReader(qel::Ctx::Background(), "fuzz", in, o);
  if (!r) {
    if (r.error().Message().empty()) std::abort();
    return 0;
  }
  if (!r->Book || !r->Sheet || r->Sheet->Len() > 4096 + 256) std::abort();
  return 0;
}
