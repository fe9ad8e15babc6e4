// UTF-8 decoding, encoding, counting and cutting that never fail: an invalid byte counts as one character.

#include "base/utf8.h"

namespace qel::utf8 {

Decoded Decode(std::string_view s, std::size_t i) {
  // Size 0 would stall a loop that advances by it, so the loops here test i against the length
  // first.
  if (i >= s.size()) return {kReplacement, 0};
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  // Gives the six payload bits of the byte k places on, or -1 when s ends or the byte is no
  // continuation. Zero can't signal failure, being a valid payload.
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  // C0 and C1 could only begin overlong forms, so they fall through to the last return along with
  // stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 < 0) return {kReplacement, 1};
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | c1), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    int c1 = cont(1), c2 = c1 < 0 ? -1 : cont(2);
    // A broken sequence consumes only its first byte, so what follows is decoded afresh: E2 82 41
    // gives two invalid characters and then "A", which is not swallowed.
    if (c1 < 0 || c2 < 0) return {kReplacement, 1};
    char32_t r = ((b0 & 0x0F) << 12) | (c1 << 6) | c2;
    // The length alone doesn't make a sequence valid: E0 80 80 yields 0, an overlong form, and ED
    // A0 80 yields the surrogate U+D800.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return {kReplacement, 1};
    return {r, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    int c1 = cont(1), c2 = c1 < 0 ? -1 : cont(2), c3 = c2 < 0 ? -1 : cont(3);
    if (c1 < 0 || c2 < 0 || c3 < 0) return {kReplacement, 1};
    char32_t r = ((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3;
    // F4 can still lead past the end of Unicode: F4 90 80 80 yields 0x110000.
    if (r < 0x10000 || r > 0x10FFFF) return {kReplacement, 1};
    return {r, 4};
  }
  return {kReplacement, 1};
}

void Append(std::string& out, char32_t r) {
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacement;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    // For example, U+20AC splits into 2, 2 and 0x2C and is written as E2 82 AC.
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string Encode(char32_t r) {
  std::string s;
  Append(s, r);
  return s;
}

bool Valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = Decode(s, i);
    // Text that properly encodes U+FFFD has size 3 and stays valid.
    if (d.rune == kReplacement && d.size == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
    i += d.size;
  }
  return true;
}

std::string Sanitize(std::string_view s) {
  if (Valid(s)) return std::string(s);
  std::string out;
  // Each replaced byte grows from one to three, so the extra 8 bytes cover four replacements
  // before the string must grow.
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    auto d = Decode(s, i);
    if (d.rune == kReplacement && d.size == 1) {
      Append(out, kReplacement);
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

std::size_t Count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    auto b = static_cast<unsigned char>(s[i]);
    // ASCII bytes skip the decoder, which gives the same size of 1.
    i += b < 0x80 ? 1 : Decode(s, i).size;
  }
  return n;
}

// In "aéb", n = 2 gives byte 3, since é takes two bytes. The cut falls between code points but can
// split a grapheme cluster.
std::size_t OffsetOf(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (; i < s.size() && n > 0; --n) {
    auto b = static_cast<unsigned char>(s[i]);
    i += b < 0x80 ? 1 : Decode(s, i).size;
  }
  return i;
}

std::string_view Prefix(std::string_view s, std::size_t n) { return s.substr(0, OffsetOf(s, n)); }

std::string_view Slice(std::string_view s, std::size_t start, std::size_t n) {
  std::size_t a = OffsetOf(s, start);
  // A start past the end gives a == s.size(), for which substr returns an empty view instead of
  // throwing.
  std::string_view rest = s.substr(a);
  return rest.substr(0, OffsetOf(rest, n));
}

}  // namespace qel::utf8
