#include "tui/sanitize.h"

#include "base/quote.h"

namespace qel::tui {

std::string StripControls(std::string_view text, bool keep_newlines) { return qel::StripControls(text, keep_newlines); }

std::string EncodeLink(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    if (c > 0x20 && c < 0x7F && c != ';') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace qel::tui
