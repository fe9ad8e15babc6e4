// Any bytes must open as a workbook or fail with a message, never crash or exhaust the stack; a workbook that
// opens must write, read back and write again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qjson/scanner.h"
#include "sheet/file/file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qel::qjson::Reader in(bytes);
  auto wb = qel::sheet::readBook(in);
  if (!wb) {
    if (wb.error().Message().empty()) std::abort();
    return 0;
  }
  std::string once;
  if (!qel::sheet::Write(**wb, once)) std::abort();
  qel::qjson::Reader again(once);
  auto back = qel::sheet::readBook(again);
  if (!back) std::abort();
  std::string twice;
  if (!qel::sheet::Write(**back, twice) || twice != once) std::abort();
  return 0;
}
