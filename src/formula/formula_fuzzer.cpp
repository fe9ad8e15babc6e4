// Arbitrary formula text through the parser and the printer: nothing may crash, and a printed tree must parse
// back to the same tree, in the canonical form and through a locale's form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formula/formula.h"
#include "formula/test_funcs.h"
#include "locale/locale.h"

using namespace qel::formula;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = ParseTree(text, testing::lookup());
  if (!first) {
    if (first.error().Pos < 0 || static_cast<std::size_t>(first.error().Pos) > size) std::abort();
    return 0;
  }
  std::string printed = Text(*first);
  auto second = ParseTree(printed, testing::lookup());
  if (!second || !(*second == *first) || Text(*second) != printed) std::abort();

  static const qel::locale::Locale* comma = qel::locale::Lookup("de-DE");
  std::string local = Localize(printed, comma);
  if (local.size() != printed.size() || Delocalize(local, comma) != printed) std::abort();

  auto [moved, changed] = Rewrite(*first, Shift(1, -1));
  Text(moved);
  (void)changed;
  return 0;
}
