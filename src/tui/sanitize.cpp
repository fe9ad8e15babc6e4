#include "tui/sanitize.h"

#include "base/utf8.h"

namespace qel::tui {

std::string StripControls(std::string_view text, bool keep_newlines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c >= 0x20 && c != 0x7F) || (keep_newlines && c == '\n')) out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    auto d = utf8::Decode(text, i);
    if (d.rune < 0x80 || d.rune > 0x9F) utf8::Append(out, d.rune);
    i += d.size;
  }
  return out;
}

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
