// Any bytes must scan and decode to a value or a clean error, never a crash or a runaway stack. The scanner must
// give the same walk however the reads cut the input; whatever the decoder accepts the scanner walks; a decoded
// value written again must read back as the same value, and so must its compact form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "qjson/qjson.h"
#include "qjson/scanner.h"

namespace {

using qel::Ok;
using qel::Status;
using qel::qjson::Reader;
using qel::qjson::scanner;

Status walk(scanner& s, std::string& out, int depth) {
  auto c = s.peek();
  if (!c) return std::unexpected(c.error());
  if (depth < 64 && *c == '{') {
    return s.fields([&](std::string_view key, bool plain) -> Status {
      auto k = scanner::unquote(key, plain);
      if (!k) return std::unexpected(k.error());
      out += *k;
      out += ':';
      return walk(s, out, depth + 1);
    });
  }
  if (depth < 64 && *c == '[') return s.elements([&] { return walk(s, out, depth + 1); });
  if (*c == '"') {
    auto t = s.text();
    if (!t) return std::unexpected(t.error());
    out.append(t->Bytes);
    return Ok();
  }
  auto n = s.null();
  if (!n) return std::unexpected(n.error());
  if (*n) return Ok();
  auto r = s.raw();
  if (!r) return std::unexpected(r.error());
  out.append(*r);
  return Ok();
}

std::string walked(Reader& r) {
  scanner s(r);
  std::string out;
  auto st = walk(s, out, 0);
  return st ? "ok " + out : "error " + st.error().Message();
}

std::string encoded(const qel::qjson::Value& v) {
  std::string out;
  if (!qel::qjson::AppendValue(out, v)) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  Reader mem(in);
  std::string viaMemory = walked(mem);
  std::istringstream is{std::string(in)};
  Reader cut(is, size > 0 ? 1 + data[0] % 13 : 1);
  if (walked(cut) != viaMemory) std::abort();

  auto v = qel::qjson::Decode(in);
  if (!v) {
    if (!qel::Is(v.error(), qel::qjson::kInvalidJSON) && !qel::Is(v.error(), qel::qjson::kUnexpectedEOF)) {
      std::abort();
    }
    if (qel::qjson::Compact(in) != in) std::abort();
    return 0;
  }
  if (viaMemory.rfind("ok ", 0) != 0) std::abort();
  std::string once = encoded(*v);
  auto back = qel::qjson::Decode(once);
  if (!back || encoded(*back) != once) std::abort();
  std::string compactText = qel::qjson::Compact(in);
  auto compact = qel::qjson::Decode(compactText);
  if (!compact || encoded(*compact) != once) std::abort();
  return 0;
}
