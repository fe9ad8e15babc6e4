// Any bytes must open as a workbook or fail with a message, never crash or exhaust the stack; a workbook that
// opens must write, read back and write again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sheet/file/roundtrip_fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qel::sheet::fuzzing::RoundTrip(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
