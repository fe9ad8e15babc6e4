// Arbitrary formula text parsed and evaluated on a small book with numbers, texts, an error and a second sheet:
// nothing may crash, hang past the fuzzer's time limit or leave the reader unsound for the next formula.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "functions/testbook.h"

namespace {

qel::functions::testing::TestBook& book() {
  static qel::functions::testing::TestBook* b = [] {
    auto* t = new qel::functions::testing::TestBook();
    t->Set("A1", 1);
    t->Set("A2", 2.5);
    t->Set("A3", "text");
    t->Set("A4", "=1/0");
    t->Set("B1", "=A1+A2");
    t->Set("B2", "=SUM(A:A)");
    t->Set("Data!A1", 7);
    t->Set("Data!B1", "=A1*2");
    return t;
  }();
  return *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!text.starts_with('=')) text.insert(0, "=");
  qel::functions::testing::TestBook& b = book();
  (void)b.Eval(text, "C3");
  // The reader is sound again: a plain formula after any other gives its value.
  qel::value::Value v = b.Eval("=B1*2", "C4");
  if (v.Kind != qel::value::KindNumber || v.Num != 7) std::abort();
  return 0;
}
