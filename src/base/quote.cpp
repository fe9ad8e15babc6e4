// The quoted form of user text in messages: double quotes with escapes for quotes, controls and invalid bytes.

#include "base/quote.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/utf8.h"

namespace qel {
namespace {

// Decodes one code point per turn and appends it as it is or escaped. Of the two quote characters
// only the one passed in gets a backslash, so a double quote stays bare inside a character
// literal.
void appendEscaped(std::string& out, std::string_view s, char quote) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = utf8::Decode(s, i);
    char32_t r = d.rune;
    // A genuine U+FFFD in the text takes three bytes, so size 1 singles out an invalid byte: 0xff
    // becomes \xff and decoding resumes at the next byte.
    if (r == utf8::kReplacement && d.size == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    i += d.size;
    if (r == static_cast<char32_t>(quote) || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (unicode::IsPrint(r)) {
      utf8::Append(out, r);
    } else if (r < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
    }
  }
}

// A count with its thousands grouped by commas: 10,485,760.
std::string grouped(std::size_t n) {
  std::string digits = fmt::format("{}", n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes wherever a multiple of three digits remains: 1234567 gets one with 6 left and
    // one with 3 left, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string Quote(std::string_view s) {
  if (s.size() <= kQuoteWhole) return QuoteWhole(s);
  // The cut comes before the escaping, so no escape is split. The limit counts bytes but the
  // prefix counts code points: 43 three-byte characters make 129 bytes and show in full, with the
  // length still added.
  return QuoteWhole(utf8::Prefix(s, kQuotePrefix)) + fmt::format("… ({} bytes)", grouped(s.size()));
}

std::string Cut(std::string_view s, std::size_t more) {
  if (s.size() + more <= kQuoteWhole) return std::string(s);
  return std::string(utf8::Prefix(s, kQuotePrefix)) + fmt::format("… ({} bytes)", grouped(s.size() + more));
}

std::string QuoteWhole(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  appendEscaped(out, s, '"');
  out += '"';
  return out;
}

std::string QuoteRune(std::string_view s) {
  std::string out = "'";
  // Empty text gives two quotes with nothing between.
  if (!s.empty()) {
    auto d = utf8::Decode(s, 0);
    appendEscaped(out, s.substr(0, d.size), '\'');
  }
  out += '\'';
  return out;
}

std::string QuoteRune(char32_t r) { return QuoteRune(utf8::Encode(r)); }

std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t plain = 0;  // the start of the run of bytes that need nothing
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7f) {
      ++i;
      continue;
    }
    auto d = utf8::Decode(s, i);
    bool keep = b == '\n' || b == '\t' ||
                (b >= 0x80 && !(d.rune == utf8::kReplacement && d.size == 1) && unicode::ShowsAsIs(d.rune));
    if (keep) {
      i += d.size;
      continue;
    }
    // Copies the pending run of unchanged bytes before the escape, keeping the output in order.
    out.append(s.substr(plain, i - plain));
    // The quote argument has no effect here, because quotes and backslashes are printable ASCII
    // and were passed over above.
    appendEscaped(out, s.substr(i, d.size), '"');
    i += d.size;
    plain = i;
  }
  out.append(s.substr(plain));
  return out;
}

std::string StripControls(std::string_view s, bool keepNewlines) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c >= 0x20 && c != 0x7F) || (keepNewlines && c == '\n')) out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    auto d = utf8::Decode(s, i);
    // Drops C1 controls, which arrive as two-byte sequences; an invalid byte decodes to U+FFFD and
    // is written out as that character.
    if (d.rune > 0x9F) utf8::Append(out, d.rune);
    i += d.size;
  }
  return out;
}

}  // namespace qel
