// Any script must run to an end, a clean failure or the step limit; never a crash or a leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "starlark/starlark.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  using namespace qel::starlark;
  StringDict pre;
  pre["host"] = NewBuiltin("host", [](Thread&, const Args& a) -> qel::Result<Value> {
    std::string ref;
    std::int64_t n = 0;
    QEL_TRY(UnpackArgs("host", a, {{"ref?", &ref}, {"n?", &n}}));
    return Value::List({Value::String(ref), Value::Int(n)});
  });
  {
    Thread t("fuzz");
    t.SetMaxSteps(20'000);
    t.SetPrint([](std::string_view) {});
    (void)ExecFile(t, "fuzz", src, pre);
  }
  (void)Check("fuzz", src, [](std::string_view n) { return n == "host"; });
  (void)ParseLiteral(src);
  return 0;
}
