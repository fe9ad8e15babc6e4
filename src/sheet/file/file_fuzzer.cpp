// Any bytes must open as a workbook or fail with a message, never crash or exhaust the stack; a workbook that
// opens must write, read back and write again to the same bytes. Read in small pieces on two threads, the bytes
// give what they give read one member at a time: the same message, or a workbook that writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sheet/file/file_internal.h"
#include "sheet/file/fuzz_testing.h"

namespace {

std::string readIn(std::string_view bytes, std::size_t pieceBytes, std::size_t threads) {
  qel::qjson::Reader in(bytes);
  auto wb = qel::sheet::readBookIn(in, pieceBytes, threads);
  if (!wb) return "error: " + wb.error().Message();
  std::string out;
  if (!qel::sheet::Write(**wb, out)) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qel::sheet::RoundTripOrAbort(bytes, false, false);
  if (readIn(bytes, 16, 2) != readIn(bytes, 0, 0)) std::abort();
  return 0;
}
