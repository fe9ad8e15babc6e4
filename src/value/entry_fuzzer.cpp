// Typed entry reads whatever a person types, pastes or a file holds: any bytes must give an answer, and an entry
// that a locale's conversion calls a value must read as one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "locale/locale.h"
#include "value/entry.h"
#include "value/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  bool accepted = value::ParseValue(in).has_value();
  if (value::ToNum(value::Value{value::KindText, 0, std::string(in)}).has_value() != accepted) std::abort();
  (void)value::ParseDateTime(in);
  for (const locale::Locale& l : locale::Table()) {
    value::Canonicalized c = value::Canonicalize(in, &l);
    if (c.IsValue && !value::ParseValue(c.Text)) std::abort();
    (void)value::Localize(in, &l);
  }
  return 0;
}
