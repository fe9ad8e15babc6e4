// Any bytes as a .qel file, opened as the program opens one, with every subsystem's records attached: a workbook
// or a message, never a crash. A workbook that opens keeps its indexes sound, and writes, reads back and writes
// again to the same bytes.
// links: qel_sheet_file qel_sheet_regions qel_sheet_links qel_notebook qel_sheet_chart qel_sheet_pivot
// links: qel_sheet_tables qel_sheet_rules qel_macro
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "headless/fuzz_testing.h"
#include "sheet/file/fuzz_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qel::headless::AttachRecordsOnce();
  qel::sheet::RoundTripOrAbort(std::string_view(reinterpret_cast<const char*>(data), size), true, true);
  return 0;
}
