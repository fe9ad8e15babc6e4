// Format codes come from files and from users, and every cell on screen goes through them: no code and no number
// may crash the formatter or the decimal edit.
//
// Input: 8 bytes of a double, one byte choosing the locale and the decimals, then the code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "numfmt/code.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  double x = 0;
  std::memcpy(&x, data, sizeof x);
  const std::uint8_t pick = data[8];
  std::string_view code(reinterpret_cast<const char*>(data + 9), size - 9);
  const auto table = qel::locale::Table();
  const qel::locale::Locale& loc = table[pick % table.size()];
  const int decimals = (pick >> 4) - 2;

  (void)qel::numfmt::FormatIn(code, loc, x);
  (void)qel::numfmt::FormatIn(code, loc, -x);
  (void)qel::numfmt::FormatIn(code, loc, 0);
  std::string edited = qel::numfmt::AdjustDecimals(code, decimals);
  (void)qel::numfmt::FormatIn(edited, loc, x);
  (void)qel::numfmt::SizeIn(decimals, loc, x);
  (void)qel::numfmt::AccountingIn(decimals, pick % 24, loc, x);
  return 0;
}
