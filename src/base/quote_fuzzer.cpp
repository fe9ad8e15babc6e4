// Quote must give a valid UTF-8 text for any bytes, since its output ends up in messages shown on a terminal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/quote.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string q = qel::Quote(in);
  if (!qel::utf8::Valid(q) || q.size() < 2) std::abort();
  (void)qel::utf8::Sanitize(in);
  return 0;
}
