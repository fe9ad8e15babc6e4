// Text helpers of the configuration: URLs, trimming, unquoting, the file's line syntax and wrapping.

#include <string>

#include "base/unicode.h"
#include "base/utf8.h"
#include "config/config_internal.h"

namespace qel::config::detail {
namespace {

// Returns 0 to 15, or -1 for anything that isn't a hex digit, so callers test for a negative
// result before using it.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%" must start two hex digits.
bool validEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // The bound check comes first so that s[i + 1] and s[i + 2] are never read past the end: "%4"
    // fails here.
    if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0) return false;
    // Skips the two digits; the loop's own step then moves past the "%".
    i += 2;
  }
  return true;
}

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Bytes from 0x80 up pass, so names in UTF-8 are accepted. "%" is in the allowed set only because
// validEscapes checks its digits afterwards.
bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (isAlnum(c) || static_cast<unsigned char>(c) >= 0x80) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) return false;
  }
  return validEscapes(s);
}

// Empty, or ":" followed by digits only.
bool validOptionalPort(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  for (char c : p.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An empty host passes, so a caller that needs one must check Host itself. With a bracketed
// address the port is whatever follows the last "]", so the colons inside aren't taken for a port;
// "[::1]x:22" leaves "x:22", which fails for not starting with a colon.
bool validHost(std::string_view host) {
  std::string_view port;
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    port = host.substr(close + 1);
  } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
  }
  if (!validOptionalPort(port)) return false;
  for (char c : host) {
    if (std::string_view(" \\^`{|}\"<>").find(c) != std::string_view::npos) return false;
  }
  return validEscapes(host);
}

}  // namespace

// Drops the port and the brackets: "[::1]:22" gives "::1" and "host:80" gives "host".
std::string URL::Hostname() const {
  std::string_view h = Host;
  if (!h.empty() && h[0] == '[') {
    std::size_t close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? h.npos : close - 1));
  }
  std::size_t colon = h.rfind(':');
  return std::string(colon == std::string_view::npos ? h : h.substr(0, colon));
}

// Puts the parts back in the order parseURL took them apart. The Has flags, not the text, decide
// whether a separator is written, so an empty query still keeps its "?".
std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) out += Scheme + ":";
  if (HasAuthority) {
    out += "//";
    if (HasUser) out += User + "@";
    out += Host;
  }
  out += Path;
  if (HasQuery) out += "?" + Query;
  if (HasFragment) out += "#" + Fragment;
  return out;
}

// Cuts the text down from the outside, and the order matters: the fragment goes first so that a
// "?" after "#" stays in the fragment, and the query goes before the authority so that a "/" or
// "@" inside it can't move the host's end. Parts are stored as written, with escapes checked but
// not decoded.
Result<URL> parseURL(std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return Fail("invalid control character in URL");
  }
  URL u;
  if (std::size_t hash = s.find('#'); hash != std::string_view::npos) {
    u.HasFragment = true;
    u.Fragment = std::string(s.substr(hash + 1));
    if (!validEscapes(u.Fragment)) return Fail("invalid URL escape");
    s = s.substr(0, hash);
  }
  // A scheme is a letter followed by letters, digits, "+", "-" or ".", ending in ":".
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit or sign in first place means there is no scheme, which isn't an error yet; the
      // relative reference check below may still refuse the text.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      u.Scheme = std::string(s.substr(0, i));
      // Shortening s inside the loop is fine because the break below ends it at once.
      s = s.substr(i + 1);
    }
    break;
  }
  if (std::size_t q = s.find('?'); q != std::string_view::npos) {
    u.HasQuery = true;
    u.Query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  if (s.starts_with("//")) {
    u.HasAuthority = true;
    s.remove_prefix(2);
    std::size_t slash = s.find('/');
    // Without a slash the count is npos, so the authority is all that remains and the path becomes
    // empty.
    std::string_view authority = s.substr(0, slash);
    s = slash == std::string_view::npos ? std::string_view{} : s.substr(slash);
    // The last "@" ends the user part, so a password may itself contain one.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.HasUser = true;
      u.User = std::string(authority.substr(0, at));
      if (!validUserinfo(u.User)) return Fail("invalid userinfo");
      authority = authority.substr(at + 1);
    }
    if (!validHost(authority)) return Fail("invalid host");
    u.Host = std::string(authority);
  } else if (u.Scheme.empty()) {
    // A relative reference: its first segment may not hold a colon, or it would read as a scheme.
    std::string_view first = s.substr(0, s.find('/'));
    if (first.find(':') != std::string_view::npos) return Fail("first path segment in URL cannot contain colon");
  }
  u.Path = std::string(s);
  if (!validEscapes(u.Path)) return Fail("invalid URL escape");
  return u;
}

// Text that doesn't parse is hidden whole, since there is no telling where a password in it would
// start or end.
std::string redactURL(std::string_view s) {
  auto u = parseURL(s);
  if (!u) return "(hidden)";
  if (u->HasUser) u->User = "xxxxx";
  if (u->HasQuery && !u->Query.empty()) u->Query = "xxxxx";
  return u->String();
}

// start == s.size() means that no text has been seen yet. end moves past each character that isn't
// a space, so inner spaces are kept and only the outer ones are cut. A replacement character
// counts as text and is never trimmed.
std::string_view trimSpace(std::string_view s) {
  std::size_t start = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::Decode(s, i);
    if (d.rune == utf8::kReplacement || !unicode::IsSpace(d.rune)) {
      if (start == s.size()) start = i;
      end = i + d.size;
    }
    i += d.size;
  }
  return start == s.size() ? std::string_view{} : s.substr(start, end - start);
}

// Reverses a double-quoted string with backslash escapes, and returns nullopt unless the whole of
// s is one such string.
std::optional<std::string> unquote(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    // The outer quotes are already gone, so a bare quote here means that the text was more than
    // one string, as in "a" b "c".
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // Reached when the closing quote was itself escaped, so the string never really ended.
    if (i + 1 >= s.size()) return std::nullopt;
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'x':
      case 'u':
      case 'U': {
        std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        // Exactly n digits are required; eight of them just fit the 32 bits of v, so the sum below
        // can't overflow.
        if (i + n > s.size()) return std::nullopt;
        char32_t v = 0;
        for (std::size_t k = 0; k < n; ++k) {
          int h = unhex(s[i + k]);
          if (h < 0) return std::nullopt;
          v = v * 16 + static_cast<char32_t>(h);
        }
        i += n;
        if (e == 'x') {
          out += static_cast<char>(v);
        } else {
          // Surrogate halves and values above the last code point have no valid UTF-8 form.
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
          utf8::Append(out, v);
        }
        break;
      }
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // Octal takes three digits in all, the first being e itself: \101 is 65, the letter A, and
        // \400 is 256, too large for a byte.
        if (i + 2 > s.size()) return std::nullopt;
        int v = e - '0';
        for (std::size_t k = 0; k < 2; ++k) {
          char d = s[i + k];
          if (d < '0' || d > '7') return std::nullopt;
          v = v * 8 + (d - '0');
        }
        if (v > 255) return std::nullopt;
        i += 2;
        out += static_cast<char>(v);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// nullopt means a blank or comment line to skip. A line without "=" or without a key returns
// before Ok is set, so callers can tell it from a setting.
std::optional<KeyValue> splitLine(std::string_view line) {
  std::string_view t = trimSpace(line);
  if (t.empty() || t[0] == '#') return std::nullopt;
  KeyValue kv;
  // Splits at the first "=", so the value may contain more of them. A "#" starts a comment only at
  // the front of the line and is otherwise part of the value.
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return kv;
  kv.Key = std::string(trimSpace(t.substr(0, eq)));
  if (kv.Key.empty()) return kv;
  kv.Ok = true;
  std::string_view v = trimSpace(t.substr(eq + 1));
  kv.Value = std::string(v);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    // If the quoted form is malformed, the value stays as written, quotes included.
    if (auto u = unquote(v)) kv.Value = std::move(*u);
  }
  return kv;
}

// Runs of white space, line breaks included, become single spaces. Width counts bytes, not
// columns, and a word longer than the width gets a line of its own uncut.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    utf8::Decoded d = utf8::Decode(text, i);
    bool space = d.rune != utf8::kReplacement && unicode::IsSpace(d.rune);
    if (space) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(i, d.size));
    }
    i += d.size;
  }
  if (!word.empty()) words.push_back(std::move(word));

  std::vector<std::string> lines;
  std::string cur;
  for (std::string& w : words) {
    // The 1 is the joining space. At width 5, "ab" and "cd" make exactly 5 and share a line, while
    // "ef" would make 8 and starts the next.
    if (!cur.empty() && cur.size() + 1 + w.size() > width) {
      lines.push_back(std::move(cur));
      // A moved-from string has unspecified content, so it is cleared before being used again.
      cur.clear();
    }
    if (!cur.empty()) cur += ' ';
    cur += w;
  }
  if (!cur.empty()) lines.push_back(std::move(cur));
  return lines;
}

}  // namespace qel::config::detail
