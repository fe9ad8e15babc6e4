// Any bytes must open as a workbook or fail with a message, never crash or exhaust the stack; a workbook that
// opens must write, read back and write again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sheet/file/fuzz_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qel::sheet::RoundTripOrAbort(std::string_view(reinterpret_cast<const char*>(data), size), false, false);
  return 0;
}
