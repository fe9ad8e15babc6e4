#pragma once
// UTF-8 helpers that never fail: an invalid byte counts as one character (decoded as U+FFFD), so lengths, cuts and
// positions are defined for any byte string a file or a peer hands us.

#include <cstddef>
#include <string>
#include <string_view>

namespace qel::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t rune;     // kReplacement for an invalid byte
  std::size_t size;  // bytes consumed, at least 1 (0 only at the end of s)
};

// Decodes the code point starting at byte i of s. Overlong forms, surrogates and values past U+10FFFF are invalid.
Decoded Decode(std::string_view s, std::size_t i = 0);
// Appends the UTF-8 encoding of r (U+FFFD for a surrogate or an out-of-range value).
void Append(std::string& out, char32_t r);
std::string Encode(char32_t r);
bool Valid(std::string_view s);
// s with every invalid byte replaced by U+FFFD.
std::string Sanitize(std::string_view s);
// Number of code points, invalid bytes counting one each.
std::size_t Count(std::string_view s);
// The first n code points of s.
std::string_view Prefix(std::string_view s, std::size_t n);
// Byte offset of code point index n (s.size() when n is at or past the end).
std::size_t OffsetOf(std::string_view s, std::size_t n);
// Code points [start, start+n) of s.
std::string_view Slice(std::string_view s, std::size_t start, std::size_t n);
// The C1 control (U+0080 to U+009F) whose two-byte encoding starts at s[i], or 0. Terminals obey these as they do
// ESC sequences, so output meant for a terminal or another program escapes them.
inline char32_t C1At(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size() || static_cast<unsigned char>(s[i]) != 0xC2) return 0;
  unsigned char b = static_cast<unsigned char>(s[i + 1]);
  return b >= 0x80 && b <= 0x9F ? char32_t(b) : 0;
}

}  // namespace qel::utf8
