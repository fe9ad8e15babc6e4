// Any bytes must give a value or a clean syntax error, never a crash or a runaway stack; a value must read back as
// itself from the text written for it, and its JSON text must read as well. The row reader gets the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nuon/nuon.h"

namespace {

void roundTrip(const qel::nuon::Value& v) {
  std::string text = v.String();
  auto back = qel::nuon::Parse(text);
  if (!back || !qel::nuon::Equal(*back, v)) std::abort();
  std::string json;
  qel::nuon::AppendJSON(json, v);
  if (!qel::nuon::Parse(json)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto v = qel::nuon::Parse(in)) {
    roundTrip(*v);
  } else if (qel::nuon::AsSyntaxError(v.error()) == nullptr) {
    std::abort();
  }
  qel::nuon::Reader r(in);
  for (int rows = 0; rows < 10000; ++rows) {
    auto row = r.Next();
    if (!row) break;
    for (const auto& f : *row) roundTrip(f.Value);
  }
  return 0;
}
