// Any bytes from a terminal or an SSH client must parse into messages, whole or cut into pieces anywhere, and
// whatever is left must flush; never a crash, a hang or a read past the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tui/input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<qel::tui::Msg> out;
  {
    qel::tui::Parser p;
    p.Feed(in, out);
    p.Flush(out);
  }
  // The pieces a slow connection delivers: a length from each piece's first byte.
  qel::tui::Parser p;
  for (std::size_t at = 0; at < in.size();) {
    std::size_t n = 1 + static_cast<unsigned char>(in[at]) % 7;
    if (n > in.size() - at) n = in.size() - at;
    p.Feed(in.substr(at, n), out);
    if (!p.Pending() && out.size() > 4096) out.clear();
    at += n;
  }
  p.Flush(out);
  return 0;
}
