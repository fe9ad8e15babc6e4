// Untrusted text cleaned of terminal controls before it is drawn, and links encoded.

#include "tui/sanitize.h"

#include <cstring>

#include "base/quote.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace qel::tui {

std::string StripControls(std::string_view text, bool keep_newlines) {
  std::string out = qel::StripControls(text, keep_newlines);
  // Bidirectional controls would reorder what follows them on some terminals: they show as printed text shows them
  // (\u202e). Each is encoded with a lead byte of 0xD8 (U+061C) or 0xE2, so most texts are passed by at once.
  if (std::memchr(out.data(), 0xE2, out.size()) == nullptr && std::memchr(out.data(), 0xD8, out.size()) == nullptr)
    return out;
  std::string shown;
  shown.reserve(out.size() + 8);
  for (std::size_t i = 0; i < out.size();) {
    auto d = utf8::Decode(out, i);
    std::string_view ch(out.data() + i, d.size);
    if (d.rune >= 0x80 && unicode::IsBidiControl(d.rune)) shown += EscapeControls(ch);
    else shown.append(ch);
    i += d.size;
  }
  return shown;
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
